#include "sqlite3/carver.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/btree_format.h"
#include "core/lost_and_found.h"
#include "core/sql_tokens.h"
#include "core/session.h"
#include "core/table_schema.h"
#include "core/text.h"
#include "sqlite3/btree_cells.h"
#include "sqlite3/carved_spool.h"
#include "sqlite3/index_tree.h"
#include "sqlite3/journal.h"
#include "sqlite3/record_decoder.h"
#include "sqlite3/row_recovery.h"
#include "sqlite3/sqlite_ver3.h"
#include "sqlite3/wal.h"

namespace veltrane {

namespace {

// What a page of the file is to the live database.
enum class Role : uint8_t {
  None,        // reached by nothing: no tree, no freelist
  Tree,        // a page of a live b-tree
  Overflow,    // an overflow page of a live cell
  FreeTrunk,   // a freelist trunk page
  FreeLeaf,    // a freelist leaf page
  BeyondEnd,   // past the database size in the header
  Skip,        // a pointer-map page or the lock-byte page: no records
};

struct PageInfo {
  Role role = Role::None;
  int32_t owner = -1;  // the table (model position) whose tree holds it, -1: none or an index
  int32_t index = -1;  // the index (IndexShape) whose tree holds it, -1: none
  uint32_t tail = 0;   // Overflow, last of its chain: where the unused bytes start
};

// How one field of a table's records is checked.
struct FieldRule {
  int column = 0;  // the table column the field holds
  Affinity affinity = Affinity::Blob;
  char strict = 0;  // STRICT tables: 'I' INT/INTEGER, 'R' REAL, 'T' TEXT, 'B' BLOB, 'A' ANY; 0 otherwise
  bool notNull = false;
  bool alias = false;  // the rowid alias: always stored as NULL
  RecoveredValue missing;  // what a record that ends before it reads here (MissingColumnValue)
};

// The records a table may have.
struct Shape {
  int32_t table = -1;
  int columns = 0;
  std::vector<FieldRule> fields;
  bool withoutRowid = false;
  size_t keyFields = 0;  // WITHOUT ROWID: the leading fields that make its key
  size_t fewestFields = SIZE_MAX;  // the fewest fields a live record has
  // SQLite's own table (sqlite_sequence, sqlite_stat1, ...): its records are
  // matched, so that they go to no other table, but not reported.
  bool internal = false;
};

// An index of a rowid table on plain columns: its entries are the key
// columns' values, then the rowid.
struct IndexShape {
  int shape = -1;                // of its table
  std::vector<int> keyColumns;   // table columns, in key order
};

// One record of the schema table.
struct SchemaEntry {
  std::string type, name, table, sql;
  int64_t root = 0;
};

// The key columns of a CREATE INDEX statement on table `schema` when every
// term names a column (COLLATE and ASC/DESC allowed); empty otherwise.
std::vector<int> IndexColumns(std::string_view sql, const TableSchema& schema) {
  const std::vector<SqlToken> t = TokenizeSql(sql);
  size_t i = 0;
  while (i < t.size() && !IsSqlKeyword(sql, t[i], "ON")) ++i;
  // ON name ( or ON schema . name (
  while (i < t.size() && !(t[i].kind == SqlToken::Kind::Punct && sql[t[i].begin] == '(')) ++i;
  std::vector<int> columns;
  for (++i; i < t.size();) {
    const SqlToken& name = t[i];
    if (name.kind != SqlToken::Kind::Word && name.kind != SqlToken::Kind::Quoted &&
        name.kind != SqlToken::Kind::String)
      return {};
    const int c = schema.Find(SqlDequote(sql.substr(name.begin, name.end - name.begin)));
    if (c < 0) return {};
    columns.push_back(c);
    ++i;
    if (i + 1 < t.size() && IsSqlKeyword(sql, t[i], "COLLATE")) i += 2;
    if (i < t.size() && (IsSqlKeyword(sql, t[i], "ASC") || IsSqlKeyword(sql, t[i], "DESC"))) ++i;
    if (i >= t.size() || t[i].kind != SqlToken::Kind::Punct) return {};
    const char p = sql[t[i].begin];
    ++i;
    if (p == ')') return columns;
    if (p != ',') return {};
  }
  return {};
}

char StrictType(const std::string& type) {
  std::string t;
  for (char c : type) t.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c));
  if (t == "INT" || t == "INTEGER") return 'I';
  if (t == "REAL") return 'R';
  if (t == "TEXT") return 'T';
  if (t == "BLOB") return 'B';
  return 'A';
}

// -1 when a record of these serial types cannot be one of the shape; else
// how well its storage classes fit the declared types (higher is better).
// Loose: the record has only its own bytes to speak for it (found by
// scanning a page its table does not own), so a value of a class that its
// column would not hold in a sound file rules it out: a text or blob in an
// INTEGER or REAL column, a number or blob in a TEXT column (NUMERIC
// columns keep their texts: dates). Otherwise such values only fit worse,
// and a record with fewer fields than the table has columns (written
// before ALTER TABLE ADD COLUMN) fits when its live records are as short,
// or when named: a cell pointer names it.
int Fit(const Shape& s, const std::vector<uint64_t>& types, bool loose, bool named = false) {
  const size_t m = types.size();
  if (m == 0 || m > s.fields.size()) return -1;
  if (m < s.fields.size() && !named && (loose || m < s.fewestFields)) return -1;
  int score = 0;
  for (size_t i = 0; i < m; ++i) {
    const FieldRule& f = s.fields[i];
    const uint64_t t = types[i];
    if (t == 10 || t == 11) return -1;
    if (f.alias) {
      if (t != 0) return -1;
      score += 2;
      continue;
    }
    const uint8_t c = ClassOf(t);
    if (c == kClassNull) {
      if (f.notNull) return -1;
      continue;
    }
    if (f.strict != 0) {
      const bool ok = f.strict == 'A' || (f.strict == 'I' && c == kClassInteger) ||
                      (f.strict == 'R' && (c == kClassReal || c == kClassInteger)) ||
                      (f.strict == 'T' && c == kClassText) || (f.strict == 'B' && c == kClassBlob);
      if (!ok) return -1;
      score += 2;
      continue;
    }
    const bool number = c == kClassInteger || c == kClassReal;
    switch (f.affinity) {
      case Affinity::Integer:
      case Affinity::Real:
        if (!number && loose) return -1;
        score += !number ? 0 : (c == kClassInteger) == (f.affinity == Affinity::Integer) ? 2 : 1;
        break;
      case Affinity::Numeric:
        score += number ? 2 : 0;
        break;
      case Affinity::Text:
        // A number given to a TEXT column is stored as text.
        if (number || (c == kClassBlob && loose)) return -1;
        score += c == kClassText ? 2 : 0;
        break;
      case Affinity::Blob:
        score += 1;
        break;
    }
  }
  return score;
}

unsigned VarintLength(uint64_t v) {
  if (v > 0x00ffffffffffffffULL) return 9;
  unsigned n = 1;
  while (v > 0x7f) {
    v >>= 7;
    ++n;
  }
  return n;
}

void AppendVarint(std::string& out, uint64_t v) {
  uint8_t buf[10];
  const unsigned n = VarintLength(v);
  if (n == 9) {
    buf[8] = static_cast<uint8_t>(v);
    v >>= 8;
    for (int i = 7; i >= 0; --i) {
      buf[i] = static_cast<uint8_t>((v & 0x7f) | 0x80);
      v >>= 7;
    }
  } else {
    for (int i = static_cast<int>(n) - 1; i >= 0; --i) {
      buf[i] = static_cast<uint8_t>((v & 0x7f) | (i == static_cast<int>(n) - 1 ? 0 : 0x80));
      v >>= 7;
    }
  }
  out.append(reinterpret_cast<const char*>(buf), n);
}

// A varint as SQLite writes it: never with a leading byte that adds nothing.
unsigned ReadMinimalVarint(const ByteView& bytes, size_t offset, uint64_t& value) {
  if (bytes.U8(offset) == 0x80) return 0;
  return ReadVarint(bytes, offset, value);
}

bool ValidUtf16(const uint8_t* s, size_t n, bool bigEndian) {
  if (n % 2 != 0) return false;
  for (size_t i = 0; i < n; i += 2) {
    const unsigned u = bigEndian ? (s[i] << 8 | s[i + 1]) : (s[i + 1] << 8 | s[i]);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 3 >= n) return false;
      const unsigned v = bigEndian ? (s[i + 2] << 8 | s[i + 3]) : (s[i + 3] << 8 | s[i + 2]);
      if (v < 0xDC00 || v > 0xDFFF) return false;
      i += 2;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

// A control character other than tab, line feed and carriage return (NUL
// included), in UTF-8 or UTF-16 of either byte order; or UTF-16 text that
// reads as shifted by a byte.
bool HasControlCharacter(const uint8_t* s, size_t n, bool utf16, bool bigEndian) {
  auto control = [](unsigned c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; };
  if (!utf16) {
    for (size_t i = 0; i < n; ++i)
      if (control(s[i])) return true;
    return false;
  }
  // Text read one byte off its start shows as code units whose low byte is
  // zero (U+6D00 for "m\0"): more than half of them is taken for that.
  size_t shifted = 0;
  for (size_t i = 0; i + 1 < n; i += 2) {
    const unsigned unit = bigEndian ? (s[i] << 8 | s[i + 1]) : (s[i + 1] << 8 | s[i]);
    if (control(unit)) return true;
    if ((unit & 0xff) == 0) ++shifted;
  }
  return n >= 4 && shifted * 2 > n / 2;
}

uint64_t Mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h * 0xff51afd7ed558ccdULL;
}

// A hash of a row's values, the rowid alias left out (a record whose rowid
// was overwritten does not know it).
uint64_t ValuesHash(const RecoveredRow& row, int alias, size_t from = 0, size_t count = SIZE_MAX) {
  uint64_t h = 0x51ed27;
  const size_t end = std::min(row.values.size(), count == SIZE_MAX ? SIZE_MAX : from + count);
  for (size_t k = from; k < end; ++k) {
    if (static_cast<int>(k) == alias) continue;
    const RecoveredValue& v = row.values[k];
    h = Mix(h, static_cast<uint64_t>(v.kind) + 1);
    switch (v.kind) {
      case RecoveredValue::Kind::Integer: h = Mix(h, static_cast<uint64_t>(v.integer)); break;
      case RecoveredValue::Kind::Real: {
        uint64_t bits = 0;
        std::memcpy(&bits, &v.real, sizeof bits);
        h = Mix(h, bits);
        break;
      }
      case RecoveredValue::Kind::Text:
      case RecoveredValue::Kind::Blob: h = Mix(h, std::hash<std::string_view>{}(v.bytes)); break;
      default: break;
    }
  }
  return h;
}

