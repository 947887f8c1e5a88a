// Rows written straight into the pages of the repaired database: the file
// SQLite reads back holds what SQLite's own inserts would have stored, the
// b-trees are sound at every page size, and rows SQLite would change or
// refuse still go through SQLite.
#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include <gtest/gtest.h>

#include "output/bulk_table.h"
#include "core/bytes.h"
#include "core/text.h"
#include "output/repaired_database.h"
#include "tests/test_output_support.h"

namespace veltrane::test {
namespace {

using Strings = std::vector<std::string>;

struct TableRun {
  std::string create;  // "CREATE TABLE t ...": each table gets its own name
  std::vector<std::string> columns;
  std::vector<RecoveredRow> rows;
};

struct Written {
  Strings dump;           // every table's rows, typed, in rowid order; every index's rowids in its order
  Strings failures;       // the library's messages for the rows it refused
  uint64_t written = 0, failed = 0, inPages = 0;
  std::vector<bool> madeWithTable;  // per index statement
  Strings notes;                    // the tables' notes
  uint64_t spilledRuns = 0;
};

// Writes the tables through one RepairedDatabase, direct pages on or off,
// then runs the index statements as a save does, and reads back what the
// file holds.
// sortMemory (bytes, 0: the default) bounds the index entries in memory.
// keepTexts: as a save of a SQLite 2 file, every text is kept as it was.
Written WriteTables(const std::vector<TableRun>& tables, bool direct, const Strings& indexes = {},
                    uint64_t sortMemory = 0, bool keepTexts = false) {
  TempDir dir;
  const std::string path = dir.File("out.db");
  Written w;
  {
    RepairedDatabase db;
    db.SetDirectPages(direct);
    db.SetKeepTexts(keepTexts);
    if (sortMemory != 0) db.SetSortMemory(sortMemory);
    testing::internal::CaptureStdout();
    db.onRowFailed = [&](const std::string& message, const RecoveredRow*) { w.failures.push_back(message); };
    EXPECT_TRUE(db.Open(path, TextMode::Utf8).ok);
    Strings names;
    for (size_t k = 0; k < tables.size(); ++k) names.push_back("t" + std::to_string(k));
    db.OfferIndexes(indexes, names);
    for (size_t k = 0; k < tables.size(); ++k) {
      const TableRun& t = tables[k];
      const std::string name = "t" + std::to_string(k);
      const std::string create = ReplaceAll(t.create, "CREATE TABLE t ", "CREATE TABLE " + name + " ");
      const DbResult created = db.Run(create, SchemaKind::Table);
      EXPECT_TRUE(created.ok) << create << ": " << created.message;
      EXPECT_TRUE(db.BeginTable(name, t.columns).ok);
      for (const RecoveredRow& row : t.rows) db.WriteRow(row);
      EXPECT_TRUE(db.EndTable().ok) << create;
      w.notes.insert(w.notes.end(), db.tableNotes().begin(), db.tableNotes().end());
      w.written += db.tableRowsWritten();
      w.failed += db.tableRowsFailed();
      w.inPages += db.tableRowsInPages();
    }
    for (const std::string& index : indexes) {
      w.madeWithTable.push_back(db.IndexMadeWithTable(index));
      if (!w.madeWithTable.back()) db.Run(index, SchemaKind::Index);
    }
    w.spilledRuns = db.spilledRuns();
    EXPECT_TRUE(db.Close().ok);
    testing::internal::GetCapturedStdout();
  }
  // The spilled runs leave nothing behind.
  Strings files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files.push_back(entry.path().filename());
  EXPECT_EQ(files, Strings{"out.db"});
  w.dump = Query(path, "PRAGMA integrity_check");
  for (size_t k = 0; k < tables.size(); ++k) {
    const std::string name = "t" + std::to_string(k);
    for (const std::string& line : Query(path, "SELECT rowid, * FROM " + name + " ORDER BY rowid"))
      w.dump.push_back(name + ": " + line);
    for (const std::string& line : Query(path, "SELECT quote(typeof(v)) FROM " + name + " ORDER BY rowid"))
      w.dump.push_back(name + " type " + line);
  }
  for (const std::string& index : Query(path, "SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' ORDER BY name")) {
    const std::string name = index.substr(1, index.find('|') - 2);
    const std::string table = index.substr(index.find('|') + 2, index.size() - index.find('|') - 3);
    w.dump.push_back("index " + name);
    for (const std::string& line : Query(path, "SELECT rowid FROM " + table + " INDEXED BY " + name))
      w.dump.push_back(name + ": " + line);
  }
  return w;
}

// What SQLite's inserts store is the oracle: both ways give the same file
// contents, the same refusals and the same counts.
Written ExpectSameAsInserts(const std::vector<TableRun>& tables, const Strings& indexes = {}, uint64_t sortMemory = 0,
                            bool keepTexts = false) {
  const Written direct = WriteTables(tables, true, indexes, sortMemory, keepTexts);
  const Written inserts = WriteTables(tables, false, indexes, 0, keepTexts);
  if (keepTexts) {
    EXPECT_EQ(direct.notes, inserts.notes);
  }
  EXPECT_EQ(direct.dump, inserts.dump);
  EXPECT_EQ(direct.failures, inserts.failures);
  EXPECT_EQ(direct.written, inserts.written);
  EXPECT_EQ(direct.failed, inserts.failed);
  EXPECT_EQ(inserts.inPages, 0u);
  EXPECT_EQ(direct.dump.at(0), "'ok'");
  return direct;
}

TEST(DirectPages, StoreWhatSqlitesInsertsStoreForEveryAffinity) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<RecoveredValue> values = {
      N(), I(0), I(1), I(-1), I(127), I(128), I(-129), I(32767), I(32768), I(8388607), I(8388608),
      I(2147483647), I(2147483648LL), I((int64_t{1} << 47) - 1), I(int64_t{1} << 47), I(-(int64_t{1} << 47)),
      I(-(int64_t{1} << 47) - 1), I(int64_t{1} << 62), I(std::numeric_limits<int64_t>::max()),
      I(std::numeric_limits<int64_t>::min()), R(1.5), R(5.0), R(-0.0), R(0.0), R(0.1), R(1e300), R(-1e-300),
      R(140737488355328.0), R(1152921504606846976.0), R(9223372036854775807.0), R(-9223372036854775808.0), R(inf),
      R(-inf), R(std::nan("")), T(""), T("abc"), T("12"), T(" 12 "), T("1e5"), T("-3.25"), T("0x1A"), T("12abc"),
      T("2024-01-01"), T(std::string("1\0" "2", 3)), T("\xc3\xa9t\xc3\xa9"), B(""), B(std::string("\x00\x01", 2)),
      B("12"), T(std::string(5000, 'x')), B(std::string(70000, '\x7f'))};
  uint64_t written = 0, inPages = 0;
  for (const char* type : {"INTEGER", "REAL", "NUMERIC", "TEXT", "BLOB", "", "VARCHAR(10)", "DOUBLE", "INT"}) {
    SCOPED_TRACE(type);
    // One table per value, so that a value SQLite would change sends only
    // itself to SQLite's inserts.
    std::vector<TableRun> tables;
    for (const RecoveredValue& v : values) {
      TableRun t;
      t.create = std::string("CREATE TABLE t (k INTEGER PRIMARY KEY, v ") + type + ")";
      t.columns = {"k", "v"};
      t.rows = {Row({I(5), v}), Row({N(), I(7)})};
      tables.push_back(std::move(t));
    }
    const Written w = ExpectSameAsInserts(tables);
    written += w.written;
    inPages += w.inPages;
  }
  // Most values are stored unchanged in most columns.
  EXPECT_GT(inPages, written * 2 / 3);
}

TEST(DirectPages, RowsSqliteWouldChangeOrRefuseGoThroughItsInserts) {
  std::vector<TableRun> tables;
  auto add = [&](std::string create, std::vector<std::string> columns, std::vector<RecoveredRow> rows) {
    tables.push_back({std::move(create), std::move(columns), std::move(rows)});
  };
  const std::vector<std::string> kv = {"k", "v"};
  // A rowid out of order, the same rowid twice, a value SQLite converts,
  // a rowid alias that is no integer: the rows before stay in the pages.
  add("CREATE TABLE t (k INTEGER PRIMARY KEY, v)", kv, {Row({I(1), T("a")}), Row({I(3), T("b")}), Row({I(2), T("c")}), Row({I(4), T("d")})});
  add("CREATE TABLE t (k INTEGER PRIMARY KEY, v)", kv, {Row({I(1), T("a")}), Row({I(1), T("b")}), Row({I(2), T("c")})});
  add("CREATE TABLE t (k INTEGER PRIMARY KEY, v INTEGER)", kv, {Row({I(1), I(1)}), Row({I(2), T("22")}), Row({I(3), I(3)})});
  add("CREATE TABLE t (k INTEGER PRIMARY KEY, v)", kv, {Row({I(1), T("a")}), Row({T("x"), T("b")}), Row({R(2.5), T("c")})});
  add("CREATE TABLE t (k INTEGER PRIMARY KEY, v)", kv, {Row({I(std::numeric_limits<int64_t>::max() - 1), I(1)}), Row({N(), I(2)})});
  // Short records: columns left out read back as their literal default; a
  // default that is no literal, a NOT NULL column without one, a value
  // missing in the middle and a row longer than the table go to SQLite.
  add("CREATE TABLE t (k INTEGER PRIMARY KEY, v, w DEFAULT 7, x DEFAULT 'z', y)", {"k", "v", "w", "x", "y"},
      {Row({I(1), T("a")}), Row({I(2), T("b"), I(3)}), Row({I(3), T("c"), I(4), T("p"), N()}), Row({N()})});
  add("CREATE TABLE t (k INTEGER PRIMARY KEY, v, w DEFAULT (1 + 1))", {"k", "v", "w"},
      {Row({I(1), T("a"), I(0)}), Row({I(2), T("b")}), Row({I(3), T("c"), I(9)})});
  add("CREATE TABLE t (k INTEGER PRIMARY KEY, v, w NOT NULL)", {"k", "v", "w"},
      {Row({I(1), T("a"), I(0)}), Row({I(2), T("b")}), Row({I(3), N(), N()}), Row({I(4), T("d"), I(1)})});
  add("CREATE TABLE t (k INTEGER PRIMARY KEY, v, w)", {"k", "v", "w"},
      {Row({I(1), T("a"), I(0)}), Row({I(2), M(), I(5)}), Row({I(3), T("c"), I(9), I(10)})});
  // No rowid alias: SQLite numbers the rows 1, 2, ...
  add("CREATE TABLE t (v, w REAL)", {"v", "w"}, {Row({T("a"), I(1)}), Row({T("b"), R(2.5)}), Row({T("c"), T("3")})});
  const Written w = ExpectSameAsInserts(tables);
  EXPECT_GT(w.inPages, 0u);
  EXPECT_LT(w.inPages, w.written);
}

TEST(DirectPages, TablesThatSqliteChecksTakeNoRowsDirectly) {
  const std::vector<std::string> creates = {
      "CREATE TABLE t (k INTEGER PRIMARY KEY, v CHECK (v > 0))",
      "CREATE TABLE t (k INTEGER PRIMARY KEY, v UNIQUE)",
      "CREATE TABLE t (k INTEGER PRIMARY KEY AUTOINCREMENT, v)",
      "CREATE TABLE t (k INTEGER PRIMARY KEY DESC, v)",
      "CREATE TABLE t (k INT PRIMARY KEY, v)",
      "CREATE TABLE t (k INTEGER PRIMARY KEY, v, g AS (v * 2))",
      "CREATE TABLE t (k INTEGER PRIMARY KEY, v) WITHOUT ROWID",
      "CREATE TABLE t (k INTEGER PRIMARY KEY, v INTEGER) STRICT",
  };
  for (const std::string& create : creates) {
    SCOPED_TRACE(create);
    const std::vector<std::string> columns = create.find(" g AS") != std::string::npos
                                                 ? std::vector<std::string>{"k", "v", "g"}
                                                 : std::vector<std::string>{"k", "v"};
    std::vector<RecoveredRow> rows;
    for (int i = 1; i <= 3; ++i)
      rows.push_back(columns.size() == 3 ? Row({I(i), I(i % 2), N()}) : Row({I(i), I(i % 2)}));
    const Written w = ExpectSameAsInserts({{create, columns, rows}});
    EXPECT_EQ(w.inPages, 0u);
  }
}

TEST(DirectPages, PlainIndexesGetTheirEntriesWithTheRows) {
  // Values of every class, equal numbers of both kinds (-0.0, 0, 0.0),
  // long texts whose entries overflow, enough rows for interior pages.
  std::vector<RecoveredRow> rows;
  const std::vector<RecoveredValue> mixed = {N(), I(0), R(-0.0), R(0.0), I(3), R(2.5), R(3.0), I(-7), R(-1e300),
                                             I(std::numeric_limits<int64_t>::max()), R(9.2233720368547758e18),
                                             T("b"), T(""), T("ab"), T(std::string("ab\0", 3)), T(std::string(3000, 'q')),
                                             B(""), B("\x01"), B(std::string(2500, 'z'))};
  for (int i = 1; i <= 4000; ++i)
    rows.push_back(Row({I(i * 3), I((i * 7919) % 101), mixed[static_cast<size_t>(i) % mixed.size()],
                        T("name " + std::to_string((i * 31) % 977))}));
  const std::vector<TableRun> tables = {
      {"CREATE TABLE t (k INTEGER PRIMARY KEY, n INTEGER, v, s TEXT)", {"k", "n", "v", "s"}, rows},
      {"CREATE TABLE t (k INTEGER PRIMARY KEY, v)", {"k", "v"}, {Row({I(1), T("later")})}}};
  const Strings indexes = {
      "CREATE INDEX t0_n ON t0(n);",
      "CREATE INDEX t0_v ON t0(v);",
      "CREATE INDEX t0_v_desc ON t0(v DESC, n);",
      "CREATE INDEX t0_s_k ON t0(s, k DESC);",
      "CREATE INDEX IF NOT EXISTS main.t0_k ON t0 (k);",
      "CREATE UNIQUE INDEX t0_k_unique ON t0(k);",
      "CREATE INDEX t0_nocase ON t0(s COLLATE NOCASE);",
      // SQLite makes these after the rows.
      "CREATE INDEX t0_partial ON t0(n) WHERE n > 50;",
      "CREATE INDEX t0_expression ON t0(n + 1);",
      "CREATE INDEX t0_missing ON t0(nothing);",
      "CREATE INDEX t1 ON t0(n);",  // named like a table the save creates
  };
  const Written w = ExpectSameAsInserts(tables, indexes);
  EXPECT_EQ(w.inPages, rows.size() + 1);
  EXPECT_EQ(w.madeWithTable, (std::vector<bool>{true, true, true, true, true, true, true, false, false, false, false}));
  EXPECT_EQ(w.dump.at(0), "'ok'");
}

TEST(DirectPages, IndexEntriesBeyondTheMemoryBoundAreSpilledAndMerged) {
  // Texts that the collations order differently from their bytes: cases,
  // trailing spaces, a zero byte, non-ASCII letters, overflowing ones.
  const Strings texts = {"apple", "Apple", "APPLE ", "apple  ", "b", "B\xc3\xa9", "b\xc3\xa9", "",
                         " lead", std::string("a\0z", 3), std::string("a\0y", 3), "Zebra", "zebra",
                         std::string(2500, 'm'), std::string(2500, 'M') + "x"};
  std::vector<RecoveredRow> rows;
  for (int i = 1; i <= 3000; ++i) {
    const std::string& text = texts[static_cast<size_t>(i * 7) % texts.size()];
    const RecoveredValue mixed = i % 11 == 0 ? N() : i % 3 == 0 ? R(i * 0.25) : i % 3 == 1 ? I(i % 97) : T(text);
    // u: unique where not NULL; d: unique as bytes, equal twice under NOCASE.
    rows.push_back(Row({I(i), I((i * 7919) % 131), T(text + std::to_string(i % 50)), mixed,
                        i % 4 == 0 ? N() : I(i * 13), T(i == 2500 ? "KEY 77" : "key " + std::to_string(i))}));
  }
  const std::vector<TableRun> tables = {
      {"CREATE TABLE t (k INTEGER PRIMARY KEY, n INTEGER, s TEXT, v, u INTEGER, d TEXT)",
       {"k", "n", "s", "v", "u", "d"}, rows}};
  const Strings indexes = {
      "CREATE INDEX t0_n ON t0(n);",
      "CREATE INDEX t0_v_desc ON t0(v DESC);",
      "CREATE INDEX t0_s_nocase ON t0(s COLLATE NOCASE);",
      "CREATE INDEX t0_s_rtrim ON t0(s COLLATE RTRIM DESC);",
      "CREATE INDEX t0_multi ON t0(n DESC, s COLLATE NOCASE, v);",
      "CREATE UNIQUE INDEX t0_u ON t0(u);",
      "CREATE UNIQUE INDEX t0_d ON t0(d COLLATE NOCASE);",
      "CREATE UNIQUE INDEX t0_d_binary ON t0(d);",
  };
  for (const uint64_t memory : {uint64_t{32} << 10, uint64_t{0}}) {
    SCOPED_TRACE(memory);
    const Written w = ExpectSameAsInserts(tables, indexes, memory);
    EXPECT_EQ(w.inPages, rows.size());
    EXPECT_EQ(w.spilledRuns > 100, memory != 0);
    EXPECT_EQ(w.madeWithTable, (std::vector<bool>{true, true, true, true, true, true, false, true}));
    // The duplicate key leaves its index to SQLite, which refuses it.
    EXPECT_EQ(w.notes, Strings{"Index t0_d: two rows of table t0 have the same key; the index is left to SQLite after "
                               "the tables"});
    EXPECT_EQ(std::count(w.dump.begin(), w.dump.end(), "index t0_d"), 0);
  }
}

TEST(DirectPages, AnIndexMadeWithItsTableTakesTheLaterRowsFromSqlite) {
  // The rows after the one SQLite would change go through its inserts,
  // which keep the index made with the table up to date.
  std::vector<RecoveredRow> rows;
  for (int i = 1; i <= 3000; ++i) rows.push_back(Row({I(i), T("v" + std::to_string(i % 37))}));
  rows.insert(rows.begin() + 1500, Row({I(10), T("out of order")}));
  // A unique index would make those inserts refuse a duplicate key: SQLite
  // makes it after the tables, from all the rows.
  rows.push_back(Row({I(5000), T("v1")}));
  const Written w = ExpectSameAsInserts({{"CREATE TABLE t (k INTEGER PRIMARY KEY, v)", {"k", "v"}, rows}},
                                        {"CREATE INDEX t0_v ON t0(v);", "CREATE UNIQUE INDEX t0_v_unique ON t0(v);"});
  EXPECT_EQ(w.inPages, 1500u);
  EXPECT_EQ(w.madeWithTable, (std::vector<bool>{true, false}));
  EXPECT_EQ(w.written, rows.size() - 1);  // k = 10 twice
}

// ---- the b-tree pages themselves ----

struct Geometry {
  int pageSize;
  int reserved;
};

// A database made by SQLite with one empty table; the pages of rows go in
// through BulkTable and SQLite reads them back.
class DirectTree : public testing::TestWithParam<Geometry> {
 protected:
  void SetUp() override {
    path_ = dir_.File("tree.db");
    std::remove(path_.c_str());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, ("PRAGMA page_size=" + std::to_string(GetParam().pageSize)).c_str(), nullptr, nullptr, nullptr);
    int reserved = GetParam().reserved;
    ASSERT_EQ(sqlite3_file_control(db, "main", SQLITE_FCNTL_RESERVE_BYTES, &reserved), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t (k INTEGER PRIMARY KEY, v BLOB)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }

