// A healthy database goes in, the same database comes out: save and
// dump | sqlite3 -bail give back every table, row, rowid, value and storage
// class, the schema text, indexes, views, triggers and the header settings,
// with SQLite itself telling what the source holds. The schema has every
// form of CREATE TABLE that lost rows before (names that begin or end with
// a keyword, comments, nested parentheses, quoted names, generated columns,
// collations the library does not know, virtual tables, WITHOUT ROWID,
// STRICT, rowids of their own), in the three encodings and several page
// sizes.
#include <sqlite3.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support.h"
#include "tests/test_sqlite3_support.h"

namespace veltrane::test {
namespace {

using Strings = std::vector<std::string>;

// BuildSource runs these statements in this order inside one transaction, before any row goes in.
// The trigger therefore fires on each later insert into gaps and changes the rows of commented.
// The index on collated works only because every Db registers a comparison for unicase when asked.
const Strings kSchema = {
    "CREATE TABLE keywords(id INTEGER PRIMARY KEY, checksum TEXT, last TEXT, uniqueHash TEXT, constraint_path TEXT, "
    "unique_id INT, lastCheck TIMESTAMP)",
    "CREATE TABLE commented(a INT DEFAULT 1, -- 0 == hide, 1 == show\n b TEXT /* (x, y) */, c)",
    "CREATE TABLE nested(id TEXT PRIMARY KEY, t INTEGER NOT NULL DEFAULT (strftime('%s','now')),\n"
    " c CHECK ((length(id) > (0)))\n)",
    "CREATE TABLE \"odd \"\"name\"\" (x)\"(a, \"x ,y\", [a,b], `c)d`, \"A\"\"b\", b)",
    "CREATE TABLE generated(a INT AS (b * 3), b INT, g AS (a * 2) STORED, h TEXT GENERATED ALWAYS AS (upper(name)) "
    "VIRTUAL, name TEXT)",
    "CREATE TABLE collated(a TEXT COLLATE unicase, b)",
    "CREATE INDEX collated_a ON collated(a)",
    "CREATE VIRTUAL TABLE notes4 USING fts4(title, body)",
    "CREATE VIRTUAL TABLE notes5 USING fts5(title, body)",
    "CREATE VIRTUAL TABLE boxes USING rtree(id, minX, maxX, minY, maxY)",
    "CREATE TABLE twice(a, b, PRIMARY KEY(a COLLATE nocase, a)) WITHOUT ROWID",
    "CREATE TABLE keyed(k TEXT, n INT, v BLOB, PRIMARY KEY(n DESC, k)) WITHOUT ROWID",
    "CREATE TABLE strict(id INTEGER PRIMARY KEY, n INT, r REAL, t TEXT, b BLOB, x ANY) STRICT",
    "CREATE TABLE gaps(a, b)",
    "CREATE TABLE hidden(rowid TEXT, oid TEXT, v)",
    "CREATE TABLE counter(id INTEGER PRIMARY KEY AUTOINCREMENT, v)",
    "CREATE TABLE descending(id INTEGER PRIMARY KEY DESC, v)",
    "CREATE INDEX keywords_last ON keywords(last) WHERE last IS NOT NULL",
    "CREATE INDEX keywords_kind ON keywords(typeof(checksum), id)",
    "CREATE VIEW positive AS SELECT a, b FROM gaps WHERE a > 0",
    "CREATE TRIGGER counted AFTER INSERT ON gaps BEGIN UPDATE commented SET a = a + 1; END",
};

// A value to bind: every storage class, texts with CR, LF and NUL inside.
struct Value {
  // One of the SQLITE_ storage-class codes, and it picks which of the following fields Db::Insert
  // binds. For SQLITE_NULL no field is bound, so the parameter keeps its default NULL.
  int type;
  int64_t integer = 0;
  double real = 0;
  std::string bytes;
};
Value Null() { return {SQLITE_NULL, 0, 0, {}}; }
Value Int(int64_t v) { return {SQLITE_INTEGER, v, 0, {}}; }
Value Real(double v) { return {SQLITE_FLOAT, 0, v, {}}; }
// The std::string keeps embedded NUL bytes, because its size, not a terminator, gives the bound
// length.
Value Text(std::string v) { return {SQLITE_TEXT, 0, 0, std::move(v)}; }
Value Blob(std::string v) { return {SQLITE_BLOB, 0, 0, std::move(v)}; }

// Sixteen values, built once on first call. BuildSource inserts one row per value into each table,
// and the test checks that keywords holds exactly that many.
const std::vector<Value>& Values() {
  using namespace std::string_literals;
  static const std::vector<Value> values = {
      Null(), Int(0), Int(-1), Int(INT64_MAX), Int(INT64_MIN), Real(0.1), Real(-2.5e300), Real(3.0),
      Text("plain"), Text("it's"), Text("line\r\nbreak\n"), Text("nul\0inside"s), Text("\xc3\xbcn\xc3\xaf" "c\xc3\xb8" "d\xc3\xa9 \xe2\x9c\x93"),
      Text("42"), Blob(""), Blob("\x00\x01\xff"s)};
  return values;
}

// Case-insensitive order, as an application's own collation might be.
int Unicase(void*, int na, const void* a, int nb, const void* b) {
  // Compares byte by byte over the shorter length, then the shorter string sorts first. For
  // example, "Text1" against "text10" matches for 5 bytes and returns 5 - 6 = -1.
  const int n = na < nb ? na : nb;
  for (int i = 0; i < n; ++i) {
    // The cast to unsigned char keeps bytes of 0x80 and above, such as UTF-8 sequences, in the
    // range std::tolower accepts.
    const int ca = std::tolower(static_cast<const unsigned char*>(a)[i]);
    const int cb = std::tolower(static_cast<const unsigned char*>(b)[i]);
    if (ca != cb) return ca - cb;
  }
  return na - nb;
}
// SQLite calls this when a statement needs a collation that is not registered. Whatever name is
// asked for is bound to Unicase, so every unknown collation compares this way.
void RegisterUnicase(void*, sqlite3* db, int, const char* name) {
  sqlite3_create_collation(db, name, SQLITE_UTF8, nullptr, Unicase);
}

class Db {
 public:
  // EXPECT rather than ASSERT, so a failed open is reported and the test goes on. The collation
  // callback is set per connection, so read-only snapshots can also use the index on collated.
  explicit Db(const std::string& path, int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) {
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, flags, nullptr), SQLITE_OK) << path;
    sqlite3_collation_needed(db_, nullptr, RegisterUnicase);
  }
  ~Db() { sqlite3_close(db_); }
  void Exec(const std::string& sql) {
    char* error = nullptr;
    // sqlite3_exec leaves error null on success. The message is printed only for the failure
    // report and then released.
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << sql << ": " << (error ? error : "");
    sqlite3_free(error);
  }
  void Insert(const std::string& sql, const std::vector<Value>& values) {
    sqlite3_stmt* st = nullptr;
    // An ASSERT in a void function returns from Insert only, so the caller's loop goes on with its
    // next insert.
    ASSERT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql << ": " << sqlite3_errmsg(db_);
    for (size_t i = 0; i < values.size(); ++i) {
      const Value& v = values[i];
      const int p = static_cast<int>(i) + 1;
      // The checks are independent ifs. A SQLITE_NULL value matches none of them and binds
      // nothing.
      if (v.type == SQLITE_INTEGER) sqlite3_bind_int64(st, p, v.integer);
      if (v.type == SQLITE_FLOAT) sqlite3_bind_double(st, p, v.real);
      // SQLITE_TRANSIENT makes SQLite copy the bytes, so the temporary value vectors built at each
      // call site can die before the step. The explicit length keeps the NUL in "nul\0inside".
      if (v.type == SQLITE_TEXT) sqlite3_bind_text(st, p, v.bytes.data(), static_cast<int>(v.bytes.size()), SQLITE_TRANSIENT);
      if (v.type == SQLITE_BLOB) sqlite3_bind_blob(st, p, v.bytes.data(), static_cast<int>(v.bytes.size()), SQLITE_TRANSIENT);
    }
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE) << sql << ": " << sqlite3_errmsg(db_);
    sqlite3_finalize(st);
  }
  // Every row of a query, each value as its storage class and exact bytes.
  Strings Rows(const std::string& sql) {
    Strings rows;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
      return {std::string("error: ") + sqlite3_errmsg(db_)};
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        char buf[64];
        switch (sqlite3_column_type(st, c)) {
          case SQLITE_INTEGER: row += "i" + std::to_string(sqlite3_column_int64(st, c)); break;
          case SQLITE_FLOAT: std::snprintf(buf, sizeof buf, "r%.17g", sqlite3_column_double(st, c)); row += buf; break;
          case SQLITE_NULL: row += "null"; break;
          default: {
            // The type is read before sqlite3_column_text or sqlite3_column_blob, which may
            // convert the value.
            const bool text = sqlite3_column_type(st, c) == SQLITE_TEXT;
            const auto* p = static_cast<const unsigned char*>(text ? sqlite3_column_text(st, c) : sqlite3_column_blob(st, c));
            row += text ? "t'" : "b'";
            // sqlite3_column_bytes is called after the pointer is fetched, so it counts that UTF-8
            // form. Text from UTF-16 databases therefore compares equal to the same text stored as
            // UTF-8.
            for (int i = 0; i < sqlite3_column_bytes(st, c); ++i) {
              std::snprintf(buf, sizeof buf, "%02x", p[i]);
              row += buf;
            }
            row += "'";
          }
        }
        row += "|";
      }
      rows.push_back(row);
    }
    sqlite3_finalize(st);
    return rows;
  }

 private:
  sqlite3* db_ = nullptr;
};

