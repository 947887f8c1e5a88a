/*
 * Builds the record pane's control: a table view over a RecordTableModel and a read-only text box,
 * kept at the same size, with ShowFromModel choosing which one is visible from the core record
 * list. Column widths start from each heading when the model signals columnsRebuilt, then grow as
 * rows arrive through FitColumns, which measures each column on rows it has not measured yet, up
 * to kMeasuredRows. A column the user drags is kept in sizedByUser_ and left alone until the next
 * rebuild, and settingWidth_ tells the pane's own resizes apart from the user's. Heading clicks go
 * to the model's CycleSort, and the header's arrow is then set from the model.
 */
#include "app/record_pane.h"

#include <QFontDatabase>
#include <QHeaderView>
#include <QResizeEvent>
#include <QStyledItemDelegate>

namespace veltrane {

namespace {

// Width given to the model's filler column, which follows the table columns and takes up the room
// to their right, since the header does not stretch its last section.
constexpr int kFillerColumnWidth = 1500;
// Room for the sort arrow beside a heading.
constexpr int kSortArrowWidth = 18;

using Kind = RecoveredValue::Kind;

// The font a cell of that kind is drawn in.
QFont FontFor(const QFont& base, Kind kind) {
  // A NULL keeps the cell's family and size, turned italic.
  if (kind == Kind::Null) {
    QFont italic = base;
    italic.setItalic(true);
    return italic;
  }
  if (kind == Kind::Blob) {
    // A blob takes the system's fixed-width family but keeps base's size in whichever unit base
    // was set in, pixels or points, so it matches the size of the other cells.
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (base.pixelSize() > 0)
      fixed.setPixelSize(base.pixelSize());
    else
      fixed.setPointSizeF(base.pointSizeF());
    return fixed;
  }
  return base;
}

// Draws a cell after its kind: NULL grey and italic (the text 'NULL' stays
// in normal type), a blob's size and bytes in a fixed-width font, numbers at
// the right.
class ValueDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    const auto kind = static_cast<Kind>(index.data(RecordTableModel::kKindRole).toInt());
    option->font = FontFor(option->font, kind);
    // The metrics are rebuilt from the changed font, so the style measures and elides the text in
    // the font it actually draws.
    option->fontMetrics = QFontMetrics(option->font);
    if (kind == Kind::Null)
      option->palette.setColor(QPalette::Text, option->palette.color(QPalette::PlaceholderText));
    if (kind == Kind::Integer || kind == Kind::Real) option->displayAlignment = Qt::AlignRight | Qt::AlignVCenter;
  }
};

}  // namespace

