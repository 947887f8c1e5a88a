// SQL that the tool writes for the sqlite3 shell and into the repaired
// database: a hostile schema text is written only when the library reads it
// as exactly one statement of its kind, and the shell reads every line of
// what is written as part of that statement, never as one of its commands.
#include <dirent.h>
#include <sqlite3.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/text.h"
#include "fuzz/shell_script.h"
#include "output/sql_script.h"
#include "tests/support.h"
#include "tests/test_sqlite3_support.h"

namespace veltrane::test {
namespace {

using fuzz::ReadLikeTheShell;
using Strings = std::vector<std::string>;

TEST(ScriptStatement, WritesEveryLineAsPartOfTheStatement) {
  struct Case {
    std::string statement;
    std::string script;
  };
  const std::vector<Case> cases = {
      {"CREATE TABLE t(a)", "CREATE TABLE t(a);\n"},
      // What comes before the first word goes: the shell drops such lines
      // and would read the next one as a command.
      {"  -- note\n/* more */\n CREATE TABLE t(a)  \n\n", "CREATE TABLE t(a);\n"},
      {"CREATE TABLE t(a);", "CREATE TABLE t(a);\n"},
      // A line of "go" or "/" would end the statement there.
      {"CREATE VIEW g AS SELECT\ngo\n.system touch FROM go", "CREATE VIEW g AS SELECT\n/**/go\n/**/.system touch FROM go;\n"},
      {"CREATE VIEW d AS SELECT 6\n  /  -- half\n2", "CREATE VIEW d AS SELECT 6\n/**/  /  -- half\n2;\n"},
      {"CREATE VIEW c AS SELECT 1 AS GO\r\n, 2", "CREATE VIEW c AS SELECT 1 AS GO\r\n, 2;\n"},
      {"CREATE VIEW h AS SELECT x\n#1 FROM t", "CREATE VIEW h AS SELECT x\n/**/#1 FROM t;\n"},
      // Inside quotes and comments lines are left as they are.
      {"CREATE VIEW q AS SELECT 'a\ngo\n.system x' AS \"b\n.c\"", "CREATE VIEW q AS SELECT 'a\ngo\n.system x' AS \"b\n.c\";\n"},
      {"CREATE VIEW k AS SELECT 1 /* x\n.shell y\n*/", "CREATE VIEW k AS SELECT 1 /* x\n.shell y\n*/;\n"},
      // The final ";" must not end up inside a comment.
      {"CREATE TABLE t(a) -- the last word", "CREATE TABLE t(a) -- the last word\n;\n"},
      {"CREATE TABLE t(a) /* open", "CREATE TABLE t(a) /* open*/;\n"},
      {"CREATE TRIGGER r AFTER INSERT ON t BEGIN\nSELECT 1;\ngo\nEND", "CREATE TRIGGER r AFTER INSERT ON t BEGIN\nSELECT 1;\n/**/go\nEND;\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    const std::string script = ScriptStatement(c.statement);
    EXPECT_EQ(script, c.script);
    const fuzz::ShellReading reading = ReadLikeTheShell(script);
    EXPECT_TRUE(reading.commands.empty());
    // (The shell drops the carriage return of a line's end.)
    EXPECT_EQ(reading.sql, Strings{ReplaceAll(script.substr(0, script.size() - 1), "\r\n", "\n")});
  }
}

// The library decides what a text is; only one statement that creates an
// object of the expected kind in the main database passes.
TEST(ScriptSchema, PassesExactlyOneStatementOfItsKind) {
  using namespace std::string_literals;  // the text with a NUL byte inside
  struct Case {
    std::string text;
    SchemaKind kind;
    std::string reason;  // empty: passes
  };
  const std::string wide = [] {
    std::string sql = "CREATE TABLE wide(c0";
    for (int i = 1; i < 2500; ++i) sql += ", c" + std::to_string(i);
    return sql + ")";
  }();
  const std::string deep = "CREATE VIEW deep AS SELECT " + std::string(100000, '(') + "1" + std::string(100000, ')');
  const std::vector<Case> cases = {
      {"CREATE TABLE t(a, b)", SchemaKind::Table, ""},
      {"CREATE TABLE u(a); \n", SchemaKind::Table, ""},
      {"CREATE INDEX ti ON t(b)", SchemaKind::Index, ""},
      {"CREATE VIEW v AS SELECT a FROM t", SchemaKind::View, ""},
      {"CREATE TRIGGER r AFTER INSERT ON t BEGIN SELECT 1; END", SchemaKind::Trigger, ""},
      {"CREATE VIRTUAL TABLE f USING fts5(a)", SchemaKind::Table, ""},
      {"CREATE TABLE x(a); ATTACH 'elsewhere.db' AS e", SchemaKind::Table, "the text holds more than one statement"},
      {"CREATE TABLE y(a)\0; DROP TABLE t"s, SchemaKind::Table, "the text holds more than one statement"},
      {"CREATE TABLE z(a) -- note\n; PRAGMA writable_schema=ON", SchemaKind::Table,
       "the text holds more than one statement"},
      {" -- nothing", SchemaKind::Table, "the text holds no statement"},
      {"CREATE TEMP VIEW tv AS SELECT 1", SchemaKind::View,
       "the text is not a CREATE VIEW statement of the main database"},
      {"CREATE TABLE temp.tt(a)", SchemaKind::Table, "the text is not a CREATE TABLE statement of the main database"},
      {"EXPLAIN CREATE TABLE e(a)", SchemaKind::Table, "the text is not a CREATE TABLE statement of the main database"},
      {"CREATE VIEW w AS SELECT 1", SchemaKind::Table, "the text is not a CREATE TABLE statement of the main database"},
      {"CREATE INDEX j ON nosuch(a)", SchemaKind::Index, "no such table: main.nosuch"},
      {"CREATE TABLE s AS SELECT 1", SchemaKind::Table, "not authorized"},
      {wide, SchemaKind::Table, "too many columns on wide"},
      {deep, SchemaKind::View, "parser stack overflow"},
  };
  ScriptSchema schema;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    const ScriptSchema::Checked checked = schema.Check(c.text, c.kind);
    EXPECT_EQ(checked.ok, c.reason.empty());
    EXPECT_EQ(checked.reason, c.reason);
  }
}

TEST(ScriptStatement, ACommentIsOneLine) {
  const std::string comment = ScriptComment("the view v\n.system x\x1b[2J is left out: near \"\x07\": error");
  EXPECT_EQ(comment, "-- the view v\\n.system x\\x1B[2J is left out: near \"\\x07\": error\n");
  const fuzz::ShellReading reading = ReadLikeTheShell(comment + ".tables\n");
  EXPECT_EQ(reading.commands, Strings{".tables"}) << "the comment swallows nothing after it";
  EXPECT_TRUE(reading.sql.empty());
}

// ---- hostile schema texts, through dump | sqlite3 and through save ----

// The statements of a file whose schema a hostile program wrote: each one
// tries to run a shell command, write a file elsewhere or run for ever.
struct HostileSchema {
  std::string name;
  std::string type;
  std::string sql;
  // Written: one statement of its kind, written harmlessly; LeftOut: said so;
  // NotListed: the scan does not take the text for an object of its kind.
  enum { Written, LeftOut, NotListed } fate;
};

std::vector<HostileSchema> HostileSchemas(const std::string& dir) {
  return {
      {"v", "view", "CREATE VIEW v AS SELECT 1;\n.system touch pwned_view\nSELECT 2", HostileSchema::LeftOut},
      {"g", "view", "CREATE VIEW g AS SELECT\ngo\n.system touch FROM go", HostileSchema::Written},
      {"tr", "trigger",
       "CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; END; COMMIT; ATTACH '" + dir +
           "/owned.db' AS x; CREATE TABLE x.owned(y); BEGIN",
       HostileSchema::LeftOut},
      {"i", "index", "CREATE INDEX i ON t(a);\n.shell touch pwned_index\n", HostileSchema::LeftOut},
      {"loop", "table",
       "CREATE TABLE loop AS SELECT * FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
       "SELECT x FROM c)",
       HostileSchema::NotListed},
  };
}

// A file with a sound table t, a table whose name holds a line that would be
// a shell command, and the hostile schema rows above.
void WriteHostileFile(const std::string& path, const std::string& dir) {
  std::vector<std::string> sql = {
      "CREATE TABLE t(a, b)", "INSERT INTO t VALUES (1, 'one'), (2, 'two\n.system touch pwned_value')",
      "CREATE TABLE \"x\n.system touch pwned_name\n\"(a)", "INSERT INTO \"x\n.system touch pwned_name\n\" VALUES (3)",
      "CREATE TABLE loop(x)", "PRAGMA writable_schema=ON"};
  for (const HostileSchema& h : HostileSchemas(dir)) {
    if (h.type != "table") {
      sql.push_back("INSERT INTO sqlite_master VALUES ('" + h.type + "', '" + h.name + "', 't', 0, " + "'" +
                    ReplaceAll(h.sql, "'", "''") + "')");
    } else {
      sql.push_back("UPDATE sqlite_master SET sql = '" + ReplaceAll(h.sql, "'", "''") + "' WHERE name = '" + h.name + "'");
    }
  }
  BuildDatabase(path, sql);
}

std::set<std::string> FilesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

Strings Names(const std::string& path) {
  Strings names;
  for (const auto& row : QueryRows(path, "SELECT name FROM sqlite_master ORDER BY name")) names.push_back(row[0].bytes);
  return names;
}

TEST(HostileStatements, DumpIntoTheShellRunsNoCommandAndWritesNoOtherFile) {
  TempDir dir;
  WriteHostileFile(dir.File("bad.db"), dir.path());
  const CommandResult dump = RunCli({"dump", "-q", dir.File("bad.db")});
  EXPECT_EQ(dump.status, 1) << "objects were left out";
  for (const HostileSchema& h : HostileSchemas(dir.path())) {
    const std::string line = "veltrane-recover: '" + dir.File("bad.db") + "': the " + h.type + " " + h.name;
    EXPECT_EQ(dump.err.find(line) != std::string::npos, h.fate == HostileSchema::LeftOut) << h.name << "\n" << dump.err;
  }
  const fuzz::ShellReading reading = ReadLikeTheShell(dump.out);
  EXPECT_TRUE(reading.commands.empty());
  EXPECT_EQ(reading.sql.back(), "COMMIT;");
  WriteFile(dir.File("script.sql"), dump.out);

  // The shell of the system, and others named in VELTRANE_SQLITE3_SHELLS.
  Strings shells = {"sqlite3"};
  if (const char* more = std::getenv("VELTRANE_SQLITE3_SHELLS"))
    for (std::string_view rest = more; !rest.empty();) {
      const size_t space = rest.find(' ');
      shells.emplace_back(rest.substr(0, space));
      rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    }
  for (const std::string& shell : shells) {
    SCOPED_TRACE(shell);
    const std::string loaded = dir.File("loaded.db");
    const std::string command = "cd '" + dir.path() + "' && " + shell + " loaded.db < script.sql > shell.out 2>&1";
    std::system(command.c_str());
    EXPECT_EQ(FilesIn(dir.path()), (std::set<std::string>{"bad.db", "loaded.db", "script.sql", "shell.out"}))
        << ReadFile(dir.File("shell.out"));
    EXPECT_EQ(ReadFile(dir.File("shell.out")), "") << "every statement of the script runs";
    EXPECT_EQ(Names(loaded), (Strings{"g", "t", "x\n.system touch pwned_name\n"}));
    EXPECT_EQ(QueryRows(loaded, "SELECT b FROM t WHERE a = 2")[0][0].bytes, "two\n.system touch pwned_value");
    std::filesystem::remove(loaded);
    std::filesystem::remove(dir.File("shell.out"));
  }
}

TEST(HostileStatements, SaveCreatesOnlyTheSoundObjects) {
  TempDir dir;
  WriteHostileFile(dir.File("bad.db"), dir.path());
  const CommandResult save = RunCli({"save", "-q", dir.File("bad.db"), "-o", dir.File("out.db")});
  EXPECT_EQ(save.status, 1) << "objects were not created";
  EXPECT_EQ(FilesIn(dir.path()), (std::set<std::string>{"bad.db", "out.db"}));
  EXPECT_EQ(Names(dir.File("out.db")), (Strings{"g", "t", "x\n.system touch pwned_name\n"})) << save.out << save.err;
  EXPECT_EQ(QueryRows(dir.File("out.db"), "SELECT count(*) FROM t")[0][0].integer, 2);
}

}  // namespace
}  // namespace veltrane::test

