// The rows of a new table written straight into the pages of the repaired
// database, below SQLite's own insert path, with the entries of its indexes.
//
// A save fills tables it has just created, which no trigger or constraint
// watches yet. For such a table, the rows whose values SQLite would store
// unchanged are laid out here as the b-tree that SQLite's own inserts would
// build: records, leaves packed in rowid order, overflow chains, interior
// pages above them, and the table's root page last. Plain indexes created on
// the empty table get their entries the same way: kept while the rows come,
// sorted as SQLite orders them, and laid out as a packed index b-tree. SQLite
// created the table and the indexes (their schema rows and empty root pages)
// and reads the result like any file it wrote itself; the first row that
// SQLite would change, refuse or number differently ends the pages here, and
// the rest of the table goes through SQLite's inserts, which keep the
// indexes up to date from there.
//
// The entries of a table's indexes take at most BulkSort::memory bytes in
// memory. Past that they are sorted and spilled as runs to a temporary file
// per index (spill_file.h); Finish merges the runs and the entries still in
// memory and lays the index out from the merged stream, one page at a time.
// A unique index whose entries hold a duplicate key (no NULL in it, equal
// under the key columns' collations) gets no pages: its pages written so far
// are given back, and the caller leaves it to SQLite (which then refuses to
// make it, as it would after SQLite's own inserts).
//
// A spilled run: its entries back to back, each
//
//   offset  size
//        0     8  the entry's order prefix (host byte order)
//        8     4  record size n (host byte order)
//       12     n  the entry's record
//
// Pages written (SQLite 3 file format, integers big-endian):
//
//   b-tree page header          offset  size
//     page type                      0     1   13 table leaf, 5 table interior,
//                                              10 index leaf, 2 index interior
//     first freeblock: 0             1     2
//     number of cells n              3     2
//     cell content start             5     2   (0 stands for 65536)
//     fragmented bytes: 0            7     1
//     right-most child               8     4   interior pages only
//     cell pointers             8 or 12   2n   in key order
//     cells                              ...   packed against the end of the usable area
//   table leaf cell: payload length P (varint), rowid (varint), the local
//     part of the payload, the first overflow page (4 bytes, only when the
//     payload does not fit; see core/btree_format.h for the local size)
//   table interior cell: left child (4 bytes), largest rowid under it (varint)
//   index leaf cell: P (varint), local part, [first overflow page]
//   index interior cell: left child (4 bytes), then as a leaf cell; the
//     entry it holds separates the child's entries from the next child's
//   overflow page: next page (4 bytes, 0 on the last), usable size - 4 payload bytes
//
// Record (the payload): header size (varint, counts itself), one serial type
// per value (varint), then the values: integers in the fewest bytes of 1, 2,
// 3, 4, 6, 8 (0 and 1 as the types 8 and 9 in file format 4), doubles in 8,
// texts and blobs as they are. A table's rowid alias column holds NULL; an
// index entry is the key columns' values, then the rowid.
//
// Database header fields set once the pages are in place:
//
//   offset  size  field
//       24     4  file change counter: +1, so that SQLite drops what it cached
//       28     4  database size in pages
//       92     4  version-valid-for: the new change counter
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/parser.h"
#include "core/table_schema.h"
#include "core/spill_file.h"

namespace veltrane {

// What SQLite does with the values of one column on insert.
struct BulkColumn {
  Affinity affinity = Affinity::Blob;
  bool notNull = false;
  bool rowidAlias = false;
  // A record may end before this column: reading then gives the column's
  // default, the value that an insert naming only the earlier columns stores.
  bool mayBeLeftOut = false;
};

// The built-in collations of SQLite that an index may order its texts by.
enum class Collation : uint8_t { Binary, NoCase, RTrim };

// A key column of an index: the table column, its order and its collation.
struct BulkIndexKey {
  int column = 0;
  bool descending = false;
  Collation collation = Collation::Binary;
};

// How the entries of a table's indexes are sorted.
struct BulkSort {
  // Bytes the entries may take in memory together (records, their order
  // keys and the sort's scratch space); past it they are spilled.
  uint64_t memory = uint64_t{256} << 20;
  // Where spilled runs go, in order of preference.
  std::vector<std::string> folders;
};

// Where the pages go: a database file that SQLite has committed and does not
// write until Finish returns.
struct BulkTarget {
  int file = -1;              // descriptor open for reading and writing
  uint32_t pageSize = 0;      // 512 .. 65536
  uint32_t usableSize = 0;    // page size less the reserved bytes
  uint32_t rootPage = 0;      // the table's empty root leaf
  uint32_t pageCount = 0;     // pages in the file now
  uint32_t maxPageCount = 0;  // the most pages the library allows
  int fileFormat = 4;         // schema format number (header offset 44)
  uint64_t maxValue = 0;      // the library's length limit for a value and a record
};

// Pages appended after the end of the database file, then its header.
class PageAppender {
 public:
  explicit PageAppender(const BulkTarget& target);
  PageAppender(const PageAppender&) = delete;
  PageAppender& operator=(const PageAppender&) = delete;

