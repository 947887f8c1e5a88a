#include "sqlite2/ver2_btree.h"

#include <algorithm>
#include <bitset>

namespace veltrane::ver2 {

namespace {

// Reads the cell chain of one page into cells, in chain order.
void ReadChain(const PageFile& file, uint32_t page, uint32_t firstCell, PageSet& claimed, std::vector<CellRef>& cells) {
  uint8_t bytes[kPageSize];
  file.ReadPage(page, bytes);
  const ByteView view(bytes, kPageSize);
  std::bitset<kPageSize> covered;  // the header and key bytes of the cells read
  for (uint32_t at = firstCell; IsCellOffset(at);) {
    for (uint32_t i = 0; i < kCellDataOffset; ++i) {
      if (covered[at + i]) return;
      covered[at + i] = true;
    }
    CellRef& cell = cells.emplace_back();
    cell.page = page;
    cell.offset = at;
    cell.fileOffset = PageFile::PageOffset(page) + at;
    cell.header = DecodeCellHeader(view.Sub(at, kCellHeaderSize), file.order());
    cell.rowid = DecodeRowid(view.Sub(at + kCellHeaderSize, kKeySize));
    cell.claimed = &claimed;
    at = cell.header.nextCell;
  }
}

// Every page's cells, then the subtrees of its cells' left children in chain
// order, then the subtree of its right child.
bool WalkPagesFirst(const PageFile& file, const std::vector<Ver2PageHeader>& headers, uint32_t root,
                    const WalkOptions& options, const WalkVisitor& visitor) {
  const auto pages = static_cast<uint32_t>(std::min<uint64_t>(file.pageCount(), headers.size()));
  auto followable = [&](uint32_t page) { return page >= 2 && page <= pages; };
  if (!followable(root)) return true;

  // A page is queued at most once, so the pending list never outgrows the file.
  std::vector<bool> queued(size_t{pages} + 1, false);
  std::vector<uint32_t> pending{root};
  queued[root] = true;
  std::vector<CellRef> cells;
  auto queue = [&](uint32_t page) {
    if (!followable(page) || queued[page]) return;
    queued[page] = true;
    pending.push_back(page);
  };
  PageSet claimed(pages);
  while (!pending.empty()) {
    const uint32_t page = pending.back();
    pending.pop_back();
    if (!claimed.Claim(page)) continue;  // served as an overflow page already
    if (visitor.enterPage && !visitor.enterPage(page)) return false;

    const Ver2PageHeader& header = headers[page - 1];
    uint32_t first = header.firstCell;
    if (first == 0) {
      if (!options.readFromHeaderEndWhenEmpty) continue;
      first = kPageHeaderSize;
    }
    cells.clear();
    ReadChain(file, page, first, claimed, cells);
    for (const CellRef& cell : cells)
      if (visitor.cell && !visitor.cell(cell)) return false;
    // Visit order: left children in chain order, then the right child.
    queue(header.rightChild);
    for (auto it = cells.rbegin(); it != cells.rend(); ++it)
      if (it->header.leftChild != 0) queue(it->header.leftChild);
  }
  return true;
}

// For each cell, the subtree of its left child, then the cell; then the
// subtree of the page's right child.
bool WalkInKeyOrder(const PageFile& file, const std::vector<Ver2PageHeader>& headers, uint32_t root,
                    const WalkOptions& options, const WalkVisitor& visitor) {
  const auto pages = static_cast<uint32_t>(std::min<uint64_t>(file.pageCount(), headers.size()));
  auto followable = [&](uint32_t page) { return page >= 2 && page <= pages; };
  if (!followable(root)) return true;

  // The pages entered and not left yet, each with its cells (kept together
  // in cells, a page's from its frame's first on). A page is entered at most
  // once, so neither outgrows the file.
  struct Frame {
    size_t first = 0;      // its first cell in cells
    size_t next = 0;       // the next cell to visit
    bool childDone = false;  // the next cell's left subtree was walked
    uint32_t right = 0;    // its right child, 0 once walked
  };
  std::vector<bool> entered(size_t{pages} + 1, false);
  std::vector<Frame> stack;
  std::vector<CellRef> cells;
  PageSet claimed(pages);
  // Enters page: false when the visitor ended the walk.
  auto enter = [&](uint32_t page) {
    if (!followable(page) || entered[page]) return true;
    entered[page] = true;
    if (!claimed.Claim(page)) return true;  // served as an overflow page already
    if (visitor.enterPage && !visitor.enterPage(page)) return false;
    const Ver2PageHeader& header = headers[page - 1];
    uint32_t first = header.firstCell;
    if (first == 0) {
      if (!options.readFromHeaderEndWhenEmpty) return true;
      first = kPageHeaderSize;
    }
    Frame frame;
    frame.first = frame.next = cells.size();
    frame.right = header.rightChild;
    ReadChain(file, page, first, claimed, cells);
    stack.push_back(frame);
    return true;
  };
  if (!enter(root)) return false;
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next < cells.size()) {
      if (!frame.childDone) {
        frame.childDone = true;
        if (!enter(cells[frame.next].header.leftChild)) return false;
        continue;
      }
      frame.childDone = false;
      const CellRef cell = cells[frame.next++];
      if (visitor.cell && !visitor.cell(cell)) return false;
      continue;
    }
    if (frame.right != 0) {
      const uint32_t right = frame.right;
      frame.right = 0;
      if (!enter(right)) return false;
      continue;
    }
    cells.resize(frame.first);
    stack.pop_back();
  }
  return true;
}

}  // namespace

bool WalkTree(const PageFile& file, const std::vector<Ver2PageHeader>& headers, uint32_t root,
              const WalkOptions& options, const WalkVisitor& visitor) {
  return options.keyOrder ? WalkInKeyOrder(file, headers, root, options, visitor)
                          : WalkPagesFirst(file, headers, root, options, visitor);
}

bool WalkPageCells(const PageFile& file, const std::vector<Ver2PageHeader>& headers, uint32_t page,
                   PageSet& claimed, const WalkVisitor& visitor) {
  if (page < 2 || page > std::min<uint64_t>(file.pageCount(), headers.size())) return true;
  if (!claimed.Claim(page)) return true;  // served another cell or page already
  if (visitor.enterPage && !visitor.enterPage(page)) return false;
  const uint32_t first = headers[page - 1].firstCell;
  if (first == 0) return true;
  std::vector<CellRef> cells;
  ReadChain(file, page, first, claimed, cells);
  for (const CellRef& cell : cells)
    if (visitor.cell && !visitor.cell(cell)) return false;
  return true;
}

}  // namespace veltrane::ver2
