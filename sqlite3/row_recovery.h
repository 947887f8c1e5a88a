// Row recovery: the walk over one table's b-tree that decodes every cell it
// reaches and hands each row to the walk's row sink: the record list of a
// preview (or the row's location, for a list that reads rows on demand),
// the repaired table of a save.
//
// A rowid table is a table b-tree: the rows are the cells of its leaves. A
// WITHOUT ROWID table is an index b-tree: the rows are the cells of its
// leaves and of its interior pages, and each record holds the primary-key
// columns first, then the other columns in table order; the row is put back
// in table order before it is handed on.
//
// Each page is read whole once; a cell's local payload is decoded in place, an
// overflowing one is gathered from its chain as far as the record needs. A
// damaged value ends its row (the later columns missing) and never the rest
// of the page.
//
// The work is bounded by the file, whatever it holds: a cell pointer that
// repeats one of its page is read once, the cells of a page whose cells lie
// inside one another end at their neighbours, an overflow page serves one
// cell of the walk, a page serves a few tables of a job (shares), and the
// values of a job together stay within a budget; when that runs out the rest
// of the table is skipped with a message.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/parser.h"
#include "core/record_list.h"
#include "core/table_schema.h"
#include "sqlite3/btree_cells.h"
#include "sqlite3/index_tree.h"
#include "sqlite3/record_decoder.h"

namespace veltrane {

class sqlite_ver3;
class RecoverySession;

struct RowRecoveryOptions {
  int columnCount = 0;
  int rowidAlias = -1;
  bool utf16 = false;
  bool bigEndian = false;  // UTF-16 texts with the high byte first
  // The rows go to a save or an export (the sink does not show pages):
  // the page shares apply and no location is kept.
  bool insertMode = false;
  // Record field k holds table column fieldOrder[k] (a column named by two
  // fields takes the first, one named by none is NULL); empty: field k holds
  // column k.
  std::vector<int> fieldOrder;
  // Rows of a lost_and_found table: where each was found goes in front of
  // the record's values (see core/lost_and_found.h).
  bool lostAndFound = false;
  // Per record field, what a record that ends before it reads there (see
  // MissingColumnValue); empty: nothing but NULL.
  std::vector<RecoveredValue> missingFields;
  // Pages of the table's tree that belong to another table (sorted; see
  // DeepPages::skip); null: none.
  const std::vector<uint32_t>* skipPages = nullptr;
  WorkBudget* values = nullptr;  // the job's value bytes; null: the walk's own
  PageShares* shares = nullptr;  // the job's page shares; null: none
  int32_t table = -1;            // the table the shares count for
};

// Decodes one cell into its row as the walks hand it on: in table order,
// with where it was found in front for lost_and_found. Used by the walks and
// by the record list that reads rows on demand (LocatedRows).
class CellRowDecoder {
 public:
  // claims: the overflow pages the walk's cells took already (see
  // OverflowClaims); null: none are counted.
  CellRowDecoder(Reader& reader, const PageGeometry& geometry, const RowRecoveryOptions& options,
                 OverflowClaims* claims);
  CellRowDecoder(const CellRowDecoder&) = delete;
  CellRowDecoder& operator=(const CellRowDecoder&) = delete;

  struct Result {
    const RecoveredRow* row = nullptr;  // null: the cell holds no record
    size_t filled = 0;                  // entries of row the record set
    PayloadEnd cut = PayloadEnd::Complete;
    bool hasBlob = false;
  };
  // The row of the cell at cellOffset of page (number pageNumber, found in
  // the tree whose root is foundRoot); valid until the next call.
  Result Read(uint32_t pageNumber, const ByteView& page, uint16_t cellOffset, uint32_t cellSize, CellKind kind,
              uint32_t foundRoot);
  const RowRecoveryOptions& options() const { return options_; }
  const PageGeometry& geometry() const { return geometry_; }
  // Records whose header had a flipped bit that was mended.
  uint64_t mendedHeaders() const { return mendedHeaders_; }
  // Records read with the one value size their payload allows (FindLyingSize).
  uint64_t mendedSizes() const { return mendedSizes_; }

 private:
  Reader& reader_;
  const PageGeometry geometry_;
  RowRecoveryOptions options_;
  OverflowClaims* claims_;
  RecordLayout layout_;
  std::string gathered_;
  std::string mended_;
  uint64_t mendedHeaders_ = 0;
  uint64_t mendedSizes_ = 0;
  RecoveredRow decoded_;  // in record order
  std::vector<bool> firstField_;  // per field: the first to name its column
  std::vector<int> unnamed_;      // columns that no field names
  RecoveredRow row_;      // in table order
  RecoveredRow prefixed_; // where it was found in front (lost_and_found)
  size_t filled_ = SIZE_MAX;  // entries of the decoded row the last record set
};

// A table's rows read again from their locations, for the record list that
// keeps its rows on demand. Holds the reader by reference: the session clears
// the list before it lets the reader go.
class LocatedRows : public RowSource {
 public:
  LocatedRows(Reader& reader, const PageGeometry& geometry, const RowRecoveryOptions& options);
  bool ReadRow(const RowLocation& location, RecordRow& row) override;

