// Recoveries through the window with the real parsers on the shared
// fixtures: open through the dialog, scan, preview tables and statements,
// the linked check boxes, Stop, save the checked objects, Map Column, and a
// million-row preview that keeps the window running.
#include <sqlite3.h>

#include <QHeaderView>
#include <QProgressBar>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <set>

#include "app/bars.h"
#include "app/file_setting_dlg.h"
#include "app/mapping_dlg.h"
#include "app/object_tree_model.h"
#include "app/panes.h"
#include "app/record_pane.h"
#include "core/text.h"
#include "tests/gui/gui_support.h"

using namespace veltrane;
using namespace veltrane::guitest;

// Qt Test runs each private slot below as one test, in declaration order, after initTestCase; the
// million-row file that initTestCase builds into data_ is shared by the stopped save, the Stop
// test and the million-row preview.
class RecoveryTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs once before every other slot, so the slow million-row build happens a single time and a
  // failure there is reported before any test that needs big_.
  void initTestCase();
  void scanFillsTheTree();
  void clickingATableShowsItsRows();
  void clickingAnIndexShowsItsStatement();
  void checkBoxesArrowsAndGroupsStartNoPreview();
  void checkingAGroupChecksItsObjects();
  void saveWritesTheCheckedObjects();
  void saveWithNothingCheckedWritesNothing();
  void partialSavesAreToldAsSuch();
  void mappedTypesReachTheRepairedTable();
  void sqlite2FilesAreRecoveredToo();
  void aDestroyedHeaderIsParsedWithTheUsersChoice();
  void stopEndsALongPreview();
  void millionRowPreviewKeepsTheWindowRunning();

 private:
  // Holds big.db for the whole run; a stopped save of big writes Repaired_big.db here too, beside
  // its source, which is why partialSavesAreToldAsSuch removes that file itself.
  test::TempDir data_;
  QString big_;  // a table of a million rows, made with the SQLite library
};

namespace {

// Large enough that a preview or save is still running when Stop is clicked, and that text order
// shows: "row 1", "row 10", "row 100" come first and "row 999999" comes last.
constexpr int kBigRows = 1000000;

// Builds table big with ids 1..rows from the INTEGER PRIMARY KEY, name "row i" and n = i*7 (row 3
// is ("row 3", 21)); returns false as soon as any step fails, since every later step is chained on
// ok.
bool MakeBigDatabase(const std::string& path, int rows) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  // page_size is set before the CREATE so the new file gets 4096-byte pages; with the journal and
  // sync off and all inserts in one BEGIN/COMMIT, a million rows are written quickly.
  bool ok = sqlite3_exec(db, "PRAGMA page_size=4096; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                             "CREATE TABLE big(id INTEGER PRIMARY KEY, name TEXT, n INTEGER); BEGIN;",
                         nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_stmt* insert = nullptr;
  // One prepared statement is reused for every row instead of parsing the INSERT a million times.
  ok = ok && sqlite3_prepare_v2(db, "INSERT INTO big(name, n) VALUES(?, ?)", -1, &insert, nullptr) == SQLITE_OK;
  for (int i = 1; ok && i <= rows; ++i) {
    const std::string name = "row " + std::to_string(i);
    // SQLITE_TRANSIENT makes SQLite copy the text, because name is destroyed at the end of each
    // pass.
    sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 2, i * 7);
    ok = sqlite3_step(insert) == SQLITE_DONE;
    // Reset is needed before the statement can step again; the next pass rebinds both parameters.
    sqlite3_reset(insert);
  }
  // Reached on every path; finalizing a null statement after a failed prepare is a no-op in
  // SQLite.
  sqlite3_finalize(insert);
  // COMMIT runs only if every insert succeeded; otherwise closing leaves the open transaction
  // uncommitted.
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// Runs one query on a database and returns the first column of every row.
QStringList Query(const QString& path, const char* sql) {
  QStringList out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // The handle is closed even when the open fails, since SQLite may still have allocated one.
    sqlite3_close(db);
    return {QStringLiteral("<cannot open>")};
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK) {
    // Only column 0 is read; a NULL value gives a null text pointer and so an empty string.
    while (sqlite3_step(stmt) == SQLITE_ROW)
      out << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
  } else {
    out << QStringLiteral("<error> ") + QString::fromUtf8(sqlite3_errmsg(db));
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return out;
}

// Trim makes each label compare equal to the bare object name whatever padding the tree text
// carries.
QStringList Labels(RecoverySession& s, TreeItemId group) {
  QStringList labels;
  for (TreeItemId child : s.tree.Children(group)) labels << QString::fromStdString(std::string(Trim(s.tree.Text(child))));
  return labels;
}

// The values of one column of the record list.
QStringList Column(CMainFrame& f, int column) {
  RecordTableModel* m = f.recordPane()->model();
  QStringList values;
  for (int r = 0; r < m->rowCount(); ++r) values << m->data(m->index(r, column), Qt::DisplayRole).toString();
  return values;
}

// Non-string truth cells become empty strings, which matches what Query returns for a NULL read
// back from the repaired file.
QStringList TruthColumn(const std::string& fixture, const std::string& table, size_t column) {
  const nlohmann::json truth = test::LoadJson(test::FixturePath(fixture));
  QStringList values;
  for (const auto& row : truth["tables"][table]["rows"])
    values << (row[column].is_string() ? QString::fromStdString(row[column].get<std::string>()) : QString());
  return values;
}

// A text column of the truth as a list cell shows it (NULL included).
QStringList TruthShown(const std::string& fixture, const std::string& table, size_t column) {
  const nlohmann::json truth = test::LoadJson(test::FixturePath(fixture));
  QStringList shown;
  for (const auto& row : truth["tables"][table]["rows"]) {
    const RecoveredValue value =
        row[column].is_string() ? RecoveredValue::Text(row[column].get<std::string>()) : RecoveredValue::Null();
    shown << QString::fromStdString(CellText(value));
  }
  return shown;
}

// Takes the list by value and sorts it, so comparisons ignore the row order of the list, the query
// or the truth file.
QStringList Sorted(QStringList list) {
  list.sort();
  return list;
}

}  // namespace

