// Where recovered rows go when the file is damaged: each page to at most one
// table, index pages given back to their WITHOUT ROWID table or recognised
// as index entries, lost_and_found rows that say where they were found, and
// records shorter than their table read as SQLite reads them.
#include <gtest/gtest.h>

#include "core/text.h"
#include "tests/test_deep_a_support.h"

namespace veltrane::test {
namespace {

// Runs an SQL script on a database.
void Execute(const std::string& db, const std::string& script) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(h, script.c_str(), nullptr, nullptr, &error);
  EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(h);
}

// Runs an SQL script into a new database.
void LoadScript(const std::string& db, const std::string& script) {
  std::remove(db.c_str());
  Execute(db, script);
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
    EXPECT_TRUE(Contains(save.err, "schema objects were found outside the schema tree")) << save.err;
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
    EXPECT_EQ(first, "1\tbefore 1\tit's\t-7\t0.5\tx'00FF'\t12\t\\N") << first;
  }
}

}  // namespace
}  // namespace veltrane::test

namespace veltrane::test {
namespace {

// ---- one table per page ----

uint32_t Be32(const std::string& d, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(d[at])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(d[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(d[at + 2])) << 8 | static_cast<unsigned char>(d[at + 3]);
}

// File offsets of the child numbers of the cells of an interior table page.
std::vector<size_t> ChildFields(const std::string& data, uint32_t page, size_t pageSize) {
  const size_t start = (page - 1) * pageSize, header = start + (page == 1 ? 100 : 0);
  EXPECT_EQ(static_cast<unsigned char>(data[header]), 5) << "page " << page << " is no interior table page";
  const size_t cells = static_cast<unsigned char>(data[header + 3]) << 8 | static_cast<unsigned char>(data[header + 4]);
  std::vector<size_t> out;
  for (size_t i = 0; i < cells; ++i) {
    const size_t at = header + 12 + 2 * i;
    out.push_back(start + (static_cast<unsigned char>(data[at]) << 8 | static_cast<unsigned char>(data[at + 1])));
  }
  return out;
}

int64_t RootOf(const std::string& db, const std::string& table) {
  return QueryRows(db, "SELECT rootpage FROM sqlite_master WHERE name = '" + table + "'")[0][0].integer;
}

// A left child in the middle of table a's root and the first of table b's
// trade places; the two child numbers as they were.
std::pair<uint32_t, uint32_t> SwapChildren(const std::string& db, const std::string& a, const std::string& b,
                                           size_t pageSize) {
  const std::string data = ReadFile(db);
  const std::vector<size_t> childrenA = ChildFields(data, static_cast<uint32_t>(RootOf(db, a)), pageSize);
  const std::vector<size_t> childrenB = ChildFields(data, static_cast<uint32_t>(RootOf(db, b)), pageSize);
  EXPECT_FALSE(childrenA.empty());
  EXPECT_FALSE(childrenB.empty());
  if (childrenA.empty() || childrenB.empty()) return {0, 0};
  const size_t x = childrenA[childrenA.size() / 2], y = childrenB[0];
  const std::string childA = data.substr(x, 4), childB = data.substr(y, 4);
  PatchFile(db, x, childB);
  PatchFile(db, y, childA);
  return {Be32(childA, 0), Be32(childB, 0)};
}

TEST(CrossLinkedTrees, EachTableGetsBackItsOwnRows) {
  struct Case {
    const char* name;
    const char* second;  // the other table's statement: another shape, or the same
  };
  const Case cases[] = {
      {"other shape", "CREATE TABLE members(id INTEGER PRIMARY KEY, joined INTEGER, score REAL, note TEXT, tag BLOB)"},
      {"same shape", "CREATE TABLE members(id INTEGER PRIMARY KEY, name TEXT, email TEXT)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string db = dir.File("cross.db");
    const bool same = std::string(c.name) == "same shape";
    BuildDatabase(db,
                  {"CREATE TABLE users(id INTEGER PRIMARY KEY, name TEXT, email TEXT)", c.second,
                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
                   "INSERT INTO users SELECT i, 'user ' || i, 'u' || i || '@example.org' FROM n",
                   same ? "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                          "INSERT INTO members SELECT i, 'member ' || i, 'm' || i || '@example.net' FROM n"
                        : "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                          "INSERT INTO members SELECT i, 1600000000 + i, i / 8.0, 'note ' || i, x'0102' FROM n"},
                  1024);
    const auto users = RowTexts(db, "SELECT * FROM users");
    const auto members = RowTexts(db, "SELECT * FROM members");
    const auto [childA, childB] = SwapChildren(db, "users", "members", 1024);

    const std::string saved = dir.File("saved.db");
    const CommandResult save = SaveWithCli(db, saved);
    EXPECT_EQ(RowTexts(saved, "SELECT * FROM users"), users);
    EXPECT_EQ(RowTexts(saved, "SELECT * FROM members"), members);
    EXPECT_TRUE(Contains(save.err, Format("Page %u in the tree of table users is left out", childB))) << save.err;
    EXPECT_TRUE(Contains(save.err, Format("Page %u in the tree of table members is left out", childA))) << save.err;
  }
}

// A leaf of another table under a root's first child fits there with a key
// of slack (the tables' rowids are alike), but its rowids are those of the
// next child: it is left out of the tree, and no row comes back in a table
// that did not hold it.
TEST(CrossLinkedTrees, ALeafThatFitsOnlyWithSlackAndMeetsItsNeighbourIsLeftOut) {
  TempDir dir;
  const std::string db = dir.File("cross.db");
  WriteFile(db, ReadFile(FixturePath("sqlite3/ps512_utf8.db")));
  SwapChildren(db, "items", "log", 512);

  const std::string saved = dir.File("saved.db");
  const CommandResult save = SaveWithCli(db, saved);
  ASSERT_EQ(save.status == 0 || save.status == 1, true) << save.err;
  for (const char* table : {"items", "log"}) {
    const auto truth = RowTexts(FixturePath("sqlite3/ps512_utf8.db"), std::string("SELECT * FROM ") + table);
    for (const std::string& row : RowTexts(saved, std::string("SELECT * FROM ") + table))
      EXPECT_NE(std::find(truth.begin(), truth.end(), row), truth.end()) << table << " holds " << row;
  }
}

// A leaf of a narrow table under the root of a wide one fits its keys
// exactly and meets no neighbour: its records read as rows written before a
// column was added. The wide table's own leaf, left out of the narrow tree,
// holds full rows with the same rowids: the short leaf goes back to the
// narrow table and the full one to the wide table.
TEST(CrossLinkedTrees, AShortLeafThatSharesRowidsWithFullRowsOfTheTableGoesToTheTableItFits) {
  TempDir dir;
  const std::string db = dir.File("cross.db");
  BuildDatabase(db,
                {"CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT, qty INTEGER, price REAL, note TEXT, data BLOB)",
                 "CREATE TABLE log(id INTEGER PRIMARY KEY, msg TEXT)",
                 // Two leaves of items (one key on its root), many of log.
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 70) "
                 "INSERT INTO items SELECT i, 'item ' || i, i, i / 4.0, NULL, x'01' FROM n",
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
                 "INSERT INTO log SELECT i, printf('a log line of some length, number %05d', i) FROM n"},
                1024);
  const auto items = RowTexts(db, "SELECT * FROM items");
  const auto log = RowTexts(db, "SELECT * FROM log");
  ASSERT_EQ(ChildFields(ReadFile(db), static_cast<uint32_t>(RootOf(db, "items")), 1024).size(), 1u);
  const uint32_t logLeaf = SwapChildren(db, "items", "log", 1024).second;

  const std::string saved = dir.File("saved.db");
  const CommandResult save = SaveWithCli(db, saved);
  EXPECT_EQ(RowTexts(saved, "SELECT * FROM items"), items);
  EXPECT_EQ(RowTexts(saved, "SELECT * FROM log"), log);
  EXPECT_TRUE(Contains(save.err, Format("Page %u in the tree of table items is left out: its records have 2 fields",
                                        logLeaf)))
      << save.err;
  EXPECT_TRUE(QueryRows(saved, "SELECT name FROM sqlite_master WHERE name LIKE 'lost_and_found%'").empty());
}

// ---- index pages that no tree reaches ----

// A WITHOUT ROWID table kv of kvRows rows beside a rowid table plain of 800
// rows with a two-column index, in 1024-byte pages.
void BuildKeyedAndPlain(const std::string& db, int kvRows) {
  BuildDatabase(db,
                {"CREATE TABLE kv(k TEXT PRIMARY KEY, v INTEGER, note TEXT) WITHOUT ROWID",
                 "CREATE TABLE plain(id INTEGER PRIMARY KEY, k TEXT, n INTEGER)",
                 "CREATE INDEX plain_k ON plain(k, n)",
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kvRows) +
                     ") INSERT INTO kv SELECT printf('key %05d', i), i * 3, 'note ' || i FROM n",
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 800) "
                 "INSERT INTO plain SELECT i, printf('plain %05d', i), i FROM n"},
                1024);
}

TEST(OrphanIndexPages, AWithoutRowidTableWithADestroyedRootGetsItsRowsBack) {
  TempDir dir;
  const std::string db = dir.File("keyed.db");
  BuildKeyedAndPlain(db, 1500);
  const auto kv = RowTexts(db, "SELECT * FROM kv");
  const auto plain = RowTexts(db, "SELECT * FROM plain");
  const int64_t root = RootOf(db, "kv");
  // The index of plain loses its root too: its entries must not become rows of kv.
  const int64_t index = RootOf(db, "plain_k");
  PatchFile(db, static_cast<uint64_t>(root - 1) * 1024, std::string(1024, '\0'));
  PatchFile(db, static_cast<uint64_t>(index - 1) * 1024, std::string(1024, '\0'));

  const std::string saved = dir.File("saved.db");
  const CommandResult save = SaveWithCli(db, saved);
  EXPECT_TRUE(Contains(save.err, "Table kv takes ")) << save.err;
  const auto got = RowTexts(saved, "SELECT * FROM kv");
  // The entries of the destroyed root itself are gone; every other row is back, and nothing else.
  EXPECT_GE(got.size(), kv.size() - 40);
  for (const std::string& row : got) EXPECT_TRUE(std::binary_search(kv.begin(), kv.end(), row)) << row;
  EXPECT_EQ(RowTexts(saved, "SELECT * FROM plain"), plain);
}

// The tree of a WITHOUT ROWID table whose schema record is gone fits no
// table: its rows go to lost_and_found (with no rowid). The entries of an
// index that lost its root end in the rowid they point to: they are no rows.
TEST(OrphanIndexPages, PagesThatFitNoTableGoToLostAndFoundAndIndexEntriesToNoTable) {
  TempDir dir;
  const std::string db = dir.File("keyed.db");
  BuildKeyedAndPlain(db, 600);
  const auto kv = RowTexts(db, "SELECT * FROM kv");
  const auto plain = RowTexts(db, "SELECT * FROM plain");
  const int64_t index = RootOf(db, "plain_k");
  PatchFile(db, static_cast<uint64_t>(index - 1) * 1024, std::string(1024, '\0'));
  Execute(db, "PRAGMA writable_schema = ON; DELETE FROM sqlite_master WHERE name IN ('kv', 'sqlite_autoindex_kv_1')");

  const std::string saved = dir.File("saved.db");
  const CommandResult save = SaveWithCli(db, saved);
  EXPECT_TRUE(Contains(save.err, "index pages that no tree reaches hold entries of an index")) << save.err;
  const auto lost = QueryRows(saved, "SELECT name FROM sqlite_master WHERE name LIKE 'lost_and_found%'");
  ASSERT_EQ(lost.size(), 1u) << save.err;
  const std::string table = lost[0][0].bytes;
  EXPECT_EQ(RowTexts(saved, "SELECT c0, c1, c2 FROM " + table), kv);
  EXPECT_EQ(RowTexts(saved, "SELECT DISTINCT nfield, id FROM " + table), std::vector<std::string>{"I3|N|"});
  EXPECT_EQ(RowTexts(saved, "SELECT * FROM plain"), plain);
}

// ---- damaged schema records ----

// text in the file's encoding (UTF-8 or UTF-16le, ASCII only).
std::string Encoded(const std::string& text, bool utf16) {
  if (!utf16) return text;
  std::string out;
  for (char c : text) out += std::string{c, '\0'};
  return out;
}

TEST(DamagedSchemaRecords, TheTableKeepsItsNameColumnsAndRows) {
  struct Case {
    const char* damage;
    const char* from;  // a text of the schema record and what it becomes
    const char* to;
  };
  const Case cases[] = {
      {"a flipped bit in a type", "id INTEGER PRIMARY KEY", "id IN\x14" "EGER PRIMARY KEY"},
      {"a flipped bit in CREATE", "CREATE TABLE users", "CREAUE TABLE users"},
      {"a flipped byte in tbl_name", "tableusersusers", "tableusersuserq"},
      {"a flipped byte in the statement's name", "CREATE TABLE users", "CREATE TABLE userq"},
  };
  for (const char* encoding : {"UTF-8", "UTF-16le"}) {
    const bool utf16 = std::string(encoding) != "UTF-8";
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(encoding) + ": " + c.damage);
      TempDir dir;
      const std::string db = dir.File("schema.db");
      BuildDatabase(db,
                    {"CREATE TABLE users(id INTEGER PRIMARY KEY, name TEXT, born INTEGER)",
                     "CREATE TABLE other(x TEXT, y REAL)",
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                     "INSERT INTO users SELECT i * 7, 'user ' || i, 1900 + i FROM n",
                     "INSERT INTO other VALUES('a', 1.5), ('b', 2.5)"},
                    1024, encoding);
      const auto users = RowTexts(db, "SELECT * FROM users");
      const std::string data = ReadFile(db);
      const size_t at = data.find(Encoded(c.from, utf16));
      ASSERT_NE(at, std::string::npos);
      PatchFile(db, at, Encoded(c.to, utf16));

      const std::string saved = dir.File("saved.db");
      const CommandResult save = SaveWithCli(db, saved);
      EXPECT_EQ(RowTexts(saved, "SELECT * FROM users"), users) << save.err;
      EXPECT_EQ(QueryRows(saved, "SELECT count(*) FROM sqlite_master WHERE name = 'userq'")[0][0].integer, 0);
      EXPECT_EQ(QueryRows(saved, "SELECT count(*) FROM other")[0][0].integer, 2);
    }
  }
}


