// The three dialogs: "Select Database file" over the real format detection
// (fixture files), "Column Mapping" over a made-up parser's model, and About.
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QSettings>
#include <QGroupBox>
#include <QTest>

#include "app/about_dlg.h"
#include "app/app.h"
#include "app/bars.h"
#include "app/file_setting_dlg.h"
#include "app/mapping_dlg.h"
#include "app/object_tree_model.h"
#include "app/panes.h"
#include "tests/gui/fake_parser.h"
#include "tests/gui/gui_support.h"

using namespace veltrane;
using namespace veltrane::guitest;

// Lets std::string be stored in a QVariant, as Qt's data-driven tests require of any type used in
// a column.
Q_DECLARE_METATYPE(std::string)

class DialogsTest : public QObject {
  Q_OBJECT

 private slots:
  void fileDialogStartsEmpty();
  // Each _data slot fills a table whose rows the same-named test runs once each, reading the
  // columns with QFETCH.
  void browsingDescribesTheFile_data();
  void browsingDescribesTheFile();
  void aDestroyedHeaderCanBeParsedWithTheUsersChoice();
  void aZeroedHeaderIsInferredAndTheDialogSaysSo_data();
  void aZeroedHeaderIsInferredAndTheDialogSaysSo();
  void aTypedOrPastedPathIsDescribed();
  void theBrowserRemembersItsFolderAndOffersDatabaseFiles();
  void typedPageSizeReplacesTheHeaders();
  void radioButtonsWorkInPairs();
  void missingFilesAndCancelledBrowsingAreRefused();
  void cancelLeavesThePreviousResultsAlone();
  void aFileOnTheCommandLineOpensAtOnceWhenRecognised();
  void mappingDialogChangesATypeAndSavesTheStatement();
  void mappingDialogForAnythingButATableIsEmpty();
  void mappingDialogRefusesAnEmptyTypeChoice();
  void aboutDialogKeepsOpenOnEnterAndEscape();
};

namespace {

// A dialog over a throw-away observer that records its boxes.
struct FileDialog {
  // dialog, declared last, is destroyed before the hooks and observer it was built over.
  Answers answers;
  UiHooks hooks;
  test::RecordingObserver inform;
  std::unique_ptr<CQorvixFileSettingDlg> dialog;
  FileDialog() {
    // The answers go into hooks before the dialog is built over them.
    answers.Install(hooks);
    dialog = std::make_unique<CQorvixFileSettingDlg>(hooks, inform);
    dialog->show();
  }
  // Queues the path the picker will return, then clicks Browse; an empty path plays a cancelled
  // picker.
  void Browse(const QString& path) {
    answers.pickedFiles.push_back(path);
    QTest::mouseClick(dialog->browseButton(), Qt::LeftButton);
  }
  // The texts the dialog reported to its observer, oldest first.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const auto& m : inform.Messages()) texts.push_back(m.text);
    return texts;
  }
};

QString Fixture(const char* relative) { return QString::fromStdString(test::FixturePath(relative)); }

}  // namespace

void DialogsTest::fileDialogStartsEmpty() {
  FileDialog f;
  CQorvixFileSettingDlg& d = *f.dialog;
  QCOMPARE(d.windowTitle(), QStringLiteral("Select Database file"));
  // The window offers no close button in its title bar.
  QVERIFY(!(d.windowFlags() & Qt::WindowCloseButtonHint));
  // Nothing is chosen before a file is described.
  for (QRadioButton* r : {d.version2(), d.version3(), d.utf8(), d.utf16()}) QVERIFY(!r->isChecked());
  QVERIFY(d.pathEdit()->text().isEmpty());
  QVERIFY(!d.pathEdit()->isReadOnly());
  QVERIFY(d.pageSizeEdit()->text().isEmpty());
  QStringList groups;
  // Titles are sorted so the check does not depend on layout order.
  for (QGroupBox* g : d.findChildren<QGroupBox*>()) groups << g->title();
  groups.sort();
  QCOMPARE(groups, (QStringList{"Data stored format:", "File Information:", "File Version", "Select file path:"}));
  // Escape ends it with Cancel.
  QTest::keyClick(&d, Qt::Key_Escape);
  QCOMPARE(d.result(), static_cast<int>(QDialog::Rejected));
}

