// The bytes reserved at the end of each page, inferred from the pages when the
// header byte that holds them cannot be trusted: databases written with
// reserved bytes at several page sizes come back whole after their first 100
// bytes are destroyed.
#include <gtest/gtest.h>

#include "core/page_inference.h"
#include "tests/test_deep_a_support.h"

namespace veltrane::test {
namespace {

// A database with `reserve` bytes at each page end: rows on their page and
// rows that overflow, an index, deleted rows (freeblocks and emptied space)
// and a WITHOUT ROWID table.
void BuildWithReservedBytes(const std::string& path, int pageSize, int reserve) {
  std::remove(path.c_str());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  auto exec = [&](const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << sql << ": " << (error ? error : "");
    sqlite3_free(error);
  };
  exec("PRAGMA synchronous=OFF");
  exec("PRAGMA journal_mode=MEMORY");
  exec("PRAGMA page_size=" + std::to_string(pageSize));
  int bytes = reserve;
  ASSERT_EQ(sqlite3_file_control(db, "main", SQLITE_FCNTL_RESERVE_BYTES, &bytes), SQLITE_OK);
  const std::string big = std::to_string(pageSize + 300);
  exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT, b BLOB)");
  exec("CREATE INDEX tv ON t(v)");
  exec("CREATE TABLE w(k TEXT PRIMARY KEY, n INT) WITHOUT ROWID");
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
       "INSERT INTO t SELECT i, 'row ' || i || ' ' || hex(randomblob(i % 40)), "
       "CASE WHEN i % 50 = 0 THEN randomblob(" + big + " + i) END FROM n");
  exec("INSERT INTO w SELECT 'key ' || id, id * 3 FROM t WHERE id <= 300");
  exec("DELETE FROM t WHERE id % 7 = 0");
  exec("DELETE FROM w WHERE n % 4 = 0");
  sqlite3_close(db);
}

TEST(ReservedBytes, AreInferredFromThePagesWhenTheHeaderIsDestroyed) {
  struct Case {
    int pageSize, reserve;
    std::string damage;  // what replaces the start of the file
  };
  const std::string pattern(100, '\x5a');  // byte 20 then says 90
  const Case cases[] = {
      {512, 32, pattern},  {1024, 8, pattern},   {4096, 40, pattern},           {8192, 0, pattern},
      {65536, 255, pattern}, {2048, 12, std::string(100, '\0')},
      // Only the byte itself, which leaves less than SQLite's 480 usable bytes.
      {512, 32, "keep: byte 20 = 200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Format("page size %d, %d reserved, damage %.20s", c.pageSize, c.reserve, c.damage.c_str()));
    TempDir dir;
    const std::string intact = dir.File("intact.db");
    BuildWithReservedBytes(intact, c.pageSize, c.reserve);
    std::string bytes = ReadFile(intact);
    ASSERT_EQ(static_cast<uint8_t>(bytes[20]), c.reserve);
    {
      auto reader = makeReader(intact);
      const InferredReserve found = InferReservedBytes(*reader, 0, static_cast<uint32_t>(c.pageSize));
      EXPECT_TRUE(found.found);
      EXPECT_EQ(found.reservedBytes, static_cast<uint32_t>(c.reserve));
    }
    if (c.damage.rfind("keep", 0) == 0)
      bytes[20] = static_cast<char>(200);
    else
      bytes.replace(0, 100, c.damage);
    const std::string damaged = dir.File("damaged.db");
    WriteFile(damaged, bytes);

    const std::string out = dir.File("out.db");
    const CommandResult r = SaveWithCli(damaged, out);
    ASSERT_EQ(r.status, 0) << r.err;
    // The log names a reserve other than SQLite's default of none.
    EXPECT_EQ(Contains(r.err, "reserved bytes"), c.reserve != 0) << r.err;
    if (c.reserve != 0) {
      EXPECT_TRUE(Contains(r.err, "inferred from the pages: ")) << r.err;
      EXPECT_TRUE(Contains(r.err, Format("reserved bytes %d", c.reserve))) << r.err;
    }
    EXPECT_EQ(RowTexts(out, "SELECT name FROM sqlite_master WHERE type = 'table'"),
              (std::vector<std::string>{"Tt|", "Tw|"}));
    EXPECT_EQ(RowTexts(out, "SELECT * FROM t"), RowTexts(intact, "SELECT * FROM t"));
    EXPECT_EQ(RowTexts(out, "SELECT * FROM w"), RowTexts(intact, "SELECT * FROM w"));
  }
}

}  // namespace
}  // namespace veltrane::test
