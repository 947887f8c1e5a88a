/*
 * Builds the Column Mapping dialog over a ColumnMapping that it owns and keeps the widgets in step
 * with it. The constructor lays out every control in dialog units, opens the mapping on the tree
 * item it was given and fills the three-column list from the mapping's rows. A press on the list's
 * viewport is caught by the event filter and turned into a row number for OnListClick, which
 * copies the mapping's answer into the name label, the type box and the Change button. Change and
 * Save hand the type box's text or the save request to the mapping; after a change only the
 * mapping column of the list is rewritten.
 */
#include "app/mapping_dlg.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QMouseEvent>

#include "app/dialog_units.h"
#include "app/icons.h"
#include "core/session.h"

namespace veltrane {

namespace {

// Sets a child's geometry from dialog units, which DialogUnits converts with the dialog's font,
// and hands the widget back so creation, placement and further setup fit in one expression.
template <typename W>
W* Place(W* widget, const DialogUnits& du, int x, int y, int w, int h) {
  widget->setGeometry(du.Rect(x, y, w, h));
  return widget;
}

QTableWidgetItem* Cell(const std::string& text) {
  auto* item = new QTableWidgetItem(QString::fromStdString(text));
  // Enabled and selectable but not editable, so a cell can be picked but never typed into; a type
  // is changed only through the box and button below.
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  return item;
}

}  // namespace

MappingDlg::MappingDlg(RecoverySession& session, TreeItemId selected, QWidget* parent)
    : QDialog(parent), mapping_(session) {
  setObjectName(QStringLiteral("MappingDlg"));
  setWindowTitle(QStringLiteral("Column Mapping"));
  const DialogUnits du(font());
  // The dialog cannot be resized; every position below uses the same units, so a larger font
  // enlarges the whole dialog evenly.
  setFixedSize(du.Size(335, 180));

  // The controls below are children of the dialog, not of this group box; the box only frames them
  // and is lowered at the end.
  auto* group = Place(new QGroupBox(QStringLiteral("Select column name  to change its mapping:"), this), du, 6, 7, 321, 146);
  Place(new QLabel(QStringLiteral("Selected Table:"), this), du, 14, 28, 50, 8)->adjustSize();
  tableEdit_ = Place(new QLineEdit(this), du, 70, 26, 251, 14);
  tableEdit_->setObjectName(QStringLiteral("tableEdit"));
  tableEdit_->setReadOnly(true);
  list_ = Place(new QTableWidget(this), du, 13, 44, 307, 79);
  list_->setObjectName(QStringLiteral("columnList"));
  list_->setShowGrid(true);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->verticalHeader()->hide();
  list_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Rows get a fixed height of the font's line height plus 6 pixels; with a 13-pixel font each row
  // is 19 pixels.
  list_->verticalHeader()->setDefaultSectionSize(QFontMetrics(list_->font()).height() + 6);
  list_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  list_->horizontalHeader()->setStretchLastSection(false);
  // Presses are watched on the viewport, where a table's mouse events arrive.
  list_->viewport()->installEventFilter(this);
  columnLabel_ = Place(new QLabel(QStringLiteral("Column Name:"), this), du, 14, 131, 54, 9);
  columnLabel_->setObjectName(QStringLiteral("columnLabel"));
  typeCombo_ = Place(new QComboBox(this), du, 70, 129, 66, 14);
  typeCombo_->setObjectName(QStringLiteral("typeCombo"));
  typeCombo_->setMaxVisibleItems(8);
  // The offered names, or any type typed in (DECIMAL(10,2)); a column's own
  // type is shown as the file has it, whether offered or not.
  typeCombo_->setEditable(true);
  // Text typed into the box is not added to its list; currentText still returns it for
  // ChangeColumnType.
  typeCombo_->setInsertPolicy(QComboBox::NoInsert);
  for (const std::string& name : MappingTypeNames()) typeCombo_->addItem(QString::fromStdString(name));
  // No entry is shown until a row is picked.
  typeCombo_->setCurrentIndex(-1);
  change_ = Place(new QPushButton(MakeIcon(IconKind::Change), QStringLiteral("Change Column type"), this), du, 141, 128, 90, 18);
  change_->setObjectName(QStringLiteral("changeButton"));
  change_->setEnabled(false);
  // With autoDefault off here and on the others, only OK is the default button, so Enter closes
  // the dialog rather than pressing whichever button has focus.
  change_->setAutoDefault(false);
  save_ = Place(new QPushButton(MakeIcon(IconKind::SaveChanges), QStringLiteral("Save Changes"), this), du, 237, 128, 75, 18);
  save_->setObjectName(QStringLiteral("saveButton"));
  save_->setAutoDefault(false);
  ok_ = Place(new QPushButton(MakeIcon(IconKind::Accept), QStringLiteral("OK"), this), du, 121, 158, 55, 18);
  ok_->setObjectName(QStringLiteral("okButton"));
  ok_->setDefault(true);
  cancel_ = Place(new QPushButton(MakeIcon(IconKind::Cancel), QStringLiteral("Cancel"), this), du, 181, 158, 55, 18);
  cancel_->setObjectName(QStringLiteral("cancelButton"));
  cancel_->setAutoDefault(false);
  // Puts the group box beneath the sibling controls inside its frame so they stay visible and take
  // the clicks.
  group->lower();

  connect(change_, &QPushButton::clicked, this, &MappingDlg::ChangeColumnType);
  connect(save_, &QPushButton::clicked, this, &MappingDlg::SaveMapping);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

  // The mapping must be opened on the selected item before its item text and rows are read.
  mapping_.Open(selected);
  tableEdit_->setText(QString::fromStdString(mapping_.itemText()));
  FillList();
}

void MappingDlg::FillList() {
  const auto& rows = mapping_.rows();
  // With no rows and a negative table position the list gets no columns, not even headings; a
  // table with no rows still gets its three headings.
  if (rows.empty() && mapping_.tablePosition() < 0) {
    list_->setColumnCount(0);
    list_->setRowCount(0);
    return;
  }
  list_->setColumnCount(3);
  list_->setHorizontalHeaderLabels(
      {QStringLiteral("Column Name"), QStringLiteral("Column DataType"), QStringLiteral("Column Mapping")});
  // 100 pixels each, or what the heading needs.
  const QFontMetrics headings(list_->horizontalHeader()->font());
  // A heading measuring 96 pixels gets 112; one measuring 40 gets 100.
  for (int c = 0; c < 3; ++c)
    list_->setColumnWidth(c, std::max(100, headings.horizontalAdvance(list_->horizontalHeaderItem(c)->text()) + 16));
  // Row i of the list is row i of the mapping, so a clicked row number can go straight to
  // SelectRow.
  list_->setRowCount(static_cast<int>(rows.size()));
  for (size_t i = 0; i < rows.size(); ++i) {
    const int r = static_cast<int>(i);
    list_->setItem(r, 0, Cell(rows[i].entry));
    list_->setItem(r, 1, Cell(rows[i].declaredType));
    list_->setItem(r, 2, Cell(rows[i].mappedType));
  }
}

bool MappingDlg::eventFilter(QObject* watched, QEvent* event) {
  // The filter sees the press before the table handles it, so the row comes from the press
  // position, not from the selection; below the last row indexAt gives an invalid index and row
  // -1.
  if (watched == list_->viewport() && event->type() == QEvent::MouseButtonPress) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    OnListClick(list_->indexAt(mouse->position().toPoint()).row());
  }
  // The event is passed on, so the table still selects the row as usual.
  return QDialog::eventFilter(watched, event);
}