// The encoding column reads 0 for neither button, as for big-endian UTF-16, which has no button;
// startOffset is 1 for the SQLite 3 files and 0 for the SQLite 2 one.
void DialogsTest::browsingDescribesTheFile_data() {
  QTest::addColumn<QString>("file");
  QTest::addColumn<bool>("version3");
  QTest::addColumn<int>("encoding");  // 0 none, 1 UTF-8, 2 UTF-16
  QTest::addColumn<QString>("pageSize");
  QTest::addColumn<qulonglong>("startOffset");
  QTest::newRow("sqlite3 utf8") << Fixture("sqlite3/ps512_utf8.db") << true << 1 << "512" << 1ull;
  QTest::newRow("sqlite3 utf16le") << Fixture("sqlite3/ps1024_utf16le.db") << true << 2 << "1024" << 1ull;
  QTest::newRow("sqlite3 utf16be") << Fixture("sqlite3/ps4096_utf16be.db") << true << 0 << "4096" << 1ull;
  QTest::newRow("sqlite2") << Fixture("sqlite2/basic.db") << false << 1 << "1024" << 0ull;
  // No header: the page size, the start and the encoding come from the pages.
  QTest::newRow("sqlite3 header destroyed") << Fixture("sqlite3/ps512_utf8__zero_header.db") << true << 1 << "512"
                                            << 1ull;
}

void DialogsTest::browsingDescribesTheFile() {
  QFETCH(QString, file);
  QFETCH(bool, version3);
  QFETCH(int, encoding);
  QFETCH(QString, pageSize);
  QFETCH(qulonglong, startOffset);
  FileDialog f;
  // Browsing alone describes the file: path, buttons and page size are set before OK.
  f.Browse(file);
  CQorvixFileSettingDlg& d = *f.dialog;
  QCOMPARE(d.pathEdit()->text(), file);
  QCOMPARE(d.version3()->isChecked(), version3);
  QCOMPARE(d.version2()->isChecked(), !version3);
  QCOMPARE(d.utf8()->isChecked(), encoding == 1);
  QCOMPARE(d.utf16()->isChecked(), encoding == 2);
  QCOMPARE(d.pageSizeEdit()->text(), pageSize);
  // A recognised file raises no box.
  QVERIFY(f.inform.Messages().empty());

  QTest::mouseClick(d.okButton(), Qt::LeftButton);
  QCOMPARE(d.result(), static_cast<int>(QDialog::Accepted));
  const FileSelection& s = d.selection();
  QCOMPARE(QString::fromStdString(s.path), file);
  QCOMPARE(s.formatVersion, version3 ? FormatVersion::Sqlite3 : FormatVersion::Sqlite2);
  QCOMPARE(s.startOffset, static_cast<uint64_t>(startOffset));
  QCOMPARE(s.pageSize, pageSize.toULongLong());
  // pageCount is the file size divided by the page size, rounded down: a 2600-byte file at 512
  // would give 5.
  QCOMPARE(s.pageCount, static_cast<uint64_t>(QFileInfo(file).size()) / pageSize.toULongLong());
  QCOMPARE(s.utf8, encoding == 1);
  QCOMPARE(s.utf16, encoding == 2);
}

void DialogsTest::aDestroyedHeaderCanBeParsedWithTheUsersChoice() {
  FileDialog f;
  CQorvixFileSettingDlg& d = *f.dialog;
  test::TempDir dir;
  // Header zeroed and each page's first byte gone, so browsing finds neither version, encoding nor
  // page size.
  const QString file = CopyWithoutStructure("sqlite3/ps512_utf8__zero_header.db", dir.path(), 512);
  f.Browse(file);
  // Two boxes come on browsing, and the buttons all stay unchecked.
  QCOMPARE(f.Texts(), (std::vector<std::string>{"The Database content is not in its appropriate form",
                                                "Version cannot be detected.Please select the version to continue"}));
  for (QRadioButton* r : {d.version2(), d.version3(), d.utf8(), d.utf16()}) QVERIFY(!r->isChecked());
  QCOMPARE(d.pathEdit()->text(), file);

  // Without a version the dialog asks for one and stays open.
  QTest::mouseClick(d.okButton(), Qt::LeftButton);
  QVERIFY(d.isVisible());
  QCOMPARE(f.Texts().back(), std::string("Version cannot be detected.Please select the version to continue"));
  // With a version but no page size it asks for the page size.
  QTest::mouseClick(d.version3(), Qt::LeftButton);
  QTest::mouseClick(d.okButton(), Qt::LeftButton);
  QVERIFY(d.isVisible());
  QCOMPARE(f.Texts().back(), std::string("Please enter the page size as a number of bytes from 1 to 65536."));

  // Encoding and page size are given by hand; only then does OK accept.
  QTest::mouseClick(d.utf8(), Qt::LeftButton);
  QTest::keyClicks(d.pageSizeEdit(), QStringLiteral("512"));
  QTest::mouseClick(d.okButton(), Qt::LeftButton);
  QCOMPARE(d.result(), static_cast<int>(QDialog::Accepted));
  // Unlike the zero-header fixture in browsingDescribesTheFile, where the pages give a start of 1,
  // the user's choice starts at 0.
  const FileSelection& s = d.selection();
  QCOMPARE(s.formatVersion, FormatVersion::Sqlite3);
  QCOMPARE(s.pageSize, uint64_t{512});
  QCOMPARE(s.startOffset, uint64_t{0});  // from the first byte
  QCOMPARE(s.pageCount, static_cast<uint64_t>(QFileInfo(file).size()) / 512);
  QVERIFY(s.utf8);
  QVERIFY(!s.utf16);
}

