/*
 * Backs the column-type mapping for one table. Open loads the selected table's column names and
 * its declared and mapped types into the session and into rows_. SelectRow records the chosen
 * column, and ChangeColumnType checks and stores a new type. SaveMapping builds a CREATE TABLE
 * from the types and passes it to the parser's MapTable. Open must come first: with no rows left
 * by it, the other calls do nothing or refuse.
 */
#include "core/column_mapping.h"

#include "core/parser.h"
#include "core/session.h"
#include "core/text.h"

namespace veltrane {

namespace {

std::string RemoveBrackets(std::string text) {
  text = ReplaceAll(std::move(text), "[", "");
  return ReplaceAll(std::move(text), "]", "");
}

bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNamePart(char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '$'; }

// Words that would end a declared type and begin something else.
bool EndsAType(std::string_view word) {
  for (const char* keyword : {"CONSTRAINT", "PRIMARY", "NOT", "NULL", "UNIQUE", "CHECK", "DEFAULT", "COLLATE",
                              "REFERENCES", "GENERATED", "AS"})
    if (EqualsIgnoreCaseAscii(word, keyword)) return true;
  return false;
}

// A signed number of a type's size, from pos; false when there is none.
bool SkipSize(std::string_view text, size_t& pos) {
  while (pos < text.size() && IsBlank(static_cast<unsigned char>(text[pos]))) ++pos;
  // Digits and dots are read together and at least one is required, so 10 and 1.5 pass. Trailing
  // blanks are skipped, so pos lands on the next ',' or ')'.
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
  const size_t digits = pos;
  while (pos < text.size() && ((text[pos] >= '0' && text[pos] <= '9') || text[pos] == '.')) ++pos;
  if (pos == digits) return false;
  while (pos < text.size() && IsBlank(static_cast<unsigned char>(text[pos]))) ++pos;
  return true;
}

// The types a STRICT table allows.
bool StrictType(std::string_view type) {
  for (const char* name : {"INT", "INTEGER", "REAL", "TEXT", "BLOB", "ANY"})
    if (EqualsIgnoreCaseAscii(type, name)) return true;
  return false;
}

}  // namespace

// Accepts names with at most one parenthesised size or size pair at the very end. "DECIMAL(10, 2)"
// passes. "NOT NULL" fails on a keyword, "(10)" has no name before it, "INT(5) X" has text after
// ')', and blank text never sets named.
bool IsDeclaredTypeText(std::string_view text) {
  size_t pos = 0;
  bool named = false;
  while (pos < text.size()) {
    const char c = text[pos];
    if (IsBlank(static_cast<unsigned char>(c))) {
      ++pos;
    } else if (IsNameStart(c)) {
      const size_t begin = pos;
      while (pos < text.size() && IsNamePart(text[pos])) ++pos;
      if (EndsAType(text.substr(begin, pos - begin))) return false;
      named = true;
    } else if (c == '(' && named) {
      ++pos;
      if (!SkipSize(text, pos)) return false;
      if (pos < text.size() && text[pos] == ',' && !SkipSize(text, ++pos)) return false;
      if (pos >= text.size() || text[pos] != ')') return false;
      ++pos;
      while (pos < text.size() && IsBlank(static_cast<unsigned char>(text[pos]))) ++pos;
      return pos == text.size();
    } else {
      return false;
    }
  }
  return named;
}

const std::vector<std::string>& MappingTypeNames() {
  // The names of the first mapping dialogs, then SQLite's own affinities.
  static const std::vector<std::string> kNames = {"TEXT",      "Memo", "Number", "INTEGER",    "double",
                                                  "CURRENCY",  "AUTONUMBER",     "date",       "OLEOBJECT",
                                                  "time",      "YesNO",          "BINARY",     "REAL",
                                                  "BLOB",      "NUMERIC"};
  return kNames;
}

// Everything is cleared first, so an early return below leaves no rows for the other calls to act
// on.
void ColumnMapping::Open(TreeItemId selected) {
  RecoverySession& s = session_;
  s.mapping.columnNames.clear();
  s.mapping.columnTypes.clear();
  s.mapping.selectedColumn = -1;
  itemText_.clear();
  rows_.clear();
  table_ = -1;
  statement_.clear();
  schema_ = {};

  const ObjectTree& tree = s.tree;
  if (!tree.IsValid(selected)) return;
  if (GroupOfItem(tree, selected) != ObjectGroup::Tables) return;
  itemText_ = tree.Text(selected);

  // A scan, preview or save may be changing the parser's lists right now.
  if (s.WorkerAlive() || !s.parser) return;
  sqlite_base& parser = *s.parser;
  const int32_t data = tree.Data(selected);
  if (data < 0 || static_cast<size_t>(data) >= parser.tableDescriptors.size()) return;

  const TableDescriptorParts parts = ParseTableDescriptor(parser.tableDescriptors[data]);
  for (const std::string& entry : parts.columns) {
    // The flag is raised around CleanIdentifier and then restored to its earlier value, not to
    // false, so a flag raised elsewhere stays raised.
    const bool wasActive = s.parseActive.exchange(true);
    std::string name = parser.CleanIdentifier(entry);
    s.parseActive = wasActive;
    name = std::string(Trim(StripKeyMark(name)));
    s.mapping.columnNames.push_back(name);
    rows_.push_back({entry, "", ""});
  }
  s.mapping.tableName = parts.name;

  // The item's data is the table's position in every list of the model.
  table_ = data;
  // The declared types as the file has them, and as a saved mapping made them.
  const TableSchema found = AnalyseTableSchema(CompleteStatement(parser, ObjectGroup::Tables, data));
  // A previously mapped table takes its mapped types from the stored statement. The found schema
  // still supplies the declared types.
  schema_ = parser.mappedTables.count(data) != 0 && static_cast<size_t>(data) < parser.createStatements.size()
                ? AnalyseTableSchema(parser.createStatements[data])
                : found;
  // If either parse has a different column count from the descriptor, schema_ is dropped. Types
  // then come from tableColumnTypes, with declared and mapped type equal.
  if (found.columns.size() != rows_.size() || schema_.columns.size() != rows_.size()) schema_ = {};
  const std::vector<std::string>* types =
      static_cast<size_t>(data) < parser.tableColumnTypes.size() ? &parser.tableColumnTypes[data] : nullptr;
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (!schema_.columns.empty()) {
      rows_[i].declaredType = found.columns[i].type;
      rows_[i].mappedType = schema_.columns[i].type;
    } else {
      rows_[i].declaredType = types && i < types->size() ? (*types)[i] : std::string();
      rows_[i].mappedType = rows_[i].declaredType;
    }
    s.mapping.columnTypes.push_back(rows_[i].mappedType);
  }
}

