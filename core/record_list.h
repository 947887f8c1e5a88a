// Record pane model: the record list (table columns, rows of typed values as
// the file stores them) and the read-only text box for statements; exactly
// one of the two is visible.
//
// The table columns stand in front of the list's filler column; only they are
// counted. Rows are filled by the worker thread and read by the window, so
// every call locks. Values stay typed (NULL, integer, real, text, blob
// bytes): how they look is core/value.h's to say.
//
// Rows are kept in one of two ways:
// - stored: each row packed into one allocation (a console preview, a
//   SQLite 2 file, a test);
// - on demand: the list keeps only where each row lies in the file (a
//   RowLocation, 16 bytes) and a RowSource reads the rows that are looked at
//   again, a block at a time, into a cache of bounded size. A window that
//   asks for it (SetOnDemand) shows a table of millions of rows in bounded
//   memory; the row count stays exact.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/value.h"

namespace veltrane {

// A cell is the value as decoded; Missing (the record ended before the
// column) shows empty.
using RecordCell = RecoveredValue;
using RecordRow = std::vector<RecordCell>;
using RecordCells = std::span<const RecordCell>;

// A cell as a list shows it: its kind (for how to draw it) and its text.
struct CellDisplay {
  RecoveredValue::Kind kind = RecoveredValue::Kind::Missing;
  std::string text;
};

struct RecordListChange {
  enum class Kind { RowsCleared, ColumnInserted, ColumnRemoved, RowsAdded, RowChanged, TextChanged, ViewChanged };
  Kind kind = Kind::RowsCleared;
  size_t index = 0;  // column or first row
  size_t count = 0;  // rows added
};

// Where a row lies in the file: what its parser needs to read it again (the
// fields are the parser's to fill and to read).
struct RowLocation {
  uint32_t page = 0;
  uint32_t root = 0;  // the tree the page was found in, when that matters
  uint32_t cellSize : 24 = 0;
  uint32_t kind : 8 = 0;
  uint16_t cellOffset = 0;
  uint16_t viewEnd = 0;  // the bytes of the page the cell may use; 0: all of them
};

// Reads the row at a location again, for a list that keeps rows on demand.
// Called under the list's lock, from whichever thread looks at the row.
class RowSource {
 public:
  virtual ~RowSource() = default;
  // The row as the walk that found it handed it on (the cells after its last
  // filled one may be left out); false when it can no longer be read.
  virtual bool ReadRow(const RowLocation& location, RecordRow& row) = 0;
};

// Rows whose memory, once they go, is given back to the system.
constexpr size_t kGiveBackRows = 100000;
// Gives the memory freed by a big table's rows back to the system.
void GiveBackFreedMemory();
// For a process that shows big tables one after another (the window): big
// blocks go back to the system when they are freed, whichever thread made them.
void ReturnBigBlocksToTheSystem();

class RecordListListener {
 public:
  virtual ~RecordListListener() = default;
  virtual void RecordListChanged(const RecordListChange& change) = 0;
};

class RecordList {
 public:
  RecordList() = default;
  RecordList(const RecordList&) = delete;
  RecordList& operator=(const RecordList&) = delete;

  void SetListener(RecordListListener* listener);

  // Columns (the filler column is not counted and cannot be removed).
  void InsertColumn(size_t position, const std::string& heading);
  void RemoveColumn(size_t position);
  size_t ColumnCount() const;
  std::string ColumnHeading(size_t position) const;
  std::vector<std::string> ColumnHeadings() const;

