/*
 * Runs the recovery session's jobs (open and scan a file, preview one object, save, or any other
 * job) on one worker thread at a time. Each Start method refuses while processRunning is 1 or the
 * worker is alive; otherwise it sets processRunning, and StartWorker joins the previous thread and
 * runs the job, which sets processRunning back to 0 when it ends. OpenFile resets the session's
 * state and RunRecovery opens the reader, builds the tree's groups and lets the parser fill them.
 * The preview pours the parser's rows into the record list through RecordListRows and drives the
 * bar through PreviewProgress. The stopRequested flag is shared with the parser's walks, and each
 * job clears it when it finishes.
 */
#include "core/session.h"

#include <algorithm>

#include "core/carved_records.h"
#include "core/text.h"

namespace veltrane {

namespace {
constexpr const char* kPleaseWait = "Please wait for the running process.";
// IsSuccessMessage compares against this text, and against kSavedMessage as a prefix, so rewording
// either changes which messages count as success.
constexpr const char* kCompleted = "Scanning process for selected file has been completed successfully.";
constexpr const char* kEndedEarly = "Scanning process for selected file ended early: the file could not be parsed completely.";
constexpr const char* kNothingToSave = "There is no recovered data to save. Please open a database file first.";
constexpr const char* kSavedMessage = "The repaired database has been saved as ";
constexpr const char* kNothingChecked = "No object is checked for saving. Please check the objects to save.";

// The preview's sink: the rows into the record list, in the order the pages
// hold them, or their locations for a list that reads its rows on demand.
// With trim, the columns after a row's last value stay out of the list
// (they show empty), so that a wide table of short records takes no memory
// for them.
class RecordListRows : public RowSink {
 public:
  // The sink holds a reference to the list, so the list must outlive it; count_ counts rows and
  // locations alike.
  RecordListRows(RecordList& records, bool trim) : records_(records), trim_(trim) {}
  bool WriteRow(const RecoveredRow& row) override {
    size_t n = row.values.size();
    // With trim, trailing Missing cells are cut: values [7, "a", Missing, Missing] store two
    // cells, and Row still hands back four.
    if (trim_)
      while (n > 0 && row.values[n - 1].kind == RecoveredValue::Kind::Missing) --n;
    records_.AppendRow(RecordCells(row.values.data(), n));
    ++count_;
    return true;
  }
  bool ShowsPages() const override { return true; }
  // Locations are used only when the list asks for them, that is when on demand is wished, rows
  // are kept and no tap is set.
  bool WantsLocations() const override { return records_.OnDemandWanted(); }
  void SetRowSource(std::shared_ptr<RowSource> source) override { records_.SetRowSource(std::move(source)); }
  void WriteLocation(const RowLocation& location) override {
    records_.AppendLocation(location);
    ++count_;
  }
  uint64_t count() const { return count_; }

 private:
  RecordList& records_;
  bool trim_;
  uint64_t count_ = 0;
};

// The preview's progress: the table's own range, one step per row; a stop
// fills the bar.
class PreviewProgress : public RowProgress {
 public:
  explicit PreviewProgress(RecoverySession& session) : session_(session) {}
  bool WantsCount() const override { return true; }
  // The range is the walk's row count, clamped by ProgressValue to 32 bits.
  void Counted(uint64_t rows) override {
    total_ = rows;
    session_.SetProgressRange(ProgressValue(rows));
  }
  // position_ starts at 1, so after the n-th row the bar stands at n and the last row reaches the
  // range set by Counted.
  void Advance() override { session_.SetProgressPos(ProgressValue(position_++)); }
  // A stopped walk fills the bar to its range instead of leaving it part way.
  void Stopped() override { session_.SetProgressPos(ProgressValue(total_)); }

 private:
  RecoverySession& session_;
  uint64_t total_ = 0;
  uint64_t position_ = 1;
};

}  // namespace

// Saturates instead of wrapping: 5,000,000,000 becomes 4,294,967,295, while 70,000 passes
// unchanged.
uint32_t ProgressValue(uint64_t value) { return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value); }

