// The rows of a new table written straight into the pages of the repaired
// database, below SQLite's own insert path.
//
// A save fills tables it has just created, which no index, trigger or
// constraint watches yet. For such a table, the rows whose values SQLite
// would store unchanged are laid out here as the b-tree that SQLite's own
// inserts would build: records, leaves packed in rowid order, overflow
// chains, interior pages above them, and the table's root page last. SQLite
// created the table (its schema row and its empty root page) and reads the
// result like any file it wrote itself; the first row that SQLite would
// change, refuse or number differently ends the pages here, and the rest of
// the table goes through SQLite's inserts.
//
// Pages written (SQLite 3 file format, integers big-endian):
//
//   table leaf (type 13)        offset  size
//     page type 13                   0     1
//     first freeblock: 0             1     2
//     number of cells n              3     2
//     cell content start             5     2   (0 stands for 65536)
//     fragmented bytes: 0            7     1
//     cell pointers                  8    2n   in rowid order
//     cells                              ...   packed against the end of the usable area
//   leaf cell: payload length P (varint), rowid (varint), the local part of
//     the payload, the first overflow page (4 bytes, only when the payload
//     does not fit; see btree_cells.h for the local size)
//   overflow page: next page (4 bytes, 0 on the last), usable size - 4 payload bytes
//   table interior (type 5): the leaf header with the right-most child at 8,
//     cell pointers at 12; a cell is the left child (4 bytes) and the largest
//     rowid under it (varint)
//
// Record (the payload): header size (varint, counts itself), one serial type
// per value (varint), then the values: integers in the fewest bytes of 1, 2,
// 3, 4, 6, 8 (0 and 1 as the types 8 and 9 in file format 4), doubles in 8,
// texts and blobs as they are; the rowid alias column holds NULL.
//
// Database header fields set once the pages are in place:
//
//   offset  size  field
//       24     4  file change counter: +1, so that SQLite drops what it cached
//       28     4  database size in pages
//       92     4  version-valid-for: the new change counter
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/parser.h"
#include "core/table_shape.h"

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

// Where the pages go: a database file that SQLite has committed and does not
// touch until Finish returns.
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

class BulkTable {
 public:
  BulkTable(const BulkTarget& target, std::vector<BulkColumn> columns);
  ~BulkTable();
  BulkTable(const BulkTable&) = delete;
  BulkTable& operator=(const BulkTable&) = delete;

  // Adds the row when SQLite would store every value of it as it is and give
  // it the rowid SQLite's insert would give; false (nothing added) otherwise,
  // or when a write failed (error() says why).
  bool Add(const RecoveredRow& row);
  // Writes what is left, the interior pages, the header and the root page;
  // false when a write failed. Once only; no row is added after it. The
  // caller holds SQLite's exclusive lock on the file meanwhile: no reader may
  // see the header and the root change.
  bool Finish();
  // Gives back the pages written so far (the file is cut to its old size),
  // unless Finish wrote the header already.
  void Abandon();

  uint64_t rows() const { return rows_; }
  // The errno of the write that failed, 0 when none did.
  int error() const { return error_; }

 private:
  bool Encode(const RecoveredRow& row, int64_t& rowid);
  // Appends a page to the pages in writing; its number.
  uint32_t Allocate(uint8_t*& bytes);
  bool FlushPending();
  // Completes the leaf in building; false when a write failed.
  bool SealLeaf();
  // Writes the leaf image `image` at a new page and notes it.
  bool PlaceLeaf(const std::vector<uint8_t>& image, int64_t maxRowid);
  bool Fail(int error);

  BulkTarget target_;
  std::vector<BulkColumn> columns_;
  uint32_t lockPage_ = 0;  // the page holding SQLite's lock bytes, never used
  uint32_t maxLocal_ = 0, minLocal_ = 0;

  // The rows so far.
  uint64_t rows_ = 0;
  bool any_ = false;
  int64_t lastRowid_ = 0;
  std::string record_;
  std::vector<uint64_t> types_;

  // The leaf in building: its cells back to back.
  std::string cells_;
  std::vector<uint32_t> cellEnds_;
  int64_t leafMaxRowid_ = 0;
  // A tree of one leaf has it as its root: the first leaf waits until a second one comes.
  std::vector<uint8_t> firstLeaf_;
  int64_t firstLeafMax_ = 0;
  bool firstLeafWaiting_ = false;
  std::vector<std::pair<uint32_t, int64_t>> leaves_;  // page and largest rowid, in order

  // Pages allocated and not yet written: consecutive from pendingFirst_.
  uint32_t nextPage_ = 0;
  uint32_t pendingFirst_ = 0;
  std::vector<uint8_t> pending_;
  std::vector<uint8_t> page_;
  int error_ = 0;
  bool finished_ = false;
  bool headerWritten_ = false;
};

// True when SQLite's numeric affinities might turn the text into a number:
// it looks like a decimal number, blanks around it allowed. Texts for which
// this is false stay texts in every column.
bool MayReadAsNumber(std::string_view text);

// True when a column default, as table_info gives its text, is a literal
// (NULL, a number, a string): the value that reading a record without the
// column gives is then the value that an insert stores.
bool IsLiteralDefault(std::string_view text);

}  // namespace veltrane