void MappingDlg::OnListClick(int row) {
  const ColumnMapping::RowSelection pick = mapping_.SelectRow(row);
  // When the mapping reports that the selection does not apply, the label, the type box and the
  // Change button keep their state.
  if (!pick.applies) return;
  if (pick.showColumn) {
    columnLabel_->setText(QString::fromStdString(pick.columnName));
    typeCombo_->setCurrentText(QString::fromStdString(pick.typeText));
  }
  // The Change button follows the mapping's answer even when the name and type are not shown.
  change_->setEnabled(pick.changeEnabled);
}

void MappingDlg::ChangeColumnType() {
  // Any result other than Changed leaves the list untouched.
  if (mapping_.ChangeColumnType(typeCombo_->currentText().toStdString()) != ColumnMapping::ChangeResult::Changed)
    return;
  const auto& rows = mapping_.rows();
  // Every row's mapping cell is rewritten from the mapping, not only the selected one; a row the
  // list does not have yields a null item and is skipped.
  for (size_t i = 0; i < rows.size(); ++i)
    if (QTableWidgetItem* cell = list_->item(static_cast<int>(i), 2))
      cell->setText(QString::fromStdString(rows[i].mappedType));
}

// Saving is left wholly to the mapping; the dialog stays open and its list is not refreshed.
void MappingDlg::SaveMapping() { mapping_.SaveMapping(); }

}  // namespace veltrane
