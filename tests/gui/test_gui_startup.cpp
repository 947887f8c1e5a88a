// Start-up and the main frame's shell: one copy per machine, the settings
// store and the visual styles, the parts of the window, the log file, the
// Help and About commands and the close request.
#include <QDockWidget>
#include <QFile>
#include <QMenu>
#include <QSettings>
#include <QTest>

#include "app/app.h"
#include "app/bars.h"
#include "app/help_window.h"
#include "app/panes.h"
#include "app/record_pane.h"
#include "core/text.h"
#include "tests/gui/fake_parser.h"
#include "tests/gui/gui_support.h"

using namespace veltrane;
using namespace veltrane::guitest;

// Qt Test slots that drive the application object and its main frame through start-up, the
// window's parts, the stored style, the log file, Help, keyboard commands and the close request.
// Each slot works in its own temporary folder, so lock, settings and log files never carry over
// between cases. Some slots build CQorvixDunmereProjApp from Options and call InitInstance
// themselves; the rest use the Window helper, which exposes the frame, its Answers and its folder.
// No real dialog or message box is shown: Answers, installed into the app's hooks, records every
// message and supplies the reply, while FakeParsers runs scans from a FakeScript the test
// configures.
class StartupTest : public QObject {
  Q_OBJECT

 private slots:
  void aSecondCopyIsRefused();
  void aFileOnTheCommandLineIsOpenedOnceTheWindowIsUp();
  void theWindowHasItsParts();
  void theStoredLookIsAppliedAndKept();
  void progressBarFollowsTheStatusBarsWidth();
  void theLogFileHoldsEveryLine();
  void aSecondOpenAppendsBelowASeparator();
  void aLogFileThatCannotBeWrittenIsToldOnce();
  void helpShowsTheGuideInItsOwnWindow();
  void keysRunTheCommands();
  void theCloseRequestAsksAndShowsTheLogPath();
};

namespace {

// Puts the lock folder, settings file and log folder inside dir, so two apps built from the same
// dir share one lock. The log goes to a Desktop subfolder and the window stays hidden.
// answers.Install fills o.hooks, and that is how each test later reads what the app told the user.
AppOptions Options(test::TempDir& dir, Answers& answers) {
  AppOptions o;
  o.lockFolder = QString::fromStdString(dir.path());
  o.settingsFile = QString::fromStdString(dir.File("settings.ini"));
  o.logFolder = QString::fromStdString(dir.File("Desktop"));
  o.showWindow = false;
  answers.Install(o.hooks);
  return o;
}

}  // namespace

void StartupTest::aSecondCopyIsRefused() {
  test::TempDir dir;
  Answers firstAnswers, secondAnswers, thirdAnswers;
  // Held in a unique_ptr so it can be destroyed partway through the test with reset, ending the
  // first copy before the third starts.
  auto first = std::make_unique<CQorvixDunmereProjApp>(Options(dir, firstAnswers));
  QVERIFY(first->InitInstance({}));
  QVERIFY(first->mainFrame() != nullptr);

  // Same dir, so same lock folder: this copy must fail InitInstance, create no frame, and show
  // exactly one Information message with the app title as caption.
  CQorvixDunmereProjApp second(Options(dir, secondAnswers));
  QVERIFY(!second.InitInstance({}));
  QVERIFY(second.mainFrame() == nullptr);
  QCOMPARE(secondAnswers.messages.size(), size_t{1});
  QCOMPARE(secondAnswers.messages[0].text, std::string("Another instance of application is already running"));
  QCOMPARE(secondAnswers.messages[0].caption, std::string(kAppTitle));
  QCOMPARE(secondAnswers.messages[0].style, MessageStyle::Information);

  // Once the first copy has ended the next one starts.
  first.reset();
  // With the first copy gone, a new copy on the same lock folder starts and shows nothing.
  CQorvixDunmereProjApp third(Options(dir, thirdAnswers));
  QVERIFY(third.InitInstance({}));
  QVERIFY(thirdAnswers.messages.empty());
}

