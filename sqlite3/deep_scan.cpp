#include "sqlite3/deep_scan.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/ddl.h"
#include "core/lost_and_found.h"
#include "core/session.h"
#include "core/table_schema.h"
#include "core/text.h"
#include "sqlite3/btree_cells.h"
#include "sqlite3/index_tree.h"
#include "sqlite3/record_decoder.h"
#include "sqlite3/sqlite_ver3.h"

namespace veltrane {

namespace {

// Who holds a page.
enum class Holder : uint8_t { None, Schema, Freelist, Table, Index, PointerMap };

// Record headers larger than this are damage (32767 columns of 9-byte types).
constexpr uint64_t kMostHeaderBytes = 9 * 32768 + 9;

std::string Lower(std::string_view s) {
  std::string out(Trim(s));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The serial types of a cell's record. False when the record is not sound:
// its header and the values it declares must fill the payload exactly. A
// header that reaches into the overflow chain is paid for from budget.
bool ReadSerialTypes(CellPayload& cell, std::vector<uint64_t>& types, std::string& scratch, uint64_t& budget) {
  types.clear();
  const uint64_t length = cell.payloadLength();
  if (length == 0) return false;
  scratch.clear();
  if (cell.Read(0, std::min<uint64_t>(length, 9), scratch) != CellPayload::Status::Ok) return false;
  uint64_t headerSize = 0;
  const unsigned first =
      ReadVarint(ByteView(reinterpret_cast<const uint8_t*>(scratch.data()), scratch.size()), 0, headerSize);
  if (headerSize < first + 1 || headerSize > length || headerSize > kMostHeaderBytes) return false;
  if (headerSize > cell.localSize()) {
    if (headerSize > budget) return false;
    budget -= headerSize;
  }
  if (headerSize > scratch.size() &&
      cell.Read(scratch.size(), headerSize - scratch.size(), scratch) != CellPayload::Status::Ok)
    return false;
  const ByteView h(reinterpret_cast<const uint8_t*>(scratch.data()), static_cast<size_t>(headerSize));
  uint64_t pos = first;
  uint64_t body = headerSize;
  while (pos < headerSize) {
    uint64_t type = 0;
    const unsigned n = ReadVarint(h, static_cast<size_t>(pos), type);
    if (pos + n > headerSize || type == 10 || type == 11) return false;
    pos += n;
    body += SerialTypeSize(type);
    if (body > length) return false;
    types.push_back(type);
  }
  return body == length && !types.empty();
}

// One schema record found outside the schema tree.
struct SchemaCandidate {
  uint32_t page = 0;
  uint32_t cell = 0;
  std::string type;  // lower case
  std::string name;
  int64_t rootPage = 0;
  std::string sql;
};

// The pages of a table's tree that its first walk left out, and why.
struct SkippedPages {
  const HostTable& shape;
  std::vector<uint32_t> pages;
  std::vector<std::string> reasons;
  // The leaves it holds and the most fields their sampled records have.
  std::vector<std::pair<uint32_t, int>> leafFields;
};

// Leaves of a table whose records have fewer fields than its other leaves'.
struct ShortLeaves {
  int32_t table = -1;
  int fields = 0;  // the most fields any of its leaves' records have
  std::vector<uint32_t> pages;
};

// A WITHOUT ROWID table, for the index pages that no tree reaches.
struct KeyedTable {
  int32_t table = -1;
  std::string name;
  int64_t rootPage = 0;
  std::vector<Affinity> affinities;  // per field of its records, in record order
  size_t keyFields = 0;              // the key columns, which every record holds
};

// Sound records of a leaf whose shape is checked against its table: a few
// say enough, and every leaf of every table is checked.
constexpr size_t kFitSample = 8;

class DeepScan {
 public:
  DeepScan(sqlite_ver3& parser, const PageGeometry& geometry, bool utf16)
      : parser_(parser),
        session_(*parser.owner),
        reader_(*parser.owner->reader),
        g_(geometry),
        utf16_(utf16),
        pages_(static_cast<uint32_t>(std::min<uint64_t>(geometry.pageCount, parser.pageHeaders.size()))),
        holder_(size_t{pages_} + 1, Holder::None),
        owner_(size_t{pages_} + 1, -1) {}

  void Run() {
    if (pages_ == 0) return;
    SurveySchemaTree();
    const size_t tablesBefore = parser_.tableDescriptors.size();
    for (size_t k = 0; k < tablesBefore; ++k) SurveyTable(static_cast<int32_t>(k));
    // After the trees: a freelist that runs into a page of a tree ends there.
    ReadFreelist();
    ScanFreeLeaves();
    AcceptSchemaCandidates();
    for (size_t k = tablesBefore; k < parser_.tableDescriptors.size(); ++k) SurveyTable(static_cast<int32_t>(k));
    PlaceLostPages();
    KeepUnplacedLeaves();
    CheckPointerMaps();
    PlaceOrphanIndexPages();
  }

 private:
  bool IsPage(int64_t p) const { return p >= 1 && static_cast<uint64_t>(p) <= pages_; }
  const PageHeader& Header(uint32_t p) const { return parser_.pageHeaders[p - 1]; }
  bool IsTablePage(uint32_t p) const { return IsTableLeaf(Header(p).type) || IsTableInterior(Header(p).type); }

  // The cells of a table leaf read into page_, as the row walk reads them:
  // offsets and estimated sizes, each cell once (a pointer that repeats an
  // earlier one of the page is left out).
  void LoadLeaf(uint32_t page, std::vector<uint16_t>& offsets, std::vector<uint32_t>& sizes) {
    ReadPage(reader_, g_, page, page_);
    const ByteView bytes(page_.data(), PageBytesInFile(g_, page));
    PageCells cells = ReadPageCells(bytes, page, Header(page), g_, CellKind::TableLeaf);
    const CellBounds bounds = BoundCells(bytes, g_, cells.offsets);
    offsets.clear();
    sizes.clear();
    for (size_t i = 0; i < cells.offsets.size(); ++i) {
      if (bounds.repeat[i]) continue;
      offsets.push_back(cells.offsets[i]);
      sizes.push_back(cells.sizes[i]);
    }
  }

  // Walks the table b-tree under root as the row walk does (each page once,
  // damaged pointers mended alike), so that a page counts as reached exactly
  // when the rows of the table come from it; calls leaf for every table
  // leaf. False when the tree has a missing or foreign page (a child outside
  // the file, a child that is no table page, a page met twice).
  //
  // With table given (a position in tableDescriptors), each page goes to one
  // table: the walk does not go below a page that the walk of another table
  // entered (in a sound file no two tables share a page, and thousands of
  // tables naming one tree must not walk it thousands of times), nor into a
  // child whose rowids lie outside its parent's keys. With host given too
  // (the first walk of the table), neither into a leaf whose records do not
  // fit the table; the pages left out are added to host->skip with the reason.
  template <typename LeafFn>
  bool WalkTree(int64_t root, Holder claim, LeafFn&& leaf, std::vector<uint32_t>* entered = nullptr,
                int32_t table = -1, SkippedPages* host = nullptr) {
    class Walk : public TableTreeWalk {
     public:
      Walk(DeepScan& scan, Holder claim, LeafFn& leaf, std::vector<uint32_t>* entered, int32_t table,
           SkippedPages* host)
          : TableTreeWalk(scan.reader_, scan.g_, scan.parser_.pageHeaders),
            scan_(scan), claim_(claim), leaf_(leaf), entered_(entered), table_(table), host_(host) {}
      bool complete = true;

     protected:
      void PageOutsideFile(int64_t) override { complete = false; }
      void PageSeenBefore(uint32_t) override { complete = false; }
      bool EnterMisfit(uint32_t parent, uint32_t child) override {
        if (table_ < 0) return true;
        Skip(child, Format("its rowids lie outside the keys of its parent page %u", parent));
        return false;
      }
      bool EnterPage(uint32_t page) override {
        if (!scan_.IsTablePage(page)) {
          complete = false;
          return true;
        }
        if (table_ >= 0) {
          int32_t& owner = scan_.owner_[page];
          if (owner >= 0 && owner != table_) {
            Skip(page, "the tree of table " + scan_.TableName(owner) + " holds it already");
            return false;
          }
          if (host_ != nullptr && IsTableLeaf(scan_.Header(page).type)) {
            int fields = 0;
            if (!scan_.LeafFits(page, host_->shape, &fields)) {
              Skip(page, "its records do not fit the table's columns");
              return false;
            }
            if (fields > 0) host_->leafFields.emplace_back(page, fields);
          }
          if (host_ == nullptr && std::binary_search(scan_.skipOf_.begin(), scan_.skipOf_.end(), page)) {
            complete = false;
            return false;
          }
          owner = table_;
        }
        if (scan_.holder_[page] == Holder::None) scan_.holder_[page] = claim_;
        if (entered_ != nullptr) entered_->push_back(page);
        return true;
      }
      bool Leaf(uint32_t page, const PageHeader&) override {
        leaf_(page);
        return true;
      }

     private:
      void Skip(uint32_t page, std::string why) {
        complete = false;
        if (host_ == nullptr) return;
        host_->pages.push_back(page);
        host_->reasons.push_back(std::move(why));
      }

      DeepScan& scan_;
      Holder claim_;
      LeafFn& leaf_;
      std::vector<uint32_t>* entered_;
      int32_t table_;
      SkippedPages* host_;
    };
    Walk walk(*this, claim, leaf, entered, table, host);
    walk.Run(root);
    return walk.complete;
  }

 public:
  // A table whose statement is lost keeps the name its schema record gives
  // and reads its tree into columns named by position, as many as its
  // records have fields.
  void AddUnreadTables(const std::vector<std::pair<std::string, int64_t>>& tables) {
    if (pages_ == 0) return;
    for (const auto& [name, root] : tables) {
      if (!IsPage(root) || !IsTablePage(static_cast<uint32_t>(root))) continue;
      std::string lower = Lower(name);
      if (ModelTableNames(parser_).count(lower) != 0) continue;
      int columns = 0;
      size_t leaves = 0;
      uint32_t records = 0;
      uint8_t first = 0;  // the classes of the first field
      WalkTree(root, Holder::None, [&](uint32_t page) {
        if (++leaves > kFitSample) return;
        LostPage profile;
        ProfileLeaf(page, profile, nullptr);
        columns = std::max(columns, profile.columns);
        records += profile.records;
        if (!profile.classes.empty()) first |= profile.classes[0];
      });
      if (columns == 0) continue;
      // A first field that is NULL in every record is the rowid alias (an
      // INTEGER PRIMARY KEY is stored as NULL): its values are the rowids.
      const int alias = records >= 2 && first == kClassNull ? 0 : -1;
      AddPositionalTable(parser_, name, columns, root, utf16_, alias);
      session_.AddLogLine(Format("The statement of table %s cannot be read; its rows are read from its root page "
                                 "%lld into %d columns named c0, c1, ...%s",
                                 name.c_str(), static_cast<long long>(root), columns,
                                 alias == 0 ? "; c0, NULL in every record, holds the rowid" : ""));
    }
  }

 private:
  std::string TableName(int32_t k) const {
    return std::string(Trim(ParseTableDescriptor(parser_.tableDescriptors[static_cast<size_t>(k)]).name));
  }

  // False when most of the sound records sampled from the leaf cannot be rows
  // of host (see RecordsFit): the leaf belongs to another table.
  // fields, when given, receives the most fields of the sampled records.
  bool LeafFits(uint32_t page, const HostTable& host, int* fields = nullptr) {
    if (!host.takesPages) return true;
    // Only the first cells are read: the page is viewed in place and its
    // whole cell array is not checked.
    const ByteView bytes = PageBytes(reader_, g_, page, fitBuffer_);
    const uint32_t array = PageGeometry::HeaderOffset(page) + 8;
    const uint32_t cells = std::min<uint32_t>(Header(page).cellCount, 2 * kFitSample);
    size_t fit = 0, misfit = 0;
    for (uint32_t i = 0; i < cells && fit + misfit < kFitSample; ++i) {
      if (array + 2 * i + 2 > bytes.size()) break;
      const uint16_t offset = bytes.BE16(array + 2 * i);
      if (offset < array + 2 * cells || offset >= bytes.size()) continue;
      CellPayload cell(reader_, g_, bytes, offset);
      if (!cell.valid() || !ReadSerialTypes(cell, types_, scratch_, readBudget_)) continue;
      LostPage record;
      record.columns = static_cast<int>(types_.size());
      for (uint64_t type : types_) record.classes.push_back(ClassOf(type));
      ++(RecordsFit(record, host) ? fit : misfit);
      if (fields != nullptr) *fields = std::max(*fields, record.columns);
    }
    return misfit <= fit;
  }

  // The 5-column record of a cell, when it is one: type, name, table name,
  // root page, SQL text.
  bool ReadSchemaCandidate(CellPayload& cell, SchemaCandidate& out) {
    if (types_.size() != 5 || ClassOf(types_[0]) != kClassText || ClassOf(types_[1]) != kClassText) return false;
    const uint64_t typeBytes = SerialTypeSize(types_[0]) / (utf16_ ? 2 : 1);
    if (typeBytes < 4 || typeBytes > 7) return false;
    if (ClassOf(types_[4]) != kClassText && types_[4] != 0) return false;
    const uint8_t rootClass = ClassOf(types_[3]);
    if (rootClass != kClassInteger && rootClass != kClassNull) return false;
    // Schema records are read whole; the budget keeps a hostile file from
    // making every cell gather the same long chain.
    if (cell.payloadLength() > readBudget_) return false;
    readBudget_ -= cell.payloadLength();
    std::string record;
    if (cell.Read(0, cell.payloadLength(), record) != CellPayload::Status::Ok) return false;
    RecordLayout layout;
    layout.columnCount = 5;
    layout.utf16 = utf16_;
    RecoveredRow row;
    DecodeRecord(ByteView(reinterpret_cast<const uint8_t*>(record.data()), record.size()), PayloadEnd::Complete, layout,
                 row);
    out.type = Lower(row.values[0].bytes);
    if (out.type != "table" && out.type != "index" && out.type != "view" && out.type != "trigger") return false;
    out.name = row.values[1].bytes;
    out.rootPage = row.values[3].kind == RecoveredValue::Kind::Integer ? row.values[3].integer : 0;
    out.sql = row.values[4].kind == RecoveredValue::Kind::Text ? row.values[4].bytes : std::string();
    // A row of a user table can look the same: a schema record carries a
    // CREATE statement, or is an automatic index without one.
    if (out.sql.empty()) return out.type == "index" && Lower(out.name).rfind("sqlite_autoindex_", 0) == 0;
    return Lower(out.sql).find("create") != std::string::npos;
  }

  static std::string Key(const std::string& type, const std::string& name) { return type + '\n' + Lower(name); }

  // The schema tree under page 1: its pages and the objects it names.
  void SurveySchemaTree() {
    WalkTree(1, Holder::Schema, [&](uint32_t page) {
      std::vector<uint16_t> offsets;
      std::vector<uint32_t> sizes;
      LoadLeaf(page, offsets, sizes);
      const ByteView bytes(page_.data(), page_.size());
      for (size_t i = 0; i < offsets.size(); ++i) {
        CellPayload cell(reader_, g_, bytes, offsets[i], sizes[i]);
        SchemaCandidate c;
        if (cell.valid() && ReadSerialTypes(cell, types_, scratch_, readBudget_) && ReadSchemaCandidate(cell, c)) {
          known_.insert(Key(c.type, c.name));
          if (c.type == "index") indexRoots_.push_back(c.rootPage);
        }
      }
    });
  }

  void ReadFreelist() {
    uint8_t header[100] = {};
    reader_.ReadAt(g_.base, header, sizeof header);
    const ByteView h(header, sizeof header);
    uint32_t trunk = h.BE32(32);
    const uint32_t perTrunk = g_.usableSize / 4 >= 2 ? g_.usableSize / 4 - 2 : 0;
    std::vector<uint8_t> buffer;
    for (uint32_t n = 0; IsPage(trunk) && n < pages_ && holder_[trunk] != Holder::Freelist; ++n) {
      if (holder_[trunk] != Holder::None) {
        session_.AddLogLine(Format("The freelist names page %u as a trunk, which is a page of a b-tree; the freelist "
                                   "is read no further",
                                   trunk));
        return;
      }
      holder_[trunk] = Holder::Freelist;
      ReadPage(reader_, g_, trunk, buffer);
      const ByteView t(buffer.data(), buffer.size());
      const uint32_t count = std::min(t.BE32(4), perTrunk);
      for (uint32_t i = 0; i < count; ++i) {
        const uint32_t leaf = t.BE32(8 + 4 * i);
        if (IsPage(leaf) && holder_[leaf] == Holder::None) holder_[leaf] = Holder::Freelist;
      }
      trunk = t.BE32(0);
    }
  }

  // A table's tree: its pages are held; what the table looks like is kept
  // for the placement of lost pages.
  void SurveyTable(int32_t k) {
    const std::string& descriptor = parser_.tableDescriptors[static_cast<size_t>(k)];
    const TableDescriptorParts parts = ParseTableDescriptor(descriptor);
    HostTable host;
    host.table = k;
    host.name = std::string(Trim(parts.name));
    host.columns = static_cast<int>(parts.columns.size());
    host.rootPage = parts.rootPage;
    const TableSchema shape = SchemaOfTable(parser_, k);
    host.rowidAlias = shape.rowidAlias;
    host.takesPages = !shape.withoutRowid && host.columns > 0;
    if (shape.columns.size() == parts.columns.size())
      for (const SchemaColumn& c : shape.columns) host.affinities.push_back(c.affinity);
    if (shape.withoutRowid) {
      // Its tree is an index b-tree, read elsewhere.
      if (shape.columnsComplete) {
        KeyedTable keyed;
        keyed.table = k;
        keyed.name = host.name;
        keyed.rootPage = parts.rootPage;
        keyed.keyFields = shape.primaryKey.size();
        for (int c : shape.recordColumns)
          keyed.affinities.push_back(c >= 0 && static_cast<size_t>(c) < shape.columns.size()
                                         ? shape.columns[static_cast<size_t>(c)].affinity
                                         : Affinity::Blob);
        keyed_.push_back(std::move(keyed));
      }
      hosts_.push_back(std::move(host));
      return;
    }
    std::vector<uint32_t> entered;
    SkippedPages skipped{host, {}, {}, {}};
    host.complete = WalkTree(parts.rootPage, Holder::Table, [](uint32_t) {}, &entered, k, &skipped);
    if (!skipped.pages.empty()) {
      for (size_t i = 0; i < skipped.pages.size() && i < kSkipLines; ++i)
        session_.AddLogLine(Format("Page %u in the tree of table %s is left out: %s; it goes to the table it fits",
                                   skipped.pages[i], host.name.c_str(), skipped.reasons[i].c_str()));
      if (skipped.pages.size() > kSkipLines)
        session_.AddLogLine(Format("%zu more pages in the tree of table %s are left out",
                                   skipped.pages.size() - kSkipLines, host.name.c_str()));
      std::vector<uint32_t>& skip = parser_.deep.tables[k].skip;
      skip = std::move(skipped.pages);
      std::sort(skip.begin(), skip.end());
      skip.erase(std::unique(skip.begin(), skip.end()), skip.end());
    }
    ShortLeaves shorter;
    shorter.table = k;
    for (const auto& [page, fields] : skipped.leafFields) shorter.fields = std::max(shorter.fields, fields);
    for (const auto& [page, fields] : skipped.leafFields)
      if (fields < shorter.fields) shorter.pages.push_back(page);
    if (!shorter.pages.empty()) shortLeaves_.push_back(std::move(shorter));
    for (uint32_t p : entered) {
      if (host.spanFirst == 0 || p < host.spanFirst) host.spanFirst = p;
      host.spanLast = std::max<uint64_t>(host.spanLast, p);
    }
    if (!host.complete) incomplete_.push_back(hosts_.size());
    hosts_.push_back(std::move(host));
  }

  // What the records of one leaf hold. False when too few cells are sound
  // records for the page to be a table leaf.
  bool ProfileLeaf(uint32_t page, LostPage& lost, std::vector<SchemaCandidate>* schema) {
    std::vector<uint16_t> offsets;
    std::vector<uint32_t> sizes;
    LoadLeaf(page, offsets, sizes);
    const ByteView bytes(page_.data(), page_.size());
    lost = LostPage{};
    lost.page = page;
    bool any = false;
    int64_t low = 0, high = 0;
    bool schemaPage = false;
    for (size_t i = 0; i < offsets.size(); ++i) {
      CellPayload cell(reader_, g_, bytes, offsets[i], sizes[i]);
      if (!cell.valid() || !ReadSerialTypes(cell, types_, scratch_, readBudget_)) continue;
      if (schema != nullptr) {
        SchemaCandidate c;
        if (ReadSchemaCandidate(cell, c)) {
          c.page = page;
          c.cell = static_cast<uint32_t>(i);
          schema->push_back(std::move(c));
          schemaPage = true;
        }
      }
      ++lost.records;
      lost.columns = std::max(lost.columns, static_cast<int>(types_.size()));
      if (lost.classes.size() < types_.size()) lost.classes.resize(types_.size(), 0);
      for (size_t c = 0; c < types_.size(); ++c) lost.classes[c] |= ClassOf(types_[c]);
      const int64_t rowid = cell.rowid();
      if (!any || rowid < low) low = rowid;
      if (!any || rowid > high) high = rowid;
      any = true;
    }
    if (any) lost.covers.push_back({low, high});
    if (schemaPage) {
      holder_[page] = Holder::Schema;
      return false;
    }
    return lost.records != 0 && size_t{lost.records} * 2 >= offsets.size();
  }

  // The last page of the database: the database size of a sound header when
  // the file is longer, else the file's last page.
  uint32_t LastLivePage() {
    uint8_t header[100] = {};
    reader_.ReadAt(g_.base, header, sizeof header);
    const ByteView h(header, sizeof header);
    const uint32_t declared = h.BE32(28);
    return declared != 0 && declared < pages_ && h.BE32(92) == h.BE32(24) ? declared : pages_;
  }

  // Every table leaf that nothing holds: schema records on it are candidates
  // for the lost schema, the others are lost pages. Pages past the database
  // size in a sound header are no part of the database (old pages a disk
  // image keeps after the file was made shorter): their rows were deleted.
  void ScanFreeLeaves() {
    const uint32_t last = LastLivePage();
    for (uint32_t p = 2; p <= last; ++p) {
      if (holder_[p] != Holder::None || !IsTableLeaf(Header(p).type) || Header(p).cellCount == 0) continue;
      LostPage lost;
      if (ProfileLeaf(p, lost, &candidates_)) lost_.push_back(std::move(lost));
    }
  }

  void AcceptSchemaCandidates() {
    size_t found = 0;
    for (const SchemaCandidate& c : candidates_) {
      if (c.sql.empty()) continue;
      const std::string key = Key(c.type, c.name);
      if (!known_.insert(key).second) continue;
      if (c.type == "table" && IsPage(c.rootPage) && holder_[static_cast<size_t>(c.rootPage)] != Holder::None) {
        session_.AddLogLine(Format("The table %s found outside the schema tree names page %lld, which another tree "
                                   "holds; it is skipped",
                                   c.name.c_str(), static_cast<long long>(c.rootPage)));
        continue;
      }
      DdlOutcome outcome;
      if (utf16_) {
        std::u16string text = Utf8ToUtf16(c.sql);
        parser_.wideTextBuffers.push_back(text);
        outcome = AnalyseSchemaText(parser_, session_, std::u16string_view(text), c.rootPage, DdlForm::Utf16First,
                                    c.cell + 1);
      } else {
        parser_.textBuffers.push_back(c.sql);
        outcome = AnalyseSchemaText(parser_, session_, std::string_view(c.sql), c.rootPage, DdlForm::Utf8First,
                                    c.cell + 1);
      }
      if (outcome.result == DdlResult::Done) {
        ++found;
      } else {
        session_.AddLogLine(Format("Schema record in cell %u of page %u, outside the schema tree, holds no complete "
                                   "CREATE statement; it is skipped",
                                   c.cell, c.page));
      }
    }
    if (found != 0)
      session_.AddLogLine(Format("%zu schema objects were found outside the schema tree", found));
  }

  // A leaf that a table's walk left out and that no table and no
  // lost_and_found table took (its records are too damaged to tell whose
  // they are) stays with the tree that names it: its rows are not dropped.
  void KeepUnplacedLeaves() {
    std::set<uint32_t> placed;
    for (const LostPage& l : lost_) placed.insert(l.page);
    for (auto& [table, deep] : parser_.deep.tables) {
      std::vector<uint32_t>& skip = deep.skip;
      const auto taker = table;  // a structured binding cannot be captured by every compiler we build with
      skip.erase(std::remove_if(skip.begin(), skip.end(),
                                [&](uint32_t p) {
                                  if (!IsPage(p) || holder_[p] != Holder::None || !IsTableLeaf(Header(p).type) ||
                                      placed.count(p) != 0 || owner_[p] >= 0)
                                    return false;
                                  owner_[p] = taker;  // one tree takes it, never two
                                  return true;
                                }),
                 skip.end());
    }
  }

  // The pointer maps of an auto-vacuum file are checked against the pages,
  // which rule: a page where the header puts a pointer map but that a tree
  // holds is the tree's; a pointer map's entries that contradict what the
  // walks found are logged and otherwise ignored (nothing here is read
  // through them). The pages that read as pointer maps are held, so that
  // their first byte is never taken for an index page's type.
  void CheckPointerMaps() {
    uint8_t header[100] = {};
    reader_.ReadAt(g_.base, header, sizeof header);
    const bool declared = ByteView(header, sizeof header).BE32(52) != 0;
    std::vector<uint8_t> buffer;
    size_t lines = 0, held = 0, unread = 0;
    auto log = [&](std::string line) {
      if (++lines <= kSkipLines) session_.AddLogLine(line);
    };
    for (uint64_t p = 2; p <= pages_; p += g_.usableSize / 5 + 1) {
      const uint32_t map = static_cast<uint32_t>(p);
      if (holder_[map] != Holder::None) {
        if (declared) ++held;
        continue;
      }
      const ByteView bytes = PageBytes(reader_, g_, map, buffer);
      if (!ReadsAsPointerMap(bytes, map, g_.usableSize, pages_)) {
        if (declared) ++unread;
        continue;
      }
      if (!declared && map == 2)
        log("The header says the file keeps no pointer maps, but page 2 reads as one; such pages are not searched "
            "for lost rows");
      holder_[map] = Holder::PointerMap;
      // Entries that say the opposite of what the walks found.
      size_t wrong = 0;
      for (uint32_t i = 0; 5 * (i + 1) <= g_.usableSize && map + 1 + i <= pages_; ++i) {
        const uint32_t q = map + 1 + i;
        const uint8_t type = bytes.U8(5 * i);
        const Holder h = holder_[q];
        const bool inTree = h == Holder::Schema || h == Holder::Table || h == Holder::Index;
        if ((type == 0 && h != Holder::None) || ((type == 1 || type == 5) && h == Holder::Freelist) ||
            ((type == 2 || type == 3 || type == 4) && inTree))
          ++wrong;
      }
      if (wrong != 0)
        log(Format("The pointer map on page %u contradicts the pages on %zu entries; the pages rule", map, wrong));
    }
    if (held != 0)
      log(Format("%zu pages where the header puts pointer maps belong to trees; they are read as the trees' pages",
                 held));
    if (unread != 0)
      log(Format("%zu pages where the header puts pointer maps do not read as pointer maps", unread));
    if (lines > kSkipLines) session_.AddLogLine(Format("%zu more pointer-map findings", lines - kSkipLines));
  }

  // Marks the pages of the index b-tree under root as held, reading only its
  // interior pages. False when the tree has a missing or foreign page.
  bool MarkIndexTree(int64_t root) {
    bool complete = true;
    std::vector<int64_t> stack{root};
    std::vector<uint8_t> buffer;
    while (!stack.empty()) {
      const int64_t p = stack.back();
      stack.pop_back();
      if (!IsPage(p) || !IsIndexPage(Header(static_cast<uint32_t>(p)).type)) {
        complete = false;
        continue;
      }
      const uint32_t page = static_cast<uint32_t>(p);
      if (holder_[page] != Holder::None) {
        if (holder_[page] != Holder::Index) complete = false;
        continue;
      }
      holder_[page] = Holder::Index;
      if (!IsIndexInterior(Header(page).type)) continue;
      const ByteView bytes = PageBytes(reader_, g_, page, buffer);
      const PageCells cells = ReadPageCells(bytes, page, Header(page), g_, CellKind::IndexInterior);
      for (uint16_t offset : cells.offsets) stack.push_back(bytes.BE32(offset));
      stack.push_back(Header(page).rightChild);
    }
    return complete;
  }

  // Index pages that no index tree reaches hold the rows of a WITHOUT ROWID
  // table whose tree lost its root or a branch: each goes to the one such
  // table most of its records fit. Of the others, pages whose entries all
  // end in an integer (the rowid of the row an ordinary index entry points
  // to) are entries of an index and never read as rows; the rest go to
  // lost_and_found tables, by their records' number of fields.
  void PlaceOrphanIndexPages() {
    std::vector<size_t> broken;
    for (size_t i = 0; i < keyed_.size(); ++i)
      if (!MarkIndexTree(keyed_[i].rootPage)) broken.push_back(i);
    for (int64_t root : indexRoots_) MarkIndexTree(root);
    for (const SchemaCandidate& c : candidates_)
      if (c.type == "index") MarkIndexTree(c.rootPage);

    std::vector<uint32_t> orphans;
    const uint32_t last = LastLivePage();
    for (uint32_t p = 2; p <= last; ++p)
      if (holder_[p] == Holder::None && IsIndexPage(Header(p).type) && Header(p).cellCount != 0) orphans.push_back(p);
    if (orphans.empty()) return;

    std::vector<uint8_t> buffer;
    std::map<size_t, std::vector<uint32_t>> given;  // by entry of keyed_
    std::map<int, std::vector<uint32_t>> lost;      // by number of fields
    std::map<uint32_t, std::vector<uint32_t>> children;  // of the orphan interior pages
    size_t entries = 0, unreadable = 0;
    for (uint32_t page : orphans) {
      const ByteView bytes = PageBytes(reader_, g_, page, buffer);
      const bool interior = IsIndexInterior(Header(page).type);
      const CellKind kind = interior ? CellKind::IndexInterior : CellKind::IndexLeaf;
      const PageCells cells = ReadPageCells(bytes, page, Header(page), g_, kind);
      if (interior) {
        std::vector<uint32_t>& named = children[page];
        for (uint16_t offset : cells.offsets) named.push_back(bytes.BE32(offset));
        named.push_back(Header(page).rightChild);
      }
      // How many of the sampled records each damaged table's shape fits, and
      // how many of those have exactly its number of fields.
      std::vector<size_t> fits(broken.size(), 0), exact(broken.size(), 0);
      size_t sound = 0, rowidLast = 0;
      int fields = 0;
      for (size_t i = 0; i < cells.offsets.size() && sound < kFitSample; ++i) {
        CellPayload cell(reader_, g_, bytes, cells.offsets[i], cells.sizes[i], kind);
        if (!cell.valid() || !ReadSerialTypes(cell, types_, scratch_, readBudget_)) continue;
        ++sound;
        fields = std::max(fields, static_cast<int>(types_.size()));
        if (types_.size() >= 2 && ClassOf(types_.back()) == kClassInteger) ++rowidLast;
        for (size_t b = 0; b < broken.size(); ++b) {
          if (!KeyedFits(keyed_[broken[b]])) continue;
          ++fits[b];
          if (types_.size() == keyed_[broken[b]].affinities.size()) ++exact[b];
        }
      }
      size_t best = broken.size();
      bool tie = false;
      for (size_t b = 0; b < broken.size(); ++b) {
        if (fits[b] == 0 || fits[b] * 2 < sound) continue;
        const auto score = std::make_pair(exact[b], fits[b]);
        if (best == broken.size() || score > std::make_pair(exact[best], fits[best])) {
          best = b;
          tie = false;
        } else if (score == std::make_pair(exact[best], fits[best])) {
          tie = true;
        }
      }
      if (best != broken.size() && !tie)
        given[broken[best]].push_back(page);
      else if (sound == 0)
        ++unreadable;
      else if (rowidLast == sound)
        ++entries;
      else
        lost[fields].push_back(page);
    }
    // A page that another page of the same group names as a child is read below it.
    auto roots = [&](const std::vector<uint32_t>& pages) {
      std::set<uint32_t> below;
      for (uint32_t page : pages) {
        const auto named = children.find(page);
        if (named != children.end()) below.insert(named->second.begin(), named->second.end());
      }
      std::vector<uint32_t> out;
      for (uint32_t page : pages)
        if (below.count(page) == 0) out.push_back(page);
      return out;
    };
    for (auto& [entry, pages] : given) {
      DeepPages& deep = parser_.deep.tables[keyed_[entry].table];
      for (uint32_t page : roots(pages)) deep.pages.push_back(page);
      deep.indexPages = true;
      session_.AddLogLine(Format("Table %s takes %zu index pages that no tree reaches", keyed_[entry].name.c_str(),
                                 pages.size()));
    }
    for (auto& [columns, pages] : lost) {
      const std::string name = LostAndFoundName(parser_, columns);
      const int32_t k = AddLostAndFoundTable(parser_, name, columns, pages.front(), utf16_);
      DeepPages& deep = parser_.deep.tables[k];
      deep.pages = roots(pages);
      deep.lostAndFound = true;
      deep.indexPages = true;
      deep.recordColumns = columns;
      session_.AddLogLine(Format("Table %s is made for the entries of %zu index pages that no tree reaches and no "
                                 "table fits",
                                 name.c_str(), pages.size()));
    }
    if (entries != 0)
      session_.AddLogLine(Format("%zu index pages that no tree reaches hold entries of an index (each ends in a "
                                 "rowid); they are not read as rows",
                                 entries));
    if (unreadable != 0)
      session_.AddLogLine(Format("%zu index pages that no tree reaches hold no readable record", unreadable));
  }

  // True when the record read last can be a row of t: its key fields and no
  // more fields than its records have (fewer: written before a column was
  // added), no number in a column of TEXT affinity.
  bool KeyedFits(const KeyedTable& t) const {
    if (types_.size() > t.affinities.size() || types_.size() < std::max<size_t>(t.keyFields, 1)) return false;
    for (size_t i = 0; i < types_.size(); ++i)
      if (t.affinities[i] == Affinity::Text && (ClassOf(types_[i]) & (kClassInteger | kClassReal)) != 0) return false;
    return true;
  }

  // A lost page's view of the tables that might take it.
  void CompleteHostProfiles() {
    for (size_t h : incomplete_) {
      HostTable& host = hosts_[h];
      if (!host.takesPages) continue;
      const DeepPages* own = parser_.deep.For(host.table);
      skipOf_ = own != nullptr ? own->skip : std::vector<uint32_t>();
      WalkTree(host.rootPage, Holder::Table, [&](uint32_t page) {
        LostPage leaf;
        ProfileLeaf(page, leaf, nullptr);
        host.records += leaf.records;
        if (leaf.records != 0) host.recordColumns.insert(leaf.columns);
        if (host.classes.size() < leaf.classes.size()) host.classes.resize(leaf.classes.size(), 0);
        for (size_t c = 0; c < leaf.classes.size(); ++c) host.classes[c] |= leaf.classes[c];
        for (const RowidRange& r : leaf.covers) host.rowids.insert(r);
      }, nullptr, host.table);
    }
  }

  // Rowids are unique in a table, and a row never loses fields. So when a
  // lost page whose records have all the fields of a table's records shares
  // rowids with a leaf of that table whose records are shorter, the short
  // leaf is the one that does not belong: a leaf of another table that a
  // damaged child pointer hangs under this table's tree, whose records read
  // as rows written before a column was added. It leaves the tree and is
  // placed like a lost page; the table then takes the lost pages it fits.
  void ReleaseShortLeaves() {
    for (const ShortLeaves& shorter : shortLeaves_) {
      const auto at = std::find_if(hosts_.begin(), hosts_.end(),
                                   [&](const HostTable& h) { return h.table == shorter.table; });
      if (at == hosts_.end() || !at->takesPages) continue;
      HostTable& host = *at;
      // The rowid ranges of the lost pages whose records are full rows of
      // the table, by their start, with the largest end up to each.
      struct Claim {
        int64_t low, high;
        uint32_t page;
      };
      std::vector<Claim> claims;
      for (const LostPage& l : lost_)
        if (l.columns == shorter.fields && RecordsFit(l, host))
          for (const RowidRange& r : l.covers) claims.push_back({r.first, r.second, l.page});
      if (claims.empty()) continue;
      std::sort(claims.begin(), claims.end(), [](const Claim& a, const Claim& b) { return a.low < b.low; });
      std::vector<size_t> reach(claims.size());  // the claim with the largest end among the first i + 1
      for (size_t i = 0; i < claims.size(); ++i)
        reach[i] = i > 0 && claims[reach[i - 1]].high >= claims[i].high ? reach[i - 1] : i;

      std::vector<LostPage> released;
      for (uint32_t page : shorter.pages) {
        LostPage leaf;
        ProfileLeaf(page, leaf, nullptr);
        if (leaf.records == 0 || leaf.columns >= shorter.fields) continue;
        const Claim* rival = nullptr;
        for (const RowidRange& r : leaf.covers) {
          const auto end = std::upper_bound(claims.begin(), claims.end(), r.second,
                                            [](int64_t v, const Claim& c) { return v < c.low; });
          if (end == claims.begin()) continue;
          const Claim& c = claims[reach[static_cast<size_t>(end - claims.begin()) - 1]];
          if (c.high >= r.first) rival = &c;
        }
        if (rival == nullptr) continue;
        session_.AddLogLine(Format("Page %u in the tree of table %s is left out: its records have %d fields where "
                                   "the table's have %d, and page %u holds full rows of the table with the same "
                                   "rowids; it goes to the table it fits",
                                   page, host.name.c_str(), leaf.columns, shorter.fields, rival->page));
        released.push_back(std::move(leaf));
      }
      if (released.empty()) continue;
      std::vector<uint32_t>& skip = parser_.deep.tables[host.table].skip;
      for (const LostPage& leaf : released) {
        skip.push_back(leaf.page);
        owner_[leaf.page] = -1;
      }
      std::sort(skip.begin(), skip.end());
      skip.erase(std::unique(skip.begin(), skip.end()), skip.end());
      if (host.complete) {
        host.complete = false;
        incomplete_.push_back(static_cast<size_t>(at - hosts_.begin()));
      }
      for (LostPage& leaf : released) lost_.push_back(std::move(leaf));
    }
  }

  void PlaceLostPages() {
    // Pages that a table found by the search holds are no longer lost.
    lost_.erase(std::remove_if(lost_.begin(), lost_.end(),
                               [&](const LostPage& l) { return holder_[l.page] != Holder::None; }),
                lost_.end());
    if (lost_.empty()) return;
    ReleaseShortLeaves();
    CompleteHostProfiles();

    size_t attached = 0;
    std::map<int, std::vector<uint32_t>> byColumns;
    for (const LostPage& page : lost_) {
      const int h = ChooseHost(page, hosts_);
      if (h >= 0) {
        HostTable& host = hosts_[static_cast<size_t>(h)];
        host.Take(page);
        DeepPages& deep = parser_.deep.tables[host.table];
        // A page its own walk left out may come back to it: the walk reads it again.
        const auto skipped = std::lower_bound(deep.skip.begin(), deep.skip.end(), page.page);
        if (skipped != deep.skip.end() && *skipped == page.page)
          deep.skip.erase(skipped);
        else
          deep.pages.push_back(page.page);
        ++attached;
      } else {
        byColumns[page.columns].push_back(page.page);
      }
    }
    for (const auto& [table, pages] : parser_.deep.tables) {
      if (pages.pages.empty()) continue;
      const std::string name(
          Trim(ParseTableDescriptor(parser_.tableDescriptors[static_cast<size_t>(table)]).name));
      session_.AddLogLine(Format("Table %s takes %zu pages found outside its tree", name.c_str(), pages.pages.size()));
    }
    for (auto& [columns, pages] : byColumns) {
      const std::string name = LostAndFoundName(parser_, columns);
      const int32_t k = AddLostAndFoundTable(parser_, name, columns, pages.front(), utf16_);
      DeepPages& deep = parser_.deep.tables[k];
      deep.pages = std::move(pages);
      deep.lostAndFound = true;
      deep.recordColumns = columns;
      session_.AddLogLine(Format("Table %s is made for the rows of %zu pages that no table holds", name.c_str(),
                                 deep.pages.size()));
    }
    session_.AddLogLine(Format("%zu table pages lie outside every table's tree: %zu joined their tables, %zu went "
                               "into lost_and_found tables",
                               lost_.size(), attached, lost_.size() - attached));
  }

  sqlite_ver3& parser_;
  RecoverySession& session_;
  Reader& reader_;
  const PageGeometry& g_;
  bool utf16_;
  uint32_t pages_;
  std::vector<Holder> holder_;
  std::vector<int32_t> owner_;  // the table whose walk entered a page first (-1: none)
  uint64_t readBudget_ = 0;
  std::vector<uint8_t> page_;
  std::vector<uint64_t> types_;
  std::string scratch_;
  std::set<std::string> known_;
  std::vector<SchemaCandidate> candidates_;
  std::vector<HostTable> hosts_;
  std::vector<size_t> incomplete_;
  std::vector<LostPage> lost_;
  std::vector<KeyedTable> keyed_;     // the WITHOUT ROWID tables
  std::vector<int64_t> indexRoots_;   // the roots the schema tree names for indexes
  std::vector<uint8_t> fitBuffer_;
  std::vector<uint32_t> skipOf_;  // the skip list of the table walked again (sorted)
  std::vector<ShortLeaves> shortLeaves_;
  static constexpr size_t kSkipLines = 10;  // log lines per table for pages left out

 public:
  void SetReadBudget(uint64_t bytes) { readBudget_ = bytes; }
};

}  // namespace

void RunDeepScan(sqlite_ver3& parser, const PageGeometry& geometry, bool utf16,
                 const std::vector<std::pair<std::string, int64_t>>& unreadTables) {
  if (parser.owner == nullptr || !parser.owner->reader || geometry.pageSize == 0 || parser.pageHeaders.empty())
    return;
  DeepScan scan(parser, geometry, utf16);
  scan.SetReadBudget(4 * geometry.fileSize + 65536);
  scan.AddUnreadTables(unreadTables);
  scan.Run();
}

}  // namespace veltrane
