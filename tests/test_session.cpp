// The recovery session: the flow of Open, the tree it builds, Stop, the
// refusal of a second job, and what a preview does with a tree item.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "core/session.h"
#include "tests/support.h"

using namespace veltrane;
using veltrane::test::RecordingObserver;
using veltrane::test::TempDir;
using veltrane::test::WriteFile;

namespace {

// The session reports a finished scan with this exact text, both as a message box and as the last
// log line, so its absence is how the tests tell an early end from a success.
constexpr const char* kCompleted = "Scanning process for selected file has been completed successfully.";
// Shown when OpenFile is called while a worker is still running, instead of starting a second job.
constexpr const char* kPleaseWait = "Please wait for the running process.";

// A gate a fake parser waits at until the test opens it.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  // Set by Wait before it blocks, so WaitUntilReached on the test thread knows the worker is
  // inside the fake parser at that moment.
  bool reached = false;
  void Wait() {
    std::unique_lock lock(mutex);
    reached = true;
    cv.notify_all();
    // Both kinds of waiter share one condition variable, so notify_all wakes each of them and the
    // predicates decide who goes on; this also covers spurious wakeups.
    cv.wait(lock, [&] { return open; });
  }
  void WaitUntilReached() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return reached; });
  }
  // open is never reset, so once the test opens the gate every later Wait passes straight through,
  // for example the one in RecoverRows after the parse.
  void Open() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
};

// Records what the session asks of a parser.
struct FakeParser : sqlite_base {
  // Points at the fixture's counter; the destructor bumps it so a test can see exactly when the
  // session threw a parser away.
  std::atomic<int>* destroyed = nullptr;
  Gate* gate = nullptr;
  bool fail = false;
  int parses = 0;
  std::string seenPath;

  ~FakeParser() override {
    if (destroyed) ++*destroyed;
  }
  // Records the call, optionally blocks at the gate, then adds one table descriptor and one index
  // statement with their tree items, each tagged with data 0. The index text lacks its closing
  // parenthesis; the preview test expects it to come back with one.
  void ParseFile(const std::string& path) override {
    ++parses;
    seenPath = path;
    if (gate) gate->Wait();
    tableDescriptors.push_back("t+id< P.K >~name~#2");
    const TreeItemId t = owner->AddTreeItem("t", owner->tablesRoot, TreePosition::First);
    owner->SetTreeItemData(t, 0);
    indexStatements.push_back("CREATE INDEX i ON t(name");
    const TreeItemId i = owner->AddTreeItem(" i ON t", owner->indexesRoot, TreePosition::First);
    owner->SetTreeItemData(i, 0);
    // Failure is reported only after the items are added, so the session must keep what was found
    // while still marking the scan as ended early.
    if (fail) {
      owner->ShowMessage("The Database content is not in its appropriate form", "File_Corrupted");
      owner->ReportParseFailure();
    }
  }
  // Writes rowsToAdd rows, checking stop before each one. With a gate it blocks after the first
  // row, so a stop requested then leaves exactly one row written.
  WalkStatus RecoverRows(const TableEntry& table, RowSink& rows, const std::atomic<bool>& stop,
                         RowProgress&) override {
    // The comma operator runs these assignments in order as one statement.
    lastRoot = static_cast<int32_t>(table.rootPage), lastColumns = table.columnCount, lastName = table.name,
    lastKeyMark = table.keyMark;
    for (int r = 0; r < rowsToAdd; ++r) {
      if (stop) return WalkStatus::Stopped;
      RecoveredRow row;
      row.rowid = r + 1;
      row.values = {RecoveredValue::Int(r + 1), RecoveredValue::Text("name")};
      rows.WriteRow(row);
      if (gate && r == 0) gate->Wait();
    }
    return WalkStatus::Complete;
  }
  // The default of 3 is the row count the preview test expects.
  int rowsToAdd = 3;
  int32_t lastRoot = 0;
  int lastColumns = -1;
  std::string lastName;
  int lastKeyMark = -1;
};

