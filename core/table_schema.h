// The typed schema of a table, read from its CREATE TABLE statement the way
// SQLite reads it: the columns in order with their declared types, affinity,
// collation, default, NOT NULL and generated kind; the rowid alias; WITHOUT
// ROWID, STRICT and the primary key; and which column each field of a
// record holds.
//
// The statement is read through the SQL tokenizer (core/sql_tokens.h):
// quoted names, strings, comments and nested parentheses are understood,
// and a table constraint begins only at its keyword token, never at a
// column name that starts like one (unique_id, checksum, constraint_path).
// A damaged statement gets the best reading its tokens allow: a text cut
// before its closing parenthesis yields the columns that were complete.
//
// How a record holds the columns:
//
//   table kind        fields of a record, in order
//   ----------------  -----------------------------------------------------
//   rowid table       every column but the VIRTUAL generated ones, in
//                     table order (the rowid alias as NULL)
//   WITHOUT ROWID     the primary-key columns in key order (a column named
//                     twice with the same collation once), then every other
//                     column but the VIRTUAL generated ones, in table order
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane {

// The affinity SQLite gives a column of a declared type (the rules in
// order: INT, then CHAR/CLOB/TEXT, then BLOB or no type, then
// REAL/FLOA/DOUB, else NUMERIC).
enum class Affinity { Integer, Text, Blob, Real, Numeric };
Affinity AffinityOf(std::string_view declaredType);

enum class GeneratedKind { None, Virtual, Stored };

struct SchemaColumn {
  std::string written;  // the name as written, quotes included
  std::string name;     // the name without its quotes
  // The declared type as written ("" when none), e.g. DECIMAL(10,2); a
  // trailing GENERATED ALWAYS is not part of it, as in SQLite.
  std::string type;
  // Where the name and the declared type stand in the statement, in its
  // code units (typeBegin == typeEnd == nameEnd when there is no type), so
  // that a change of type replaces just that span.
  size_t nameBegin = 0;
  size_t nameEnd = 0;
  size_t typeBegin = 0;
  size_t typeEnd = 0;
  Affinity affinity = Affinity::Blob;
  std::string collation;     // the COLLATE name without quotes, "" when none
  bool hasDefault = false;
  std::string defaultValue;  // as SQLite keeps it: the literal, or the text inside DEFAULT ( )
  bool notNull = false;      // NOT NULL, or a key column of a WITHOUT ROWID or STRICT table (not the alias)
  bool primaryKey = false;   // part of the primary key
  bool autoincrement = false;
  GeneratedKind generated = GeneratedKind::None;

  // False for a VIRTUAL generated column: it has no field in the record.
  bool Stored() const { return generated != GeneratedKind::Virtual; }
  // The declared type as SQLite reports it (PRAGMA table_info): a standard
  // type (INT, INTEGER, REAL, TEXT, BLOB, ANY) upper-cased, else the type
  // with its quotes removed.
  std::string ReportedType() const;
};

struct TableSchema {
  std::string written;  // the table's name as written
  std::string name;     // without its quotes
  std::vector<SchemaColumn> columns;
  // The column that is an alias for the rowid, -1 when none: a single-column
  // primary key (column or table constraint) whose declared type is exactly
  // INTEGER, except a column constraint PRIMARY KEY DESC and any WITHOUT
  // ROWID table.
  int rowidAlias = -1;
  bool withoutRowid = false;
  bool strict = false;
  // The key columns in key order, as SQLite keeps them: in a WITHOUT ROWID
  // table a column named again with the same collation is left out (with
  // another collation kept); a rowid table's key index keeps every term.
  std::vector<int> primaryKey;
  // The column of each field of a record, in the record's order.
  std::vector<int> recordColumns;
  bool complete = false;         // the column list's closing parenthesis was found
  bool columnsComplete = false;  // every column ended (complete, or a table constraint began)
  // The opening and closing parentheses of the column list, and the end of
  // the table options after it (WITHOUT ROWID, STRICT), in code units; the
  // text's length for what was not found.
  size_t listOpen = 0;
  size_t listClose = 0;
  size_t optionsEnd = 0;
  int64_t rootPage = 0;
  std::string statement;  // the statement as found (UTF-8); the spans refer to its analysed text

  // The position of the column of this name (ASCII case ignored), -1 when none.
  int Find(std::string_view columnName) const;
  // 1 + the column's place in the primary key, 0 when not in it.
  int KeyPosition(int column) const;
};

struct SchemaReadOptions {
  bool sqlite2 = false;  // SQLite 2: PRIMARY KEY DESC still makes the rowid alias
  // A CREATE TABLE that follows inside the column list ends the table there
  // (several statements in one damaged text).
  bool createEndsTable = false;
};

// Reads a CREATE TABLE statement; never fails: a text that is no CREATE
// TABLE gives an empty schema. Spans are code units of text; statement is
// left empty.
template <typename CharT>
TableSchema ReadTableSchema(std::basic_string_view<CharT> text, const SchemaReadOptions& options = {});
extern template TableSchema ReadTableSchema<char>(std::string_view, const SchemaReadOptions&);
extern template TableSchema ReadTableSchema<char16_t>(std::u16string_view, const SchemaReadOptions&);

// The same for a UTF-8 statement, kept as the schema's statement.
TableSchema AnalyseTableSchema(std::string_view statement);

// A name in double quotes, inner quotes doubled.
std::string QuoteSqlName(std::string_view name);

// The statement a table is made from when its own cannot be run: its
// columns (names as written, one per entry) with their declared types, the
// rowid alias as INTEGER PRIMARY KEY, and a WITHOUT ROWID table's key. The
// types and keys come from schema when it has one column per name.
std::string RebuiltTableStatement(const std::string& tableName, const TableSchema& schema,
                                  const std::vector<std::string>& columnNames);

}  // namespace veltrane
