/*
 * Holds the whole command-line documentation as data, the usage lines and an ordered list of
 * sections of terms and texts, and renders it in two ways. HelpText writes plain text,
 * word-wrapped at 79 columns, with item texts aligned at column 26. ManualPage writes the same
 * sections as troff macros, passing every text through Troff. Both read the sections through
 * Sections, so --help and the manual page always hold the same words in the same order.
 */
#include "cli/help.h"

#include <sstream>
#include <vector>

namespace veltrane {

namespace {

// One term and its explanation. Both point at string literals, which live for the whole program.
struct Item {
  const char* term;
  const char* text;
};

struct Section {
  const char* title;  // as in the manual page; --help writes it capitalised with a colon
  const char* intro;  // a paragraph before the items, or nullptr
  // Empty for a section made only of its intro.
  std::vector<Item> items;
};

// The one-line description written in the manual page's NAME section.
const char* const kSummary = "recover tables, indexes, views and triggers from damaged SQLite databases";

// One line per command. HelpText prints them under "Usage: ", and ManualPage prints each as a bold
// line followed by .br in SYNOPSIS.
const char* const kUsageLines[] = {
    "veltrane-recover scan FILE... [--json] [OPTIONS]",
    "veltrane-recover show FILE NAME [--csv | --json] [OPTIONS]",
    "veltrane-recover save FILE... [-o OUT] [--only NAME,...] [--overwrite] [--jobs N] [--json] [OPTIONS]",
    "veltrane-recover dump FILE [OPTIONS]",
    "veltrane-recover export FILE --csv DIR [OPTIONS]",
};

// A function-local static is built on the first call, once even when threads call at the same
// time. Callers get a reference that lives until exit. The order here is the order of both
// outputs.
const std::vector<Section>& Sections() {
  static const std::vector<Section> sections = {
      {"DESCRIPTION",
       "Reads a damaged SQLite 3 or SQLite 2.x database page by page, without the SQLite library, finds the "
       "objects that survive and the rows of every table, and writes them into a new, healthy SQLite 3 "
       "database. The source file is only read, never changed.",
       {}},
      {"COMMANDS",
       nullptr,
       {{"scan FILE...", "Detect the format, scan the file and print the object tree: the file, the groups "
                         "TABLES, INDEXES, VIEWS and TRIGGERS, and their objects with their item data."},
        {"show FILE NAME", "Scan, then print one object: the CREATE statement of an index, view or trigger, or a "
                           "table's rows as tab-separated lines under a header line of the column names: integers "
                           "in decimal, reals in the shortest form that reads back exactly (always with a point or "
                           "an exponent: 5.0, 1e-07), texts with tab, newline, carriage return and backslash "
                           "written \\t, \\n, \\r, \\\\, blobs as x'HEX', NULL as \\N. NAME is the object's "
                           "name as scan lists it; quotes and brackets may be left out, and a name of several "
                           "words may be given unquoted."},
        {"save FILE...", "Scan, then write the recovered objects into a new SQLite 3 database, by default "
                         "\"Repaired_\" + the file name in the file's folder. The database is written as "
                         "OUT.partial beside the output and takes the output's name when the save ends; a save "
                         "that fails leaves nothing, and a second save to the same output is refused while the "
                         "first runs. An object that SQLite cannot create is named on standard error with "
                         "SQLite's reason (exit status 1); the rows of such a table go to a table "
                         "lost_and_found_N where SQLite can make one. With several files, one summary line per "
                         "file; the exit status is the worst of them."},
        {"dump FILE", "Write the recovered database as an SQL script to standard output: the schema, the rows as "
                      "INSERT statements and then the indexes, views and triggers, in one transaction, so that "
                      "'veltrane-recover dump bad.db | sqlite3 good.db' rebuilds it. SQLite checks every CREATE "
                      "statement first: one that is not exactly one statement of its kind is left out, with a "
                      "comment line in the script and a line on standard error (exit status 1). A dump that is "
                      "stopped, or whose file changes while it is read, ends in ROLLBACK."},
        {"export FILE --csv DIR", "Write one CSV file (RFC 4180) per recovered table into DIR: a header line, "
                                  "NULL as an empty field, blobs as hexadecimal."}}},
      {"OPTIONS",
       nullptr,
       {{"-o, --output OUT", "save: write the repaired database to OUT (one FILE only)."},
        {"--only NAMES", "save, dump, export: only the objects named (comma-separated)."},
        {"--overwrite", "save: replace an existing output file without asking."},
        {"-j, --jobs N", "scan, save: recover up to N files at the same time."},
        {"--csv", "show: print the table as CSV instead of tab-separated text."},
        {"--json", "scan, show, save: print one JSON document (scan: what detection found and every object "
                   "with its kind, name, columns, declared types, root page and row count; show: the rows with typed "
                   "values; save: the summary). Several files give one document, an array of the files' "
                   "documents in the order given."},
        {"--no-wal", "ignore FILE-wal beside the file. By default the pages of its complete transactions "
                     "replace the file's own, so the newest committed data is recovered; the log says how many "
                     "frames were applied. Neither file is changed."},
        {"--no-journal", "ignore FILE-journal beside the file. By default a hot journal (left by a transaction "
                         "that never finished) is rolled back as SQLite would: its pages replace the file's own and "
                         "the database gets its size from before the transaction, so only committed data is "
                         "recovered; the log says how many pages were taken from it. With both a journal and a WAL, "
                         "the journal goes first and the WAL's frames over it. Neither file is changed."},
        {"--deleted", "also carve the deleted records and the older versions of "
                      "rows from the unused bytes of the file, the WAL and a rollback journal. scan lists them under "
                      "DELETED RECORDS and counts them per table; show NAME --deleted shows the carved records of "
                      "table NAME (or show NAME__deleted); save, dump and export write each table's carved records "
                      "as the table NAME__deleted: the columns _source, _page, _offset, _commit, _frame, _complete, "
                      "_rowid and _state (where each record was found), then the table's own columns. Live rows "
                      "are never among them. Without --deleted the output holds live rows only."},
        {"-q, --quiet", "print errors only: no progress line, no summary, no damage seen."},
        {"-v, --verbose", "write the activity log to standard error as well."},
        {"--log FILE", "write the activity log into FILE."},
        {"-h, --help", "show this help."},
        {"--version", "show the version."}}},
      {"OVERRIDES",
       "For every command. What is given replaces what detection found. Without them, a file whose header is "
       "destroyed is still parsed: the page size, the start of the database, the text encoding and the bytes "
       "reserved at each page end are inferred from the pages, and a log line (and scan --json, under "
       "\"detected\") says what was inferred.",
       {{"--sqlite-version 2|3", "the file's format."},
        {"--encoding utf8|utf16", "how the file stores text."},
        {"--page-size N", "the page size in bytes."},
        {"--offset N", "byte offset of the database header in the file."}}},
      {"OUTPUT",
       "While a job runs and standard error is a terminal, a progress line is drawn there. Then save and dump "
       "print a summary per file (save on standard output, dump on standard error): the objects written, per "
       "table the rows decoded and written, what could not be written and why, the damage seen while reading "
       "(each message once, with the number of times it came), and the result. scan, show and export name the "
       "damage seen on standard error. Errors go to standard error as \"veltrane-recover: what: reason\", "
       "naming the file. The activity log (the steps of each job, and messages as \"Caption: text\") is "
       "written only with -v or --log; a run of equal lines is written once, with its count. Ctrl-C, SIGTERM "
       "and SIGHUP stop a running job cleanly: a save keeps the rows already written as a valid, partial "
       "database and says so, a dump ends in ROLLBACK; a second signal ends the process at once.",
       {}},
      {"ENVIRONMENT",
       nullptr,
       {{"VELTRANE_SORT_MEMORY", "save: the memory the entries of one table's indexes may take while they are "
                                 "sorted (bytes, or a number with K, M or G; default 256M). Past it, sorted runs "
                                 "go to temporary files beside the output (else in TMPDIR or /tmp); they have no "
                                 "name on the disk and vanish with the process, however it ends."}}},
      {"EXIT STATUS",
       "0 success: everything decoded was written; 1 a file could not be read or recovered, something decoded "
       "could not be written, the job failed or the file changed while it was read (an error line says why); "
       "2 bad usage, bad option values included (a page size SQLite cannot have, an offset past the end of the "
       "file); 128 + the signal's number when a signal stopped the job (130 Ctrl-C, 143 SIGTERM, 129 SIGHUP). "
       "With several files, the highest of their statuses.",
       {}},
      {"EXAMPLES",
       nullptr,
       {{"veltrane-recover scan bad.db", "list what survives."},
        {"veltrane-recover show bad.db customers --csv > customers.csv", "one table as CSV."},
        {"veltrane-recover save bad.db --only customers,orders", "write two tables into Repaired_bad.db."},
        {"veltrane-recover dump bad.db | sqlite3 good.db", "rebuild through the sqlite3 shell."}}},
  };
  return sections;
}

// Word-wraps text at width, each line starting with indent spaces.
void Wrap(std::ostringstream& out, const std::string& text, size_t indent, size_t width, size_t firstColumn) {
  // Splits on any whitespace, so runs of blanks and line breaks in the source text collapse to
  // single spaces.
  std::istringstream words(text);
  std::string word;
  size_t column = firstColumn;
  bool first = true;
  while (words >> word) {
    // A word stays on the current line if it fits within width together with the space before it;
    // otherwise a new line starts at indent. The first word never breaks, and a word longer than
    // the room runs past width. Example: at column 75, a four-letter word needs 75+1+4=80 > 79, so
    // it starts a new line at column 26.
    if (!first && column + 1 + word.size() > width) {
      out << '\n' << std::string(indent, ' ');
      column = indent;
    } else if (!first) {
      out << ' ';
      ++column;
    }
    out << word;
    column += word.size();
    first = false;
  }
  // Ends the last line, so even an empty text gives one line feed.
  out << '\n';
}

// Lowercases each uppercase ASCII letter that does not follow a blank, so only the first letter of
// each word stays a capital: EXIT STATUS becomes Exit Status. The first character is never
// changed.
std::string Capitalised(const char* title) {
  std::string s(title);
  for (size_t i = 1; i < s.size(); ++i)
    if (s[i - 1] != ' ' && s[i] >= 'A' && s[i] <= 'Z') s[i] = static_cast<char>(s[i] + 32);
  return s;
}

// Escapes text for troff: backslashes, and a leading dot or quote.
std::string Troff(const std::string& text) {
  // Besides the backslash, written \e so troff prints one, every hyphen becomes \-, troff's minus
  // sign, which keeps option names such as --json as typed.
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out.push_back(c);
  }
  // A line starting with a dot or an apostrophe would be read by troff as a request. \& is a
  // zero-width character that stops this; only the start of the text needs it, because the texts
  // hold no line breaks.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

}  // namespace

std::string HelpText() {
  std::ostringstream out;
  out << "Usage: ";
  bool first = true;
  for (const char* line : kUsageLines) {
    // Lines after the first are indented seven spaces, the width of "Usage: ", so all the commands
    // line up.
    out << (first ? "" : "       ") << line << '\n';
    first = false;
  }
  for (const Section& s : Sections()) {
    // Titles are stored in capitals, as the manual page uses them; here they are Capitalised and
    // followed by a colon.
    out << '\n' << Capitalised(s.title) << ":\n";
    if (s.intro) {
      // The two spaces just written are why both firstColumn and indent are 2 for the intro.
      out << "  ";
      Wrap(out, s.intro, 2, 79, 2);
    }
    for (const Item& item : s.items) {
      const std::string term = std::string("  ") + item.term;
      // A term is padded to column 26 so that its text starts on the same line. A term of 26
      // characters or more, counting its two-space indent, puts the text on the next line at
      // column 26. Example: -o, --output OUT is 18 characters with the indent, so 8 spaces follow
      // it.
      if (term.size() < 26) {
        out << term << std::string(26 - term.size(), ' ');
        Wrap(out, item.text, 26, 79, 26);
      } else {
        out << term << '\n' << std::string(26, ' ');
        Wrap(out, item.text, 26, 79, 26);
      }
    }
  }
  return out.str();
}

// Writes man macros: .TH with the title, section 1 and kVersionNumber, then NAME, SYNOPSIS, and
// one .SH per section under its capital title. Each item becomes a .TP tagged paragraph with a
// bold term.
std::string ManualPage() {
  std::ostringstream out;
  // This hyphen is written as \- by hand, since the title does not pass through Troff.
  out << ".TH VELTRANE\\-RECOVER 1 \"\" \"veltrane-recover " << kVersionNumber << "\" \"User Commands\"\n";
  out << ".SH NAME\nveltrane\\-recover \\- " << Troff(kSummary) << "\n";
  out << ".SH SYNOPSIS\n";
  // .br ends each usage line, so troff keeps them one per line instead of filling them into a
  // paragraph.
  for (const char* line : kUsageLines) out << ".B " << Troff(line) << "\n.br\n";
  for (const Section& s : Sections()) {
    out << ".SH " << s.title << "\n";
    if (s.intro) out << Troff(s.intro) << "\n";
    for (const Item& item : s.items) out << ".TP\n.B " << Troff(item.term) << "\n" << Troff(item.text) << "\n";
  }
  return out.str();
}

}  // namespace veltrane