// The three settings that must be chosen before the first table exists, since SQLite applies them
// only to an empty database.
struct Geometry {
  int pageSize;
  const char* encoding;
  int autoVacuum;
};

void BuildSource(const std::string& path, const Geometry& g) {
  std::remove(path.c_str());
  Db db(path);
  db.Exec("PRAGMA page_size=" + std::to_string(g.pageSize));
  db.Exec(std::string("PRAGMA encoding='") + g.encoding + "'");
  db.Exec("PRAGMA auto_vacuum=" + std::to_string(g.autoVacuum));
  db.Exec("BEGIN");
  for (const std::string& s : kSchema) db.Exec(s);
  const std::vector<Value>& v = Values();
  const size_t n = v.size();
  for (size_t i = 0; i < n; ++i) {
    const Value& a = v[i];
    // The partner value three places on, wrapping round. With 16 values, i = 14 pairs with index
    // 1, Int(0).
    const Value& b = v[(i + 3) % n];
    const int64_t k = static_cast<int64_t>(i);
    db.Insert("INSERT INTO keywords VALUES(NULL, ?, ?, ?, ?, ?, ?)", {a, b, a, b, a, b});
    db.Insert("INSERT INTO commented(a, b, c) VALUES(?, ?, ?)", {a, b, a});
    // The keys "k0".."k15" are distinct and non-empty, which satisfies both the primary key and
    // the CHECK.
    db.Insert("INSERT INTO nested(id, t, c) VALUES(?, ?, ?)", {Text("k" + std::to_string(i)), Int(k), b});
    db.Insert("INSERT INTO \"odd \"\"name\"\" (x)\" VALUES(?, ?, ?, ?, ?, ?)", {a, b, a, b, a, b});
    // Only b and name are given; SQLite derives a = b*3, g = a*2 and h = upper(name).
    db.Insert("INSERT INTO generated(b, name) VALUES(?, ?)", {Int(k), a});
    db.Insert("INSERT INTO collated VALUES(?, ?)", {Text("Text" + std::to_string(i)), a});
    db.Insert("INSERT INTO notes4 VALUES(?, ?)", {Text("title " + std::to_string(i)), Text("body words " + std::to_string(i))});
    db.Insert("INSERT INTO notes5 VALUES(?, ?)", {Text("title " + std::to_string(i)), Text("more words " + std::to_string(i))});
    // Each box has min <= max on both axes; for k = 0 minY and maxY are both 0.
    db.Insert("INSERT INTO boxes VALUES(?, ?, ?, ?, ?)", {Int(k), Int(k), Int(k + 1), Int(-k), Int(2 * k)});
    db.Insert("INSERT INTO twice VALUES(?, ?)", {Text("A" + std::to_string(i)), a});
    // n = k % 4 repeats, but k is unique, so every (n, k) key is distinct.
    db.Insert("INSERT INTO keyed VALUES(?, ?, ?)", {Text("k" + std::to_string(i)), Int(k % 4), b});
    db.Insert("INSERT INTO strict(n, r, t, b, x) VALUES(?, ?, ?, ?, ?)",
              {Int(k), Real(k / 3.0), Text("s" + std::to_string(i)), Blob(std::string(i, '\x01')), a});
    // Rowids are -5000, -4000, ... , -1000, then 1 << 62 in place of 0, then 1000 up to 10000. The
    // DELETE below removes -2000 (i = 3), leaving a hole.
    db.Insert("INSERT INTO gaps(rowid, a, b) VALUES(?, ?, ?)", {Int(i == 5 ? (int64_t{1} << 62) : k * 1000 - 5000), a, b});
    // Columns named rowid and oid shadow those aliases, so the real rowid can be reached only as
    // _rowid_, as Snapshot does.
    db.Insert("INSERT INTO hidden(rowid, oid, v) VALUES(?, ?, ?)", {Text("r" + std::to_string(i)), Text("o"), a});
    db.Insert("INSERT INTO counter(v) VALUES(?)", {a});
    db.Insert("INSERT INTO descending(id, v) VALUES(?, ?)", {Int(k * 7), a});
  }
  // Rowids with a hole; an AUTOINCREMENT counter above the highest key.
  db.Exec("DELETE FROM gaps WHERE rowid = -2000");
  // Ids 1..16 were handed out and only 1..10 stay, while sqlite_sequence still records 16. A copy
  // has to carry that counter row as well.
  db.Exec("DELETE FROM counter WHERE id > 10");
  db.Exec("COMMIT");
  // ANALYZE adds statistics tables to sqlite_master, so Snapshot compares their rows too.
  db.Exec("ANALYZE");
  db.Exec("PRAGMA user_version=42");
  db.Exec("PRAGMA application_id=1179603026");
}

