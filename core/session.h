// The recovery session: one recovery from the chosen path to a filled object
// tree, and the jobs that follow it (table preview, save).
//
// Commands (OpenFile, RequestStop, StartPreview, StartSave) run on the front
// end's own thread; each job runs on one worker thread, and a new job starts
// only after the previous worker has ended. The worker reports through
// SessionObserver; the parsers reach the session through their owner pointer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/object_tree.h"
#include "core/job_summary.h"
#include "core/observer.h"
#include "core/parser.h"
#include "core/reader.h"
#include "core/record_list.h"

namespace veltrane {

// How the last scan ended.
enum class ScanOutcome {
  None,        // no scan yet
  Completed,   // the parser reached the end of the file
  EndedEarly,  // the parser gave up with one of its error boxes
  NotStarted,  // no reader, no page size: nothing was parsed
  NoParser     // the format was not recognised
};

// An object that the library would not create in the repaired database.
struct NotCreated {
  std::string kind;    // "table", "index", "view" or "trigger"
  std::string name;
  std::string reason;  // the library's message
  std::string rowsIn;  // a table's: the lost_and_found table that holds its rows; empty when none could
};

// What the last save did.
struct SaveReport {
  bool ran = false;        // SaveDatabase was called
  bool declined = false;   // the user kept the existing output file
  bool failed = false;     // the repaired database could not be written
  bool partial = false;    // stopped by the user: it holds what was written before the stop
  std::string outputPath;  // where it went
  uint64_t rowsWritten = 0;
  uint64_t rowsFailed = 0;
  std::vector<NotCreated> notCreated;
  // What was written and what could not be, table by table.
  JobSummary summary;
};

// True for the messages that only say a job went well (the scan completed,
// the repaired database saved): a quiet command line leaves them out.
bool IsSuccessMessage(const std::string& text);
// What a job says when the source changed while it was read.
inline constexpr const char* kFileChanged =
    "The database file was changed by another program while it was being read; what was read after that is missing.";

// The closing message of a save that wrote its file: "saved" only when the
// save is complete; otherwise what was written, what was not and why, and
// that a stopped save is partial.
std::string SaveSummary(const SaveReport& report);

// The source's folder + "Repaired_" + the source's file name.
std::string MakeOutputPath(const std::string& sourcePath);

// A count as a position of the progress bar (which counts in 32 bits).
uint32_t ProgressValue(uint64_t value);

class RecoverySession;

// The progress of a job that hands rows to a sink of its own (a save, an
// export): one position per row (and per schema object a save runs) over
// the whole job, counted from 1; a stop sends 0.
class JobProgress : public RowProgress {
 public:
  explicit JobProgress(RecoverySession& session) : session_(session) {}
  void Advance() override;
  void Stopped() override;

 private:
  RecoverySession& session_;
  uint64_t position_ = 1;
};

// What a front end asks of every recovery besides the file.
struct SessionOptions {
  // Read the committed pages of FILE-wal beside the source (the command
  // line's --no-wal switches it off).
  bool useWal = true;
  // Roll back a hot FILE-journal beside the source (the command line's
  // --no-journal switches it off).
  bool useJournal = true;
  // The scan also carves the deleted and superseded records (core/carved_records.h)
  // and lists them in a group of their own (the command line's --deleted).
  bool carveDeleted = false;
  // Where the save writes; empty: next to the source as "Repaired_" + its name.
  std::string outputPath;
  // Makes the scan's reader; empty: makeReader (a test hands in a reader
  // that counts what is read).
  std::function<std::unique_ptr<Reader>(const std::string& path)> readerFactory;
};

// The tree items of the scan's objects by their label: one label may stand
// for several objects (their positions in the model's lists).
struct ObjectLabels {
  std::map<std::string, std::vector<int32_t>> tables, indexes, views, triggers;
};

// The column mapping's working copy of one table (core/column_mapping.h).
struct ColumnMappingState {
  std::string tableName;
  std::vector<std::string> columnNames;
  std::vector<std::string> columnTypes;
  int32_t selectedColumn = -1;
};

class RecoverySession {
 public:
  using ParserFactory = std::function<std::unique_ptr<sqlite_base>(FormatVersion formatVersion)>;

  RecoverySession(SessionObserver& observer, ParserFactory factory);
  ~RecoverySession();  // stops and joins a running worker
  RecoverySession(const RecoverySession&) = delete;
  RecoverySession& operator=(const RecoverySession&) = delete;

  // ---- Commands, called on the front end's thread ----

