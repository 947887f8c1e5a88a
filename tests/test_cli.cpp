// The command line: usage errors, files that cannot be recovered, and scans
// of every fixture that must end without a crash.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "cli/console_observer.h"
#include "tests/support.h"
#include "tests/test_sqlite3_support.h"

using veltrane::test::CommandResult;
using veltrane::test::FixturePath;
using veltrane::test::ReadFile;
using veltrane::test::RunCli;
using veltrane::test::TempDir;
using veltrane::test::WriteFile;

namespace {
// Plain substring test used by every check on captured output; an empty needle always matches,
// because find of an empty string returns 0.
bool Contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}
}  // namespace

// Each argument list is malformed in a way the parser must reject before opening any file, so none
// of the named databases need to exist. Every case must exit with 2 and point to the help text.
// After that, --help must exit with 0 and name every command and option.
TEST(Cli, UsageErrorsExitWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate", "x.db"},
      {"scan"},
      {"show", "x.db"},
      {"dump", "a.db", "b.db"},
      {"save", "a.db", "b.db", "-o", "out.db"},
      {"export", "a.db"},
      {"show", "a.db", "t", "--csv", "--json"},
      {"scan", "a.db", "--jobs", "0"},
      {"dump", "a.db", "--json"},
      {"scan", "x.db", "--page-size", "abc"},
      {"scan", "x.db", "--sqlite-version", "4"},
      {"scan", "x.db", "--encoding", "latin1"},
      {"scan", "x.db", "--bogus"},
      {"scan", "x.db", "-o", "out.db"},
  };
  for (const auto& args : cases) {
    const CommandResult r = RunCli(args);
    // The first argument labels a failing case; the empty list has none, so "(none)" is printed
    // instead of indexing args[0].
    EXPECT_EQ(r.status, 2) << (args.empty() ? "(none)" : args[0]);
    EXPECT_TRUE(Contains(r.err, "veltrane-recover --help")) << r.err;
  }
  const CommandResult help = RunCli({"--help"});
  EXPECT_EQ(help.status, 0);
  // Each word is looked for anywhere in stdout, so the order and layout of the help are free; only
  // their presence is checked.
  for (const char* word : {"scan FILE", "show FILE NAME", "save FILE", "--only", "--overwrite",
                           "--sqlite-version", "--encoding", "--page-size", "--offset", "dump FILE",
                           "export FILE --csv DIR", "--json", "--jobs", "Exit Status"})
    EXPECT_TRUE(Contains(help.out, word)) << word;
}