// What the database holds, by item: the header settings, each schema
// entry's text, each table's rows (rowid first where it has one).
std::map<std::string, Strings> Snapshot(const std::string& path) {
  // Each item is keyed by its own description, so a missing or altered item appears in ExpectSame
  // as one name missing and another extra.
  std::map<std::string, Strings> items;
  Db db(path, SQLITE_OPEN_READONLY);
  for (const char* pragma : {"page_size", "encoding", "auto_vacuum", "user_version", "application_id"})
    items[std::string("pragma ") + pragma] = db.Rows(std::string("PRAGMA ") + pragma);
  for (const std::string& row : db.Rows("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name"))
    items["schema " + row] = {};
  // Db keeps its handle private, so a separate read-only handle lists every table of type 'table'.
  // That includes virtual tables, their shadow tables and sqlite_sequence, each marked as having
  // no rowid when its SQL holds WITHOUT ROWID.
  sqlite3* raw = nullptr;
  sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(raw, "SELECT name, sql LIKE '%WITHOUT ROWID%' FROM sqlite_master WHERE type = 'table'", -1, &st,
                     nullptr);
  std::vector<std::pair<std::string, bool>> names;
  while (sqlite3_step(st) == SQLITE_ROW)
    names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), sqlite3_column_int(st, 1) != 0);
  sqlite3_finalize(st);
  sqlite3_close(raw);
  for (const auto& [name, withoutRowid] : names) {
    std::string quoted = "\"";
    // Doubles each quote, so a name like odd "name" (x) is read through "odd ""name"" (x)".
    for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    quoted += "\"";
    const bool hidesRowid = name == "hidden";  // its columns are named rowid and oid
    // Rowid comes first so each row carries its key. Rows are compared in the order the query
    // returns them.
    const std::string rowid = withoutRowid ? "" : hidesRowid ? "_rowid_, " : "rowid, ";
    items["rows " + name] = db.Rows("SELECT " + rowid + "* FROM " + quoted);
  }
  // A healthy file answers one row, "ok", encoded as t'6f6b'|.
  items["integrity"] = db.Rows("PRAGMA integrity_check");
  return items;
}