// ---- header fields that lie ----

std::string Be32Bytes(uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}

TEST(HeaderFieldsThatLie, ThePagesOfTheFileRule) {
  struct Case {
    const char* damage;
    double sizeFactor;  // the database-size field times this (0: left alone)
    bool freelistIntoLeaf;
    const char* logged;
  };
  const Case cases[] = {
      {"a database size of half the file", 0.5, false, "The header gives the database"},
      {"a database size of twice the file", 2, false, "The header gives the database"},
      {"a first freelist trunk that is a leaf of a table", 0, true, "The freelist names page"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    TempDir dir;
    const std::string db = dir.File("header.db");
    BuildDatabase(db,
                  {"CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, b INTEGER)",
                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 900) "
                   "INSERT INTO t SELECT i, 'row ' || i, i * i FROM n"},
                  1024);
    const auto rows = RowTexts(db, "SELECT * FROM t");
    const std::string data = ReadFile(db);
    if (c.sizeFactor != 0)
      PatchFile(db, 28, Be32Bytes(static_cast<uint32_t>(Be32(data, 28) * c.sizeFactor)));
    if (c.freelistIntoLeaf) {
      const std::vector<size_t> children = ChildFields(data, static_cast<uint32_t>(RootOf(db, "t")), 1024);
      ASSERT_GE(children.size(), 2u);
      PatchFile(db, 32, Be32Bytes(Be32(data, children[1])) + Be32Bytes(1));
    }
    const std::string saved = dir.File("saved.db");
    const CommandResult save = SaveWithCli(db, saved);
    EXPECT_EQ(RowTexts(saved, "SELECT * FROM t"), rows);
    EXPECT_TRUE(Contains(save.err, c.logged)) << save.err;
  }
}