void JobProgress::Advance() { session_.SetProgressPos(ProgressValue(position_++)); }
// Unlike the preview, a stopped job puts the bar back to 0.
void JobProgress::Stopped() { session_.SetProgressPos(0); }

bool IsSuccessMessage(const std::string& text) {
  // rfind with position 0 is a prefix test, so any "saved as <path>" message counts, but
  // SaveSummary's incomplete texts do not.
  return text == kCompleted || text.rfind(kSavedMessage, 0) == 0;
}

std::string MakeOutputPath(const std::string& sourcePath) {
  // Only '/' counts as a separator: "/data/a.db" gives "/data/Repaired_a.db", and "a.db" gives
  // "Repaired_a.db".
  const size_t slash = sourcePath.rfind('/');
  const size_t cut = slash == std::string::npos ? 0 : slash + 1;
  return sourcePath.substr(0, cut) + "Repaired_" + sourcePath.substr(cut);
}

std::string RecoverySession::OutputPath() const {
  return options.outputPath.empty() ? MakeOutputPath(filePath) : options.outputPath;
}

RecoverySession::RecoverySession(SessionObserver& observer, ParserFactory factory)
    : observer_(observer), factory_(std::move(factory)) {
  // Both the tree and the record list report their changes straight to the observer.
  tree.SetListener(&observer_);
  records.SetListener(&observer_);
}

RecoverySession::~RecoverySession() {
  // The stop flag is set before the join so that a running walk can end; the listeners are dropped
  // only after it, while the worker may still notify.
  stopRequested = true;
  WaitForWorker();
  tree.SetListener(nullptr);
  records.SetListener(nullptr);
}

// ---- reporting ----

void RecoverySession::AddLogLine(const std::string& text) {
  int32_t row;
  {
    std::lock_guard lock(messagesMutex_);
    // The row number is taken under the lock so that lines from the window and the worker get
    // distinct, increasing rows; the observer is called outside the lock.
    row = logLineCount_++;
  }
  observer_.AddLogLine(text, row);
}

void RecoverySession::AddErrorLine(const std::string& text) {
  int32_t row;
  {
    std::lock_guard lock(messagesMutex_);
    row = logLineCount_++;
  }
  observer_.AddErrorLine(text, row);
}

void RecoverySession::SetStatusText(const std::string& text) { observer_.SetStatusText(text); }
void RecoverySession::ShowProgress(bool show) { observer_.ShowProgress(show); }
void RecoverySession::SetProgressRange(uint32_t upper) { observer_.SetProgressRange(upper); }
void RecoverySession::SetProgressPos(uint32_t position) { observer_.SetProgressPos(position); }

void RecoverySession::BeginJobMessages() {
  std::lock_guard lock(messagesMutex_);
  shownMessages_.clear();
}

MessageResult RecoverySession::ShowMessage(const std::string& text, const std::string& caption,
                                           MessageStyle style) {
  const bool question = style == MessageStyle::YesNo || style == MessageStyle::YesNoQuestion;
  // Only the worker's non-question messages are deduplicated within a job: a repeat is logged as a
  // row and answered Ok without a box, while questions and the window's messages are always shown.
  if (!question && std::this_thread::get_id() == workerId_.load()) {
    bool repeat;
    {
      std::lock_guard lock(messagesMutex_);
      repeat = !shownMessages_.insert(text).second;
    }
    if (repeat) {
      int32_t row;
      {
        std::lock_guard lock(messagesMutex_);
        row = logLineCount_++;
      }
      observer_.RepeatedMessage(text, row);
      return MessageResult::Ok;
    }
  }
  return observer_.ShowMessage(text, caption, style);
}

void RecoverySession::ClearObjectTree() {
  tree.Clear();
  // The previewed item falls back to the root, since the old item no longer exists.
  previewItem = kTreeRoot;
}

TreeItemId RecoverySession::AddTreeItem(const std::string& text, TreeItemId parent, TreePosition position) {
  return tree.AddItem(text, parent, position);
}

void RecoverySession::SetTreeItemData(TreeItemId item, int32_t data) { tree.SetData(item, data); }
void RecoverySession::ExpandTreeItem(TreeItemId item) { tree.Expand(item); }