// A set of 64-bit keys in one array (open addressing, linear probing): the
// carve asks such sets about every live row of the tables concerned, and
// most answers are no.
class KeySet {
 public:
  // True when the key was not in the set (and is now).
  bool insert(uint64_t key) {
    if (key == 0) {
      const bool added = !hasZero_;
      hasZero_ = true;
      return added;
    }
    if (2 * (size_ + 1) > slots_.size()) Grow();
    for (size_t i = Slot(key);; i = (i + 1) & mask_) {
      if (slots_[i] == key) return false;
      if (slots_[i] == 0) {
        slots_[i] = key;
        ++size_;
        return true;
      }
    }
  }
  bool insert(int64_t key) { return insert(static_cast<uint64_t>(key)); }
  size_t count(uint64_t key) const {
    if (key == 0) return hasZero_ ? 1 : 0;
    if (size_ == 0) return 0;
    for (size_t i = Slot(key);; i = (i + 1) & mask_) {
      if (slots_[i] == key) return 1;
      if (slots_[i] == 0) return 0;
    }
  }
  size_t count(int64_t key) const { return count(static_cast<uint64_t>(key)); }
  bool empty() const { return size_ == 0 && !hasZero_; }

 private:
  size_t Slot(uint64_t key) const {
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdULL;
    key ^= key >> 33;
    return static_cast<size_t>(key) & mask_;
  }
  void Grow() {
    std::vector<uint64_t> old = std::move(slots_);
    slots_.assign(std::max<size_t>(16, old.size() * 2), 0);
    mask_ = slots_.size() - 1;
    size_ = 0;
    for (uint64_t key : old)
      if (key != 0) insert(key);
  }
  std::vector<uint64_t> slots_;  // 0: free (the key 0 is kept apart)
  size_t mask_ = 0;
  size_t size_ = 0;
  bool hasZero_ = false;
};

// A record found on a page, before it is decoded.
struct Found {
  uint32_t cellStart = 0;  // page offset of the cell's first byte (lost or not)
  uint32_t cellEnd = 0;    // after its local part and overflow page number
  bool rowidKnown = false;
  int64_t rowid = 0;
  uint64_t payload = 0;     // the record's length
  uint64_t local = 0;       // bytes of it on the page
  uint32_t recordStart = 0; // page offset of its header (bytes lost to a freeblock header included)
  uint64_t headerSize = 0;
  std::string header;       // rebuilt header, when the page's was overwritten; else empty
  std::vector<uint64_t> types;
  int shape = -1;
  bool named = false;  // a cell pointer names it
  // Decoded:
  RecoveredRow row;          // in table order
  bool complete = true;      // every value read whole
  size_t wholeColumns = 0;   // cut short: the leading columns read whole
  std::vector<uint32_t> chain;  // its overflow pages
};

// What one page (or page image) is carved as.
struct PageJob {
  uint32_t page = 0;
  ByteView bytes;        // the page image
  uint64_t fileOffset = 0;  // of the image's first byte, in the file it was read from
  CarveSource cells = CarveSource::Freelist;  // source of the cells its pointers name
  bool readCells = false;  // its cells are no live rows
  bool freeSource = false; // its gap and freeblocks take `cells` as their source too
  int32_t owner = -1;      // the table that owns it (its shapes decide first)
  uint32_t commit = 0, frame = 0;
};

// A row sink that hands each live row to a function.
class LiveRows : public RowSink {
 public:
  explicit LiveRows(std::function<void(const RecoveredRow&)> take) : take_(std::move(take)) {}
  bool WriteRow(const RecoveredRow& row) override {
    take_(row);
    return true;
  }

 private:
  std::function<void(const RecoveredRow&)> take_;
};

// Runs the row walk of table k into sink, as a save reads it, without
// progress of its own (the carve may run inside a save or a scan).
void WalkLiveRows(sqlite_ver3& parser, int32_t k, RowSink& sink, const std::atomic<bool>& stop) {
  RowProgress quiet;
  parser.RecoverRows(TableAt(parser, k), sink, stop, quiet);
}

class Carver {
 public:
  Carver(sqlite_ver3& parser, const PageGeometry& g, int32_t only, CarvedRecordSink& sink,
         const std::atomic<bool>& stop)
      : parser_(parser),
        reader_(*parser.owner->reader),
        g_(g),
        only_(only),
        sink_(sink),
        stop_(stop),
        utf16_(parser.textMode == 2 || parser.textMode == 3),
        bigEndian_(parser.textMode == 3),
        pages_(static_cast<uint32_t>(std::min<uint64_t>(g.pageCount, parser.pageHeaders.size()))) {}

  CarveOutcome Run() {
    MakeShapes();
    if (shapes_.empty() || pages_ == 0) return CarveOutcome::Complete;
    MapPages();
    wanted_.resize(indexes_.size());
    entries_.resize(indexes_.size());
    OpenOlderImages();
    // First pass: what was found; then the live rows; then the records.
    phase_ = Phase::Gather;
    if (!CarvePages()) return CarveOutcome::Stopped;
    bool wanted = false;
    for (const auto& keys : wanted_) wanted |= !keys.empty();
    if (wanted) {
      phase_ = Phase::Index;
      if (!CarvePages()) return CarveOutcome::Stopped;
      NoteInferredRowids();
    }
    MatchLiveRows();
    if (stop_) return CarveOutcome::Stopped;
    bool cut = false;
    for (const Facts& facts : facts_) cut |= !facts.cutLengths.empty();
    if (cut) {
      phase_ = Phase::Prefixes;
      if (!CarvePages()) return CarveOutcome::Stopped;
    }
    phase_ = Phase::Hand;
    return CarvePages() ? CarveOutcome::Complete : CarveOutcome::Stopped;
  }

 private:
  // ---- the tables ----

  void MakeShapes() {
    shapeOf_.assign(parser_.tableDescriptors.size(), -1);
    for (size_t k = 0; k < parser_.tableDescriptors.size(); ++k) {
      const DeepPages* deep = parser_.deep.For(static_cast<int32_t>(k));
      if (deep != nullptr && deep->lostAndFound) continue;
      const TableSchema schema = SchemaOfTable(parser_, static_cast<int32_t>(k));
      const TableDescriptorParts parts = ParseTableDescriptor(parser_.tableDescriptors[k]);
      if (schema.columns.empty() || schema.columns.size() != parts.columns.size()) continue;
      Shape s;
      s.table = static_cast<int32_t>(k);
      s.columns = static_cast<int>(schema.columns.size());
      s.withoutRowid = schema.withoutRowid;
      s.keyFields = schema.withoutRowid ? schema.primaryKey.size() : 0;
      s.internal = StartsWithIgnoreCaseAt(UnquotedTableName(parser_, s.table), 0, "sqlite_");
      for (int c : schema.recordColumns) {
        if (c < 0 || c >= s.columns) {
          s.fields.clear();
          break;
        }
        const SchemaColumn& col = schema.columns[static_cast<size_t>(c)];
        FieldRule f;
        f.column = c;
        f.affinity = col.affinity;
        f.strict = schema.strict ? StrictType(col.type) : 0;
        f.notNull = col.notNull && c != schema.rowidAlias;
        f.alias = c == schema.rowidAlias && !schema.withoutRowid;
        f.missing = MissingColumnValue(col);
        s.fields.push_back(f);
      }
      if (s.fields.empty()) continue;
      shapeOf_[k] = static_cast<int>(shapes_.size());
      maxFields_ = std::max(maxFields_, s.fields.size());
      anyWithoutRowid_ |= s.withoutRowid;
      shapes_.push_back(std::move(s));
    }
    facts_.resize(shapes_.size());
  }

  int ShapeOf(int32_t table) const {
    return table >= 0 && static_cast<size_t>(table) < shapeOf_.size() ? shapeOf_[static_cast<size_t>(table)] : -1;
  }

  // The best shape for these serial types: the highest fit; between equals
  // the owner's; -1 when none fits, or equals remain that the owner does not
  // decide (two tables of the same columns). named: the cell is named by a
  // cell pointer, so its record fits as any record of the owner's page.
  int BestShape(const std::vector<uint64_t>& types, bool index, bool named, int ownerShape, bool ownerOnly) const {
    int best = -1, bestScore = -1;
    bool tie = false;
    for (size_t i = 0; i < shapes_.size(); ++i) {
      const Shape& s = shapes_[i];
      if (s.withoutRowid != index) continue;
      if (ownerOnly && static_cast<int>(i) != ownerShape) continue;
      const int score = Fit(s, types, !named && static_cast<int>(i) != ownerShape, named);
      if (score < 0) continue;
      if (score > bestScore) {
        best = static_cast<int>(i);
        bestScore = score;
        tie = false;
      } else if (score == bestScore) {
        if (static_cast<int>(i) == ownerShape) {
          best = static_cast<int>(i);
          tie = false;
        } else if (best != ownerShape) {
          tie = true;
        }
      }
    }
    return tie ? -1 : best;
  }

  // ---- what each page is ----

  void SetRole(uint32_t page, Role role, int32_t owner) {
    PageInfo& info = info_[page];
    if (info.role != Role::None) return;
    info.role = role;
    info.owner = owner;
  }

  // Marks the pages of the b-tree under root and the overflow pages of its
  // cells; owner is the table it holds (-1: an index).
  void MapTree(uint32_t root, int32_t owner, int32_t index = -1) {
    std::vector<std::pair<uint32_t, int>> stack{{root, 0}};
    std::vector<uint8_t> buffer;
    while (!stack.empty()) {
      const auto [page, depth] = stack.back();
      stack.pop_back();
      if (page < 1 || page > pages_ || info_[page].role != Role::None || depth > 64) continue;
      const ByteView bytes = PageBytes(reader_, g_, page, buffer);
      const uint32_t h = PageGeometry::HeaderOffset(page);
      const uint8_t type = bytes.U8(h);
      if (type != 2 && type != 5 && type != 10 && type != 13) continue;
      SetRole(page, Role::Tree, owner);
      info_[page].index = index;
      const bool interior = type == 2 || type == 5;
      const uint16_t count = bytes.BE16(h + 3);
      const uint32_t array = h + (interior ? 12 : 8);
      const uint32_t usable = std::min<uint32_t>(g_.usableSize, static_cast<uint32_t>(bytes.size()));
      if (interior) stack.push_back({bytes.BE32(h + 8), depth + 1});
      for (uint32_t i = 0; i < count && array + 2 * i + 2 <= usable; ++i) {
        const uint32_t cell = bytes.BE16(array + 2 * i);
        if (cell < array || cell >= usable) continue;
        size_t pos = cell;
        if (interior) {
          stack.push_back({bytes.BE32(pos), depth + 1});
          pos += 4;
          if (type == 5) continue;
        }
        uint64_t payload = 0, rowid = 0;
        pos += ReadVarint(bytes, pos, payload);
        if (type == 13) pos += ReadVarint(bytes, pos, rowid);
        const uint64_t local = LocalPayloadSize(payload, g_.usableSize, type != 13);
        NoteFieldCount(owner, bytes.Sub(pos, static_cast<size_t>(std::min<uint64_t>(local, usable - std::min<size_t>(pos, usable)))));
        if (local >= payload || pos + local + 4 > usable) continue;
        MapOverflow(bytes.BE32(pos + local), payload - local, owner);
      }
    }
  }

