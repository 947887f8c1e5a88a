#include "cli/dump.h"

#include <map>
#include <set>

#include "cli/exporters.h"
#include "cli/object_names.h"
#include "core/lost_and_found.h"
#include "output/sql_script.h"

namespace veltrane {

namespace {

const char* KindName(ObjectGroup group) {
  switch (group) {
    case ObjectGroup::Tables: return "table";
    case ObjectGroup::Indexes: return "index";
    case ObjectGroup::Views: return "view";
    case ObjectGroup::Triggers: return "trigger";
  }
  return "object";
}

SchemaKind SchemaKindOf(ObjectGroup group) {
  switch (group) {
    case ObjectGroup::Tables: return SchemaKind::Table;
    case ObjectGroup::Indexes: return SchemaKind::Index;
    case ObjectGroup::Views: return SchemaKind::View;
    case ObjectGroup::Triggers: return SchemaKind::Trigger;
  }
  return SchemaKind::Trigger;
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
  RowLines(Script& script, std::string prefix, const std::vector<std::string>& columns, bool withRowid)
      : script_(script), writer_(std::move(prefix), columns, withRowid) {}
  bool WriteRow(const RecoveredRow& row) override {
    const std::string line = writer_.Line(row);
    if (line.empty()) return false;
    script_.Statement(line);
    return true;
  }

 private:
  Script& script_;
  SqlInsertLines writer_;
};

}  // namespace

DumpOutcome WriteDump(RecoverySession& session, const std::vector<TreeItemId>& items, FILE* out,
                      std::vector<std::string>* statements) {
  DumpOutcome outcome;
  Script script(out, statements);
  ScriptSchema schema;
  auto leftOut = [&](ObjectGroup group, TreeItemId item, const std::string& reason) {
    const std::string line = std::string("the ") + KindName(group) + " " +
                             ObjectNameOf(session.tree.Text(item), group == ObjectGroup::Indexes) +
                             " is left out: " + reason;
    outcome.leftOut.push_back(line);
    script.Write(ScriptComment(line));
  };

  // The tables first, all of them: an index or trigger of the dump may name
  // a table that is not dumped.
  std::map<int32_t, ScriptSchema::Checked> tableChecks;  // by position
  for (TreeItemId item : session.tree.Children(session.tablesRoot)) {
    const int32_t k = session.tree.Data(item);
    const std::string sql = CompleteStatement(*session.parser, ObjectGroup::Tables, k);
    if (!sql.empty()) tableChecks.emplace(k, schema.Check(sql, SchemaKind::Table));
  }
  struct Table {
    int32_t position;
    std::string name;  // as the library has it
    std::vector<std::string> lostColumns;  // a lost_and_found table that takes the rows of a table left out
  };
  std::vector<Table> tables;
  std::vector<std::pair<ObjectGroup, TreeItemId>> others;  // (group, item)
  script.Statement("BEGIN;\n");
  script.Statement("PRAGMA foreign_keys = off;\n");
  for (TreeItemId item : items) {
    const ObjectGroup group = GroupOfItem(session.tree, item).value_or(ObjectGroup::Tables);
    if (group != ObjectGroup::Tables) {
      others.emplace_back(group, item);
      continue;
    }
    const int32_t k = session.tree.Data(item);
    const auto checked = tableChecks.find(k);
    if (checked == tableChecks.end()) continue;
    if (checked->second.ok) {
      script.Statement(checked->second.script);
      tables.push_back({k, checked->second.name, {}});
      continue;
    }
    // Its rows go to a lost_and_found table, when the library can make one.
    const int columns = static_cast<int>(ParseTableDescriptor(session.parser->tableDescriptors[k]).columns.size());
    const std::string base = LostAndFoundName(*session.parser, columns);
    Table lost{k, base, {}};
    ScriptSchema::Checked made;
    for (int n = 2; n < 1000; ++n) {
      made = schema.Check(LostAndFoundStatement(lost.name, columns, &lost.lostColumns) + ")", SchemaKind::Table);
      if (made.ok || made.reason.find("already exists") == std::string::npos) break;
      lost.name = base + "_" + std::to_string(n);
    }
    leftOut(group, item,
            checked->second.reason + (made.ok ? "; its rows are in " + lost.name : "; its rows could not be kept: " + made.reason));
    if (made.ok) {
      script.Statement(made.script);
      tables.push_back(std::move(lost));
    }
  }

  bool stopped = false;
  if (session.StartJob([&] {
        for (const Table& table : tables) {
          if (session.stopRequested) break;
          const TableSchema shape = SchemaOfTable(*session.parser, table.position);
          const bool lost = !table.lostColumns.empty();
          std::vector<std::string> columns;
          for (const std::string& column : lost ? table.lostColumns : WrittenColumnNames(*session.parser, table.position))
            columns.push_back(QuoteIdentifier(UnquoteIdentifier(column)));
          RowLines rows(script, "INSERT INTO " + QuoteIdentifier(table.name), columns,
                        !lost && !shape.withoutRowid && shape.rowidAlias < 0);
          const int64_t root = ParseTableDescriptor(session.parser->tableDescriptors[table.position]).rootPage;
          LostAndFoundRows lostRows(rows, root > 0 ? static_cast<uint32_t>(root) : 0);
          session.RecoverTableInto(table.position, lost ? static_cast<RowSink&>(lostRows) : rows);
        }
        stopped = session.stopRequested;
      })) {
    session.WaitForWorker();
  } else {
    outcome.failure = "another job of the session was running";
  }

  std::set<std::string> done;  // an index whose name the scan cut up has several items
  for (const auto& [group, item] : others) {
    const std::string sql = CompleteStatement(*session.parser, group, session.tree.Data(item));
    if (sql.empty() || !done.insert(sql).second) continue;
    const ScriptSchema::Checked checked = schema.Check(sql, SchemaKindOf(group));
    if (checked.ok)
      script.Statement(checked.script);
    else
      leftOut(group, item, checked.reason);
  }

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
  }
  std::fflush(out);
  return outcome;
}

}  // namespace veltrane
