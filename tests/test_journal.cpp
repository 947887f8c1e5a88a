// The rollback journal beside a database: a hot journal left by a writer that
// was killed mid-transaction gives back the committed rows, as SQLite's own
// rollback does; --no-journal, a committed journal and a journal whose
// super-journal is gone leave the file as it stands; a WAL goes over the
// rolled-back pages; neither file is changed. Then the journal's records read
// as the format says, from journals built byte by byte.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "sqlite3/journal.h"
#include "tests/test_deep_a_support.h"

namespace veltrane::test {
namespace {

bool Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (error ? error : "");
  sqlite3_free(error);
  return rc == SQLITE_OK;
}

// The rows SQLite itself reads from copies of files (a database and what lies
// beside it, under the same suffixes): a read-write connection rolls a hot
// journal back and reads a WAL, as an application opening the file would.
std::vector<std::string> RowsAsSqliteOpensThem(const std::string& db, const std::vector<std::string>& suffixes,
                                               const std::string& sql) {
  TempDir dir;
  const std::string copy = dir.File("copy.db");
  WriteFile(copy, ReadFile(db));
  for (const std::string& s : suffixes) WriteFile(copy + s, ReadFile(db + s));
  std::vector<std::string> rows;
  sqlite3* handle = nullptr;
  EXPECT_EQ(sqlite3_open(copy.c_str(), &handle), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(handle, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(handle);
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    std::vector<SqlValue> row;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      SqlValue v;
      v.type = sqlite3_column_type(st, i);
      v.integer = sqlite3_column_int64(st, i);
      v.real = sqlite3_column_double(st, i);
      if (v.type == SQLITE_TEXT || v.type == SQLITE_BLOB)
        v.bytes.assign(static_cast<const char*>(sqlite3_column_blob(st, i)),
                       static_cast<size_t>(sqlite3_column_bytes(st, i)));
      row.push_back(std::move(v));
    }
    rows.push_back(RowText(row));
  }
  EXPECT_EQ(rc, SQLITE_DONE) << sqlite3_errmsg(handle);
  sqlite3_finalize(st);
  sqlite3_close(handle);
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Row lists compared with a short report: the counts and the first row that
// differs (rows hold pages of bytes).
::testing::AssertionResult SameRows(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  if (got == want) return ::testing::AssertionSuccess();
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  auto row = [i](const std::vector<std::string>& rows) { return i < rows.size() ? rows[i].substr(0, 60) : "none"; };
  return ::testing::AssertionFailure() << got.size() << " rows, not " << want.size() << "; first difference: "
                                       << row(got) << " where " << row(want) << " was expected";
}

// The default file system, except that deleting a rollback journal kills the
// process: the transaction has written every page of the database and only
// the journal's deletion, its commit point, is missing.
sqlite3_vfs g_killAtCommit;
int DeleteOrDie(sqlite3_vfs*, const char* path, int syncDirectory) {
  const std::string p(path);
  if (p.size() > 8 && p.compare(p.size() - 8, 8, "-journal") == 0) ::raise(SIGKILL);
  sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
  return real->xDelete(real, path, syncDirectory);
}

// Runs the statements on path in a child process that is killed before the
// transaction ends: at its commit point, or right after the statements
// (with a small page cache, the changed pages have spilled into the file).
// True when the child died by SIGKILL.
bool RunKilledWriter(const std::string& path, const std::vector<std::string>& statements, bool atCommit) {
  const pid_t child = ::fork();
  if (child == 0) {
    const char* vfs = nullptr;
    if (atCommit) {
      g_killAtCommit = *sqlite3_vfs_find(nullptr);
      g_killAtCommit.zName = "kill-at-commit";
      g_killAtCommit.xDelete = DeleteOrDie;
      sqlite3_vfs_register(&g_killAtCommit, 0);
      vfs = g_killAtCommit.zName;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, vfs) != SQLITE_OK) ::_exit(3);
    for (const std::string& s : statements)
      if (sqlite3_exec(db, s.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) ::_exit(4);
    ::raise(SIGKILL);
    ::_exit(5);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

const char* const kRows = "SELECT * FROM t";

// A database of 400 committed rows (some of them overflowing) and the hot
// journal of a transaction that updated, deleted and appended rows (the
// database grew past its old end) and was killed at its commit point.
struct InterruptedWrite {
  std::string db;                             // the file as the writer left it
  std::vector<std::string> committed;         // the rows before the transaction
  std::vector<std::string> uncommitted;       // the rows the transaction wrote
  std::string committedCopy;                  // a copy of the database before it
};
InterruptedWrite MakeInterruptedWrite(const TempDir& dir, int pageSize) {
  InterruptedWrite w;
  w.db = dir.File("source.db");
  BuildDatabase(w.db,
                {"CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT, b BLOB)", "CREATE INDEX tv ON t(v)",
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
                 "INSERT INTO t SELECT i, 'committed ' || i, CASE WHEN i % 50 = 0 THEN zeroblob(3000) || i END "
                 "FROM n"},
                pageSize);
  w.committedCopy = dir.File("committed.db");
  WriteFile(w.committedCopy, ReadFile(w.db));
  w.committed = RowTexts(w.db, kRows);
  const std::vector<std::string> transaction = {
      "BEGIN", "UPDATE t SET v = 'uncommitted ' || id WHERE id % 3 = 0", "DELETE FROM t WHERE id % 7 = 0",
      "WITH RECURSIVE n(i) AS (SELECT 401 UNION ALL SELECT i + 1 FROM n WHERE i < 900) "
      "INSERT INTO t SELECT i, 'appended ' || i, randomblob(40) FROM n",
      "COMMIT"};
  EXPECT_TRUE(RunKilledWriter(w.db, transaction, true));
  EXPECT_TRUE(std::filesystem::exists(w.db + "-journal"));
  // What the transaction wrote: the file alone, as SQLite reads it.
  w.uncommitted = RowsAsSqliteOpensThem(w.db, {}, kRows);
  return w;
}

// The journal rewritten: its first byte zeroed (SQLite's persistent journal
// mode marks a committed journal so; its truncate mode leaves it empty), or a
// super-journal name appended.
std::string ZeroFirstByte(std::string journal) {
  journal[0] = 0;
  return journal;
}
std::string WithSuperJournal(std::string journal, const std::string& name, uint32_t pageSize) {
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  uint32_t sum = 0;
  for (char c : name) sum += static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
  journal += be32(0x40000000 / pageSize + 1) + name + be32(static_cast<uint32_t>(name.size())) + be32(sum) +
             "\xd9\xd5\x05\xf9\x20\xa1\x63\xd7";
  return journal;
}

TEST(HotJournal, AKilledWritersJournalGivesTheCommittedRows) {
  constexpr uint32_t pageSize = 1024;
  TempDir dir;
  const InterruptedWrite w = MakeInterruptedWrite(dir, pageSize);
  ASSERT_EQ(w.committed.size(), 400u);
  ASSERT_NE(w.uncommitted, w.committed);
  // SQLite's own rollback of the pair agrees with the rows before.
  ASSERT_TRUE(SameRows(RowsAsSqliteOpensThem(w.db, {"-journal"}, kRows), w.committed));
  const std::string journal = ReadFile(w.db + "-journal");

  // A WAL of the committed database holding two more committed changes.
  std::string wal;
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(w.committedCopy.c_str(), &db), SQLITE_OK);
    Exec(db, "PRAGMA journal_mode=WAL");
    Exec(db, "PRAGMA wal_autocheckpoint=0");
    Exec(db, "INSERT INTO t VALUES(1000, 'in the wal', NULL)");
    Exec(db, "UPDATE t SET v = 'changed in the wal' WHERE id = 2");
    wal = ReadFile(w.committedCopy + "-wal");
    sqlite3_close(db);
  }

  struct Case {
    const char* name;
    std::string journal;
    std::vector<std::string> extra;  // arguments
    std::string wal;                 // empty: none
    bool committed;                  // the rows before the transaction, else the file's own
    std::string log;
  };
  const std::string gone = dir.File("gone-mj0123");
  const std::string present = dir.File("present-mj4567");
  WriteFile(present, dir.File("other.db-journal") + std::string(1, '\0'));  // names its journals
  const Case cases[] = {
      {"the hot journal", journal, {}, "", true, "is hot: "},
      {"--no-journal", journal, {"--no-journal"}, "", false, "is not read: the journal is switched off"},
      {"a committed journal (first byte zeroed)", ZeroFirstByte(journal), {}, "", false,
       "is not hot (zeroed header"},
      {"a committed journal (truncated to nothing)", "", {}, "", false, "is not hot (empty"},
      {"a super-journal that is gone: its transaction committed", WithSuperJournal(journal, gone, pageSize), {},
       "", false, "is not hot: its super-journal " + gone + " is gone"},
      {"a super-journal that exists", WithSuperJournal(journal, present, pageSize), {}, "", true, "is hot: "},
      {"a WAL beside: its frames go over the rolled-back pages", journal, {}, wal, true, "is hot: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir caseDir;
    const std::string db = caseDir.File("case.db");
    WriteFile(db, ReadFile(w.db));
    WriteFile(db + "-journal", c.journal);
    if (!c.wal.empty()) WriteFile(db + "-wal", c.wal);
    const std::string out = caseDir.File("out.db");
    const CommandResult r = SaveWithCli(db, out, c.extra);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.err, "Rollback journal " + db + "-journal " + c.log)) << r.err;
    const std::vector<std::string> got = RowTexts(out, kRows);
    // Nothing else: no page of the database's grown end comes back as a
    // lost_and_found table.
    EXPECT_EQ(RowTexts(out, "SELECT name FROM sqlite_master WHERE type = 'table'"), std::vector<std::string>{"Tt|"});
    if (!c.wal.empty()) {
      // SQLite opens the three files the same way.
      EXPECT_TRUE(SameRows(got, RowsAsSqliteOpensThem(db, {"-journal", "-wal"}, kRows)));
      EXPECT_TRUE(Contains(r.err, "WAL file " + db + "-wal: ")) << r.err;
      EXPECT_EQ(got.size(), 401u);
    } else {
      EXPECT_TRUE(SameRows(got, c.committed ? w.committed : w.uncommitted));
      if (c.extra.empty()) {
        EXPECT_TRUE(SameRows(got, RowsAsSqliteOpensThem(db, {"-journal"}, kRows)));
      }
    }
    // Neither file was touched.
    EXPECT_EQ(ReadFile(db), ReadFile(w.db));
    EXPECT_EQ(ReadFile(db + "-journal"), c.journal);
  }

  // A damaged size field of 2^32 - 1 pages: the pages are put back, and the
  // database stays as large as the file.
  std::string huge = journal;
  huge.replace(16, 4, "\xff\xff\xff\xff");
  WriteFile(w.db + "-journal", huge);
  const CommandResult r = SaveWithCli(w.db, dir.File("huge.db"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(SameRows(RowTexts(dir.File("huge.db"), kRows), w.committed));
}

TEST(HotJournal, AJournalOfManySegmentsFromPagesSpilledMidTransaction) {
  // A page cache of two pages makes the writer spill changed pages into the
  // file while the transaction runs, each spill starting a new journal segment.
  TempDir dir;
  const std::string db = dir.File("spilled.db");
  BuildDatabase(db,
                {"CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)",
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
                 "INSERT INTO t SELECT i, 'committed ' || i || ' ' || hex(randomblob(30)) FROM n"},
                2048);
  const std::vector<std::string> committed = RowTexts(db, kRows);
  ASSERT_TRUE(RunKilledWriter(db,
                              {"PRAGMA cache_size=2", "BEGIN", "UPDATE t SET v = 'uncommitted ' || id",
                               "DELETE FROM t WHERE id > 700"},
                              false));
  const std::string journal = ReadFile(db + "-journal");
  auto reader = makeReader(db + "-journal");
  const RollbackJournal parsed = ReadRollbackJournal(*reader, 2048);
  ASSERT_EQ(parsed.status, RollbackJournal::Status::Valid);
  EXPECT_GT(parsed.segments, 3u);
  ASSERT_TRUE(SameRows(RowsAsSqliteOpensThem(db, {"-journal"}, kRows), committed));

  const std::string fileBefore = ReadFile(db);
  const CommandResult r = SaveWithCli(db, dir.File("out.db"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(SameRows(RowTexts(dir.File("out.db"), kRows), committed));
  EXPECT_TRUE(Contains(r.err, Format("is hot: %zu pages taken from it", OriginalPages(parsed).size()))) << r.err;
  EXPECT_EQ(ReadFile(db), fileBefore);
  EXPECT_EQ(ReadFile(db + "-journal"), journal);
}

// ---- the records, from journals built byte by byte ----

constexpr uint32_t kPage = 1024;

std::string Be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A journal of 1024-byte pages and 512-byte sectors; each page image is one
// letter repeated, so what was put back shows as page number + letter.
struct JournalBytes {
  std::string bytes;
  uint32_t nonce = 0;
  JournalBytes& Header(uint32_t records, uint32_t nonceValue, uint32_t initialPages, uint32_t sector = 512,
                       uint32_t pageSize = kPage) {
    bytes.resize((bytes.size() + 511) / 512 * 512, '\0');
    nonce = nonceValue;
    std::string h = "\xd9\xd5\x05\xf9\x20\xa1\x63\xd7" + Be32(records) + Be32(nonce) + Be32(initialPages) +
                    Be32(sector) + Be32(pageSize);
    h.resize(512, '\0');
    bytes += h;
    return *this;
  }
  // A record whose checksum is right unless broken: the nonce plus the bytes
  // at 824, 624, 424, 224 and 24.
  JournalBytes& Record(uint32_t page, char letter, bool broken = false) {
    const uint32_t sum = nonce + 5 * static_cast<uint8_t>(letter) + (broken ? 1 : 0);
    bytes += Be32(page) + std::string(kPage, letter) + Be32(sum);
    return *this;
  }
  JournalBytes& Cut(size_t n) {
    bytes.resize(bytes.size() - n);
    return *this;
  }
  JournalBytes& Super(const std::string& name, bool brokenChecksum = false) {
    uint32_t sum = brokenChecksum ? 1 : 0;
    for (char c : name) sum += static_cast<uint8_t>(c);
    bytes += Be32(0x40000000 / kPage + 1) + name + Be32(static_cast<uint32_t>(name.size())) + Be32(sum) +
             "\xd9\xd5\x05\xf9\x20\xa1\x63\xd7";
    return *this;
  }
};

TEST(RollbackJournalRecords, AreReadAsSqlitesRollbackReadsThem) {
  using S = RollbackJournal::Status;
  using E = RollbackJournal::End;
  struct Case {
    const char* name;
    std::string bytes;
    S status;
    E end;
    const char* pages;  // what the rollback puts back: page number and letter, by page
    uint32_t segments;
    const char* superJournal;
  };
  const Case cases[] = {
      {"segments with their own nonces; a page past the old end; a page twice (the first record wins)",
       JournalBytes().Header(3, 11, 5).Record(2, 'a').Record(9, 'x').Record(2, 'b')
           .Header(1, 77, 5).Record(3, 'c').bytes,
       S::Valid, E::LastSegment, "2a 3c", 2, ""},
      {"a record count of 0xffffffff: the records up to the end of the file",
       JournalBytes().Header(0xffffffff, 5, 9).Record(1, 'a').Record(4, 'd').Record(6, 'f').bytes, S::Valid,
       E::LastSegment, "1a 4d 6f", 1, ""},
      {"a record count of 0: no records, the next segment follows",
       JournalBytes().Header(0, 5, 9).Header(1, 6, 9).Record(4, 'd').bytes, S::Valid, E::LastSegment, "4d", 2, ""},
      {"records beyond the count are not read",
       JournalBytes().Header(1, 5, 9).Record(1, 'a').Record(2, 'b').bytes, S::Valid, E::LastSegment, "1a", 1, ""},
      {"a wrong checksum ends the rollback, in every later segment too",
       JournalBytes().Header(3, 5, 9).Record(1, 'a').Record(2, 'b', true).Record(3, 'c')
           .Header(1, 6, 9).Record(4, 'd').bytes,
       S::Valid, E::Damaged, "1a", 1, ""},
      {"page number 0 ends it", JournalBytes().Header(3, 5, 9).Record(1, 'a').Record(0, 'z').Record(3, 'c').bytes,
       S::Valid, E::Damaged, "1a", 1, ""},
      {"a record cut short ends it", JournalBytes().Header(2, 5, 9).Record(1, 'a').Record(2, 'b').Cut(10).bytes,
       S::Valid, E::Torn, "1a", 1, ""},
      {"a super-journal name at the end",
       JournalBytes().Header(1, 5, 9).Record(1, 'a').Super("/data/app/db-mj0A1B2C3D").bytes, S::Valid,
       E::LastSegment, "1a", 1, "/data/app/db-mj0A1B2C3D"},
      {"a super-journal name whose checksum is wrong is no name",
       JournalBytes().Header(1, 5, 9).Record(1, 'a').Super("/data/app/db-mj0A1B2C3D", true).bytes, S::Valid,
       E::LastSegment, "1a", 1, ""},
      {"a page-size field of 0: the database's page size",
       JournalBytes().Header(1, 5, 9, 512, 0).Record(1, 'a').bytes, S::Valid, E::LastSegment, "1a", 1, ""},
      {"first byte zero: not hot", ZeroFirstByte(JournalBytes().Header(1, 5, 9).Record(1, 'a').bytes), S::Zeroed,
       E::LastSegment, "", 0, ""},
      {"a sector size that is no power of two", JournalBytes().Header(1, 5, 9, 500).Record(1, 'a').bytes,
       S::NoHeader, E::LastSegment, "", 0, ""},
      {"a page size below 512", JournalBytes().Header(1, 5, 9, 512, 256).Record(1, 'a').bytes, S::NoHeader,
       E::LastSegment, "", 0, ""},
      {"a header longer than the file", JournalBytes().Header(1, 5, 9).Cut(300).bytes, S::NoHeader,
       E::LastSegment, "", 0, ""},
      {"no magic", "not a journal at all, but longer than its header would be" + std::string(600, 'j'),
       S::NoHeader, E::LastSegment, "", 0, ""},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("j");
    WriteFile(path, c.bytes);
    auto reader = makeReader(path);
    const RollbackJournal j = ReadRollbackJournal(*reader, kPage);
    EXPECT_EQ(j.status, c.status);
    if (c.status != S::Valid) continue;
    EXPECT_EQ(j.end, c.end);
    EXPECT_EQ(j.segments, c.segments);
    EXPECT_EQ(j.pageSize, kPage);
    EXPECT_EQ(j.superJournal, c.superJournal);
    std::map<uint32_t, char> put;
    for (const auto& [page, offset] : OriginalPages(j)) {
      char letter = 0;
      reader->ReadAt(offset + kPage / 2, &letter, 1);
      put[page] = letter;
    }
    std::string text;
    for (const auto& [page, letter] : put) text += (text.empty() ? "" : " ") + std::to_string(page) + letter;
    EXPECT_EQ(text, c.pages);
  }
}

}  // namespace
}  // namespace veltrane::test