  // Notes how many fields a live record of table owner has: records with
  // fewer fields than its columns (written before ALTER TABLE ADD COLUMN)
  // are then expected of it.
  void NoteFieldCount(int32_t owner, const ByteView& record) {
    const int shape = ShapeOf(owner);
    if (shape < 0) return;
    uint64_t headerSize = 0;
    size_t pos = ReadVarint(record, 0, headerSize);
    if (headerSize > record.size()) return;
    size_t fields = 0;
    while (pos < headerSize) {
      uint64_t type = 0;
      pos += ReadVarint(record, pos, type);
      ++fields;
    }
    size_t& fewest = shapes_[static_cast<size_t>(shape)].fewestFields;
    if (fields != 0) fewest = std::min(fewest, fields);
  }

  void MapOverflow(uint32_t page, uint64_t left, int32_t owner) {
    const uint32_t room = g_.usableSize - 4;
    for (uint32_t steps = 0; left > 0 && page >= 1 && page <= pages_ && steps < pages_; ++steps) {
      if (info_[page].role != Role::None) return;
      SetRole(page, Role::Overflow, owner);
      if (left <= room) {
        info_[page].tail = static_cast<uint32_t>(4 + left);
        return;
      }
      left -= room;
      uint8_t next[4] = {};
      reader_.ReadAt(g_.PageStart(page), next, sizeof next);
      page = ByteView(next, 4).BE32(0);
    }
  }

  void MapPages() {
    info_.assign(size_t{pages_} + 1, PageInfo{});
    uint8_t header[100] = {};
    reader_.ReadAt(g_.base, header, sizeof header);
    const ByteView h(header, sizeof header);
    const uint64_t lockPage = (uint64_t{1} << 30) / g_.pageSize + 1;
    if (g_.base == 0 && lockPage <= pages_) info_[lockPage].role = Role::Skip;

    // The schema tree, and every tree it names; then the trees of the model
    // (found outside the schema too) and the pages the deep steps gave them.
    std::vector<std::pair<int64_t, int32_t>> roots;
    std::unordered_map<int64_t, int32_t> tableOfRoot;
    for (size_t k = 0; k < parser_.tableDescriptors.size(); ++k) {
      const int64_t root = ParseTableDescriptor(parser_.tableDescriptors[k]).rootPage;
      tableOfRoot.emplace(root, static_cast<int32_t>(k));
      roots.emplace_back(root, static_cast<int32_t>(k));
    }
    MapTree(1, -1);
    for (const SchemaEntry& e : ReadSchemaTable()) {
      if (e.root < 1 || static_cast<uint64_t>(e.root) > pages_) continue;
      const auto table = tableOfRoot.find(e.root);
      MapTree(static_cast<uint32_t>(e.root), table == tableOfRoot.end() ? -1 : table->second, MakeIndexShape(e));
    }
    for (const auto& [root, table] : roots)
      if (root >= 1 && static_cast<uint64_t>(root) <= pages_) MapTree(static_cast<uint32_t>(root), table);
    for (const auto& [table, deep] : parser_.deep.tables)
      for (uint32_t p : deep.pages)
        if (p >= 1 && p <= pages_) MapTree(p, table);

    // The freelist.
    uint32_t trunk = h.BE32(32);
    const uint32_t perTrunk = g_.usableSize / 4 - 2;
    std::vector<uint8_t> buffer;
    for (uint32_t n = 0; trunk >= 1 && trunk <= pages_ && n < pages_ && info_[trunk].role == Role::None; ++n) {
      SetRole(trunk, Role::FreeTrunk, -1);
      const ByteView t = PageBytes(reader_, g_, trunk, buffer);
      const uint32_t count = std::min(t.BE32(4), perTrunk);
      info_[trunk].tail = 8 + 4 * count;
      for (uint32_t i = 0; i < count; ++i) {
        const uint32_t leaf = t.BE32(8 + 4 * i);
        if (leaf >= 1 && leaf <= pages_) SetRole(leaf, Role::FreeLeaf, -1);
      }
      trunk = t.BE32(0);
    }

    // Pages past the size the header gives, when the header's size is valid
    // (it is when the version-valid-for number equals the change counter).
    const uint32_t declared = h.BE32(28);
    if (declared != 0 && declared < pages_ && h.BE32(92) == h.BE32(24))
      for (uint32_t p = declared + 1; p <= pages_; ++p) SetRole(p, Role::BeyondEnd, -1);

    // Pointer-map pages hold no records. Where the header puts one, a page
    // that a tree or the freelist holds, or one that does not read as a
    // pointer map, is not one (the header lies).
    for (uint64_t p = 2; p <= pages_; p += g_.usableSize / 5 + 1)
      if (info_[p].role == Role::None && ReadsAsPointerMap(PageBytes(reader_, g_, p, buffer), p, g_.usableSize, pages_))
        info_[p].role = Role::Skip;
  }

  // The records of the schema table.
  std::vector<SchemaEntry> ReadSchemaTable() {
    class Walk : public TableTreeWalk {
     public:
      Walk(Carver& c, std::vector<SchemaEntry>& entries)
          : TableTreeWalk(c.reader_, c.g_, c.parser_.pageHeaders), c_(c), entries_(entries) {}

     protected:
      bool Leaf(uint32_t page, const PageHeader&) override {
        const ByteView bytes = PageBytes(reader_, geometry_, page, buffer_);
        const uint32_t h = PageGeometry::HeaderOffset(page);
        const uint16_t count = bytes.BE16(h + 3);
        for (uint32_t i = 0; i < count && i < geometry_.usableSize / 2; ++i) {
          CellPayload cell(reader_, geometry_, bytes, bytes.BE16(h + 8 + 2 * i));
          // The schema is read whole once; a hostile file's long records
          // share a budget of the file's size.
          if (!cell.valid() || cell.payloadLength() > budget_) continue;
          budget_ -= cell.payloadLength();
          record_.clear();
          if (cell.Read(0, cell.payloadLength(), record_) != CellPayload::Status::Ok) continue;
          RecordLayout layout;
          layout.columnCount = 5;
          layout.utf16 = c_.utf16_;
          layout.bigEndian = c_.bigEndian_;
          DecodeRecord(ByteView(reinterpret_cast<const uint8_t*>(record_.data()), record_.size()),
                       PayloadEnd::Complete, layout, row_);
          SchemaEntry e;
          e.type = row_.values[0].bytes;
          e.name = row_.values[1].bytes;
          e.table = row_.values[2].bytes;
          e.root = row_.values[3].kind == RecoveredValue::Kind::Integer ? row_.values[3].integer : 0;
          e.sql = row_.values[4].kind == RecoveredValue::Kind::Text ? row_.values[4].bytes : std::string();
          entries_.push_back(std::move(e));
        }
        return true;
      }

     private:
      Carver& c_;
      std::vector<SchemaEntry>& entries_;
      std::vector<uint8_t> buffer_;
      std::string record_;
      RecoveredRow row_;
      uint64_t budget_ = 2 * geometry_.fileSize + 65536;
    };
    std::vector<SchemaEntry> entries;
    Walk walk(*this, entries);
    walk.Run(1);
    return entries;
  }

  // The shape of the index of a schema record, -1 when it has none that can
  // tell rowids (an expression, an unknown table).
  int MakeIndexShape(const SchemaEntry& e) {
    if (!EqualsIgnoreCaseAscii(e.type, "index") || e.sql.empty()) return -1;
    for (size_t i = 0; i < shapes_.size(); ++i) {
      const Shape& s = shapes_[i];
      if (s.withoutRowid) continue;
      const TableSchema schema = SchemaOfTable(parser_, s.table);
      if (!EqualsIgnoreCaseAscii(schema.name, e.table)) continue;
      IndexShape index;
      index.shape = static_cast<int>(i);
      index.keyColumns = IndexColumns(e.sql, schema);
      if (index.keyColumns.empty()) return -1;
      for (int c : index.keyColumns)
        if (c == AliasColumn(s)) return -1;
      indexes_.push_back(std::move(index));
      return static_cast<int>(indexes_.size() - 1);
    }
    return -1;
  }

  // ---- the passes ----

  bool CarvePages() {
    claims_.assign(size_t{pages_} + 1, false);
    gathered_ = 0;
    gatherBudget_ = 4 * g_.fileSize + (uint64_t{1} << 24);
    if (!CarveFilePages()) return false;
    return CarveOlderImages();
  }

  bool CarveFilePages() {
    std::vector<uint8_t> buffer;
    for (uint32_t p = 1; p <= pages_; ++p) {
      if (stop_) return false;
      const PageInfo& info = info_[p];
      if (info.role == Role::Skip) continue;
      PageJob job;
      job.page = p;
      job.bytes = PageBytes(reader_, g_, p, buffer).Sub(0, g_.usableSize);
      job.fileOffset = g_.PageStart(p);
      job.owner = info.owner;
      switch (info.role) {
        case Role::Tree:
          CarveBtreePage(job);
          break;
        case Role::Overflow:
          if (info.tail != 0 && info.tail < job.bytes.size())
            ScanRegion(job, info.tail, static_cast<uint32_t>(job.bytes.size()), CarveSource::OverflowTail, -1,
                       Region::Plain);
          break;
        case Role::FreeTrunk:
          job.cells = CarveSource::Freelist;
          if (info.tail < job.bytes.size())
            ScanRegion(job, info.tail, static_cast<uint32_t>(job.bytes.size()), CarveSource::Freelist, -1, Region::Plain);
          break;
        case Role::FreeLeaf:
        case Role::BeyondEnd:
        case Role::None:
          job.cells = info.role == Role::FreeLeaf    ? CarveSource::Freelist
                      : info.role == Role::BeyondEnd ? CarveSource::BeyondEnd
                                                     : CarveSource::Unallocated;
          job.readCells = true;
          job.freeSource = true;
          CarveBtreePage(job);
          break;
        case Role::Skip:
          break;
      }
    }
    return true;
  }