  // A new zeroed page at the end (never the page of SQLite's lock bytes); its
  // number, and its bytes, which stay valid until the next Allocate or Flush.
  uint32_t Allocate(uint8_t*& bytes);
  // The page the next Allocate gives; GiveBack(mark) gives back every page
  // allocated since (written ones too).
  uint32_t Mark() const { return nextPage_; }
  void GiveBack(uint32_t mark);
  // The bytes of a page allocated since the last Flush.
  uint8_t* Pending(uint32_t page);
  // Writes the pages allocated so far (false when the write failed).
  bool Flush();
  // Flush, once more than a megabyte waits.
  bool FlushWhenFull();
  // Writes a whole page that lies inside the file already (a root page).
  bool Overwrite(uint32_t page, const uint8_t* bytes);
  // The new database size and a new change counter.
  bool WriteHeader();
  // Cuts the file back to its old size, unless the header was written.
  void Abandon();

  // Pages that fit into the file after the appended ones and `more`, with
  // room for the interior pages above `leaves` pages.
  bool Room(uint64_t more, uint64_t leaves) const;
  int error() const { return error_; }
  const BulkTarget& target() const { return target_; }
  // Records a failure (errno; 0 counts as EIO); false.
  bool Fail(int error);

 private:
  BulkTarget target_;
  uint32_t lockPage_ = 0;  // the page holding SQLite's lock bytes, never used
  uint32_t nextPage_ = 0;
  uint32_t pendingFirst_ = 0;  // pending_ holds pendingFirst_ .. nextPage_ - 1
  std::vector<uint8_t> pending_;
  int error_ = 0;
  bool headerWritten_ = false;
};

// One value as a record stores it: its serial type, its size and its bytes
// (an integer's or a double's bits, or the text or blob).
struct RecordValue {
  uint64_t type = 0;
  unsigned size = 0;
  uint64_t bits = 0;
  const std::string* bytes = nullptr;
};

// The size of a record and of its header.
struct RecordShape {
  uint64_t header = 0;
  uint64_t total = 0;
};

class BulkTable {
 public:
  BulkTable(const BulkTarget& target, std::vector<BulkColumn> columns, BulkSort sort = {});
  ~BulkTable();
  BulkTable(const BulkTable&) = delete;
  BulkTable& operator=(const BulkTable&) = delete;

  // An index of the table, empty so far, whose root page SQLite made: its
  // entries come from the rows added from now on.
  void AddIndex(uint32_t rootPage, std::vector<BulkIndexKey> keys, bool unique = false);
  // Adds the row when SQLite would store every value of it as it is and give
  // it the rowid SQLite's insert would give; false (nothing added) otherwise,
  // when the entries of the indexes cannot be spilled, or when a write
  // failed (error() says why).
  bool Add(const RecoveredRow& row);
  // Texts are kept as they are: a text that its column's affinity would
  // turn into a number of another text ("1.0", " 7") is stored as the text,
  // and from its row on every numeric column stores values as a column
  // without a type does (a number that reads back as its text as that
  // number, else the text): the caller then drops the types of the columns
  // that hold such texts (textColumns()), as a save that keeps texts does.
  void KeepTexts() { keepTexts_ = true; }
  // Rows keep their own rowids (ascending; a table without a rowid alias
  // column): an insert that names the rowid stores it.
  void KeepRowids() { keepRowids_ = true; }
  // The columns that hold a text their type would have changed.
  const std::vector<bool>& textColumns() const { return textColumns_; }
  // Finish makes no pages for the unique indexes (the rest of the table goes
  // through SQLite's inserts, which would refuse a row with a duplicate key).
  void LeaveOutUniqueIndexes() { leaveOutUnique_ = true; }
  // Writes what is left, the interior pages, the index trees, the header and
  // the root pages; false when a write failed. Once only; no row is added
  // after it. The caller holds SQLite's exclusive lock on the file meanwhile:
  // no reader may see the header and the roots change.
  bool Finish();
  // Gives back the pages written so far (the file is cut to its old size),
  // unless Finish wrote the header already.
  void Abandon();