void StartupTest::aFileOnTheCommandLineIsOpenedOnceTheWindowIsUp() {
  test::TempDir dir;
  Answers answers;
  FakeScript script;
  AppOptions options = Options(dir, answers);
  options.parsers = FakeParsers(script);
  CQorvixDunmereProjApp app(options);
  // The copied file is passed as the command-line argument. The test waits for the fake scan to
  // finish, then for the session's worker to stop, so filePath is read only after the job has
  // ended; no unplanned dialog may have appeared on the way.
  const QString file = CopyFixture("sqlite3/ps512_utf8.db", dir.path());
  QVERIFY(app.InitInstance({file}));
  QVERIFY(WaitFor([&] { return script.scanDone.load(); }));
  QVERIFY(WaitFor([&] { return !app.mainFrame()->session().WorkerAlive(); }));
  QCOMPARE(app.mainFrame()->session().filePath, file.toStdString());
  QCOMPARE(answers.unexpectedDialogs, 0);
}

void StartupTest::theWindowHasItsParts() {
  Window w;
  CMainFrame& f = w.frame();
  QCOMPARE(f.windowTitle(), QString::fromLatin1(kAppTitle));
  QCOMPARE(f.captionBar()->text(), QStringLiteral("Select database file to continue the recovery process."));
  QCOMPARE(f.fileView()->windowTitle(), QStringLiteral("SQLite Database Objects"));
  QCOMPARE(f.outputWnd()->windowTitle(), QStringLiteral("Output"));
  // The object tree docks on the left and the output pane at the bottom.
  QCOMPARE(f.dockWidgetArea(f.fileView()), Qt::LeftDockWidgetArea);
  QCOMPARE(f.dockWidgetArea(f.outputWnd()), Qt::BottomDockWidgetArea);
  QCOMPARE(f.statusBarCls()->titlePane()->text(), QString::fromLatin1(kAppTitle));
  QVERIFY(!f.statusBarCls()->progress()->isVisible());

  // Each ribbon button's command id, expected label and tooltip; every button must exist and have
  // an icon.
  const struct {
    int id;
    const char* text;
    const char* tip;
  } buttons[] = {{kCommandOpen, "Open", "Open database file"},
                 {kCommandStop, "Stop", "Stop running process"},
                 {kCommandMapColumn, "Map Column", "Map Column"},
                 {kCommandSave, "Save", "Save recovered data"},
                 {kCommandHelp, "Help", "Help for Veltrane SQLite Database Recovery"},
                 {kCommandAbout, "About", "About Veltrane SQLite Database Recovery"}};
  for (const auto& b : buttons) {
    QToolButton* button = f.ribbon()->button(b.id);
    QVERIFY(button);
    QCOMPARE(button->text(), QString::fromLatin1(b.text));
    QCOMPARE(button->toolTip(), QString::fromLatin1(b.tip));
    // Nothing is running at start-up, so Stop alone is disabled.
    QCOMPARE(button->isEnabled(), b.id != kCommandStop);  // Stop only while a job runs
    QVERIFY(!button->icon().isNull());
  }

  // The record pane starts with the empty text box; the list is hidden.
  QVERIFY(f.recordPane()->textBox()->isVisible());
  QVERIFY(!f.recordPane()->recordList()->isVisible());
  QVERIFY(f.recordPane()->textBox()->isReadOnly());
  // The list's only column is the filler column with an empty heading.
  QCOMPARE(f.recordPane()->model()->columnCount(), 1);
  QCOMPARE(f.recordPane()->model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QString());
}

