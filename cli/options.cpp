/*
 * Turns argv into an Options record. getopt_long walks the arguments once: each option fills its
 * field, and each non-option word is collected as positional text. The first positional word must
 * be one of five commands, and the rest become files, a name or a CSV folder, depending on the
 * command. Options that do not belong to the command are then refused. Each usage error prints one
 * message to stderr and yields status 2, while help, version and manual output yield 0.
 */
#include "cli/options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/help.h"
#include "core/observer.h"
#include "core/text.h"

namespace veltrane {

namespace {

constexpr int kUsage = 2;

// Accepts only plain decimals. Text must start with a digit, so "-1", "+5" and " 5" are refused
// even though strtoull takes them. Trailing text such as "12x" fails the end check, an empty
// string fails the first test, and a value too large for unsigned long long sets errno.
bool ParseNumber(const char* text, uint64_t& value) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0') return false;
  value = v;
  return true;
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "veltrane-recover: %s\nTry 'veltrane-recover --help'.\n", message.c_str());
  return kUsage;
}

// Splits on commas, trims each item and drops empty ones, so "a, ,b," gives {"a","b"} and "" gives
// none. The loop runs while start <= size so that the text after the last comma is read. For "a,b"
// the second pass finds no comma, takes "b", and start becomes 4, which ends the loop.
std::vector<std::string> SplitNames(const std::string& list) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    const std::string_view item = Trim(std::string_view(list).substr(start, comma - start));
    if (!item.empty()) names.emplace_back(item);
    start = comma + 1;
  }
  return names;
}

}  // namespace

