// The column mapping of one recovered table: what the "Column Mapping" dialog
// shows and does, without the dialog. It lists the columns of the table
// selected in the object tree with their declared types as the file has
// them, lets the user pick another type per column, and on saving changes
// just those declared types inside the table's own CREATE statement: the
// other columns, the constraints, the key and the table options stay as
// they are. A table whose statement cannot be read column by column gets a
// statement rebuilt from the column names and the chosen types instead:
//
//   "Create Table [" + cleaned table name + "] (" + name + " " + type
//   { + " , " + name + " " + type } + " )"
//
// The statement replaces the table's entry in the parser's createStatements
// and the table is recorded in mappedTables, so that the save creates the
// table with the mapped types (SQLite then applies the new affinities to the
// values, as it would to any insert).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/object_tree.h"
#include "core/table_schema.h"

namespace veltrane {

class RecoverySession;

// The type names offered, in the order shown.
const std::vector<std::string>& MappingTypeNames();

// True when text can stand as a column's declared type: names, and at the
// end at most one size in parentheses ("DECIMAL(10, 2)"); no constraint
// keyword, nothing else that would change the statement around it.
bool IsDeclaredTypeText(std::string_view text);

struct MappingRow {
  std::string entry;         // the column entry exactly as in the descriptor
  std::string declaredType;  // "Column DataType"
  std::string mappedType;    // "Column Mapping"
};

// Works on the session's mapping (ColumnMappingState); all calls on the
// window thread.
class ColumnMapping {
 public:
  explicit ColumnMapping(RecoverySession& session) : session_(session) {}
  ColumnMapping(const ColumnMapping&) = delete;
  ColumnMapping& operator=(const ColumnMapping&) = delete;

  // Takes the table of the selected tree item. Anything that is not a table
  // item (nothing, the file item, a group, an index, view or trigger) leaves
  // the mapping empty. While a worker uses the parser the lists are not
  // read: the mapping shows the item's text only.
  void Open(TreeItemId selected);

  const std::string& itemText() const { return itemText_; }
  const std::vector<MappingRow>& rows() const { return rows_; }
  // Position of the table in the parser's lists, -1 when there is none.
  int32_t tablePosition() const { return table_; }

  // A click on a list row (-1: no row hit).
  struct RowSelection {
    bool showColumn = false;  // columnName and typeText are to be shown
    std::string columnName;
    std::string typeText;
    bool changeEnabled = false;  // the "Change column type" button
    bool applies = false;        // false: an empty list, nothing changes
  };
  RowSelection SelectRow(int32_t row);

  enum class ChangeResult { Changed, TypeTooShort, NoColumn, Refused };
  // Stores the chosen type for the selected column; a text of fewer than two
  // characters is refused with "please select column type from combo box".
  // Refused, with a box that says why: a text that is no type name, the
  // rowid's own column (INTEGER PRIMARY KEY: another type would make it a
  // column of its own and lose its values) and a STRICT table's column given
  // a type STRICT does not allow.
  ChangeResult ChangeColumnType(const std::string& typeText);

  enum class SaveResult { NothingToSave, Saved, NoStatement };
  // Rebuilds the statement and stores it; "Changes Done" on success.
  SaveResult SaveMapping();
  const std::string& lastStatement() const { return statement_; }

 private:
  RecoverySession& session_;
  std::string itemText_;
  std::vector<MappingRow> rows_;
  int32_t table_ = -1;
  std::string statement_;
  // The table's statement as the save would run it (the file's, or the one
  // an earlier mapping saved), read column by column; empty when it could
  // not be read so.
  TableSchema schema_;
};

}  // namespace veltrane