void RecoverySession::ClearRecordList() {
  records.ClearRows();
  records.SetText("");
}

void RecoverySession::RemoveRecordColumn(size_t position) { records.RemoveColumn(position); }

void RecoverySession::ReportParseFailure() { parseFailed_ = true; }

bool RecoverySession::FileUnchanged() {
  // True when no reader is open; a changed file is reported only once per opened file, but false
  // is returned on every call.
  if (!reader || !reader->FileChanged()) return true;
  if (!fileChangeReported_) {
    fileChangeReported_ = true;
    ShowMessage(kFileChanged, kAppTitle, MessageStyle::Information);
    AddLogLine(kFileChanged);
  }
  return false;
}

// ---- workers ----

void RecoverySession::StartWorker(std::function<void()> body) {
  // Assigning to a thread that is still joinable would call std::terminate, so the finished thread
  // of the previous job is joined first.
  if (worker_.joinable()) worker_.join();
  if (parser) parser->BeginJob();
  // Set before the thread starts, so WorkerAlive is already true when StartWorker returns.
  workerAlive_ = true;
  worker_ = std::thread([this, body = std::move(body)] {
    // Recorded in the thread itself, so ShowMessage can tell the worker's messages apart.
    workerId_ = std::this_thread::get_id();
    BeginJobMessages();
    body();
    workerId_ = std::thread::id{};
    workerAlive_ = false;
  });
}

