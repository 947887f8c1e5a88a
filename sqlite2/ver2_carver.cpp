#include "sqlite2/ver2_carver.h"

#include <algorithm>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/session.h"
#include "sqlite2/sqlite_ver2.h"
#include "sqlite2/ver2_btree.h"

namespace veltrane {

namespace {

using namespace ver2;

enum class Role : uint8_t { None, Tree, Overflow, FreeTrunk, FreeLeaf, Other };

struct Table {
  int32_t table = -1;
  int columns = 0;
  int keyColumn = -1;  // the INTEGER PRIMARY KEY column, stored as NULL
  std::unordered_set<int32_t> found;           // rowids of the records carved
  std::unordered_map<int32_t, uint64_t> live;  // of those, the live rows': rowid -> hash of its values
};

uint64_t ValuesHash(const RecoveredRow& row) {
  uint64_t h = 0x76327632;
  for (const RecoveredValue& v : row.values) {
    h = (h ^ (static_cast<uint64_t>(v.kind) + 1)) * 0x100000001b3ULL;
    h = (h ^ std::hash<std::string>{}(v.bytes)) * 0x100000001b3ULL;
    h = (h ^ static_cast<uint64_t>(v.integer)) * 0x100000001b3ULL;
  }
  return h;
}

class Ver2Carver {
 public:
  Ver2Carver(sqlite_ver2& parser, int32_t only, CarvedRecordSink& sink, const std::atomic<bool>& stop)
      : parser_(parser),
        file_(*parser.owner->reader, parser.byteOrder),
        only_(only),
        sink_(sink),
        stop_(stop),
        role_(size_t{file_.pageCount()} + 1, Role::None),
        owner_(size_t{file_.pageCount()} + 1, -1),
        chains_(file_.pageCount()) {}

  // Three passes: the live trees mapped, the records found (their rowids),
  // the live rows of those rowids, and the records handed over: memory is
  // a page and a few bytes per page and per record found.
  bool Run() {
    MakeTables();
    if (tables_.empty()) return true;
    phase_ = Phase::Map;
    WalkLiveTrees();
    MapFreelist();
    const PageSet freeChains = chains_;
    phase_ = Phase::Gather;
    if (!CarvePages()) return false;
    phase_ = Phase::Match;
    WalkLiveTrees();
    chains_ = freeChains;
    phase_ = Phase::Hand;
    return CarvePages();
  }

 private:
  enum class Phase { Map, Gather, Match, Hand };

  bool CarvePages() {
    uint8_t page[kPageSize];
    for (uint32_t p = 2; p <= file_.pageCount(); ++p) {
      if (stop_) return false;
      const Role role = role_[p];
      if (role == Role::Overflow || role == Role::Other) continue;
      file_.ReadPage(p, page);
      const ByteView bytes(page, kPageSize);
      if (role == Role::Tree) {
        // The free blocks: {u16 size, u16 next}, in ascending order.
        uint32_t block = Read16(bytes, 6, file_.order());
        for (uint32_t n = 0; block >= kPageHeaderSize && block + 4 <= kPageSize && n < kPageSize / 4; ++n) {
          const uint32_t size = Read16(bytes, block, file_.order());
          ScanRegion(bytes, p, block, std::min<uint32_t>(kPageSize, block + size), CarveSource::Freeblock,
                     owner_[p]);
          const uint32_t next = Read16(bytes, block + 2, file_.order());
          if (next <= block) break;
          block = next;
        }
      } else if (role == Role::FreeTrunk) {
        const uint32_t count = std::min<uint32_t>(Read32(bytes, 4, file_.order()), kPageSize / 4 - 2);
        ScanRegion(bytes, p, 8 + 4 * count, kPageSize, CarveSource::Freelist, -1);
      } else {
        ScanRegion(bytes, p, kPageHeaderSize, kPageSize,
                   role == Role::FreeLeaf ? CarveSource::Freelist : CarveSource::Unallocated, -1);
      }
    }
    return !stop_;
  }

  void MakeTables() {
    for (size_t k = 0; k < parser_.tableDescriptors.size(); ++k) {
      const DeepPages* deep = parser_.deep.For(static_cast<int32_t>(k));
      if (deep != nullptr && deep->lostAndFound) continue;
      const TableDescriptorParts parts = ParseTableDescriptor(parser_.tableDescriptors[k]);
      if (parts.columns.empty()) continue;
      Table t;
      t.table = static_cast<int32_t>(k);
      t.columns = static_cast<int>(parts.columns.size());
      t.keyColumn = parts.keyMark >= 10 ? parts.keyMark - 10 : -1;
      tables_.push_back(std::move(t));
    }
  }