void StartupTest::theStoredLookIsAppliedAndKept() {
  // Each case starts a fresh app over a settings file prepared beforehand: no value and the
  // unknown 999 both fall back to kDefaultLook, while 216 and 210 are kept.
  const struct {
    QVariant stored;
    int applied;
  } cases[] = {{QVariant(), kDefaultLook}, {216, 216}, {999, kDefaultLook}, {210, 210}};
  for (const auto& c : cases) {
    test::TempDir dir;
    const QString path = QString::fromStdString(dir.File("settings.ini"));
    if (c.stored.isValid()) QSettings(path, QSettings::IniFormat).setValue(kLookSetting, c.stored);
    Answers answers;
    AppOptions options = Options(dir, answers);
    CQorvixDunmereProjApp app(options);
    QVERIFY(app.InitInstance({}));
    QCOMPARE(app.mainFrame()->look(), c.applied);
    // Flushes the app's own settings object before a second QSettings reads the file, so the check
    // sees what was written. The 999 case therefore proves the bad value is replaced on disk by
    // the default.
    app.settings()->sync();
    QCOMPARE(QSettings(path, QSettings::IniFormat).value(kLookSetting).toInt(), c.applied);
    // Look 216 switches the application palette to a dark one, with a window colour lightness
    // below 128.
    if (c.applied == 216) QVERIFY(QApplication::palette().color(QPalette::Window).lightness() < 128);
  }

  // Choosing a style in the menu applies it and stores it.
  Window w;
  // The style menu action is found by its data value rather than by its text; triggering it must
  // apply 216 and check the action.
  QAction* black = nullptr;
  for (QAction* a : w.frame().ribbon()->styleMenu()->actions())
    if (a->data().toInt() == 216) black = a;
  QVERIFY(black);
  black->trigger();
  QCOMPARE(w.frame().look(), 216);
  QVERIFY(black->isChecked());
  QSettings(w.settingsPath(), QSettings::IniFormat).sync();
  // Applying the default directly writes it back to the settings file as well.
  w.frame().ApplyLook(kDefaultLook);
  QCOMPARE(QSettings(w.settingsPath(), QSettings::IniFormat).value(kLookSetting).toInt(), kDefaultLook);
  QCOMPARE(w.frame().ribbon()->styleMenu()->actions().size(), 9);
}

void StartupTest::progressBarFollowsTheStatusBarsWidth() {
  Window w;
  CRibbonStatusBarCls* bar = w.frame().statusBarCls();
  // The progress bar keeps x 250, y 3 and height 17 at every size; its width is the bar's width
  // minus 560, floored at 0. For example, a bar 900 wide gives 340, and one under 560 wide gives
  // 0. processEvents lets the resize reach the layout before the geometry is read.
  for (int width : {1200, 900, 500}) {
    w.frame().resize(width, 700);
    QCoreApplication::processEvents();
    const QRect r = bar->progress()->geometry();
    QCOMPARE(r.x(), 250);
    QCOMPARE(r.y(), 3);
    QCOMPARE(r.width(), std::max(0, bar->width() - 560));
    QCOMPARE(r.height(), 17);
  }
}

void StartupTest::theLogFileHoldsEveryLine() {
  FakeScript script;
  Window w(FakeParsers(script));
  QVERIFY(w.frame().logFileOpen());
  const QString logPath = w.frame().logFilePath();
  // The log file is created under the Desktop folder, with a fixed name prefix and a .txt ending.
  QVERIFY(logPath.startsWith(QString::fromStdString(w.dir.File("Desktop/VeltraneSQLite_log_"))));
  QVERIFY(logPath.endsWith(QStringLiteral(".txt")));
  const QString source = CopyFixture("sqlite3/ps512_utf8.db", w.dir.path());
  QVERIFY(w.OpenThroughDialog(source));
  w.ClickLabel(w.Find(w.session().tablesRoot, "small"));
  QVERIFY(w.WaitIdle());

  // Exact pane text, including its leading and doubled spaces; the file must hold the same lines.
  const QStringList expected = {source + " File is selected for recovery....",
                                " File is Parsing ",
                                "Scanning process for selected file has been completed successfully.",
                                "Please wait while  small folder is scanning.",
                                "Scanning process completed for folder:  small"};
  QCOMPARE(w.LogLines(), expected);

  QFile raw(logPath);
  QVERIFY(raw.open(QIODevice::ReadOnly));
  // The file starts with a two-byte mark, read raw before ReadLogFile splits the remainder into
  // lines.
  QCOMPARE(raw.read(2), QByteArray("\xFF\xFE", 2));
  QStringList file = ReadLogFile(logPath);
  // After the mark, the run header: an empty line, then 80 asterisks.
  QCOMPARE(file.value(0), QString());
  QCOMPARE(file.value(1), QString(80, QLatin1Char('*')));
  QCOMPARE(file.mid(2, expected.size()), expected);
  QCOMPARE(file.last(), QString());  // every line ends with CR LF
}

