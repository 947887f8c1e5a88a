// The record pane in the centre of the window: the record list of a table's
// rows and the read-only text box for the statement of an index, view or
// trigger. Exactly one of the two is visible; the core record list decides
// which, and holds the rows and the text.
#pragma once

#include <QPlainTextEdit>
#include <QSet>
#include <QTableView>
#include <QWidget>

#include "app/record_table_model.h"
#include "core/record_list.h"

namespace veltrane {

// The pane's control: owns the two children and keeps both at its full size.
// The list draws each kind of value apart (NULL grey and italic, blobs in a
// fixed-width font, numbers to the right), sizes its columns to their
// heading and first rows within a limit, and sorts on a click on a heading.
class CQorvixStatic : public QWidget {
  Q_OBJECT

 public:
  CQorvixStatic(RecordList& records, QWidget* parent = nullptr);

  QTableView* recordList() const { return recordList_; }
  QPlainTextEdit* textBox() const { return textBox_; }
  RecordTableModel* model() const { return model_; }

  // Shows the list or the text box, and the text, as the core list has them.
  void ShowFromModel();

  // Widest and narrowest a column gets from its content.
  static constexpr int kMaxColumnWidth = 360;
  static constexpr int kMinColumnWidth = 48;
  // Rows a column's width is measured on.
  static constexpr int kMeasuredRows = 200;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void SetColumnWidths();
  // The hidden row header, of rows of one height.
  void MakeRowHeader();
  // Widens the columns the user has not sized to the rows not measured yet.
  void FitColumns();
  void SetWidth(int column, int width);

  RecordList& records_;
  int measuredRows_ = 0;
  // The most rows the row header has had; past kGiveBackRows it is made
  // anew when the rows go.
  int headerRows_ = 0;
  bool settingWidth_ = false;
  QSet<int> sizedByUser_;
  RecordTableModel* model_;
  QTableView* recordList_;
  QPlainTextEdit* textBox_;
  QFont normalFont_, boldFont_;
};

// The view of the window's single document: hosts the pane's control.
class CQorvixDunmereProjView : public QWidget {
  Q_OBJECT

 public:
  CQorvixDunmereProjView(RecordList& records, QWidget* parent = nullptr);
  CQorvixStatic* pane() const { return pane_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  CQorvixStatic* pane_;
};

}  // namespace veltrane