  // Writes rows k = 1..n with values of the given lengths; false on a refusal.
  void WriteRows(const std::vector<size_t>& lengths) {
    const std::string file = ReadFile(path_);
    const auto* h = reinterpret_cast<const uint8_t*>(file.data());
    BulkTarget target;
    target.pageSize = static_cast<uint32_t>(h[16] << 8 | h[17]) == 1 ? 65536 : static_cast<uint32_t>(h[16] << 8 | h[17]);
    ASSERT_EQ(target.pageSize, static_cast<uint32_t>(GetParam().pageSize));
    ASSERT_EQ(h[20], GetParam().reserved);
    target.usableSize = target.pageSize - h[20];
    target.rootPage = 2;
    target.pageCount = static_cast<uint32_t>(file.size() / target.pageSize);
    target.maxPageCount = 1073741823;
    target.fileFormat = h[47];
    target.maxValue = 1000000000;
    target.file = ::open(path_.c_str(), O_RDWR);
    ASSERT_GE(target.file, 0);
    BulkTable table(target, {BulkColumn{Affinity::Integer, false, true, false}, BulkColumn{Affinity::Blob, false, false, true}});
    for (size_t i = 0; i < lengths.size(); ++i)
      EXPECT_TRUE(table.Add(Row({I(static_cast<int64_t>(i + 1)), B(Value(i + 1, lengths[i]))}))) << i;
    EXPECT_TRUE(table.Finish());
    EXPECT_EQ(table.rows(), lengths.size());
    ::close(target.file);
  }