void RecoveryTest::initTestCase() {
  // big.db goes in data_, not in a per-test Window folder, because several tests open it.
  big_ = QString::fromStdString(data_.File("big.db"));
  QVERIFY(MakeBigDatabase(big_.toStdString(), kBigRows));
}

void RecoveryTest::scanFillsTheTree() {
  Window w;
  const QString source = CopyFixture("sqlite3/ps512_utf8.db", w.dir.path());
  QVERIFY(w.OpenThroughDialog(source));
  RecoverySession& s = w.session();
  // One scanned file gives exactly one top-level item, whose text is the full source path and
  // whose data is -1.
  QCOMPARE(s.tree.Children(kTreeRoot).size(), size_t{1});
  QCOMPARE(QString::fromStdString(s.tree.Text(s.fileItem)), source);
  QCOMPARE(s.tree.Data(s.fileItem), -1);
  const std::vector<TreeItemId> groups = s.tree.Children(s.fileItem);
  // The four groups, and the records carved from the file's free bytes (an
  // older version of a people row that a page split left behind).
  QCOMPARE(groups.size(), size_t{5});
  // The group texts end in two spaces and are compared exactly, padding included.
  const char* names[] = {"TABLES  ", "INDEXES  ", "VIEWS  ", "TRIGGERS  "};
  for (int g = 0; g < 4; ++g) {
    QCOMPARE(s.tree.Text(groups[g]), std::string(names[g]));
    // The first four groups follow the order of kObjectGroups.
    QCOMPARE(s.tree.Data(groups[g]), GroupData(kObjectGroups[g]));
  }
  QCOMPARE(s.tree.Text(groups[4]), std::string("DELETED RECORDS  "));
  QCOMPARE(s.tree.Data(groups[4]), GroupData(ObjectGroup::Deleted));
  QVERIFY(!s.tree.IsChecked(groups[4]));
  QCOMPARE(Sorted(Labels(s, s.tablesRoot)), Sorted({"items", "log", "docs", "people", "events"}));
  QCOMPARE(Labels(s, s.indexesRoot).size(), 3);
  QCOMPARE(Labels(s, s.viewsRoot).size(), 2);
  QCOMPARE(Labels(s, s.triggersRoot).size(), 2);

  // The window shows the same tree, with the file item expanded.
  ObjectTreeModel* model = w.frame().treeModel();
  QCOMPARE(model->rowCount(), 1);
  const QModelIndex file = model->index(0, 0);
  QCOMPARE(model->rowCount(file), 5);
  // index(0, 0, file) is the TABLES group, whose five rows match the five table labels checked
  // above.
  QCOMPARE(model->rowCount(model->index(0, 0, file)), 5);
  QVERIFY(w.frame().objectTree()->isExpanded(file));
  QVERIFY(w.answers.Saw("Scanning process for selected file has been completed successfully."));
  // With the scan over, Stop is disabled and the progress bar hidden.
  QVERIFY(!w.frame().ribbon()->button(kCommandStop)->isEnabled());
  QVERIFY(!w.frame().statusBarCls()->progress()->isVisible());
  QCOMPARE(w.frame().captionBar()->text(), source);
}