  // The older versions of pages: the WAL's frames that a later commit
  // replaced, and the database file's own copy of every page the WAL
  // replaced (commit 0); the page images of a rollback journal beside the
  // file. Each is read as a free page whose cells are records of its time.
  bool CarveOlderImages() {
    std::vector<uint8_t> image(g_.pageSize);
    auto carveImage = [&](Reader& from, uint64_t offset, uint32_t page, CarveSource source, uint32_t commit,
                          uint32_t frame) {
      if (stop_) return false;
      from.ReadAt(offset, image.data(), image.size());
      PageJob job;
      job.page = page;
      job.bytes = ByteView(image.data(), image.size()).Sub(0, g_.usableSize);
      job.fileOffset = offset;
      job.cells = source;
      job.readCells = true;
      job.freeSource = true;
      job.owner = page <= pages_ ? info_[page].owner : -1;
      job.commit = commit;
      job.frame = frame;
      CarveBtreePage(job);
      return !stop_;
    };
    if (wal_ && walCommits_.status == WalCommits::Status::Usable) {
      if (raw_)
        for (uint32_t p = 1; p <= pages_; ++p)
          if (walCommits_.pages.count(p) != 0 && !carveImage(*raw_, g_.PageStart(p), p, CarveSource::Wal, 0, 0))
            return false;
      for (const WalFrame& f : walCommits_.committed) {
        const auto newest = walCommits_.pages.find(f.page);
        if (newest != walCommits_.pages.end() && newest->second == f.offset) continue;
        if (!carveImage(*wal_, f.offset, f.page, CarveSource::Wal, f.commit, f.index)) return false;
      }
    }
    if (journal_)
      for (size_t i = 0; i < journalImages_.size(); ++i)
        if (!carveImage(*journal_, journalImages_[i].imageOffset, journalImages_[i].page, CarveSource::Journal, 0,
                        static_cast<uint32_t>(i + 1)))
          return false;
    return true;
  }

  // Opens the WAL and the rollback journal beside the file, when there are
  // and the session reads them.
  void OpenOlderImages() {
    RecoverySession& session = *parser_.owner;
    auto open = [](const std::string& path) -> std::unique_ptr<Reader> {
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return nullptr;
      std::unique_ptr<Reader> r = makeReaderWithoutCopy(path);
      return r && r->IsOpen() ? std::move(r) : nullptr;
    };
    if (session.options.useWal && (wal_ = open(session.filePath + "-wal"))) {
      const uint64_t logPages = wal_->size / (24 + uint64_t{g_.pageSize});
      walCommits_ = ReadWalCommits(*wal_, g_.pageSize, pages_ + logPages);
      if (walCommits_.status == WalCommits::Status::Usable) raw_ = open(session.filePath);
    }
    if (session.options.useJournal && (journal_ = open(session.filePath + "-journal")))
      journalImages_ = JournalPageImages(*journal_, g_.pageSize, pages_ + journal_->size / g_.pageSize);
  }

  // A page read as a b-tree page: its cells when they are no live rows, its
  // gap and its freeblocks; the whole page when no b-tree header stands.
  void CarveBtreePage(const PageJob& job) {
    if (phase_ == Phase::Index) {
      FindIndexEntries(job);
      return;
    }
    const ByteView& b = job.bytes;
    const uint32_t usable = static_cast<uint32_t>(b.size());
    const uint32_t h = PageGeometry::HeaderOffset(job.page);
    const uint8_t type = b.U8(h);
    const bool interior = type == 2 || type == 5;
    const uint32_t array = h + (interior ? 12 : 8);
    const uint16_t count = b.BE16(h + 3);
    const uint32_t contentField = b.BE16(h + 5);
    const uint32_t content = contentField == 0 ? 65536 : contentField;
    const bool btree = (type == 2 || type == 5 || type == 10 || type == 13) && array + 2u * count <= content &&
                       content <= usable;
    if (!btree) {
      if (job.readCells) ScanRegion(job, h, usable, job.cells, -1, Region::Plain);
      return;
    }
    const bool index = type == 2 || type == 10;
    const int ownerShape = ShapeOf(job.owner);
    const CarveSource gapSource = job.freeSource ? job.cells : CarveSource::Unallocated;
    const CarveSource blockSource = job.freeSource ? job.cells : CarveSource::Freeblock;
    if (job.readCells && (type == 13 || type == 10 || type == 2)) {
      for (uint32_t i = 0; i < count; ++i) {
        if (stop_) return;
        const uint32_t cell = b.BE16(array + 2 * i);
        if (cell < array + 2u * count || cell >= usable) continue;
        Found f;
        const uint32_t at = type == 2 ? cell + 4 : cell;
        if (index ? TryIndexCell(job, at, usable, true, f) : TryTableCell(job, at, usable, true, f)) {
          f.cellStart = cell;
          Take(job, f, job.cells);
        }
      }
    }
    // The gap: any table's old cells (of an index page, its old entries:
    // rows only of a WITHOUT ROWID table). Freeblocks: the cells this page
    // freed, of its owner when it has one.
    ScanRegion(job, array + 2u * count, content, gapSource, -1, index ? Region::IndexGap : Region::Gap);
    // The freeblocks of a table leaf held its cells, of an interior table page
    // interior cells only, of an index page index entries: rows only of a
    // WITHOUT ROWID table.
    const bool ownerIndex = ownerShape >= 0 && shapes_[static_cast<size_t>(ownerShape)].withoutRowid;
    const int blockShape = ownerShape >= 0 && (type == 13 || index) ? ownerShape : -1;
    const bool blocks = job.readCells || type == 13 || (index && ownerIndex);
    uint32_t next = blocks ? b.BE16(h + 1) : 0;
    for (uint32_t n = 0; next != 0 && n <= count + 64u && next + 4 <= usable; ++n) {
      const uint32_t size = b.BE16(next + 2);
      const uint32_t end = std::min<uint32_t>(usable, next + std::max<uint32_t>(size, 4));
      ScanRegion(job, next, end, blockSource, blockShape, Region::Freeblock);
      const uint32_t following = b.BE16(next);
      if (following <= next) break;
      next = following;
    }
  }

  // Finds the records in [begin, end) of a page. A freeblock, and the gap
  // (whose end is the content start), are freed space: cells freed one
  // after another lie there, and each that began a freeblock when it was
  // freed lost its first 4 bytes to the freeblock's header (next, size),
  // whose size reaches to the end of a free stretch above it. onlyShape >=
  // 0: only that table's records.
  enum class Region { Plain, Gap, IndexGap, Freeblock };
  void ScanRegion(const PageJob& job, uint32_t begin, uint32_t end, CarveSource source, int onlyShape,
                  Region region) {
    if (phase_ == Phase::Index) return;
    const bool freed = region != Region::Plain;
    // An index page's entries read as rowid table cells as easily as the
    // cells they are (a key and a rowid): there only WITHOUT ROWID rows.
    const bool rowidTables = region != Region::IndexGap;
    if (!rowidTables && !anyWithoutRowid_) return;
    const ByteView& b = job.bytes;
    end = std::min<uint32_t>(end, static_cast<uint32_t>(b.size()));
    if (begin + 4 > end) return;
    // A freeblock that holds one cell: its own header tells the cell's extent.
    if (region == Region::Freeblock && begin + b.BE16(begin + 2) == end) {
      Found f;
      if (TryOverwritten(job, begin, end - begin, onlyShape, f)) {
        f.cellStart = begin;
        Take(job, f, source);
        return;
      }
    }
    // From the start up: the whole cells.
    std::vector<Found> found;
    for (uint32_t p = begin; p + 4 <= end;) {
      if (stop_) return;
      Found f;
      if ((rowidTables && TryTableCell(job, p, end, false, f, onlyShape)) ||
          (anyWithoutRowid_ && TryIndexCell(job, p, end, false, f, onlyShape))) {
        f.cellStart = p;
        p = std::max(f.cellEnd, p + 1);
        found.push_back(std::move(f));
      } else {
        ++p;
      }
    }
    if (freed && rowidTables) {
      const size_t whole = found.size();  // ascending by start
      // From the end down: the headers of freed cells, each size reaching the
      // region's end or the start of a cell found above it; each cell ends
      // where a cell found above it starts, or where a freeblock header of
      // the same reach stands whose own cell was not read (cells freed one
      // after another, each merged into the freeblock above it, leave a
      // chain of stale headers whose sizes reach the same end, and what lies
      // above the chain may be overwritten since).
      uint32_t low = end;  // the lowest start of a freed cell found
      std::vector<uint32_t> ends{end};
      std::vector<std::pair<uint32_t, uint32_t>> heads;  // (start, reach), descending
      size_t above = whole;  // the whole cells at or above q: [above, whole)
      for (uint32_t q = end - 4;; --q) {
        if (stop_) return;
        while (above > 0 && found[above - 1].cellStart >= q) --above;
        // Inside a whole cell: none starts here.
        const bool inside = above > 0 && found[above - 1].cellEnd > q;
        uint32_t limit = low;
        if (above < whole) limit = std::min(limit, found[above].cellStart);
        const uint32_t reach = q + b.BE16(q + 2);
        const uint32_t next = b.BE16(q);  // freeblocks are chained in ascending order
        // A size reaching past the region: the freeblock went on into what
        // is now cell content (the gap after a rebuild of the page).
        const bool reaches = std::find(ends.begin(), ends.end(), reach) != ends.end() ||
                             (reach > end && reach <= b.size());
        if (!inside && q + 4 <= limit && reaches && (next == 0 || (next >= reach && next < b.size()))) {
          Found f;
          bool read = TryOverwritten(job, q, limit - q, onlyShape, f);
          for (size_t i = heads.size(), tried = 0; !read && i > 0 && tried < 8; --i, ++tried) {
            const auto [head, headReach] = heads[i - 1];
            if (headReach == reach && head < limit && head >= q + 4) read = TryOverwritten(job, q, head - q, onlyShape, f);
          }
          if (read) {
            f.cellStart = q;
            found.push_back(std::move(f));
            low = q;
            ends.push_back(q);
          } else {
            heads.emplace_back(q, reach);
          }
        }
        if (q == begin) break;
      }
      // Between the cells found: the freed cells whose header was overwritten
      // and whose size tells nothing, each filling the bytes no cell explains.
      std::vector<std::pair<uint32_t, uint32_t>> spans;
      for (const Found& f : found) spans.emplace_back(f.cellStart, f.cellEnd);
      std::sort(spans.begin(), spans.end());
      uint32_t stretch = begin;  // where the bytes no cell explains start
      spans.emplace_back(end, end);
      for (const auto& [from, to] : spans) {
        Found f;
        if (from >= stretch + 4 && TryOverwritten(job, stretch, from - stretch, onlyShape, f)) {
          f.cellStart = stretch;
          found.push_back(std::move(f));
        }
        stretch = std::max(stretch, to);
      }
    }
    std::sort(found.begin(), found.end(), [](const Found& x, const Found& y) { return x.cellStart < y.cellStart; });
    for (const Found& f : found) Take(job, f, source);
  }