CQorvixStatic::CQorvixStatic(RecordList& records, QWidget* parent) : QWidget(parent), records_(records) {
  setObjectName(QStringLiteral("CQorvixStatic"));
  // A 14-pixel font for the pane; its bold copy goes to the column headings and the plain one to
  // the text box.
  normalFont_ = QFont(QStringLiteral("Arial"));
  normalFont_.setPixelSize(14);
  boldFont_ = normalFont_;
  boldFont_.setWeight(QFont::Bold);

  // The model and both views are children of this control and go with it.
  model_ = new RecordTableModel(records_, this);
  recordList_ = new QTableView(this);
  recordList_->setObjectName(QStringLiteral("recordList"));
  recordList_->setModel(model_);
  recordList_->setItemDelegate(new ValueDelegate(recordList_));
  recordList_->setShowGrid(true);
  recordList_->setSelectionBehavior(QAbstractItemView::SelectRows);
  recordList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  recordList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  recordList_->setWordWrap(false);
  recordList_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  recordList_->setContextMenuPolicy(Qt::PreventContextMenu);
  // Made before the columns are sized, so every row has one fixed height from the start.
  MakeRowHeader();
  recordList_->horizontalHeader()->setFont(boldFont_);
  recordList_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  recordList_->horizontalHeader()->setHighlightSections(false);
  recordList_->horizontalHeader()->setStretchLastSection(false);
  recordList_->horizontalHeader()->setSectionsClickable(true);
  recordList_->horizontalHeader()->setSortIndicatorShown(true);
  // Column -1 shows no arrow at first: the rows start in the file's order.
  recordList_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  // Hidden at first; ShowFromModel decides which child is visible.
  recordList_->hide();

  textBox_ = new QPlainTextEdit(this);
  textBox_->setObjectName(QStringLiteral("textBox"));
  textBox_->setReadOnly(true);
  textBox_->setFont(normalFont_);
  textBox_->setLineWrapMode(QPlainTextEdit::NoWrap);
  textBox_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  textBox_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  textBox_->show();

  QHeaderView* header = recordList_->horizontalHeader();
  // columnsRebuilt comes after a model reset, so widths are measured anew from the headings;
  // rowsInserted extends the measuring to each new batch of rows.
  connect(model_, &RecordTableModel::columnsRebuilt, this, &CQorvixStatic::SetColumnWidths);
  connect(model_, &QAbstractItemModel::rowsInserted, this, &CQorvixStatic::FitColumns);
  // A sort applied or cleared changes which record each row shows, so the old selection is dropped
  // rather than left on different records.
  connect(model_, &QAbstractItemModel::layoutChanged, recordList_, &QAbstractItemView::clearSelection);
  connect(header, &QHeaderView::sectionResized, this, [this](int column) {
    // Only a user's drag is recorded: SetWidth raises settingWidth_ around its own resizes, and
    // the filler column, at index tableColumnCount, is never added.
    if (!settingWidth_ && column < model_->tableColumnCount()) sizedByUser_.insert(column);
  });
  // The header's own arrow follows the model, whatever was clicked.
  auto showSort = [header, this] { header->setSortIndicator(model_->sortColumn(), model_->sortOrder()); };
  connect(header, &QHeaderView::sectionClicked, this, [this, showSort](int column) {
    model_->CycleSort(column);
    showSort();
  });
  // Sync also emits sortChanged when a reset drops the sort, which keeps the arrow in step then as
  // well.
  connect(model_, &RecordTableModel::sortChanged, this, showSort);
  // Sizes whatever columns the model already has when the pane is built.
  SetColumnWidths();
}

void CQorvixStatic::MakeRowHeader() {
  auto* rows = new QHeaderView(Qt::Vertical, recordList_);
  recordList_->setVerticalHeader(rows);  // the old one goes, with what it kept per row
  rows->hide();
  // Rows of one height: the view never measures a row, whatever the count.
  rows->setSectionResizeMode(QHeaderView::Fixed);
  // Height is the font's line height plus 6 pixels; a 16-pixel line gives rows 22 pixels high.
  rows->setDefaultSectionSize(QFontMetrics(recordList_->font()).height() + 6);
  // The new header holds no rows yet, so the count of rows it has had starts again from zero.
  headerRows_ = 0;
}

void CQorvixStatic::SetWidth(int column, int width) {
  // The flag marks this resize as the pane's own, so the sectionResized handler does not take it
  // for a drag by the user.
  settingWidth_ = true;
  recordList_->setColumnWidth(column, width);
  settingWidth_ = false;
}