  // The live trees: the schema tree, each table's tree and the pages the
  // deep steps gave it: mapped with their overflow pages (Map), or their
  // rows of the rowids found noted (Match).
  void WalkLiveTrees() {
    const uint32_t pages = file_.pageCount();
    auto mapTree = [&](uint32_t root, Table* table) {
      WalkVisitor visitor;
      visitor.enterPage = [&](uint32_t page) {
        if (page <= pages && role_[page] == Role::None) {
          role_[page] = table != nullptr ? Role::Tree : Role::Other;
          owner_[page] = table != nullptr ? static_cast<int32_t>(table - tables_.data()) : -1;
        }
        return !stop_;
      };
      visitor.cell = [&](const CellRef& cell) { return TakeLiveCell(cell, table); };
      WalkTree(file_, parser_.ver2PageHeaders, root, {}, visitor);
    };
    mapTree(kMasterRoot, nullptr);
    for (Table& t : tables_) {
      const int64_t root = ParseTableDescriptor(parser_.tableDescriptors[static_cast<size_t>(t.table)]).rootPage;
      if (root >= 2 && root <= pages) mapTree(static_cast<uint32_t>(root), &t);
      const DeepPages* deep = parser_.deep.For(t.table);
      if (deep == nullptr) continue;
      for (uint32_t page : deep->pages) {
        if (page < 2 || page > pages) continue;
        if (role_[page] == Role::None) {
          role_[page] = Role::Tree;
          owner_[page] = static_cast<int32_t>(&t - tables_.data());
        }
        PageSet claimed(pages);
        WalkVisitor visitor;
        visitor.cell = [&](const CellRef& cell) { return TakeLiveCell(cell, &t); };
        WalkPageCells(file_, parser_.ver2PageHeaders, page, claimed, visitor);
      }
    }
  }

  // The freelist's pages; then the pages whose bytes a carved record's
  // overflow chain may use: free ones.
  void MapFreelist() {
    const uint32_t pages = file_.pageCount();
    // Pages of the indexes, and any other tree the schema names, hold no
    // rows: their cells do not read as rows (keys longer than 4 bytes).
    uint8_t header[kFileHeaderSize];
    file_.reader().ReadAt(0, header, sizeof header);
    uint32_t trunk = Read32(ByteView(header, sizeof header), 52, file_.order());
    uint8_t page[kPageSize];
    for (uint32_t n = 0; trunk >= 2 && trunk <= pages && n < pages && role_[trunk] == Role::None; ++n) {
      role_[trunk] = Role::FreeTrunk;
      file_.ReadPage(trunk, page);
      const ByteView t(page, kPageSize);
      const uint32_t count = std::min<uint32_t>(Read32(t, 4, file_.order()), kPageSize / 4 - 2);
      for (uint32_t i = 0; i < count; ++i) {
        const uint32_t leaf = Read32(t, 8 + 4 * i, file_.order());
        if (leaf >= 2 && leaf <= pages && role_[leaf] == Role::None) role_[leaf] = Role::FreeLeaf;
      }
      trunk = Read32(t, 0, file_.order());
    }
    // The chains of carved records go over free pages only.
    for (uint32_t p = 2; p <= pages; ++p)
      if (role_[p] != Role::None && role_[p] != Role::FreeLeaf) chains_.Claim(p);
  }

  // A live cell: its overflow pages are marked (Map), its row noted when a
  // record of its rowid was found (Match).
  bool TakeLiveCell(const CellRef& cell, Table* table) {
    if (stop_) return false;
    const uint32_t size = DataSize(cell.header);
    if (phase_ == Phase::Match) {
      if (table == nullptr || table->found.count(cell.rowid) == 0) return true;
      const std::string data = file_.ReadCellData(cell.fileOffset, cell.header, cell.claimed);
      table->live[cell.rowid] = ValuesHash(DecodeRow(data, size, table->columns, table->keyColumn, cell.rowid));
      return true;
    }
    if (size > kLocalData) {
      uint8_t next[4];
      file_.reader().ReadAt(cell.fileOffset + kOverflowPointerOffset, next, sizeof next);
      uint32_t page = Read32(ByteView(next, 4), 0, file_.order());
      for (uint64_t left = size - kLocalData; left > 0 && page >= 2 && page <= file_.pageCount() &&
                                              role_[page] == Role::None;) {
        role_[page] = Role::Overflow;
        left -= std::min<uint64_t>(left, kOverflowData);
        file_.reader().ReadAt(PageFile::PageOffset(page), next, sizeof next);
        page = Read32(ByteView(next, 4), 0, file_.order());
      }
    }
    return true;
  }