  // Reads a record header at r (not past limit): its size and serial types.
  bool ReadHeader(const ByteView& b, uint32_t r, uint32_t limit, uint64_t& headerSize,
                  std::vector<uint64_t>& types) const {
    types.clear();
    const unsigned n = ReadMinimalVarint(b, r, headerSize);
    if (n == 0 || headerSize <= n || headerSize > 9 * (maxFields_ + 1) || r + headerSize > limit) return false;
    for (uint64_t pos = r + n; pos < r + headerSize;) {
      uint64_t t = 0;
      const unsigned k = ReadMinimalVarint(b, static_cast<size_t>(pos), t);
      if (k == 0 || t == 10 || t == 11 || types.size() >= maxFields_) return false;
      pos += k;
      if (pos > r + headerSize) return false;
      types.push_back(t);
    }
    return !types.empty();
  }

  static uint64_t BodySize(const std::vector<uint64_t>& types) {
    uint64_t sum = 0;
    for (uint64_t t : types) sum += SerialTypeSize(t);
    return sum;
  }

  // The most a payload can be: the file's pages.
  uint64_t MostPayload() const { return uint64_t{pages_} * g_.usableSize; }

  // A whole table-leaf cell at p: payload length, rowid, record.
  bool TryTableCell(const PageJob& job, uint32_t p, uint32_t limit, bool named, Found& f, int onlyShape = -1) {
    const ByteView& b = job.bytes;
    uint64_t payload = 0, rowid = 0;
    const unsigned a = ReadMinimalVarint(b, p, payload);
    if (a == 0 || payload < 2 || payload > MostPayload()) return false;
    const unsigned c = ReadMinimalVarint(b, p + a, rowid);
    if (c == 0) return false;
    const uint32_t r = p + a + c;
    const uint64_t local = LocalPayloadSize(payload, g_.usableSize);
    const uint64_t end = r + local + (local < payload ? 4 : 0);
    if (end > limit) return false;
    if (!ReadHeader(b, r, static_cast<uint32_t>(std::min<uint64_t>(r + local, limit)), f.headerSize, f.types))
      return false;
    if (f.headerSize + BodySize(f.types) != payload) return false;
    f.shape = BestShape(f.types, false, named, onlyShape >= 0 ? onlyShape : ShapeOf(job.owner), onlyShape >= 0);
    if (f.shape < 0) return false;
    f.named = named;
    f.rowidKnown = true;
    f.rowid = static_cast<int64_t>(rowid);
    f.payload = payload;
    f.local = local;
    f.recordStart = r;
    f.cellEnd = static_cast<uint32_t>(end);
    return Decode(job, f);
  }

  // A whole index cell at p (a row of a WITHOUT ROWID table): payload length, record.
  bool TryIndexCell(const PageJob& job, uint32_t p, uint32_t limit, bool named, Found& f, int onlyShape = -1) {
    const ByteView& b = job.bytes;
    uint64_t payload = 0;
    const unsigned a = ReadMinimalVarint(b, p, payload);
    if (a == 0 || payload < 2 || payload > MostPayload()) return false;
    const uint32_t r = p + a;
    const uint64_t local = LocalPayloadSize(payload, g_.usableSize, true);
    const uint64_t end = r + local + (local < payload ? 4 : 0);
    if (end > limit) return false;
    if (!ReadHeader(b, r, static_cast<uint32_t>(std::min<uint64_t>(r + local, limit)), f.headerSize, f.types))
      return false;
    if (f.headerSize + BodySize(f.types) != payload) return false;
    f.shape = BestShape(f.types, true, named, onlyShape >= 0 ? onlyShape : ShapeOf(job.owner), onlyShape >= 0);
    if (f.shape < 0) return false;
    f.named = named;
    f.payload = payload;
    f.local = local;
    f.recordStart = r;
    f.cellEnd = static_cast<uint32_t>(end);
    return Decode(job, f);
  }

  // The serial type of a value of `size` bytes in a field, when the size
  // tells it; 0 with false when it does not.
  static bool TypeForSize(const FieldRule& f, uint64_t size, uint64_t& type) {
    if (size == 0) {
      type = 0;
      return !f.notNull;
    }
    const char kind = f.strict != 0 && f.strict != 'A' ? f.strict
                      : f.affinity == Affinity::Text ? 'T'
                      : f.affinity == Affinity::Real ? 'R'
                      : f.affinity == Affinity::Integer || f.affinity == Affinity::Numeric ? 'I'
                                                                                         : 0;
    if (kind == 'T') {
      type = 13 + 2 * size;
      return true;
    }
    if (kind == 'B') {
      type = 12 + 2 * size;
      return true;
    }
    if (kind == 'R' && size == 8) {
      type = 7;
      return true;
    }
    if (kind == 'I' || kind == 'R') {
      static constexpr uint64_t kBySize[9] = {0, 1, 2, 3, 4, 0, 5, 0, 6};
      if (size > 8 || kBySize[size] == 0) return false;
      type = kBySize[size];
      return true;
    }
    return false;
  }

  // A table-leaf cell of `extent` bytes at F whose first 4 bytes a freeblock
  // header (next, size) overwrote. The payload length and rowid varints
  // took k bytes: k = 2 lost the record's header size and first serial
  // type, k = 3 its header size, k >= 4 none of the record. The cell must
  // fill the extent, up to the 3 fragment bytes a freeblock takes in.
  bool TryOverwritten(const PageJob& job, uint32_t F, uint32_t extent, int onlyShape, Found& best) {
    const ByteView& b = job.bytes;
    const uint32_t blockEnd = F + extent;
    const uint32_t size = extent;
    bool any = false;
    int bestScore = -1;
    auto consider = [&](Found& f, int score) {
      if (f.cellEnd + 4 <= blockEnd || f.cellEnd > blockEnd) return;
      if (any && bestScore >= score) return;
      if (!Decode(job, f)) return;
      best = std::move(f);
      any = true;
      bestScore = score;
    };
    std::vector<uint64_t> rest;
    for (size_t i = 0; i < shapes_.size(); ++i) {
      const Shape& s = shapes_[i];
      if (s.withoutRowid || (onlyShape >= 0 && static_cast<int>(i) != onlyShape)) continue;
      const size_t m = s.fields.size();
      // k = 3 (header size lost) and k = 2 (the first serial type too).
      for (unsigned k = 2; k <= 3; ++k) {
        const size_t lostTypes = k == 2 ? 1 : 0;
        if (m <= lostTypes) continue;
        rest.clear();
        uint32_t pos = F + 4;
        bool ok = true;
        for (size_t j = lostTypes; j < m && ok; ++j) {
          uint64_t t = 0;
          const unsigned n = ReadMinimalVarint(b, pos, t);
          ok = n != 0 && pos + n <= blockEnd;
          pos += n;
          rest.push_back(t);
        }
        if (!ok) continue;
        const uint64_t typeBytes = pos - (F + 4);
        Found f;
        f.types.clear();
        uint64_t first = 0;
        uint64_t headerSize = 1 + lostTypes + typeBytes;
        if (k == 2) {
          if (s.fields[0].alias) {
            first = 0;
          } else {
            // The freeblock's size is the cell's: what the other values leave
            // is the first one's.
            const uint64_t payload = size >= k ? size - k : 0;
            const uint64_t others = BodySize(rest);
            if (payload < headerSize + others || payload > 127) continue;
            // A first value of no bytes is a NULL that nothing confirms: the
            // same bytes read as a record of a table whose first column is
            // its rowid alias (a NULL there too), of as many fields as this
            // one has, or fewer (written before ALTER TABLE ADD COLUMN).
            if (payload == headerSize + others) continue;
            if (!TypeForSize(s.fields[0], payload - headerSize - others, first) || first > 127) continue;
          }
          f.types.push_back(first);
        }
        f.types.insert(f.types.end(), rest.begin(), rest.end());
        if (headerSize > 127) continue;
        // A rebuilt header has little to speak for it: its values must be of
        // the classes their columns hold.
        const int score = Fit(s, f.types, true);
        if (score < 0) continue;
        const uint64_t payload = headerSize + BodySize(f.types);
        const unsigned lengthBytes = VarintLength(payload);
        if (lengthBytes >= k) continue;  // the rowid needs a byte at least
        const uint64_t local = LocalPayloadSize(payload, g_.usableSize);
        const uint64_t end = F + k + local + (local < payload ? 4 : 0);
        if (end > blockEnd) continue;
        f.shape = static_cast<int>(i);
        f.payload = payload;
        f.local = local;
        f.recordStart = F + k;
        f.headerSize = headerSize;
        f.header.clear();
        AppendVarint(f.header, headerSize);
        for (uint64_t t : f.types) AppendVarint(f.header, t);
        f.cellEnd = static_cast<uint32_t>(end);
        consider(f, score);
      }
    }
    // k >= 4: the record header stands whole after the lost bytes.
    for (uint32_t r = F + 4; r <= F + 12 && r + 2 <= blockEnd; ++r) {
      Found f;
      if (!ReadHeader(b, r, blockEnd, f.headerSize, f.types)) continue;
      const uint64_t payload = f.headerSize + BodySize(f.types);
      const unsigned k = r - F;
      if (VarintLength(payload) >= k || k - VarintLength(payload) > 9) continue;
      const int shape = BestShape(f.types, false, false, onlyShape >= 0 ? onlyShape : ShapeOf(job.owner),
                                  onlyShape >= 0);
      if (shape < 0) continue;
      const uint64_t local = LocalPayloadSize(payload, g_.usableSize);
      const uint64_t end = r + local + (local < payload ? 4 : 0);
      if (end > blockEnd) continue;
      f.shape = shape;
      f.payload = payload;
      f.local = local;
      f.recordStart = r;
      f.cellEnd = static_cast<uint32_t>(end);
      consider(f, Fit(shapes_[static_cast<size_t>(shape)], f.types, shape != ShapeOf(job.owner)));
    }
    return any;
  }

  // ---- a record's values ----