// Only the header is zeroed here, so the pages still tell version, encoding and page size.
void DialogsTest::aZeroedHeaderIsInferredAndTheDialogSaysSo_data() {
  QTest::addColumn<QString>("file");
  QTest::addColumn<bool>("utf16");
  QTest::addColumn<QString>("pageSize");
  QTest::newRow("UTF-8") << Fixture("sqlite3/ps512_utf8__zero_header.db") << false << "512";
  QTest::newRow("UTF-16le") << Fixture("sqlite3/ps1024_utf16le__zero_header.db") << true << "1024";
  // Big-endian UTF-16 has no button of its own: neither is checked.
  QTest::newRow("UTF-16be") << Fixture("sqlite3/ps4096_utf16be__zero_header.db") << false << "4096";
}

void DialogsTest::aZeroedHeaderIsInferredAndTheDialogSaysSo() {
  QFETCH(QString, file);
  QFETCH(bool, utf16);
  QFETCH(QString, pageSize);
  FileDialog f;
  CQorvixFileSettingDlg& d = *f.dialog;
  f.Browse(file);
  // Inferred without any box: the dialog says so in its label instead.
  QVERIFY(f.Texts().empty());
  QVERIFY(d.version3()->isChecked());
  QCOMPARE(d.utf16()->isChecked(), utf16);
  QCOMPARE(d.pageSizeEdit()->text(), pageSize);
  QLabel* inferred = d.inferredLabel();
  QVERIFY(inferred->text().startsWith(QStringLiteral("Inferred from the pages: ")));
  QVERIFY(inferred->text().contains(pageSize));
  // The whole text is in view.
  QVERIFY2(inferred->heightForWidth(inferred->width()) <= inferred->height(), qPrintable(inferred->text()));
  // Its right edge lies inside the dialog, so no text is cut off at the side.
  QVERIFY(inferred->geometry().right() < d.width());
  QTest::mouseClick(d.okButton(), Qt::LeftButton);
  QCOMPARE(d.result(), static_cast<int>(QDialog::Accepted));
  // OK accepts the inferred page size as it stands.
  QCOMPARE(d.selection().pageSize, pageSize.toULongLong());
  // A sound file says nothing of the kind.
  d.BrowsePath(Fixture("sqlite3/ps512_utf8.db"));
  QVERIFY(inferred->text().isEmpty());
}

