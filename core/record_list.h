// Record pane model: the record list (table columns, rows of typed values as
// the file stores them) and the read-only text box for statements; exactly
// one of the two is visible.
//
// The table columns stand in front of the list's filler column; only they are
// counted. Rows are filled by the worker thread and read by the window, so
// every call locks. Rows are kept packed, one allocation per row, so that a
// preview of a million rows stays affordable. Values stay typed (NULL,
// integer, real, text, blob bytes): how they look is core/value.h's to say.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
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

  mutable std::mutex mutex_;
  std::vector<std::string> headings_;
  std::vector<std::string> rows_;
  std::vector<bool> realColumns_;
  std::string text_;
  bool listVisible_ = false;
  bool keepRows_ = true;
  std::function<void(RecordCells)> tap_;
  RecordListListener* listener_ = nullptr;
};

}  // namespace veltrane
