/*
 * Keeps the Qt table model in step with the core record list in two halves: Note runs on whatever
 * thread changes the list and only sets atomics, and Sync, on the window thread, turns what they
 * hold into a reset, a row insertion or a dataChanged. Sorting goes from CycleSort through
 * ApplySort to a worker thread, whose result comes back to FinishSort as a queued call on the
 * window thread. sortGeneration_ lets FinishSort drop results made stale by a newer request or a
 * cancel. order_ maps shown rows to list rows and is empty for the file's order.
 */
#include "app/record_table_model.h"

#include <climits>

namespace veltrane {

namespace {

// A tooltip as rich text, so that a value that looks like markup is shown
// as it is; DescribeValue has already broken its lines.
QString TooltipText(const std::string& description) {
  return QStringLiteral("<p style=\"white-space:pre\">") + QString::fromStdString(description).toHtmlEscaped() +
         QStringLiteral("</p>");
}

}  // namespace

RecordTableModel::RecordTableModel(RecordList& records, QObject* parent)
    : QAbstractTableModel(parent), records_(records) {}

// Joins the sorting thread before the members it reads go away.
RecordTableModel::~RecordTableModel() { CancelSortThread(); }

void RecordTableModel::Note(const RecordListChange& change) {
  using Kind = RecordListChange::Kind;
  switch (change.kind) {
    case Kind::RowsCleared:
    case Kind::ColumnInserted:
    case Kind::ColumnRemoved:
      // Relaxed order is enough here: Sync only compares the counter with the last value it saw.
      layoutChanges_.fetch_add(1, std::memory_order_relaxed);
      break;
    case Kind::RowsAdded:
      // Appending is the usual case and needs nothing: Sync compares counts.
      // A row put in front of others shifts what the view already shows.
      if (change.index + change.count < records_.RowCount()) rowsMoved_.store(true, std::memory_order_relaxed);
      break;
    case Kind::RowChanged:
      rowsMoved_.store(true, std::memory_order_relaxed);
      break;
    case Kind::TextChanged:
    case Kind::ViewChanged:
      break;
  }
}

void RecordTableModel::Sync() {
  const uint64_t layout = layoutChanges_.load(std::memory_order_relaxed);
  if (layout != seenLayout_) {
    // A running sort reads the old layout, so it is stopped before the reset.
    CancelSortThread();
    beginResetModel();
    seenLayout_ = layout;
    headings_.clear();
    for (const std::string& h : records_.ColumnHeadings()) headings_.push_back(QString::fromStdString(h));
    // Counts beyond INT_MAX are capped, since Qt counts rows in int.
    rows_ = static_cast<int>(std::min<size_t>(records_.RowCount(), INT_MAX));
    rowsMoved_ = false;
    order_ = {};  // its room too: a big table's order is 4 bytes a row
    const bool wasSorted = sortColumn_ >= 0;
    sortColumn_ = -1;
    sortWaiting_ = false;
    endResetModel();
    // The arrow, and anything else following the sort, learns that the reset dropped it.
    if (wasSorted) emit sortChanged(-1, sortOrder_);
    emit columnsRebuilt();
    return;
  }
  const int now = static_cast<int>(std::min<size_t>(records_.RowCount(), INT_MAX));
  if (now > rows_) {
    // Rows appended since the last look are announced as one batch, from the old count to the new
    // one.
    beginInsertRows({}, rows_, now - 1);
    rows_ = now;
    endInsertRows();
  }
  // exchange clears the flag even when there are no rows, so a stale flag does not fire later.
  if (rowsMoved_.exchange(false) && rows_ > 0) {
    // The list's rows moved under a sorted order: sort again.
    if (sortColumn_ >= 0) ApplySort();
    // Every cell is marked changed, since Note does not keep which rows moved.
    emit dataChanged(index(0, 0), index(rows_ - 1, columnCount() - 1), {Qt::DisplayRole});
  }
}

// ---- sorting ----

void RecordTableModel::CycleSort(int column) {
  if (column < 0 || column >= tableColumnCount()) return;
  // A new column starts ascending; the same column goes from ascending to descending, then back to
  // the file's order (-1).
  if (column != sortColumn_) {
    sortColumn_ = column;
    sortOrder_ = Qt::AscendingOrder;
  } else if (sortOrder_ == Qt::AscendingOrder) {
    sortOrder_ = Qt::DescendingOrder;
  } else {
    sortColumn_ = -1;
  }
  // Emitted before the sort runs, so the arrow shows what was asked for while sortPending is true.
  emit sortChanged(sortColumn_, sortOrder_);
  ApplySort();
}

void RecordTableModel::SetRowsGrowing(bool growing) {
  growing_ = growing;
  // A sort asked for while rows were arriving starts once they stop.
  if (!growing_ && sortWaiting_) StartSortThread();
}

void RecordTableModel::ApplySort() {
  CancelSortThread();
  sortWaiting_ = false;
  if (sortColumn_ < 0) {
    // The layout changes only if a sorted order was being shown.
    if (!order_.empty()) {
      emit layoutAboutToBeChanged();
      order_.clear();
      emit layoutChanged();
    }
    return;
  }
  if (growing_) {
    sortWaiting_ = true;
    return;
  }
  StartSortThread();
}

void RecordTableModel::StartSortThread() {
  CancelSortThread();
  sortWaiting_ = false;
  sortRunning_ = true;
  sortCancel_ = false;
  const uint64_t generation = ++sortGeneration_;
  const auto column = static_cast<size_t>(sortColumn_);
  const bool descending = sortOrder_ == Qt::DescendingOrder;
  // The thread gets its own copies of column, direction and generation; through this it reads the
  // core list and the sortCancel_ flag.
  sortThread_ = std::thread([this, generation, column, descending] {
    std::vector<uint32_t> order = records_.SortedOrder(column, descending, sortCancel_);
    // A cancelled sort sends nothing back.
    if (sortCancel_) return;
    // The order goes to the window thread by a queued call, so order_ is swapped in there.
    QMetaObject::invokeMethod(
        this, [this, generation, order = std::move(order)]() mutable { FinishSort(generation, std::move(order)); },
        Qt::QueuedConnection);
  });
}

void RecordTableModel::FinishSort(uint64_t generation, std::vector<uint32_t> order) {
  // A result from an earlier request, or from one cancelled since, is dropped.
  if (generation != sortGeneration_) return;
  // The thread has already handed over its result and is ending, so the join does not wait on the
  // sort.
  if (sortThread_.joinable()) sortThread_.join();
  sortRunning_ = false;
  emit layoutAboutToBeChanged();
  order_ = std::move(order);
  emit layoutChanged();
}

void RecordTableModel::CancelSortThread() {
  ++sortGeneration_;  // a result on its way is no longer wanted
  sortRunning_ = false;
  if (!sortThread_.joinable()) return;
  // The flag tells SortedOrder to give up, so the join waits only until the sort notices it.
  sortCancel_ = true;
  sortThread_.join();
}

// ---- the model ----

int RecordTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int RecordTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(headings_.size()) + 1;
}

QVariant RecordTableModel::data(const QModelIndex& index, int role) const {
  // The filler column has no cells, so its indexes give no data.
  if (!index.isValid() || index.column() >= headings_.size()) return {};
  // Maps the shown row through order_; rows past order_, or every row when it is empty, map to
  // themselves.
  const size_t row = SourceRow(index.row());
  const auto column = static_cast<size_t>(index.column());
  switch (role) {
    case Qt::DisplayRole:
      return QString::fromStdString(records_.Display(row, column).text);
    case Qt::ToolTipRole:
      return TooltipText(records_.Describe(row, column));
    case kKindRole:
      return static_cast<int>(records_.CellKind(row, column));
    default:
      return {};
  }
}

QVariant RecordTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  if (section >= 0 && section < headings_.size()) return headings_[section];
  return QString();  // the filler column has an empty heading
}

}  // namespace veltrane
