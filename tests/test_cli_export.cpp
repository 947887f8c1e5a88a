// The command line's text forms and jobs: dump piped into SQLite, CSV read
// back by Python's csv module, --json, several files, and Ctrl-C during a save.
#include <pty.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/text.h"
#include "tests/support.h"
#include "tests/test_sqlite3_support.h"

using nlohmann::json;
using veltrane::test::FixturePath;
using veltrane::test::LoadJson;
using veltrane::test::QueryRows;
using veltrane::test::BuildDatabase;
using veltrane::test::CommandResult;
using veltrane::test::ReadFile;
using veltrane::test::RunCli;
using veltrane::test::TempDir;
using veltrane::test::WriteFile;

namespace {

// A value as JSON in the fixtures' truth form: null, integer, string,
// {"real": x}, {"blob": "hex"}.
json ColumnValue(sqlite3_stmt* st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER: return sqlite3_column_int64(st, i);
    case SQLITE_FLOAT: return {{"real", sqlite3_column_double(st, i)}};
    case SQLITE_TEXT: return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i)),
                                         static_cast<size_t>(sqlite3_column_bytes(st, i)));
    case SQLITE_BLOB: {
      static const char* kHex = "0123456789abcdef";
      const auto* b = static_cast<const unsigned char*>(sqlite3_column_blob(st, i));
      std::string hex;
      for (int k = 0; k < sqlite3_column_bytes(st, i); ++k) hex += {kHex[b[k] >> 4], kHex[b[k] & 15]};
      return {{"blob", hex}};
    }
  }
  return nullptr;
}

// Reals equal integers of the same value, as the truth's scoring has it.
json Normal(const json& v) {
  if (v.is_object() && v.contains("real")) {
    const double d = v["real"].get<double>();
    if (d == static_cast<double>(static_cast<int64_t>(d)) && std::abs(d) < 9e15) return static_cast<int64_t>(d);
    return d;
  }
  return v;
}

std::multiset<std::string> RowSet(const json& rows) {
  std::multiset<std::string> out;
  for (const auto& row : rows) {
    json r = json::array();
    for (const auto& v : row) r.push_back(Normal(v));
    out.insert(r.dump());
  }
  return out;
}

std::string Quoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// The rows of a table of a database, columns in the given order.
json TableRows(sqlite3* db, const std::string& table, const std::vector<std::string>& columns) {
  std::string sql = "SELECT ";
  for (size_t i = 0; i < columns.size(); ++i) sql += (i ? "," : "") + Quoted(columns[i]);
  sql += " FROM " + Quoted(table);
  json rows = json::array();
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return rows;
  while (sqlite3_step(st) == SQLITE_ROW) {
    json row = json::array();
    for (int i = 0; i < sqlite3_column_count(st); ++i) row.push_back(ColumnValue(st, i));
    rows.push_back(row);
  }
  sqlite3_finalize(st);
  return rows;
}

std::vector<std::string> IntactSqlite3Bases() {
  std::vector<std::string> bases;
  const json manifest = LoadJson(FixturePath("sqlite3/manifest.json"));
  for (const auto& [name, c] : manifest["cases"].items())
    if (c["damage"] == "none") bases.push_back(name);
  return bases;
}

}  // namespace

TEST(CliExport, DumpOfEveryIntactFixtureRebuildsItsRows) {
  for (const std::string& base : IntactSqlite3Bases()) {
    SCOPED_TRACE(base);
    const auto r = RunCli({"dump", FixturePath("sqlite3/" + base + ".db")});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out.rfind("COMMIT;\n"), r.out.size() - 8);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, r.out.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    const json truth = LoadJson(FixturePath("sqlite3/" + base + ".json"));
    for (const auto& [table, t] : truth["tables"].items()) {
      const json rows = TableRows(db, table, t["columns"].get<std::vector<std::string>>());
      EXPECT_EQ(RowSet(rows), RowSet(t["rows"])) << table;
    }
    sqlite3_close(db);
  }
}