// Every input that cannot be recovered gives one line naming the file and the
// reason, and its exit status: 2 for a bad option value, 1 for the file.
TEST(Cli, BadInputsGiveOneLineWithTheFileAndTheReason) {
  TempDir dir;
  // A user other than the tests' may need to read and write here.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  const std::string db = dir.File("shop.db");
  veltrane::test::BuildDatabase(db, {"CREATE TABLE t(a)", "INSERT INTO t VALUES (1)"});
  // The save into readonly/ runs unprivileged and still has to read this source, so the database
  // gets every permission bit.
  std::filesystem::permissions(db, std::filesystem::perms::all);
  // The size in bytes, as text. An --offset equal to the size is the first offset with no byte
  // after it, so the tool must reject it as lying beyond the end.
  const std::string size = std::to_string(std::filesystem::file_size(db));
  WriteFile(dir.File("empty.db"), "");
  // 100 bytes is not empty but is still refused as too small, and the message must echo the count.
  WriteFile(dir.File("tiny.db"), std::string(100, 't'));
  WriteFile(dir.File("picture.png"), "\x89PNG\r\n\x1a\n" + std::string(5000, 'p'));
  WriteFile(dir.File("secret.db"), ReadFile(db));
  // A valid copy of the database whose only permission bit is owner_write. Run as another user, it
  // fails at open with Permission denied rather than later while parsing.
  std::filesystem::permissions(dir.File("secret.db"), std::filesystem::perms::owner_write);
  std::filesystem::create_directory(dir.File("readonly"));
  // No one has the write bit, so creating out.db.partial inside fails. The others read and exec
  // bits let the unprivileged user reach the directory, so the error comes from the create.
  std::filesystem::permissions(dir.File("readonly"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                                         std::filesystem::perms::others_read |
                                                         std::filesystem::perms::others_exec);
  // A named pipe, which a save must refuse as not a regular file instead of reading from it.
  ASSERT_EQ(::mkfifo(dir.File("pipe").c_str(), 0644), 0);
  // This suffix ends only the pure usage errors. The --offset error names the file and its size
  // instead.
  const std::string usage = "\nTry 'veltrane-recover --help'.\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
    // Set where a permission check has to fail; such cases go through RunCliUnprivileged.
    bool unprivileged = false;
  };
  // Each err is the expected stderr without the "veltrane-recover: " prefix that the loop adds
  // when comparing.
  const std::vector<Case> cases = {
      {{"scan", dir.File("missing.db")}, 1, "cannot open '" + dir.File("missing.db") + "': No such file or directory\n"},
      {{"scan", dir.path()}, 1, "cannot open '" + dir.path() + "': Is a directory\n"},
      {{"save", dir.File("pipe")}, 1, "cannot read '" + dir.File("pipe") + "': not a regular file (a FIFO)\n"},
      {{"show", "/dev/zero", "t"}, 1, "cannot read '/dev/zero': not a regular file (a character device)\n"},
      {{"scan", dir.File("secret.db")}, 1, "cannot open '" + dir.File("secret.db") + "': Permission denied\n", true},
      {{"save", db, "-o", dir.File("readonly/out.db")},
       1,
       "cannot write '" + dir.File("readonly/out.db") + "': the file " + dir.File("readonly/out.db.partial") +
           " cannot be created: Permission denied\n",
       true},
      {{"dump", dir.File("picture.png")},
       1,
       "cannot recover '" + dir.File("picture.png") +
           "': not an SQLite database (no SQLite 3 or SQLite 2 header, and no page that reads as an SQLite page; "
           "--sqlite-version and --page-size force a reading)\n"},
      {{"scan", dir.File("empty.db")}, 1, "cannot recover '" + dir.File("empty.db") + "': the file is empty\n"},
      {{"scan", dir.File("tiny.db")}, 1, "cannot recover '" + dir.File("tiny.db") + "': too small for an SQLite database (100 bytes)\n"},
      {{"scan", db, "--offset", size}, 2, "--offset " + size + " lies beyond the end of '" + db + "' (" + size + " bytes)\n"},
      {{"scan", db, "--page-size", "1000"}, 2, "--page-size takes a power of two from 512 to 65536, not '1000'" + usage},
      {{"scan", db, "--bogus"}, 2, "unknown option '--bogus'" + usage},
      {{"save", db, "--only"}, 2, "option '--only' needs a value" + usage},
  };
  for (const Case& c : cases) {
    const CommandResult r = c.unprivileged ? veltrane::test::RunCliUnprivileged(c.args) : RunCli(c.args);
    // args[1] is the file or path in every case here, so it identifies which row failed.
    EXPECT_EQ(r.status, c.status) << c.args[1];
    EXPECT_EQ(r.err, "veltrane-recover: " + c.err) << c.args[1];
  }
  // The refused save of the pipe must not have left an output file named after it in the
  // directory.
  EXPECT_FALSE(std::filesystem::exists(dir.File("Repaired_pipe")));
}

// The forms the README shows: --version, "--" before a name that starts with
// "-", and a table name of several words given unquoted.
TEST(Cli, VersionDashDashAndNamesOfSeveralWords) {
  const CommandResult version = RunCli({"--version"});
  EXPECT_EQ(version.status, 0);
  // rfind(text, 0) == 0 is a prefix test: the output must start with the name and version, and
  // anything after is allowed.
  EXPECT_EQ(version.out.rfind("veltrane-recover 17.0", 0), 0u) << version.out;
  TempDir dir;
  // A file name that begins with a dash and a table name containing a space, both to be passed on
  // the command line.
  veltrane::test::BuildDatabase(dir.File("-dash.db"), {"CREATE TABLE \"my table\"(a)", "INSERT INTO \"my table\" VALUES (42)"});
  const std::filesystem::path before = std::filesystem::current_path();
  // Working from the temporary directory makes "-dash.db" a relative name. The old directory is
  // restored right after the two runs, before any check.
  std::filesystem::current_path(dir.path());
  // Without "--", "-dash.db" is read as an option, so this run must end with the usage status 2.
  const CommandResult withoutDashes = RunCli({"show", "-dash.db", "my", "table"});
  // -q comes before "--"; after it every argument is positional, and "my" and "table" must
  // together name the table "my table".
  const CommandResult shown = RunCli({"show", "-q", "--", "-dash.db", "my", "table"});
  std::filesystem::current_path(before);
  EXPECT_EQ(withoutDashes.status, 2);
  EXPECT_EQ(shown.status, 0) << shown.err;
  // The header line with column a, then the single row.
  EXPECT_EQ(shown.out, "a\n42\n");
}