void DialogsTest::aTypedOrPastedPathIsDescribed() {
  FileDialog f;
  CQorvixFileSettingDlg& d = *f.dialog;
  // Typed, then Enter: described and taken.
  const QString utf16 = Fixture("sqlite3/ps1024_utf16le.db");
  d.pathEdit()->setFocus();
  QTest::keyClicks(d.pathEdit(), utf16);
  // Return in the path field both describes the typed file and accepts the dialog.
  QTest::keyClick(d.pathEdit(), Qt::Key_Return);
  QCOMPARE(d.result(), static_cast<int>(QDialog::Accepted));
  QCOMPARE(QString::fromStdString(d.selection().path), utf16);
  QVERIFY(d.selection().utf16);
  QCOMPARE(d.selection().pageSize, uint64_t{1024});
  // No box, since the file was recognised.
  QVERIFY(f.Texts().empty());

  // Pasted over it, then OK.
  FileDialog g;
  CQorvixFileSettingDlg& e = *g.dialog;
  g.Browse(utf16);
  // The clipboard replaces the whole browsed path through selectAll and paste, with no new Browse.
  QGuiApplication::clipboard()->setText(Fixture("sqlite2/basic.db"));
  e.pathEdit()->selectAll();
  e.pathEdit()->paste();
  // OK describes the pasted path anew, so the selection is a SQLite 2 one, not the UTF-16 file
  // browsed before.
  QTest::mouseClick(e.okButton(), Qt::LeftButton);
  QCOMPARE(e.result(), static_cast<int>(QDialog::Accepted));
  QCOMPARE(e.selection().formatVersion, FormatVersion::Sqlite2);
  QCOMPARE(QString::fromStdString(e.selection().path), Fixture("sqlite2/basic.db"));

  // A path that names no file is refused and the dialog stays.
  FileDialog h;
  // Typing alone, with no Browse, leaves the path undescribed until OK.
  QTest::keyClicks(h.dialog->pathEdit(), QStringLiteral("/no/such/file.db"));
  QTest::mouseClick(h.dialog->okButton(), Qt::LeftButton);
  QVERIFY(h.dialog->isVisible());
  QCOMPARE(h.Texts().back(), std::string("Please select valid database file."));
}

void DialogsTest::theBrowserRemembersItsFolderAndOffersDatabaseFiles() {
  // The fake parser keeps each open quick; only the file picker's folders matter here.
  FakeScript script;
  Window w(FakeParsers(script));
  test::TempDir first, second;
  const QString a = CopyFixture("sqlite3/ps512_utf8.db", first.path());
  const QString b = CopyFixture("sqlite2/basic.db", second.path());
  QVERIFY(w.OpenThroughDialog(a));
  QVERIFY(w.OpenThroughDialog(b));
  // The first picker starts in the home folder, the second in the folder of the file opened before
  // it.
  QCOMPARE(w.answers.pickerFolders,
           (std::vector<QString>{QDir::homePath(), QString::fromStdString(first.path())}));
  // The filter list begins with the database extensions and ends with a catch-all entry, separated
  // by ;;.
  QVERIFY(w.answers.pickerFilters.startsWith(QStringLiteral("SQLite database files (*.db *.sqlite *.sqlite3")));
  QVERIFY(w.answers.pickerFilters.endsWith(QStringLiteral(";;All Files (*)")));
  // Kept for the next run of the program.
  w.frame().OnCloseRequest();
  QCOMPARE(QSettings(w.settingsPath(), QSettings::IniFormat).value("FileDialog/LastFolder").toString(),
           QString::fromStdString(second.path()));
}

void DialogsTest::typedPageSizeReplacesTheHeaders() {
  FileDialog f;
  CQorvixFileSettingDlg& d = *f.dialog;
  // The header gives 512, version 3 and UTF-8; the typed size then overrides the size alone.
  f.Browse(Fixture("sqlite3/ps512_utf8.db"));
  d.pageSizeEdit()->selectAll();
  // Text that is not a number keeps the dialog open with the page-size box.
  QTest::keyClicks(d.pageSizeEdit(), QStringLiteral("abc"));
  QTest::mouseClick(d.okButton(), Qt::LeftButton);
  QVERIFY(d.isVisible());
  QCOMPARE(f.Texts().back(), std::string("Please enter the page size as a number of bytes from 1 to 65536."));
  d.pageSizeEdit()->selectAll();
  QTest::keyClicks(d.pageSizeEdit(), QStringLiteral("1024"));
  QTest::mouseClick(d.okButton(), Qt::LeftButton);
  QCOMPARE(d.result(), static_cast<int>(QDialog::Accepted));
  // The typed 1024 wins over the header's 512, while version and encoding stay as the header set
  // them.
  QCOMPARE(d.selection().pageSize, uint64_t{1024});
  QCOMPARE(d.selection().formatVersion, FormatVersion::Sqlite3);
  QVERIFY(d.selection().utf8);
}