  static std::string Value(size_t k, size_t length) {
    std::string v(length, '\0');
    for (size_t i = 0; i < length; ++i) v[i] = static_cast<char>((k * 131 + i * 7) & 0xff);
    return v;
  }

  // SQLite finds the tree sound and every row as written.
  void ExpectRows(const std::vector<size_t>& lengths) {
    EXPECT_EQ(Query(path_, "PRAGMA integrity_check"), Strings{"'ok'"});
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT k, v FROM t ORDER BY k", -1, &st, nullptr), SQLITE_OK);
    size_t n = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      ASSERT_LT(n, lengths.size());
      EXPECT_EQ(sqlite3_column_int64(st, 0), static_cast<int64_t>(n + 1));
      const std::string v(static_cast<const char*>(sqlite3_column_blob(st, 1)),
                          static_cast<size_t>(sqlite3_column_bytes(st, 1)));
      EXPECT_TRUE(v == Value(n + 1, lengths[n])) << "row " << n + 1;
      ++n;
    }
    EXPECT_EQ(n, lengths.size());
    sqlite3_finalize(st);
    sqlite3_close(db);
  }

  TempDir dir_;
  std::string path_;
};

TEST_P(DirectTree, TreesOfEveryShapeReadBackWhole) {
  const uint32_t usable = static_cast<uint32_t>(GetParam().pageSize - GetParam().reserved);
  const size_t maxLocal = usable - 35;
  // The record of a blob of n bytes takes n + 4 or 5 bytes: around the
  // first overflow, over several overflow pages, and many small rows.
  std::vector<std::vector<size_t>> cases = {
      {},
      {10},
      std::vector<size_t>(40, 20),
      {maxLocal - 8, maxLocal - 4, maxLocal - 3, maxLocal, maxLocal + 1, 3 * usable + 17, 1},
  };
  std::vector<size_t> many;
  // Enough small rows for three levels of pages at the smallest page size.
  for (size_t i = 0; i < (GetParam().pageSize <= 1024 ? 30000u : 3000u); ++i) many.push_back(i % 97 == 0 ? usable : i % 13);
  cases.push_back(many);
  for (const auto& lengths : cases) {
    SCOPED_TRACE(testing::Message() << lengths.size() << " rows");
    SetUp();
    WriteRows(lengths);
    ExpectRows(lengths);
    if (lengths.size() == many.size()) {
      // The root is an interior page; at the small page sizes its first
      // child too: three levels.
      const std::string file = ReadFile(path_);
      const size_t root = static_cast<size_t>(GetParam().pageSize);
      ASSERT_EQ(file[root], 5);
      const size_t cell = static_cast<uint8_t>(file[root + 12]) << 8 | static_cast<uint8_t>(file[root + 13]);
      const ByteView bytes(reinterpret_cast<const uint8_t*>(file.data()), file.size());
      if (GetParam().pageSize <= 1024) {
        EXPECT_EQ(file[(bytes.BE32(root + cell) - 1) * root], 5);
      }
    }
    // SQLite goes on from there: inserts after the last row, an update that
    // moves a row onto overflow pages, a delete, and an index.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db,
                           "INSERT INTO t(v) SELECT zeroblob(50) FROM (SELECT 1 UNION ALL SELECT 2);"
                           "UPDATE t SET v = zeroblob(3000) WHERE k = 1; DELETE FROM t WHERE k % 5 = 2;"
                           "CREATE INDEX tv ON t(length(v));",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
    EXPECT_EQ(Query(path_, "PRAGMA integrity_check"), Strings{"'ok'"});
  }
}