// Every .db file in both fixture folders is scanned. Status 1 is accepted as a clean refusal of an
// unrecoverable file; any other status fails the test. On success the output must hold the tables
// section marker.
TEST(Cli, ScanOfEveryFixtureEndsWithoutACrash) {
  for (const char* folder : {"sqlite3", "sqlite2"}) {
    for (const auto& entry : std::filesystem::directory_iterator(FixturePath(folder))) {
      if (entry.path().extension() != ".db") continue;
      const CommandResult r = RunCli({"scan", entry.path().string()});
      EXPECT_TRUE(r.status == 0 || r.status == 1) << entry.path() << " status " << r.status << "\n" << r.err;
      if (r.status == 0) {
        EXPECT_TRUE(Contains(r.out, "TABLES  [-2]")) << entry.path();
      }
    }
  }
}

TEST(Cli, OverridesLetADestroyedHeaderBeParsed) {
  TempDir dir;
  // Nothing in this file says what it is; the flags say it all.
  WriteFile(dir.File("raw.db"), std::string(8192, '\0'));
  // 8192 zero bytes have no header and no page that reads as an SQLite page, so a plain scan
  // refuses them with status 1.
  const CommandResult plain = RunCli({"scan", dir.File("raw.db")});
  EXPECT_EQ(plain.status, 1);
  EXPECT_TRUE(Contains(plain.err, "not an SQLite database")) << plain.err;
  const CommandResult forced =
      RunCli({"scan", "-v", dir.File("raw.db"), "--sqlite-version", "3", "--page-size", "4096", "--encoding", "utf8"});
  EXPECT_TRUE(Contains(forced.err, " File is Parsing ")) << forced.out << forced.err;
  EXPECT_TRUE(Contains(forced.out, "TRIGGERS  [-5]"));
}

TEST(Cli, ShowPrintsOneEscapedLinePerRow) {
  TempDir dir;
  const std::string db = dir.File("shown.db");
  veltrane::test::BuildDatabase(
      db, {"CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT, r REAL, b BLOB)",
           "INSERT INTO t VALUES (1, 'tab' || char(9) || 'nl' || char(10) || 'cr' || char(13) || 'bs\\', 1.5, x'00')",
           "INSERT INTO t VALUES (2, '', -0.0000005, NULL)", "INSERT INTO t VALUES (3, 'plain', 1e20, 7)"});
  const CommandResult r = RunCli({"show", "-q", db, "t"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "id\tv\tr\tb\n"
            "1\ttab\\tnl\\ncr\\rbs\\\\\t1.5\tx'00'\n"
            "2\t\t-5e-07\t\\N\n"
            "3\tplain\t1e+20\t7\n");
}

// A save of the bundled damaged sample: a few lines by default (the summary),
// and with -v every line of the activity log as well.
TEST(Cli, ASaveSaysLittleByDefaultAndEverythingWithVerbose) {
  TempDir dir;
  const std::string source = dir.File("shop_damaged.db");
  // The sample is copied into dir, so the source path printed in the summary and in the log is the
  // temporary copy.
  std::filesystem::copy_file(VELTRANE_TEST_DATA_DIR "/../../samples/shop_damaged.db", source);
  const std::string output = dir.File("out.db");
  // Splits the text at each '\n'. Text after the last newline is dropped, so an unterminated final
  // line would be missing from the result.
  auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
      out.push_back(text.substr(start, nl - start));
    return out;
  };
  const CommandResult plain = RunCli({"save", source, "-o", output});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.err, "");
  const std::vector<std::string> summary = lines(plain.out);
  // By default stdout holds at most 15 lines: the summary header first and the result line last,
  // with stderr left empty.
  EXPECT_LE(summary.size(), 15u) << plain.out;
  EXPECT_EQ(summary.front(), "Summary of " + source + " -> " + output + ": 3 tables, 1 index, 1 view, 1 trigger written");
  EXPECT_EQ(summary.back(), "Result: complete, 1622 rows written");

  // The second save writes to the same output, so it needs --overwrite. -v must leave stdout
  // unchanged and put the log on stderr.
  const CommandResult verbose = RunCli({"save", "-v", source, "-o", output, "--overwrite"});
  ASSERT_EQ(verbose.status, 0) << verbose.err;
  EXPECT_EQ(verbose.out, plain.out);
  const std::vector<std::string> log = lines(verbose.err);
  // Each expected line must match some whole line of the log exactly, including wordings such as
  // "customersis". Order and any extra lines are not checked.
  for (const std::string& line :
       {source + " File is selected for recovery....", std::string(" File is Parsing "), std::string("File page_header is reading"),
        std::string("1 of 27 pages carry no known page type; they are not read as b-tree pages"),
        std::string("Searching File DDL "), std::string("Table customersis found"), std::string("Table productsis found"),
        std::string("Table ordersis found"), std::string("INDEX orders_customer is found"),
        std::string("Veltrane SQLite Database Recovery v17.0: Scanning process for selected file has been completed successfully."),
        std::string("Scanning process for selected file has been completed successfully."), std::string("Creating Database"),
        std::string("Database have total 1622 Entries"), std::string("Table customers contain 200 rows"),
        std::string("Total 200 Rows inserted in table successfully"), std::string("Table products contain 40 rows"),
        std::string("Total 40 Rows inserted in table successfully"), std::string("Table orders contain 1382 rows"),
        std::string("Total 1382 Rows inserted in table successfully"), std::string("Database Table created successfully"),
        std::string("Database Index schema created successfully"), std::string("Database views created successfully"),
        std::string("Database Triggers created successfully"),
        "Veltrane SQLite Database Recovery v17.0: The repaired database has been saved as " + output})
    EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;

  // --log writes the same log into a file; -q keeps only errors.
  const CommandResult logged = RunCli({"save", "-q", source, "-o", output, "--overwrite", "--log", dir.File("log.txt")});
  // -q leaves both streams empty for a run without errors, yet the --log file must get exactly the
  // text that -v printed to stderr.
  EXPECT_EQ(logged.status, 0);
  EXPECT_EQ(logged.out + logged.err, "");
  EXPECT_EQ(ReadFile(dir.File("log.txt")), verbose.err);
}