// Builds a session whose factory makes a FakeParser only for Sqlite3 and returns nullptr for any
// other version. gate and fail are read when the factory runs, so they must be set before
// OpenFile.
struct Fixture {
  TempDir dir;
  RecordingObserver observer;
  std::atomic<int> destroyed{0};
  FakeParser* lastParser = nullptr;
  Gate* gate = nullptr;
  bool fail = false;
  std::unique_ptr<RecoverySession> session;

  // The defaults give a 4096-byte file of 'a' with 1024-byte pages: 4 whole pages.
  explicit Fixture(uint64_t fileSize = 4096, uint64_t pageSize = 1024, uint64_t startOffset = 1) {
    WriteFile(dir.File("a.db"), std::string(fileSize, 'a'));
    observer.choose = [this, pageSize, startOffset](FileSelection& s) {
      s.path = dir.File("a.db");
      s.formatVersion = FormatVersion::Sqlite3;
      s.pageSize = pageSize;
      s.startOffset = startOffset;
      s.utf8 = true;
      return true;
    };
    // lastParser is overwritten on every factory call, so it always names the newest parser.
    session = std::make_unique<RecoverySession>(observer, [this](FormatVersion version) -> std::unique_ptr<sqlite_base> {
      if (version != FormatVersion::Sqlite3) return nullptr;
      auto p = std::make_unique<FakeParser>();
      p->destroyed = &destroyed;
      p->gate = gate;
      p->fail = fail;
      lastParser = p.get();
      return p;
    });
  }
  // Makes a scan synchronous: start the worker, then block until it ends.
  void Open() {
    session->OpenFile();
    session->WaitForWorker();
  }
};

}  // namespace

// The root holds one file item with data -1, expanded, and under it four groups whose texts end in
// two spaces. After the scan, formatVersion is back to None and nothing is running.
TEST(Session, ScanBuildsTheFileItemAndExactlyFourGroups) {
  Fixture f;
  f.Open();
  const ObjectTree& tree = f.session->tree;
  const std::vector<TreeItemId> top = tree.Children(kTreeRoot);
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(tree.Text(top[0]), f.dir.File("a.db"));
  EXPECT_EQ(tree.Data(top[0]), -1);
  EXPECT_TRUE(tree.IsExpanded(top[0]));
  const std::vector<TreeItemId> groups = tree.Children(top[0]);
  ASSERT_EQ(groups.size(), 4u);
  const char* names[] = {"TABLES  ", "INDEXES  ", "VIEWS  ", "TRIGGERS  "};
  for (int g = 0; g < 4; ++g) {
    EXPECT_EQ(tree.Text(groups[g]), names[g]);
    EXPECT_EQ(tree.Data(groups[g]), GroupData(kObjectGroups[g]));
  }
  // (4096 - 1 + 1) / 1024 = 4.
  EXPECT_EQ(f.session->pageCount, 4u);
  EXPECT_EQ(f.lastParser->seenPath, f.dir.File("a.db"));
  EXPECT_TRUE(f.lastParser->utf8Mode);
  EXPECT_EQ(f.lastParser->owner, f.session.get());
  EXPECT_EQ(f.session->processRunning, 0);
  EXPECT_EQ(f.session->formatVersion, FormatVersion::None);
  EXPECT_EQ(f.session->lastScan, ScanOutcome::Completed);

  const auto log = f.observer.Log();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], f.dir.File("a.db") + " File is selected for recovery....");
  EXPECT_EQ(log[1], " File is Parsing ");
  EXPECT_EQ(log.back(), kCompleted);
  EXPECT_TRUE(f.observer.HasMessage(kCompleted));
  EXPECT_FALSE(f.observer.progressVisible);
}