void RecoveryTest::clickingATableShowsItsRows() {
  Window w;
  QVERIFY(w.OpenThroughDialog(CopyFixture("sqlite3/ps512_utf8.db", w.dir.path())));
  const TreeItemId people = w.Find(w.session().tablesRoot, "people");
  QVERIFY(people != kTreeRoot);
  w.ClickLabel(people);
  QVERIFY(w.WaitIdle());

  CMainFrame& f = w.frame();
  RecordTableModel* model = f.recordPane()->model();
  // people holds 200 rows and 6 columns; columnCount adds one filler column after them.
  QCOMPARE(model->rowCount(), 200);
  QCOMPARE(model->tableColumnCount(), 6);
  QCOMPARE(model->columnCount(), 7);  // and the filler column
  // The heading is trimmed because its text may carry padding; column 1 is first, after pid.
  QCOMPARE(model->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString().trimmed(), QStringLiteral("first"));
  QVERIFY(f.recordPane()->recordList()->isVisible());
  QVERIFY(!f.recordPane()->textBox()->isVisible());
  const QString label = QString::fromStdString(w.session().tree.Text(people));
  // The caption is the tree label followed by the row count in brackets, here "[200]".
  QCOMPARE(f.captionBar()->text(), label + QStringLiteral("[200]"));
  QCOMPARE(Sorted(Column(f, 1)), Sorted(TruthShown("sqlite3/ps512_utf8.json", "people", 1)));
  QCOMPARE(Sorted(Column(f, 3)), Sorted(TruthShown("sqlite3/ps512_utf8.json", "people", 3)));
  // A table preview writes both a start line and a completion line to the log.
  QVERIFY(w.LogLines().contains("Please wait while " + label + " folder is scanning."));
  QVERIFY(w.LogLines().contains("Scanning process completed for folder: " + label));

  // The next table starts again from the filler column alone.
  w.ClickLabel(w.Find(w.session().tablesRoot, "log"));
  QVERIFY(w.WaitIdle());
  QCOMPARE(model->tableColumnCount(), 2);
  QCOMPARE(model->rowCount(), 196);
  QCOMPARE(Sorted(Column(f, 1)), Sorted(TruthShown("sqlite3/ps512_utf8.json", "log", 1)));
}

