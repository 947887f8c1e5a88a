/*
 * Plays a parser whose scan fills the model with two tables and one index and hangs them under the
 * session's group items, and whose row walk makes rows up as they are asked for. ParseFile needs
 * the session's group roots in place and signals the test through the shared script: asking before
 * its boxes, scanDone at the end.
 */
#include "tests/gui/fake_parser.h"

#include "core/text.h"

namespace veltrane::guitest {

void FakeParser::ParseFile(const std::string&) {
  RecoverySession& s = *owner;
  tableDescriptors = {"big+id< P.K >~name~#2", "small+a~#3"};
  tableColumnTypes = {{"INTEGER", "TEXT"}, {"TEXT"}};
  tableStatements = {"CREATE TABLE big(id INTEGER PRIMARY KEY, name TEXT", "CREATE TABLE small(a TEXT"};
  createStatements = {"create Table [big] ( [id] INTEGER, [name] TEXT )", "create Table [small] ( [a] TEXT )"};
  indexStatements = {"CREATE INDEX ix ON big(name)"};
  // Each insert goes First, so walking j from 1 down to 0 leaves " big" (data 0) above " small"
  // (data 1), each item's data being its place in the table lists.
  for (int j = 1; j >= 0; --j) {
    const TreeItemId item = s.AddTreeItem(j == 0 ? " big" : " small", s.tablesRoot, TreePosition::First);
    s.SetTreeItemData(item, j);
  }
  const TreeItemId index = s.AddTreeItem(" ix ON big", s.indexesRoot, TreePosition::First);
  s.SetTreeItemData(index, 0);
  if (!script_.scanMessage.empty()) {
    script_.asking = true;
    for (int i = 0; i < script_.scanMessageTimes; ++i)
      s.ShowMessage(script_.scanMessage, "File_Corrupted", MessageStyle::Plain);
  }
  script_.scanDone = true;
}

WalkStatus FakeParser::RecoverRows(const TableEntry& table, RowSink& rows, const std::atomic<bool>& stop,
                                   RowProgress& progress) {
  // Root page 2 is taken as "big", with script.rows rows of id and name; any other root gives 3
  // rows of one integer.
  const bool big = table.rootPage == 2;
  const uint64_t total = big ? script_.rows : 3;
  if (progress.WantsCount()) progress.Counted(total);
  RecoveredRow row;
  for (uint64_t i = 1; i <= total; ++i) {
    if (stop) {
      progress.Stopped();
      return WalkStatus::Stopped;
    }
    progress.Advance();
    row.rowid = static_cast<int64_t>(i);
    row.values = {RecoveredValue::Int(static_cast<int64_t>(i))};
    if (big) row.values.push_back(RecoveredValue::Text(Format("name %llu", static_cast<unsigned long long>(i))));
    rows.WriteRow(row);
  }
  return WalkStatus::Complete;
}

}  // namespace veltrane::guitest
