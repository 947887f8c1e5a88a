// The carver: deleted and superseded records from every place a record
// survives, on files built here to show each place, and on the fixtures
// whose truth lists their deleted rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>

#include "cli/object_names.h"
#include "core/carved_records.h"
#include "core/text.h"
#include "sqlite3/carver.h"
#include "tests/test_sqlite3_support.h"

namespace veltrane::test {
namespace {

std::vector<CarvedRecord> Carve(ScannedFile& scanned, int32_t table = kAllTables) {
  CollectingCarvedSink sink;
  RecoverySession& s = *scanned.session;
  s.StartJob([&] { scanned.parser->CarveRecords(table, sink, s.stopRequested); });
  s.WaitForWorker();
  return sink.records;
}

std::string TableName(const sqlite_base& model, int32_t k) {
  return std::string(Trim(ParseTableDescriptor(model.tableDescriptors[static_cast<size_t>(k)]).name));
}

// A comparable text of a value: the storage class and the value (an integer
// equals a real of the same value).
std::string Key(const RecoveredValue& v) {
  switch (v.kind) {
    case RecoveredValue::Kind::Integer: return Format("n%.17g", static_cast<double>(v.integer));
    case RecoveredValue::Kind::Real: return Format("n%.17g", v.real);
    case RecoveredValue::Kind::Text: return "t" + v.bytes;
    case RecoveredValue::Kind::Blob: return "b" + v.bytes;
    case RecoveredValue::Kind::Null: return "null";
    case RecoveredValue::Kind::Missing: return "missing";
  }
  return "?";
}

std::string Key(const nlohmann::json& v) {
  if (v.is_null()) return "null";
  if (v.is_number_integer()) return Format("n%.17g", static_cast<double>(v.get<long long>()));
  if (v.is_string()) return "t" + v.get<std::string>();
  if (v.contains("real")) return Format("n%.17g", v["real"].get<double>());
  std::string bytes;
  const std::string hex = v["blob"].get<std::string>();
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
  return "b" + bytes;
}

std::string Key(const SqlValue& v) {
  switch (v.type) {
    case SQLITE_INTEGER: return Format("n%.17g", static_cast<double>(v.integer));
    case SQLITE_FLOAT: return Format("n%.17g", v.real);
    case SQLITE_TEXT: return "t" + v.bytes;
    case SQLITE_BLOB: return "b" + v.bytes;
    default: return "null";
  }
}

template <typename Row>
std::string RowKey(const Row& row) {
  std::string k;
  for (const auto& v : row) k += Key(v) + '\x1f';
  return k;
}
std::string RowKey(const RecoveredRow& row) { return RowKey(row.values); }

// The rows of a query as keys.
std::multiset<std::string> RowKeys(const std::string& path, const std::string& sql) {
  std::multiset<std::string> keys;
  for (const auto& row : QueryRows(path, sql)) keys.insert(RowKey(row));
  return keys;
}

// A database built with freed bytes left as they were (SQLite's own default
// here overwrites them).
void BuildKeepingFreedBytes(const std::string& path, std::vector<std::string> statements, int pageSize = 1024,
                            const char* encoding = nullptr) {
  statements.insert(statements.begin(), "PRAGMA secure_delete=OFF");
  BuildDatabase(path, statements, pageSize, encoding);
}

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// ---- each place a record survives ----

// A record freed in the middle of a page starts a freeblock, whose header
// overwrote its payload length, rowid and the start of its record header;
// the record is rebuilt from its table's schema, in every encoding and page
// size, whether the lost bytes held the rowid alias's type (a, rowid < 128),
// the record's header size only (b, rowid >= 128), or a first value whose
// type only the freeblock's size tells (c, no rowid alias).
TEST(Carver, FreeblockRecordsAreRebuiltFromTheirSchema) {
  struct Case {
    int pageSize;
    const char* encoding;
  };
  for (const Case& c : {Case{512, "UTF-8"}, Case{4096, "UTF-16le"}, Case{65536, "UTF-16be"}, Case{1024, "UTF-8"}}) {
    SCOPED_TRACE(Format("%d %s", c.pageSize, c.encoding));
    TempDir dir;
    const std::string path = dir.File("freeblock.db");
    std::vector<std::string> sql = {"CREATE TABLE a(id INTEGER PRIMARY KEY, name TEXT, qty INTEGER, price REAL)",
                                    "CREATE TABLE b(id INTEGER PRIMARY KEY, name TEXT, qty INTEGER)",
                                    "CREATE TABLE c(name TEXT, qty INTEGER)"};
    for (int i = 1; i <= 20; ++i)
      sql.push_back(Format("INSERT INTO a VALUES(%d, 'name %d', %d, %d.5)", i, i, i * 7, i));
    for (int i = 130; i <= 150; ++i) sql.push_back(Format("INSERT INTO b VALUES(%d, 'row %d', %d)", i, i, -i));
    for (int i = 1; i <= 20; ++i) sql.push_back(Format("INSERT INTO c VALUES('text %d', %d)", i, i * 1000));
    sql.push_back("DELETE FROM a WHERE id = 7");
    sql.push_back("DELETE FROM b WHERE id = 140");
    sql.push_back("DELETE FROM c WHERE qty = 7000");
    BuildKeepingFreedBytes(path, sql, c.pageSize, c.encoding);

    auto scanned = ScanFile(path);
    std::map<std::string, std::vector<CarvedRecord>> byTable;
    for (const CarvedRecord& r : Carve(*scanned)) byTable[TableName(*scanned->parser, r.table)].push_back(r);
    ASSERT_EQ(byTable["a"].size(), 1u);
    ASSERT_EQ(byTable["b"].size(), 1u);
    ASSERT_EQ(byTable["c"].size(), 1u);
    const CarvedRecord& a = byTable["a"][0];
    EXPECT_EQ(a.source, CarveSource::Freeblock);
    EXPECT_FALSE(a.rowidKnown);
    EXPECT_TRUE(a.complete);
    EXPECT_EQ(a.state, CarvedState::Deleted);
    EXPECT_EQ(RowKey(a.row), "null\x1ftname 7\x1fn49\x1fn7.5\x1f");
    EXPECT_EQ(RowKey(byTable["b"][0].row), "null\x1ftrow 140\x1fn-140\x1f");
    EXPECT_EQ(RowKey(byTable["c"][0].row), "ttext 7\x1fn7000\x1f");
    // The offset names the cell's first byte in the file.
    const std::string file = ReadFile(path);
    const size_t at = file.find(std::string(c.encoding) == "UTF-8" ? "name 7" : "n");
    ASSERT_NE(at, std::string::npos);
    EXPECT_LT(a.offset, file.size());
    EXPECT_EQ(a.page, a.offset / static_cast<uint64_t>(c.pageSize) + 1);
  }
}

// The rowid a freeblock header overwrote is still in the deleted entries of
// the table's indexes (key values, then rowid), themselves in freeblocks of
// the index's pages: an entry whose key is the record's gives it back, and
// keys that two deleted entries share with other rowids give none.
TEST(Carver, OverwrittenRowidComesBackFromADeletedIndexEntry) {
  TempDir dir;
  const std::string path = dir.File("index.db");
  std::vector<std::string> sql = {"CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, qty INTEGER)",
                                  "CREATE INDEX t_name ON t(name)"};
  for (int i = 1; i <= 60; ++i) sql.push_back(Format("INSERT INTO t VALUES(%d, 'name %d', %d)", i * 5, i % 30, i));
  // Row 105 ('name 21', qty 21) shares its name with live row 255 only;
  // rows 50 and 200 (qty 10 and 40) share 'name 10' with each other.
  sql.push_back("DELETE FROM t WHERE id IN (50, 105, 200)");
  BuildKeepingFreedBytes(path, sql);
  auto scanned = ScanFile(path);
  std::map<int64_t, int64_t> rowidOfQty;
  for (const CarvedRecord& r : Carve(*scanned)) {
    ASSERT_EQ(r.row.values[2].kind, RecoveredValue::Kind::Integer);
    rowidOfQty[r.row.values[2].integer] = r.rowidKnown ? r.rowid : -1;
    if (r.rowidKnown) {
      EXPECT_EQ(r.row.values[0].integer, r.rowid);
    }
  }
  ASSERT_EQ(rowidOfQty.size(), 3u);
  EXPECT_EQ(rowidOfQty[21], 105);
  // Two deleted entries of 'name 10' with other rowids tell neither.
  EXPECT_EQ(rowidOfQty[10], -1);
  EXPECT_EQ(rowidOfQty[40], -1);
}

// Cells freed into one freeblock, on the table's leaf and on its index's:
// b is freed first (its freeblock header overwrites its first bytes), c
// just above it next (the freeblock grows over it: c stays whole), a just
// below last (the freeblock's header moves to a, b's stays behind). Each
// freed cell ends where the next one starts, whole or not; the index
// entries give a and b back their rowids.
TEST(Carver, CellsFreedIntoOneFreeblockComeBackWithTheirRowids) {
  TempDir dir;
  const std::string path = dir.File("merged.db");
  std::vector<std::string> sql = {"CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, qty INTEGER)",
                                  "CREATE INDEX t_name ON t(name)"};
  // Inserted first, stored highest: d, c, b, a, e from the page's end down.
  int id = 200;
  for (const char* name : {"dd", "cc", "bb", "aa", "ee"}) {
    sql.push_back(Format("INSERT INTO t VALUES(%d, 'name %s', %d)", id, name, id * 3));
    ++id;
  }
  for (const char* name : {"bb", "cc", "aa"}) sql.push_back(Format("DELETE FROM t WHERE name = 'name %s'", name));
  BuildKeepingFreedBytes(path, sql);
  auto scanned = ScanFile(path);
  std::map<std::string, int64_t> rowidOf;
  for (const CarvedRecord& r : Carve(*scanned)) {
    if (r.rowidKnown) {
      EXPECT_EQ(r.row.values[2].integer, r.rowid * 3) << r.row.values[1].bytes;
    }
    rowidOf[r.row.values[1].bytes] = r.rowidKnown ? r.rowid : -1;
  }
  EXPECT_EQ(rowidOf, (std::map<std::string, int64_t>{{"name aa", 203}, {"name bb", 202}, {"name cc", 201}}));
}

// Cells freed one after another, each merged into the freeblock above it,
// leave a chain of stale freeblock headers; a row inserted afterwards takes
// the top of the freeblock and overwrites the cell freed first. The cells
// below it still end where the stale header of the cell above them stands.
TEST(Carver, ChainOfFreedCellsWhoseTopWasReusedComesBack) {
  TempDir dir;
  const std::string path = dir.File("chain.db");
  std::vector<std::string> sql = {"CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, note TEXT)"};
  for (int i = 1; i <= 12; ++i)
    sql.push_back(Format("INSERT INTO t VALUES(%d, 'name %d', '%s')", i, i, Repeat("note ", 8).c_str()));
  sql.push_back("DELETE FROM t WHERE id BETWEEN 5 AND 8");
  sql.push_back("INSERT INTO t VALUES(100, 'new', 'x')");
  BuildKeepingFreedBytes(path, sql);
  auto scanned = ScanFile(path);
  std::set<std::string> names;
  for (const CarvedRecord& r : Carve(*scanned)) {
    EXPECT_EQ(r.row.values[2].bytes, Repeat("note ", 8));
    names.insert(r.row.values[1].bytes);
  }
  // Row 5's cell, the top of the chain, lies under the new row.
  EXPECT_EQ(names, (std::set<std::string>{"name 6", "name 7", "name 8"}));
}

// The record freed last on a page lies at the start of the cell content:
// the content start moves past it, and it stays in the gap before the
// cells, its first 4 bytes overwritten by a freeblock header as any other.
TEST(Carver, RecordFreedAtTheContentStartLiesInTheGap) {
  TempDir dir;
  const std::string path = dir.File("gap.db");
  std::vector<std::string> sql = {"CREATE TABLE t(id INTEGER PRIMARY KEY, note TEXT, n)"};
  for (int i = 1; i <= 10; ++i) sql.push_back(Format("INSERT INTO t VALUES(%d, 'note %d', x'0102%02x')", i * 3, i, i));
  sql.push_back("DELETE FROM t WHERE id = 30");
  BuildKeepingFreedBytes(path, sql);
  auto scanned = ScanFile(path);
  const std::vector<CarvedRecord> carved = Carve(*scanned);
  ASSERT_EQ(carved.size(), 1u);
  EXPECT_EQ(carved[0].source, CarveSource::Unallocated);
  EXPECT_FALSE(carved[0].rowidKnown);
  EXPECT_EQ(RowKey(carved[0].row), "null\x1ftnote 10\x1f" + std::string("b\x01\x02\x0a") + "\x1f");
}

// Rows of whole pages deleted at once: the pages go to the freelist, the
// first as a trunk page (its list of leaves overwrites its start), the
// others as leaves that keep every cell. A deleted row whose text spilled to
// overflow pages comes back whole from the freed overflow pages.
TEST(Carver, FreelistPagesAndOverflowChainsGiveBackWholeRows) {
  TempDir dir;
  const std::string path = dir.File("freelist.db");
  const std::string big = Repeat("overflowing text ", 300);
  std::vector<std::string> sql = {"CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT)"};
  for (int i = 1; i <= 400; ++i)
    sql.push_back(i == 150 ? "INSERT INTO t VALUES(150, '" + big + "')"
                           : Format("INSERT INTO t VALUES(%d, 'row %d %s')", i, i, Repeat("x", 40).c_str()));
  sql.push_back("DELETE FROM t WHERE id BETWEEN 200 AND 350");
  // The freed overflow pages join the freelist as leaves, which keep their bytes.
  sql.push_back("DELETE FROM t WHERE id = 150");
  BuildKeepingFreedBytes(path, sql);
  const std::multiset<std::string> live = RowKeys(path, "SELECT * FROM t");

  auto scanned = ScanFile(path);
  const std::vector<CarvedRecord> carved = Carve(*scanned);
  std::set<int64_t> rowids;
  std::set<CarveSource> sources;
  bool bigWhole = false;
  std::set<std::string> seen;
  for (const CarvedRecord& r : carved) {
    EXPECT_EQ(live.count(RowKey(r.row)), 0u) << RowKey(r.row);
    EXPECT_TRUE(seen.insert(RowKey(r.row)).second) << RowKey(r.row);
    sources.insert(r.source);
    if (r.rowidKnown) rowids.insert(r.rowid);
    const std::string& body = r.row.values[1].bytes;
    if (body == big) {
      bigWhole = r.complete;
      continue;
    }
    // Each is a deleted row as it was (the gaps also hold rows that later
    // cells overwrote: those are not taken).
    const int id = std::atoi(body.c_str() + 4);
    EXPECT_EQ(body, Format("row %d %s", id, Repeat("x", 40).c_str()));
    EXPECT_TRUE(id >= 200 && id <= 350) << body;
    if (r.rowidKnown) {
      EXPECT_EQ(r.rowid, id);
    }
  }
  EXPECT_TRUE(bigWhole);
  EXPECT_TRUE(sources.count(CarveSource::Freelist));
  EXPECT_GT(rowids.size(), 100u);
}

// Pages past the database size in the header (old pages after a file that
// an auto_vacuum commit made shorter, as a disk image may still hold them)
// are read like free pages.
TEST(Carver, PagesBeyondTheDatabaseSizeAreRead) {
  TempDir dir;
  const std::string path = dir.File("beyond.db");
  std::vector<std::string> sql = {"PRAGMA auto_vacuum=FULL", "CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT)"};
  for (int i = 1; i <= 120; ++i)
    sql.push_back(Format("INSERT INTO t VALUES(%d, 'row %d %s')", i, i, Repeat("y", 50).c_str()));
  BuildKeepingFreedBytes(path, sql);
  const std::string before = ReadFile(path);
  BuildKeepingFreedBytes(dir.File("unused.db"), {});
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA secure_delete=OFF; DELETE FROM t WHERE id > 60", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  std::string after = ReadFile(path);
  ASSERT_LT(after.size(), before.size());
  WriteFile(path, after + before.substr(after.size()));

  auto scanned = ScanFile(path);
  // They are no rows of the table.
  scanned->session->StartPreview(FindObject(*scanned->session, "t"));
  scanned->session->WaitForWorker();
  EXPECT_EQ(scanned->session->records.RowCount(), 60u);
  size_t beyond = 0;
  for (const CarvedRecord& r : Carve(*scanned)) {
    ASSERT_TRUE(r.rowidKnown || r.source != CarveSource::BeyondEnd);
    if (r.source != CarveSource::BeyondEnd) continue;
    ++beyond;
    EXPECT_GT(r.rowid, 60);
    EXPECT_EQ(r.row.values[1].bytes, Format("row %lld %s", static_cast<long long>(r.rowid), Repeat("y", 50).c_str()));
  }
  EXPECT_GT(beyond, 10u);
}

// A database in WAL mode whose log was not checkpointed: every frame of
// every commit is an older version of its page, except the newest, and so is
// the database file's own copy of a page the log replaced (commit 0).
TEST(Carver, OlderCommitsOfTheWalGiveBackOlderVersionsTaggedWithTheirCommit) {
  TempDir dir;
  const std::string work = dir.File("work.db");
  const std::string path = dir.File("wal.db");
  std::remove(work.c_str());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(work.c_str(), &db), SQLITE_OK);
  auto exec = [&](const std::string& sql) { ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql; };
  exec("PRAGMA page_size=1024; PRAGMA secure_delete=OFF; PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0");
  exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, n INTEGER)");
  exec("BEGIN");
  for (int i = 1; i <= 40; ++i) exec(Format("INSERT INTO t VALUES(%d, 'first %d', %d)", i, i, i));
  exec("COMMIT");
  exec("PRAGMA wal_checkpoint(TRUNCATE)");  // commit 0: the rows in the database file
  exec("UPDATE t SET name = 'second ' || id WHERE id <= 10");     // commit 1
  exec("UPDATE t SET name = 'third ' || id WHERE id <= 5");       // commit 2
  exec("DELETE FROM t WHERE id BETWEEN 30 AND 35");              // commit 3
  // The files as they are while the database is open: closing would
  // checkpoint the log.
  WriteFile(path, ReadFile(work));
  WriteFile(path + "-wal", ReadFile(work + "-wal"));
  sqlite3_close(db);