void RecoveryTest::clickingAnIndexShowsItsStatement() {
  Window w;
  QVERIFY(w.OpenThroughDialog(CopyFixture("sqlite3/ps512_utf8.db", w.dir.path())));
  RecoverySession& s = w.session();
  // A table is previewed first so the index click below must also clear its rows and columns.
  w.ClickLabel(w.Find(s.tablesRoot, "items"));
  QVERIFY(w.WaitIdle());
  TreeItemId index = kTreeRoot;
  for (TreeItemId child : s.tree.Children(s.indexesRoot))
    if (s.tree.Text(child).find("items_name") != std::string::npos) index = child;
  QVERIFY(index != kTreeRoot);
  w.ClickLabel(index);
  QVERIFY(w.WaitIdle());

  CQorvixStatic* pane = w.frame().recordPane();
  QVERIFY(pane->textBox()->isVisible());
  QVERIFY(!pane->recordList()->isVisible());
  // Only the start of the statement is pinned; the column list may go on past "name".
  QVERIFY2(pane->textBox()->toPlainText().startsWith(QStringLiteral("CREATE INDEX items_name ON items(name")),
           qPrintable(pane->textBox()->toPlainText()));
  QCOMPARE(pane->model()->tableColumnCount(), 0);
  QCOMPARE(pane->model()->rowCount(), 0);
  QCOMPARE(w.frame().captionBar()->text(), QString::fromStdString(s.tree.Text(index)));

  // A view shows its statement as well.
  const TreeItemId view = s.tree.FirstChild(s.viewsRoot);
  w.ClickLabel(view);
  QVERIFY(w.WaitIdle());
  QVERIFY(pane->textBox()->toPlainText().contains(QStringLiteral("VIEW")));
}

void RecoveryTest::checkBoxesArrowsAndGroupsStartNoPreview() {
  Window w;
  QVERIFY(w.OpenThroughDialog(CopyFixture("sqlite3/ps512_utf8.db", w.dir.path())));
  RecoverySession& s = w.session();
  const TreeItemId people = w.Find(s.tablesRoot, "people");
  w.ClickLabel(people);
  QVERIFY(w.WaitIdle());
  // The log length marks whether a preview started, since every preview adds at least one line.
  const int linesBefore = w.LogLines().size();

  w.ClickCheckBox(people);
  QVERIFY(s.tree.IsChecked(people));
  const QModelIndex indexes = w.frame().treeModel()->IndexOf(s.indexesRoot);
  const bool wasExpanded = w.frame().objectTree()->isExpanded(indexes);
  w.ClickExpandArrow(s.indexesRoot);
  // Compared with the negation of the earlier state, so the check holds whether the group started
  // open or closed.
  QCOMPARE(w.frame().objectTree()->isExpanded(indexes), !wasExpanded);
  QVERIFY(w.WaitIdle());
  QCOMPARE(w.LogLines().size(), linesBefore);  // no preview started
  // The 200 rows of people stay, showing that neither the check box nor the arrow replaced the
  // preview.
  QCOMPARE(w.frame().recordPane()->model()->rowCount(), 200);

  // The group's label: the pane is emptied and stays empty, without the
  // completion line of a preview.
  w.ClickLabel(s.tablesRoot);
  QVERIFY(w.WaitIdle());
  QCOMPARE(w.frame().recordPane()->model()->rowCount(), 0);
  QVERIFY(w.frame().recordPane()->textBox()->isVisible());
  QVERIFY(w.frame().recordPane()->textBox()->toPlainText().isEmpty());
  const QStringList after = w.LogLines();
  QCOMPARE(after.size(), linesBefore + 1);
  QVERIFY(after.back().startsWith(QStringLiteral("Please wait while ")));
  w.ClickLabel(s.fileItem);
  QVERIFY(w.WaitIdle());
  QVERIFY(!w.LogLines().back().startsWith(QStringLiteral("Scanning process completed for folder:")));
}

void RecoveryTest::checkingAGroupChecksItsObjects() {
  Window w;
  QVERIFY(w.OpenThroughDialog(CopyFixture("sqlite3/ps512_utf8.db", w.dir.path())));
  RecoverySession& s = w.session();
  ObjectTreeModel* model = w.frame().treeModel();
  w.ClickCheckBox(s.tablesRoot);
  for (TreeItemId t : s.tree.Children(s.tablesRoot)) QVERIFY(s.tree.IsChecked(t));
  // The tree model reports the group as Checked once every child is.
  QCOMPARE(model->data(model->IndexOf(s.tablesRoot), Qt::CheckStateRole).toInt(), static_cast<int>(Qt::Checked));
  const TreeItemId log = w.Find(s.tablesRoot, "log");
  w.ClickCheckBox(log);
  QVERIFY(!s.tree.IsChecked(log));
  // The tree keeps only a plain flag, so the group reads as unchecked while the model reports
  // PartiallyChecked.
  QVERIFY(!s.tree.IsChecked(s.tablesRoot));
  QCOMPARE(model->data(model->IndexOf(s.tablesRoot), Qt::CheckStateRole).toInt(),
           static_cast<int>(Qt::PartiallyChecked));
  QCOMPARE(model->data(model->IndexOf(log), Qt::CheckStateRole).toInt(), static_cast<int>(Qt::Unchecked));
}

