/*
 * Runs one command line of the recovery tool over one or more files: RunCommand hands each file to
 * RunOne, on a pool of threads when more than one job is allowed, and prints every outcome after
 * all of them have ended. RunOne checks the file, opens it in a RecoverySession, waits for the
 * scan, then dispatches to RunScan, RunShow, RunSave, RunDump or RunExport, each of which returns
 * a FileOutcome. A Ticker thread redraws the shared progress line from the sessions registered in
 * g_jobs and turns a stop signal, noted by OnStopSignal, into a stop request for each running
 * session. Exit statuses are combined by keeping the highest.
 */
#include "cli/commands.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/console.h"
#include "cli/console_observer.h"
#include "cli/dump.h"
#include "cli/exporters.h"
#include "cli/object_names.h"
#include "core/carved_records.h"
#include "core/session.h"
#include "core/table_schema.h"
#include "core/text.h"
#include "parsers/parser_factory.h"

namespace veltrane {

namespace {

// The first stop signal received (SIGINT, SIGTERM or SIGHUP), 0 before.
std::atomic<int> g_stopSignal{0};

// The compare-exchange is all that the first signal does; the Ticker notices the stored value
// within its 100 ms wait and asks the jobs to stop.
void OnStopSignal(int signal) {
  int none = 0;
  // The exchange fails when a signal is already stored, that is, on the second one.
  if (!g_stopSignal.compare_exchange_strong(none, signal)) {
    // A second one: end now, as the signal would have.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
  }
}

// True from the first stop signal on; it is never reset.
bool Interrupted() { return g_stopSignal != 0; }

// 128 + the signal, as a shell reports a process that the signal ended.
int InterruptedStatus() { return 128 + g_stopSignal; }

// The jobs that run right now, for the progress line and Ctrl-C.
class ActiveJobs {
 public:
  // Keyed by session; the observer gives the job's progress text.
  void Add(RecoverySession* session, ConsoleObserver* observer) {
    std::lock_guard lock(mutex_);
    jobs_[session] = {observer, false};
  }
  void Remove(RecoverySession* session) {
    std::lock_guard lock(mutex_);
    jobs_.erase(session);
  }
  // Turns a stop signal into the stop request of every job, once each.
  void StopAllOnInterrupt() {
    if (!Interrupted()) return;
    std::lock_guard lock(mutex_);
    for (auto& [session, job] : jobs_) {
      // stopped keeps a session from being asked more than once, since the Ticker calls this every
      // 100 ms.
      if (job.stopped) continue;
      job.stopped = true;
      session->RequestStop();
    }
  }
  std::string ProgressText() {
    std::lock_guard lock(mutex_);
    std::string text;
    for (auto& [session, job] : jobs_) {
      const std::string t = job.observer->ProgressText();
      if (t.empty()) continue;
      // The texts of several jobs share one line, joined by a bar.
      text += text.empty() ? t : "  |  " + t;
    }
    return text;
  }

