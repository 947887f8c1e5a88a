#include "cli/dump.h"

#include <map>
#include <set>

#include "cli/exporters.h"
#include "cli/object_names.h"
#include "core/carved_records.h"
#include "core/lost_and_found.h"
#include "core/sql_tokens.h"
#include "core/text.h"
#include "output/sql_script.h"

namespace veltrane {

namespace {

// Deleted records are dumped into ordinary tables, so that group is checked as a table too.
SchemaKind SchemaKindOf(ObjectGroup group) {
  switch (group) {
    case ObjectGroup::Tables: return SchemaKind::Table;
    case ObjectGroup::Indexes: return SchemaKind::Index;
    case ObjectGroup::Views: return SchemaKind::View;
    case ObjectGroup::Triggers: return SchemaKind::Trigger;
    case ObjectGroup::Deleted: return SchemaKind::Table;
  }
  return SchemaKind::Trigger;
}

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Gives the root page number of the table at position k. A root that is not positive, or does not
// fit in 32 bits, gives 0.
uint32_t RootOf(const sqlite_base& parser, int32_t k) {
  const int64_t root = ParseTableDescriptor(parser.tableDescriptors[static_cast<size_t>(k)]).rootPage;
  return root > 0 && root <= UINT32_MAX ? static_cast<uint32_t>(root) : 0;
}

// The script as it is written, and (for checks) its statements.
class Script {
 public:
  Script(FILE* out, std::vector<std::string>* statements) : out_(out), statements_(statements) {}
  void Statement(const std::string& text) {
    Write(text);
    if (statements_ != nullptr) statements_->push_back(text);
  }
  void Write(const std::string& text) { std::fwrite(text.data(), 1, text.size(), out_); }

 private:
  FILE* out_;
  std::vector<std::string>* statements_;
};

// The INSERT lines of the rows, each also handed to the script.


class RowLines : public RowSink {
 public:
  RowLines(Script& script, SqlInsertLines writer, TableSummary& rows)
      : script_(script), writer_(std::move(writer)), rows_(rows) {}
  // A row counts as decoded before its line is built. A row whose writer returns an empty line is
  // therefore counted as decoded but not written, and it is reported through RowFailed with its
  // rowid.
  bool WriteRow(const RecoveredRow& row) override {
    ++rows_.decoded;
    const std::string text = writer_.Line(row);
    if (text.empty()) {
      rows_.RowFailed("the row holds no value", row.rowid);
      return false;
    }
    script_.Statement(text);
    ++rows_.written;
    return true;
  }