// With offset 0, 5000 / 1024 rounds down to 4. A 500-byte file holds no whole 1024-byte page,
// giving 0, yet the parse is still attempted.
TEST(Session, PageCountCountsWholePagesFromTheHeader) {
  Fixture plain(5000, 1024, 0);
  plain.Open();
  EXPECT_EQ(plain.session->pageCount, 4u);
  // A header at offset 100 (start offset 101): (5000 - 101 + 1) / 1024.
  Fixture shifted(5000, 1024, 101);
  shifted.Open();
  EXPECT_EQ(shifted.session->pageCount, 4u);
  Fixture small(500, 1024, 1);
  small.Open();
  EXPECT_EQ(small.session->pageCount, 0u);
  EXPECT_EQ(small.lastParser->parses, 1);  // the parser still runs
}

// A page size of 0 is refused with a plain message before the factory is called, so no parser
// exists and the scan counts as never started.
TEST(Session, NoPageSizeEndsBeforeTheParser) {
  Fixture f(4096, 0);
  f.Open();
  const auto messages = f.observer.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "There is an error to open Database file");
  EXPECT_EQ(messages[0].caption, "Can't be parsed");
  EXPECT_EQ(messages[0].style, MessageStyle::Plain);
  EXPECT_EQ(f.lastParser, nullptr);
  EXPECT_EQ(f.session->lastScan, ScanOutcome::NotStarted);
  EXPECT_EQ(f.session->processRunning, 0);
}

TEST(Session, ParserFailureIsNotReportedAsSuccess) {
  Fixture f;
  f.fail = true;
  f.Open();
  EXPECT_FALSE(f.observer.HasMessage(kCompleted));
  EXPECT_FALSE(f.observer.HasLog(kCompleted));
  EXPECT_EQ(f.session->lastScan, ScanOutcome::EndedEarly);
  // What was found before the failure stays in the tree.
  EXPECT_EQ(f.session->tree.ChildCount(f.session->tablesRoot), 1u);
}

// The first worker is held inside ParseFile, so every later OpenFile is refused. Answering No to
// the stop question changes nothing. Yes clears processRunning at once, but the worker keeps
// running until the gate opens.
TEST(Session, OpenWhileRunningAsksToWaitAndStopStillCompletes) {
  Fixture f;
  Gate gate;
  f.gate = &gate;
  f.session->OpenFile();
  gate.WaitUntilReached();
  EXPECT_EQ(f.session->processRunning, 1);

  f.session->OpenFile();
  EXPECT_TRUE(f.observer.HasMessage(kPleaseWait));

  // Stop answered with No changes nothing; Yes clears processRunning at once.
  f.observer.answer = [](const std::string&) { return MessageResult::No; };
  // RequestStop asks the observer first; its answer decides whether anything changes.
  f.session->RequestStop();
  EXPECT_EQ(f.session->processRunning, 1);
  f.observer.answer = [](const std::string&) { return MessageResult::Yes; };
  f.session->RequestStop();
  EXPECT_EQ(f.session->processRunning, 0);
  EXPECT_TRUE(f.session->stopRequested);

  // The old worker is still inside the parser: a new Open must wait for it.
  const size_t waitsBefore = f.observer.Messages().size();
  f.session->OpenFile();
  EXPECT_EQ(f.observer.Messages().size(), waitsBefore + 1);
  EXPECT_EQ(f.observer.Messages().back().text, kPleaseWait);

  gate.Open();
  f.session->WaitForWorker();
  EXPECT_TRUE(f.observer.HasMessage(kCompleted));
  // stopRequested is cleared when the worker ends, so a stop meant for the scan cannot cut short a
  // later preview.
  EXPECT_FALSE(f.session->stopRequested);  // the first preview afterwards shows its rows
  EXPECT_TRUE(f.session->tree.IsExpanded(f.session->fileItem));
}

// With no job, RequestStop neither asks a question nor sets the flag.
TEST(Session, StopWhileNothingRunsDoesNothing) {
  Fixture f;
  f.session->RequestStop();
  EXPECT_TRUE(f.observer.Messages().empty());
  EXPECT_FALSE(f.session->stopRequested);
}

