/*
 * Builds the two docking panes and the controls inside them. The object tree paints through a
 * delegate that redraws a selected row's check box in the unselected look, and reuses that
 * delegate to lay out each item for hit testing, so a press is classed as label, check box, icon
 * or elsewhere from the rectangles actually drawn. labelClicked is emitted only for a left press
 * on the label. The log list marks separator rows with a private data role that its own delegate
 * paints as a horizontal rule, and the tree sits inside a holder that draws a one-pixel frame.
 */
#include "app/panes.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace veltrane {

namespace {

// Lets the tree ask how an item is laid out.
class TreeItemDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // Exposes the protected initStyleOption so the tree can fill an option exactly as painting does.
  void Prepare(QStyleOptionViewItem* option, const QModelIndex& index) const { initStyleOption(option, index); }

  // Some styles draw the check mark of a selected row in the selection's text
  // colour, which hides it in a white box: the box is drawn again as on an
  // unselected row.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyledItemDelegate::paint(painter, option, index);
    // Unselected rows are left as the base class drew them.
    if (!(option.state & QStyle::State_Selected)) return;
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    // Rows without a check box need no second pass.
    if (!(item.features & QStyleOptionViewItem::HasCheckIndicator)) return;
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    QStyleOptionViewItem box = item;
    box.rect = style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &item, widget);
    // The box loses the selected and focus states so the style picks the normal colours.
    box.state = box.state & ~QStyle::State_Selected & ~QStyle::State_HasFocus;
    box.state &= ~(QStyle::State_On | QStyle::State_Off | QStyle::State_NoChange);
    // The old on, off and partial bits are replaced from the row's check state: Checked is On,
    // Unchecked is Off and PartiallyChecked is NoChange.
    box.state |= item.checkState == Qt::Checked     ? QStyle::State_On
                 : item.checkState == Qt::Unchecked ? QStyle::State_Off
                                                     : QStyle::State_NoChange;
    // The widget's palette is used rather than the row's option palette.
    box.palette = widget ? widget->palette() : QApplication::palette();
    style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &box, painter, widget);
  }
};

// Marks the log list's separators.
constexpr int kSeparatorRole = Qt::UserRole + 1;

// Draws a separator of the log list as a rule across the middle of its row.
class LogLineDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    if (!index.data(kSeparatorRole).toBool()) {
      QStyledItemDelegate::paint(painter, option, index);
      return;
    }
    painter->save();
    painter->setPen(QPen(option.palette.color(QPalette::Mid), 1));
    // A rule across the row's vertical middle, inset 2 pixels at each end: for a row spanning x 0
    // to 299 it runs from 2 to 297; no background or selection is drawn for it.
    const int y = option.rect.center().y();
    painter->drawLine(option.rect.left() + 2, y, option.rect.right() - 2, y);
    painter->restore();
  }
};

// A frame of one pixel in the shadow colour around its only child.
class FramedHolder : public QWidget {
 public:
  explicit FramedHolder(QWidget* child, QWidget* parent = nullptr) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    // The 1-pixel margins leave room for the frame drawn in paintEvent.
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(child);
    // Focus given to the holder goes to the child.
    setFocusProxy(child);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(palette().color(QPalette::Dark));
    // QRect's right and bottom are inclusive and a one-pixel pen's drawRect covers one pixel past
    // the width, so shrinking by one keeps the frame inside: a 200 x 100 holder gets a frame over
    // x 0 to 199 and y 0 to 99.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
};

}  // namespace

CXHtmlTree::CXHtmlTree(QWidget* parent) : QTreeView(parent) {
  setObjectName(QStringLiteral("CXHtmlTree"));
  // OptionFor casts the item delegate to this type, so it must not be replaced.
  setItemDelegate(new TreeItemDelegate(this));
  setHeaderHidden(true);
  setRootIsDecorated(true);
  setItemsExpandable(true);
  setExpandsOnDoubleClick(true);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setIconSize(QSize(16, 16));
  setFrameShape(QFrame::NoFrame);
  // No context menu is shown; a right press only selects, in mousePressEvent.
  setContextMenuPolicy(Qt::PreventContextMenu);
  setAllColumnsShowFocus(true);
}

QStyleOptionViewItem CXHtmlTree::OptionFor(const QModelIndex& index) const {
  QStyleOptionViewItem option;
  // The view's base option; the delegate then adds the item's text, icon and check box as it does
  // for painting.
  initViewItemOption(&option);
  option.rect = visualRect(index);
  static_cast<const TreeItemDelegate*>(itemDelegate())->Prepare(&option, index);
  return option;
}