// Nothing is read through a pointer map: one the header names but the file
// lacks, or one whose entries contradict the trees, cuts off no live row and
// no deleted record (the first table's root stands where the first pointer
// map would), and the log says what disagreed.
TEST(HeaderFieldsThatLie, PointerMapsThatLieCutOffNoRows) {
  struct Case {
    const char* damage;
    bool autoVacuum;
    const char* logged;
  };
  const Case cases[] = {
      {"pointer maps named by the header of a file without them", false, "belong to trees"},
      {"a pointer map that calls every page free", true, "contradicts the pages on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    TempDir dir;
    const std::string db = dir.File("maps.db");
    BuildDatabase(db,
                  {c.autoVacuum ? "PRAGMA auto_vacuum = FULL" : "PRAGMA auto_vacuum = NONE", "PRAGMA secure_delete = OFF",
                   "CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT)",
                   "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, b INTEGER)",
                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10) "
                   "INSERT INTO notes SELECT i, 'a note of some length ' || i FROM n",
                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 900) "
                   "INSERT INTO t SELECT i, 'row ' || i, i * i FROM n",
                   "DELETE FROM notes WHERE id BETWEEN 4 AND 6"},
                  1024);
    const auto notes = RowTexts(db, "SELECT * FROM notes");
    const auto rows = RowTexts(db, "SELECT * FROM t");
    ASSERT_EQ(RootOf(db, "notes"), c.autoVacuum ? 3 : 2);
    if (c.autoVacuum) {
      const uint32_t pages = Be32(ReadFile(db), 28);
      std::string map;
      for (uint32_t p = 3; p <= pages && map.size() + 5 <= 1024; ++p) map += std::string("\x02\0\0\0\0", 5);
      PatchFile(db, 1024, map);
    } else {
      PatchFile(db, 52, Be32Bytes(1));
    }

    const std::string saved = dir.File("saved.db");
    const CommandResult save = SaveWithCli(db, saved, {"--deleted"});
    EXPECT_EQ(RowTexts(saved, "SELECT * FROM notes"), notes);
    EXPECT_EQ(RowTexts(saved, "SELECT * FROM t"), rows);
    EXPECT_EQ(RowTexts(saved, "SELECT body FROM notes__deleted"),
              (std::vector<std::string>{"Ta note of some length 4|", "Ta note of some length 5|",
                                        "Ta note of some length 6|"}));
    EXPECT_TRUE(Contains(save.err, c.logged)) << save.err;
  }
}

