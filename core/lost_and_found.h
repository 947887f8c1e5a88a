// Rows found outside every table's tree: the choice of the table a lost page
// belongs to, and the lost_and_found tables that take the pages no table
// claims. Shared by both parsers; the page decoding stays with each of them.
//
// A lost_and_found table of N record columns carries, in front of the values
// of each row, where the record was found; none of these names is one SQLite
// gives a meaning (a column named rowid would hide the table's own rowid):
//
//   column     value
//   ---------  ---------------------------------------------------------------
//   rootpgno   the root page of the tree the page was found in; NULL when unknown
//   pgno       the page the record was read from; NULL for the rows of a table
//              the library would not create (read from its tree)
//   nfield     the number of fields the record holds (c0 .. c<nfield-1>)
//   id         the rowid of the record; NULL for a record of an index page
//
//   descriptor   "lost_and_found_3+rootpgno~pgno~nfield~id~c0~c1~c2~#57"   (57: its first page)
//   statement    "CREATE TABLE lost_and_found_3 (rootpgno INTEGER, pgno INTEGER, nfield INTEGER, id INTEGER, c0, c1, c2"
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/parser.h"
#include "core/table_schema.h"

namespace veltrane {

// Storage classes met in one column, as a bit set.
enum StorageClass : uint8_t {
  kClassNull = 1,
  kClassInteger = 2,
  kClassReal = 4,
  kClassText = 8,
  kClassBlob = 16,
};

// The class of a record's serial type; 0 for the reserved types 10 and 11.
constexpr uint8_t ClassOf(uint64_t serialType) {
  if (serialType == 0) return kClassNull;
  if (serialType <= 6 || serialType == 8 || serialType == 9) return kClassInteger;
  if (serialType == 7) return kClassReal;
  if (serialType >= 12) return serialType % 2 == 0 ? kClassBlob : kClassText;
  return 0;
}

// The lost pages one table reads besides (or, lost_and_found, instead of) its tree.
struct DeepPages {
  std::vector<uint32_t> pages;
  // lost_and_found: per entry of pages, the root of the tree it was found
  // in (0: unknown); shorter than pages when the rest are unknown.
  std::vector<uint32_t> roots;
  bool lostAndFound = false;
  bool indexPages = false;  // pages (and the trees below them) of an index b-tree: a WITHOUT ROWID table's
  int recordColumns = 0;  // lost_and_found: the columns of its records
  // Pages of the table's own tree that its walk does not enter, sorted: they
  // belong to another table (or to none) although a page of this tree names
  // them.
  std::vector<uint32_t> skip;

  uint32_t RootOf(size_t entry) const { return entry < roots.size() ? roots[entry] : 0; }
};

// The columns a lost_and_found table keeps in front of the record's values.
inline constexpr int kLostAndFoundBookkeeping = 4;

// Where a lost_and_found row was found (see the table at the top).
struct FoundAt {
  uint32_t root = 0;  // 0: unknown
  uint32_t page = 0;  // 0: unknown
  int fields = 0;
  bool hasRowid = true;
  int64_t rowid = 0;
};

// out = the bookkeeping values of `at`, then the values of row.
void PrefixFoundAt(const FoundAt& at, const RecoveredRow& row, RecoveredRow& out);

// What the deep steps found, kept by the parser for the row walks.
class DeepFindings {
 public:
  void Clear() { tables.clear(); }
  // The lost pages of the table at position `table` of the model; nullptr
  // when it has none or the table is not known.
  const DeepPages* For(int32_t table) const;

  std::map<int32_t, DeepPages> tables;  // by position in tableDescriptors
};

// A closed range of rowids.
using RowidRange = std::pair<int64_t, int64_t>;

// What one lost page holds.
struct LostPage {
  uint32_t page = 0;
  int columns = 0;                // record columns (the most any sound record has)
  uint32_t records = 0;           // sound records
  std::vector<uint8_t> classes;   // per column: the classes met
  // The rowids the page covers; a page that overlaps rows a table already
  // has cannot belong to it.
  std::vector<RowidRange> covers;
};

// A table that may take lost pages, as its own tree shows it.
struct HostTable {
  int32_t table = -1;               // position in tableDescriptors
  std::string name;
  int columns = 0;                  // of the descriptor
  int rowidAlias = -1;              // the column stored as NULL
  bool takesPages = true;           // false: WITHOUT ROWID, or no usable statement
  bool complete = true;             // the walk met no missing or foreign page
  int64_t rootPage = 0;
  uint64_t spanFirst = 0, spanLast = 0;  // its own pages, root included (0: none)
  std::vector<Affinity> affinities;      // per column, when the statement gives them
  std::set<int> recordColumns;           // column counts of its records
  std::vector<uint8_t> classes;          // per column: the classes its records hold
  uint64_t records = 0;
  std::set<RowidRange> rowids;           // rowid ranges it holds, disjoint

  // True when no range of page overlaps one it holds.
  bool FreeFor(const LostPage& page) const;
  void Take(const LostPage& page);
};

// True when the records of page can be rows of host: no more fields than its
// columns, NULL where the rowid alias stands, no number in a column of TEXT
// affinity.
bool RecordsFit(const LostPage& page, const HostTable& host);

// The table that page belongs to, or -1 (a position in hosts). Only tables
// whose walk found pages missing are considered; of those, the ones whose
// column count, rowid alias, affinities and rowids fit; several are narrowed
// by whose pages surround it, then by the classes their records hold.
int ChooseHost(const LostPage& page, const std::vector<HostTable>& hosts);

// "lost_and_found_N", made unique against the table names the model has.
std::string LostAndFoundName(const sqlite_base& model, int columns);

// "CREATE TABLE name (pgno INTEGER, rowid INTEGER, c0, ..." for `columns`
// record columns, without the closing ")"; columnNames (when given) receives
// the column names.
std::string LostAndFoundStatement(const std::string& name, int columns, std::vector<std::string>* columnNames = nullptr);

// The rows of a table that could not be created, as rows of a lost_and_found
// table: the table's root page, no page number, then the values.
class LostAndFoundRows : public RowSink {
 public:
  LostAndFoundRows(RowSink& to, uint32_t root) : to_(to), root_(root) {}
  bool WriteRow(const RecoveredRow& row) override;

 private:
  RowSink& to_;
  uint32_t root_;
  RecoveredRow lost_;
};

// Adds a lost_and_found table of `columns` record columns to the model lists
// (wide: the statement goes to the UTF-16 list); returns its position.
int32_t AddLostAndFoundTable(sqlite_base& model, const std::string& name, int columns, int64_t rootPage, bool wide);

// Adds a table whose statement is lost: `columns` columns named by position
// (c0, c1, ...), no declared types but for c<rowidAlias> (when >= 0), an
// INTEGER PRIMARY KEY whose values are the rowids; returns its position.
int32_t AddPositionalTable(sqlite_base& model, const std::string& name, int columns, int64_t rootPage, bool wide,
                           int rowidAlias = -1);

// The table names the model holds (descriptor names, trimmed, lower case).
std::set<std::string> ModelTableNames(const sqlite_base& model);

}  // namespace veltrane