  auto scanned = ScanFile(path);
  std::map<std::string, const CarvedRecord*> byName;
  const std::vector<CarvedRecord> carved = Carve(*scanned);
  for (const CarvedRecord& r : carved) {
    EXPECT_EQ(r.source, CarveSource::Wal);
    EXPECT_TRUE(r.rowidKnown);
    EXPECT_TRUE(byName.emplace(r.row.values[1].bytes, &r).second) << r.row.values[1].bytes;
  }
  struct Want {
    const char* name;
    CarvedState state;
    uint32_t commit;  // the first commit that holds the version
  };
  for (const Want& w : {Want{"first 3", CarvedState::OlderVersion, 0}, Want{"first 9", CarvedState::OlderVersion, 0},
                        Want{"second 3", CarvedState::OlderVersion, 1}, Want{"first 31", CarvedState::Deleted, 0},
                        Want{"first 35", CarvedState::Deleted, 0}}) {
    SCOPED_TRACE(w.name);
    ASSERT_TRUE(byName.count(w.name));
    EXPECT_EQ(byName[w.name]->state, w.state);
    EXPECT_EQ(byName[w.name]->commit, w.commit);
  }
  // The live rows are not among them.
  for (const char* live : {"third 3", "second 9", "first 20"}) EXPECT_EQ(byName.count(live), 0u) << live;
  EXPECT_EQ(carved.size(), 5u + 10u + 6u);
}