void DialogsTest::radioButtonsWorkInPairs() {
  FileDialog f;
  CQorvixFileSettingDlg& d = *f.dialog;
  // Each pair is exclusive by itself: version 2 or 3, UTF-8 or UTF-16.
  QTest::mouseClick(d.version3(), Qt::LeftButton);
  QVERIFY(d.version3()->isChecked() && !d.version2()->isChecked());
  QTest::mouseClick(d.version3(), Qt::LeftButton);  // clicking it again keeps it
  QVERIFY(d.version3()->isChecked() && !d.version2()->isChecked());
  QTest::mouseClick(d.utf16(), Qt::LeftButton);
  QVERIFY(d.utf16()->isChecked() && !d.utf8()->isChecked());
  QTest::mouseClick(d.version2(), Qt::LeftButton);
  QVERIFY(d.version2()->isChecked() && !d.version3()->isChecked());
  QVERIFY(d.utf16()->isChecked());  // the other pair is left alone
}

void DialogsTest::missingFilesAndCancelledBrowsingAreRefused() {
  FileDialog f;
  CQorvixFileSettingDlg& d = *f.dialog;
  // A path that names no file is refused at browse time and the field stays empty.
  f.Browse(QStringLiteral("/no/such/file.db"));
  QCOMPARE(f.Texts(), std::vector<std::string>{"Please select valid database file."});
  QVERIFY(d.pathEdit()->text().isEmpty());

  f.Browse(Fixture("sqlite3/ps512_utf8.db"));
  QVERIFY(!d.pathEdit()->text().isEmpty());
  f.Browse(QString());  // the file-open dialog cancelled: the findings are cleared
  QVERIFY(d.pathEdit()->text().isEmpty());
  QVERIFY(d.pageSizeEdit()->text().isEmpty());
  for (QRadioButton* r : {d.version2(), d.version3(), d.utf8(), d.utf16()}) QVERIFY(!r->isChecked());
  // After the cancel nothing is chosen, so OK asks for a valid file again.
  QTest::mouseClick(d.okButton(), Qt::LeftButton);
  QVERIFY(d.isVisible());
  QCOMPARE(f.Texts().back(), std::string("Please select valid database file."));
}

void DialogsTest::cancelLeavesThePreviousResultsAlone() {
  FakeScript script;
  Window w(FakeParsers(script));
  const QString first = CopyFixture("sqlite3/ps512_utf8.db", w.dir.path());
  QVERIFY(w.OpenThroughDialog(first));
  // Tree size, parser object and selection are kept to prove the cancelled dialog changed none of
  // them.
  const size_t items = w.session().tree.ItemCount();
  const FileSelection before = w.session().fileSelection;
  sqlite_base* parser = w.session().parser.get();

  // Browse another file (a UTF-16 one), then cancel.
  w.answers.pickedFiles.push_back(Fixture("sqlite3/ps1024_utf16le.db"));
  // The driver lets Browse describe the UTF-16 file in the dialog, then cancels, so only the
  // dialog saw it.
  w.answers.dialogs.push_back([](QDialog& d) {
    auto& dialog = static_cast<CQorvixFileSettingDlg&>(d);
    QTest::mouseClick(dialog.browseButton(), Qt::LeftButton);
    QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
    return dialog.result();
  });
  w.frame().OnOpen();
  QVERIFY(w.WaitIdle());
  // The same tree size and parser object: the parser was not replaced.
  QCOMPARE(w.session().tree.ItemCount(), items);
  QCOMPARE(w.session().parser.get(), parser);
  QCOMPARE(w.session().fileSelection.path, before.path);
  QCOMPARE(w.session().fileSelection.utf16, before.utf16);
  QCOMPARE(w.session().fileSelection.pageSize, before.pageSize);
}