 private:
  Script& script_;
  SqlInsertLines writer_;
  TableSummary& rows_;
};

// How one table of the dump is written.
struct DumpTable {
  int32_t position = -1;
  std::string name;        // as the library has it
  std::string sourceName;  // as the scan listed it, without quotes
  // Found means the statement ran as it stands; Rebuilt means the table was made from its columns;
  // LostAndFound means the rows go to a lost_and_found table; Shadow means the table was created
  // by a virtual table's module; Internal means IsInternalTable accepted the name.
  enum class Role { Found, Rebuilt, LostAndFound, Shadow, Internal } role = Role::Found;
  ScriptSchema::Checked checked;
};

}  // namespace

DumpOutcome WriteDump(RecoverySession& session, const std::vector<TreeItemId>& items, FILE* out,
                      std::vector<std::string>* statements) {
  DumpOutcome outcome;
  JobSummary& summary = outcome.summary;
  summary.source = session.filePath;
  summary.output = "standard output";
  Script script(out, statements);
  ScriptSchema schema;
  const sqlite_base& parser = *session.parser;
  const DatabaseSettings& settings = parser.settings;
  // Records an object that is left out in three places at once: the outcome's list, a comment line
  // in the script, and the summary.
  auto leftOut = [&](ObjectGroup group, const std::string& name, const std::string& reason) {
    const std::string line = std::string("the ") + ObjectKindWord(group) + " " + name + " is left out: " + reason;
    outcome.leftOut.push_back(line);
    script.Write(ScriptComment(line));
    summary.ObjectNotWritten(group, name, reason);
  };

  // The header settings go first: a new database takes them before its
  // first table.
  const SettingsPragmas pragmas = PragmasOf(settings);
  for (const std::string& pragma : pragmas.layout) script.Statement(pragma + ";\n");
  script.Statement("PRAGMA foreign_keys=OFF;\n");
  script.Statement("BEGIN;\n");
  for (const std::string& pragma : pragmas.values) script.Statement(pragma + ";\n");

  std::vector<int32_t> chosen;  // the tables of items, in order
  std::vector<std::pair<ObjectGroup, TreeItemId>> others;  // (group, item)
  std::vector<std::string> chosenNames;
  std::vector<TreeItemId> carved;  // items of DELETED RECORDS: <table>__deleted
  for (TreeItemId item : items) {
    // An item whose group cannot be found is treated as a table.
    const ObjectGroup group = GroupOfItem(session.tree, item).value_or(ObjectGroup::Tables);
    if (group == ObjectGroup::Deleted) {
      carved.push_back(item);
      continue;
    }
    if (group != ObjectGroup::Tables) {
      others.emplace_back(group, item);
      continue;
    }
    const int32_t k = session.tree.Data(item);
    // A position outside the parser's descriptors is skipped, so it never reaches chosen.
    if (k < 0 || static_cast<size_t>(k) >= parser.tableDescriptors.size()) continue;
    chosen.push_back(k);
    chosenNames.push_back(SqlDequote(Trim(ParseTableDescriptor(parser.tableDescriptors[static_cast<size_t>(k)]).name)));
  }
  // All tables count as chosen when the count equals the number of items under the tables root.
  // For example, 4 chosen of 4 listed gives true, and that is passed to VirtualTableChosen.
  const bool allTables = chosen.size() == session.tree.ChildCount(session.tablesRoot);

  // The virtual tables first: their modules make their shadow tables.
  std::set<std::string> shadows;  // lower case
  std::vector<const VirtualTable*> keptRows;
  for (const VirtualTable& v : parser.virtualTables) {
    if (!VirtualTableChosen(v, chosenNames, allTables)) continue;
    // The schema's table names before and after the virtual table's statement are compared in
    // lower case. Each new name is one its module made, so it is marked as a shadow table and gets
    // no CREATE statement of its own.
    std::set<std::string> before;
    for (const std::string& name : schema.TableNames()) before.insert(Lower(name));
    const ScriptSchema::Checked checked = schema.Check(v.statement, SchemaKind::Table);
    if (checked.ok) {
      script.Statement(checked.script);
      summary.ObjectWritten(ObjectGroup::Tables);
      for (const std::string& name : schema.TableNames())
        if (before.count(Lower(name)) == 0) shadows.insert(Lower(name));
    } else {
      script.Write(ScriptComment("the virtual table " + v.name + " cannot be created here (" + checked.reason +
                                 "): its statement is kept as it stands and its shadow tables are written as tables"));
      // A virtual table that fails the check is kept, to be written as a direct schema row at the
      // end of the script.
      keptRows.push_back(&v);
    }
  }

  // Then every table, dumped or not: an index or trigger of the dump may
  // name a table that is not dumped. One whose statement fails is made from
  // its columns, else as a lost_and_found table, as the save does.
  std::set<std::string> names;  // lower case, taken so far
  // The names start with the model's table names, so a lost_and_found name picked below never
  // matches one of them.
  for (const std::string& name : ModelTableNames(parser)) names.insert(Lower(name));
  std::map<int32_t, DumpTable> tables;  // by position
  const std::set<int32_t> dumped(chosen.begin(), chosen.end());
  for (TreeItemId item : session.tree.Children(session.tablesRoot)) {
    const int32_t k = session.tree.Data(item);
    // tables.count(k) keeps only the first item of a position when several items share it.
    if (k < 0 || static_cast<size_t>(k) >= parser.tableDescriptors.size() || tables.count(k) != 0) continue;
    DumpTable t;
    t.position = k;
    t.sourceName = SqlDequote(Trim(ParseTableDescriptor(parser.tableDescriptors[static_cast<size_t>(k)]).name));
    t.name = t.sourceName;
    // A shadow table is not checked here, because the module's statement has already created it in
    // the schema.
    if (shadows.count(Lower(t.sourceName)) != 0) {
      t.role = DumpTable::Role::Shadow;
    } else if (RepairedDatabase::IsInternalTable(t.sourceName)) {
      t.role = DumpTable::Role::Internal;
    } else {
      const std::string sql = CompleteStatement(parser, ObjectGroup::Tables, k);
      t.checked = schema.Check(sql, SchemaKind::Table);
      // Only a dumped table gets the rebuilt and lost_and_found fallbacks. A table that is not
      // dumped keeps its failed check and never enters names.
      if (!t.checked.ok && dumped.count(k) != 0) {
        const std::string reason = t.checked.reason;
        t.checked = schema.Check(RebuiltTableStatement(t.sourceName, SchemaOfTable(parser, k),
                                                       WrittenColumnNames(parser, k)),
                                 SchemaKind::Table);
        t.role = DumpTable::Role::Rebuilt;
        if (!t.checked.ok) {
          const size_t columns = WrittenColumnNames(parser, k).size();
          const std::string base = "lost_and_found_" + std::to_string(columns);
          std::string name = base;
          // Picks the first free name: if lost_and_found_3 is taken, it tries lost_and_found_3_1,
          // then lost_and_found_3_2.
          for (int n = 1; names.count(Lower(name)) != 0; ++n) name = base + "_" + std::to_string(n);
          t.checked = schema.Check(LostAndFoundStatement(name, static_cast<int>(columns)) + ")", SchemaKind::Table);
          t.role = DumpTable::Role::LostAndFound;
        }
        // The reason from the table's own statement is kept, whatever the fallback gave, so the
        // messages below say why that statement failed.
        t.checked.reason = reason;
      }
      if (t.checked.ok) {
        t.name = t.checked.name;
        names.insert(Lower(t.name));
      }
    }
    tables.emplace(k, std::move(t));
  }

  // The statements of the tables dumped.
  std::vector<const DumpTable*> filled, internal;
  std::string restores;  // for the end of the script
  for (int32_t k : chosen) {
    const auto found = tables.find(k);
    if (found == tables.end()) continue;
    const DumpTable& t = found->second;
    // A shadow table gets its rows but no CREATE statement. An internal table is set aside for the
    // job, which creates it with writable_schema on.
    switch (t.role) {
      case DumpTable::Role::Shadow:
        summary.ObjectWritten(ObjectGroup::Tables);
        filled.push_back(&t);
        continue;
      case DumpTable::Role::Internal:
        internal.push_back(&t);
        continue;
      default:
        break;
    }
    if (!t.checked.ok) {
      leftOut(ObjectGroup::Tables, t.sourceName, t.checked.reason);
      continue;
    }
    if (t.role == DumpTable::Role::Found) {
      summary.ObjectWritten(ObjectGroup::Tables);
    } else {
      const std::string made = t.role == DumpTable::Role::Rebuilt ? "made from its columns instead"
                                                                 : "its rows go to " + t.name;
      const std::string line = "the table " + t.sourceName + ": its statement could not be run (" +
                               t.checked.reason + "); " + made;
      script.Write(ScriptComment(line));
      outcome.leftOut.push_back(line);
      summary.ObjectNotWritten(ObjectGroup::Tables, t.sourceName,
                               "its statement could not be run (" + t.checked.reason + "); " + made);
    }
    script.Statement(t.checked.script);
    // Each table's restore text is collected, to be written at the end of the script with
    // writable_schema on.
    restores += t.checked.restore;
    filled.push_back(&t);
  }
  // The carved records' tables: provenance columns, then the table's own.
  std::vector<DumpTable> deleted;
  for (TreeItemId item : carved) {
    DumpTable t;
    // The DELETED RECORDS item holds the position of its source table, and its text becomes the
    // name used in the summary.
    t.position = session.tree.Data(item);
    t.sourceName = session.tree.Text(item);
    t.checked = schema.Check(DeletedTableStatement(parser, t.position), SchemaKind::Table);
    if (!t.checked.ok) {
      leftOut(ObjectGroup::Tables, t.sourceName, t.checked.reason);
      continue;
    }
    summary.ObjectWritten(ObjectGroup::Tables);
    t.name = t.checked.name;
    script.Statement(t.checked.script);
    deleted.push_back(std::move(t));
  }

  bool stopped = false;
  // The rows are decoded as a session job. When StartJob refuses because another job is running,
  // the failure is recorded; otherwise the dump waits for the worker before writing the objects
  // that follow the rows.
  if (session.StartJob([&] {
        // prefixed marks a lost_and_found table: its column list comes from LostAndFoundStatement
        // and its rows have no row shape. Otherwise the columns are the written columns, quoted
        // again, and the shape gives the columns left out and the rowid's name.
        auto rowsOf = [&](const DumpTable& t, bool prefixed) {
          TableSummary& rows = summary.AddTable(t.sourceName);
          if (prefixed) rows.writtenTo = t.name;
          std::vector<std::string> columns;
          RowShape shape;
          if (prefixed) {
            LostAndFoundStatement(t.name, static_cast<int>(WrittenColumnNames(parser, t.position).size()), &columns);
          } else {
            for (const std::string& column : WrittenColumnNames(parser, t.position))
              columns.push_back(QuoteIdentifier(UnquoteIdentifier(column)));
            shape = RowShapeOf(parser, t.position);
            // A table made from its columns computes nothing.
            if (t.role == DumpTable::Role::Rebuilt) shape.leftOut.clear();
          }
          RowLines lines(script,
                         SqlInsertLines("INSERT INTO " + QuoteIdentifier(t.name), std::move(columns),
                                        std::move(shape.leftOut), std::move(shape.rowidName), settings.encoding),
                         rows);
          // The LostAndFoundRows wrapper is built for every table, but it receives rows only when
          // prefixed.
          LostAndFoundRows lost(lines, RootOf(parser, t.position));
          session.RecoverTableInto(t.position, prefixed ? static_cast<RowSink&>(lost) : lines);
        };
        for (const DumpTable* t : filled) {
          // Each loop checks the stop request before each table.
          if (session.stopRequested) break;
          // A module may have put rows of its own into its shadow table.
          if (t->role == DumpTable::Role::Shadow) script.Statement("DELETE FROM " + QuoteIdentifier(t->name) + ";\n");
          rowsOf(*t, t->role == DumpTable::Role::LostAndFound);
        }
        // SQLite's own tables last, with the source's rows: the shell
        // refuses to create them, except with a writable schema.
        for (const DumpTable* t : internal) {
          if (session.stopRequested) break;
          summary.ObjectWritten(ObjectGroup::Tables);
          const std::string create = RepairedDatabase::InternalTableStatement(t->sourceName);
          // writable_schema is on only for the CREATE TABLE IF NOT EXISTS, and is turned off again
          // before the table's rows are cleared and inserted.
          script.Statement("PRAGMA writable_schema=ON;\n");
          script.Statement(ReplaceAll(create, "CREATE TABLE ", "CREATE TABLE IF NOT EXISTS ") + ";\n");
          script.Statement("PRAGMA writable_schema=OFF;\n");
          script.Statement("DELETE FROM " + t->sourceName + ";\n");
          rowsOf(*t, false);
        }
        for (const DumpTable& t : deleted) {
          if (session.stopRequested) break;
          std::vector<std::string> columns;
          for (const std::string& column : DeletedTableColumns(parser, t.position))
            columns.push_back(QuoteIdentifier(column));
          RowLines lines(script,
                         SqlInsertLines("INSERT INTO " + QuoteIdentifier(t.name), std::move(columns), {}, {},
                                        settings.encoding),
                         summary.AddTable(t.sourceName));
          DeletedRowsInto rows(lines);
          // Carving is handed the stop flag directly.
          session.parser->CarveRecords(t.position, rows, session.stopRequested);
        }
        // The flag is read once after all the loops, so a stop during the last table still counts.
        stopped = session.stopRequested;
      })) {
    session.WaitForWorker();
  } else {
    outcome.failure = "another job of the session was running";
  }

  // Objects are de-duplicated by their full statement text, so the several items of one index
  // produce one CREATE.
  std::set<std::string> done;  // an index whose name the scan cut up has several items
  for (const auto& [group, item] : others) {
    const std::string sql = CompleteStatement(parser, group, session.tree.Data(item));
    if (sql.empty() || !done.insert(sql).second) continue;
    const ScriptSchema::Checked checked = schema.Check(sql, SchemaKindOf(group));
    if (checked.ok) {
      script.Statement(checked.script);
      restores += checked.restore;
      summary.ObjectWritten(group);
    } else {
      leftOut(group, ObjectNameOf(session.tree.Text(item), group == ObjectGroup::Indexes), checked.reason);
    }
  }

  // The schema rows the shell cannot make by itself.
  std::string kept;
  // A kept virtual table is inserted straight into sqlite_schema with root page 0, unless a table
  // created in the dump has already taken its name.
  for (const VirtualTable* v : keptRows) {
    if (names.count(Lower(v->name)) != 0) {
      leftOut(ObjectGroup::Tables, v->name, "another table of the dump has its name");
      continue;
    }
    kept += "INSERT INTO sqlite_schema(type, name, tbl_name, rootpage, sql) VALUES('table', " + ScriptText(v->name) +
            ", " + ScriptText(v->name) + ", 0, " + ScriptText(v->statement) + ");\n";
    summary.ObjectWritten(ObjectGroup::Tables);
  }
  // The writable_schema pair is written only when there are schema rows or restores to add.
  if (!kept.empty() || !restores.empty()) {
    script.Statement("PRAGMA writable_schema=ON;\n");
    if (!kept.empty()) script.Statement(kept);
    if (!restores.empty()) script.Statement(restores);
    script.Statement("PRAGMA writable_schema=OFF;\n");
  }
  for (const std::string& name : schema.standInCollations())
    session.AddLogLine("The collation " + name +
                       " is not known to this program: the script names BINARY where it stands and puts the "
                       "statements as found into the schema at its end");
  for (const std::string& name : schema.standInFunctions())
    session.AddLogLine("The function " + name +
                       " is not known to this program: the script calls NULL where it stands and puts the "
                       "statements as found into the schema at its end");

  // Each later check overwrites the one before: a write error wins over a changed source, which
  // wins over a stop. Any of them leads to the ROLLBACK ending.
  if (stopped) outcome.failure = "the dump was stopped before every row was written";
  if (session.reader && session.reader->FileChanged())
    outcome.failure = "the database file was changed by another program while it was being read";
  if (std::fflush(out) != 0 || std::ferror(out) != 0) outcome.failure = "the script could not be written";
  outcome.committed = outcome.failure.empty();
  if (outcome.committed) {
    script.Statement("COMMIT;\n");
  } else {
    script.Write(ScriptComment("the dump is incomplete: " + outcome.failure + "; nothing of it is committed"));
    script.Statement("ROLLBACK;\n");
    summary.failure = outcome.failure;
  }
  summary.stopped = stopped;
  std::fflush(out);
  return outcome;
}

}  // namespace veltrane