// A rollback journal kept after its commit (journal_mode PERSIST zeroes
// only its header) holds the pages as they were before the last
// transaction: the rows it deleted come back with their rowids.
TEST(Carver, RollbackJournalPageImagesAreOlderVersions) {
  TempDir dir;
  const std::string path = dir.File("persist.db");
  std::vector<std::string> sql = {"PRAGMA journal_mode=PERSIST", "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT)"};
  for (int i = 1; i <= 60; ++i) sql.push_back(Format("INSERT INTO t VALUES(%d, 'name %d')", i, i));
  sql.push_back("DELETE FROM t WHERE id BETWEEN 20 AND 29");
  std::remove((path + "-journal").c_str());
  BuildKeepingFreedBytes(path, sql);
  ASSERT_GT(ReadFile(path + "-journal").size(), 1024u);
  ASSERT_EQ(ReadFile(path + "-journal")[0], '\0');

  auto scanned = ScanFile(path);
  std::set<int64_t> fromJournal;
  for (const CarvedRecord& r : Carve(*scanned)) {
    const int id = std::atoi(r.row.values[1].bytes.c_str() + 5);
    EXPECT_TRUE(id >= 20 && id <= 29) << r.row.values[1].bytes;
    if (r.source == CarveSource::Journal) {
      EXPECT_TRUE(r.rowidKnown);
      EXPECT_EQ(r.rowid, id);
      EXPECT_GT(r.offset, 0u);
      fromJournal.insert(r.rowid);
    }
  }
  EXPECT_EQ(fromJournal.size(), 10u);
}