// The old parser must be destroyed only after the dialog answers, and before the new worker
// starts.
TEST(Session, SecondOpenDestroysThePreviousParserFirst) {
  Fixture f;
  f.Open();
  FakeParser* first = f.lastParser;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(f.destroyed, 0);
  int destroyedWhenSecondParsed = -1;
  f.observer.choose = [&](FileSelection& s) {
    // By the time the dialog has answered, nothing is destroyed yet.
    EXPECT_EQ(f.destroyed, 0);
    s.path = f.dir.File("a.db");
    s.formatVersion = FormatVersion::Sqlite3;
    s.pageSize = 1024;
    s.utf8 = true;
    return true;
  };
  f.session->OpenFile();
  // Read after OpenFile returns but before waiting, so a count of 1 means the reset happened
  // inside OpenFile itself.
  destroyedWhenSecondParsed = f.destroyed;  // reset happens before the worker starts
  f.session->WaitForWorker();
  EXPECT_EQ(destroyedWhenSecondParsed, 1);
  // (The new parser may reuse the old one's address: the count above is what
  // shows that the first was destroyed before the second was made.)
  EXPECT_EQ(f.session->parser.get(), f.lastParser);
  // One table item means the old tree items were cleared rather than added to.
  EXPECT_EQ(f.session->tree.ChildCount(f.session->tablesRoot), 1u);  // not two
}

// A cancelled dialog leaves the parser, the reader and every tree item untouched.
TEST(Session, CancelInTheDialogKeepsThePreviousResults) {
  Fixture f;
  f.Open();
  sqlite_base* parser = f.session->parser.get();
  const size_t items = f.session->tree.ItemCount();
  f.observer.choose = [](FileSelection&) { return false; };
  f.session->OpenFile();
  f.session->WaitForWorker();
  EXPECT_EQ(f.session->parser.get(), parser);
  EXPECT_NE(f.session->reader, nullptr);
  EXPECT_EQ(f.session->tree.ItemCount(), items);
  EXPECT_EQ(f.destroyed, 0);
}

// The preview passes the table's entry to RecoverRows, sets the column headings, fills the list
// and sets the status to the name with the row count in brackets.
TEST(Session, PreviewOfATableFillsTheListWithItsColumnsAndRows) {
  Fixture f;
  f.Open();
  const TreeItemId table = f.session->tree.FirstChild(f.session->tablesRoot);
  f.session->StartPreview(table);
  f.session->WaitForWorker();

  EXPECT_EQ(f.lastParser->lastRoot, 2);
  EXPECT_EQ(f.lastParser->lastColumns, 2);
  EXPECT_EQ(f.lastParser->lastName, "t");
  EXPECT_EQ(f.lastParser->lastKeyMark, 10);
  EXPECT_EQ(f.session->records.ColumnHeadings(), (std::vector<std::string>{"id< P.K >", "name"}));
  EXPECT_EQ(f.session->recordColumnCount, 2);
  EXPECT_EQ(f.session->records.RowCount(), 3u);
  EXPECT_TRUE(f.session->records.ListVisible());
  EXPECT_EQ(f.observer.status, "t[3]");
  EXPECT_TRUE(f.observer.HasLog("Please wait while t folder is scanning."));
  EXPECT_TRUE(f.observer.HasLog("Scanning process completed for folder: t"));
  EXPECT_EQ(f.session->processRunning, 0);

  // A second preview starts again from no columns.
  f.session->StartPreview(table);
  f.session->WaitForWorker();
  EXPECT_EQ(f.session->records.ColumnCount(), 2u);
  EXPECT_EQ(f.session->records.RowCount(), 3u);
}

// An index item shows its statement as text with the list hidden. A group item clears the text and
// rows and logs only its opening line.
TEST(Session, PreviewOfAnIndexShowsItsStatementAndAGroupShowsNothing) {
  Fixture f;
  f.Open();
  f.session->StartPreview(f.session->tree.FirstChild(f.session->indexesRoot));
  f.session->WaitForWorker();
  EXPECT_FALSE(f.session->records.ListVisible());
  EXPECT_EQ(f.session->records.Text(), "CREATE INDEX i ON t(name)");
  EXPECT_EQ(f.observer.status, " i ON t");

  const size_t logLines = f.observer.Log().size();
  f.session->StartPreview(f.session->tablesRoot);
  f.session->WaitForWorker();
  EXPECT_EQ(f.session->records.Text(), "");
  EXPECT_EQ(f.session->records.RowCount(), 0u);
  EXPECT_EQ(f.session->processRunning, 0);
  // Only the "Please wait while" line; no completion line for a group.
  EXPECT_EQ(f.observer.Log().size(), logLines + 1);
}