ColumnMapping::RowSelection ColumnMapping::SelectRow(int32_t row) {
  RowSelection result;
  session_.mapping.selectedColumn = row;
  if (rows_.empty()) return result;
  result.applies = true;
  if (row >= 0 && static_cast<size_t>(row) < session_.mapping.columnNames.size()) {
    result.showColumn = true;
    result.columnName = session_.mapping.columnNames[row];
    result.typeText = static_cast<size_t>(row) < session_.mapping.columnTypes.size() ? session_.mapping.columnTypes[row] : "";
  }
  // Only the sign is tested here; ChangeColumnType checks the upper bound and returns NoColumn.
  result.changeEnabled = row >= 0;
  return result;
}

ColumnMapping::ChangeResult ColumnMapping::ChangeColumnType(const std::string& typeText) {
  // Length is counted in UTF-16 code units, so "" and a single character such as "X" are refused
  // first.
  if (Utf8ToUtf16(typeText).size() < 2) {
    session_.ShowMessage("please select column type from combo box", kAppTitle, MessageStyle::Plain);
    return ChangeResult::TypeTooShort;
  }
  const int32_t column = session_.mapping.selectedColumn;
  if (column < 0 || static_cast<size_t>(column) >= session_.mapping.columnTypes.size() ||
      static_cast<size_t>(column) >= rows_.size())
    return ChangeResult::NoColumn;
  // The rowid rule applies only with a parsed schema. The type is compared trimmed and
  // case-insensitively, so " integer " passes.
  std::string refusal;
  if (!IsDeclaredTypeText(typeText))
    refusal = "\"" + typeText + "\" is no type name: a type is made of names, with at most one size in "
              "parentheses at the end, e.g. DECIMAL(10, 2).";
  else if (!schema_.columns.empty() && column == schema_.rowidAlias &&
           !EqualsIgnoreCaseAscii(Trim(typeText), "INTEGER"))
    refusal = "The column " + session_.mapping.columnNames[column] +
              " is the table's rowid (INTEGER PRIMARY KEY); its type stays INTEGER, as another type would make "
              "it a column of its own without its values.";
  else if (schema_.strict && !StrictType(Trim(typeText)))
    refusal = "The table " + session_.mapping.tableName +
              " is STRICT: its columns take only the types INT, INTEGER, REAL, TEXT, BLOB and ANY.";
  if (!refusal.empty()) {
    session_.ShowMessage(refusal, kAppTitle, MessageStyle::Information);
    return ChangeResult::Refused;
  }
  // Stored as typed. SaveMapping trims it before comparing.
  session_.mapping.columnTypes[column] = typeText;
  rows_[column].mappedType = typeText;
  return ChangeResult::Changed;
}