  // The cells in [begin, end) of a page, at 4-byte aligned offsets; owner:
  // the table (index in tables_) whose tree holds the page, -1 for none.
  void ScanRegion(const ByteView& b, uint32_t page, uint32_t begin, uint32_t end, CarveSource source, int owner) {
    for (uint32_t c = (begin + 3) & ~3u; c + kCellDataOffset <= end;) {
      const uint32_t cellEnd = TryCell(b, page, c, end, source, owner);
      c = cellEnd > c ? cellEnd : c + 4;
    }
  }

  // The cell at c, when it is a row: the offset after it, else 0.
  uint32_t TryCell(const ByteView& b, uint32_t page, uint32_t c, uint32_t end, CarveSource source, int owner) {
    const Ver2CellHeader header = DecodeCellHeader(b.Sub(c, kCellHeaderSize), file_.order());
    if (header.keySize != kKeySize || header.keySizeHigh != 0) return 0;
    const uint32_t size = DataSize(header);
    if (size < 2) return 0;
    const uint32_t cellEnd = c + (size > kLocalData ? kOverflowPointerOffset + 4 : kCellDataOffset + ((size + 3) & ~3u));
    if (cellEnd > end) return 0;
    std::string data;
    const uint64_t fileOffset = PageFile::PageOffset(page) + c;
    if (size <= kLocalData) {
      const ByteView local = b.Sub(c + kCellDataOffset, size);
      data.assign(reinterpret_cast<const char*>(local.data()), local.size());
    } else {
      // Each free page serves one chain (the pages of a chain that turns
      // out to hold no record stay spent: the carve stays linear).
      data = file_.ReadCellData(fileOffset, header, &chains_);
      if (data.size() != size) return 0;
    }
    const int columns = SoundRecordColumns(data, size);
    if (columns < 1) return 0;
    const int t = TableFor(columns, owner, data, size);
    if (t < 0) return 0;
    Table& table = tables_[static_cast<size_t>(t)];
    const int32_t rowid = DecodeRowid(b.Sub(c + kCellHeaderSize, kKeySize));
    if (phase_ == Phase::Gather) {
      table.found.insert(rowid);
      return cellEnd;
    }
    CarvedRecord r;
    r.row = DecodeRow(data, size, table.columns, table.keyColumn, rowid);
    const uint64_t h = ValuesHash(r.row);
    const auto live = table.live.find(rowid);
    if (live != table.live.end()) {
      if (live->second == h) return cellEnd;  // a stale copy of the live row
      r.state = CarvedState::OlderVersion;
    }
    if (!handed_.insert(h ^ (static_cast<uint64_t>(static_cast<uint32_t>(rowid)) << 17) ^ static_cast<uint64_t>(t)).second)
      return cellEnd;
    if (only_ != -1 && only_ != table.table) return cellEnd;
    r.table = table.table;
    r.source = source;
    r.page = page;
    r.offset = fileOffset;
    r.complete = true;
    r.rowidKnown = true;
    r.rowid = rowid;
    sink_.Carved(r);
    return cellEnd;
  }

  // The table of a record of `columns` fields: the owner's when it has as
  // many columns; else the one table of that many columns whose INTEGER
  // PRIMARY KEY field (stored as NULL) is empty; -1 when none or several.
  int TableFor(int columns, int owner, const std::string& data, uint32_t size) const {
    if (owner >= 0 && tables_[static_cast<size_t>(owner)].columns == columns) return owner;
    if (owner >= 0) return -1;
    int found = -1;
    for (size_t i = 0; i < tables_.size(); ++i) {
      const Table& t = tables_[i];
      if (t.columns != columns) continue;
      if (t.keyColumn >= 0) {
        const std::vector<RecordField> fields = DecodeRecordFields(data, size, columns);
        if (static_cast<size_t>(t.keyColumn) >= fields.size() || fields[static_cast<size_t>(t.keyColumn)].length != 0)
          continue;
      }
      if (found >= 0) return -1;
      found = static_cast<int>(i);
    }
    return found;
  }

  sqlite_ver2& parser_;
  const PageFile file_;
  int32_t only_;
  CarvedRecordSink& sink_;
  const std::atomic<bool>& stop_;
  std::vector<Table> tables_;
  std::vector<Role> role_;
  std::vector<int32_t> owner_;  // Tree pages: the table (index in tables_)
  PageSet chains_;              // pages no carved record's chain may use
  std::unordered_set<uint64_t> handed_;
  Phase phase_ = Phase::Map;
};

}  // namespace

bool CarveVer2Records(sqlite_ver2& parser, int32_t table, CarvedRecordSink& sink, const std::atomic<bool>& stop) {
  if (parser.owner == nullptr || !parser.owner->reader) return true;
  Ver2Carver carver(parser, table, sink, stop);
  return carver.Run();
}

}  // namespace veltrane