void StartupTest::aSecondOpenAppendsBelowASeparator() {
  FakeScript script;
  Window w(FakeParsers(script));
  const QString first = CopyFixture("sqlite3/ps512_utf8.db", w.dir.path());
  const QString second = CopyFixture("sqlite2/basic.db", w.dir.path());
  QVERIFY(w.OpenThroughDialog(first));
  w.ClickLabel(w.Find(w.session().tablesRoot, "small"));
  QVERIFY(w.WaitIdle());
  QVERIFY(w.OpenThroughDialog(second));
  const QStringList scan = {" File is Parsing ", "Scanning process for selected file has been completed successfully."};
  // The second run's lines are appended below the first run's, with an empty-text row between
  // them. That row, at index 5 after the first run's five lines, is the only one the log list
  // marks as a separator.
  const QStringList expected = QStringList{first + " File is selected for recovery...."} + scan +
                               QStringList{"Please wait while  small folder is scanning.",
                                           "Scanning process completed for folder:  small", QString(),
                                           second + " File is selected for recovery...."} +
                               scan;
  QCOMPARE(w.LogLines(), expected);
  for (int row = 0; row < expected.size(); ++row) QCOMPARE(w.frame().logList()->IsSeparator(row), row == 5);
  // Opening the second file replaces the first in the tree: the root still has one child, now
  // naming the second file.
  QCOMPARE(w.session().tree.Children(kTreeRoot).size(), size_t{1});
  QCOMPARE(w.session().tree.Text(w.session().fileItem), second.toStdString());
}

void StartupTest::aLogFileThatCannotBeWrittenIsToldOnce() {
  // A plain file is given as the log folder, so the log file inside it cannot be created and the
  // reason is reported as Not a directory.
  test::TempDir elsewhere;
  const std::string notAFolder = elsewhere.File("plain-file");
  test::WriteFile(notAFolder, "x");
  FakeScript script;
  Window w(FakeParsers(script), QString::fromStdString(notAFolder));
  QVERIFY(!w.frame().logFileOpen());
  QVERIFY(w.OpenThroughDialog(CopyFixture("sqlite3/ps512_utf8.db", w.dir.path())));
  w.ClickLabel(w.Find(w.session().tablesRoot, "small"));
  QVERIFY(w.WaitIdle());
  // The pane says so once, first, and keeps every line.
  const QStringList lines = w.LogLines();
  const QString told = "The log file " + w.frame().logFilePath() +
                       " cannot be written (Not a directory); the log is kept in this pane only.";
  QCOMPARE(lines.value(0), told);
  QCOMPARE(lines.count(told), 1);
  // One notice plus the five scan lines.
  QCOMPARE(lines.size(), 6);
  // The close box does not name it as the log's file.
  QVERIFY(w.frame().OnCloseRequest());
  QCOMPARE(w.answers.messages.back().text, told.toStdString());
}

void StartupTest::helpShowsTheGuideInItsOwnWindow() {
  Window w;
  HelpWindow* help = w.frame().helpWindow();
  QVERIFY(!help->isVisible());
  // Clicking Help opens the built-in window on UserGuideUrl and opens no URL outside the app.
  QTest::mouseClick(w.frame().ribbon()->button(kCommandHelp), Qt::LeftButton);
  QVERIFY(help->isVisible());
  QCOMPARE(help->browser()->source(), UserGuideUrl());
  QVERIFY(help->browser()->toPlainText().contains(QStringLiteral("Recovering a file")));
  QVERIFY(w.answers.openedUrls.empty());  // no web browser
  help->hide();
  // The status bar link with the text help is a second way to reopen the same window.
  emit w.frame().statusBarCls()->link()->linkActivated(QStringLiteral("help"));
  QVERIFY(help->isVisible());
  // The guide the program is built with exists.
  QVERIFY(QFile::exists(UserGuideUrl().toLocalFile()));
}

