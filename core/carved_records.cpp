/*
 * Turns carved records into rows of a table's __deleted companion. It names each source, picks
 * provenance column names that avoid the table's own, builds the companion's CREATE TABLE, and
 * converts a record into its row. After a carving scan it also logs counts and adds tree items.
 * The columns, the statement and the row all put the provenance values first, in the order of
 * kProvenanceColumns, so they line up.
 */
#include "core/carved_records.h"

#include "core/session.h"
#include "core/sql_tokens.h"
#include "core/table_schema.h"
#include "core/text.h"

namespace veltrane {

const char* CarveSourceName(CarveSource source) {
  switch (source) {
    case CarveSource::Freeblock: return "freeblock";
    case CarveSource::Unallocated: return "unallocated";
    case CarveSource::Freelist: return "freelist";
    case CarveSource::BeyondEnd: return "beyond-end";
    case CarveSource::OverflowTail: return "overflow";
    case CarveSource::Wal: return "wal";
    case CarveSource::Journal: return "journal";
  }
  // Reached only for a value outside the enumerators.
  return "unallocated";
}

std::vector<std::string> ProvenanceColumnNames(const std::vector<std::string>& tableColumns) {
  std::vector<std::string> names;
  for (const char* base : kProvenanceColumns) {
    std::string name = base;
    // Each pass adds one more leading underscore until no table column matches, with case ignored.
    // For example, with columns _PAGE and __page, "_page" becomes "___page".
    for (bool clash = true; clash;) {
      clash = false;
      for (const std::string& c : tableColumns)
        if (EqualsIgnoreCaseAscii(c, name)) clash = true;
      if (clash) name.insert(0, "_");
    }
    names.push_back(std::move(name));
  }
  return names;
}

std::string DeletedTableName(const std::string& table) { return table + "__deleted"; }

std::string UnquotedTableName(const sqlite_base& model, int32_t k) {
  // An out-of-range k yields an empty name.
  if (k < 0 || static_cast<size_t>(k) >= model.tableDescriptors.size()) return {};
  return SqlDequote(Trim(ParseTableDescriptor(model.tableDescriptors[static_cast<size_t>(k)]).name));
}

void HandOverCarvedTables(const sqlite_base& model, RecoverySession& session) {
  if (!model.carved) return;
  uint64_t total = 0;
  // carvedCounts maps a table's position to its count. Tables with zero records get neither a log
  // line nor a tree item.
  for (const auto& [table, count] : model.carvedCounts) {
    if (count == 0) continue;
    total += count;
    session.AddLogLine(Format("Table %s: %llu deleted or older records found", UnquotedTableName(model, table).c_str(),
                              static_cast<unsigned long long>(count)));
  }
  if (total == 0) {
    session.AddLogLine("No deleted record was found");
    return;
  }
  // Without a file item, only the log lines are written.
  if (session.fileItem == kTreeRoot) return;
  session.deletedRoot = session.AddTreeItem("DELETED RECORDS  ", session.fileItem, TreePosition::Last);
  session.SetTreeItemData(session.deletedRoot, GroupData(ObjectGroup::Deleted));
  for (const auto& [table, count] : model.carvedCounts) {
    if (count == 0) continue;
    const TreeItemId item =
        session.AddTreeItem(DeletedTableName(UnquotedTableName(model, table)), session.deletedRoot, TreePosition::Last);
    session.SetTreeItemData(item, table);
  }
  session.ExpandTreeItem(session.deletedRoot);
}

RecoveredRow DeletedTableRow(const CarvedRecord& r) {
  RecoveredRow out;
  out.rowid = r.rowid;
  out.values.reserve(kProvenanceCount + r.row.values.size());
  // The push order must follow kProvenanceColumns: source, page, offset, commit, frame, complete,
  // rowid, state.
  out.values.push_back(RecoveredValue::Text(CarveSourceName(r.source)));
  out.values.push_back(RecoveredValue::Int(r.page));
  out.values.push_back(RecoveredValue::Int(static_cast<int64_t>(r.offset)));
  // A WAL record of commit 0 is the database file's own copy of a page the
  // WAL replaced: older than every commit of the log.
  out.values.push_back(r.commit != 0 || r.source == CarveSource::Wal ? RecoveredValue::Int(r.commit)
                                                                     : RecoveredValue::Null());
  // A frame of 0 becomes NULL. An unknown rowid also becomes NULL below, while out.rowid still
  // carries r.rowid.
  out.values.push_back(r.frame != 0 ? RecoveredValue::Int(r.frame) : RecoveredValue::Null());
  out.values.push_back(RecoveredValue::Int(r.complete ? 1 : 0));
  out.values.push_back(r.rowidKnown ? RecoveredValue::Int(r.rowid) : RecoveredValue::Null());
  out.values.push_back(RecoveredValue::Text(r.state == CarvedState::Deleted ? "deleted" : "older version"));
  out.values.insert(out.values.end(), r.row.values.begin(), r.row.values.end());
  return out;
}

std::vector<std::string> DeletedTableColumns(const sqlite_base& model, int32_t k) {
  std::vector<std::string> own;
  for (const SchemaColumn& c : SchemaOfTable(model, k).columns) own.push_back(c.name);
  std::vector<std::string> names = ProvenanceColumnNames(own);
  names.insert(names.end(), own.begin(), own.end());
  return names;
}

std::string DeletedTableStatement(const sqlite_base& model, int32_t k) {
  const TableSchema schema = SchemaOfTable(model, k);
  std::vector<std::string> own;
  for (const SchemaColumn& c : schema.columns) own.push_back(c.name);
  const std::vector<std::string> provenance = ProvenanceColumnNames(own);
  // The provenance columns come first, so each table column is preceded by ", ". A column without
  // a declared type is written by its name alone.
  std::string sql = "CREATE TABLE " + SqlQuote(DeletedTableName(UnquotedTableName(model, k))) + "(";
  for (size_t i = 0; i < provenance.size(); ++i)
    sql += (i == 0 ? "" : ", ") + SqlQuote(provenance[i]) + " " + kProvenanceTypes[i];
  for (const SchemaColumn& c : schema.columns) {
    sql += ", " + SqlQuote(c.name);
    if (!c.type.empty()) sql += " " + c.type;
  }
  return sql + ")";
}

bool DeletedRowsInto::Carved(const CarvedRecord& record) {
  // written_ counts only rows the sink accepted.
  if (!rows_.WriteRow(DeletedTableRow(record))) return false;
  ++written_;
  return true;
}

}  // namespace veltrane