// Checks both ways: each wanted item must exist with equal rows, then any item only in got is
// reported as extra. The string how labels the route taken.
void ExpectSame(const std::map<std::string, Strings>& want, const std::map<std::string, Strings>& got,
                const std::string& how) {
  for (const auto& [item, rows] : want) {
    const auto it = got.find(item);
    if (it == got.end()) {
      ADD_FAILURE() << how << ": missing " << item;
      continue;
    }
    EXPECT_EQ(it->second, rows) << how << ": " << item;
  }
  for (const auto& [item, rows] : got)
    if (want.count(item) == 0) ADD_FAILURE() << how << ": more " << item;
}

class Fidelity : public testing::TestWithParam<Geometry> {};

TEST_P(Fidelity, SaveAndDumpGiveBackTheSameDatabase) {
  TempDir dir;
  const Geometry g = GetParam();
  const std::string source = dir.File("app.db");
  BuildSource(source, g);
  const auto want = Snapshot(source);
  // Guards against a broken build before the copies are judged: one keywords row per value and a
  // clean integrity check.
  ASSERT_EQ(want.at("rows keywords").size(), Values().size());
  ASSERT_EQ(want.at("integrity"), Strings{"t'6f6b'|"});

  const CommandResult save = RunCli({"save", source, "-o", dir.File("saved.db")});
  EXPECT_EQ(save.status, 0) << save.out << save.err;
  EXPECT_NE(save.out.find("Result: complete"), std::string::npos) << save.out;
  ExpectSame(want, Snapshot(dir.File("saved.db")), "save");

  // The dump runs through the sqlite3 shell with -bail, which stops at the first failing
  // statement. Output and errors both go to shell.out, which must stay empty.
  const CommandResult dump = RunCli({"dump", "-q", source});
  EXPECT_EQ(dump.status, 0) << dump.err;
  WriteFile(dir.File("dump.sql"), dump.out);
  const std::string command = "sqlite3 -bail '" + dir.File("dumped.db") + "' < '" + dir.File("dump.sql") + "' > '" +
                              dir.File("shell.out") + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << ReadFile(dir.File("shell.out"));
  EXPECT_EQ(ReadFile(dir.File("shell.out")), "");
  ExpectSame(want, Snapshot(dir.File("dumped.db")), "dump | sqlite3 -bail");
}

