/*
 * Finds the table pages of a SQLite 2 file that no live tree reaches and gives each one a table.
 * Every page has one holder in held_, and the first claim wins. SearchMasterRecords claims the
 * master tree, the freelist and each schema object's tree, then reads every page still unheld as a
 * possible lost table page. It keeps master-like records found there as pending schema objects and
 * adds them to the parser when their type and name are new. PlaceLostPages then surveys every
 * table's tree, drops lost pages a tree has since claimed, and gives each remaining page to the
 * host ChooseHost picks or to a lost_and_found table per column count; it places only what
 * SearchMasterRecords gathered into lost_.
 */
#include "sqlite2/ver2_deep.h"

#include <algorithm>
#include <bitset>
#include <map>

#include "core/session.h"
#include "core/table_schema.h"
#include "core/text.h"
#include "sqlite2/sqlite_ver2.h"

namespace veltrane {

namespace {

// Offset in the file header of the first freelist trunk page, read in the file's byte order by
// ReadFreelist.
constexpr uint32_t kFreelistTrunkField = 52;

// Trims, then folds ASCII A-Z only, so schema types, names and SQL compare without regard to case
// while other bytes stay as they are.
std::string Lower(std::string_view s) {
  std::string out(Trim(s));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The identity of a schema object for duplicate checks: type, a newline, then the folded name,
// e.g. "table\nusers" for a table named "Users".
std::string Key(const std::string& type, const std::string& name) { return type + '\n' + Lower(name); }

// The decimal number of a root page field; 0 when it holds none.
int64_t RootNumber(std::string_view text) {
  text = Trim(text);
  // At most 10 digits keeps v far below the int64 limit; " 42 " gives 42, while "4a" or an
  // 11-digit text gives 0.
  if (text.empty() || text.size() > 10) return 0;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

// Pages are numbered from 1, so held_ and stamp_ take pages_ + 1 slots and slot 0 is unused;
// capping pages_ by the parser's page headers keeps every ver2PageHeaders index in range.
Ver2DeepScan::Ver2DeepScan(sqlite_ver2& parser, const ver2::PageFile& file)
    : parser_(parser),
      session_(*parser.owner),
      file_(file),
      pages_(static_cast<uint32_t>(std::min<uint64_t>(file.pageCount(), parser.ver2PageHeaders.size()))),
      held_(size_t{pages_} + 1, Holder::None),
      stamp_(size_t{pages_} + 1, 0) {}

std::vector<Ver2DeepScan::Cell> Ver2DeepScan::Chain(uint32_t page) const {
  std::vector<Cell> cells;
  uint8_t bytes[ver2::kPageSize];
  file_.ReadPage(page, bytes);
  const ByteView view(bytes, sizeof bytes);
  uint32_t at = parser_.ver2PageHeaders[page - 1].firstCell;
  // The master root is never empty: a zero there is damage.
  if (at == 0 && page == ver2::kMasterRoot) at = ver2::kPageHeaderSize;
  // Marks the first kCellDataOffset bytes of each cell; a cell starting on marked bytes is a loop
  // or an overlap, and the cells read so far are kept.
  std::bitset<ver2::kPageSize> covered;
  while (ver2::IsCellOffset(at) && cells.size() < ver2::kPageSize / ver2::kCellDataOffset) {
    for (uint32_t i = 0; i < ver2::kCellDataOffset; ++i) {
      if (covered[at + i]) return cells;
      covered[at + i] = true;
    }
    Cell c;
    c.offset = at;
    c.header = ver2::DecodeCellHeader(view.Sub(at, ver2::kCellHeaderSize), file_.order());
    // The rowid is the 4-byte key that follows the cell header.
    c.rowid = ver2::DecodeRowid(view.Sub(at + ver2::kCellHeaderSize, ver2::kKeySize));
    cells.push_back(c);
    at = c.header.nextCell;
  }
  return cells;
}

template <typename CellFn>
Ver2DeepScan::Survey Ver2DeepScan::Walk(uint32_t root, Holder claim, CellFn&& cell) {
  Survey s;
  // A fresh epoch lets stamp_ mark this walk's pages without clearing it; a page met twice in one
  // walk, or out of range, is not entered and marks the survey incomplete.
  ++epoch_;
  std::vector<uint32_t> stack;
  auto push = [&](uint64_t p) {
    if (!IsPage(p) || stamp_[p] == epoch_) {
      s.complete = false;
      return;
    }
    stamp_[p] = epoch_;
    stack.push_back(static_cast<uint32_t>(p));
  };
  push(root);
  while (!stack.empty()) {
    const uint32_t p = stack.back();
    stack.pop_back();
    // First claim wins: a page already held by the master tree, the freelist or another tree keeps
    // its holder, but it is still walked and listed in s.pages.
    if (held_[p] == Holder::None) held_[p] = claim;
    s.pages.push_back(p);
    const std::vector<Cell> cells = Chain(p);
    // Only an empty table has a page without cells: its root.
    if (cells.empty() && p != root) s.complete = false;
    for (const Cell& c : cells) {
      // Claims the cell's overflow chain before its child is pushed, so a page that is both on
      // that chain and named as a child stays Overflow.
      HoldOverflow(p, c);
      cell(p, c);
      if (c.header.leftChild != 0) push(c.header.leftChild);
    }
    const uint32_t right = parser_.ver2PageHeaders[p - 1].rightChild;
    if (right != 0) push(right);
  }
  return s;
}

void Ver2DeepScan::HoldOverflow(uint32_t page, const Cell& cell) {
  const uint32_t size = ver2::DataSize(cell.header);
  // Data of kLocalData bytes or less stays on the page, and a pointer that would lie past the page
  // end is not read.
  if (size <= ver2::kLocalData || cell.offset + ver2::kOverflowPointerOffset + 4 > ver2::kPageSize) return;
  uint8_t pointer[4] = {};
  file_.reader().ReadAt(ver2::PageFile::PageOffset(page) + cell.offset + ver2::kOverflowPointerOffset, pointer, 4);
  uint32_t next = ver2::Read32(ByteView(pointer, 4), 0, file_.order());
  // Overflow pages needed, rounded up: size = kLocalData + kOverflowData + 1 needs 2.
  const uint64_t needed = (uint64_t{size} - ver2::kLocalData + ver2::kOverflowData - 1) / ver2::kOverflowData;
  // Stops at a page out of range or already held; every page taken becomes held, so this also ends
  // a chain that loops.
  for (uint64_t k = 0; k < needed && IsPage(next) && held_[next] == Holder::None; ++k) {
    held_[next] = Holder::Overflow;
    file_.reader().ReadAt(ver2::PageFile::PageOffset(next), pointer, 4);
    next = ver2::Read32(ByteView(pointer, 4), 0, file_.order());
  }
}

void Ver2DeepScan::ReadFreelist() {
  uint8_t header[ver2::kFileHeaderSize] = {};
  file_.reader().ReadAt(0, header, sizeof header);
  uint32_t trunk = ver2::Read32(ByteView(header, sizeof header), kFreelistTrunkField, file_.order());
  uint8_t bytes[ver2::kPageSize];
  // Each trunk is marked before it is read, so a trunk list that loops back ends there; n limits
  // the list to pages_ trunks in any case.
  for (uint32_t n = 0; IsPage(trunk) && n < pages_ && held_[trunk] != Holder::Freelist; ++n) {
    held_[trunk] = Holder::Freelist;
    file_.ReadPage(trunk, bytes);
    const ByteView t(bytes, sizeof bytes);
    // Entries start at byte 8, after the next-trunk and count words; the clamp puts the last
    // entry's 4 bytes at the very end of the page at most.
    const uint32_t count = std::min<uint32_t>(ver2::Read32(t, 4, file_.order()), ver2::kPageSize / 4 - 2);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t leaf = ver2::Read32(t, 8 + 4 * i, file_.order());
      if (IsPage(leaf) && held_[leaf] == Holder::None) held_[leaf] = Holder::Freelist;
    }
    trunk = ver2::Read32(t, 0, file_.order());
  }
}

bool Ver2DeepScan::MasterFields(std::string_view record, uint32_t size, std::string& type, std::string& name,
                                int64_t& root) {
  // Only fields 0, 1, 3 and 4 are read: type, name, the root page as decimal text, and SQL.
  const std::vector<ver2::RecordField> fields = ver2::DecodeRecordFields(record, size, 5);
  if (fields.size() != 5) return false;
  type = Lower(ver2::FieldText(record, fields[0]));
  if (type != "table" && type != "index" && type != "view" && type != "trigger") return false;
  name = std::string(ver2::FieldText(record, fields[1]));
  root = RootNumber(ver2::FieldText(record, fields[3]));
  // A row of a user table can look the same: a master record carries a
  // CREATE statement, or is an automatic index without one.
  const std::string sql = Lower(ver2::FieldText(record, fields[4]));
  // With no SQL, only an index whose name contains "autoindex" passes, so a user row with an empty
  // last field is refused.
  if (sql.empty()) return type == "index" && Lower(name).find("autoindex") != std::string::npos;
  return sql.find("create") != std::string::npos;
}

bool Ver2DeepScan::ReadLostPage(uint32_t page, LostPage& lost, ver2::PageSet& overflow) {
  const Ver2PageHeader& header = parser_.ver2PageHeaders[page - 1];
  if (header.rightChild != 0 && !IsPage(header.rightChild)) return false;
  const std::vector<Cell> cells = Chain(page);
  if (cells.empty()) return false;
  lost = LostPage{};
  lost.page = page;
  std::vector<Pending> master;
  for (const Cell& c : cells) {
    // Table cells: 4-byte aligned, a 4-byte key, a record of their own.
    const uint32_t size = ver2::DataSize(c.header);
    // Drops cells that cannot be table rows: unaligned, a key other than the 4-byte row number, or
    // data that is empty or larger than the whole file.
    if (c.offset % 4 != 0 || c.header.keySize != ver2::kKeySize || c.header.keySizeHigh != 0 || size == 0 ||
        size > file_.reader().size)
      continue;
    if (c.header.leftChild != 0 && !IsPage(c.header.leftChild)) continue;
    // The shared overflow set lets each overflow page serve only one cell in the scan; pages
    // placed in it are later skipped as lost-page candidates.
    const std::string data = file_.ReadCellData(ver2::PageFile::PageOffset(page) + c.offset, c.header, &overflow);
    const int columns = ver2::SoundRecordColumns(data, size);
    if (columns < 0) continue;
    Pending p;
    if (columns == 5 && MasterFields(data, size, p.type, p.name, p.root)) {
      p.page = page;
      p.record = data;
      master.push_back(std::move(p));
    }
    ++lost.records;
    lost.columns = std::max(lost.columns, columns);
    if (lost.classes.size() < static_cast<size_t>(columns)) lost.classes.resize(static_cast<size_t>(columns), 0);
    const std::vector<ver2::RecordField> fields = ver2::DecodeRecordFields(data, size, columns);
    // Per column, the classes seen: text where some record has bytes, null where some has an empty
    // field, gathered the same way SurveyTable gathers them for a table.
    for (size_t i = 0; i < fields.size(); ++i) lost.classes[i] |= fields[i].length > 0 ? kClassText : kClassNull;
    lost.covers.push_back({c.rowid, c.rowid});
  }
  // A page is kept only when at least half its cells are sound rows: 3 sound of 7 fails (6 < 7), 4
  // of 7 passes.
  if (lost.records == 0 || size_t{lost.records} * 2 < cells.size()) return false;
  if (!master.empty()) {
    // A page of the master tree.
    held_[page] = Holder::Master;
    for (Pending& p : master) pendingMaster_.push_back(std::move(p));
    return false;
  }
  return true;
}

void Ver2DeepScan::SearchMasterRecords() {
  // The lost-page scan starts at page 2, so a one-page file has nothing to search.
  if (pages_ < 2) return;
  Walk(ver2::kMasterRoot, Holder::Master, [](uint32_t, const Cell&) {});
  ReadFreelist();
  // Schema texts and their record sizes are paired by index; only pairs present in both lists are
  // read.
  const size_t records = std::min(parser_.textBuffers.size(), parser_.masterRecordSizes.size());
  std::vector<int64_t> roots;
  for (size_t k = 0; k < records; ++k) {
    std::string type, name;
    int64_t root = 0;
    const std::string_view record(parser_.textBuffers[k]);
    if (!MasterFields(record.substr(0, parser_.masterRecordSizes[k]), parser_.masterRecordSizes[k], type, name, root))
      continue;
    // Objects already in the schema are recorded so the same object found on a lost page is not
    // added a second time.
    known_.insert(Key(type, name));
    if (root != 0) roots.push_back(root);
  }
  for (int64_t root : roots)
    if (IsPage(static_cast<uint64_t>(root))) Walk(static_cast<uint32_t>(root), Holder::Tree, [](uint32_t, const Cell&) {});

  ver2::PageSet overflow(pages_);
  // In ascending order, a page already used by an earlier lost cell's overflow chain is skipped as
  // a candidate.
  for (uint32_t p = 2; p <= pages_; ++p) {
    if (held_[p] != Holder::None || overflow.Used(p)) continue;
    LostPage lost;
    if (ReadLostPage(p, lost, overflow)) lost_.push_back(std::move(lost));
  }
  // A page that turned out to carry the overflow of a lost cell is none.
  for (uint32_t p = 2; p <= pages_; ++p)
    if (overflow.Used(p) && held_[p] == Holder::None) held_[p] = Holder::Overflow;

  size_t found = 0;
  for (const Pending& m : pendingMaster_) {
    // The insert fails for a known object, including one found on two lost pages, so each object
    // is added once.
    if (!known_.insert(Key(m.type, m.name)).second) continue;
    // A recovered table whose root page is already held would share that page with another
    // structure, so it is logged and left out.
    if (m.type == "table" && IsPage(static_cast<uint64_t>(m.root)) && held_[m.root] != Holder::None) {
      session_.AddLogLine(Format("The table %s found outside the master tree names page %lld, which another tree "
                                 "holds; it is skipped",
                                 m.name.c_str(), static_cast<long long>(m.root)));
      continue;
    }
    // Appending to both lists keeps them paired; walking the object's tree then claims its pages,
    // so PlaceLostPages does not treat them as lost.
    parser_.textBuffers.push_back(m.record);
    parser_.masterRecordSizes.push_back(static_cast<uint32_t>(m.record.size()));
    if (IsPage(static_cast<uint64_t>(m.root))) Walk(static_cast<uint32_t>(m.root), Holder::Tree, [](uint32_t, const Cell&) {});
    ++found;
  }
  if (found != 0) session_.AddLogLine(Format("%zu schema objects were found outside the schema tree", found));
}

HostTable Ver2DeepScan::SurveyTable(int32_t k) {
  const TableDescriptorParts parts = ParseTableDescriptor(parser_.tableDescriptors[static_cast<size_t>(k)]);
  HostTable host;
  host.table = k;
  host.name = std::string(Trim(parts.name));
  host.columns = static_cast<int>(parts.columns.size());
  host.rootPage = parts.rootPage;
  const TableSchema shape = SchemaOfTable(parser_, k);
  host.rowidAlias = shape.rowidAlias;
  host.takesPages = host.columns > 0;
  // A root outside the file leaves the tree unknown: the host is incomplete and has no span.
  if (!IsPage(static_cast<uint64_t>(parts.rootPage))) {
    host.complete = false;
    return host;
  }
  const Survey s = Walk(static_cast<uint32_t>(parts.rootPage), Holder::Tree, [](uint32_t, const Cell&) {});
  host.complete = s.complete;
  for (uint32_t p : s.pages) {
    // A spanFirst of 0 means no page has been seen yet.
    if (host.spanFirst == 0 || p < host.spanFirst) host.spanFirst = p;
    host.spanLast = std::max<uint64_t>(host.spanLast, p);
  }
  // Only an incomplete tree gets the second walk, which reads every cell's data to gather rowids,
  // column counts and classes.
  if (host.complete) return host;
  // What its rows look like, for the lost pages to be compared with; each
  // overflow page serves one cell.
  ver2::PageSet overflow(pages_);
  // The new epoch allows these pages to be walked again, and held_ already names them, so nothing
  // is claimed anew.
  Walk(static_cast<uint32_t>(parts.rootPage), Holder::Tree, [&](uint32_t page, const Cell& c) {
    host.rowids.insert({c.rowid, c.rowid});
    const uint32_t size = ver2::DataSize(c.header);
    if (size == 0 || size > file_.reader().size) return;
    const std::string data = file_.ReadCellData(ver2::PageFile::PageOffset(page) + c.offset, c.header, &overflow);
    const int columns = ver2::SoundRecordColumns(data, size);
    if (columns < 0) return;
    ++host.records;
    host.recordColumns.insert(columns);
    if (host.classes.size() < static_cast<size_t>(columns)) host.classes.resize(static_cast<size_t>(columns), 0);
    const std::vector<ver2::RecordField> fields = ver2::DecodeRecordFields(data, size, columns);
    for (size_t i = 0; i < fields.size(); ++i) host.classes[i] |= fields[i].length > 0 ? kClassText : kClassNull;
  });
  return host;
}

void Ver2DeepScan::PlaceLostPages() {
  std::vector<HostTable> hosts;
  // Surveying every table first claims their trees, so a lost page that some tree reaches is
  // removed before placement.
  for (size_t k = 0; k < parser_.tableDescriptors.size(); ++k) hosts.push_back(SurveyTable(static_cast<int32_t>(k)));
  lost_.erase(std::remove_if(lost_.begin(), lost_.end(),
                             [&](const LostPage& l) { return held_[l.page] != Holder::None; }),
              lost_.end());
  if (lost_.empty()) return;

  size_t attached = 0;
  // The map yields the lost_and_found tables in ascending column count.
  std::map<int, std::vector<uint32_t>> byColumns;
  for (const LostPage& page : lost_) {
    const int h = ChooseHost(page, hosts);
    if (h >= 0) {
      HostTable& host = hosts[static_cast<size_t>(h)];
      // Take runs before the next page is chosen, so each later choice sees the pages given so
      // far.
      host.Take(page);
      parser_.deep.tables[host.table].pages.push_back(page.page);
      ++attached;
    } else {
      byColumns[page.columns].push_back(page.page);
    }
  }
  for (const auto& [table, pages] : parser_.deep.tables)
    session_.AddLogLine(Format("Table %s takes %zu pages found outside its tree",
                               std::string(Trim(ParseTableDescriptor(parser_.tableDescriptors[table]).name)).c_str(),
                               pages.pages.size()));
  for (auto& [columns, pages] : byColumns) {
    const std::string name = LostAndFoundName(parser_, columns);
    // One lost_and_found table per column count, given its first page; its rows come from
    // deep.pages, not from a tree.
    const int32_t k = AddLostAndFoundTable(parser_, name, columns, pages.front(), false);
    DeepPages& deep = parser_.deep.tables[k];
    deep.pages = std::move(pages);
    deep.lostAndFound = true;
    deep.recordColumns = columns;
    session_.AddLogLine(
        Format("Table %s is made for the rows of %zu pages that no table holds", name.c_str(), deep.pages.size()));
  }
  // lost_ now holds only pages no tree claimed, so the difference is the count sent to
  // lost_and_found tables.
  session_.AddLogLine(Format("%zu table pages lie outside every table's tree: %zu joined their tables, %zu went "
                             "into lost_and_found tables",
                             lost_.size(), attached, lost_.size() - attached));
}

}  // namespace veltrane
