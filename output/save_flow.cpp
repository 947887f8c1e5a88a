#include "output/save_flow.h"

#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include "core/carved_records.h"
#include "core/lost_and_found.h"
#include "core/session.h"
#include "core/sql_tokens.h"
#include "core/text.h"
#include "core/work_bounds.h"
#include "output/pending_output.h"

namespace veltrane {

namespace {

constexpr const char* kCreating3 = "Creating Database";
constexpr const char* kCreating2 = " Creating Database ";
constexpr const char* kTablesDone = "Database Table created successfully";
constexpr const char* kIndexesDone = "Database Index schema created successfully";
constexpr const char* kViewsDone = "Database views created successfully";
constexpr const char* kTriggersDone = "Database Triggers created successfully";
constexpr const char* kSaveFailed = "The repaired database could not be written: ";

std::string Count(uint64_t n) { return Format("%llu", static_cast<unsigned long long>(n)); }

void LogError(RecoverySession& session, const std::string& message) { session.AddErrorLine("Error: " + message); }

// True when the text, after leading blanks, begins with CREATE: the only kind
// of statement a save runs from the recovered texts.
bool BeginsWithCreate(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size() && IsBlank(static_cast<unsigned char>(text[pos]))) ++pos;
  return StartsWithIgnoreCaseAt(text, pos, "CREATE");
}

bool BeginsWithCreate(std::u16string_view text) {
  return BeginsWithCreate(Utf16ToUtf8(text.substr(0, std::min<size_t>(text.size(), 64))));
}

std::string NotCreateMessage(std::string_view text) {
  std::string head(text.substr(0, std::min<size_t>(text.size(), 60)));
  return "the statement does not begin with CREATE and was not run: " + head;
}

// Runs one recovered CREATE text; false when the database broke. created
// tells whether the object now exists; reason why not.
template <typename Text>
bool RunCreate(RepairedDatabase& db, const Text& text, SchemaKind kind, bool& created, std::string& reason) {
  created = false;
  reason.clear();
  if (!BeginsWithCreate(text)) {
    if constexpr (std::is_same_v<Text, std::u16string>)
      reason = NotCreateMessage(Utf16ToUtf8(text));
    else
      reason = NotCreateMessage(text);
    return true;
  }
  DbResult result;
  if constexpr (std::is_same_v<Text, std::u16string>)
    result = db.Run16(text, kind);
  else
    result = db.Run(text, kind);
  if (!result.ok) {
    reason = result.message;
    return !db.broken();
  }
  created = true;
  return true;
}

// The same, with the reason logged as an error.
template <typename Text>
bool RunCreate(RepairedDatabase& db, RecoverySession& session, const Text& text, SchemaKind kind, bool& created,
               std::string& reason) {
  const bool goOn = RunCreate(db, text, kind, created, reason);
  if (!created) LogError(session, reason);
  return goOn;
}

bool SameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

enum class OutputCheck { Go, Declined, Failed };

// The source check and the existing-file question; error tells why it
// failed, replace whether an existing output may be replaced.
OutputCheck PrepareOutputFile(RecoverySession& session, const std::string& path, const std::string& question,
                              MessageStyle style, std::string& error, bool& replace) {
  replace = false;
  if (SameFile(path, session.filePath) || SameFile(path + ".partial", session.filePath)) {
    error = "the output file " + path +
            " is the source file itself; the source is never overwritten. Choose another output path.";
    return OutputCheck::Failed;
  }
  if (!Exists(path)) return OutputCheck::Go;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    error = "the output file " + path + " is a folder. Choose another output path.";
    return OutputCheck::Failed;
  }
  if (session.ShowMessage(question, kAppTitle, style) != MessageResult::Yes) return OutputCheck::Declined;
  replace = true;
  return OutputCheck::Go;
}

}  // namespace