QRect CXHtmlTree::LabelRect(const QModelIndex& index) const {
  if (!index.isValid()) return {};
  const QStyleOptionViewItem option = OptionFor(index);
  QRect text = style()->subElementRect(QStyle::SE_ItemViewItemText, &option, this);
  // The label is the text itself, not the rest of the row.
  const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
  const int width = option.fontMetrics.horizontalAdvance(option.text) + 2 * margin;
  // Only narrowed, never widened, and the left edge is kept: a 60-pixel text with a 3-pixel margin
  // gives 66 pixels in a text rectangle of 200.
  if (text.width() > width) text.setWidth(width);
  return text;
}

QRect CXHtmlTree::CheckBoxRect(const QModelIndex& index) const {
  if (!index.isValid()) return {};
  const QStyleOptionViewItem option = OptionFor(index);
  return style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, this);
}

CXHtmlTree::Hit CXHtmlTree::HitTest(const QPoint& pos, QModelIndex* hitIndex) const {
  const QModelIndex index = indexAt(pos);
  if (hitIndex) *hitIndex = index;
  if (!index.isValid()) return Hit::Nothing;
  // The label is tested first, then the check box, then the icon, so where rectangles overlap the
  // earlier one wins.
  if (LabelRect(index).contains(pos)) return Hit::Label;
  if (CheckBoxRect(index).contains(pos)) return Hit::CheckBox;
  const QStyleOptionViewItem option = OptionFor(index);
  if (style()->subElementRect(QStyle::SE_ItemViewItemDecoration, &option, this).contains(pos)) return Hit::Icon;
  // Any other point in the row, such as the space right of a short label.
  return Hit::Elsewhere;
}

void CXHtmlTree::mousePressEvent(QMouseEvent* event) {
  QModelIndex index;
  // The hit is taken before the base handler runs, from the layout as it was when pressed.
  const Hit hit = HitTest(event->position().toPoint(), &index);
  // The base handler runs for every press, so selection, expanding and check toggling work as
  // usual before the steps below.
  QTreeView::mousePressEvent(event);
  if (event->button() == Qt::RightButton && index.isValid()) {
    // A right press makes the item current and stops there; no menu follows.
    setCurrentIndex(index);
    return;
  }
  if (event->button() == Qt::LeftButton && hit == Hit::Label) {
    setCurrentIndex(index);
    // A left press on the label both sets the current item and emits labelClicked.
    emit labelClicked(index);
  }
}

CFileView::CFileView(QWidget* parent) : QDockWidget(QStringLiteral("SQLite Database Objects"), parent) {
  setObjectName(QStringLiteral("CFileView"));
  // The pane can be moved and floated but has no close button.
  setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
  tree_ = new CXHtmlTree;
  auto* holder = new FramedHolder(tree_);
  setWidget(holder);
  // Focus given to the pane goes to the tree.
  setFocusProxy(tree_);
}

CQorvixListCtrl::CQorvixListCtrl(QWidget* parent) : QListWidget(parent) {
  setObjectName(QStringLiteral("CQorvixListCtrl"));
  setSelectionMode(QAbstractItemView::SingleSelection);
  setUniformItemSizes(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setContextMenuPolicy(Qt::PreventContextMenu);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setItemDelegate(new LogLineDelegate(this));
}

void CQorvixListCtrl::AppendLine(const QString& text) { addItem(text); }

void CQorvixListCtrl::AppendSeparator() {
  auto* rule = new QListWidgetItem;
  // With no flags the rule can be neither selected nor enabled.
  rule->setFlags(Qt::NoItemFlags);
  rule->setData(kSeparatorRole, true);
  addItem(rule);
}

bool CQorvixListCtrl::IsSeparator(int row) const {
  const QListWidgetItem* line = item(row);
  // Rows out of range are not separators.
  return line != nullptr && line->data(kSeparatorRole).toBool();
}

QStringList CQorvixListCtrl::Lines() const {
  QStringList lines;
  // Separators are included, each as an empty string, so the positions in the returned list match
  // the rows.
  for (int i = 0; i < count(); ++i) lines << item(i)->text();
  return lines;
}

COutputWnd::COutputWnd(QWidget* parent) : QDockWidget(QStringLiteral("Output"), parent) {
  setObjectName(QStringLiteral("COutputWnd"));
  // Like the tree pane, movable and floatable with no close button; the list is set directly, with
  // no frame holder.
  setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
  list_ = new CQorvixListCtrl;
  setWidget(list_);
  setFocusProxy(list_);
}

}  // namespace veltrane
