// The typed table schema: columns, rowid alias, WITHOUT ROWID and primary key
// of a CREATE TABLE statement, checked against cases written out and, over
// thousands of statements (tests/data/create_tables*.sql), against what the
// SQLite library itself makes of them.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <random>
#include <string>
#include <vector>

#include "core/table_schema.h"
#include "core/text.h"

namespace veltrane {
namespace {

using Strings = std::vector<std::string>;

// One written-out case: the statement, the columns as written (quotes kept) and unquoted, their
// declared types, the rowid alias as a column index with -1 for none, the WITHOUT ROWID flag, and
// the primary key as column indexes in key order.
struct ShapeCase {
  const char* what;
  std::string text;
  Strings written;
  Strings names;
  Strings types;
  int rowidAlias;
  bool withoutRowid;
  std::vector<int> primaryKey;
};

TEST(TableSchema, StatementsRead) {
  // The cases pin the alias rules as this reader keeps them: INTEGER PRIMARY KEY DESC on the
  // column gives -1, while PRIMARY KEY(id DESC) as a table constraint keeps alias 0. A type of INT
  // or INTEGER(10) gives -1 with the key still {0}. A composite key lists columns in key order, so
  // PRIMARY KEY (b, a) gives {1, 0}.
  const ShapeCase cases[] = {
      {"INTEGER PRIMARY KEY", "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)", {"id", "v"}, {"id", "v"},
       {"INTEGER", "TEXT"}, 0, false, {0}},
      {"any case, constraint name", "create table t(v, id integer constraint pk primary key asc)", {"v", "id"},
       {"v", "id"}, {"", "integer"}, 1, false, {1}},
      {"INTEGER PRIMARY KEY DESC is no alias", "CREATE TABLE t(id INTEGER PRIMARY KEY DESC, v)", {"id", "v"},
       {"id", "v"}, {"INTEGER", ""}, -1, false, {0}},
      {"PRIMARY KEY(id) with id INTEGER", "CREATE TABLE t(id INTEGER, v TEXT, PRIMARY KEY(id))", {"id", "v"},
       {"id", "v"}, {"INTEGER", "TEXT"}, 0, false, {0}},
      {"PRIMARY KEY(id ASC)", "CREATE TABLE t(v, id INTEGER, PRIMARY KEY(id ASC))", {"v", "id"}, {"v", "id"},
       {"", "INTEGER"}, 1, false, {1}},
      {"PRIMARY KEY(id DESC) is still an alias", "CREATE TABLE t(id INTEGER, PRIMARY KEY(\"id\" DESC))", {"id"},
       {"id"}, {"INTEGER"}, 0, false, {0}},
      {"PRIMARY KEY(id) with id INT", "CREATE TABLE t(id INT, v, PRIMARY KEY(id))", {"id", "v"}, {"id", "v"},
       {"INT", ""}, -1, false, {0}},
      {"INTEGER(10) is no alias", "CREATE TABLE t(id INTEGER(10) PRIMARY KEY)", {"id"}, {"id"}, {"INTEGER(10)"},
       -1, false, {0}},
      {"a composite key", "CREATE TABLE t(a INTEGER, b INTEGER, CONSTRAINT k PRIMARY KEY (b, a))", {"a", "b"},
       {"a", "b"}, {"INTEGER", "INTEGER"}, -1, false, {1, 0}},
      {"WITHOUT ROWID", "CREATE TABLE t(id INTEGER PRIMARY KEY, v) WITHOUT ROWID", {"id", "v"}, {"id", "v"},
       {"INTEGER", ""}, -1, true, {0}},
      {"WITHOUT ROWID among other options", "CREATE TABLE t(k TEXT PRIMARY KEY, v INTEGER) STRICT, without rowid",
       {"k", "v"}, {"k", "v"}, {"TEXT", "INTEGER"}, -1, true, {0}},
      {"quoted names with blanks and doubled quotes",
       "CREATE TABLE \"my (table)\"(\"first, name\" TEXT, \"say \"\"hi\"\"\" INTEGER PRIMARY KEY, [order id] REAL, "
       "`tick``s` BLOB, 'single' NUMERIC)",
       {"\"first, name\"", "\"say \"\"hi\"\"\"", "[order id]", "`tick``s`", "'single'"},
       {"first, name", "say \"hi\"", "order id", "tick`s", "single"}, {"TEXT", "INTEGER", "REAL", "BLOB", "NUMERIC"},
       1, false, {1}},
      {"types with parentheses and several words",
       "CREATE TABLE t(a DECIMAL(10,2) NOT NULL DEFAULT 0, b VARCHAR (40) COLLATE nocase, c UNSIGNED BIG INT, "
       "d DOUBLE PRECISION)",
       {"a", "b", "c", "d"}, {"a", "b", "c", "d"}, {"DECIMAL(10,2)", "VARCHAR (40)", "UNSIGNED BIG INT", "DOUBLE PRECISION"},
       -1, false, {}},
      {"CHECK with nested parentheses and table constraints",
       "CREATE TABLE t(a INTEGER CHECK(a > (b + 1)), b INTEGER DEFAULT (1 + 2), UNIQUE (a, b), "
       "CHECK (a <> b), FOREIGN KEY(b) REFERENCES o(x), PRIMARY KEY(a))",
       {"a", "b"}, {"a", "b"}, {"INTEGER", "INTEGER"}, 0, false, {0}},
      {"comments",
       "CREATE TABLE t( -- the key, with a comma\n id INTEGER /* rowid (yes), */ PRIMARY KEY,\n"
       " name TEXT -- trailing ) paren\n)",
       {"id", "name"}, {"id", "name"}, {"INTEGER", "TEXT"}, 0, false, {0}},
      {"the kept statement without its closing parenthesis", "CREATE TABLE t1 (id INTEGER PRIMARY KEY, name TEXT",
       {"id", "name"}, {"id", "name"}, {"INTEGER", "TEXT"}, 0, false, {0}},
      {"columns named like keywords that are not constraints",
       "CREATE TABLE t(unique_code TEXT, checked INTEGER, \"primary\" TEXT, key INTEGER PRIMARY KEY)",
       {"unique_code", "checked", "\"primary\"", "key"}, {"unique_code", "checked", "primary", "key"},
       {"TEXT", "INTEGER", "TEXT", "INTEGER"}, 3, false, {3}},
      {"a generated column", "CREATE TABLE t(a INTEGER, b INTEGER GENERATED ALWAYS AS (a * 2) STORED)", {"a", "b"},
       {"a", "b"}, {"INTEGER", "INTEGER"}, -1, false, {}},
      {"no column list", "CREATE TABLE t AS SELECT 1", {}, {}, {}, -1, false, {}},
      {"an unterminated quote", "CREATE TABLE t(a TEXT, \"b", {"a", "\"b"}, {"a", "b"}, {"TEXT", ""}, -1, false, {}},
      {"an empty text", "", {}, {}, {}, -1, false, {}},
  };
  for (const ShapeCase& c : cases) {
    // Names the case in every failure that follows, since all cases run in one loop.
    SCOPED_TRACE(c.what);
    const TableSchema shape = AnalyseTableSchema(c.text);
    // Each column's three texts go into three lists, so that one comparison covers a whole case
    // and a failure shows every column at once.
    Strings written, names, types;
    for (const SchemaColumn& col : shape.columns) {
      written.push_back(col.written);
      names.push_back(col.name);
      types.push_back(col.type);
    }
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(types, c.types);
    EXPECT_EQ(shape.rowidAlias, c.rowidAlias);
    EXPECT_EQ(shape.withoutRowid, c.withoutRowid);
    EXPECT_EQ(shape.primaryKey, c.primaryKey);
  }
}

// ---- the SQLite library as oracle ----

int BinaryCompare(void*, int n1, const void* a, int n2, const void* b) {
  // Compares the shared prefix bytewise, then orders the shorter value first. For "ab" against
  // "abc", memcmp over 2 bytes gives 0, and 2 - 3 = -1 puts "ab" first.
  const int c = std::memcmp(a, b, static_cast<size_t>(std::min(n1, n2)));
  return c != 0 ? c : n1 - n2;
}

// Answers NULL for any arguments, so a statement that calls a function the library lacks can still
// run.
void NullFunction(sqlite3_context* context, int, sqlite3_value**) { sqlite3_result_null(context); }

// The statements of a file: lines up to the one that completes a statement;
// comment lines between statements are passed over.
Strings ReadStatements(const std::string& path) {
  // Collects lines into pending until sqlite3_complete reports a whole statement. Lines left over
  // at the end of the file, with no completing line, are not returned.
  std::ifstream in(path);
  Strings statements;
  std::string line, pending;
  while (std::getline(in, line)) {
    // Empty and "--" lines are passed over only between statements; inside a pending statement
    // they are kept as part of its text.
    if (pending.empty() && (line.empty() || line.rfind("--", 0) == 0)) continue;
    pending += line + "\n";
    if (!sqlite3_complete(pending.c_str())) continue;
    // Trailing semicolons and blanks are cut so that the text matches what the library keeps in
    // its schema.
    std::string_view s = Trim(pending);
    while (!s.empty() && (s.back() == ';' || IsBlank(static_cast<unsigned char>(s.back())))) s.remove_suffix(1);
    statements.emplace_back(s);
    pending.clear();
  }
  return statements;
}

class Oracle {
 public:
  explicit Oracle(const std::string& statement) {
    sqlite3_open(":memory:", &db_);
    // Stand-ins for collations and functions the library does not know.
    sqlite3_collation_needed(db_, nullptr, [](void*, sqlite3* db, int, const char* name) {
      // The callback fires for a collation name the library does not know and registers
      // BinaryCompare under that name, so a COLLATE with any name still builds the table.
      sqlite3_create_collation(db, name, SQLITE_UTF8, nullptr, BinaryCompare);
    });
    // Each "no such function: X" error registers X with any argument count (-1) as NullFunction
    // and runs the statement again. After eight attempts, a statement that needs an eighth unknown
    // function keeps its error.
    for (int attempt = 0; attempt < 8; ++attempt) {
      char* message = nullptr;
      const int rc = sqlite3_exec(db_, statement.c_str(), nullptr, nullptr, &message);
      // error_ keeps only the last attempt's message; on success the library sets none, so it is
      // left empty.
      error_ = message != nullptr ? message : "";
      sqlite3_free(message);
      if (rc == SQLITE_OK) break;
      const std::string prefix = "no such function: ";
      // Any other error ends the retries and stays in error_.
      if (error_.rfind(prefix, 0) != 0) break;
      sqlite3_create_function(db_, error_.substr(prefix.size()).c_str(), -1, SQLITE_UTF8, nullptr, NullFunction,
                              nullptr, nullptr);
    }
    // Only after success are tables gathered from both main and temp; names starting with sqlite_
    // are skipped. Each kept row is name, database and stored statement.
    if (error_.empty()) {
      // The table as the schema keeps it: its name, database and statement.
      for (const Strings& row : Rows("SELECT name, 'main', sql FROM sqlite_schema WHERE type = 'table' UNION ALL "
                                     "SELECT name, 'temp', sql FROM sqlite_temp_schema WHERE type = 'table'"))
        if (row[0].rfind("sqlite_", 0) != 0) tables_.push_back(row);
    }
  }
  ~Oracle() { sqlite3_close(db_); }
  // The object owns the connection and closes it in the destructor; copying is deleted so that the
  // handle is never closed twice.
  Oracle(const Oracle&) = delete;
  Oracle& operator=(const Oracle&) = delete;