// A run of equal log lines is written once with its count.
TEST(Cli, RepeatedLogLinesAreCounted) {
  TempDir dir;
  const CommandResult r =
      RunCli({"save", "-v", FixturePath("sqlite3/ps512_utf8__truncate_page.db"), "-o", dir.File("out.db")});
  // Two identical lines in a row must not appear. Instead the line is written once, followed by a
  // count in parentheses.
  EXPECT_EQ(r.err.find("File is corrupted\nFile is corrupted\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("File is corrupted ("), std::string::npos) << r.err;
}

namespace {

using veltrane::test::SqlValue;

// A value as "class:value", reals to 17 digits.
std::string ValueKey(const SqlValue& v) {
  char real[40];
  // The buffer is filled even for values that are not real. %.17g has enough digits that distinct
  // doubles print differently, so a real that reads back with any rounding error fails the
  // comparison.
  std::snprintf(real, sizeof real, "%.17g", v.real);
  switch (v.type) {
    case SQLITE_INTEGER: return "integer:" + std::to_string(v.integer);
    case SQLITE_FLOAT: return std::string("real:") + real;
    case SQLITE_TEXT: return "text:" + v.bytes;
    case SQLITE_BLOB: return "blob:" + v.bytes;
  }
  // Any other type, including NULL, becomes "null".
  return "null";
}

// A field of show's output read back: \N, x'HEX', a number, or an escaped text.
SqlValue ParseShownValue(const std::string& field) {
  SqlValue v;
  // Returning the default SqlValue for \N relies on a default value keying as "null" in ValueKey.
  if (field == "\\N") return v;
  if (field.size() >= 3 && field.rfind("x'", 0) == 0 && field.back() == '\'') {
    v.type = SQLITE_BLOB;
    // Hex pairs run from index 2 up to the closing quote; x'00ff' has size 7, so i takes 2 and 4
    // and gives bytes 0x00 and 0xff.
    for (size_t i = 2; i + 2 < field.size(); i += 2)
      v.bytes.push_back(static_cast<char>(std::stoi(field.substr(i, 2), nullptr, 16)));
    return v;
  }
  char* end = nullptr;
  // An empty field skips the number parse, since strtoll would consume all of "" and call it 0. It
  // becomes empty text, which matches the '' cell in row 7.
  if (!field.empty()) {
    const long long i = std::strtoll(field.c_str(), &end, 10);
    // strtoll must consume the whole field, so "12" is an integer, while "1.5" and "-5e-07" fall
    // through to strtod.
    if (*end == '\0') {
      v.type = SQLITE_INTEGER;
      v.integer = i;
      return v;
    }
    const double d = std::strtod(field.c_str(), &end);
    if (*end == '\0') {
      v.type = SQLITE_FLOAT;
      v.real = d;
      return v;
    }
  }
  v.type = SQLITE_TEXT;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\' || i + 1 == field.size()) {
      v.bytes.push_back(field[i]);
      continue;
    }
    const char e = field[++i];
    v.bytes.push_back(e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : e);
  }
  return v;
}

// The kind of JSON number decides integer or real; a string is text, and an object with "blob"
// holds plain hex with no x'' around it. Anything else, JSON null included, stays the default
// null.
SqlValue JsonToValue(const nlohmann::json& j) {
  SqlValue v;
  if (j.is_number_integer()) {
    v.type = SQLITE_INTEGER;
    v.integer = j.get<int64_t>();
  } else if (j.is_number_float()) {
    v.type = SQLITE_FLOAT;
    v.real = j.get<double>();
  } else if (j.is_string()) {
    v.type = SQLITE_TEXT;
    v.bytes = j.get<std::string>();
  } else if (j.is_object() && j.contains("blob")) {
    v.type = SQLITE_BLOB;
    const std::string hex = j["blob"];
    for (size_t i = 0; i + 1 < hex.size(); i += 2) v.bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return v;
}

}  // namespace

// show and show --json keep every value and its storage class: what they
// print reads back as what SQLite holds.
TEST(Cli, ShowAndJsonReadBackAsTheSameValues) {
  TempDir dir;
  const std::string db = dir.File("values.db");
  // REAL affinity stores 12 in column r as the real 12.0, so show must print it in a form that
  // does not parse back as an integer.
  veltrane::test::BuildDatabase(
      db, {"CREATE TABLE t(id INTEGER PRIMARY KEY, r REAL, v)",
           "INSERT INTO t VALUES (1, 0.1, 0.1), (2, 1e-7, 1e-7), (3, 5.0, 5.0), (4, 1e100, 1e100), (5, NULL, NULL), "
           "(6, -0.5, 'NULL'), (7, 12, ''), (8, 2.5e-300, x'00ff'), (9, 3, 'a' || char(9) || '\\N' || char(10))"});
  // What SQLite holds, as "class:value" per cell.
  std::vector<std::string> want;
  // Rows ordered by id, with columns in the same id, r, v order that show prints.
  for (const auto& row : veltrane::test::QueryRows(db, "SELECT id, r, v FROM t ORDER BY id"))
    for (const auto& v : row) want.push_back(ValueKey(v));

  const CommandResult text = RunCli({"show", "-q", db, "t"});
  ASSERT_EQ(text.status, 0) << text.err;
  std::vector<std::string> got;
  // Skips the header line.
  size_t start = text.out.find('\n') + 1;  // after the header
  for (size_t nl; (nl = text.out.find('\n', start)) != std::string::npos; start = nl + 1) {
    const std::string line = text.out.substr(start, nl - start);
    size_t from = 0;
    for (size_t tab;; from = tab + 1) {
      tab = line.find('\t', from);
      // The last field has tab == npos; substr(from, npos - from) then takes the rest of the line
      // before the loop stops.
      got.push_back(ValueKey(ParseShownValue(line.substr(from, tab - from))));
      if (tab == std::string::npos) break;
    }
  }
  EXPECT_EQ(got, want);

  const CommandResult json = RunCli({"show", "-q", db, "t", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  got.clear();
  // parse throws on malformed output, which fails the test. The document must hold "rows", each
  // with a "values" array in column order.
  const nlohmann::json doc = nlohmann::json::parse(json.out);
  for (const auto& row : doc["rows"])
    for (const auto& v : row["values"]) got.push_back(ValueKey(JsonToValue(v)));
  EXPECT_EQ(got, want);
}

// The progress line stops at its end when the rows outrun their estimate.
TEST(Cli, ProgressNeverPassesItsEnd) {
  // The observer is used directly, with no process run.
  veltrane::ConsoleObserver observer;
  observer.ShowProgress(true);
  // This log line becomes the label printed after the counts.
  observer.AddLogLine("Table t contain 1000500 rows", 0);
  observer.SetProgressRange(1000500);
  // A position one past the range is shown as 1,000,500 of 1,000,500 and 100%.
  observer.SetProgressPos(1000501);
  EXPECT_EQ(observer.ProgressText(), "100% 1,000,500/1,000,500  Table t contain 1000500 rows");
  // 250125 of 1000500 is 25%, padded to three characters, with the counts grouped by commas.
  observer.SetProgressPos(250125);
  EXPECT_EQ(observer.ProgressText(), " 25% 250,125/1,000,500  Table t contain 1000500 rows");
}