  // Open: file choice, reset, then the scan on a worker thread.
  void OpenFile();
  // Stop: asks, then sets stopRequested for the running job.
  void RequestStop();
  // A click on an item's label: previews a table's rows or shows a statement.
  void StartPreview(TreeItemId item);
  // Save: writes the checked objects into the repaired database on a worker.
  void StartSave();
  // Runs body as a job of its own on the worker thread, with processRunning
  // set and the stop request cleared; false (after the "please wait" box)
  // while another job runs.
  bool StartJob(std::function<void()> body);
  // Blocks until the current worker has ended (for front ends without a loop).
  void WaitForWorker();
  // True while a worker thread has not yet finished.
  bool WorkerAlive() const { return workerAlive_.load(); }

  // ---- What the parsers and writers call (any thread) ----

  void AddLogLine(const std::string& text);
  // A line of the log that tells of a failure ("Error: ...", "Error
  // message: ..."): the command line prints these even when quiet.
  void AddErrorLine(const std::string& text);
  void SetStatusText(const std::string& text);
  void ShowProgress(bool show);
  void SetProgressRange(uint32_t upper);
  void SetProgressPos(uint32_t position);
  // Within one job a box whose text was shown already goes to the log instead
  // (questions are always asked).
  MessageResult ShowMessage(const std::string& text, const std::string& caption = kAppTitle,
                            MessageStyle style = MessageStyle::Plain);
  void ClearObjectTree();
  TreeItemId AddTreeItem(const std::string& text, TreeItemId parent, TreePosition position);
  void SetTreeItemData(TreeItemId item, int32_t data);
  void ExpandTreeItem(TreeItemId item);
  void ClearRecordList();  // rows and the text box
  void RemoveRecordColumn(size_t position);
  // The parser ended the scan with one of its error boxes.
  void ReportParseFailure();
  // Decodes the rows of table k (its position in tableDescriptors) and hands
  // them to sink, as the save does. Runs on the calling thread, inside a job.
  WalkStatus RecoverTableInto(int32_t table, RowSink& sink);

  // ---- The steps of a recovery (public for the tests) ----

  int RunRecovery();
  void ResetSession();
  void PrepareScan();
  // The preview's walk of one table into the record list: its count first
  // (the progress range), then one position per row; the rows it added.
  uint64_t PreviewRows(const TableEntry& table);

  SessionObserver& observer() { return observer_; }
  // The caption of the status bar: the file, or the table previewed and its rows.
  const std::string& StatusText() const { return statusText_; }

  // ---- Process-wide items ----
  FileSelection fileSelection;
  std::atomic<int32_t> processRunning{0};
  int32_t recordColumnCount = 0;
  SessionOptions options;

  // ---- Session items ----
  ObjectLabels labels;
  uint16_t objectCount = 0;
  std::string filePath;
  uint64_t startOffset = 0;
  std::atomic<bool> stopRequested{false};
  std::atomic<bool> parseActive{false};
  ColumnMappingState mapping;
  TreeItemId previewItem = kTreeRoot;
  TreeItemId fileItem = kTreeRoot;
  TreeItemId tablesRoot = kTreeRoot, indexesRoot = kTreeRoot, viewsRoot = kTreeRoot,
             triggersRoot = kTreeRoot;
  // DELETED RECORDS, when the scan carved and found any.
  TreeItemId deletedRoot = kTreeRoot;
  FormatVersion formatVersion = FormatVersion::None;
  uint64_t pageCount = 0;
  uint64_t pageSize = 0;
  std::unique_ptr<sqlite_base> parser;
  std::unique_ptr<Reader> reader;

  // The models that the window mirrors.
  ObjectTree tree;
  RecordList records;

  // The path of the repaired database for the current file.
  std::string OutputPath() const;

  // Outcomes for front ends that report them (the command line's exit status).
  ScanOutcome lastScan = ScanOutcome::None;
  SaveReport lastSave;

 private:
  // Starts body on a worker thread after the previous worker has been joined.
  void StartWorker(std::function<void()> body);
  void PreviewWorker();
  void SaveWorker();
  void BeginJobMessages();
  // False (after telling the user, once per file) when the reader found the
  // file changed by another program while it was read.
  bool FileUnchanged();

  SessionObserver& observer_;
  ParserFactory factory_;
  std::string statusText_;
  int32_t logLineCount_ = 0;
  std::thread worker_;
  std::atomic<bool> workerAlive_{false};
  std::mutex messagesMutex_;
  std::set<std::string> shownMessages_;
  std::atomic<std::thread::id> workerId_{};
  bool parseFailed_ = false;
  bool fileChangeReported_ = false;
};

}  // namespace veltrane