void RecoverySession::WaitForWorker() {
  // A thread joining itself throws std::system_error, so a call made from the worker does not
  // join.
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

// ---- Open ----

void RecoverySession::OpenFile() {
  if (processRunning == 1 || WorkerAlive()) {
    ShowMessage(kPleaseWait, kAppTitle, MessageStyle::Information);
    return;
  }
  // A cancelled file choice leaves the current session untouched.
  if (!observer_.ChooseDatabaseFile(fileSelection)) return;
  // The old parser's model and the reader go before any state of the new file is set.
  ResetSession();
  processRunning = 1;

  filePath = fileSelection.path;
  recordColumnCount = 0;
  logLineCount_ = 0;
  formatVersion = fileSelection.formatVersion;
  parser.reset();
  startOffset = fileSelection.startOffset;
  stopRequested = false;
  records.ClearRows();  // rows read on demand read through the reader
  reader.reset();
  pageSize = fileSelection.pageSize;
  pageCount = fileSelection.pageCount;
  objectCount = 0;
  parseActive = false;
  fileItem = tablesRoot = indexesRoot = viewsRoot = triggersRoot = deletedRoot = kTreeRoot;
  lastScan = ScanOutcome::None;
  lastSave = {};
  fileChangeReported_ = false;

  mapping = {};

  // The window of the new file starts clean: no item, no column, no row.
  ClearObjectTree();
  records.Reset();
  statusText_ = filePath;
  SetStatusText(statusText_);
  ShowProgress(true);
  AddLogLine(filePath + " File is selected for recovery....");
  StartWorker([this] { RunRecovery(); });
}

void RecoverySession::ResetSession() {
  if (parser) {
    parser->ResetModel();
    parser.reset();
  }
  records.ClearRows();
  reader.reset();
  labels = {};
}

void RecoverySession::PrepareScan() {
  // Columns are removed last to first, so each position is still valid when it is removed.
  while (recordColumnCount > 0) {
    --recordColumnCount;
    RemoveRecordColumn(static_cast<size_t>(recordColumnCount));
  }
  // The model and tree are reset only when a parser exists; recordColumnCount is already 0 from
  // the loop.
  if (parser) {
    parser->ResetModel();
    recordColumnCount = 0;
    ClearObjectTree();
  }
}

int RecoverySession::RunRecovery() {
  PrepareScan();
  objectCount = 0;
  records.ClearRows();
  reader.reset();

  reader = options.readerFactory ? options.readerFactory(filePath) : makeReader(filePath);
  // A missing reader is shown as a locked file; processRunning goes back to 0 so another job can
  // start.
  if (!reader) {
    ShowProgress(false);
    ShowMessage("The Database file used in another prog", "File_LOCKED", MessageStyle::Plain);
    lastScan = ScanOutcome::NotStarted;
    processRunning = 0;
    return 0;
  }
  records.ClearRows();
  // Checked before the division below, which would otherwise divide by zero.
  if (pageSize == 0) {
    ShowProgress(false);
    ShowMessage("There is an error to open Database file", "Can't be parsed", MessageStyle::Plain);
    lastScan = ScanOutcome::NotStarted;
    processRunning = 0;
    return 0;
  }

  uint64_t usable = reader->size;
  // With a start offset, the usable size is size + 1 - startOffset, or 0 if negative: a size of
  // 10000 and offset 1000 give 9001, then 2 pages of 4096 (the remainder is dropped).
  if (startOffset != 0) usable = usable + 1 >= startOffset ? usable + 1 - startOffset : 0;
  pageCount = usable / pageSize;

  fileItem = AddTreeItem(filePath, kTreeRoot, TreePosition::Last);
  SetTreeItemData(fileItem, kFileItemData);
  // The groups are added in the order of kObjectGroups, whose entries give each root's data.
  const char* groups[] = {"TABLES  ", "INDEXES  ", "VIEWS  ", "TRIGGERS  "};
  TreeItemId* roots[] = {&tablesRoot, &indexesRoot, &viewsRoot, &triggersRoot};
  for (int g = 0; g < 4; ++g) {
    *roots[g] = AddTreeItem(groups[g], fileItem, TreePosition::Last);
    SetTreeItemData(*roots[g], GroupData(kObjectGroups[g]));
  }

  parser.reset();
  if (IsKnownFormat(formatVersion)) parser = factory_(formatVersion);
  if (parser) {
    parser->Attach(*this, fileSelection.utf8, fileSelection.utf16);

    AddLogLine(" File is Parsing ");
    parseFailed_ = false;
    parseActive = true;
    parser->ParseFile(filePath);
    // The stop flag is cleared once the parse ends, so the next job does not start stopped.
    parseActive = false;
    stopRequested = false;

    // FileUnchanged comes first, so a changed file is still reported when the parse also failed.
    if (!FileUnchanged() || parseFailed_) {
      // The parser has told the user why; a success box would contradict it.
      AddLogLine(kEndedEarly);
      lastScan = ScanOutcome::EndedEarly;
    } else {
      ShowMessage(kCompleted, kAppTitle, MessageStyle::Information);
      AddLogLine(kCompleted);
      lastScan = ScanOutcome::Completed;
    }
    ShowProgress(false);
    ExpandTreeItem(fileItem);
  } else {
    ShowProgress(false);
    lastScan = ScanOutcome::NoParser;
  }

  formatVersion = FormatVersion::None;
  processRunning = 0;
  return 1;
}

// ---- Stop ----

void RecoverySession::RequestStop() {
  // A stop needs a running job and a Yes; the walk then sees stopRequested and ends.
  if (processRunning != 1) return;
  if (ShowMessage("Are you sure to stop the running process?", kAppTitle, MessageStyle::YesNo) ==
      MessageResult::Yes) {
    processRunning = 0;
    stopRequested = true;
  }
}

// ---- Preview ----

void RecoverySession::StartPreview(TreeItemId item) {
  if (processRunning == 1 || WorkerAlive()) {
    ShowMessage(kPleaseWait, kAppTitle, MessageStyle::Information);
    return;
  }
  processRunning = 1;
  previewItem = item;
  // The old rows go at once on the window thread; the worker clears them again.
  ClearRecordList();
  const std::string text = tree.Text(item);
  SetStatusText(text);
  AddLogLine("Please wait while " + text + " folder is scanning.");
  ShowProgress(true);
  SetProgressPos(0);
  StartWorker([this] { PreviewWorker(); });
}

void RecoverySession::PreviewWorker() {
  ClearRecordList();
  mapping.columnNames.clear();
  mapping.columnTypes.clear();
  while (recordColumnCount > 0) {
    --recordColumnCount;
    RemoveRecordColumn(static_cast<size_t>(recordColumnCount));
  }
  // The text box stays shown unless the item is a table or a deleted group, which switch to the
  // list.
  records.ShowList(false);
  records.SetText("");
  uint64_t shown = 0;

  const TreeItemId item = previewItem;
  const std::string text = tree.Text(item);
  const std::optional<ObjectGroup> group = GroupOfItem(tree, item);
  const int32_t data = tree.Data(item);

  auto endJob = [this] {
    ShowProgress(false);
    processRunning = 0;
  };
  // A group, the file item, or a scan that found no parser: nothing to show.
  if (!group || !parser || !tree.IsValid(item)) {
    endJob();
    return;
  }

  if (group == ObjectGroup::Tables) {
    records.ShowList(true);
    // An out-of-range table index leaves the list empty, with no columns, and the count at 0.
    if (data >= 0 && static_cast<size_t>(data) < parser->tableDescriptors.size()) {
      const TableDescriptorParts parts = ParseTableDescriptor(parser->tableDescriptors[data]);
      for (const std::string& entry : parts.columns) {
        records.InsertColumn(static_cast<size_t>(recordColumnCount), entry);
        ++recordColumnCount;
      }
      const TableEntry table = TableAt(*parser, data);
      // Whole reals of a REAL column are stored as integers: shown as SQLite reads them.
      if (table.schema.columns.size() == parts.columns.size()) {
        std::vector<bool> real;
        for (const SchemaColumn& column : table.schema.columns) real.push_back(column.affinity == Affinity::Real);
        records.SetRealColumns(std::move(real));
      }
      shown = PreviewRows(table);
      stopRequested = false;
      FileUnchanged();
    }
  } else if (group == ObjectGroup::Deleted) {
    // The carved records of the table, their provenance first.
    records.ShowList(true);
    for (const std::string& name : DeletedTableColumns(*parser, data)) {
      records.InsertColumn(static_cast<size_t>(recordColumnCount), name);
      ++recordColumnCount;
    }
    // Carved rows are not trimmed: every cell the carver gives is kept.
    RecordListRows list(records, false);
    DeletedRowsInto rows(list);
    parser->CarveRecords(data, rows, stopRequested);
    shown = list.count();
    stopRequested = false;
    FileUnchanged();
  } else {
    // The whole statement: an index's with its closing ")" and what follows
    // its columns (a partial index's WHERE).
    records.SetText(CompleteStatement(*parser, *group, data));
  }

  const uint64_t n = shown;
  // A count is shown only when rows were shown, for example "users[1200]"; otherwise the item's
  // text alone.
  statusText_ = n >= 1 ? Format("%s[%llu]", text.c_str(), static_cast<unsigned long long>(n)) : text;
  SetStatusText(statusText_);
  AddLogLine("Scanning process completed for folder: " + text);
  endJob();
}

// ---- Save ----

void RecoverySession::StartSave() {
  if (processRunning == 1 || WorkerAlive()) {
    ShowMessage(kPleaseWait, kAppTitle, MessageStyle::Information);
    return;
  }
  if (!parser) {
    ShowMessage(kNothingToSave, kAppTitle, MessageStyle::Information);
    lastSave = {};
    lastSave.failed = true;
    return;
  }
  bool anyChecked = false;
  // A group root that is still kTreeRoot was never created, and its children are not looked up.
  for (TreeItemId group : {tablesRoot, indexesRoot, viewsRoot, triggersRoot, deletedRoot})
    for (TreeItemId child : group == kTreeRoot ? std::vector<TreeItemId>() : tree.Children(group))
      if (tree.IsChecked(child)) anyChecked = true;
  if (!anyChecked) {
    ShowMessage(kNothingChecked, kAppTitle, MessageStyle::Information);
    lastSave = {};
    lastSave.failed = true;
    return;
  }
  processRunning = 1;
  stopRequested = false;
  ShowProgress(true);
  StartWorker([this] { SaveWorker(); });
}

bool RecoverySession::StartJob(std::function<void()> body) {
  // False when another job is running; the body then runs on the worker, followed by the file
  // check and the reset of the flags.
  if (processRunning == 1 || WorkerAlive()) {
    ShowMessage(kPleaseWait, kAppTitle, MessageStyle::Information);
    return false;
  }
  processRunning = 1;
  stopRequested = false;
  StartWorker([this, body = std::move(body)] {
    body();
    FileUnchanged();
    stopRequested = false;
    processRunning = 0;
  });
  return true;
}

uint64_t RecoverySession::PreviewRows(const TableEntry& table) {
  if (!parser) return 0;
  // The preview trims trailing Missing cells and drives the bar one step per row.
  RecordListRows rows(records, true);
  PreviewProgress progress(*this);
  parser->RecoverRows(table, rows, stopRequested, progress);
  return rows.count();
}

WalkStatus RecoverySession::RecoverTableInto(int32_t table, RowSink& sink) {
  // A missing parser or an out-of-range table ends as Cut, with no walk.
  if (!parser || table < 0 || static_cast<size_t>(table) >= parser->tableDescriptors.size()) return WalkStatus::Cut;
  JobProgress progress(*this);
  return parser->RecoverRows(TableAt(*parser, table), sink, stopRequested, progress);
}

std::string SaveSummary(const SaveReport& report) {
  const JobSummary& summary = report.summary;
  const std::string& path = report.outputPath;
  // Only a complete, unstopped save gets the plain success text; otherwise the headline is chosen
  // in order: stopped, nothing written, incomplete.
  if (!report.partial && summary.Complete()) return kSavedMessage + path;
  uint64_t objects = 0;
  for (uint64_t n : summary.written) objects += n;
  const bool nothing = objects == 0 && summary.RowsWritten() == 0;
  std::string text;
  if (report.partial)
    text = "The save was stopped: the partial repaired database, with what was written before the stop, has been "
           "saved as " + path + ".";
  else if (nothing)
    text = "Nothing was saved: " + path + " holds no table, index, view or trigger.";
  else
    text = "The repaired database " + path + " is incomplete.";
  // A stopped save decoded no more than it wrote: its count of rows alone.
  if (!nothing)
    text += Format("\nWritten: %llu of the tables, indexes, views and triggers, with %llu", static_cast<unsigned long long>(objects),
                   static_cast<unsigned long long>(summary.RowsWritten())) +
            (report.partial ? "" : Format(" of %llu", static_cast<unsigned long long>(summary.RowsDecoded()))) +
            " rows.";
  std::vector<std::string> missing = summary.Missing();
  // A stopped save has said so already.
  missing.erase(std::remove(missing.begin(), missing.end(), std::string(kJobStoppedLine)), missing.end());
  if (!missing.empty()) text += "\nNot written:";
  // With 11 missing, 8 are listed, followed by "- and 3 more (see the Output pane)".
  constexpr size_t kShown = 8;  // the rest are in the Output pane
  for (size_t i = 0; i < missing.size() && i < kShown; ++i) text += "\n- " + missing[i];
  if (missing.size() > kShown) text += Format("\n- and %zu more (see the Output pane)", missing.size() - kShown);
  return text;
}

void RecoverySession::SaveWorker() {
  // The report is reset for each save; a changed file marks it failed even after SaveDatabase
  // succeeded.
  lastSave = {};
  lastSave.ran = true;
  const bool written = parser->SaveDatabase("");
  lastSave.declined = !written;
  if (!FileUnchanged()) {
    lastSave.failed = true;
    lastSave.summary.failure = kFileChanged;
  }
  // The summary box appears only for a save that wrote, saw no file change and has an output path.
  if (written && !lastSave.failed && !lastSave.outputPath.empty()) {
    const std::string summary = SaveSummary(lastSave);
    // The log keeps the first line of a save that is not complete.
    if (summary.rfind(kSavedMessage, 0) != 0) AddLogLine(summary.substr(0, summary.find('\n')));
    ShowMessage(summary, kAppTitle, MessageStyle::Information);
  }
  // The flags are reset last, so the window sees the job as running until the summary has been
  // shown.
  stopRequested = false;
  ShowProgress(false);
  processRunning = 0;
}

}  // namespace veltrane