std::optional<int> ParseArguments(int argc, char** argv, Options& options) {
  // Long options without a letter are numbered from 1000, above every character code, so the
  // default branch can tell them apart from short options through optopt.
  enum {
    kOnly = 1000, kOverwrite, kVersion, kSqliteVersion, kEncoding, kPageSize, kOffset, kCsv, kJson, kManual,
    kNoWal, kNoJournal, kDeleted, kLog
  };
  static const option longOptions[] = {
      {"output", required_argument, nullptr, 'o'},
      {"only", required_argument, nullptr, kOnly},
      {"overwrite", no_argument, nullptr, kOverwrite},
      {"jobs", required_argument, nullptr, 'j'},
      {"csv", no_argument, nullptr, kCsv},
      {"json", no_argument, nullptr, kJson},
      {"quiet", no_argument, nullptr, 'q'},
      {"verbose", no_argument, nullptr, 'v'},
      {"log", required_argument, nullptr, kLog},
      {"no-wal", no_argument, nullptr, kNoWal},
      {"no-journal", no_argument, nullptr, kNoJournal},
      {"deleted", no_argument, nullptr, kDeleted},
      {"sqlite-version", required_argument, nullptr, kSqliteVersion},
      {"encoding", required_argument, nullptr, kEncoding},
      {"page-size", required_argument, nullptr, kPageSize},
      {"offset", required_argument, nullptr, kOffset},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, kVersion},
      {"manual-page", no_argument, nullptr, kManual},
      {nullptr, 0, nullptr, 0}};
  std::vector<std::string> positional;
  // opterr = 0 silences getopt's own messages so errors go through UsageError. optind = 1 restarts
  // the scan from the first argument on every call.
  opterr = 0;
  optind = 1;
  int c;
  // The leading '-' makes getopt_long return each non-option word as code 1 with optarg set, so
  // options may come before, between or after the command and files.
  while ((c = getopt_long(argc, argv, "-o:j:qvh", longOptions, nullptr)) != -1) {
    uint64_t number = 0;
    switch (c) {
      case 1:
        positional.emplace_back(optarg);
        break;
      case 'o':
        options.output = optarg;
        break;
      case kOnly:
        // Repeated --only options add up.
        for (auto& n : SplitNames(optarg)) options.only.push_back(std::move(n));
        break;
      case kOverwrite:
        options.overwrite = true;
        break;
      case 'j':
        // Zero, values above 256 and non-numbers are refused, so "-j 8" gives 8 jobs.
        if (!ParseNumber(optarg, number) || number == 0 || number > 256)
          return UsageError(std::string("--jobs takes a number from 1 to 256, not '") + optarg + "'");
        options.jobs = static_cast<unsigned>(number);
        break;
      case kCsv:
        options.csv = true;
        break;
      case kJson:
        options.json = true;
        break;
      case 'q':
        options.verbosity = Options::Verbosity::Quiet;
        break;
      case 'v':
        options.verbosity = Options::Verbosity::Verbose;
        break;
      case kLog:
        if (*optarg == '\0') return UsageError("--log takes a FILE");
        options.logFile = optarg;
        break;
      case kNoWal:
        options.noWal = true;
        break;
      case kNoJournal:
        options.noJournal = true;
        break;
      case kDeleted:
        options.deleted = true;
        break;
      case kSqliteVersion:
        if (std::strcmp(optarg, "2") == 0)
          options.manual.formatVersion = FormatVersion::Sqlite2;
        else if (std::strcmp(optarg, "3") == 0)
          options.manual.formatVersion = FormatVersion::Sqlite3;
        else
          return UsageError(std::string("--sqlite-version takes 2 or 3, not '") + optarg + "'");
        break;
      case kEncoding:
        if (EqualsIgnoreCaseAscii(optarg, "utf8") || EqualsIgnoreCaseAscii(optarg, "utf-8"))
          options.manual.utf16 = false;
        else if (EqualsIgnoreCaseAscii(optarg, "utf16") || EqualsIgnoreCaseAscii(optarg, "utf-16"))
          options.manual.utf16 = true;
        else
          return UsageError(std::string("--encoding takes utf8 or utf16, not '") + optarg + "'");
        break;
      case kPageSize:
        // What SQLite writes: a power of two from 512 to 65536.
        if (!ParseNumber(optarg, number) || number < 512 || number > 65536 || (number & (number - 1)) != 0)
          return UsageError(std::string("--page-size takes a power of two from 512 to 65536, not '") + optarg + "'");
        options.manual.pageSize = number;
        break;
      case kOffset:
        if (!ParseNumber(optarg, number))
          return UsageError(std::string("--offset takes a byte offset, not '") + optarg + "'");
        options.manual.headerOffset = number;
        break;
      // Help, version and the manual page return before any command check, so "--help" needs no
      // command.
      case 'h':
        std::fputs(HelpText().c_str(), stdout);
        return 0;
      case kVersion:
        std::printf("veltrane-recover %s (%s)\n", kVersionNumber, kAppTitle);
        return 0;
      case kManual:
        std::fputs(ManualPage().c_str(), stdout);
        return 0;
      default: {
        // getopt sets optopt to the option that lacks its value, 0 for an unknown long one.
        const std::string given = argv[optind - 1];
        // optopt at or above kOnly is a long option from the table, reported as lacking its value.
        // argv[optind - 1] is the argument just read, shown as the user typed it.
        if (optopt == 'o' || optopt == 'j' || optopt >= kOnly)
          return UsageError("option '" + given + "' needs a value");
        if (optopt != 0 && optopt < 256) return UsageError(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
        return UsageError("unknown option '" + given + "'");
      }
    }
  }
  // After "--": names only.
  for (int i = optind; i < argc; ++i) positional.emplace_back(argv[i]);

  // Fields set by earlier options stay in options even when a usage error returns from here on.
  if (positional.empty()) return UsageError("no command given");
  options.command = positional[0];
  positional.erase(positional.begin());
  const std::string& cmd = options.command;
  if (cmd != "scan" && cmd != "show" && cmd != "save" && cmd != "dump" && cmd != "export")
    return UsageError("unknown command '" + cmd + "'");
  if (positional.empty()) return UsageError(cmd + " needs a FILE");

  // Words after NAME are joined with single spaces, so "show a.db my table" gives the name "my
  // table".
  if (cmd == "show") {
    if (positional.size() < 2) return UsageError("show needs a FILE and a NAME");
    options.files = {positional[0]};
    // show FILE my table: a name of several words may be given unquoted.
    options.name = positional[1];
    for (size_t i = 2; i < positional.size(); ++i) options.name += " " + positional[i];
  } else if (cmd == "dump") {
    if (positional.size() != 1) return UsageError("dump takes one FILE");
    options.files = positional;
  } else if (cmd == "export") {
    // export FILE --csv DIR: DIR arrives as the second positional argument.
    if (!options.csv || positional.size() != 2) return UsageError("export needs a FILE and --csv DIR");
    options.files = {positional[0]};
    options.csvDir = positional[1];
  } else {
    options.files = positional;
  }

  // Options that belong to some commands only.
  auto only = [&](bool given, std::initializer_list<const char*> commands) -> bool {
    if (!given) return true;
    for (const char* c2 : commands)
      if (cmd == c2) return true;
    return false;
  };
  if (!only(!options.output.empty(), {"save"})) return UsageError("-o belongs to save");
  if (!only(options.overwrite, {"save"})) return UsageError("--overwrite belongs to save");
  if (!only(!options.only.empty(), {"save", "dump", "export"}))
    return UsageError("--only belongs to save, dump and export");
  // Compared with 1 because an explicit "-j 1" cannot be told from the default, so it passes with
  // any command.
  if (!only(options.jobs > 1, {"scan", "save"})) return UsageError("--jobs belongs to scan and save");
  if (!only(options.json, {"scan", "show", "save"})) return UsageError("--json belongs to scan, show and save");
  if (!only(options.csv, {"show", "export"})) return UsageError("--csv belongs to show and export");
  if (options.csv && options.json) return UsageError("--csv and --json exclude each other");
  // Checked after the file list is built: "save a.db b.db -o out" is refused, while "save a.db -o
  // out" passes.
  if (!options.output.empty() && options.files.size() > 1) return UsageError("-o takes one FILE only");
  return std::nullopt;
}

}  // namespace veltrane
