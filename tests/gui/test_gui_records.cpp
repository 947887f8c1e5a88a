// The record pane as a user meets it: values drawn as they are (NULL apart
// from the text 'NULL', blobs as bytes even in a UTF-16 file, reals exact),
// tooltips, column widths, sorting by a click on a heading, statements shown
// whole, a clean window for every Open and the list kept after a save.
#include <sqlite3.h>

#include <QHeaderView>
#include <QRegularExpression>
#include <QTest>

#include "app/bars.h"
#include "app/object_tree_model.h"
#include "app/panes.h"
#include "app/record_pane.h"
#include "core/text.h"
#include "tests/gui/gui_support.h"

using namespace veltrane;
using namespace veltrane::guitest;
using Kind = RecoveredValue::Kind;

class RecordsTest : public QObject {
  Q_OBJECT

 private slots:
  void valuesAreDrawnAsTheyAre();
  void columnsFollowTheirContent();
  void clickingAHeadingSorts();
  void statementsAreShownWhole();
  void aSecondOpenStartsFromACleanWindow();
  void theListIsKeptAfterASave();

 private:
  // A UTF-16 file whose table v holds one value of each kind.
  QString MakeValues(const std::string& folder);
};

namespace {

// The rows of table v, as SQLite writes them; the list shows them in this order.
const char* const kValues =
    "CREATE TABLE v(id INTEGER PRIMARY KEY, x, note);"
    "CREATE INDEX v_part ON v(x) WHERE x IS NOT NULL;"
    "INSERT INTO v VALUES(1, NULL, 'a');"
    "INSERT INTO v VALUES(2, 'NULL', 'b');"
    "INSERT INTO v VALUES(3, x'68006900', 'c');"
    "INSERT INTO v VALUES(4, 0.1, 'd');"
    "INSERT INTO v VALUES(5, 1.0, 'e');"
    "INSERT INTO v VALUES(6, 1e100, 'f');"
    "INSERT INTO v VALUES(7, 42, 'g');"
    "INSERT INTO v VALUES(8, 'two' || char(10) || 'lines', 'h');"
    // A REAL column stores a whole real as an integer; SQLite reads a real.
    "CREATE TABLE w(r REAL);"
    "INSERT INTO w VALUES(1.0), (2.5), (42), (NULL);";

bool MakeDatabase(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

QStringList Column(RecordTableModel* m, int column, int role = Qt::DisplayRole) {
  QStringList values;
  for (int r = 0; r < m->rowCount(); ++r) values << m->data(m->index(r, column), role).toString();
  return values;
}

// The cell as it is on screen.
QImage Shot(QTableView* view, int row, int column) {
  return view->viewport()->grab(view->visualRect(view->model()->index(row, column))).toImage();
}

// The darkest lightness and the leftmost column of the pixels of the text.
struct Ink {
  int darkest = 255;
  int left = -1;
};
Ink InkOf(const QImage& image) {
  Ink ink;
  const int background = QColor(image.pixel(1, image.height() / 2)).lightness();
  for (int x = 0; x < image.width(); ++x)
    for (int y = 2; y < image.height() - 2; ++y) {
      const int l = QColor(image.pixel(x, y)).lightness();
      if (l < background - 60) {
        ink.darkest = std::min(ink.darkest, l);
        if (ink.left < 0) ink.left = x;
      }
    }
  return ink;
}

void ClickHeading(QTableView* view, int column) {
  QHeaderView* header = view->horizontalHeader();
  const QPoint at(header->sectionViewportPosition(column) + std::min(header->sectionSize(column) / 2, 20),
                  header->height() / 2);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
}

}  // namespace

QString RecordsTest::MakeValues(const std::string& folder) {
  const std::string path = folder + "/values16.db";
  if (!MakeDatabase(path, std::string("PRAGMA encoding='UTF-16le';") + kValues)) return {};
  return QString::fromStdString(path);
}

void RecordsTest::valuesAreDrawnAsTheyAre() {
  Window w;
  const QString file = MakeValues(w.dir.path());
  QVERIFY(w.OpenThroughDialog(file));
  w.ClickLabel(w.Find(w.session().tablesRoot, "v"));
  QVERIFY(w.WaitIdle());
  CQorvixStatic* pane = w.frame().recordPane();
  RecordTableModel* m = pane->model();
  QCOMPARE(m->rowCount(), 8);
  QCOMPARE(Column(m, 1), (QStringList{"NULL", "NULL", "4 bytes: 68 00 69 00", "0.1", "1.0", "1e+100", "42",
                                      QStringLiteral("two\u21B5lines")}));
  const QList<Kind> kinds = {Kind::Null, Kind::Text,    Kind::Blob,    Kind::Real,
                             Kind::Real, Kind::Real,    Kind::Integer, Kind::Text};
  for (int r = 0; r < kinds.size(); ++r)
    QCOMPARE(static_cast<Kind>(m->data(m->index(r, 1), RecordTableModel::kKindRole).toInt()), kinds[r]);

  // On screen NULL is not the text 'NULL': lighter (grey) ink; numbers at the right.
  QTableView* view = pane->recordList();
  view->clearSelection();
  view->setCurrentIndex({});
  QCoreApplication::processEvents();
  const QImage null = Shot(view, 0, 1), text = Shot(view, 1, 1), real = Shot(view, 3, 1);
  QVERIFY(null != text);
  QVERIFY2(InkOf(null).darkest > InkOf(text).darkest + 40,
           qPrintable(QStringLiteral("%1 vs %2").arg(InkOf(null).darkest).arg(InkOf(text).darkest)));
  QVERIFY(InkOf(real).left > real.width() / 2);
  QVERIFY(InkOf(text).left < text.width() / 2);

  w.ClickLabel(w.Find(w.session().tablesRoot, "w"));
  QVERIFY(w.WaitIdle());
  QCOMPARE(Column(m, 0), (QStringList{"1.0", "2.5", "42.0", "NULL"}));
  w.ClickLabel(w.Find(w.session().tablesRoot, "v"));
  QVERIFY(w.WaitIdle());

  // The tooltip names the storage class and keeps the value as it is.
  const QString tip = m->data(m->index(7, 1), Qt::ToolTipRole).toString();
  QVERIFY2(tip.contains(QStringLiteral("TEXT, 9 characters\ntwo\nlines")), qPrintable(tip));
  QVERIFY(m->data(m->index(2, 1), Qt::ToolTipRole).toString().contains(QStringLiteral("BLOB, 4 bytes")));
  QVERIFY(m->data(m->index(0, 1), Qt::ToolTipRole).toString().contains(QStringLiteral("NULL")));
}

void RecordsTest::columnsFollowTheirContent() {
  Window w;
  const std::string path = w.dir.File("widths.db");
  QVERIFY(MakeDatabase(path, "CREATE TABLE t(n INTEGER, long_text TEXT, mid TEXT);"
                             "INSERT INTO t VALUES(1, 'short', 'abc');"
                             "INSERT INTO t VALUES(2, replace(printf('%.400c', 'x'), 'x', 'word '), "
                             "'twenty-five characters..');"));
  QVERIFY(w.OpenThroughDialog(QString::fromStdString(path)));
  w.ClickLabel(w.Find(w.session().tablesRoot, "t"));
  QVERIFY(w.WaitIdle());
  QTableView* view = w.frame().recordPane()->recordList();
  const int n = view->columnWidth(0), longText = view->columnWidth(1), mid = view->columnWidth(2);
  QVERIFY2(n < 80, qPrintable(QString::number(n)));
  QCOMPARE(longText, CQorvixStatic::kMaxColumnWidth);
  const int midText = view->fontMetrics().horizontalAdvance(QStringLiteral("twenty-five characters.."));
  QVERIFY2(mid > midText && mid < midText + 40, qPrintable(QStringLiteral("%1 for %2").arg(mid).arg(midText)));

  // A width the user set lasts until the next preview.
  view->horizontalHeader()->resizeSection(2, 300);
  w.ClickLabel(w.Find(w.session().tablesRoot, "t"));
  QVERIFY(w.WaitIdle());
  QVERIFY(view->columnWidth(2) < 300);  // a new preview sizes afresh
}

void RecordsTest::clickingAHeadingSorts() {
  Window w;
  QVERIFY(w.OpenThroughDialog(MakeValues(w.dir.path())));
  w.ClickLabel(w.Find(w.session().tablesRoot, "v"));
  QVERIFY(w.WaitIdle());
  QTableView* view = w.frame().recordPane()->recordList();
  RecordTableModel* m = w.frame().recordPane()->model();
  const QStringList fileOrder = Column(m, 2);
  auto sorted = [&] { return WaitFor([&] { return !m->sortPending(); }) ? Column(m, 2) : QStringList{"timeout"}; };

  // SQLite's order: NULL, numbers by value, texts, blobs.
  ClickHeading(view, 1);
  QCOMPARE(sorted(), (QStringList{"a", "d", "e", "g", "f", "b", "h", "c"}));
  QCOMPARE(view->horizontalHeader()->sortIndicatorSection(), 1);
  QCOMPARE(view->horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);
  ClickHeading(view, 1);
  QCOMPARE(sorted(), (QStringList{"c", "h", "b", "f", "g", "e", "d", "a"}));
  QCOMPARE(view->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
  ClickHeading(view, 1);
  QCOMPARE(sorted(), fileOrder);
  QCOMPARE(view->horizontalHeader()->sortIndicatorSection(), -1);
  // The filler column sorts nothing.
  ClickHeading(view, 3);
  QCOMPARE(sorted(), fileOrder);
  QCOMPARE(view->horizontalHeader()->sortIndicatorSection(), -1);
}

void RecordsTest::statementsAreShownWhole() {
  Window w;
  QVERIFY(w.OpenThroughDialog(MakeValues(w.dir.path())));
  RecoverySession& s = w.session();
  w.ClickLabel(s.tree.FirstChild(s.indexesRoot));
  QVERIFY(w.WaitIdle());
  QCOMPARE(w.frame().recordPane()->textBox()->toPlainText(),
           QStringLiteral("CREATE INDEX v_part ON v(x) WHERE x IS NOT NULL"));
}

void RecordsTest::aSecondOpenStartsFromACleanWindow() {
  Window w;
  QVERIFY(w.OpenThroughDialog(CopyFixture("sqlite3/ps512_utf8.db", w.dir.path())));
  w.ClickLabel(w.Find(w.session().tablesRoot, "people"));
  QVERIFY(w.WaitIdle());
  RecordTableModel* m = w.frame().recordPane()->model();
  QCOMPARE(m->tableColumnCount(), 6);
  ClickHeading(w.frame().recordPane()->recordList(), 2);
  QVERIFY(WaitFor([&] { return !m->sortPending(); }));

  // The next file starts from nothing: one file in the tree, no column, no
  // row, no sort, its path in the caption.
  const QString second = CopyFixture("sqlite2/basic.db", w.dir.path());
  QVERIFY(w.OpenThroughDialog(second));
  QCOMPARE(w.session().tree.Children(kTreeRoot).size(), size_t{1});
  QCOMPARE(m->tableColumnCount(), 0);
  QCOMPARE(m->rowCount(), 0);
  QCOMPARE(m->sortColumn(), -1);
  QVERIFY(w.frame().recordPane()->textBox()->isVisible());
  QCOMPARE(w.frame().captionBar()->text(), second);

  // Its table shows its own headings only.
  const TreeItemId people = w.Find(w.session().tablesRoot, "people");
  w.ClickLabel(people);
  QVERIFY(w.WaitIdle());
  const size_t columns =
      ParseTableDescriptor(w.session().parser->tableDescriptors.at(w.session().tree.Data(people))).columns.size();
  QCOMPARE(m->tableColumnCount(), static_cast<int>(columns));
  QCOMPARE(m->rowCount(), 10);
}

void RecordsTest::theListIsKeptAfterASave() {
  Window w;
  QVERIFY(w.OpenThroughDialog(CopyFixture("sqlite3/ps512_utf8.db", w.dir.path())));
  const TreeItemId people = w.Find(w.session().tablesRoot, "people");
  w.ClickLabel(people);
  QVERIFY(w.WaitIdle());
  const QString caption = w.frame().captionBar()->text();
  QCOMPARE(caption, QString::fromStdString(w.session().tree.Text(people)) + QStringLiteral("[200]"));
  w.ClickCheckBox(people);
  QTest::mouseClick(w.frame().ribbon()->button(kCommandSave), Qt::LeftButton);
  QVERIFY(w.WaitIdle());
  QVERIFY(QFileInfo::exists(QString::fromStdString(w.dir.File("Repaired_ps512_utf8.db"))));
  RecordTableModel* m = w.frame().recordPane()->model();
  QCOMPARE(m->rowCount(), 200);
  QCOMPARE(m->tableColumnCount(), 6);
  QVERIFY(w.frame().recordPane()->recordList()->isVisible());
  QCOMPARE(w.frame().captionBar()->text(), caption);
}

QTEST_MAIN(RecordsTest)
#include "test_gui_records.moc"