TEST(DamagedSchemaRecords, ATableWhoseStatementIsLostKeepsItsNameAndRowsInColumnsByPosition) {
  for (const char* encoding : {"UTF-8", "UTF-16le"}) {
    SCOPED_TRACE(encoding);
    const bool utf16 = std::string(encoding) != "UTF-8";
    TempDir dir;
    const std::string db = dir.File("lost.db");
    const std::string statement = "CREATE TABLE users(id INTEGER PRIMARY KEY, name TEXT, born INTEGER)";
    BuildDatabase(db,
                  {statement, "CREATE TABLE other(x TEXT, y REAL)",
                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                   "INSERT INTO users SELECT i * 7, 'user ' || i, 1900 + i FROM n"},
                  1024, encoding);
    const auto users = RowTexts(db, "SELECT id, name, born FROM users");
    const size_t at = ReadFile(db).find(Encoded(statement, utf16));
    ASSERT_NE(at, std::string::npos);
    PatchFile(db, at, std::string(Encoded(statement, utf16).size(), '\x01'));

    const std::string saved = dir.File("saved.db");
    const CommandResult save = SaveWithCli(db, saved);
    EXPECT_TRUE(Contains(save.err, "The statement of table users cannot be read")) << save.err;
    // The INTEGER PRIMARY KEY, stored as NULL, reads as the rowid.
    EXPECT_EQ(RowTexts(saved, "SELECT c0, c1, c2 FROM users"), users);
  }
}

}  // namespace
}  // namespace veltrane::test