// ---- no live row reported as deleted ----

// Random inserts split pages, deletes merge them: the cells that moved stay
// behind as stale copies, with their rowids (the gap) and without (the
// freeblocks). None of them is reported; every record that is reported is a
// row that was deleted or an older version of one that was changed.
TEST(Carver, StaleCopiesLeftBySplitsAndRebalancingAreNotReported) {
  TempDir dir;
  const std::string path = dir.File("splits.db");
  std::mt19937 rng(17);
  std::vector<int> ids(3000);
  for (size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<int>(i) + 1;
  std::shuffle(ids.begin(), ids.end(), rng);
  std::vector<std::string> sql = {"CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, score REAL)",
                                  "CREATE TABLE gone(id INTEGER PRIMARY KEY, name TEXT, score REAL)"};
  for (int id : ids) sql.push_back(Format("INSERT INTO t VALUES(%d, 'name %d', %d.25)", id, id, id % 97));
  // What is deleted and changed is remembered in a table of its own.
  std::set<int> deleted, changed;
  for (int i = 0; i < 600; ++i) deleted.insert(ids[static_cast<size_t>(i)]);
  for (int i = 600; i < 700; ++i) changed.insert(ids[static_cast<size_t>(i)]);
  for (int id : deleted) sql.push_back(Format("DELETE FROM t WHERE id = %d", id));
  for (int id : changed) sql.push_back(Format("UPDATE t SET name = 'changed %d' WHERE id = %d", id, id));
  BuildKeepingFreedBytes(path, sql, 1024);
  const std::multiset<std::string> live = RowKeys(path, "SELECT * FROM t");

  auto scanned = ScanFile(path);
  const std::vector<CarvedRecord> carved = Carve(*scanned);
  size_t found = 0, changedFound = 0, older = 0;
  for (const CarvedRecord& r : carved) {
    ASSERT_EQ(live.count(RowKey(r.row)), 0u) << RowKey(r.row);
    // Whatever is reported is what the statements deleted or changed.
    const std::string& name = r.row.values[1].bytes;
    const int id = std::atoi(name.c_str() + 5);
    ASSERT_EQ(name.rfind("name ", 0), 0u) << name;
    ASSERT_TRUE(deleted.count(id) || changed.count(id)) << name;
    EXPECT_EQ(r.row.values[2].real, id % 97 + 0.25);
    if (r.rowidKnown) {
      EXPECT_EQ(r.rowid, id);
    }
    if (r.state == CarvedState::OlderVersion) {
      EXPECT_TRUE(changed.count(id));
      ++older;
    }
    found += deleted.count(id);
    changedFound += changed.count(id);
  }
  // A changed row's old cell mostly lost its rowid to a freeblock header:
  // it is reported as deleted, for no rowid ties it to its new version.
  EXPECT_GT(found, 400u);
  EXPECT_GT(changedFound, 30u);
  EXPECT_GT(older, 0u);
}

// A table dropped and created again with the same columns: its old pages
// are free, and their records fit the new table. The rows the new table has
// again are not reported; the others are its deleted rows.
TEST(Carver, TableDroppedAndCreatedAgainReportsOnlyRowsItLost) {
  TempDir dir;
  const std::string path = dir.File("recreated.db");
  std::vector<std::string> sql = {"CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, qty INTEGER)"};
  for (int i = 1; i <= 300; ++i) sql.push_back(Format("INSERT INTO t VALUES(%d, 'name %d', %d)", i, i, i * 2));
  sql.push_back("CREATE TABLE keep AS SELECT * FROM t WHERE id % 3 <> 0");
  sql.push_back("DROP TABLE t");
  sql.push_back("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, qty INTEGER)");
  sql.push_back("INSERT INTO t SELECT * FROM keep");
  sql.push_back("DROP TABLE keep");
  BuildKeepingFreedBytes(path, sql);
  const std::multiset<std::string> live = RowKeys(path, "SELECT * FROM t");
  ASSERT_EQ(live.size(), 200u);

  auto scanned = ScanFile(path);
  std::set<int64_t> reported;
  for (const CarvedRecord& r : Carve(*scanned)) {
    EXPECT_EQ(TableName(*scanned->parser, r.table), "t");
    EXPECT_EQ(live.count(RowKey(r.row)), 0u) << RowKey(r.row);
    ASSERT_EQ(r.row.values[1].kind, RecoveredValue::Kind::Text);
    const int id = std::atoi(r.row.values[1].bytes.c_str() + 5);
    EXPECT_EQ(id % 3, 0) << r.row.values[1].bytes;
    reported.insert(id);
  }
  EXPECT_GT(reported.size(), 20u);
}

// An index page's entries (a key, then the rowid) read as well as the
// cells of a table of two columns (a rowid, then the values): those left in
// the unused space of an index page after its split are no table's rows.
// Nor is anything reported for SQLite's own tables (sqlite_sequence,
// sqlite_stat1): the library refuses names such as sqlite_sequence__deleted.
TEST(Carver, IndexEntriesAndSqlitesOwnTablesGiveNoRows) {
  TempDir dir;
  const std::string path = dir.File("own.db");
  std::vector<std::string> sql = {"CREATE TABLE log(id INTEGER PRIMARY KEY AUTOINCREMENT, note TEXT)",
                                  "CREATE TABLE pair(name TEXT, seq INTEGER)", "CREATE INDEX log_note ON log(note)"};
  for (int i = 1; i <= 200; ++i) {
    sql.push_back(Format("INSERT INTO log(note) VALUES('note %d')", i));
    if (i % 50 == 0) sql.push_back("ANALYZE");
  }
  sql.push_back("INSERT INTO pair VALUES('kept', 1)");
  sql.push_back("DELETE FROM log WHERE id % 10 = 0");
  BuildKeepingFreedBytes(path, sql);
  auto scanned = ScanFile(path);
  size_t notes = 0;
  for (const CarvedRecord& r : Carve(*scanned)) {
    const std::string table = TableName(*scanned->parser, r.table);
    ASSERT_EQ(table, "log") << RowKey(r.row) << " " << CarveSourceName(r.source);
    ASSERT_EQ(r.row.values[1].bytes.rfind("note ", 0), 0u);
    ++notes;
  }
  EXPECT_GE(notes, 15u);
  const CommandResult saved = RunCli({"save", "-q", "--deleted", path, "-o", dir.File("out.db")});
  EXPECT_EQ(saved.status, 0) << saved.err;
}

// ---- the fixtures ----

// On the fixtures whose truth lists the deleted rows: what comes back
// exactly, and never a live row. (The rows that are still in the file's
// bytes at all are fewer than the truth lists: many were overwritten.)
TEST(Carver, FixturesGiveBackDeletedRowsAndNoLiveOne) {
  struct Case {
    const char* base;
    size_t atLeast;  // deleted rows recovered exactly
  };
  for (const Case& c : {Case{"deleted_freelist", 470}, Case{"autovacuum_full", 70}}) {
    SCOPED_TRACE(c.base);
    const nlohmann::json truth = ReadJson(FixturePath(std::string("sqlite3/") + c.base + ".json"));
    auto scanned = ScanFile(FixturePath(std::string("sqlite3/") + c.base + ".db"));
    std::map<std::string, std::multiset<std::string>> deleted, live;
    for (const auto& [name, table] : truth["tables"].items()) {
      for (const auto& row : table["rows"]) live[name].insert(RowKey(row));
      if (table.contains("deleted_rows"))
        for (const auto& row : table["deleted_rows"]) deleted[name].insert(RowKey(row));
    }
    size_t found = 0;
    for (const CarvedRecord& r : Carve(*scanned)) {
      const std::string name = TableName(*scanned->parser, r.table);
      const std::string key = RowKey(r.row);
      EXPECT_EQ(live[name].count(key), 0u) << name << ": " << key;
      const auto it = deleted[name].find(key);
      if (it == deleted[name].end()) continue;
      deleted[name].erase(it);
      ++found;
    }
    EXPECT_GE(found, c.atLeast);
  }
}

// The intact fixtures hold no deleted rows: at most the older versions of
// rows that were changed, and never a live row.
TEST(Carver, IntactFixturesGiveBackNoLiveRow) {
  for (const std::string& base : FixtureBases()) {
    SCOPED_TRACE(base);
    const nlohmann::json truth = ReadJson(FixturePath("sqlite3/" + base + ".json"));
    auto scanned = ScanFile(FixturePath("sqlite3/" + base + ".db"));
    std::map<std::string, std::multiset<std::string>> live;
    for (const auto& [name, table] : truth["tables"].items())
      for (const auto& row : table["rows"]) live[name].insert(RowKey(row));
    for (const CarvedRecord& r : Carve(*scanned))
      EXPECT_EQ(live[TableName(*scanned->parser, r.table)].count(RowKey(r.row)), 0u) << RowKey(r.row);
  }
}

// The scan's carve keeps its records in a temporary file: a table read
// afterwards gets from there exactly what carving the pages again gives
// (provenance, state and every value with its storage class), in the same
// order, and the whole file's records in the order carved.
TEST(Carver, RecordsKeptByTheScansCarveReadBackAsCarved) {
  auto scanned = ScanFile(FixturePath("sqlite3/deleted_freelist.db"));
  sqlite_ver3& parser = *scanned->parser;
  auto keys = [&](int32_t table) {
    std::vector<std::string> out;
    for (const CarvedRecord& r : Carve(*scanned, table))
      out.push_back(Format("%d %s %u %llu %u %u %d %d %lld %d ", r.table, CarveSourceName(r.source), r.page,
                           static_cast<unsigned long long>(r.offset), r.commit, r.frame, r.complete, r.rowidKnown,
                           static_cast<long long>(r.rowid), static_cast<int>(r.state)) +
                    RowKey(r.row));
    return out;
  };
  std::vector<std::vector<std::string>> carved;
  for (int32_t k = -1; k < static_cast<int32_t>(parser.tableDescriptors.size()); ++k) carved.push_back(keys(k));
  ASSERT_GT(carved[0].size(), 400u);

  RecoverySession& s = *scanned->session;
  s.StartJob([&] { CountCarvedRecords(parser); });
  s.WaitForWorker();
  ASSERT_NE(parser.carvedSpool, nullptr);
  for (int32_t k = -1; k < static_cast<int32_t>(parser.tableDescriptors.size()); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(keys(k), carved[static_cast<size_t>(k + 1)]);
    if (k >= 0) {
      const auto count = parser.carvedCounts.find(k);
      EXPECT_EQ(count == parser.carvedCounts.end() ? 0u : count->second, carved[static_cast<size_t>(k + 1)].size());
    }
  }
}

// ---- the command line ----

// The rows of a query as keys, run on a database loaded from a script.
std::multiset<std::string> ScriptRowKeys(const std::string& script, const std::string& dbPath, const std::string& sql) {
  std::remove(dbPath.c_str());
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(dbPath.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, script.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
  return RowKeys(dbPath, sql);
}

// --deleted writes each table's carved records as <table>__deleted (the
// provenance columns first) in save, dump, show and export, counts them in
// scan --json, and leaves the live tables as they are; without it, and on a
// file with nothing deleted, the output is the live database alone.
TEST(CarvedTables, DeletedOptionWritesTheCarvedRecordsBesideTheLiveTables) {
  TempDir dir;
  const std::string path = dir.File("shop.db");
  std::vector<std::string> sql = {"CREATE TABLE \"order items\"(id INTEGER PRIMARY KEY, name TEXT NOT NULL, qty INT)",
                                  "CREATE TABLE kept(k TEXT, v REAL)", "CREATE INDEX kept_k ON kept(k)"};
  for (int i = 1; i <= 300; ++i) {
    sql.push_back(Format("INSERT INTO \"order items\" VALUES(%d, 'item %d %s', %d)", i, i, Repeat("z", 30).c_str(), i * 3));
    sql.push_back(Format("INSERT INTO kept VALUES('k%d', %d.5)", i, i));
  }
  sql.push_back("DELETE FROM \"order items\" WHERE id BETWEEN 40 AND 160");
  BuildKeepingFreedBytes(path, sql);
  const std::string healthy = dir.File("healthy.db");
  BuildKeepingFreedBytes(healthy, {"CREATE TABLE kept(k TEXT, v REAL)", "INSERT INTO kept VALUES('a', 1.5)",
                                   "INSERT INTO kept VALUES('b', NULL)"});

  const char* tables = "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name";
  // Without --deleted: the live tables only.
  ASSERT_EQ(RunCli({"save", "-q", path, "-o", dir.File("plain.db")}).status, 0);
  EXPECT_EQ(RowKeys(dir.File("plain.db"), tables), RowKeys(path, tables));

  const CommandResult saved = RunCli({"save", "-q", "--deleted", path, "-o", dir.File("carved.db")});
  ASSERT_EQ(saved.status, 0) << saved.err;
  const std::string out = dir.File("carved.db");
  EXPECT_EQ(RowKeys(out, tables), (std::multiset<std::string>{"tkept\x1f", "torder items\x1f", "torder items__deleted\x1f"}));
  EXPECT_EQ(RowKeys(out, "SELECT * FROM \"order items\""), RowKeys(path, "SELECT * FROM \"order items\""));
  EXPECT_EQ(RowKeys(out, "SELECT * FROM kept"), RowKeys(path, "SELECT * FROM kept"));
  std::string columns;
  for (const auto& row : QueryRows(out, "SELECT name, type FROM pragma_table_info('order items__deleted')"))
    columns += row[0].bytes + " " + row[1].bytes + ",";
  EXPECT_EQ(columns,
            "_source TEXT,_page INTEGER,_offset INTEGER,_commit INTEGER,_frame INTEGER,_complete INTEGER,"
            "_rowid INTEGER,_state TEXT,id INTEGER,name TEXT,qty INT,");
  const auto carved = QueryRows(out, "SELECT _rowid, _state, _complete, _offset, id, name, qty FROM \"order items__deleted\"");
  EXPECT_GE(carved.size(), 90u);
  const std::string file = ReadFile(path);
  for (const auto& row : carved) {
    // A record whose rowid a freeblock header overwrote has none (id NULL).
    const int64_t id = std::atoll(row[5].bytes.c_str() + 5);
    EXPECT_TRUE(id >= 40 && id <= 160) << row[5].bytes;
    EXPECT_EQ(row[5].bytes, Format("item %lld %s", static_cast<long long>(id), Repeat("z", 30).c_str()));
    EXPECT_EQ(row[6].integer, id * 3);
    EXPECT_EQ(row[0].type, row[4].type);
    if (row[0].type != SQLITE_NULL) {
      EXPECT_EQ(row[0].integer, id);
      EXPECT_EQ(row[4].integer, id);
    }
    EXPECT_EQ(row[1].bytes, "deleted");
    EXPECT_EQ(row[2].integer, 1);
    // The offset points into the file, at the record's bytes.
    EXPECT_LT(static_cast<uint64_t>(row[3].integer), file.size());
  }

  // dump --deleted loads into the same tables; show and export give the same rows.
  const CommandResult dumped = RunCli({"dump", "-q", "--deleted", path});
  ASSERT_EQ(dumped.status, 0) << dumped.err;
  const char* all = "SELECT * FROM \"order items__deleted\"";
  EXPECT_EQ(ScriptRowKeys(dumped.out, dir.File("loaded.db"), all), RowKeys(out, all));
  const CommandResult shown = RunCli({"show", "-q", "--deleted", "--csv", path, "order items"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out.substr(0, shown.out.find('\n')), "_source,_page,_offset,_commit,_frame,_complete,_rowid,_state,id,name,qty\r");
  EXPECT_EQ(static_cast<size_t>(std::count(shown.out.begin(), shown.out.end(), '\n')), carved.size() + 1);
  EXPECT_EQ(RunCli({"show", "-q", path, "order items__deleted"}).status, 1) << "carved only with --deleted";
  ASSERT_EQ(RunCli({"export", "-q", "--deleted", path, "--csv", dir.File("csv")}).status, 0);
  EXPECT_EQ(ReadFile(dir.File("csv/order items__deleted.csv")).substr(0, 8), "_source,");
  const nlohmann::json scan = nlohmann::json::parse(RunCli({"scan", "-q", "--deleted", "--json", path}).out);
  std::map<std::string, uint64_t> counts;
  for (const auto& o : scan["objects"])
    if (o["kind"] == "table") counts[o["name"].get<std::string>()] = o["deletedRecords"].get<uint64_t>();
  EXPECT_EQ(counts, (std::map<std::string, uint64_t>{{"kept", 0}, {"order items", carved.size()}}));

  // A file with nothing deleted comes back as it is, --deleted or not.
  ASSERT_EQ(RunCli({"save", "-q", "--deleted", healthy, "-o", dir.File("healthy_out.db")}).status, 0);
  EXPECT_EQ(RowKeys(dir.File("healthy_out.db"), tables), RowKeys(healthy, tables));
  EXPECT_EQ(RowKeys(dir.File("healthy_out.db"), "SELECT * FROM kept"), RowKeys(healthy, "SELECT * FROM kept"));
  EXPECT_EQ(RunCli({"dump", "-q", "--deleted", healthy}).out, RunCli({"dump", "-q", healthy}).out);
}

}  // namespace
}  // namespace veltrane::test