void RecoveryTest::saveWritesTheCheckedObjects() {
  Window w;
  const QString source = CopyFixture("sqlite3/ps512_utf8.db", w.dir.path());
  QVERIFY(w.OpenThroughDialog(source));
  RecoverySession& s = w.session();
  w.ClickCheckBox(w.Find(s.tablesRoot, "people"));
  w.ClickCheckBox(w.Find(s.tablesRoot, "log"));
  TreeItemId index = kTreeRoot;
  for (TreeItemId child : s.tree.Children(s.indexesRoot))
    if (s.tree.Text(child).find("people_name") != std::string::npos) index = child;
  QVERIFY(index != kTreeRoot);
  w.ClickCheckBox(index);

  // The output is named Repaired_ followed by the source name and is written beside the copied
  // source in w.dir.
  QTest::mouseClick(w.frame().ribbon()->button(kCommandSave), Qt::LeftButton);
  QVERIFY(w.WaitIdle());
  const QString output = QString::fromStdString(w.dir.File("Repaired_ps512_utf8.db"));
  QVERIFY(w.answers.Saw("The repaired database has been saved as " + output.toStdString()));
  // Only checked tables are written: items, docs and events are missing from the result.
  QCOMPARE(Query(output, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"),
           (QStringList{"log", "people"}));
  QCOMPARE(Query(output, "SELECT count(*) FROM people"), QStringList{"200"});
  QCOMPARE(Query(output, "SELECT count(*) FROM log"), QStringList{"196"});
  // The checked index is written because its table, people, is checked as well.
  QCOMPARE(Query(output, "SELECT name FROM sqlite_master WHERE type='index'"), QStringList{"people_name"});
  QCOMPARE(Sorted(Query(output, "SELECT first FROM people")),
           Sorted(TruthColumn("sqlite3/ps512_utf8.json", "people", 1)));
  QVERIFY(!w.frame().statusBarCls()->progress()->isVisible());
}

void RecoveryTest::saveWithNothingCheckedWritesNothing() {
  Window w;
  // With no file opened, Save only shows a message.
  w.frame().OnSave();
  QVERIFY(w.answers.Saw("There is no recovered data to save. Please open a database file first."));
  QVERIFY(w.OpenThroughDialog(CopyFixture("sqlite3/ps512_utf8.db", w.dir.path())));
  // After an open with nothing checked, Save writes no file.
  w.frame().OnSave();
  QVERIFY(w.WaitIdle());
  QVERIFY(w.answers.Saw("No object is checked for saving. Please check the objects to save."));
  QVERIFY(!QFileInfo::exists(QString::fromStdString(w.dir.File("Repaired_ps512_utf8.db"))));
}

void RecoveryTest::partialSavesAreToldAsSuch() {
  // Only an index checked: its table is not in the file, so nothing is.
  {
    Window w;
    QVERIFY(w.OpenThroughDialog(CopyFixture("sqlite3/ps512_utf8.db", w.dir.path())));
    RecoverySession& s = w.session();
    // Only the people_name index is checked; without people in the output the index fails with
    // SQLite's "no such table" error, and that error is quoted in the message.
    for (TreeItemId child : s.tree.Children(s.indexesRoot))
      if (s.tree.Text(child).find("people_name") != std::string::npos) w.ClickCheckBox(child);
    w.frame().OnSave();
    QVERIFY(w.WaitIdle());
    const std::string output = w.dir.File("Repaired_ps512_utf8.db");
    QVERIFY(!w.answers.Saw("The repaired database has been saved as " + output));
    QVERIFY(w.answers.Saw("Nothing was saved: " + output +
                          " holds no table, index, view or trigger.\nNot written:\n- index people_name: no such table: "
                          "main.people"));
  }
  // A save stopped halfway.
  {
    Window w;
    QVERIFY(w.OpenThroughDialog(big_));
    RecoverySession& s = w.session();
    w.ClickCheckBox(w.Find(s.tablesRoot, "big"));
    w.frame().OnSave();
    QProgressBar* progress = w.frame().statusBarCls()->progress();
    // Waits until more than 1000 progress units have passed or the worker has ended; the next
    // check requires it still alive, so Stop lands during the save.
    QVERIFY(WaitFor([&] { return progress->value() > 1000 || !s.WorkerAlive(); }));
    QVERIFY2(s.WorkerAlive(), "the save ended before Stop");
    QTest::mouseClick(w.frame().ribbon()->button(kCommandStop), Qt::LeftButton);
    QVERIFY(w.WaitIdle());
    const std::string output = data_.File("Repaired_big.db");  // beside its source
    QVERIFY(!w.answers.Saw("The repaired database has been saved as " + output));
    // The last message shown is read whole and checked to start with the stop text.
    const std::string told = w.answers.messages.back().text;
    // rfind from position 0 equal to 0 is a starts-with test.
    QVERIFY2(told.rfind("The save was stopped: the partial repaired database, with what was written before the "
                        "stop, has been saved as " + output + ".\n",
                        0) == 0,
             told.c_str());
    // If Query returns an error text, toInt yields 0.
    const int written = Query(QString::fromStdString(output), "SELECT count(*) FROM big").value(0).toInt();
    QVERIFY(written < kBigRows);
    // The message must give the same row count as the partial file actually holds.
    QVERIFY2(told.find(Format("with %d rows.", written)) != std::string::npos, told.c_str());
    // data_ outlives this test, so the partial file is removed here.
    QFile::remove(QString::fromStdString(output));
  }
}

void RecoveryTest::mappedTypesReachTheRepairedTable() {
  Window w;
  QVERIFY(w.OpenThroughDialog(CopyFixture("sqlite3/ps512_utf8.db", w.dir.path())));
  RecoverySession& s = w.session();
  const TreeItemId people = w.Find(s.tablesRoot, "people");
  w.ClickLabel(people);
  QVERIFY(w.WaitIdle());

  // The declared types as the file has them: REAL stays REAL.
  const QStringList declared = {"INTEGER", "TEXT", "TEXT", "TEXT", "TEXT", "REAL"};
  // The driver is queued before OnMapColumn so it is ready when the mapping dialog opens; it
  // checks the declared types and then changes one.
  w.answers.dialogs.push_back(Driver([&](QDialog& d) {
    auto& dialog = static_cast<MappingDlg&>(d);
    dialog.show();
    QCOMPARE(dialog.list()->rowCount(), 6);
    for (int r = 0; r < 6; ++r) QCOMPARE(dialog.list()->item(r, 1)->text(), declared.at(r));
    // Row 4 is status: pid, first, last, email, status, score.
    dialog.OnListClick(4);  // status
    QCOMPARE(dialog.columnLabel()->text(), QStringLiteral("status"));
    QCOMPARE(dialog.typeCombo()->currentText(), QStringLiteral("TEXT"));
    dialog.typeCombo()->setCurrentText(QStringLiteral("VARCHAR(12)"));
    QTest::mouseClick(dialog.changeButton(), Qt::LeftButton);
    // Column 2 of the list shows the new type once Change is clicked.
    QCOMPARE(dialog.list()->item(4, 2)->text(), QStringLiteral("VARCHAR(12)"));
    QTest::mouseClick(dialog.saveButton(), Qt::LeftButton);
    QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
  }));
  w.frame().OnMapColumn();
  QVERIFY(w.answers.Saw("Changes Done"));

  w.ClickCheckBox(people);
  w.frame().OnSave();
  QVERIFY(w.WaitIdle());
  const QString output = QString::fromStdString(w.dir.File("Repaired_ps512_utf8.db"));
  // Only that type changed: the key, the other types and the defaults stay;
  // the reals stay reals.
  QCOMPARE(Query(output, "SELECT sql FROM sqlite_master WHERE name='people'"),
           QStringList{"CREATE TABLE people(pid INTEGER PRIMARY KEY, first TEXT, last TEXT, email TEXT, status "
                       "VARCHAR(12) DEFAULT 'active', score REAL DEFAULT 0.5)"});
  QCOMPARE(Query(output, "SELECT count(*) FROM people"), QStringList{"200"});
  // Each row gives typeof plus count; 3 nulls and 197 reals make the 200 rows, and ORDER BY 1 puts
  // "null3" before "real197".
  QCOMPARE(Query(output, "SELECT typeof(score) || count(*) FROM people GROUP BY typeof(score) ORDER BY 1"),
           (QStringList{"null3", "real197"}));
  // The key range 1-200 shows the INTEGER PRIMARY KEY values survived.
  QCOMPARE(Query(output, "SELECT min(pid) || '-' || max(pid) FROM people"), QStringList{"1-200"});
}

void RecoveryTest::sqlite2FilesAreRecoveredToo() {
  Window w;
  const QString source = CopyFixture("sqlite2/basic.db", w.dir.path());
  QVERIFY(w.OpenThroughDialog(source));
  RecoverySession& s = w.session();
  const TreeItemId people = w.Find(s.tablesRoot, "people");
  QVERIFY(people != kTreeRoot);
  w.ClickLabel(people);
  QVERIFY(w.WaitIdle());
  QCOMPARE(w.frame().recordPane()->model()->rowCount(), 10);
  // A text with an apostrophe is expected in column 1 unchanged.
  QVERIFY(Column(w.frame(), 1).contains(QStringLiteral("O'Neil")));

  w.ClickCheckBox(people);
  w.frame().OnSave();
  QVERIFY(w.WaitIdle());
  QCOMPARE(Query(QString::fromStdString(w.dir.File("Repaired_basic.db")), "SELECT count(*) FROM people"),
           QStringList{"10"});
}

void RecoveryTest::aDestroyedHeaderIsParsedWithTheUsersChoice() {
  Window w;
  const QString source = CopyWithoutStructure("sqlite3/ps512_utf8__zero_header.db", w.dir.path(), 512);
  // The queued file answers the Browse click made inside the settings dialog.
  w.answers.pickedFiles.push_back(source);
  w.answers.dialogs.push_back(Driver([](QDialog& d) {
    auto& dialog = static_cast<CQorvixFileSettingDlg&>(d);
    dialog.show();
    QTest::mouseClick(dialog.browseButton(), Qt::LeftButton);
    QTest::mouseClick(dialog.version3(), Qt::LeftButton);
    QTest::mouseClick(dialog.utf8(), Qt::LeftButton);
    QTest::keyClicks(dialog.pageSizeEdit(), QStringLiteral("512"));
    QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
  }));
  w.frame().OnOpen();
  QVERIFY(w.WaitIdle());
  QVERIFY(w.answers.Saw("Version cannot be detected.Please select the version to continue"));
  // The scan ran with the user's choice: SQLite 3 from the first byte, 512-byte pages.
  RecoverySession& s = w.session();
  QCOMPARE(s.filePath, source.toStdString());
  QCOMPARE(s.pageSize, uint64_t{512});
  QCOMPARE(s.startOffset, uint64_t{0});
  // Integer division by the chosen page size drops any partial page; a 102400-byte file would give
  // 200 pages.
  QCOMPARE(s.pageCount, static_cast<uint64_t>(QFileInfo(source).size()) / 512);
  QVERIFY(s.parser != nullptr);
  QVERIFY(s.parser->utf8Mode);
  // The log line is matched with its surrounding spaces as written.
  QVERIFY(w.LogLines().contains(QStringLiteral(" File is Parsing ")));
}

void RecoveryTest::stopEndsALongPreview() {
  Window w;
  QVERIFY(w.OpenThroughDialog(big_));
  w.ClickLabel(w.Find(w.session().tablesRoot, "big"));
  RecordTableModel* model = w.frame().recordPane()->model();
  // Waits for the first rows or the worker's end; the next line requires the worker still running.
  QVERIFY(WaitFor([&] { return model->rowCount() > 0 || !w.session().WorkerAlive(); }));
  QVERIFY2(w.session().WorkerAlive(), "the preview ended before Stop");
  QTest::mouseClick(w.frame().ribbon()->button(kCommandStop), Qt::LeftButton);
  QVERIFY(w.WaitIdle());
  // Stop asks for confirmation first, and that question must have been shown.
  QVERIFY(w.answers.Saw("Are you sure to stop the running process?"));
  const int rows = model->rowCount();
  // Some rows arrived but not all of them; the caption then gives that partial count.
  QVERIFY(rows > 0 && rows < kBigRows);
  QCOMPARE(w.frame().captionBar()->text(),
           QString::fromStdString(w.session().tree.Text(w.Find(w.session().tablesRoot, "big"))) +
               QStringLiteral("[%1]").arg(rows));
}

void RecoveryTest::millionRowPreviewKeepsTheWindowRunning() {
  Window w;
  QVERIFY(w.OpenThroughDialog(big_));
  const TreeItemId big = w.Find(w.session().tablesRoot, "big");
  RecordTableModel* model = w.frame().recordPane()->model();
  int ticksDuringPreview = 0;
  QSet<int> countsSeen;
  QTimer probe;
  // Counts only ticks that arrive while the worker runs; a 1 ms timer can tick only if the event
  // loop keeps turning during the preview.
  QObject::connect(&probe, &QTimer::timeout, [&] {
    if (!w.session().WorkerAlive()) return;
    ++ticksDuringPreview;
    countsSeen.insert(model->rowCount());
  });
  probe.start(1);
  w.ClickLabel(big);
  // A click on a heading while the rows arrive sorts once they are complete.
  QVERIFY(WaitFor([&] { return model->rowCount() > 0 || !w.session().WorkerAlive(); }));
  QHeaderView* header = w.frame().recordPane()->recordList()->horizontalHeader();
  // Clicks 10 pixels into the name heading while rows still arrive; the sort waits until they are
  // complete.
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                    QPoint(header->sectionViewportPosition(1) + 10, header->height() / 2));
  // Allows up to 240 seconds for the million rows.
  QVERIFY(w.WaitIdle(240000));
  probe.stop();
  QCOMPARE(model->rowCount(), kBigRows);
  QVERIFY(ticksDuringPreview >= 3);
  // With 0 and kBigRows removed, what remains are counts seen mid-preview.
  countsSeen.remove(0);
  countsSeen.remove(kBigRows);
  QVERIFY2(!countsSeen.isEmpty(), "no rows were shown before the preview ended");

  // The sort runs beside the window, which keeps answering.
  int ticksWhileSorting = 0;
  QTimer sortProbe;
  // sortPending is added as 0 or 1, so only ticks during the sort count.
  QObject::connect(&sortProbe, &QTimer::timeout, [&] { ticksWhileSorting += model->sortPending(); });
  sortProbe.start(1);
  QVERIFY(WaitFor([&] { return !model->sortPending(); }));
  sortProbe.stop();
  QVERIFY2(ticksWhileSorting >= 3, qPrintable(QString::number(ticksWhileSorting)));
  const QStringList first = {model->data(model->index(0, 1), Qt::DisplayRole).toString(),
                             model->data(model->index(1, 1), Qt::DisplayRole).toString(),
                             model->data(model->index(2, 1), Qt::DisplayRole).toString()};
  // Names sort as text: "row 1" < "row 10" < "row 100", so "row 2" is not among the first three.
  QCOMPARE(first, (QStringList{"row 1", "row 10", "row 100"}));
  QCOMPARE(model->data(model->index(kBigRows - 1, 1), Qt::DisplayRole).toString(), QStringLiteral("row 999999"));
}

// QTEST_MAIN supplies main, which creates the application and runs the slots.
QTEST_MAIN(RecoveryTest)
#include "test_gui_recovery.moc"