  // Gathers the record of f (its header rebuilt when lost, its overflow
  // chain over pages no live structure uses), checks that its values are
  // such as SQLite writes (texts in the file's encoding, no NaN), and
  // decodes it into f. False when it is no record.
  bool Decode(const PageJob& job, Found& f) {
    const ByteView& b = job.bytes;
    std::string& record = scratch_;
    if (!f.header.empty()) {
      record = f.header;
      const uint64_t bodyOnPage = f.local - f.headerSize;
      const ByteView body = b.Sub(f.recordStart + f.headerSize, static_cast<size_t>(bodyOnPage));
      if (body.size() != bodyOnPage) return false;
      record.append(reinterpret_cast<const char*>(body.data()), body.size());
    } else {
      const ByteView local = b.Sub(f.recordStart, static_cast<size_t>(f.local));
      if (local.size() != f.local) return false;
      record.assign(reinterpret_cast<const char*>(local.data()), local.size());
    }
    // The values on the page first: valid texts, no NaN.
    if (!ValuesSound(record, f)) return false;
    bool complete = true;
    scratchChain_.clear();
    if (f.local < f.payload) {
      complete = GatherOverflow(b.BE32(f.recordStart + f.local), f.payload - f.local, record, scratchChain_);
      if (!ValuesSound(record, f)) return false;
    }
    const Shape& s = shapes_[static_cast<size_t>(f.shape)];
    RecordLayout layout;
    layout.columnCount = static_cast<int>(s.fields.size());
    layout.rowidAlias = -1;
    for (size_t i = 0; i < s.fields.size(); ++i)
      if (s.fields[i].alias && f.rowidKnown) layout.rowidAlias = static_cast<int>(i);
    layout.utf16 = utf16_;
    layout.bigEndian = bigEndian_;
    fields_.rowid = f.rowid;
    const DecodeResult result =
        DecodeRecord(ByteView(reinterpret_cast<const uint8_t*>(record.data()), record.size()),
                     complete ? PayloadEnd::Complete : PayloadEnd::ChainEnded, layout, fields_);
    if (result.filled == 0) return false;
    // A record found by scanning must say something: values of 2 bytes at
    // least (a few bytes that happen to read as a tiny record are no
    // evidence of one).
    if (!f.named && BodySize(f.types) < 2) return false;
    // Nor are zeros: freed space that secure deletion wiped reads as a
    // record header before a run of zero bytes.
    if (!f.named && record.size() > f.headerSize &&
        record.find_first_not_of('\0', static_cast<size_t>(f.headerSize)) == std::string::npos)
      return false;
    // Nor is a lone value among NULLs: a table of two columns or more (the
    // rowid alias aside) needs two values that are neither NULL nor empty.
    if (!f.named) {
      size_t columns = 0, values = 0;
      for (size_t i = 0; i < s.fields.size(); ++i) {
        if (s.fields[i].alias) continue;
        ++columns;
        if (i < f.types.size() && f.types[i] != 0 && f.types[i] != 12 && f.types[i] != 13) ++values;
      }
      if (values < std::min<size_t>(columns, 2)) return false;
    }
    f.complete = complete && result.cut == PayloadEnd::Complete;
    f.chain = scratchChain_;
    // The columns before the first whose field was cut (its value may hold
    // part of its bytes).
    const size_t wholeFields = f.complete ? result.filled : result.filled == 0 ? 0 : result.filled - 1;
    f.wholeColumns = static_cast<size_t>(s.columns);
    for (size_t i = wholeFields; i < s.fields.size(); ++i)
      f.wholeColumns = std::min(f.wholeColumns, static_cast<size_t>(s.fields[i].column));
    f.row.rowid = f.rowid;
    f.row.values.assign(static_cast<size_t>(s.columns), RecoveredValue::Null());
    for (size_t i = 0; i < s.fields.size() && i < fields_.values.size(); ++i)
      f.row.values[static_cast<size_t>(s.fields[i].column)] = std::move(fields_.values[i]);
    // A whole record written before columns were added reads their
    // defaults, as its live copy does.
    if (f.complete)
      for (size_t i = result.fields; i < s.fields.size(); ++i)
        if (s.fields[i].missing.kind != RecoveredValue::Kind::Missing)
          f.row.values[static_cast<size_t>(s.fields[i].column)] = s.fields[i].missing;
    return true;
  }

  // True when the values of the record's bytes gathered so far are such as
  // SQLite writes: texts valid in the file's encoding, reals no NaN.
  bool ValuesSound(const std::string& record, const Found& f) const {
    uint64_t at = f.headerSize;
    for (uint64_t t : f.types) {
      const uint64_t n = SerialTypeSize(t);
      if (at + n > record.size()) break;
      const auto* v = reinterpret_cast<const uint8_t*>(record.data()) + at;
      if (t >= 13 && t % 2 == 1) {
        if (utf16_ ? !ValidUtf16(v, n, bigEndian_) : !IsUtf8Shaped(std::string_view(reinterpret_cast<const char*>(v), n))) return false;
        // Zeros and small numbers are what free space holds most (record
        // headers, lengths, pointers): a text with a control character
        // found by scanning is taken for none.
        if (!f.named && HasControlCharacter(v, n, utf16_, bigEndian_)) return false;
      } else if (t >= 12 && !f.named && n >= 16 && std::count(v, v + n, 0) > static_cast<std::ptrdiff_t>(n / 4 * 3)) {
        // Nor a blob of zeros but for a few bytes: wiped space behind stale
        // cell pointers.
        return false;
      } else if (t == 7) {
        const uint64_t bits = ByteView(v, 8).BigEndian(0, 8);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (std::isnan(d)) return false;
      }
      at += n;
    }
    return true;
  }

  // Appends `need` bytes of an overflow chain starting at page to record,
  // over pages that no live structure uses and no record taken before
  // holds; false when the chain ended early (or the pass's budget for
  // chains ran out).
  bool GatherOverflow(uint32_t page, uint64_t need, std::string& record, std::vector<uint32_t>& chain) {
    const uint32_t room = g_.usableSize - 4;
    while (need > 0) {
      if (page < 1 || page > pages_ || claims_[page] || gathered_ >= gatherBudget_) return false;
      const Role role = info_[page].role;
      if (role != Role::FreeLeaf && role != Role::None && role != Role::BeyondEnd) return false;
      if (std::find(chain.begin(), chain.end(), page) != chain.end()) return false;
      chain.push_back(page);
      const ByteView o = PageBytes(reader_, g_, page, overflowPage_);
      const uint64_t n = std::min<uint64_t>(need, room);
      const ByteView part = o.Sub(4, static_cast<size_t>(n));
      record.append(reinterpret_cast<const char*>(part.data()), part.size());
      gathered_ += g_.usableSize;
      if (part.size() != n) return false;
      need -= n;
      page = o.BE32(0);
    }
    return true;
  }

  // ---- rowids from deleted index entries ----
  //
  // A record whose rowid a freeblock header overwrote still has it in the
  // entries of its table's indexes: the key columns' values, then the
  // rowid. Deleted entries lie in the free space of the index's pages, as
  // the records do in the table's; an entry whose key is that of one such
  // record (and of no other with another rowid) gives it its rowid.

  // The hash of a row's values in these columns; 0 when one is missing.
  static uint64_t ColumnsHash(const RecoveredRow& row, const std::vector<int>& columns) {
    uint64_t h = 0x6b6579;
    for (int c : columns) {
      if (c < 0 || static_cast<size_t>(c) >= row.values.size() ||
          row.values[static_cast<size_t>(c)].kind == RecoveredValue::Kind::Missing)
        return 0;
      h = Mix(h, ValuesHash(row, -1, static_cast<size_t>(c), 1));
    }
    return h == 0 ? 1 : h;
  }

  // Gather: the keys of a record without its rowid.
  void WantRowid(int shape, const RecoveredRow& row) {
    for (size_t i = 0; i < indexes_.size(); ++i) {
      if (indexes_[i].shape != shape) continue;
      const uint64_t h = ColumnsHash(row, indexes_[i].keyColumns);
      if (h != 0) wanted_[i].insert(h);
    }
  }

  // The hash ColumnsHash gives a row whose key columns hold the first n
  // values of entry, in key order.
  static uint64_t EntryKeyHash(const RecoveredRow& entry, size_t n) {
    uint64_t h = 0x6b6579;
    for (size_t k = 0; k < n; ++k) h = Mix(h, ValuesHash(entry, -1, k, 1));
    return h == 0 ? 1 : h;
  }

  // An index entry found: the hash of its key (EntryKeyHash) and its rowid.
  // True when its key is one that is wanted.
  bool NoteIndexEntry(size_t index, uint64_t h, int64_t rowid) {
    if (h == 0 || wanted_[index].count(h) == 0) return false;
    const auto [it, added] = entries_[index].emplace(h, rowid);
    if (!added && it->second != rowid) it->second = kAmbiguous;
    return true;
  }

  // The rowid the entries give a record; none when they give none, or
  // several.
  std::optional<int64_t> InferRowid(int shape, const RecoveredRow& row) const {
    std::optional<int64_t> found;
    for (size_t i = 0; i < indexes_.size(); ++i) {
      if (indexes_[i].shape != shape) continue;
      const auto it = entries_[i].find(ColumnsHash(row, indexes_[i].keyColumns));
      if (it == entries_[i].end()) continue;
      if (it->second == kAmbiguous || (found && *found != it->second)) return std::nullopt;
      found = it->second;
    }
    return found;
  }

  // The live walk is to tell whether the rowids found are live.
  void NoteInferredRowids() {
    for (size_t i = 0; i < indexes_.size(); ++i)
      for (const auto& [h, rowid] : entries_[i])
        if (rowid != kAmbiguous) facts_[static_cast<size_t>(indexes_[i].shape)].rowids.insert(rowid);
  }

  // The indexes whose entries a page may hold: its own index when it is a
  // live index page; every index that is wanted when it is a free page.
  std::vector<size_t> IndexesFor(const PageJob& job) const {
    std::vector<size_t> out;
    const int32_t own = job.page <= pages_ && !job.readCells ? info_[job.page].index : -1;
    for (size_t i = 0; i < indexes_.size(); ++i)
      if (!wanted_[i].empty() && (job.readCells || static_cast<int32_t>(i) == own)) out.push_back(i);
    return out;
  }