void DialogsTest::aFileOnTheCommandLineOpensAtOnceWhenRecognised() {
  FakeScript script;
  Window w(FakeParsers(script));
  const QString good = CopyFixture("sqlite3/ps512_utf8.db", w.dir.path());
  // OpenPath skips the dialog when the file is recognised: no driver was queued, and none was
  // missing.
  w.frame().OpenPath(good);
  QVERIFY(w.WaitIdle());
  QCOMPARE(w.answers.unexpectedDialogs, 0);
  // scanDone is set by the fake parser at the end of its ParseFile, so the scan ran.
  QVERIFY(script.scanDone);
  QCOMPARE(w.session().filePath, good.toStdString());

  // A file that tells nothing of its format goes to the dialog, with its path filled in.
  const QString bad = CopyWithoutStructure("sqlite3/ps512_utf8__zero_header.db", w.dir.path(), 512);
  QString shownPath;
  // The driver records what the dialog showed, then gives version 3 and 512 by hand.
  w.answers.dialogs.push_back([&](QDialog& d) {
    auto& dialog = static_cast<CQorvixFileSettingDlg&>(d);
    shownPath = dialog.pathEdit()->text();
    QTest::mouseClick(dialog.version3(), Qt::LeftButton);
    QTest::keyClicks(dialog.pageSizeEdit(), QStringLiteral("512"));
    QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
    return dialog.result();
  });
  w.frame().OpenPath(bad);
  QVERIFY(w.WaitIdle());
  QCOMPARE(shownPath, bad);
  QCOMPARE(w.session().filePath, bad.toStdString());
  // The session takes the user's page size.
  QCOMPARE(w.session().pageSize, uint64_t{512});
}

void DialogsTest::mappingDialogChangesATypeAndSavesTheStatement() {
  FakeScript script;
  Window w(FakeParsers(script));
  QVERIFY(w.OpenThroughDialog(CopyFixture("sqlite3/ps512_utf8.db", w.dir.path())));
  const TreeItemId big = w.Find(w.session().tablesRoot, "big");
  // The dialog works on the tree's current item, so big is made current first.
  w.frame().objectTree()->setCurrentIndex(w.frame().treeModel()->IndexOf(big));

  bool driven = false;
  // Driver wraps the body because QCOMPARE and QVERIFY return from a void function on failure.
  w.answers.dialogs.push_back(Driver([&](QDialog& d) {
    auto& dialog = static_cast<MappingDlg&>(d);
    dialog.show();
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Column Mapping"));
    QCOMPARE(dialog.tableEdit()->text(), QStringLiteral(" big"));
    QTableWidget* list = dialog.list();
    QCOMPARE(list->columnCount(), 3);
    QCOMPARE(list->horizontalHeaderItem(1)->text(), QStringLiteral("Column DataType"));
    QCOMPARE(list->rowCount(), 2);
    // The name column comes from the table descriptor with its mark, while the data type column
    // comes from tableColumnTypes.
    QCOMPARE(list->item(0, 0)->text(), QStringLiteral("id< P.K >"));
    QCOMPARE(list->item(1, 1)->text(), QStringLiteral("TEXT"));
    // 15 type choices, with "Memo" second.
    QCOMPARE(dialog.typeCombo()->count(), 15);
    QCOMPARE(dialog.typeCombo()->itemText(1), QStringLiteral("Memo"));
    QVERIFY(!dialog.changeButton()->isEnabled());
    QCOMPARE(dialog.changeButton()->text(), QStringLiteral("Change Column type"));

    // Clicking the name row fills the label and the combo and enables the change button.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1, 0)).center());
    QCOMPARE(dialog.columnLabel()->text(), QStringLiteral("name"));
    QCOMPARE(dialog.typeCombo()->currentText(), QStringLiteral("TEXT"));
    QVERIFY(dialog.changeButton()->isEnabled());
    // Beside the rows: nothing selected, the button is off again.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(5, list->viewport()->height() - 3));
    QVERIFY(!dialog.changeButton()->isEnabled());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1, 0)).center());

    dialog.typeCombo()->setCurrentIndex(dialog.typeCombo()->findText(QStringLiteral("Memo")));
    QTest::mouseClick(dialog.changeButton(), Qt::LeftButton);
    // The new type shows in the third column while the second keeps the original.
    QCOMPARE(list->item(1, 2)->text(), QStringLiteral("Memo"));
    QCOMPARE(list->item(1, 1)->text(), QStringLiteral("TEXT"));
    // Save, then OK; afterwards the box "Changes Done" and the rewritten statement are checked.
    QTest::mouseClick(dialog.saveButton(), Qt::LeftButton);
    QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
    driven = true;
  }));
  // The ribbon button opens the dialog through runModal, which hands it to the driver queued
  // above.
  QTest::mouseClick(w.frame().ribbon()->button(kCommandMapColumn), Qt::LeftButton);
  QVERIFY(driven);
  QVERIFY(w.answers.Saw("Changes Done"));
  // The statement is tableStatements[0] with name's type changed to Memo and the closing bracket
  // added; the id column keeps its INTEGER PRIMARY KEY.
  QCOMPARE(w.session().parser->createStatements[0], std::string("CREATE TABLE big(id INTEGER PRIMARY KEY, name Memo)"));
  // mappedTables records the table by its index, 0 for big.
  QCOMPARE(w.session().parser->mappedTables, (std::set<int32_t>{0}));
}