// The gate stops the walk after one row. Stopping there keeps that row and shows t[1], and the
// flag is cleared once the worker ends.
TEST(Session, StopDuringAPreviewKeepsTheRowsShown) {
  Fixture f;
  f.Open();
  Gate gate;
  f.lastParser->gate = &gate;
  f.lastParser->rowsToAdd = 100;
  f.session->StartPreview(f.session->tree.FirstChild(f.session->tablesRoot));
  gate.WaitUntilReached();
  f.session->RequestStop();
  gate.Open();
  f.session->WaitForWorker();
  EXPECT_EQ(f.session->records.RowCount(), 1u);
  EXPECT_FALSE(f.session->stopRequested);
  EXPECT_EQ(f.observer.status, "t[1]");
}

TEST(Session, RepeatedBoxesOfOneJobGoToTheLog) {
  Fixture f;
  f.Open();
  // Raises one message three times, then a different one, all within a single job.
  struct Noisy : FakeParser {
    WalkStatus RecoverRows(const TableEntry&, RowSink&, const std::atomic<bool>&, RowProgress&) override {
      for (int i = 0; i < 3; ++i) owner->ShowMessage("Error in reading");
      owner->ShowMessage("Corruption in file Cell content area");
      return WalkStatus::Complete;
    }
  };
  // Swap in a parser that reports the same damage three times.
  auto noisy = std::make_unique<Noisy>();
  // Set by hand because this parser does not come from the session's factory.
  noisy->owner = f.session.get();
  // The descriptors are copied so the table item's data still finds its entry in the new parser.
  noisy->tableDescriptors = f.session->parser->tableDescriptors;
  f.session->parser = std::move(noisy);
  const size_t before = f.observer.Messages().size();
  f.session->StartPreview(f.session->tree.FirstChild(f.session->tablesRoot));
  f.session->WaitForWorker();
  const auto messages = f.observer.Messages();
  // Only the first copy of a repeated message becomes a box; the distinct message also gets one.
  ASSERT_EQ(messages.size(), before + 2);
  EXPECT_EQ(messages[before].text, "Error in reading");
  EXPECT_EQ(messages[before + 1].text, "Corruption in file Cell content area");
  int logged = 0;
  for (const auto& line : f.observer.Log()) logged += line == "Error in reading";
  // The two repeats are logged instead of being shown.
  EXPECT_EQ(logged, 2);
}

// Save first needs a finished scan, then at least one checked object. Either refusal starts no
// worker and leaves lastSave unrun.
TEST(Session, SaveNeedsAScanAndACheckedObject) {
  Fixture f;
  f.session->StartSave();
  EXPECT_TRUE(f.observer.HasMessage("There is no recovered data to save. Please open a database file first."));
  f.Open();
  f.session->StartSave();
  EXPECT_TRUE(f.observer.HasMessage("No object is checked for saving. Please check the objects to save."));
  EXPECT_FALSE(f.session->WorkerAlive());
  EXPECT_FALSE(f.session->lastSave.ran);
}

// Only the last path part gets the Repaired_ prefix; the directory part stays as it is, and a path
// with no directory gets none.
TEST(Session, MakeOutputPathPutsRepairedBeforeTheFileName) {
  EXPECT_EQ(MakeOutputPath("/data/shop.db"), "/data/Repaired_shop.db");
  EXPECT_EQ(MakeOutputPath("shop.db"), "Repaired_shop.db");
  EXPECT_EQ(MakeOutputPath("rel/dir/x"), "rel/dir/Repaired_x");
}