  // Rows. A row may hold fewer cells than there are columns: the cells after
  // its last are Missing, and Row hands it over with all of them.
  void ClearRows();
  size_t AppendRow(RecordCells row);
  size_t InsertRow(size_t index, RecordCells row);
  void SetCell(size_t row, size_t column, const RecordCell& value);
  size_t RowCount() const;
  RecordCell Cell(size_t row, size_t column) const;
  RecordRow Row(size_t row) const;
  // The cell's kind and CellText, without copying more of it than is shown.
  CellDisplay Display(size_t row, size_t column) const;
  RecoveredValue::Kind CellKind(size_t row, size_t column) const;
  // DescribeValue of the cell.
  std::string Describe(size_t row, size_t column) const;
  // The rows in the order of CompareValues on one column (ties keep the list's
  // order; descending reverses the comparison, not the ties). Reads the
  // column under short locks, so the rows may be shown meanwhile; empty when
  // cancel was set before the end.
  std::vector<uint32_t> SortedOrder(size_t column, bool descending, const std::atomic<bool>& cancel) const;

  // Columns, rows and text gone, the text box shown: the list of a new file.
  void Reset();
  // The columns of REAL affinity (by position): an integer added in one of
  // them is kept as the real SQLite reads it (SQLite stores a whole real of
  // such a column as an integer). Until the next ClearRows or Reset.
  void SetRealColumns(std::vector<bool> columns);

  // On demand (see above): a front end's wish, kept across files.
  void SetOnDemand(bool onDemand);
  // True when a walk should hand over locations rather than rows: on demand
  // is wished, rows are kept and no tap wants them.
  bool OnDemandWanted() const;
  // Clears the rows and reads the ones to come through source.
  void SetRowSource(std::shared_ptr<RowSource> source);
  // Adds one row by its location (after SetRowSource); its index.
  size_t AppendLocation(const RowLocation& location);
  // Bytes held for the rows: packed rows, locations and the cache.
  size_t RowBytes() const;
  // Rows read on demand per block, and the cache's size beyond which the
  // blocks used longest ago are dropped (the block in use always stays).
  static constexpr size_t kBlockRows = 256;
  static constexpr size_t kCacheBytes = size_t{32} << 20;

  // When keepRows is false, rows are handed to the tap only and not stored
  // (a console preview that prints as it goes needs no memory per row).
  void SetKeepRows(bool keep);
  // Called, from the thread that adds it, with every row appended or inserted,
  // as it was added (it may be shorter than the columns).
  void SetRowTap(std::function<void(RecordCells)> tap);

  // Text box.
  void SetText(const std::string& text);
  std::string Text() const;
  void ShowList(bool showList);  // false shows the text box
  bool ListVisible() const;

 private:
  // A row packed into one string (layout in record_list.cpp).
  static std::string Pack(RecordCells row, const std::vector<bool>& realColumns = {});
  static RecordRow Unpack(const std::string& packed);
  static ValueRef CellRef(const std::string& packed, size_t column);

  void Notify(const RecordListChange& change);
  size_t RowCountLocked() const { return source_ ? locationCount_ : rows_.size(); }
  // The packed row (row < RowCountLocked()), read into the cache when the
  // list is on demand; valid until the next call.
  const std::string& PackedRow(size_t row) const;
  void DropRowsLocked();

  // Locations in chunks of kLocationChunk, so that a growing list never
  // copies them all.
  static constexpr size_t kLocationChunk = 4096;
  struct CachedBlock {
    std::vector<std::string> rows;
    size_t bytes = 0;
    uint64_t used = 0;
  };

  mutable std::mutex mutex_;
  std::vector<std::string> headings_;
  std::vector<std::string> rows_;
  bool onDemand_ = false;
  std::shared_ptr<RowSource> source_;
  std::vector<std::unique_ptr<RowLocation[]>> locations_;
  size_t locationCount_ = 0;
  mutable std::unordered_map<size_t, CachedBlock> cache_;
  mutable size_t cacheBytes_ = 0;
  mutable uint64_t useClock_ = 0;
  std::vector<bool> realColumns_;
  std::string text_;
  bool listVisible_ = false;
  bool keepRows_ = true;
  std::function<void(RecordCells)> tap_;
  RecordListListener* listener_ = nullptr;
};

}  // namespace veltrane
