// Where recovered rows go when the file is damaged: each page to at most one
// table, index pages given back to their WITHOUT ROWID table or recognised
// as index entries, lost_and_found rows that say where they were found, and
// records shorter than their table read as SQLite reads them.
#include <gtest/gtest.h>

#include "core/text.h"
#include "tests/test_deep_a_support.h"

namespace veltrane::test {
namespace {

// Runs an SQL script into a new database.
void LoadScript(const std::string& db, const std::string& script) {
  std::remove(db.c_str());
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(h, script.c_str(), nullptr, nullptr, &error);
  EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(h);
}

// Tables whose long statements spread the schema over several leaves below
// an interior page 1, so that its leaves survive when page 1 is destroyed.
std::vector<std::string> SpreadSchema(int tables) {
  std::vector<std::string> s;
  for (int t = 0; t < tables; ++t) {
    std::string create = Format("CREATE TABLE filler%02d(id INTEGER PRIMARY KEY", t);
    for (int c = 0; c < 6; ++c) create += Format(", column_with_a_long_name_%d TEXT", c);
    s.push_back(create + ")");
  }
  return s;
}

// ---- lost_and_found and short records ----

TEST(ShortRecords, ReadAsTheirDefaultsInEveryOutputWhenTheTableIsFoundThroughALeaf) {
  for (const char* encoding : {"UTF-8", "UTF-16le"}) {
    SCOPED_TRACE(encoding);
    TempDir dir;
    const std::string db = dir.File("short.db");
    std::vector<std::string> build = SpreadSchema(12);
    build.insert(build.end(), {
        "CREATE TABLE s(id INTEGER PRIMARY KEY, a TEXT)",
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30) "
        "INSERT INTO s(a) SELECT 'before ' || i FROM n",
        "ALTER TABLE s ADD COLUMN t TEXT DEFAULT 'it''s'",
        "ALTER TABLE s ADD COLUMN i INTEGER DEFAULT -7",
        "ALTER TABLE s ADD COLUMN r REAL DEFAULT 0.5",
        "ALTER TABLE s ADD COLUMN b BLOB DEFAULT x'00ff'",
        "ALTER TABLE s ADD COLUMN n NUMERIC DEFAULT '12'",
        "ALTER TABLE s ADD COLUMN none",
        "INSERT INTO s(a, t, i, r, b, n, none) VALUES('after', 'given', 1, 2.5, x'01', 3, 'x'), "
        "('after null', NULL, NULL, NULL, NULL, NULL, NULL)",
    });
    BuildDatabase(db, build, 1024, encoding);
    const auto want = RowTexts(db, "SELECT * FROM s");
    ASSERT_EQ(want.size(), 32u);
    ASSERT_EQ(QueryRows(db, "SELECT count(*) FROM s WHERE t = 'it''s' AND i = -7 AND typeof(n) = 'integer'")[0][0]
                  .integer,
              30);
    // Page 1 loses its b-tree: the table is found through its schema record
    // in a leaf that no tree reaches any more.
    PatchFile(db, 100, std::string(1024 - 100, '\0'));

    const std::string saved = dir.File("saved.db");
    const CommandResult save = SaveWithCli(db, saved);
    EXPECT_TRUE(Contains(save.out, "schema objects were found outside the schema tree")) << save.out;
    EXPECT_EQ(RowTexts(saved, "SELECT * FROM s"), want);

    const CommandResult dump = RunCli({"dump", db});
    const std::string loaded = dir.File("loaded.db");
    LoadScript(loaded, dump.out);
    EXPECT_EQ(RowTexts(loaded, "SELECT * FROM s"), want);

    // The preview shows the defaults too.
    const CommandResult shown = RunCli({"show", "-q", db, "s"});
    const size_t line = shown.out.find("\n1\tbefore 1\t");
    ASSERT_NE(line, std::string::npos) << shown.out;
    const std::string first = shown.out.substr(line + 1, shown.out.find('\n', line + 1) - line - 1);
    EXPECT_EQ(first.substr(0, first.find("0.500000")), "1\tbefore 1\tit's\t-7\t") << first;
    EXPECT_EQ(first.substr(first.rfind('\t', first.rfind('\t') - 1)), "\t12\tNULL") << first;
  }
}

}  // namespace
}  // namespace veltrane::test