INSTANTIATE_TEST_SUITE_P(PageSizesAndEncodings, Fidelity,
                         testing::Values(Geometry{512, "UTF-8", 0}, Geometry{1024, "UTF-16le", 1},
                                         Geometry{4096, "UTF-16be", 2}, Geometry{65536, "UTF-8", 0}),
                         [](const testing::TestParamInfo<Geometry>& info) {
                           // Test names may not contain '-', so 1024 and UTF-16le becomes
                           // 1024_UTF_16le. The two UTF-8 cases differ by page size, so the names
                           // stay unique.
                           std::string name = std::to_string(info.param.pageSize) + "_" + info.param.encoding;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

// A row that the repaired database refuses (a value whose storage class a
// STRICT column does not take, as damage leaves it): the run ends with
// status 1 and the summary names the table, the row and the reason.
TEST(HonestResult, ARowThatCannotBeWrittenIsNamedAndTheStatusIsOne) {
  TempDir dir;
  const std::string source = dir.File("app.db");
  // The padding comment becomes " STRICT" in the file, after the rows went in.
  BuildDatabase(source, {"CREATE TABLE kept(a)", "INSERT INTO kept VALUES(1)",
                         "CREATE TABLE t(id INTEGER PRIMARY KEY, n INT, s TEXT /*pad*/ )",
                         "INSERT INTO t VALUES(1, 5, 'x')", "INSERT INTO t VALUES(2, 'not a number', 'y')"});
  // Both strings are 14 bytes long, so the edit changes no record length in the file. Row 2's text
  // in n, accepted before, now breaks the STRICT column.
  std::string bytes = ReadFile(source);
  const size_t at = bytes.find("TEXT /*pad*/ )");
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, 14, "TEXT) STRICT  ");
  WriteFile(source, bytes);

  const CommandResult save = RunCli({"save", source, "-o", dir.File("saved.db")});
  EXPECT_EQ(save.status, 1) << save.out << save.err;
  EXPECT_NE(save.out.find("  table t: 2 rows decoded, 1 written"), std::string::npos) << save.out;
  EXPECT_NE(save.out.find("  table t: 1 row (rowid 2): cannot store TEXT value in INT column t.n"), std::string::npos)
      << save.out;
  EXPECT_NE(save.out.find("Result: incomplete, 2 of 3 rows written"), std::string::npos) << save.out;
  EXPECT_EQ(save.err.find("has been saved"), std::string::npos) << save.err;
  // Table kept is written despite the failure in t, which is where 2 of the 3 rows come from.
  EXPECT_EQ(QueryRows(dir.File("saved.db"), "SELECT count(*) FROM kept")[0][0].integer, 1);
}

// Thousands of tables would cost the library quadratic time one CREATE at a
// time, so a save of many makes the plain ones at once. The file must come
// back the same: tables of every form, those that need more than their own
// b-tree (UNIQUE, a composite key, AUTOINCREMENT, WITHOUT ROWID) made the
// usual way among them, with indexes, rowid gaps and quoted names (104 of
// the 208 tables are plain).
TEST(ManyTables, SaveGivesBackTheSameDatabase) {
  for (const char* encoding : {"UTF-8", "UTF-16le"}) {
    SCOPED_TRACE(encoding);
    TempDir dir;
    const std::string source = dir.File("many.db");
    {
      Db db(source);
      // Small pages, so 208 tables and their indexes span many pages.
      db.Exec("PRAGMA page_size=1024");
      db.Exec(std::string("PRAGMA encoding='") + encoding + "'");
      db.Exec("BEGIN");
      const char* const forms[] = {
          "CREATE TABLE t%d(a INTEGER, b TEXT)",
          "CREATE TABLE \"q %d\"(id INTEGER PRIMARY KEY, v)",
          "CREATE TABLE [b%d] (a REAL /* comment, ( */, b BLOB CHECK (length(b) >= 0))",
          "CREATE TABLE t%d(a TEXT COLLATE NOCASE DEFAULT ('x'), b INT NOT NULL DEFAULT 7)",
          "CREATE TABLE t%d(a UNIQUE, b)",
          "CREATE TABLE t%d(a TEXT, b INT, PRIMARY KEY(a, b))",
          "CREATE TABLE t%d(id INTEGER PRIMARY KEY AUTOINCREMENT, v)",
          "CREATE TABLE t%d(k TEXT PRIMARY KEY, v) WITHOUT ROWID",
      };
      for (int i = 0; i < 208; ++i) {
        char sql[200];
        // Each form takes only the table number, and the buffer fits the longest form.
        std::snprintf(sql, sizeof sql, forms[i % 8], i);
        db.Exec(sql);
        // Skips the 13 characters of "CREATE TABLE " up to the first '(', keeping quotes and
        // brackets. Form 2 yields "[b10] " with its trailing space, which still names the table.
        const std::string name = std::string(sql).substr(13, std::string(sql).find('(') - 13);
        // Forms 1 and 6 key their rows by an alias of the rowid, form 7 has none.
        const bool alias = i % 8 == 1 || i % 8 == 6;
        const bool noRowid = i % 8 == 7;
        const std::string columns = noRowid ? "(k, v)" : alias ? "(rowid, id, v)" : "(rowid, a, b)";
        for (int r = 0; r < 3; ++r) {
          // Adds 1, 8 or 29 for r = 0, 1, 2; with i = 3 that gives 301, 308, 329. The gaps differ
          // within a table and never reach the next table's hundred.
          const int64_t rowid = i * 100 + r * r * 7 + 1;
          const std::string key = noRowid ? "" : std::to_string(rowid) + ", ";
          // Alias forms set rowid and id to the same number. The other forms get text k0..k2 and
          // integers 0..2, which keeps the WITHOUT ROWID and composite keys unique.
          db.Insert("INSERT INTO " + name + columns + " VALUES(" + key + "?, ?)",
                    alias ? std::vector<Value>{Int(rowid), Text("v" + std::to_string(r))}
                          : std::vector<Value>{Text("k" + std::to_string(r)), Int(r)});
        }
        // Multiples of 20 give i % 8 of 0 or 4 (20 is form 4, 40 is form 0), and both of those
        // forms have a column b.
        if (i % 20 == 0) db.Exec("CREATE INDEX i" + std::to_string(i) + " ON " + name + "(b)");
      }
      db.Exec("COMMIT");
    }
    const auto want = Snapshot(source);
    ASSERT_EQ(want.at("integrity"), Strings{"t'6f6b'|"});

    // With -v the log on standard error reports that the plain tables were created in one step.
    const CommandResult save = RunCli({"save", "-v", source, "-o", dir.File("saved.db")});
    EXPECT_EQ(save.status, 0) << save.out << save.err;
    EXPECT_NE(save.err.find("tables were made at once"), std::string::npos) << save.err;
    ExpectSame(want, Snapshot(dir.File("saved.db")), "save");
  }
}

}  // namespace
}  // namespace veltrane::test
