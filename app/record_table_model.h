// The Qt face of the core record list: the table columns, then one filler
// column, over rows that stay in the core model. The worker appends rows to
// the core list and only notes that something arrived (a few atomic
// operations per row); Sync, run on the window thread by a timer, announces
// everything that arrived since the last look as one batch, so a preview of
// a million rows never floods the window with one event per row.
//
// Cells are shown as core/value.h says (CellText, DescribeValue for the
// tooltip); kKindRole tells the view's delegate how to draw each kind.
//
// Sorting: a click on a heading sorts by that column, a second click sorts
// the other way, a third shows the file's order again. The order is computed
// on a thread of its own from the core list (RecordList::SortedOrder) and
// only then swapped in, so the window never waits for it, whatever the
// number of rows; a click while rows are still arriving is carried out once
// they are complete.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <atomic>
#include <thread>
#include <vector>

#include "core/record_list.h"

namespace veltrane {

class RecordTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  // The cell's RecoveredValue::Kind, as an int.
  static constexpr int kKindRole = Qt::UserRole + 1;

  explicit RecordTableModel(RecordList& records, QObject* parent = nullptr);
  ~RecordTableModel() override;

  // Any thread: a change of the core list (from its listener).
  void Note(const RecordListChange& change);
  // Window thread: brings the model up to date with the core list.
  void Sync();

  // Columns of the table in front of the filler column.
  int tableColumnCount() const { return static_cast<int>(headings_.size()); }

  // The next step of sorting by column (see above); the filler column does nothing.
  void CycleSort(int column);
  // True while rows are being added: a sort waits for the end.
  void SetRowsGrowing(bool growing);
  // The column the rows are sorted by (or will be), -1 for the file's order.
  int sortColumn() const { return sortColumn_; }
  Qt::SortOrder sortOrder() const { return sortOrder_; }
  // True while the order asked for is not shown yet.
  bool sortPending() const { return sortWaiting_ || sortRunning_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 signals:
  // The columns were rebuilt (after a reset): the view sets their widths.
  void columnsRebuilt();
  // The sort asked for changed (column -1: the file's order).
  void sortChanged(int column, Qt::SortOrder order);

 private:
  size_t SourceRow(int row) const {
    return static_cast<size_t>(row) < order_.size() ? order_[static_cast<size_t>(row)] : static_cast<size_t>(row);
  }
  // Starts the sort asked for, or shows the file's order.
  void ApplySort();
  void StartSortThread();
  void FinishSort(uint64_t generation, std::vector<uint32_t> order);
  void CancelSortThread();

  RecordList& records_;
  // Counts every clear and every column change; a new value means a reset.
  std::atomic<uint64_t> layoutChanges_{0};
  // Rows went in front of rows already shown, or cells changed.
  std::atomic<bool> rowsMoved_{false};
  uint64_t seenLayout_ = 0;
  QStringList headings_;
  int rows_ = 0;

  // Sorting (window thread, but for the sorting thread's own cancel flag).
  int sortColumn_ = -1;
  Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
  bool growing_ = false;
  bool sortWaiting_ = false;  // asked for while rows were arriving
  bool sortRunning_ = false;  // the sorting thread works on it
  std::vector<uint32_t> order_;  // shown row -> list row; empty: the file's order
  uint64_t sortGeneration_ = 0;
  std::atomic<bool> sortCancel_{false};
  std::thread sortThread_;
};

}  // namespace veltrane