  void FindIndexEntries(const PageJob& job) {
    const ByteView& b = job.bytes;
    const uint32_t usable = static_cast<uint32_t>(b.size());
    const uint32_t h = PageGeometry::HeaderOffset(job.page);
    const uint8_t type = b.U8(h);
    if (type != 2 && type != 10) return;
    const std::vector<size_t> indexes = IndexesFor(job);
    if (indexes.empty()) return;
    const uint32_t array = h + (type == 2 ? 12 : 8);
    const uint16_t count = b.BE16(h + 3);
    const uint32_t contentField = b.BE16(h + 5);
    const uint32_t content = contentField == 0 ? 65536 : contentField;
    if (array + 2u * count > content || content > usable) return;
    if (job.readCells)
      for (uint32_t i = 0; i < count; ++i) {
        const uint32_t cell = b.BE16(array + 2 * i);
        if (cell >= array + 2u * count && cell < usable)
          TryIndexEntry(job, type == 2 ? cell + 4 : cell, usable, indexes, true);
      }
    ScanIndexRegion(job, array + 2u * count, content, indexes, false);
    uint32_t next = b.BE16(h + 1);
    for (uint32_t n = 0; next != 0 && n <= count + 64u && next + 4 <= usable; ++n) {
      ScanIndexRegion(job, next, std::min<uint32_t>(usable, next + std::max<uint32_t>(b.BE16(next + 2), 4)), indexes,
                      true);
      const uint32_t following = b.BE16(next);
      if (following <= next) break;
      next = following;
    }
  }

  // The index entries in [begin, end), as ScanRegion finds records: the
  // whole entries first, over the whole region; then, from the end down,
  // the entries whose first bytes a freeblock header overwrote, each ending
  // where an entry found above it starts (whole or not), or where a stale
  // freeblock header of the same reach stands whose own entry was not read.
  void ScanIndexRegion(const PageJob& job, uint32_t begin, uint32_t end, const std::vector<size_t>& indexes,
                       bool freeblock) {
    const ByteView& b = job.bytes;
    end = std::min<uint32_t>(end, static_cast<uint32_t>(b.size()));
    if (begin + 4 > end) return;
    if (freeblock && begin + b.BE16(begin + 2) == end && TryIndexOverwritten(job, begin, end - begin, indexes) == 2)
      return;
    std::vector<uint32_t> starts;  // of whole entries, ascending
    for (uint32_t p = begin; p + 4 <= end;) {
      const uint32_t entryEnd = TryIndexEntry(job, p, end, indexes, false);
      if (entryEnd > p) starts.push_back(p);
      p = entryEnd > p ? entryEnd : p + 1;
    }
    uint32_t low = end;
    std::vector<uint32_t> ends{end};
    std::vector<std::pair<uint32_t, uint32_t>> heads;  // (start, reach), descending
    for (uint32_t q = end - 4;; --q) {
      const uint32_t reach = q + b.BE16(q + 2);
      const uint32_t next = b.BE16(q);
      const bool reaches = std::find(ends.begin(), ends.end(), reach) != ends.end() ||
                           std::binary_search(starts.begin(), starts.end(), reach) ||
                           (reach > end && reach <= b.size());
      if (q + 4 <= low && reaches && (next == 0 || (next >= reach && next < b.size()))) {
        uint32_t limit = low;
        const auto above = std::lower_bound(starts.begin(), starts.end(), q + 4);
        if (above != starts.end() && *above < limit) limit = *above;
        int read = TryIndexOverwritten(job, q, limit - q, indexes);
        for (size_t i = heads.size(), tried = 0; read == 0 && i > 0 && tried < 8; --i, ++tried) {
          const auto [head, headReach] = heads[i - 1];
          if (headReach == reach && head < limit && head >= q + 4) read = TryIndexOverwritten(job, q, head - q, indexes);
        }
        if (read != 0) {
          low = q;
          ends.push_back(q);
        } else {
          heads.emplace_back(q, reach);
        }
      }
      if (q == begin) break;
    }
  }

  // Decodes an index record (its header as found or rebuilt) of `index`;
  // notes it when it is one: valid values, an integer rowid last; a record
  // no cell pointer names (found by scanning) has no text with a control
  // character. 0: no entry; 1: an entry; 2: an entry whose key is wanted.
  int NoteIndexRecord(size_t index, const std::string& record, bool named) {
    const IndexShape& ix = indexes_[index];
    Found& f = indexRecord_;
    f.types.clear();
    uint64_t headerSize = 0;
    const ByteView r(reinterpret_cast<const uint8_t*>(record.data()), record.size());
    const unsigned n = ReadVarint(r, 0, headerSize);
    for (uint64_t pos = n; pos < headerSize && pos < record.size();) {
      uint64_t t = 0;
      pos += ReadVarint(r, static_cast<size_t>(pos), t);
      f.types.push_back(t);
    }
    f.headerSize = headerSize;
    f.named = named;
    if (f.types.size() != ix.keyColumns.size() + 1 || ClassOf(f.types.back()) != kClassInteger ||
        !ValuesSound(record, f))
      return 0;
    RecordLayout layout;
    layout.columnCount = static_cast<int>(f.types.size());
    layout.utf16 = utf16_;
    layout.bigEndian = bigEndian_;
    const DecodeResult result = DecodeRecord(r, PayloadEnd::Complete, layout, fields_);
    if (result.cut != PayloadEnd::Complete || result.filled != f.types.size()) return 0;
    return NoteIndexEntry(index, EntryKeyHash(fields_, ix.keyColumns.size()), fields_.values.back().integer) ? 2 : 1;
  }

  // A whole index cell at p; the end of the cell when it is an entry of one
  // of the indexes, else 0.
  uint32_t TryIndexEntry(const PageJob& job, uint32_t p, uint32_t limit, const std::vector<size_t>& indexes,
                         bool named) {
    const ByteView& b = job.bytes;
    uint64_t payload = 0;
    const unsigned a = ReadMinimalVarint(b, p, payload);
    if (a == 0 || payload < 2 || payload > LocalPayloadSize(payload, g_.usableSize, true)) return 0;
    const uint64_t end = uint64_t{p} + a + payload;
    if (end > limit) return 0;
    uint64_t headerSize = 0;
    std::vector<uint64_t>& types = indexTypes_;
    if (!ReadHeader(b, p + a, static_cast<uint32_t>(end), headerSize, types) ||
        headerSize + BodySize(types) != payload)
      return 0;
    const ByteView bytes = b.Sub(p + a, static_cast<size_t>(payload));
    scratch_.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    for (size_t index : indexes)
      if (types.size() == indexes_[index].keyColumns.size() + 1 && NoteIndexRecord(index, scratch_, named) != 0)
        return static_cast<uint32_t>(end);
    return 0;
  }

  // An index cell of `extent` bytes at F whose first 4 bytes a freeblock
  // header overwrote: its payload length (p bytes), its header size and the
  // first 3 - p serial types. The lost types are those whose sizes make the
  // cell fill its extent (up to 3 fragment bytes): the rowid's of its
  // integer sizes, a key value's by its column's type.
  // 0: no reading; 1: an entry; 2: an entry whose key is wanted.
  int TryIndexOverwritten(const PageJob& job, uint32_t F, uint32_t extent, const std::vector<size_t>& indexes) {
    const ByteView& b = job.bytes;
    int any = 0;
    std::vector<uint64_t> known, types;
    std::vector<std::pair<uint64_t, uint64_t>> splits;  // sizes of lost type 0 and 1
    std::string record;
    for (size_t index : indexes) {
      const IndexShape& ix = indexes_[index];
      const Shape& s = shapes_[static_cast<size_t>(ix.shape)];
      const size_t fields = ix.keyColumns.size() + 1;
      auto rule = [&](size_t field) {
        FieldRule r;
        if (field < ix.keyColumns.size())
          for (const FieldRule& f : s.fields)
            if (f.column == ix.keyColumns[field]) r = f;
        if (field == ix.keyColumns.size()) r.affinity = Affinity::Integer;
        r.notNull = false;
        return r;
      };
      for (uint32_t p = 1; p <= 2; ++p) {
        const size_t lost = 3 - p;
        if (lost > fields) continue;
        known.clear();
        uint32_t pos = F + 4;
        bool ok = true;
        for (size_t j = lost; j < fields && ok; ++j) {
          uint64_t t = 0;
          const unsigned n = ReadMinimalVarint(b, pos, t);
          ok = n != 0 && t != 10 && t != 11;
          pos += n;
          known.push_back(t);
        }
        const uint64_t headerSize = 1 + lost + (pos - (F + 4));
        if (!ok || headerSize > 127 || F + p + headerSize > F + extent) continue;
        const uint64_t knownBody = BodySize(known);
        // The first reading whose key is wanted is taken: fewer fragment
        // bytes first.
        bool wanted = false;
        for (uint32_t fragment = 0; fragment <= 3 && !wanted; ++fragment) {
          if (uint64_t{p} + headerSize + knownBody + fragment > extent) break;
          const uint64_t lostBody = extent - fragment - p - headerSize - knownBody;
          // The sizes of the lost types: the last one's runs over the
          // choices, the first takes the rest (one lost type: all of it).
          splits.clear();
          if (lost == 1) {
            splits.push_back({lostBody, 0});
          } else if (fields == 2) {
            for (uint64_t r : {0, 1, 2, 3, 4, 6, 8})
              if (r <= lostBody) splits.push_back({lostBody - r, r});
          } else {
            for (uint64_t first = 0; first <= lostBody; ++first) splits.push_back({first, lostBody - first});
          }
          for (const auto& [size0, size1] : splits) {
            types.clear();
            uint64_t t0 = 0, t1 = 0;
            if (!TypeForSize(rule(0), size0, t0) || t0 > 127) continue;
            types.push_back(t0);
            if (lost == 2) {
              if (!TypeForSize(rule(1), size1, t1) || t1 > 127) continue;
              // A rowid of no bytes is 0 or 1 (types 8 and 9).
              if (fields == 2 && size1 == 0) t1 = 8;
              types.push_back(t1);
            }
            types.insert(types.end(), known.begin(), known.end());
            const uint64_t payload = headerSize + BodySize(types);
            if (VarintLength(payload) != p) continue;
            record.clear();
            AppendVarint(record, headerSize);
            for (uint64_t t : types) AppendVarint(record, t);
            const ByteView body = b.Sub(F + p + headerSize, static_cast<size_t>(payload - headerSize));
            if (body.size() != payload - headerSize) continue;
            record.append(reinterpret_cast<const char*>(body.data()), body.size());
            const int noted = NoteIndexRecord(index, record, false);
            any = std::max(any, noted);
            if (noted == 2) {
              wanted = true;
              break;
            }
          }
        }
      }
    }
    return any;
  }

  static constexpr int64_t kAmbiguous = INT64_MIN;

  // ---- what the live rows say ----