  uint64_t rows() const { return rows_; }
  // The errno of the write that failed, 0 when none did.
  int error() const { return pages_.error(); }
  // After Finish: whether the index added n-th got its pages (false for a
  // unique index left out or holding a duplicate key).
  bool IndexBuilt(size_t n) const { return n < indexes_.size() && indexes_[n].built; }
  // Runs spilled to temporary files so far, over all indexes.
  uint64_t spilledRuns() const { return spilledRuns_; }

 private:
  struct Entry {
    uint64_t prefix;  // orders entries as their first key does, ties undecided
    uint32_t offset;  // of the record in the arena
    uint32_t size;
  };
  struct Run {
    uint64_t offset = 0, bytes = 0;  // in the index's spill file
  };
  struct Index {
    uint32_t root = 0;
    std::vector<BulkIndexKey> keys;
    bool unique = false;
    std::string arena;  // the entries' records back to back, in rowid order
    std::vector<Entry> entries;
    // Every prefix stands for its entry's key exactly: equal prefixes are
    // equal keys, ordered by rowid, which is the order of the arena.
    bool exact = true;
    // Runs spilled so far, in rowid order (each run's rows before the next's).
    SpillFile spill;
    std::vector<Run> runs;
    bool built = false;
  };
  class TreeWriter;
  class Merge;

  // The values of the row's record into stored_ and its size into shape_,
  // with the rowid SQLite would give it; false when SQLite would store it
  // otherwise.
  bool Encode(const RecoveredRow& row, int64_t& rowid);
  // Adds the row's entry to each index; false (nothing added) when one of
  // them cannot be made here.
  bool AddEntries(int64_t rowid);
  // Appends the cell of a payload: its local part and, when it does not
  // fit, its overflow pages and their first page number.
  void AppendCell(std::string_view payload, bool index, std::string& cell);
  // Completes the leaf in building.
  void SealLeaf();
  // Sorts the entries in memory and writes them as a run of each index; on
  // a failure the runs stay as they were and so do the entries.
  bool Spill();
  // Sorts the entries an index holds in memory (by prefix, then in SQLite's
  // order where prefixes tie).
  void SortEntries(Index& index);
  // Merges an index's runs and entries and lays them out under its root;
  // the root's image goes to roots_. A duplicate key of a unique index gives
  // its pages back and leaves built false.
  bool BuildIndex(Index& index);
  // Orders entries [begin, end) of an index, whose prefixes of key column
  // field are equal, in SQLite's order.
  void SortTies(Index& index, size_t begin, size_t end, size_t field, std::vector<Entry>& scratch);
  static void SortByPrefix(Entry* entries, size_t n, std::vector<Entry>& scratch);

  PageAppender pages_;
  std::vector<BulkColumn> columns_;
  BulkSort sort_;
  std::deque<Index> indexes_;  // not moved: each owns its spill file
  uint64_t indexBytes_ = 0;  // of every entry so far, spilled ones too
  uint64_t spilledRuns_ = 0;
  bool spillFailed_ = false;
  bool leaveOutUnique_ = false;
  bool keepTexts_ = false;
  bool keepRowids_ = false;
  bool textsKept_ = false;  // a text was kept against its column's type
  std::vector<bool> textColumns_;

  // The rows so far.
  uint64_t rows_ = 0;
  bool any_ = false;
  int64_t lastRowid_ = 0;
  std::vector<RecordValue> stored_;
  std::vector<std::vector<RecordValue>> keys_;  // per index: the row's entry
  std::vector<RecordShape> shapes_;
  uint64_t memoryBytes_ = 0;  // what the entries in memory take (see AddEntries)
  RecordShape shape_;
  std::string record_;  // a record that overflows its cell

  // The leaf in building: its cells back to back.
  std::string cells_;
  std::vector<uint32_t> cellEnds_;
  int64_t leafMaxRowid_ = 0;
  // A tree of one leaf has it as its root: the first leaf waits until a second one comes.
  std::vector<uint8_t> firstLeaf_;
  int64_t firstLeafMax_ = 0;
  bool firstLeafWaiting_ = false;
  std::vector<std::pair<uint32_t, int64_t>> leaves_;  // page and largest rowid, in order

  // Root images to write after the header: page and bytes.
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> roots_;
  bool finished_ = false;
};

// True when a column default, as table_info gives its text, is a literal
// (NULL, a number, a string): the value that reading a record without the
// column gives is then the value that an insert stores.
bool IsLiteralDefault(std::string_view text);

}  // namespace veltrane
