/*
 * Works out where a SQLite page's data ends and what its header says, tells pointer-map pages
 * apart from other pages, and fetches a page's bytes. PageBytes returns either a view of the
 * reader's own copy or a view into the caller's buffer, so that buffer must stay alive and
 * unresized while the view is used.
 */
#include "sqlite3/page_table.h"

#include <algorithm>

namespace veltrane {

uint32_t UsableSize(uint32_t pageSize, uint8_t reservedField) {
  // 4096 with 20 reserved gives 4076; 512 with 64 reserved would leave 448 bytes, so the field is
  // ignored and 512 is returned.
  if (pageSize >= 480u + reservedField) return pageSize - reservedField;
  return pageSize;
}

bool IsKnownPageType(uint8_t type) {
  switch (type) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 10: case 13:
      return true;
    default:
      return false;
  }
}

// Entries are bounded by the usable bytes the page holds (five bytes each) and by the pages after
// it.
bool ReadsAsPointerMap(const ByteView& page, uint64_t pageNumber, uint32_t usableSize, uint64_t pageCount) {
  // Entries for pages past the end of the file are what a file that was
  // made shorter left there: only those of the file's pages are checked.
  const uint64_t entries = std::min<uint64_t>(std::min<size_t>(usableSize, page.size()) / 5,
                                              pageCount > pageNumber ? pageCount - pageNumber : 0);
  bool used = false;
  for (uint64_t i = 0; i < entries; ++i) {
    const uint8_t type = page.U8(5 * i);
    const uint32_t parent = page.BE32(5 * i + 1);
    // Types 0, 1 and 2 need parent 0; types 3 to 5 need a parent within the file.
    if (type > 5) return false;
    if (type == 0 || type == 1 || type == 2) {
      if (parent != 0) return false;
    } else if (parent == 0 || parent > pageCount) {
      return false;
    }
    // A page of all-zero entries is well formed but does not count as a pointer map.
    used = used || type != 0;
  }
  return used;
}

PageHeader DecodePageHeader(const ByteView& bytes) {
  PageHeader h;
  h.type = bytes.U8(0);
  h.firstFreeblock = bytes.BE16(1);
  h.cellCount = bytes.BE16(3);
  h.contentStart = bytes.BE16(5);
  h.fragmentedBytes = bytes.U8(7);
  h.rightChild = bytes.BE32(8);
  return h;
}

void ReadPage(Reader& reader, const PageGeometry& geometry, uint64_t page, std::vector<uint8_t>& buffer) {
  buffer.resize(geometry.pageSize);
  reader.ReadAt(geometry.PageStart(page), buffer.data(), buffer.size());
}

ByteView PageBytes(Reader& reader, const PageGeometry& geometry, uint64_t page, std::vector<uint8_t>& buffer) {
  const size_t held = PageBytesInFile(geometry, page);
  // held is 0 for a page wholly past the end of the file, and less than the page size for a page
  // cut short.
  if (const uint8_t* view = reader.View(geometry.PageStart(page), held)) return ByteView(view, held);
  ReadPage(reader, geometry, page, buffer);
  // The buffer holds the whole page, but the view covers only the bytes the file gave.
  return ByteView(buffer.data(), held);
}

}  // namespace veltrane