TextMode ChooseTextMode(const sqlite_base& p) {
  const bool narrow = !p.tableStatements.empty() || !p.indexStatements.empty() || !p.viewStatements.empty() ||
                      !p.triggerStatements.empty();
  const bool wide = !p.wideTableStatements.empty() || !p.wideIndexStatements.empty() ||
                    !p.wideViewStatements.empty() || !p.wideTriggerStatements.empty();
  if (wide && !narrow) return TextMode::Utf16;
  if (narrow && !wide) return TextMode::Utf8;
  return !p.utf8Mode && p.utf16Mode ? TextMode::Utf16 : TextMode::Utf8;
}

namespace {

// Failed rows get an "Error message:" line each, up to this many per table;
// the summary counts them all.
constexpr uint64_t kRowErrorLines = 10;

// Writes the rows that fill hands to db into the table db has begun, counts
// them into rows and the save's report, and ends the table. False when the
// database broke.
bool FillBegunTable(RecoverySession& session, RepairedDatabase& db, TableSummary& rows,
                    const std::function<void()>& fill) {
  uint64_t errorLines = 0;
  const auto outer = db.onRowFailed;
  db.onRowFailed = [&](const std::string& message, const RecoveredRow* row) {
    if (errorLines++ < kRowErrorLines) session.AddErrorLine("Error message: " + message);
    if (row != nullptr) rows.RowFailed(message, row->rowid);
    if (outer) outer(message, row);
  };
  fill();
  const DbResult ended = db.EndTable();
  db.onRowFailed = outer;
  for (const std::string& note : db.tableNotes()) session.AddLogLine(note);
  for (const std::string& note : db.TakeNotes()) session.AddLogLine(note);
  rows.written = db.tableRowsWritten();
  rows.decoded = db.tableRowsWritten() + db.tableRowsFailed();
  session.lastSave.rowsWritten += db.tableRowsWritten();
  session.lastSave.rowsFailed += db.tableRowsFailed();
  if (!ended.ok) {
    LogError(session, ended.message);
    return false;
  }
  if (db.broken()) {
    LogError(session, db.brokenReason().message);
    return false;
  }
  session.AddLogLine("Total " + Count(db.tableRowsWritten()) + " Rows inserted in table successfully");
  return true;
}

std::string QuoteName(const std::string& name) { return QuoteSqlName(name); }

std::string Lower(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A name as written in SQL, without its quotes.
std::string BareName(const std::string& written) { return SqlDequote(Trim(written)); }


// Writes the checked tables of one save, with the virtual tables whose
// shadow tables they are and SQLite's own tables, and keeps the summary.
class TableWriter {
 public:
  TableWriter(sqlite_base& parser, RecoverySession& session, RepairedDatabase& db, RowProgress& progress)
      : parser_(parser), session_(session), db_(db), progress_(progress), summary_(session.lastSave.summary) {}

  bool Run(TreeItemId tablesRoot);

 private:
  struct Table {
    int32_t k = -1;
    TableEntry entry;  // what the row walk and the count take
    TableDescriptorParts parts;
    std::string name;  // without quotes
  };

  bool WriteVirtualTables(const std::vector<Table>& tables, bool allChecked);
  // The plain tables whose statements the library would run as they stand,
  // made at once (see RepairedDatabase::CreateTablesTogether); their rows
  // follow table by table.
  void MakeTablesTogether(const std::vector<Table>& tables);
  // Creates table t (its statement as found, else one rebuilt from its
  // columns, else a lost_and_found table) and writes its rows.
  bool WritePlainTable(const Table& t);
  // Writes the rows of t into the output table target (as SQL).
  bool FillTable(const Table& t, const std::string& target, std::vector<std::string> columns,
                 std::vector<bool> leftOut, std::string rowidName, TableSummary& rows, bool prefixed = false);
  // Counts the rows of t, for a table that could not be written at all.
  uint64_t CountRows(const Table& t);
  void Notes() {
    for (const std::string& note : db_.TakeNotes()) session_.AddLogLine(note);
  }

  sqlite_base& parser_;
  RecoverySession& session_;
  RepairedDatabase& db_;
  RowProgress& progress_;
  JobSummary& summary_;
  std::set<std::string> shadows_;  // lower case: shadow tables a module made
  std::set<int32_t> together_;     // tables made at once before their rows
  std::vector<const VirtualTable*> keptRows_;  // virtual tables kept as their statement
};

uint64_t TableWriter::CountRows(const Table& t) { return parser_.CountRows(t.entry); }

bool TableWriter::FillTable(const Table& t, const std::string& target, std::vector<std::string> columns,
                            std::vector<bool> leftOut, std::string rowidName, TableSummary& rows, bool prefixed) {
  const uint64_t count = CountRows(t);
  session_.AddLogLine(Format("Table %s contain %s rows", t.parts.name.c_str(), Count(count).c_str()));

  const DbResult begun = db_.BeginTable(target, std::move(columns), std::move(leftOut), std::move(rowidName), count);
  if (!begun.ok) {
    LogError(session_, begun.message);
    rows.decoded = count;
    return false;
  }
  LostAndFoundRows prefix(db_, t.parts.rootPage > 0 ? static_cast<uint32_t>(t.parts.rootPage) : 0);
  return FillBegunTable(session_, db_, rows, [&] {
    RowSink& sink = prefixed ? static_cast<RowSink&>(prefix) : db_;
    parser_.RecoverRows(t.entry, sink, session_.stopRequested, progress_);
  });
}

bool TableWriter::WritePlainTable(const Table& t) {
  const int32_t k = t.k;
  const size_t kk = static_cast<size_t>(k);
  const bool wide = db_.mode() == TextMode::Utf16;
  TableSummary& rows = summary_.AddTable(t.name);
  const TableSchema schema = SchemaOfTable(parser_, k);
  std::vector<std::string> columns = WrittenColumnNames(parser_, k);

  // The table as found in the file, or as the column mapping rebuilt it.
  bool created = false;
  bool goOn = true;
  std::string reason;
  const bool mapped = parser_.mappedTables.count(k) != 0 && kk < parser_.createStatements.size();
  if (mapped)
    goOn = RunCreate(db_, parser_.createStatements[kk], SchemaKind::Table, created, reason);
  else if (together_.count(k) != 0)
    created = true;
  else if (wide && kk < parser_.wideTableStatements.size())
    goOn = RunCreate(db_, parser_.wideTableStatements[kk] + u")" + Utf8ToUtf16(TableOptionsOf(parser_, kk)),
                     SchemaKind::Table, created, reason);
  else if (!wide && kk < parser_.tableStatements.size())
    goOn = RunCreate(db_, parser_.tableStatements[kk] + ")" + TableOptionsOf(parser_, kk), SchemaKind::Table, created,
                     reason);
  else
    reason = "no statement of the table was found";
  Notes();
  if (!goOn) {
    LogError(session_, reason);
    summary_.ObjectNotWritten(ObjectGroup::Tables, t.name, reason);
    rows.decoded = CountRows(t);
    return false;
  }
  if (created) {
    summary_.ObjectWritten(ObjectGroup::Tables);
    RowShape shape = RowShapeOf(parser_, k);
    return FillTable(t, t.parts.name, std::move(columns), std::move(shape.leftOut), std::move(shape.rowidName),
                     rows);
  }
  LogError(session_, reason);

  // A statement the library refuses (damage, a limit): the table is made
  // from its columns' names and declared types.
  if (!mapped) {
    const std::string rebuilt = RebuiltTableStatement(t.name, schema, columns);
    std::string again;
    goOn = RunCreate(db_, rebuilt, SchemaKind::Table, created, again);
    if (!goOn) return false;
    if (created) {
      session_.AddLogLine("Table " + t.name + ": its statement could not be run (" + reason +
                          "); the table was made from its columns instead: " + rebuilt);
      summary_.ObjectNotWritten(ObjectGroup::Tables, t.name,
                                "its statement could not be run (" + reason + "); made from its columns instead");
      session_.lastSave.notCreated.push_back({"table", t.parts.name, reason, QuoteName(t.name) + ", made from its columns"});
      std::vector<std::string> names;
      for (const std::string& c : columns) names.push_back(QuoteName(BareName(c)));
      const bool alias = schema.columns.size() == columns.size() && schema.rowidAlias >= 0;
      return FillTable(t, QuoteName(t.name), std::move(names), {}, alias || schema.withoutRowid ? "" : "rowid", rows);
    }
  }

  // Else its rows go to a lost_and_found table: page (unknown), rowid and
  // the values.
  std::set<std::string> taken;
  for (const std::string& name : db_.TableNames()) taken.insert(Lower(name));
  for (const std::string& name : ModelTableNames(parser_)) taken.insert(Lower(name));
  const std::string base = "lost_and_found_" + std::to_string(columns.size());
  std::string name = base;
  for (int n = 1; taken.count(Lower(name)) != 0; ++n) name = base + "_" + std::to_string(n);
  std::vector<std::string> names;
  const std::string statement = LostAndFoundStatement(name, static_cast<int>(columns.size()), &names) + ")";
  std::string lostReason;
  goOn = RunCreate(db_, statement, SchemaKind::Table, created, lostReason);
  if (!goOn) return false;
  if (!created) {
    LogError(session_, "Table " + t.name + ": its rows could not be written to a lost_and_found table either: " +
                           lostReason);
    summary_.ObjectNotWritten(ObjectGroup::Tables, t.name, reason);
    session_.lastSave.notCreated.push_back({"table", t.parts.name, reason, {}});
    rows.decoded = CountRows(t);
    return true;
  }
  session_.AddLogLine("Table " + t.name + ": its statement could not be run (" + reason + "); its rows go to " + name);
  summary_.ObjectNotWritten(ObjectGroup::Tables, t.name, reason + "; its rows went to " + name);
  session_.lastSave.notCreated.push_back({"table", t.parts.name, reason, name});
  rows.writtenTo = name;
  return FillTable(t, name, std::move(names), {}, "", rows, true);
}

bool TableWriter::WriteVirtualTables(const std::vector<Table>& tables, bool allChecked) {
  std::vector<std::string> names;
  for (const Table& t : tables) names.push_back(t.name);
  for (const VirtualTable& v : parser_.virtualTables) {
    if (!VirtualTableChosen(v, names, allChecked)) continue;
    std::set<std::string> before;
    for (const std::string& name : db_.TableNames()) before.insert(Lower(name));
    bool created = false;
    std::string reason;
    if (!RunCreate(db_, v.statement, SchemaKind::Table, created, reason)) return false;
    Notes();
    if (created) {
      summary_.ObjectWritten(ObjectGroup::Tables);
      for (const std::string& name : db_.TableNames())
        if (before.count(Lower(name)) == 0) shadows_.insert(Lower(name));
      session_.AddLogLine("Virtual table " + v.name + " created; its shadow tables take the recovered rows");
    } else {
      keptRows_.push_back(&v);
      session_.AddLogLine("Virtual table " + v.name + " cannot be created here (" + reason +
                          "): its statement is kept as it stands and its shadow tables are written as tables");
    }
  }
  return true;
}

void TableWriter::MakeTablesTogether(const std::vector<Table>& tables) {
  const bool wide = db_.mode() == TextMode::Utf16;
  std::vector<std::string> statements;
  std::vector<int32_t> keys;
  for (const Table& t : tables) {
    const size_t kk = static_cast<size_t>(t.k);
    if (RepairedDatabase::IsInternalTable(t.name) || shadows_.count(Lower(t.name)) != 0 ||
        parser_.mappedTables.count(t.k) != 0 ||
        kk >= (wide ? parser_.wideTableStatements.size() : parser_.tableStatements.size()))
      continue;
    std::string statement;
    if (wide) {
      // A UTF-16 statement goes as UTF-8 only when it converts both ways
      // unchanged (no lone surrogate).
      const std::u16string text = parser_.wideTableStatements[kk] + u")" + Utf8ToUtf16(TableOptionsOf(parser_, kk));
      statement = Utf16ToUtf8(text);
      if (Utf8ToUtf16(statement) != text) continue;
    } else {
      statement = parser_.tableStatements[kk] + ")" + TableOptionsOf(parser_, kk);
    }
    statements.push_back(std::move(statement));
    keys.push_back(t.k);
  }
  const std::vector<std::string> made = db_.CreateTablesTogether(statements);
  for (size_t i = 0; i < made.size(); ++i)
    if (!made[i].empty()) together_.insert(keys[i]);
  if (!together_.empty())
    session_.AddLogLine(Format("%zu tables were made at once, before their rows", together_.size()));
  Notes();
}

bool TableWriter::Run(TreeItemId tablesRoot) {
  const bool wide = db_.mode() == TextMode::Utf16;
  std::vector<Table> tables;
  bool allChecked = true;
  // Tables of a sound file have roots of their own. A damaged or hostile
  // file can name one root from thousands of tables; past the few that may
  // share a page (the rest get no rows from it anyway) they are not written:
  // each CREATE TABLE costs the library time in the tables created before it.
  std::unordered_map<int64_t, uint32_t> rootUses;
  for (TreeItemId child : session_.tree.Children(tablesRoot)) {
    if (!session_.tree.IsChecked(child)) {
      allChecked = false;
      continue;
    }
    const int32_t k = session_.tree.Data(child);
    if (k < 0 || static_cast<size_t>(k) >= parser_.tableDescriptors.size()) continue;
    Table t;
    t.k = k;
    t.entry = TableAt(parser_, k);
    t.parts = ParseTableDescriptor(parser_.tableDescriptors[static_cast<size_t>(k)]);
    t.name = BareName(t.parts.name);
    if (t.parts.rootPage > 0 && ++rootUses[t.parts.rootPage] > kPageShareLimit) {
      session_.AddLogLine(Format("Table %s names the root page %lld of %u other tables already; it is not written",
                                 t.parts.name.c_str(), static_cast<long long>(t.parts.rootPage),
                                 unsigned{kPageShareLimit}));
      summary_.ObjectNotWritten(ObjectGroup::Tables, t.name,
                                "its root page is named by too many other tables of the file");
      continue;
    }
    tables.push_back(std::move(t));
  }
  if (!wide) {
    // The index statements that the index group will run: a plain index of a
    // table that takes its rows into its pages is made with the table.
    std::vector<std::string> indexes, names;
    if (session_.indexesRoot != kTreeRoot && session_.tree.IsValid(session_.indexesRoot))
      for (TreeItemId child : session_.tree.Children(session_.indexesRoot)) {
        if (!session_.tree.IsChecked(child)) continue;
        const std::string text = CompleteStatement(parser_, ObjectGroup::Indexes, session_.tree.Data(child));
        if (!text.empty() && BeginsWithCreate(text)) indexes.push_back(text + ";");
      }
    for (const Table& t : tables) names.push_back(t.parts.name);
    db_.OfferIndexes(std::move(indexes), names);
  }

  if (!WriteVirtualTables(tables, allChecked)) return false;
  MakeTablesTogether(tables);
  std::vector<const Table*> internal;
  for (const Table& t : tables) {
    if (RepairedDatabase::IsInternalTable(t.name)) {
      internal.push_back(&t);  // after the tables that change them
      continue;
    }
    if (shadows_.count(Lower(t.name)) != 0) {
      // Made by its virtual table's module, which may have put rows of its own in.
      summary_.ObjectWritten(ObjectGroup::Tables);
      TableSummary& rows = summary_.AddTable(t.name);
      const DbResult emptied = db_.EmptyTable(QuoteName(t.name));
      if (!emptied.ok) {
        LogError(session_, emptied.message);
        summary_.ObjectNotWritten(ObjectGroup::Tables, t.name, emptied.message);
        rows.decoded = CountRows(t);
        if (db_.broken()) return false;
        continue;
      }
      RowShape shape = RowShapeOf(parser_, t.k);
      if (!FillTable(t, QuoteName(t.name), WrittenColumnNames(parser_, t.k), std::move(shape.leftOut),
                     std::move(shape.rowidName), rows))
        return false;
      continue;
    }
    if (!WritePlainTable(t)) return false;
  }
  // SQLite's own tables last: their rows as the source had them, not as the
  // inserts left them (sqlite_sequence).
  for (const Table* t : internal) {
    TableSummary& rows = summary_.AddTable(t->name);
    DbResult made = db_.CreateInternalTable(t->name);
    if (made.ok) made = db_.EmptyTable(QuoteName(t->name));
    if (!made.ok) {
      LogError(session_, made.message);
      summary_.ObjectNotWritten(ObjectGroup::Tables, t->name, made.message);
      rows.decoded = CountRows(*t);
      if (db_.broken()) return false;
      continue;
    }
    summary_.ObjectWritten(ObjectGroup::Tables);
    RowShape shape = RowShapeOf(parser_, t->k);
    if (!FillTable(*t, t->name, WrittenColumnNames(parser_, t->k), std::move(shape.leftOut),
                   std::move(shape.rowidName), rows))
      return false;
  }
  for (const VirtualTable* v : keptRows_) {
    const DbResult added = db_.AddVirtualTableRow(v->name, v->statement);
    if (added.ok) {
      summary_.ObjectWritten(ObjectGroup::Tables);
    } else {
      LogError(session_, added.message);
      summary_.ObjectNotWritten(ObjectGroup::Tables, v->name, added.message);
      if (db_.broken()) return false;
    }
  }
  return true;
}

}  // namespace

bool WriteTables(sqlite_base& parser, RecoverySession& session, TreeItemId tablesRoot, RepairedDatabase& db,
                 RowProgress& progress) {
  TableWriter writer(parser, session, db, progress);
  return writer.Run(tablesRoot);
}

bool WriteDeletedTables(sqlite_base& parser, RecoverySession& session, TreeItemId deletedRoot, RepairedDatabase& db) {
  JobSummary& summary = session.lastSave.summary;
  for (TreeItemId child : session.tree.Children(deletedRoot)) {
    if (!session.tree.IsChecked(child) || session.stopRequested) continue;
    const int32_t k = session.tree.Data(child);
    const std::string name = session.tree.Text(child);
    bool created = false;
    std::string refused;
    if (!RunCreate(db, session, DeletedTableStatement(parser, k), SchemaKind::Table, created, refused)) return false;
    if (!created) {
      session.lastSave.notCreated.push_back({"table", name, refused, {}});
      summary.ObjectNotWritten(ObjectGroup::Tables, name, refused);
      continue;
    }
    summary.ObjectWritten(ObjectGroup::Tables);
    TableSummary& rows = summary.AddTable(name);
    std::vector<std::string> columns;
    for (const std::string& column : DeletedTableColumns(parser, k)) columns.push_back(QuoteName(column));
    const DbResult begun = db.BeginTable(QuoteName(name), std::move(columns));
    if (!begun.ok) {
      LogError(session, begun.message);
      return false;
    }
    DeletedRowsInto carved(db);
    if (!FillBegunTable(session, db, rows, [&] { parser.CarveRecords(k, carved, session.stopRequested); }))
      return false;
  }
  return true;
}

bool WriteSchemaGroup(sqlite_base& parser, RecoverySession& session, TreeItemId group, RepairedDatabase& db,
                      ObjectGroup kind, RowProgress& progress) {
  const bool wide = db.mode() == TextMode::Utf16;
  std::set<std::string> done;  // an index whose name the scan cut up has several items
  for (TreeItemId child : session.tree.Children(group)) {
    if (!session.tree.IsChecked(child)) continue;
    // The statement as found, a damaged first letter ("%REATE VIEW") repaired.
    const std::string text = CompleteStatement(parser, kind, session.tree.Data(child));
    if (text.empty() || !done.insert(text).second) continue;
    // An index made with its table already counts as run.
    if (!(kind == ObjectGroup::Indexes && db.IndexMadeWithTable(text + ";"))) {
      bool created = false;
      std::string reason;
      const SchemaKind schemaKind = kind == ObjectGroup::Indexes ? SchemaKind::Index
                                   : kind == ObjectGroup::Views ? SchemaKind::View
                                                                : SchemaKind::Trigger;
      const bool goOn = wide ? RunCreate(db, session, Utf8ToUtf16(text), schemaKind, created, reason)
                             : RunCreate(db, session, text, schemaKind, created, reason);
      for (const std::string& note : db.TakeNotes()) session.AddLogLine(note);
      if (created) {
        session.lastSave.summary.ObjectWritten(kind);
      } else {
        std::string name = StatementObjectName(text);
        if (name.empty()) name = std::string(Trim(session.tree.Text(child)));
        session.lastSave.summary.ObjectNotWritten(kind, name, reason);
        if (!reason.empty())
          session.lastSave.notCreated.push_back(
              {SchemaKindName(schemaKind), std::string(Trim(session.tree.Text(child))), reason, {}});
      }
      if (!goOn) return false;
    } else {
      session.lastSave.summary.ObjectWritten(kind);
    }
    progress.Advance();
  }
  return true;
}

bool SaveRepairedDatabase(sqlite_base& parser, FormatVersion format) {
  if (parser.owner == nullptr) return true;
  RecoverySession& session = *parser.owner;
  const bool sqlite2 = format == FormatVersion::Sqlite2;
  const std::string path = session.OutputPath();
  session.lastSave.ran = true;
  session.lastSave.failed = false;
  session.lastSave.partial = false;
  session.lastSave.notCreated.clear();
  session.lastSave.outputPath = path;
  session.lastSave.rowsWritten = 0;
  session.lastSave.rowsFailed = 0;
  JobSummary& summary = session.lastSave.summary;
  summary = {};
  summary.source = session.filePath;
  summary.output = path;

  // Every row and every schema object moves the progress on by one.
  JobProgress progress(session);
  auto count = [&] {
    std::vector<TableEntry> checked;
    if (session.tablesRoot != kTreeRoot)
      for (TreeItemId child : session.tree.Children(session.tablesRoot)) {
        if (!session.tree.IsChecked(child)) continue;
        const TableEntry table = TableAt(parser, session.tree.Data(child));
        if (table.position >= 0) checked.push_back(table);
      }
    const uint64_t n = parser.CountEntries(checked);
    session.AddLogLine("Database have total " + Count(n) + " Entries");
    session.SetProgressRange(ProgressValue(n));
    return n;
  };

  uint64_t entries = 0;
  std::string error;  // why the save failed
  OutputCheck check;
  bool replace = false;
  if (sqlite2) {
    session.AddLogLine(kCreating2);
    check = PrepareOutputFile(session, path,
                              "The Database File " + path +
                                  " Already exist.\n Existing file will be Deleted. Do you want to Continue ?",
                              MessageStyle::YesNoQuestion, error, replace);
    if (check == OutputCheck::Go) entries = count();
  } else {
    session.AddLogLine(kCreating3);
    entries = count();
    check = PrepareOutputFile(session, path,
                              "The Database File " + path +
                                  " Already exist.\n Exisitng file will be Deleted. Do you want to Continue ?",
                              MessageStyle::YesNo, error, replace);
  }
  // The output is written under a name of its own until the save ends.
  PendingOutput pending;
  if (check == OutputCheck::Go && pending.Create(path, error) != PendingOutput::Outcome::Created)
    check = OutputCheck::Failed;
  if (check == OutputCheck::Declined) return false;
  if (check == OutputCheck::Failed) {
    LogError(session, error);
    session.ShowMessage(kSaveFailed + error, kAppTitle, MessageStyle::Information);
    session.lastSave.failed = true;
    summary.failure = error;
    return true;
  }

  RepairedDatabase db;
  const bool stopBefore = session.stopRequested;
  bool stoppedForFailure = false;
  // A failure that breaks the file ends the row walk at once.
  db.onRowFailed = [&](const std::string&, const RecoveredRow*) {
    if (db.broken() && !session.stopRequested) {
      session.stopRequested = true;
      stoppedForFailure = true;
    }
  };

  bool ok = true;
  const DbResult opened = db.Open(pending.path(), ChooseTextMode(parser));
  // SQLite 2 stores every value as the text it was written as.
  db.SetKeepTexts(sqlite2);
  if (!opened.ok) {
    LogError(session, opened.message);
    error = opened.message;
    ok = false;
  } else {
    if (session.reader) {
      // A recovered value is never longer than the source; room for a few
      // times that is left to what the schema's own expressions compute.
      db.LimitValueSize(std::max<uint64_t>(4 * session.reader->size, uint64_t{1} << 20));
    }
    // The source's page size, encoding, auto-vacuum mode and header numbers.
    const DbResult set = db.ApplySettings(parser.settings);
    if (!set.ok) LogError(session, "the settings of the source's header could not be taken over: " + set.message);
  }
  struct Group {
    TreeItemId root;
    ObjectGroup kind;
    const char* done;
  };
  const Group groups[] = {{session.tablesRoot, ObjectGroup::Tables, kTablesDone},
                          {session.indexesRoot, ObjectGroup::Indexes, kIndexesDone},
                          {session.viewsRoot, ObjectGroup::Views, kViewsDone},
                          {session.triggersRoot, ObjectGroup::Triggers, kTriggersDone}};
  for (const Group& g : groups) {
    if (!ok) break;
    if (g.root != kTreeRoot && session.tree.IsValid(g.root))
      ok = g.kind == ObjectGroup::Tables ? WriteTables(parser, session, g.root, db, progress)
                                         : WriteSchemaGroup(parser, session, g.root, db, g.kind, progress);
    if (ok)
      session.AddLogLine(g.done);
    else
      error = db.brokenReason().message;
    // The carved records go beside the tables, before the triggers that
    // could watch a table of the same name.
    if (ok && g.kind == ObjectGroup::Tables && session.deletedRoot != kTreeRoot && session.tree.IsValid(session.deletedRoot)) {
      ok = WriteDeletedTables(parser, session, session.deletedRoot, db);
      if (!ok) error = db.brokenReason().message;
    }
  }
  if (db.IsOpen()) {
    const DbResult closed = db.Close();
    if (!closed.ok && ok) {
      LogError(session, closed.message);
      error = closed.message;
      ok = false;
    }
  }
  summary.stopped = session.stopRequested && !stoppedForFailure;
  if (stoppedForFailure) session.stopRequested = stopBefore;
  // What the save read after the source changed is missing: no output.
  if (ok && session.reader && session.reader->FileChanged()) {
    error = "the database file was changed by another program while it was being read";
    ok = false;
  }
  // A save stopped by the user keeps what it wrote, as a partial output.
  if (ok) {
    session.lastSave.partial = session.stopRequested;
    error = pending.Commit(replace);
    if (!error.empty()) {
      LogError(session, error);
      ok = false;
    }
  }
  if (!ok) pending.Discard();
  session.lastSave.failed = !ok;
  if (!ok) summary.failure = error;
  // The log holds the details; the box makes sure the failure is not missed.
  if (!ok) session.ShowMessage(kSaveFailed + error, kAppTitle, MessageStyle::Information);

  if (sqlite2) session.SetProgressPos(ProgressValue(entries));
  return true;
}

}  // namespace veltrane