void CQorvixStatic::SetColumnWidths() {
  // The rows went (a new preview, another file): the row header keeps room
  // for every row it had, so a big table's header is made anew, and what the
  // rows held is given back to the system.
  if (static_cast<size_t>(headerRows_) >= kGiveBackRows) {
    MakeRowHeader();
    GiveBackFreedMemory();
  }
  const int tableColumns = model_->tableColumnCount();
  // A rebuild forgets user widths and measured rows, since the columns may now be different ones.
  sizedByUser_.clear();
  measuredRows_ = 0;
  const QFontMetrics heading(recordList_->horizontalHeader()->font());
  // Header margin on both sides plus 4 pixels; with a margin of 4 and the arrow's room, a heading
  // 60 pixels wide gets 60 + 12 + 18 = 90, inside the clamp of 48 to 360.
  const int padding = 2 * recordList_->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, recordList_) + 4;
  for (int c = 0; c < tableColumns; ++c) {
    const int width = heading.horizontalAdvance(model_->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString()) +
                      padding + kSortArrowWidth;
    SetWidth(c, std::clamp(width, kMinColumnWidth, kMaxColumnWidth));
  }
  // The filler column sits at index tableColumns, just after the last table column.
  SetWidth(tableColumns, kFillerColumnWidth);
  // Measures the rows already there, starting from row 0 because measuredRows_ was just reset.
  FitColumns();
}

void CQorvixStatic::FitColumns() {
  // Keeps the highest row count seen; SetColumnWidths compares it with kGiveBackRows to decide
  // whether the row header is replaced.
  headerRows_ = std::max(headerRows_, model_->rowCount());
  const int rows = std::min(model_->rowCount(), kMeasuredRows);
  // Nothing new to measure: no rows arrived, or the first kMeasuredRows are measured already, so
  // later batches cost nothing here.
  if (rows <= measuredRows_) return;
  const QFont base = recordList_->font();
  // One set of metrics per drawing font, indexed 0 plain, 1 NULL, 2 blob, as FontFor draws them.
  const QFontMetrics metrics[] = {QFontMetrics(base), QFontMetrics(FontFor(base, Kind::Null)),
                                  QFontMetrics(FontFor(base, Kind::Blob))};
  // The text's margins inside a cell, as the style draws them, and a little air.
  const int padding = 2 * (recordList_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, recordList_) + 1) + 8;
  for (int c = 0; c < model_->tableColumnCount(); ++c) {
    if (sizedByUser_.contains(c)) continue;
    // Widths only grow: each column starts from its current width, so a heading wider than every
    // value keeps its width.
    int width = recordList_->columnWidth(c);
    // Stops early once a column reaches kMaxColumnWidth, since no further row can widen it.
    for (int r = measuredRows_; r < rows && width < kMaxColumnWidth; ++r) {
      const QModelIndex index = model_->index(r, c);
      const auto kind = static_cast<Kind>(index.data(RecordTableModel::kKindRole).toInt());
      const QFontMetrics& m = metrics[kind == Kind::Null ? 1 : kind == Kind::Blob ? 2 : 0];
      // Each value's width is capped at the maximum; with a padding of 14, a text 400 pixels wide
      // gives min(360, 414) = 360.
      width = std::max(width, std::min(kMaxColumnWidth, m.horizontalAdvance(index.data().toString()) + padding));
    }
    SetWidth(c, width);
  }
  // The next call starts at this row, so each row is measured once per rebuild.
  measuredRows_ = rows;
}

void CQorvixStatic::ShowFromModel() {
  const bool list = records_.ListVisible();
  recordList_->setVisible(list);
  textBox_->setVisible(!list);
  const QString text = QString::fromStdString(records_.Text());
  // The text is replaced only when it differs, so the box keeps its scroll position and cursor
  // while nothing changed.
  if (textBox_->toPlainText() != text) textBox_->setPlainText(text);
}

void CQorvixStatic::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Both children cover the whole control; the hidden one is kept sized too, so showing it needs
  // no layout.
  recordList_->setGeometry(0, 0, width(), height());
  textBox_->setGeometry(0, 0, width(), height());
}

CQorvixDunmereProjView::CQorvixDunmereProjView(RecordList& records, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("CQorvixDunmereProjView"));
  // The pane is a child of this view, which sizes it to its full area on each resize.
  pane_ = new CQorvixStatic(records, this);
}

void CQorvixDunmereProjView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  pane_->setGeometry(0, 0, width(), height());
}

}  // namespace veltrane