INSTANTIATE_TEST_SUITE_P(PageSizes, DirectTree,
                         testing::Values(Geometry{512, 0}, Geometry{1024, 32}, Geometry{4096, 0}, Geometry{8192, 8},
                                         Geometry{65536, 0}, Geometry{65536, 255}),
                         [](const testing::TestParamInfo<Geometry>& info) {
                           return std::to_string(info.param.pageSize) + "_reserved" + std::to_string(info.param.reserved);
                         });

TEST(DirectPages, TextsKeptAsTheyWereAreNumbersOnlyWhereTheyReadBackTheSame) {
  // A save of a SQLite 2 file: "42" and "3.25" are numbers in numeric
  // columns, "abc" and "0x10" texts; "1.0" would read back as 1: it stays a
  // text, its column loses its type, and from its row on every numeric
  // column takes values as a column without a type, as SQLite's inserts do.
  // Whether the table's rows end in the pages (k = 450 out of order) or
  // not, the file is the one the inserts make.
  const Strings texts = {"42", "3.25", "-7", "abc", "0x10", "", "9223372036854775807", "0.1", "1.5e-07", "2.0x"};
  const Strings reals = {"3.25", "abc", "0.1", "-2.5", "1.5e-07", "", "1.5e+100", "12345.678"};
  for (const char* late : {"1.0", " 7", "007", "+5", "2.5e10"}) {
    SCOPED_TRACE(late);
    std::vector<RecoveredRow> rows;
    for (int i = 1; i <= 500; ++i) {
      const std::string& t = texts[static_cast<size_t>(i) % texts.size()];
      const std::string& r = reals[static_cast<size_t>(i) % reals.size()];
      rows.push_back(Row({I(i), T(t), T(t), T(r), T(t), T(i == 400 ? std::string(late) : t)}));
    }
    const TableRun table = {"CREATE TABLE t (k INTEGER PRIMARY KEY, i INTEGER, n NUMERIC, r REAL, s TEXT, x INT)",
                            {"k", "i", "n", "r", "s", "x"}, rows};
    Written w = ExpectSameAsInserts({table}, {"CREATE INDEX t0_x ON t0(x, r);"}, 0, true);
    EXPECT_EQ(w.inPages, rows.size());
    EXPECT_EQ(w.notes.size(), 1u);  // column x keeps its type in a comment
    std::vector<RecoveredRow> broken = rows;
    broken.insert(broken.begin() + 450, Row({I(3), T("out of order")}));
    w = ExpectSameAsInserts({{table.create, table.columns, broken}}, {"CREATE INDEX t0_x ON t0(x, r);"}, 0, true);
    EXPECT_EQ(w.inPages, 450u);
  }
}

TEST(DirectPages, LiteralDefaults) {
  for (const char* text : {"NULL", "null", "7", "-7", "1.5", "2e10", "1.5E-3", "'x'", "''", "'it''s'", " 3 "})
    EXPECT_TRUE(IsLiteralDefault(text)) << text;
  for (const char* text : {"", "CURRENT_TIMESTAMP", "(1)", "1 + 1", "'a'b'", "'a", "+1", "x'00'", "1e", "--"})
    EXPECT_FALSE(IsLiteralDefault(text)) << text;
}

}  // namespace
}  // namespace veltrane::test