 private:
  Reader& reader_;
  CellRowDecoder decoder_;
  std::vector<uint8_t> page_;
};

// Where a walk hands its rows and what it answers to: the sink, the stop
// request and the progress.
struct RowWalkTarget {
  RowSink& rows;
  const std::atomic<bool>& stop;
  RowProgress& progress;
};

// The per-cell work both walks share: progress, decoding, hand-over.
class RowEmitter {
 public:
  RowEmitter(sqlite_ver3& parser, const PageGeometry& geometry, const RowRecoveryOptions& options,
             const RowWalkTarget& target);
  RowEmitter(const RowEmitter&) = delete;
  RowEmitter& operator=(const RowEmitter&) = delete;

  // True (after telling the progress) when a stop was requested.
  bool StopRequested();
  // Counts the cell of page pageNumber, moves the progress on, decodes it and
  // hands the row on; false when the job's value budget ran out (the
  // message is shown).
  bool Cell(uint32_t pageNumber, const ByteView& page, uint16_t cellOffset, uint32_t cellSize, CellKind kind);
  // Counts a cell and moves the progress on (Cell does it too; alone for a
  // cell that is not read).
  void CountCell();
  // The share of `page` for this table (see PageShares); false: skip it, as
  // a page of another table.
  bool TakePage(uint32_t page);
  RecoverySession& session() { return session_; }
  // Records whose header had a flipped bit that was mended.
  uint64_t mendedHeaders() const { return decoder_.mendedHeaders(); }
  // Records read with the one value size their payload allows (FindLyingSize).
  uint64_t mendedSizes() const { return decoder_.mendedSizes(); }
  // Logs what the mending of a page's damaged cell pointers found.
  void LogMended(uint32_t page, uint32_t found, uint32_t dropped);
  // lost_and_found: the root of the tree the pages read next were found in (0: unknown).
  void SetFoundRoot(uint32_t root) { foundRoot_ = root; }

 private:
  // Hands row on, its first `filled` values set by the record; false when
  // the job's value budget ran out. A list that reads its rows on demand
  // gets the row's location instead.
  bool HandOver(const RecoveredRow& row, size_t filled, const RowLocation& location);

  sqlite_ver3& parser_;
  RecoverySession& session_;
  RowWalkTarget target_;
  RowRecoveryOptions options_;
  OverflowClaims claims_;
  CellRowDecoder decoder_;
  bool locate_ = false;  // the record list reads the rows on demand
  uint32_t foundRoot_ = 0;
  WorkBudget ownBudget_;
  bool sharesReported_ = false;
};

// The rows of a rowid table.
class RowRecovery : public TableTreeWalk {
 public:
  using Options = RowRecoveryOptions;
  RowRecovery(sqlite_ver3& parser, const PageGeometry& geometry, const Options& options,
              const RowWalkTarget& target);

 protected:
  bool StopRequested() override;
  void PageOutsideFile(int64_t page) override;
  void PageSeenBefore(uint32_t page) override;
  bool EnterPage(uint32_t page) override;
  bool Leaf(uint32_t page, const PageHeader& header) override;
  void CellsMended(uint32_t page, const PageCells& cells) override;
  void ChildMended(uint32_t parent, int64_t child, uint32_t replacement) override;

 public:
  RowEmitter& emitter() { return emitter_; }

 private:
  RowEmitter emitter_;
  std::vector<uint8_t> page_;
};

// The rows of a WITHOUT ROWID table.
class IndexRowRecovery : public IndexTreeWalk {
 public:
  IndexRowRecovery(sqlite_ver3& parser, const PageGeometry& geometry, const RowRecoveryOptions& options,
                   const RowWalkTarget& target);

 protected:
  bool StopRequested() override;
  void PageOutsideFile(int64_t page) override;
  void PageSeenBefore(uint32_t page) override;
  bool Entry(const IndexPageCells& page, size_t cell) override;
  void CellsMended(uint32_t page, const IndexPageCells& cells) override;

 public:
  RowEmitter& emitter() { return emitter_; }

 private:
  RowEmitter emitter_;
};

// The field order of the table's records (see TableSchema::recordColumns):
// empty when field k holds column k, or when the schema does not describe
// columnCount columns.
std::vector<int> RecordFieldOrder(const TableSchema& schema, int columnCount);

// RowRecoveryOptions::missingFields for a table of columnCount columns whose
// records hold its columns in fieldOrder (empty: in table order): empty when
// every column a record can end before reads as NULL.
std::vector<RecoveredValue> MissingFieldValues(const TableSchema& schema, const std::vector<int>& fieldOrder,
                                               int columnCount);

}  // namespace veltrane