TEST(CliExport, CsvReadsBackWithPythonsCsvModule) {
  TempDir dir;
  const std::string path = dir.File("odd.db");
  BuildDatabase(path, {"CREATE TABLE t(a, b, c)", "INSERT INTO t VALUES('say \"hi\"', 'x,y', 'two\nlines')",
                       "INSERT INTO t VALUES(NULL, X'00ff10', 'crlf\r\nend')", "INSERT INTO t VALUES(42, 2.5, '')"});
  const auto shown = RunCli({"show", path, "t", "--csv"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  const auto exported = RunCli({"export", path, "--csv", dir.File("csv")});
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(ReadFile(dir.File("csv/t.csv")), shown.out);

  WriteFile(dir.File("t.csv"), shown.out);
  const std::string script = dir.File("read.py");
  WriteFile(script,
            "import csv, json, sys\n"
            "with open(sys.argv[1], newline='') as f:\n"
            "    print(json.dumps(list(csv.reader(f))))\n");
  const std::string command = "python3 " + script + " " + dir.File("t.csv") + " > " + dir.File("rows.json");
  ASSERT_EQ(std::system(command.c_str()), 0);
  const json rows = LoadJson(dir.File("rows.json"));
  const json expected = json::parse(R"([["a","b","c"],
      ["say \"hi\"","x,y","two\nlines"],
      ["","00FF10","crlf\r\nend"],
      ["42","2.5",""]])");
  EXPECT_EQ(rows, expected);
}

TEST(CliExport, JsonOfScanAndShowMatchesTheTruth) {
  const std::string base = "ps512_utf8";
  const json truth = LoadJson(FixturePath("sqlite3/" + base + ".json"));
  const auto scanned = RunCli({"scan", FixturePath("sqlite3/" + base + ".db"), "--json"});
  ASSERT_EQ(scanned.status, 0) << scanned.err;
  const json doc = json::parse(scanned.out);
  EXPECT_EQ(doc["detected"]["format"], "SQLite 3");
  EXPECT_EQ(doc["detected"]["pageSize"], truth["page_size"]);
  EXPECT_EQ(doc["detected"]["encoding"], "UTF-8");
  EXPECT_EQ(doc["scan"], "completed");
  std::map<std::string, json> objects;
  for (const auto& o : doc["objects"]) objects[o["name"]] = o;
  for (const auto& entry : truth["schema"]) {
    ASSERT_TRUE(objects.count(entry["name"])) << entry["name"];
    EXPECT_EQ(objects[entry["name"]]["kind"], entry["type"]);
  }
  for (const auto& [table, t] : truth["tables"].items()) {
    const json& o = objects[table];
    EXPECT_EQ(o["rowCount"], t["rows"].size()) << table;
    EXPECT_EQ(o["columns"], t["columns"]) << table;
  }
  // The declared types as the files have them, none where a column has none.
  for (const std::string& other : IntactSqlite3Bases()) {
    const json otherTruth = LoadJson(FixturePath("sqlite3/" + other + ".json"));
    const auto otherScan = RunCli({"scan", FixturePath("sqlite3/" + other + ".db"), "--json"});
    ASSERT_EQ(otherScan.status, 0) << otherScan.err;
    const json otherDoc = json::parse(otherScan.out);
    std::map<std::string, json> found;
    for (const auto& o : otherDoc["objects"]) found[o["name"]] = o;
    for (const auto& [table, t] : otherTruth["tables"].items())
      EXPECT_EQ(found[table]["types"], t["types"]) << other << " " << table;
  }

  const auto shown = RunCli({"show", FixturePath("sqlite3/" + base + ".db"), "items", "--json"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  const json items = json::parse(shown.out);
  EXPECT_EQ(items["table"], "items");
  json rows = json::array();
  for (const auto& row : items["rows"]) {
    json values = json::array();
    for (const auto& v : row["values"]) {
      if (v.is_number_float()) values.push_back({{"real", v}});
      else if (v.is_object() && v.contains("blob")) {
        std::string hex = v["blob"];
        for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        values.push_back({{"blob", hex}});
      } else values.push_back(v);
    }
    rows.push_back(values);
  }
  EXPECT_EQ(RowSet(rows), RowSet(truth["tables"]["items"]["rows"]));
}

TEST(CliExport, SeveralFilesGiveOneSummaryLineEachAndTheWorstStatus) {
  TempDir dir;
  for (const char* name : {"a.db", "b.db"})
    std::filesystem::copy_file(FixturePath("sqlite3/ps512_utf8.db"), dir.File(name));
  WriteFile(dir.File("junk.db"), std::string(3000, 'j'));
  const auto r = RunCli({"save", "--jobs", "2", dir.File("a.db"), dir.File("junk.db"), dir.File("b.db")});
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(r.out.substr(start, nl - start));
  // The summary of each save, then one line per file.
  ASSERT_GE(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[0], "Summary of " + dir.File("a.db") + " -> " + dir.File("Repaired_a.db") +
                          ": 5 tables, 3 indexes, 2 views, 2 triggers written");
  EXPECT_NE(r.out.find("Summary of " + dir.File("b.db") + " -> "), std::string::npos) << r.out;
  lines.erase(lines.begin(), lines.end() - 3);
  EXPECT_EQ(lines[0].rfind(dir.File("a.db") + ": saved 5 tables, 2526 rows to ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind(dir.File("junk.db") + ": not recovered: ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind(dir.File("b.db") + ": saved 5 tables", 0), 0u) << lines[2];
  EXPECT_TRUE(std::filesystem::exists(dir.File("Repaired_a.db")));
  EXPECT_TRUE(std::filesystem::exists(dir.File("Repaired_b.db")));
}

// Waits (up to 10 s) until the file at path has grown to size bytes.
void WaitForSize(const std::string& path, uintmax_t size) {
  auto now = [&] {
    std::error_code error;
    const uintmax_t bytes = std::filesystem::file_size(path, error);
    return error ? 0 : bytes;
  };
  for (int i = 0; i < 10000 && now() < size; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GE(now(), size) << path << " did not grow";
}

// A save of two tables of 400,000 rows each, long enough to be stopped or
// raced while its rows go in.
class RunningSave {
 public:
  static void BuildSource(const std::string& source) {
    BuildDatabase(source, {"CREATE TABLE a(id INTEGER PRIMARY KEY, v TEXT)", "CREATE TABLE b(id INTEGER PRIMARY KEY, v TEXT)",
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400000) "
                           "INSERT INTO a SELECT i, printf('row %d of a', i) FROM n",
                           "INSERT INTO b SELECT id, v FROM a"});
  }
  // Starts `save source -o output`, its standard output and error into log,
  // and waits until its rows are being written (the file it writes has grown
  // past 2 MB; its log is written in blocks).
  RunningSave(const std::string& source, const std::string& output, const std::string& log) : log_(log) {
    child_ = fork();
    if (child_ == 0) {
      FILE* f = std::freopen(log.c_str(), "w", stdout);
      (void)f;
      dup2(STDOUT_FILENO, STDERR_FILENO);
      execl(VELTRANE_CLI_PATH, VELTRANE_CLI_PATH, "save", source.c_str(), "-o", output.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    WaitForSize(output + ".partial", 2u << 20);
  }
  void Signal(int signal) { kill(child_, signal); }
  // The exit status, -1 when the process did not exit by itself.
  int Wait() {
    int status = 0;
    if (waitpid(child_, &status, 0) != child_ || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }
  std::string Log() const { return ReadFile(log_); }

 private:
  std::string log_;
  pid_t child_ = -1;
};

std::string IntegrityCheck(const std::string& path) {
  sqlite3* db = nullptr;
  std::string result = "cannot open";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      result = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return result;
}

// Ctrl-C, SIGTERM and SIGHUP stop a save the same way: what was written stays
// as a valid database under the output's name, nothing else is left beside
// it, the save says it is partial, and the status tells the signal.
TEST(CliExport, AStopSignalDuringASaveLeavesAValidPartialDatabase) {
  TempDir dir;
  const std::string source = dir.File("big.db");
  RunningSave::BuildSource(source);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    const std::string output = dir.File("out.db");
    RunningSave save(source, output, dir.File("log" + std::to_string(signal)));
    save.Signal(signal);
    const int code = save.Wait();
    EXPECT_EQ(code, 128 + signal);
    EXPECT_EQ(IntegrityCheck(output), "ok");
    for (const char* left : {".partial", "-journal", ".partial-journal"})
      EXPECT_FALSE(std::filesystem::exists(output + left)) << left;
    // Both tables exist; what was written is whole rows of the source.
    const auto counts = QueryRows(output, "SELECT (SELECT count(*) FROM a), (SELECT count(*) FROM b), "
                                          "(SELECT count(*) FROM a WHERE v <> printf('row %d of a', id))");
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[0][2].integer, 0);
    EXPECT_LT(counts[0][0].integer + counts[0][1].integer, 800000);
    EXPECT_NE(save.Log().find("the partial repaired database, with what was written before the stop, has been "
                              "saved as " + output),
              std::string::npos)
        << save.Log();
    std::filesystem::remove(output);
  }
}

// A second save to the output that a running save writes is refused; the
// first one (held still meanwhile) ends with a whole database.
TEST(CliExport, ASecondSaveToTheSameOutputIsRefusedWhileTheFirstRuns) {
  TempDir dir;
  const std::string source = dir.File("big.db");
  RunningSave::BuildSource(source);
  BuildDatabase(dir.File("small.db"), {"CREATE TABLE a(id INTEGER PRIMARY KEY, v TEXT)", "INSERT INTO a VALUES (1, 'x')"});
  const std::string output = dir.File("out.db");
  RunningSave first(source, output, dir.File("log"));
  first.Signal(SIGSTOP);
  const auto second = RunCli({"save", "-q", dir.File("small.db"), "-o", output, "--overwrite"});
  first.Signal(SIGCONT);
  const int code = first.Wait();
  EXPECT_EQ(code, 0) << first.Log();
  EXPECT_EQ(IntegrityCheck(output), "ok");
  const auto rows = QueryRows(output, "SELECT (SELECT count(*) FROM a) + (SELECT count(*) FROM b)");
  ASSERT_EQ(rows.size(), 1u) << first.Log() << second.out << second.err;
  EXPECT_EQ(rows[0][0].integer, 800000);
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, "veltrane-recover: cannot write '" + output + "': another save is writing " + output +
                            " (into " + output + ".partial); try again when it has ended\n");
  EXPECT_FALSE(std::filesystem::exists(output + ".partial"));
}

// A file that another program truncates while show or dump reads it: both
// say so and exit with 1, and the dump ends in ROLLBACK, so that loading it
// changes nothing. (A file of 150 MB or more is mapped, not copied; the
// table's rows fill the first 20 MB, the rest is a hole.)
TEST(CliExport, ASourceThatChangesWhileItIsReadFailsShowAndDump) {
  TempDir dir;
  const std::string source = dir.File("big.db");
  BuildDatabase(source, {"CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)",
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
                         "INSERT INTO t SELECT i, printf('%0200d', i) FROM n"},
                4096);
  const off_t mapped = 160 << 20;
  for (const char* command : {"dump", "show"}) {
    SCOPED_TRACE(command);
    ASSERT_EQ(::truncate(source.c_str(), mapped), 0);
    const std::string out = dir.File(std::string(command) + ".out");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      FILE* f = std::freopen(out.c_str(), "w", stdout);
      f = std::freopen((out + ".err").c_str(), "w", stderr);
      (void)f;
      if (std::string(command) == "dump")
        execl(VELTRANE_CLI_PATH, VELTRANE_CLI_PATH, "dump", "-q", source.c_str(), static_cast<char*>(nullptr));
      else
        execl(VELTRANE_CLI_PATH, VELTRANE_CLI_PATH, "show", "-q", source.c_str(), "t", static_cast<char*>(nullptr));
      _exit(127);
    }
    WaitForSize(out, 256u << 10);
    kill(child, SIGSTOP);
    ASSERT_EQ(::truncate(source.c_str(), 8192), 0);
    kill(child, SIGCONT);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(ReadFile(out + ".err").find("The database file was changed by another program while it was being read"),
              std::string::npos);
    const std::string text = ReadFile(out);
    if (std::string(command) == "dump") {
      EXPECT_EQ(text.substr(text.size() - 10), "ROLLBACK;\n");
      EXPECT_EQ(text.find("COMMIT;"), std::string::npos);
    }
    ASSERT_EQ(::truncate(source.c_str(), 0), 0);
    BuildDatabase(source, {"CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)",
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
                           "INSERT INTO t SELECT i, printf('%0200d', i) FROM n"},
                  4096);
  }
}

namespace {

// Runs veltrane-recover with a terminal as its standard output and error;
// returns what the terminal received, our own progress-line clearing left out.
CommandResult RunOnTerminal(const std::vector<std::string>& args) {
  CommandResult r;
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid < 0) return r;
  if (pid == 0) {
    std::vector<char*> argv{const_cast<char*>(VELTRANE_CLI_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(VELTRANE_CLI_PATH, argv.data());
    ::_exit(127);
  }
  char buffer[4096];
  for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0;) r.out.append(buffer, static_cast<size_t>(n));
  ::close(terminal);
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = veltrane::ReplaceAll(r.out, "\r\033[K", "");
  return r;
}

}  // namespace

// Names and values that would drive a terminal (an ESC sequence that sets the
// window title, BEL, a C1 control, a byte that is no UTF-8) are escaped on a
// terminal and kept whole in a pipe; every name scan --json prints is one
// that show accepts, and so is the escaped form a terminal shows.
TEST(CliExport, ControlCharactersReachNoTerminalAndNamesRoundTrip) {
  TempDir dir;
  const std::string title = "t\x1b]0;owned\x07";
  const std::string notUtf8 = "u\xff" "v";
  const std::string c1 = "w\xc2\x9b" "2J";
  const std::string file = dir.File("names.db");
  BuildDatabase(file, {"CREATE TABLE " + Quoted(title) + "(a)", "INSERT INTO " + Quoted(title) + " VALUES ('x\x1b[2Jy')",
                       "CREATE TABLE " + Quoted(notUtf8) + "(a)", "INSERT INTO " + Quoted(notUtf8) + " VALUES (1)",
                       "CREATE TABLE " + Quoted(c1) + "(a)", "INSERT INTO " + Quoted(c1) + " VALUES (2)"});
  auto drivesTerminal = [](const std::string& text) {
    return text.find_first_of("\x1b\x07\xff") != std::string::npos || text.find("\xc2\x9b") != std::string::npos;
  };

  const CommandResult scan = RunOnTerminal({"scan", file});
  EXPECT_EQ(scan.status, 0) << scan.out;
  EXPECT_FALSE(drivesTerminal(scan.out)) << scan.out;
  for (const std::string shown : {"t\\x1B]0;owned\\x07", "u\\xFFv", "w\\xC2\\x9B2J"})
    EXPECT_NE(scan.out.find(shown), std::string::npos) << shown << "\n" << scan.out;
  const CommandResult show = RunOnTerminal({"show", file, "t\\x1B]0;owned\\x07"});
  EXPECT_EQ(show.status, 0) << show.out;
  EXPECT_FALSE(drivesTerminal(show.out)) << show.out;
  EXPECT_NE(show.out.find("x\\x1B[2Jy"), std::string::npos) << show.out;
  EXPECT_FALSE(drivesTerminal(RunOnTerminal({"show", file, title, "--csv"}).out));

  // A pipe gets the bytes as they are.
  const CommandResult piped = RunCli({"show", file, title, "--csv"});
  EXPECT_NE(piped.out.find("x\x1b[2Jy"), std::string::npos) << piped.out;

  const CommandResult scanned = RunCli({"scan", file, "--json"});
  ASSERT_EQ(scanned.status, 0) << scanned.err;
  std::set<std::string> names;
  const json doc = json::parse(scanned.out);
  for (const auto& o : doc["objects"]) names.insert(o["name"].get<std::string>());
  EXPECT_EQ(names, (std::set<std::string>{title, "u\\xFFv", c1}));
  for (const std::string& name : names) {
    const CommandResult shown = RunCli({"show", file, name});
    EXPECT_EQ(shown.status, 0) << name << ": " << shown.err;
  }
}

// Texts that are not valid UTF-16 (a lone high or low surrogate, an odd byte
// count, a leading byte-order mark with a lone surrogate) come back byte for
// byte in a UTF-16 output; valid ones as before.
TEST(CliExport, InvalidUtf16TextIsSavedByteForByte) {
  TempDir dir;
  const std::string source = dir.File("u16.db"), output = dir.File("out.db");
  const std::vector<std::string> texts = {
      std::string("A\0\0\xD8" "B\0", 6),          // a lone high surrogate
      std::string("A\0\0\xDC", 4),                // a lone low surrogate at the end
      std::string("A\0B", 3),                     // an odd byte count
      std::string("\xFF\xFE\0\xD8", 4),           // a byte-order mark, then a lone surrogate
      std::string("\xFE\xFF" "A\0\0\xDC" "C", 7),   // a swapped mark, a lone surrogate, an odd byte
      std::string("h\0i\0=\xD8\x00\xDC", 8),      // valid: a pair
  };
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(source.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA encoding='UTF-16le'; CREATE TABLE t(a TEXT)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?1)", -1, &st, nullptr), SQLITE_OK);
  for (const std::string& text : texts) {
    const std::string marked = "\xFF\xFE" + text;  // the library takes off one mark
    sqlite3_bind_text64(st, 1, marked.data(), marked.size(), SQLITE_TRANSIENT, SQLITE_UTF16LE);
    ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  auto stored = [](const std::string& path) {
    std::vector<std::string> rows;
    for (const auto& row : QueryRows(path, "SELECT rowid || ' ' || typeof(a) || ' ' || hex(CAST(a AS BLOB)) FROM t"))
      rows.push_back(row[0].bytes);
    return rows;
  };
  ASSERT_EQ(stored(source).size(), texts.size());

  const CommandResult save = RunCli({"save", "-q", source, "-o", output});
  ASSERT_EQ(save.status, 0) << save.err;
  EXPECT_EQ(QueryRows(output, "PRAGMA encoding")[0][0].bytes, "UTF-16le");
  EXPECT_EQ(stored(output), stored(source));
}