ColumnMapping::SaveResult ColumnMapping::SaveMapping() {
  if (rows_.empty()) return SaveResult::NothingToSave;
  RecoverySession& s = session_;
  // Brackets are removed before the parser check, so even a NoStatement result leaves the name
  // changed.
  s.mapping.tableName = RemoveBrackets(s.mapping.tableName);
  if (!s.parser || s.WorkerAlive()) return SaveResult::NoStatement;
  sqlite_base& parser = *s.parser;

  std::string statement;
  if (!schema_.columns.empty() && schema_.columns.size() == s.mapping.columnTypes.size()) {
    // Only the types that changed, from the last column back so that the
    // spans before stay where they are.
    statement = schema_.statement;
    // Going from the last column back keeps earlier spans valid. If column 2's INT at 30..33
    // becomes BIGINT, only text after offset 33 shifts, by three bytes, and column 1's span stays
    // put.
    for (size_t i = schema_.columns.size(); i-- > 0;) {
      const SchemaColumn& column = schema_.columns[i];
      const std::string type(Trim(s.mapping.columnTypes[i]));
      if (type == column.type) continue;
      // An untyped column has an empty span, so the type goes after its name with a leading space.
      if (column.typeBegin == column.typeEnd)
        statement.insert(column.nameEnd, " " + type);
      else
        statement.replace(column.typeBegin, column.typeEnd - column.typeBegin, type);
    }
  } else {
    // Built from scratch: for example, Create Table [t] (a TEXT , b INTEGER ).
    statement = "Create Table [" + parser.CleanIdentifier(s.mapping.tableName) + "] (";
    for (size_t i = 0; i < s.mapping.columnNames.size(); ++i) {
      if (i) statement += " , ";
      statement += s.mapping.columnNames[i] + " " + (i < s.mapping.columnTypes.size() ? s.mapping.columnTypes[i] : std::string());
    }
    statement += " )";
  }
  // Kept even when MapTable refuses the statement.
  statement_ = statement;

  if (!parser.MapTable(table_, statement)) return SaveResult::NoStatement;
  s.ShowMessage("Changes Done", kAppTitle, MessageStyle::Plain);
  return SaveResult::Saved;
}

}  // namespace veltrane