void StartupTest::keysRunTheCommands() {
  FakeScript script;
  // A very large row count makes scanning big take long enough for Escape to interrupt it; the
  // last check proves the run was cut short.
  script.rows = 50000000;
  Window w(FakeParsers(script));
  CMainFrame& f = w.frame();
  // Keys go to the window that has the focus: the main window's, as a user's would.
  auto press = [&](QKeySequence keys) {
    // The main window is activated and the press waits up to 5000 ms for focus, because the keys
    // go to whichever window holds it.
    f.windowHandle()->requestActivate();
    QVERIFY(WaitFor([&] { return QGuiApplication::focusWindow() == f.windowHandle(); }, 5000));
    QTest::keySequence(&f, keys);
    QCoreApplication::processEvents();
  };

  press(QKeySequence(Qt::CTRL | Qt::Key_S));
  QVERIFY(w.answers.Saw("There is no recovered data to save. Please open a database file first."));

  press(QKeySequence(Qt::Key_F1));
  QVERIFY(f.helpWindow()->isVisible());
  f.helpWindow()->hide();

  int choices = 0;
  // One queued dialog driver counts its calls; Ctrl+O must open exactly one dialog.
  w.answers.dialogs.push_back(Driver([&](QDialog&) { ++choices; }));
  press(QKeySequence(Qt::CTRL | Qt::Key_O));
  QCOMPARE(choices, 1);

  // Escape stops a running job, and only then.
  press(QKeySequence(Qt::Key_Escape));
  QVERIFY(!w.answers.Saw("Are you sure to stop the running process?"));
  QVERIFY(w.OpenThroughDialog(CopyFixture("sqlite3/ps512_utf8.db", w.dir.path())));
  w.ClickLabel(w.Find(w.session().tablesRoot, "big"));
  // Rows appearing shows the job is running before Escape is pressed.
  QVERIFY(WaitFor([&] { return w.session().records.RowCount() > 0; }));
  f.SyncNow();
  press(QKeySequence(Qt::Key_Escape));
  QVERIFY(w.answers.Saw("Are you sure to stop the running process?"));
  QVERIFY(w.WaitIdle());
  QVERIFY(w.session().records.RowCount() < 50000000);
}

void StartupTest::theCloseRequestAsksAndShowsTheLogPath() {
  Window w;
  // Answering No makes OnCloseRequest return false, ends nothing and leaves the log file open.
  w.answers.answer = [](const std::string&) { return MessageResult::No; };
  QVERIFY(!w.frame().OnCloseRequest());
  QCOMPARE(w.answers.messages.back().text, std::string("Do you want to close the application?"));
  QCOMPARE(w.answers.messages.back().style, MessageStyle::YesNoQuestion);
  QVERIFY(w.answers.endedWith.empty());
  QVERIFY(w.frame().logFileOpen());

  // The window's close box asks the same question.
  w.answers.answer = [](const std::string&) { return MessageResult::Yes; };
  // With Yes, closing shows the log path as an Information message, records one end with value 0
  // and closes the log file.
  w.frame().close();
  QCOMPARE(w.answers.messages.back().text, "Log file path: " + w.frame().logFilePath().toStdString());
  QCOMPARE(w.answers.messages.back().style, MessageStyle::Information);
  QCOMPARE(w.answers.endedWith, std::vector<int>{0});
  QVERIFY(!w.frame().logFileOpen());
  QVERIFY(w.frame().isVisible());  // the hook ended nothing; the window stays for the test
}

QTEST_MAIN(StartupTest)
#include "test_gui_startup.moc"