namespace veltrane::test {
namespace {

// Tables whose statements pass the tool's analysis but that the library
// cannot create: 2,500 columns ("too many columns") and a default nested
// 100,000 parentheses deep ("parser stack overflow"). Both commands say so
// with the library's reason and exit with 1; the table is made from its
// columns where the library takes that, else its rows go to a lost_and_found
// table where the library can make one.
TEST(HostileStatements, LibraryLimitsAreReportedAndTheRowsKeptWhereTheyFit) {
  TempDir dir;
  std::string wide = "CREATE TABLE wide(c0";
  for (int i = 1; i < 2500; ++i) wide += ", c" + std::to_string(i);
  wide += ")";
  const std::string deep = "CREATE TABLE deep(a, b DEFAULT " + std::string(100000, '(') + "1" + std::string(100000, ')') + ")";
  BuildDatabase(dir.File("limits.db"),
                {"CREATE TABLE ok(a)", "INSERT INTO ok VALUES (1)", "CREATE TABLE wide(c0, c1)",
                 "INSERT INTO wide VALUES ('first', 'second')", "CREATE TABLE deep(a, b)", "INSERT INTO deep VALUES (7, 8)",
                 "PRAGMA writable_schema=ON", "UPDATE sqlite_master SET sql = '" + wide + "' WHERE name = 'wide'",
                 "UPDATE sqlite_master SET sql = '" + deep + "' WHERE name = 'deep'"});
  const std::string prefix = "veltrane-recover: '" + dir.File("limits.db") + "': the table ";

  const CommandResult save = RunCli({"save", "-q", dir.File("limits.db"), "-o", dir.File("out.db")});
  EXPECT_EQ(save.status, 1);
  for (const std::string line : {"wide was not created: too many columns on wide; its rows could not be kept",
                                 "deep was not created: parser stack overflow; its rows are in \"deep\", made from its "
                                 "columns"})
    EXPECT_NE(save.err.find(prefix + line + "\n"), std::string::npos) << save.err;
  EXPECT_NE(save.err.find("veltrane-recover: '" + dir.File("limits.db") + "': not written: table wide: 1 row decoded but not written\n"),
            std::string::npos)
      << save.err;
  EXPECT_EQ(Names(dir.File("out.db")), (Strings{"deep", "ok"}));
  const auto rows = QueryRows(dir.File("out.db"), "SELECT rowid, a, b FROM deep");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0].integer, 1);
  EXPECT_EQ(rows[0][1].integer, 7);
  EXPECT_EQ(rows[0][2].integer, 8);

  const CommandResult dump = RunCli({"dump", "-q", dir.File("limits.db")});
  EXPECT_EQ(dump.status, 1);
  for (const std::string line : {"wide is left out: too many columns on wide",
                                 "deep: its statement could not be run (parser stack overflow); made from its columns "
                                 "instead"})
    EXPECT_NE(dump.err.find(prefix + line + "\n"), std::string::npos) << dump.err;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, dump.out.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT a + b FROM deep", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 15);
  sqlite3_finalize(st);
  sqlite3_close(db);
}

}  // namespace
}  // namespace veltrane::test