 private:
  struct Job {
    ConsoleObserver* observer;
    bool stopped;
  };
  std::mutex mutex_;
  std::map<RecoverySession*, Job> jobs_;
};

ActiveJobs g_jobs;

// The --log file, shared by every job.
FILE* g_logFile = nullptr;

// Redraws the progress line and watches for Ctrl-C while the command runs.
class Ticker {
 public:
  // The thread starts as the Ticker is built and runs until the destructor sets done_.
  Ticker() : thread_([this] { Run(); }) {}
  ~Ticker() {
    {
      std::lock_guard lock(mutex_);
      // done_ is set under the lock, so Run cannot miss it between checking it and starting to
      // wait.
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
    // Cleared after the thread has stopped, so the line cannot be drawn again afterwards.
    Console::Get().ClearProgress();
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    // wait_for returns true once done_ is set, which ends the loop; otherwise a round runs every
    // 100 ms.
    while (!cv_.wait_for(lock, std::chrono::milliseconds(100), [this] { return done_; })) {
      // The lock is released for the round, so the destructor is not held up while the console is
      // written.
      lock.unlock();
      g_jobs.StopAllOnInterrupt();
      const std::string text = g_jobs.ProgressText();
      if (text.empty())
        Console::Get().ClearProgress();
      else
        Console::Get().Progress(text);
      lock.lock();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

struct FileOutcome {
  int status = kExitOk;
  std::string summary;  // one line for batches
  // The summary of a save or dump, printed after every job has ended.
  std::optional<JobSummary> report;
  // RunDump sends its summary to stderr, since stdout carries the script.
  FILE* reportStream = stdout;
  // What was seen of damage while the file was read (ConsoleObserver::Notices).
  std::vector<ConsoleObserver::Notice> notices;
  // The file's --json document (scan, save), printed after every job has ended.
  nlohmann::json json;
};

// A file that was not recovered: the error line, and the batch line.
FileOutcome NotRecovered(const std::string& file, const std::string& reason, int status = kExitFailed) {
  Console::Get().Error(reason);
  FileOutcome outcome;
  outcome.status = status;
  outcome.summary = file + ": not recovered: " + reason;
  // Even a failed file has a JSON object, so a batch's document lists every file.
  outcome.json = {{"file", EscapeInvalidUtf8(file)}, {"status", status}, {"error", reason}};
  return outcome;
}

// ---- the recovered objects ----

struct TableView {
  // The table's place in the parser's descriptor list; -1 until set.
  int32_t position = -1;
  std::string sqlName;                   // as written in the schema, trimmed
  std::string name;                      // unquoted
  std::vector<std::string> sqlColumns;   // as written
  std::vector<std::string> columnNames;  // unquoted
  std::vector<std::string> types;
  int64_t rootPage = 0;
};

TableView ViewOfTable(const sqlite_base& parser, int32_t k) {
  TableView t;
  t.position = k;
  // An out-of-range position gives a view with only the position set and every other field empty.
  if (k < 0 || static_cast<size_t>(k) >= parser.tableDescriptors.size()) return t;
  const TableDescriptorParts parts = ParseTableDescriptor(parser.tableDescriptors[k]);
  t.sqlName = std::string(Trim(parts.name));
  t.name = UnquoteIdentifier(t.sqlName);
  t.sqlColumns = WrittenColumnNames(parser, k);
  for (const std::string& column : t.sqlColumns) t.columnNames.push_back(UnquoteIdentifier(column));
  // The declared types as the file has them ("" where a column has none);
  // the listed types where the statement was not analysed.
  const TableSchema schema = SchemaOfTable(parser, k);
  // The schema's types are used only when it lists as many columns as the written names, so types
  // and columns line up by position.
  if (!schema.columns.empty() && schema.columns.size() == t.sqlColumns.size()) {
    for (const SchemaColumn& column : schema.columns) t.types.push_back(column.type);
  } else if (static_cast<size_t>(k) < parser.tableColumnTypes.size()) {
    t.types = parser.tableColumnTypes[k];
  }
  t.rootPage = parts.rootPage;
  return t;
}

uint64_t CountTableRows(RecoverySession& session, const TableView& t) {
  // No parser or no root page means no tree to count, so 0 rows.
  if (!session.parser || t.rootPage <= 0) return 0;
  return session.parser->CountRows(TableAt(*session.parser, t.position));
}

// The item of DELETED RECORDS that stands for table position k; kTreeRoot
// when the carve found none of its records (or did not run).
TreeItemId DeletedItemOf(const RecoverySession& session, int32_t k) {
  // The deleted group is kTreeRoot when it was not built, and then no table has carved records.
  if (session.deletedRoot == kTreeRoot) return kTreeRoot;
  for (TreeItemId item : session.tree.Children(session.deletedRoot))
    if (session.tree.Data(item) == k) return item;
  return kTreeRoot;
}

// The columns of REAL affinity of table k (none when its statement and its
// columns disagree): their whole numbers are stored as integers.
std::vector<bool> RealColumns(const sqlite_base& parser, int32_t k, size_t columns) {
  const TableSchema schema = SchemaOfTable(parser, k);
  std::vector<bool> real;
  // On a mismatch the vector stays empty.
  if (schema.columns.size() != columns) return real;
  for (const SchemaColumn& column : schema.columns) real.push_back(column.affinity == Affinity::Real);
  return real;
}

// The items of the four groups (and of DELETED RECORDS), or only those named
// (with a table its carved records); false (with a message) when a name was
// not found.
bool SelectedItems(const RecoverySession& session, const std::vector<std::string>& only,
                   std::vector<TreeItemId>& items, const std::string& file) {
  // Without --only every object of every group is taken; a group that is kTreeRoot is skipped.
  if (only.empty()) {
    for (TreeItemId g : {session.tablesRoot, session.indexesRoot, session.viewsRoot, session.triggersRoot,
                         session.deletedRoot})
      if (g != kTreeRoot)
        for (TreeItemId item : session.tree.Children(g)) items.push_back(item);
    return true;
  }
  std::vector<TreeItemId> deleted;
  for (const std::string& name : only) {
    const TreeItemId item = FindObject(session, name);
    if (item == kTreeRoot) {
      Console::Get().Error("no object named '" + name + "' was recovered from " + Quoted(file));
      // One unknown name fails the whole selection before anything is selected.
      return false;
    }
    items.push_back(item);
    if (GroupOfItem(session.tree, item) == ObjectGroup::Tables) {
      const TreeItemId carved = DeletedItemOf(session, session.tree.Data(item));
      if (carved != kTreeRoot) deleted.push_back(carved);
    }
  }
  // Carved items come after every named object, and once each even when a table's carved item was
  // named as well.
  for (TreeItemId item : deleted)
    if (std::find(items.begin(), items.end(), item) == items.end()) items.push_back(item);
  return true;
}

// Runs body as a job of the session and waits for it.
void RunJob(RecoverySession& session, std::function<void()> body) {
  // StartJob can refuse; then nothing runs and nothing is waited for.
  if (session.StartJob(std::move(body))) session.WaitForWorker();
}

// ---- scan ----

nlohmann::json JsonNames(const std::vector<std::string>& names) {
  nlohmann::json out = nlohmann::json::array();
  for (const std::string& name : names) out.push_back(EscapeInvalidUtf8(name));
  return out;
}

// Indent of 2; bytes that are not UTF-8 are replaced instead of making the dump throw.
std::string Dump(const nlohmann::json& j) { return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace); }

nlohmann::json ScanJson(RecoverySession& session, const ConsoleObserver& observer) {
  nlohmann::json doc;
  doc["file"] = EscapeInvalidUtf8(observer.path);
  const FileSelection& s = session.fileSelection;
  nlohmann::json detected;
  detected["format"] = s.formatVersion == FormatVersion::Sqlite3   ? nlohmann::json("SQLite 3")
                       : s.formatVersion == FormatVersion::Sqlite2 ? nlohmann::json("SQLite 2")
                                                                   : nlohmann::json(nullptr);
  // The offset reported is startOffset less one, and 0 when startOffset is 0; a startOffset of
  // 1025 reports 1024.
  detected["headerOffset"] = s.startOffset == 0 ? 0 : s.startOffset - 1;
  detected["encoding"] = s.utf16 ? nlohmann::json("UTF-16") : s.utf8 ? nlohmann::json("UTF-8") : nlohmann::json(nullptr);
  detected["pageSize"] = s.pageSize;
  detected["pageCount"] = session.pageCount;
  detected["fileSize"] = observer.description.fileSize;
  // What the pages told because the header could not.
  const FileDescription& d = observer.description;
  if (d.pageSizeInferred || d.startInferred || d.encodingInferred || d.reservedInferred) {
    nlohmann::json inferred = nlohmann::json::array();
    if (d.pageSizeInferred) inferred.push_back("pageSize");
    if (d.startInferred) inferred.push_back("headerOffset");
    if (d.encodingInferred) inferred.push_back("encoding");
    if (d.reservedInferred) inferred.push_back("reservedBytes");
    detected["inferred"] = inferred;
    detected["inferredText"] = d.inferredText;
  }
  // With neither flag set, an encoding of 3 in the description or the selection reports big-endian
  // UTF-16.
  if (!s.utf8 && !s.utf16 && (d.encoding == 3 || s.textEncoding == 3)) detected["encoding"] = "UTF-16be";
  doc["detected"] = detected;
  const char* outcome = "not started";
  switch (session.lastScan) {
    case ScanOutcome::Completed: outcome = "completed"; break;
    case ScanOutcome::EndedEarly: outcome = "ended early"; break;
    case ScanOutcome::NoParser: outcome = "format not handled"; break;
    default: break;
  }
  doc["scan"] = outcome;
  nlohmann::json objects = nlohmann::json::array();
  if (session.parser) {
    for (TreeItemId group : {session.tablesRoot, session.indexesRoot, session.viewsRoot, session.triggersRoot}) {
      // A group whose data maps to no object group is skipped.
      const std::optional<ObjectGroup> kind = GroupOfData(session.tree.Data(group));
      if (!kind) continue;
      for (TreeItemId item : session.tree.Children(group)) {
        const std::string label = session.tree.Text(item);
        const int32_t data = session.tree.Data(item);
        nlohmann::json o;
        o["kind"] = ObjectKindWord(*kind);
        // Names keep their bytes (show takes them back as printed).
        o["name"] = EscapeInvalidUtf8(ObjectNameOf(label, kind == ObjectGroup::Indexes));
        o["label"] = EscapeInvalidUtf8(label);
        if (kind == ObjectGroup::Tables) {
          const TableView t = ViewOfTable(*session.parser, data);
          o["columns"] = JsonNames(t.columnNames);
          o["types"] = t.types;
          o["rootPage"] = t.rootPage;
          o["rowCount"] = CountTableRows(session, t);
          // deletedRecords appears only when carving ran, and is 0 for a table of which nothing
          // was carved.
          if (session.parser->carved) {
            const auto carved = session.parser->carvedCounts.find(data);
            o["deletedRecords"] = carved == session.parser->carvedCounts.end() ? 0 : carved->second;
          }
        } else {
          // Indexes, views and triggers carry their complete statement instead of columns.
          o["sql"] = CompleteStatement(*session.parser, *kind, data);
        }
        objects.push_back(o);
      }
    }
  }
  doc["objects"] = objects;
  return doc;
}

// On a terminal the labels are escaped as ls -b does (show takes the escaped
// name as well).
void PrintTree(const ObjectTree& tree, TreeItemId item, int depth, std::string& out) {
  for (TreeItemId child : tree.Children(item)) {
    std::string text(Trim(tree.Text(child)));
    if (Console::Get().IsTerminal(stdout)) text = EscapeControls(text);
    // Each level indents by two spaces, and the item's data follows in brackets.
    out += std::string(depth * 2, ' ') + text + "  [" + std::to_string(tree.Data(child)) + "]\n";
    PrintTree(tree, child, depth + 1, out);
  }
}

int ScanStatus(const RecoverySession& session) {
  return session.lastScan == ScanOutcome::Completed ? kExitOk : kExitFailed;
}

FileOutcome RunScan(RecoverySession& session, ConsoleObserver& observer, const Options& options) {
  FileOutcome outcome;
  outcome.status = ScanStatus(session);
  if (options.json) {
    outcome.json = ScanJson(session, observer);
  } else if (session.fileItem != kTreeRoot) {
    // A heading per file only in batches, so several trees stay apart.
    std::string tree = options.files.size() > 1 ? "== " + observer.path + "\n" : "";
    PrintTree(session.tree, kTreeRoot, 0, tree);
    Console::Get().Write(stdout, tree);
  }
  if (outcome.status != kExitOk)
    Console::Get().Error("cannot read " + Quoted(observer.path) + " to its end: " + observer.LastMessage());
  size_t objects = 0;
  for (TreeItemId g : {session.tablesRoot, session.indexesRoot, session.viewsRoot, session.triggersRoot})
    objects += session.tree.ChildCount(g);
  // The batch line counts the objects of the four groups, carved items not included.
  outcome.summary = observer.path + (outcome.status == kExitOk
                                         ? ": scanned, " + std::to_string(objects) + " objects found"
                                         : ": not recovered: " + observer.LastMessage());
  return outcome;
}

// ---- show ----

FileOutcome RunShow(RecoverySession& session, ConsoleObserver& observer, const Options& options) {
  FileOutcome outcome;
  TreeItemId item = FindObject(session, options.name);
  if (item == kTreeRoot) {
    Console::Get().Error("no object named '" + options.name + "' was recovered from " + Quoted(observer.path));
    outcome.status = kExitFailed;
    return outcome;
  }
  // An item outside the groups is treated as a table.
  ObjectGroup group = GroupOfItem(session.tree, item).value_or(ObjectGroup::Tables);
  const int32_t data = session.tree.Data(item);
  Console& console = Console::Get();
  if (options.deleted && group == ObjectGroup::Tables) {
    // show NAME --deleted: the table's carved records.
    const TreeItemId carved = DeletedItemOf(session, data);
    if (carved == kTreeRoot) {
      Console::Get().Error("no deleted record of table '" + options.name + "' was found in " + Quoted(observer.path));
      outcome.status = kExitFailed;
      return outcome;
    }
    item = carved;
    group = ObjectGroup::Deleted;
  }

  // Indexes, views and triggers print their statement: as JSON straight from the parser, as text
  // through a preview, which fills the record list's text.
  if (group != ObjectGroup::Tables && group != ObjectGroup::Deleted) {
    const std::string sql = CompleteStatement(*session.parser, group, data);
    if (options.json) {
      nlohmann::json o = {{"kind", ObjectKindWord(group)},
                          {"name", EscapeInvalidUtf8(ObjectNameOf(session.tree.Text(item), group == ObjectGroup::Indexes))},
                          {"sql", sql}};
      console.Write(stdout, Dump(o) + "\n");
    } else {
      session.StartPreview(item);
      session.WaitForWorker();
      console.Write(stdout, session.records.Text() + "\n");
    }
    return outcome;
  }

  const TableView table = ViewOfTable(*session.parser, data);
  // Typed values, straight from the decoder (or the carver).
  const bool carved = group == ObjectGroup::Deleted;
  const std::vector<std::string> columns = carved ? DeletedTableColumns(*session.parser, data) : table.columnNames;
  // rowsInto is called with one writer below; the rows are produced as a session job, carved ones
  // with the session's stop flag.
  auto rowsInto = [&](ValueRowsWriter& sink) {
    // Carved rows get no REAL columns, since their columns come from DeletedTableColumns and not
    // from the schema.
    if (!carved) sink.SetRealColumns(RealColumns(*session.parser, data, columns.size()));
    RunJob(session, [&] {
      if (carved) {
        DeletedRowsInto rows(sink);
        session.parser->CarveRecords(data, rows, session.stopRequested);
      } else {
        session.RecoverTableInto(data, sink);
      }
    });
  };
  if (options.csv) {
    CsvWriter writer(stdout);
    writer.WriteHeader(columns);
    rowsInto(writer);
  } else if (options.json) {
    nlohmann::json head = {{"file", EscapeInvalidUtf8(observer.path)},
                           {"table", EscapeInvalidUtf8(carved ? session.tree.Text(item) : table.name)},
                           {"columns", JsonNames(columns)}};
    if (!carved) head["types"] = table.types;
    std::string text = head.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    text.pop_back();  // the closing brace: the rows follow
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    console.Write(stdout, text + ",\n  \"rows\": [");
    JsonRowsWriter writer(stdout, columns.size());
    rowsInto(writer);
    // An empty result closes the array on the same line, giving "rows": [].
    console.Write(stdout, std::string(writer.rows() ? "\n  ]" : "]") + "\n}\n");
  } else {
    TextRowsWriter writer(stdout);
    writer.WriteHeader(columns);
    rowsInto(writer);
  }
  return outcome;
}

// ---- save ----

// A save's summary as JSON, for pipelines.
nlohmann::json SummaryJson(const JobSummary& summary, const std::vector<ConsoleObserver::Notice>& notices) {
  nlohmann::json doc = {{"file", EscapeInvalidUtf8(summary.source)}, {"output", EscapeInvalidUtf8(summary.output)}};
  doc["complete"] = summary.Complete();
  nlohmann::json written;
  for (ObjectGroup g : kObjectGroups)
    written[ObjectKindWord(g)] = summary.written[static_cast<size_t>(-2 - GroupData(g))];
  doc["written"] = written;
  doc["rowsDecoded"] = summary.RowsDecoded();
  doc["rowsWritten"] = summary.RowsWritten();
  nlohmann::json tables = nlohmann::json::array();
  for (const TableSummary& t : summary.tables) {
    nlohmann::json table = {{"name", EscapeInvalidUtf8(t.name)}, {"decoded", t.decoded}, {"written", t.written}};
    if (!t.writtenTo.empty()) table["writtenTo"] = EscapeInvalidUtf8(t.writtenTo);
    if (!t.failures.empty()) {
      nlohmann::json failures = nlohmann::json::array();
      for (const TableSummary::Failure& f : t.failures)
        failures.push_back({{"reason", f.reason}, {"rows", f.rows}, {"rowids", f.rowids}});
      table["failures"] = failures;
    }
    tables.push_back(table);
  }
  doc["tables"] = tables;
  nlohmann::json notWritten = nlohmann::json::array();
  for (const ObjectFailure& o : summary.notWritten)
    notWritten.push_back({{"kind", ObjectKindWord(o.group)}, {"name", EscapeInvalidUtf8(o.name)}, {"reason", o.reason}});
  doc["notWritten"] = notWritten;
  if (!summary.failure.empty()) doc["failure"] = summary.failure;
  doc["stopped"] = summary.stopped;
  nlohmann::json damage = nlohmann::json::array();
  for (const ConsoleObserver::Notice& n : notices) damage.push_back({{"message", n.text}, {"times", n.times}});
  doc["damage"] = damage;
  return doc;
}

FileOutcome RunSave(RecoverySession& session, ConsoleObserver& observer, const Options& options) {
  std::vector<TreeItemId> items;
  // An unknown --only name ends the file before anything is checked or saved.
  if (!SelectedItems(session, options.only, items, observer.path))
    return NotRecovered(observer.path, "not saved: an object named with --only was not recovered from " +
                                           Quoted(observer.path));
  FileOutcome outcome;
  // Checking an item is what marks it for StartSave.
  for (TreeItemId item : items) session.tree.SetChecked(item, true);
  session.options.outputPath = options.output;
  session.StartSave();
  session.WaitForWorker();
  const SaveReport& report = session.lastSave;
  // declined: the output exists and was not to be replaced.
  if (report.declined)
    return NotRecovered(observer.path, Quoted(session.OutputPath()) + " exists; not replaced (use --overwrite)");
  // The save never started; the observer's last message says why.
  if (!report.ran)
    return NotRecovered(observer.path, "cannot save " + Quoted(observer.path) + ": " + observer.LastMessage());
  if (report.failed) {
    const std::string why = report.summary.failure.empty() ? observer.LastMessage() : report.summary.failure;
    // The error says it all; nothing was written.
    return NotRecovered(observer.path, "cannot write " + Quoted(session.OutputPath()) + ": " + why);
  } else {
    size_t tables = 0;
    // IsChecked adds 1 or 0, so tables counts the checked tables and carved tables.
    for (TreeItemId item : session.tree.Children(session.tablesRoot)) tables += session.tree.IsChecked(item);
    if (session.deletedRoot != kTreeRoot)
      for (TreeItemId item : session.tree.Children(session.deletedRoot)) tables += session.tree.IsChecked(item);
    outcome.summary = Format("%s: saved %zu tables, %llu rows to %s", observer.path.c_str(), tables,
                             static_cast<unsigned long long>(report.rowsWritten), report.outputPath.c_str());
    if (report.rowsFailed)
      outcome.summary += Format(" (%llu rows failed)", static_cast<unsigned long long>(report.rowsFailed));
    if (report.partial) {
      outcome.summary += " (partial: the save was stopped)";
      const std::string said = observer.LastMessage();  // its first line: the summary follows
      Console::Get().Error(Quoted(observer.path) + ": " + said.substr(0, said.find('\n')));
    }
    for (const NotCreated& n : report.notCreated) {
      std::string line = Quoted(observer.path) + ": the " + n.kind + " " + n.name + " was not created: " + n.reason;
      if (n.kind == "table")
        line += n.rowsIn.empty() ? "; its rows could not be kept" : "; its rows are in " + n.rowsIn;
      Console::Get().Error(line);
    }
    if (!report.notCreated.empty()) {
      outcome.status = kExitFailed;
      outcome.summary += Format(" (%zu objects not created)", report.notCreated.size());
    }
    // Everything decoded must be in the output.
    if (!report.summary.Complete() && !report.partial) {
      outcome.status = kExitFailed;
      // " (incomplete)" is left out when the count of objects not created already explains it.
      if (report.notCreated.empty()) outcome.summary += " (incomplete)";
    }
  }
  outcome.report = report.summary;
  // Built even on success, so --json can print it, with its status added in RunOne.
  outcome.json = SummaryJson(report.summary, observer.Notices());
  return outcome;
}

// ---- dump ----

FileOutcome RunDump(RecoverySession& session, ConsoleObserver& observer, const Options& options) {
  FileOutcome outcome;
  std::vector<TreeItemId> items;
  if (!SelectedItems(session, options.only, items, observer.path)) {
    outcome.status = kExitFailed;
    return outcome;
  }
  // The script goes to stdout, so its errors and summary go to stderr.
  const DumpOutcome dumped = WriteDump(session, items, stdout);
  for (const std::string& line : dumped.leftOut)
    Console::Get().Error(Quoted(observer.path) + ": " + line);
  if (!dumped.committed)
    Console::Get().Error(Quoted(observer.path) + ": the dump ends in ROLLBACK: " + dumped.failure);
  // Everything decoded must be in the script.
  if (!dumped.summary.Complete()) outcome.status = kExitFailed;
  outcome.report = dumped.summary;
  // Keeps the summary off stdout, where the script went.
  outcome.reportStream = stderr;
  return outcome;
}

// ---- export ----

// A file name for a table: its name with "/" and control characters replaced.
std::string CsvFileName(const std::string& table, std::set<std::string>& used) {
  std::string base;
  // Bytes below 32 and '/' become '_'; every other byte, UTF-8 included, is kept as it is.
  for (unsigned char c : table) base.push_back(c == '/' || c < 32 ? '_' : static_cast<char>(c));
  // A name that would be no file, or one naming a folder, becomes "table".
  if (base.empty() || base == "." || base == "..") base = "table";
  std::string name = base + ".csv";
  // Duplicates are numbered from 2: two tables named a give a.csv and a_2.csv.
  for (int n = 2; used.count(name); ++n) name = base + "_" + std::to_string(n) + ".csv";
  used.insert(name);
  return name;
}

FileOutcome RunExport(RecoverySession& session, ConsoleObserver& observer, const Options& options) {
  FileOutcome outcome;
  std::vector<TreeItemId> items;
  if (!SelectedItems(session, options.only, items, observer.path)) {
    outcome.status = kExitFailed;
    return outcome;
  }
  std::error_code ec;
  // Creates every missing parent too; an existing folder is no error.
  std::filesystem::create_directories(options.csvDir, ec);
  if (ec) {
    Console::Get().Error("cannot create " + Quoted(options.csvDir) + ": " + ec.message());
    outcome.status = kExitFailed;
    return outcome;
  }
  std::set<std::string> used;
  RunJob(session, [&] {
    for (TreeItemId item : items) {
      // A stop request ends the export between tables.
      if (session.stopRequested) break;
      const std::optional<ObjectGroup> group = GroupOfItem(session.tree, item);
      // Indexes, views and triggers have no rows and are skipped.
      if (group != ObjectGroup::Tables && group != ObjectGroup::Deleted) continue;
      const int32_t k = session.tree.Data(item);
      const bool carved = group == ObjectGroup::Deleted;
      const TableView t = ViewOfTable(*session.parser, k);
      const std::string path = options.csvDir + "/" + CsvFileName(carved ? session.tree.Text(item) : t.name, used);
      FILE* f = std::fopen(path.c_str(), "wb");
      if (f == nullptr) {
        Console::Get().Error("cannot write " + Quoted(path) + ": " + std::strerror(errno));
        outcome.status = kExitFailed;
        continue;
      }
      // A 1 MB buffer for the CSV writes.
      std::setvbuf(f, nullptr, _IOFBF, 1 << 20);
      CsvWriter writer(f);
      if (carved) {
        writer.WriteHeader(DeletedTableColumns(*session.parser, k));
        DeletedRowsInto rows(writer);
        session.parser->CarveRecords(k, rows, session.stopRequested);
      } else {
        writer.WriteHeader(t.columnNames);
        writer.SetRealColumns(RealColumns(*session.parser, t.position, t.columnNames.size()));
        session.RecoverTableInto(t.position, writer);
      }
      // fclose flushes the buffer, so a write error can first show here.
      const bool written = std::fclose(f) == 0;
      if (!written) {
        Console::Get().Error("cannot write " + Quoted(path) + ": " + std::strerror(errno));
        outcome.status = kExitFailed;
      }
      // The row count is logged even for a file that failed to close.
      session.AddLogLine(Format("%s: %llu rows", path.c_str(), static_cast<unsigned long long>(writer.rows())));
    }
  });
  return outcome;
}

// ---- one file ----

// Why the file cannot be read at all, in the system's words; empty when it
// can. Nothing is opened that could block (a FIFO) or never end (a device).
std::string SourceProblem(const std::string& file, uint64_t& size) {
  struct stat st {};
  // stat follows symbolic links, so a link is judged by what it points to.
  if (::stat(file.c_str(), &st) != 0) return "cannot open " + Quoted(file) + ": " + std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "cannot open " + Quoted(file) + ": " + std::strerror(EISDIR);
  // A FIFO, device or socket is refused before any open, naming its kind.
  if (!S_ISREG(st.st_mode)) {
    const char* kind = S_ISFIFO(st.st_mode)  ? "a FIFO"
                       : S_ISCHR(st.st_mode) ? "a character device"
                       : S_ISBLK(st.st_mode) ? "a block device"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                                              : "not a file";
    return "cannot read " + Quoted(file) + ": not a regular file (" + kind + ")";
  }
  // Tests that the file may be read, then closes it at once.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "cannot open " + Quoted(file) + ": " + std::strerror(errno);
  ::close(fd);
  size = static_cast<uint64_t>(st.st_size);
  // An empty regular file is refused before a session starts.
  if (size == 0) return "cannot recover " + Quoted(file) + ": the file is empty";
  return {};
}

// Why a file that could be read gave no database to recover.
std::string UnrecoveredReason(const RecoverySession& session, const ConsoleObserver& observer) {
  const std::string name = Quoted(observer.path);
  // The file was accepted, but no known format was found and none was forced.
  if (observer.description.pathAccepted && !IsKnownFormat(observer.description.versionChecked) &&
      !observer.manual.formatVersion) {
    if (observer.description.fileSize < 512)
      return "cannot recover " + name + ": too small for an SQLite database (" +
             std::to_string(observer.description.fileSize) + " bytes)";
    return "cannot recover " + name + ": not an SQLite database (no SQLite 3 or SQLite 2 header, and no page " +
           "that reads as an SQLite page; --sqlite-version and --page-size force a reading)";
  }
  if (session.lastScan == ScanOutcome::NoParser) return "cannot recover " + name + ": its format is not handled";
  const std::string why = observer.LastMessage();
  return "cannot recover " + name + (why.empty() ? "" : ": " + why);
}

FileOutcome RunOne(const Options& options, const std::string& file) {
  uint64_t size = 0;
  if (const std::string problem = SourceProblem(file, size); !problem.empty()) return NotRecovered(file, problem);
  // An --offset at or past the end is a usage error (kExitUsage), not a failed recovery.
  if (options.manual.headerOffset && *options.manual.headerOffset >= size)
    return NotRecovered(file,
                        "--offset " + std::to_string(*options.manual.headerOffset) + " lies beyond the end of " +
                            Quoted(file) + " (" + std::to_string(size) + " bytes)",
                        kExitUsage);

  ConsoleObserver observer;
  observer.path = file;
  observer.manual = options.manual;
  observer.overwrite = options.overwrite;
  // In a batch each message is prefixed with its file, so the lines of parallel jobs can be told
  // apart.
  observer.prefix = options.files.size() > 1 ? file + ": " : "";
  if (options.verbosity == Options::Verbosity::Verbose) observer.logStreams.push_back(stderr);
  if (g_logFile != nullptr) observer.logStreams.push_back(g_logFile);

  RecoverySession session(observer, MakeParser);
  session.options.useWal = !options.noWal;
  session.options.useJournal = !options.noJournal;
  session.options.carveDeleted = options.deleted;
  // Registered before OpenFile, so the Ticker shows the scan's progress and can stop it.
  g_jobs.Add(&session, &observer);
  FileOutcome outcome;
  session.OpenFile();
  session.WaitForWorker();

  // A signal during the scan skips the command; the file reports as stopped.
  if (Interrupted()) {
    outcome.status = InterruptedStatus();
    outcome.summary = file + ": stopped";
  } else if (!session.parser || session.fileItem == kTreeRoot) {
    outcome = NotRecovered(file, UnrecoveredReason(session, observer));
  } else if (options.command == "scan") {
    outcome = RunScan(session, observer, options);
  } else if (options.command == "show") {
    outcome = RunShow(session, observer, options);
  } else if (options.command == "save") {
    outcome = RunSave(session, observer, options);
  } else if (options.command == "dump") {
    outcome = RunDump(session, observer, options);
  } else {
    outcome = RunExport(session, observer, options);
  }
  // Removed once every job on the session has ended, before the session and observer go out of
  // scope.
  g_jobs.Remove(&session);
  observer.FlushLog();
  outcome.notices = observer.Notices();
  // What was read after the source changed is missing: an error, not damage.
  if (session.reader && session.reader->FileChanged()) {
    outcome.status = std::max(outcome.status, kExitFailed);
    Console::Get().Error(Quoted(file) + ": " + kFileChanged);
    // The change is reported as one error line, so it is removed from the damage notices.
    std::erase_if(outcome.notices, [](const ConsoleObserver::Notice& n) { return n.text == kFileChanged; });
  }
  if (Interrupted()) outcome.status = std::max(outcome.status, InterruptedStatus());
  // A save's JSON gets the final status, which may have risen after SummaryJson built it.
  if (outcome.json.is_object() && options.command == "save") outcome.json["status"] = outcome.status;
  return outcome;
}

// A notice with its count: "File is corrupted (54 times)".
std::string NoticeText(const ConsoleObserver::Notice& n) {
  // A notice seen once shows no count.
  return n.text + (n.times > 1 ? " (" + GroupedNumber(n.times) + " times)" : "");
}

// The damage seen while reading, at most this many kinds (the log has all).
constexpr size_t kNoticesShown = 8;

// The summary of a save or dump for a person: JobSummary's lines, with the
// damage seen while reading before the result line.
std::vector<std::string> SummaryLines(const JobSummary& summary, const std::vector<ConsoleObserver::Notice>& notices) {
  std::vector<std::string> lines = summary.Lines();
  if (notices.empty()) return lines;
  std::vector<std::string> damage = {"Damage seen while reading:"};
  for (size_t i = 0; i < notices.size() && i < kNoticesShown; ++i) damage.push_back("  " + NoticeText(notices[i]));
  if (notices.size() > kNoticesShown)
    damage.push_back(Format("  ... and %zu more (see -v or --log)", notices.size() - kNoticesShown));
  // Inserted ahead of the last line; this needs summary.Lines() to give at least one line.
  lines.insert(lines.end() - 1, damage.begin(), damage.end());
  return lines;
}

// What a person sees of one file once every job has ended.
void PrintOutcome(const Options& options, const std::string& file, const FileOutcome& o) {
  Console& console = Console::Get();
  if (options.verbosity == Options::Verbosity::Quiet) {
    // Errors only: what a save or dump could not write.
    if (o.report)
      for (const std::string& m : o.report->Missing()) console.Error(Quoted(file) + ": not written: " + m);
    return;
  }
  // A save with --json has its summary in the JSON document instead.
  if (o.report && !(options.json && options.command == "save")) {
    for (const std::string& line : SummaryLines(*o.report, o.notices)) console.Line(o.reportStream, line);
    return;
  }
  // Without a summary the damage goes to stderr (-v has told it in the log).
  if (options.verbosity == Options::Verbosity::Normal)
    for (size_t i = 0; i < o.notices.size() && i < kNoticesShown; ++i)
      console.Error(Quoted(file) + ": " + NoticeText(o.notices[i]));
}

}  // namespace

void InstallInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // sa_flags is 0, so a system call cut short by one of these signals is not restarted.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

int RunCommand(const Options& options) {
  // Quiet turns the progress line off before the Ticker starts.
  if (options.verbosity == Options::Verbosity::Quiet) Console::Get().DisableProgress();
  if (!options.logFile.empty()) {
    g_logFile = std::fopen(options.logFile.c_str(), "w");
    if (g_logFile == nullptr) {
      Console::Get().Error("cannot write the log " + Quoted(options.logFile) + ": " + std::strerror(errno));
      return kExitFailed;
    }
  }
  // One slot per file, filled by index, so outcomes keep the order the files were given, whichever
  // thread ran them.
  std::vector<FileOutcome> outcomes(options.files.size());
  {
    // The Ticker lives for the runs only; its destructor stops its thread and clears the progress
    // line before any outcome is printed.
    Ticker ticker;
    // No more threads than files: --jobs 8 on 3 files gives 3 workers, and 0 or 1 runs the files
    // one by one on this thread.
    const unsigned workers = std::min<unsigned>(options.jobs, static_cast<unsigned>(options.files.size()));
    if (workers <= 1) {
      for (size_t i = 0; i < options.files.size() && !Interrupted(); ++i)
        outcomes[i] = RunOne(options, options.files[i]);
    } else {
      std::atomic<size_t> next{0};
      std::vector<std::thread> pool;
      for (unsigned w = 0; w < workers; ++w)
        pool.emplace_back([&] {
          // Each worker takes the next unclaimed index, so no two get the same file, and after a
          // signal no new file is begun.
          for (size_t i; (i = next++) < options.files.size() && !Interrupted();)
            outcomes[i] = RunOne(options, options.files[i]);
        });
      for (auto& t : pool) t.join();
    }
  }
  int worst = kExitOk;
  for (size_t i = 0; i < outcomes.size(); ++i) {
    // A file that never ran, and so has no summary, is reported as stopped after a signal.
    if (outcomes[i].summary.empty() && Interrupted()) {
      outcomes[i] = {};
      outcomes[i].status = InterruptedStatus();
      outcomes[i].summary = options.files[i] + ": stopped";
      outcomes[i].json = {{"file", EscapeInvalidUtf8(options.files[i])}, {"status", outcomes[i].status},
                          {"error", "stopped"}};
    }
    worst = std::max(worst, outcomes[i].status);
  }
  for (size_t i = 0; i < outcomes.size(); ++i) PrintOutcome(options, options.files[i], outcomes[i]);
  if (options.json && options.command != "show") {
    // One document: the file's, or an array of them, one per file in the order given.
    nlohmann::json doc = nlohmann::json::array();
    for (FileOutcome& o : outcomes)
      if (!o.json.is_null()) doc.push_back(std::move(o.json));
    // A single file prints its object, not an array of one.
    if (options.files.size() == 1 && doc.size() == 1) doc = std::move(doc[0]);
    if (!doc.empty()) Console::Get().Write(stdout, Dump(doc) + "\n");
  } else if (options.files.size() > 1 && options.verbosity != Options::Verbosity::Quiet) {
    // One summary line per file, in the order given.
    for (const FileOutcome& o : outcomes) Console::Get().Line(stdout, o.summary);
  }
  if (g_logFile != nullptr) {
    std::fclose(g_logFile);
    g_logFile = nullptr;
  }
  // The highest status of any file is the command's exit status.
  return worst;
}

}  // namespace veltrane