  struct Facts {
    // Gathered: the records found.
    KeySet rowids;
    KeySet values;       // value hashes, rowid alias left out
    KeySet rowidValues;  // the same, of records that know their rowid
    KeySet keys;         // WITHOUT ROWID: key hashes
    // Records cut short (an overflow chain lost): their whole leading values.
    std::set<size_t> cutLengths;
    KeySet cutRowids;
    KeySet cutPrefixes;
    KeySet wholePrefixes;  // of whole records, for those lengths
    // The live rows that concern them.
    std::unordered_map<int64_t, uint64_t> liveByRowid;
    std::unordered_map<int64_t, std::vector<uint64_t>> livePrefixes;  // of cut records' rowids
    KeySet liveValues;
    KeySet liveCutPrefixes;
    std::unordered_map<uint64_t, uint64_t> liveKeys;
    // Handed over.
    KeySet handed;
    bool any = false;
  };

  int AliasColumn(const Shape& s) const {
    for (const FieldRule& f : s.fields)
      if (f.alias) return f.column;
    return -1;
  }

  uint64_t KeyHash(const Shape& s, const RecoveredRow& row) const {
    uint64_t h = 0x6b6579;
    for (size_t i = 0; i < s.keyFields && i < s.fields.size(); ++i)
      h = Mix(h, ValuesHash(row, -1, static_cast<size_t>(s.fields[i].column), 1));
    return h;
  }

  // The hash of the first `length` columns, the rowid alias left out.
  static uint64_t PrefixHash(const RecoveredRow& row, int alias, size_t length) {
    return Mix(ValuesHash(row, alias, 0, length), length);
  }

  void MatchLiveRows() {
    for (size_t i = 0; i < shapes_.size(); ++i) {
      Facts& facts = facts_[i];
      if (!facts.any || stop_) continue;
      const Shape& s = shapes_[i];
      const int alias = AliasColumn(s);
      LiveRows live([&](const RecoveredRow& row) {
        const uint64_t h = ValuesHash(row, alias);
        if (!s.withoutRowid && facts.rowids.count(row.rowid) != 0) facts.liveByRowid[row.rowid] = h;
        if (facts.values.count(h) != 0) facts.liveValues.insert(h);
        if (s.withoutRowid) {
          const uint64_t k = KeyHash(s, row);
          if (facts.keys.count(k) != 0) facts.liveKeys[k] = h;
        }
        for (size_t length : facts.cutLengths) {
          const uint64_t p = PrefixHash(row, alias, length);
          if (facts.cutPrefixes.count(p) != 0) facts.liveCutPrefixes.insert(p);
        }
        if (!s.withoutRowid && facts.cutRowids.count(row.rowid) != 0) {
          std::vector<uint64_t>& prefixes = facts.livePrefixes[row.rowid];
          for (size_t length = 0; length <= row.values.size(); ++length)
            prefixes.push_back(PrefixHash(row, alias, length));
        }
      });
      WalkLiveRows(parser_, s.table, live, stop_);
    }
  }

  // One record found: noted while gathering, judged and handed over at the end.
  void Take(const PageJob& job, const Found& f, CarveSource source) {
    for (uint32_t page : f.chain) claims_[page] = true;
    const Shape& s = shapes_[static_cast<size_t>(f.shape)];
    Facts& facts = facts_[static_cast<size_t>(f.shape)];
    const int alias = AliasColumn(s);
    const uint64_t h = ValuesHash(f.row, alias);
    bool rowid = f.rowidKnown && !s.withoutRowid;
    int64_t rowidValue = f.rowid;
    // A rowid overwritten: a deleted index entry of its key may give it
    // back, unless that rowid is live (the entry is then another row's).
    if (!rowid && !s.withoutRowid && phase_ == Phase::Hand) {
      const std::optional<int64_t> inferred = InferRowid(f.shape, f.row);
      if (inferred && facts.liveByRowid.count(*inferred) == 0) {
        rowid = true;
        rowidValue = *inferred;
      }
    }
    // A record cut short is judged by its whole leading values.
    const bool cut = !f.complete && f.wholeColumns != 0;
    const uint64_t prefix = cut ? PrefixHash(f.row, alias, f.wholeColumns) : 0;
    if (phase_ == Phase::Gather) {
      facts.any = true;
      facts.values.insert(h);
      if (rowid) {
        facts.rowids.insert(f.rowid);
        facts.rowidValues.insert(h);
      }
      if (s.withoutRowid) facts.keys.insert(KeyHash(s, f.row));
      if (!rowid && !s.withoutRowid) WantRowid(f.shape, f.row);
      if (cut) {
        facts.cutLengths.insert(f.wholeColumns);
        facts.cutPrefixes.insert(prefix);
        if (rowid) facts.cutRowids.insert(f.rowid);
      }
      return;
    }
    if (phase_ == Phase::Prefixes) {
      if (f.complete)
        for (size_t length : facts.cutLengths) facts.wholePrefixes.insert(PrefixHash(f.row, alias, length));
      return;
    }
    CarvedRecord r;
    r.state = CarvedState::Deleted;
    uint64_t identity = cut ? prefix : h;
    if (rowid) {
      const auto live = facts.liveByRowid.find(rowidValue);
      if (live != facts.liveByRowid.end()) {
        bool same = live->second == h;
        if (cut) {
          const auto prefixes = facts.livePrefixes.find(rowidValue);
          same = prefixes != facts.livePrefixes.end() && f.wholeColumns < prefixes->second.size() &&
                 prefixes->second[f.wholeColumns] == prefix;
        }
        if (same) return;  // a stale copy of the live row
        r.state = CarvedState::OlderVersion;
      } else if (cut && facts.wholePrefixes.count(prefix) != 0) {
        return;  // a whole copy stands for it
      }
      identity = Mix(identity, static_cast<uint64_t>(rowidValue));
    } else {
      if (cut ? facts.liveCutPrefixes.count(prefix) != 0 || facts.wholePrefixes.count(prefix) != 0
              : facts.liveValues.count(h) != 0)
        return;
      if (s.withoutRowid) {
        if (facts.liveKeys.count(KeyHash(s, f.row)) != 0) r.state = CarvedState::OlderVersion;
      } else if (!cut && facts.rowidValues.count(h) != 0) {
        return;  // the copy that kept its rowid stands for it
      }
    }
    if (!facts.handed.insert(identity)) return;
    if (s.internal || (only_ != kAllTables && only_ != s.table)) return;
    r.table = s.table;
    r.source = source;
    r.page = job.page;
    r.offset = job.fileOffset + f.cellStart;
    r.commit = job.commit;
    r.frame = job.frame;
    r.complete = f.complete;
    r.rowidKnown = rowid;
    r.rowid = rowid ? rowidValue : 0;
    r.row = f.row;
    if (rowid && alias >= 0 && static_cast<size_t>(alias) < r.row.values.size())
      r.row.values[static_cast<size_t>(alias)] = RecoveredValue::Int(rowidValue);
    sink_.Carved(r);
  }

  sqlite_ver3& parser_;
  Reader& reader_;
  const PageGeometry& g_;
  int32_t only_;
  CarvedRecordSink& sink_;
  const std::atomic<bool>& stop_;
  bool utf16_;
  bool bigEndian_;
  uint32_t pages_;
  std::vector<Shape> shapes_;
  std::vector<int> shapeOf_;  // by table position
  size_t maxFields_ = 0;
  bool anyWithoutRowid_ = false;
  std::vector<PageInfo> info_;
  std::vector<IndexShape> indexes_;
  std::vector<KeySet> wanted_;               // per index: keys of records without rowid
  std::vector<std::unordered_map<uint64_t, int64_t>> entries_;     // per index: key -> rowid (kAmbiguous)
  std::vector<uint64_t> indexTypes_;
  Found indexRecord_;  // scratch of NoteIndexRecord
  // The WAL and the rollback journal beside the file, and the file itself
  // under the WAL's pages.
  std::unique_ptr<Reader> wal_, journal_, raw_;
  WalCommits walCommits_;
  std::vector<JournalRecord> journalImages_;
  std::vector<bool> claims_;
  std::vector<Facts> facts_;
  // Gather: what was found; Prefixes: the leading values of whole records,
  // against which cut ones are judged (only when some were cut); Hand: the
  // records handed over.
  // Index: the deleted index entries that give back the rowids of records
  // that lost theirs (only when some did, and their table has an index).
  enum class Phase { Gather, Index, Prefixes, Hand };
  Phase phase_ = Phase::Gather;
  // Scratch space of the record being decoded.
  std::string scratch_;
  std::vector<uint32_t> scratchChain_;
  std::vector<uint8_t> overflowPage_;
  // Bytes of overflow pages a pass may read: chains of records that turn out
  // not to be any must not make the carve quadratic.
  uint64_t gathered_ = 0;
  uint64_t gatherBudget_ = 0;
  RecoveredRow fields_;
};

}  // namespace

CarveOutcome CarveDeletedRecords(sqlite_ver3& parser, int32_t table, CarvedRecordSink& sink,
                                 const std::atomic<bool>& stop) {
  if (parser.owner == nullptr || !parser.owner->reader) return CarveOutcome::Complete;
  const PageGeometry g = parser.Geometry();
  if (g.pageSize == 0 || parser.textMode < 1 || parser.textMode > 3) return CarveOutcome::Complete;
  Carver carver(parser, g, table, sink, stop);
  return carver.Run();
}

void CountCarvedRecords(sqlite_ver3& parser) {
  class Count : public CarvedRecordSink {
   public:
    Count(std::map<int32_t, uint64_t>& counts, CarvedSpool* spool) : counts_(counts), spool_(spool) {}
    bool Carved(const CarvedRecord& r) override {
      ++counts_[r.table];
      if (spool_ != nullptr) spool_->Carved(r);
      return true;
    }

   private:
    std::map<int32_t, uint64_t>& counts_;
    CarvedSpool* spool_;
  };
  parser.carvedCounts.clear();
  parser.carved = true;
  parser.carvedSpool.reset();
  if (parser.owner == nullptr) return;
  RecoverySession& session = *parser.owner;
  session.AddLogLine("Carving deleted records");
  // The records are kept as they are carved: reading a table's afterwards
  // costs its records, not another carve of the file.
  auto spool = std::make_unique<CarvedSpool>(parser.tableDescriptors.size());
  const bool kept = spool->Open();
  Count count(parser.carvedCounts, kept ? spool.get() : nullptr);
  const CarveOutcome outcome = CarveDeletedRecords(parser, kAllTables, count, session.stopRequested);
  if (!kept || !spool->Finish()) {
    session.AddLogLine(std::string("The carved records could not be kept in a temporary file (") +
                       std::strerror(spool->error()) + "): each table is carved again when it is read");
    return;
  }
  if (outcome == CarveOutcome::Complete) parser.carvedSpool = std::move(spool);
}

}  // namespace veltrane