void DialogsTest::mappingDialogForAnythingButATableIsEmpty() {
  FakeScript script;
  Window w(FakeParsers(script));
  QVERIFY(w.OpenThroughDialog(CopyFixture("sqlite3/ps512_utf8.db", w.dir.path())));
  const TreeItemId index = w.Find(w.session().indexesRoot, "ix ON big");
  // An index, the tables group, the file item and the tree's root: none of them is a table.
  for (TreeItemId item : {index, w.session().tablesRoot, w.session().fileItem, kTreeRoot}) {
    w.frame().objectTree()->setCurrentIndex(w.frame().treeModel()->IndexOf(item));
    // Each item gets its own driver, queued just before OnMapColumn runs the dialog.
    w.answers.dialogs.push_back(Driver([&](QDialog& d) {
      auto& dialog = static_cast<MappingDlg&>(d);
      dialog.show();
      QCOMPARE(dialog.list()->rowCount(), 0);
      QVERIFY(dialog.tableEdit()->text().isEmpty());
      QTest::mouseClick(dialog.saveButton(), Qt::LeftButton);
      QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
    }));
    w.frame().OnMapColumn();
  }
  QCOMPARE(w.answers.unexpectedDialogs, 0);
  // Saving an empty mapping raises no box; the one counted came from the scan.
  QVERIFY(w.answers.messages.size() == 1);  // only the scan's completion box
  QVERIFY(w.session().parser->mappedTables.empty());
}

void DialogsTest::mappingDialogRefusesAnEmptyTypeChoice() {
  FakeScript script;
  Window w(FakeParsers(script));
  QVERIFY(w.OpenThroughDialog(CopyFixture("sqlite3/ps512_utf8.db", w.dir.path())));
  // Built directly rather than through runModal, so no driver is involved.
  MappingDlg dialog(w.session(), w.Find(w.session().tablesRoot, "small"));
  dialog.show();
  dialog.OnListClick(0);
  // Index -1 leaves the combo with no choice at all.
  dialog.typeCombo()->setCurrentIndex(-1);
  QTest::mouseClick(dialog.changeButton(), Qt::LeftButton);
  QVERIFY(w.answers.Saw("please select column type from combo box"));
  // The row keeps TEXT in its new-type column after the refusal.
  QCOMPARE(dialog.list()->item(0, 2)->text(), QStringLiteral("TEXT"));
}

void DialogsTest::aboutDialogKeepsOpenOnEnterAndEscape() {
  FakeScript script;
  Window w(FakeParsers(script));
  CQorvixAboutDlg* about = w.frame().aboutDialog();
  int shown = 0;
  for (int round = 0; round < 2; ++round) {
    w.answers.dialogs.push_back(Driver([&](QDialog& d) {
      // Each OnAbout shows the same dialog object, the one aboutDialog returns.
      QCOMPARE(&d, static_cast<QDialog*>(about));  // one dialog for the whole run
      d.show();
      QCOMPARE(d.windowTitle(), QString::fromLatin1(kAppTitle));
      QCOMPARE(about->titleStatic()->text(), QString::fromLatin1(kAppTitle));
      // Escape, Return on OK and Enter all leave the dialog open; of the inputs tried, only the
      // mouse click on OK hides it.
      QTest::keyClick(&d, Qt::Key_Escape);
      QTest::keyClick(about->okButton(), Qt::Key_Return);
      QTest::keyClick(&d, Qt::Key_Enter);
      QVERIFY(d.isVisible());
      QTest::mouseClick(about->okButton(), Qt::LeftButton);
      QVERIFY(!d.isVisible());
      ++shown;
    }));
    w.frame().OnAbout();
  }
  QCOMPARE(shown, 2);
  // The link opens the user guide.
  emit about->guideLink()->linkActivated(QString());
  QCOMPARE(w.answers.openedUrls.size(), size_t{1});
  QCOMPARE(w.answers.openedUrls[0], UserGuideUrl());
}

// Builds main around an application object and runs every slot of DialogsTest.
QTEST_MAIN(DialogsTest)
#include "test_gui_dialogs.moc"