  const std::string& error() const { return error_; }
  const std::vector<Strings>& tables() const { return tables_; }

  // Every row of a query, NULL as "<null>".
  std::vector<Strings> Rows(const std::string& sql, const Strings& args = {}) const {
    std::vector<Strings> rows;
    sqlite3_stmt* st = nullptr;
    // A query that fails to prepare yields no rows.
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return rows;
    // args bind to ?1, ?2 and so on as text, copied by the library through SQLITE_TRANSIENT.
    for (size_t i = 0; i < args.size(); ++i)
      sqlite3_bind_text(st, static_cast<int>(i) + 1, args[i].c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(st) == SQLITE_ROW) {
      Strings row;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        // Every value is read as text. sqlite3_column_text gives a null pointer for NULL, and that
        // prints as "<null>".
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
        row.emplace_back(text != nullptr ? text : "<null>");
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    return rows;
  }

  // What the library says of one table, in the terms of the schema.
  std::string Describe(const std::string& table, const std::string& database) const {
    std::ostringstream out;
    const Strings args{table, database};
    // Holds the cid of every column whose pk position is nonzero, in cid order.
    Strings pkColumns;
    for (const Strings& c : Rows("SELECT name, type, \"notnull\", dflt_value, pk, hidden, cid "
                                 "FROM pragma_table_xinfo(?1, ?2) ORDER BY cid", args)) {
      // table_xinfo also lists generated columns, with hidden 2 for virtual and 3 for stored, so
      // they get a line like any other column.
      out << "column " << c[0] << " type=" << c[1] << " notnull=" << c[2] << " default=" << c[3] << " pk=" << c[4]
          << " hidden=" << c[5];
      const char *type = nullptr, *collation = nullptr;
      int notNull = 0, primaryKey = 0, autoincrement = 0;
      // The metadata call adds the declared type, collation, not-null, key and autoincrement flags
      // for the same column.
      sqlite3_table_column_metadata(db_, database.c_str(), table.c_str(), c[0].c_str(), &type, &collation, &notNull,
                                    &primaryKey, &autoincrement);
      out << " | declared=" << (type != nullptr ? type : "<null>") << " collation=" << (collation ? collation : "")
          << " notnull=" << notNull << " pk=" << primaryKey << " autoinc=" << autoincrement << "\n";
      if (c[4] != "0") pkColumns.push_back(c[6]);
    }
    const std::vector<Strings> list = Rows("SELECT wr, strict FROM pragma_table_list WHERE name = ?1 AND schema = ?2", args);
    // With no row in table_list, both flags print as 0.
    const bool withoutRowid = !list.empty() && list[0][0] == "1";
    out << "without rowid=" << withoutRowid << " strict=" << (!list.empty() && list[0][1] == "1") << "\n";
    // The key as the primary-key index holds it; the whole record of a
    // WITHOUT ROWID table.
    std::string keyIndex;
    // The index of origin 'pk' is the one the library built for the primary key; if there is none,
    // keyIndex stays empty.
    for (const Strings& i : Rows("SELECT name FROM pragma_index_list(?1, ?2) WHERE origin = 'pk'", args)) keyIndex = i[0];
    std::string key, record;
    if (!keyIndex.empty()) {
      // Index entries come in seqno order. cid -1 is the rowid entry and is skipped. Entries with
      // key=1 form the key, and all entries form the record of a WITHOUT ROWID table, key columns
      // first.
      for (const Strings& f : Rows("SELECT cid, key FROM pragma_index_xinfo(?1, ?2) ORDER BY seqno", {keyIndex, database})) {
        if (f[0] == "-1") continue;
        if (f[1] == "1") key += f[0] + " ";
        record += f[0] + " ";
      }
    } else if (pkColumns.size() == 1) {
      key = pkColumns[0] + " ";
    }
    // A rowid table's record is every column except virtual generated ones (hidden 2), in cid
    // order. This replaces any record read from the index.
    if (!withoutRowid) {
      record.clear();
      for (const Strings& c : Rows("SELECT cid FROM pragma_table_xinfo(?1, ?2) WHERE hidden <> 2 ORDER BY cid", args))
        record += c[0] + " ";
    }
    // A rowid table whose single-column key needs no index has its rowid alias.
    const std::string alias = !withoutRowid && keyIndex.empty() && pkColumns.size() == 1 ? pkColumns[0] : "-1";
    out << "key=" << key << "\nrecord=" << record << "\nrowid alias=" << alias << "\n";
    return out.str();
  }

 private:
  sqlite3* db_ = nullptr;
  std::string error_;
  std::vector<Strings> tables_;
};

// The same description made from our analysis.
std::string Describe(const TableSchema& schema) {
  std::ostringstream out;
  for (size_t i = 0; i < schema.columns.size(); ++i) {
    const SchemaColumn& c = schema.columns[i];
    // Each part is printed in the same form as the library's line above, so the two descriptions
    // can be compared as whole strings.
    const std::string type = c.ReportedType();
    // Generated columns show no default, printed as "<null>".
    const bool defaultShown = c.hasDefault && c.generated == GeneratedKind::None;
    // Uses table_xinfo's hidden codes: 2 for virtual, 3 for stored, 0 otherwise.
    const int hidden = c.generated == GeneratedKind::Virtual ? 2 : c.generated == GeneratedKind::Stored ? 3 : 0;
    out << "column " << c.name << " type=" << type << " notnull=" << c.notNull
        << " default=" << (defaultShown ? c.defaultValue : "<null>") << " pk=" << schema.KeyPosition(static_cast<int>(i))
        << " hidden=" << hidden;
    // An empty type prints as <null> and an empty collation as BINARY, the forms the library
    // reports.
    out << " | declared=" << (type.empty() ? "<null>" : type)
        << " collation=" << (c.collation.empty() ? "BINARY" : c.collation) << " notnull=" << c.notNull
        << " pk=" << c.primaryKey << " autoinc=" << c.autoincrement << "\n";
  }
  // Bools print as 0 or 1 through the stream, as the library's line does.
  out << "without rowid=" << schema.withoutRowid << " strict=" << schema.strict << "\n";
  std::string key, record;
  for (int k : schema.primaryKey) key += std::to_string(k) + " ";
  for (int k : schema.recordColumns) record += std::to_string(k) + " ";
  out << "key=" << key << "\nrecord=" << record << "\nrowid alias=" << schema.rowidAlias << "\n";
  return out.str();
}

// Every statement of the corpus, as written and as the library keeps it in
// its schema (the text a file holds), read the way the library reads it.
TEST(TableSchema, AgreesWithTheSqliteLibraryOnEveryStatementOfTheCorpus) {
  Strings statements;
  for (const char* file : {"create_tables.sql", "create_tables_generated.sql"}) {
    // VELTRANE_TEST_DATA_DIR is a macro giving the directory that holds the corpus files; an empty
    // file is reported as a failure.
    const Strings some = ReadStatements(std::string(VELTRANE_TEST_DATA_DIR) + "/" + file);
    EXPECT_FALSE(some.empty()) << file;
    statements.insert(statements.end(), some.begin(), some.end());
  }
  std::set<std::string> distinct;
  size_t disagreements = 0;
  for (const std::string& statement : statements) {
    // A statement already seen is skipped, so distinct.size() counts each text once.
    if (!distinct.insert(statement).second) continue;
    const Oracle oracle(statement);
    // A statement that errors or makes other than exactly one table is reported and left out of
    // the comparison.
    if (!oracle.error().empty() || oracle.tables().size() != 1) {
      ADD_FAILURE() << "the library does not make one table of: " << statement << "\n" << oracle.error();
      continue;
    }
    const Strings& table = oracle.tables()[0];
    const std::string expected = oracle.Describe(table[0], table[1]);
    // Both the statement as written and the library's stored text (table[2]) must give the
    // library's description.
    for (const std::string& text : {statement, table[2]}) {
      const TableSchema schema = AnalyseTableSchema(text);
      EXPECT_EQ(schema.name, table[0]) << text;
      const std::string found = Describe(schema);
      if (found != expected && ++disagreements <= 20) ADD_FAILURE() << text << "\nlibrary:\n" << expected << "ours:\n" << found;
    }
  }
  EXPECT_EQ(disagreements, 0u);
  std::cout << "[ corpus   ] " << distinct.size() << " distinct statements\n";
}

// Every cut of a statement, and random bytes: the reader ends and never
// reports a key or an alias outside its columns.
TEST(TableSchema, CutAndGarbledTexts) {
  const std::string full =
      "CREATE TABLE \"a\"\"b\"([c d] INTEGER /* x */ PRIMARY KEY, `e` DECIMAL(10,2) CHECK(e > (1)), 'f' -- y\n"
      " TEXT, CONSTRAINT k UNIQUE (e), PRIMARY KEY(\"c d\" DESC)) WITHOUT ROWID";
  std::mt19937 random(99);
  // Rounds 0 through full.size() read every prefix, from empty to whole. Each later round
  // overwrites four random positions of the whole statement with random bytes. The fixed seed 99
  // makes every run the same.
  for (size_t round = 0; round < full.size() + 2000; ++round) {
    std::string text = full.substr(0, round);
    if (round > full.size()) {
      text = full;
      for (int k = 0; k < 4; ++k) text[random() % text.size()] = static_cast<char>(random() % 256);
    }
    const TableSchema shape = AnalyseTableSchema(text);
    const int columns = static_cast<int>(shape.columns.size());
    // rowidAlias may be -1 but never reaches past the last column.
    ASSERT_LT(shape.rowidAlias, columns) << text;
    for (int k : shape.primaryKey) ASSERT_TRUE(k >= 0 && k < columns) << text;
    if (shape.rowidAlias >= 0) {
      // Whenever there is an alias, the key must be exactly that one column.
      ASSERT_EQ(shape.primaryKey, std::vector<int>{shape.rowidAlias}) << text;
    }
  }
}

}  // namespace
}  // namespace veltrane
