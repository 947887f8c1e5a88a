/*
 * Replays how the sqlite3 shell splits a script into dot commands and SQL texts. ReadLikeTheShell
 * walks the script a line at a time and carries a QuickScan state across lines: its low byte is
 * the character an open quote or block comment waits for, kHasDark marks that something other than
 * white space and comments was seen, and kEndingSemi that the last such thing was a semicolon. A
 * statement ends only when that state says it ends in a semicolon and sqlite3_complete agrees; a
 * line of only "go" or "/" stands for a semicolon.
 */
#include "fuzz/shell_script.h"

#include <sqlite3.h>

namespace veltrane::fuzz {

namespace {

// The shell's QuickScanState: the character a quote or comment waits for in
// the low byte, and two flags.
constexpr unsigned kHasDark = 0x100;
constexpr unsigned kEndingSemi = 0x200;

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool InPlain(unsigned qss) { return (qss & 0xff) == 0; }
bool PlainWhite(unsigned qss) { return (qss & ~kEndingSemi) == 0; }
bool SemiTerminated(unsigned qss) { return (qss & ~kHasDark) == kEndingSemi; }

unsigned QuickScan(std::string_view line, unsigned qss) {
  char wait = static_cast<char>(qss & 0xff);
  size_t i = 0;
  while (i < line.size()) {
    if (wait == 0) {
      const char c = line[i++];
      if (IsSpace(c)) continue;
      // A "--" comment runs to the line's end; returning the state unchanged keeps a kEndingSemi
      // set before it.
      if (c == '-' && i < line.size() && line[i] == '-') return qss;  // to the end of the line
      if (c == ';') {
        qss |= kEndingSemi;
        continue;
      }
      if (c == '/' && i < line.size() && line[i] == '*') {
        ++i;
        wait = '*';
        // The flags stay: a comment is not dark and leaves a preceding semicolon in force.
        qss = (qss & ~0xffu) | '*';
        continue;
      }
      if (c == '[' || c == '`' || c == '\'' || c == '"') {
        wait = c == '[' ? ']' : c;
        // An open quote resets the flags to kHasDark alone: a semicolon before it no longer ends
        // the text.
        qss = kHasDark | static_cast<unsigned char>(wait);
        continue;
      }
      qss = (qss & ~kEndingSemi) | kHasDark;
    } else {
      const char c = line[i++];
      if (c != wait) continue;
      if (wait == '*') {
        if (i >= line.size() || line[i] != '/') continue;
        ++i;
      } else if (wait != ']' && i < line.size() && line[i] == wait) {
        ++i;
        continue;
      }
      wait = 0;
      qss &= ~0xffu;
    }
  }
  return qss;
}

bool IsCommandTerminator(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && IsSpace(line[i])) ++i;
  if (i < line.size() && line[i] == '/')
    i += 1;
  else if (i + 1 < line.size() && (line[i] | 0x20) == 'g' && (line[i + 1] | 0x20) == 'o')
    i += 2;
  else
    return false;
  // After the "/" or "go" only white space and comments may follow: "  GO -- end" scans to 0,
  // while "go;" or "gone" do not.
  return QuickScan(line.substr(i), 0) == 0;
}

bool Complete(const std::string& sql) { return sqlite3_complete(sql.c_str()) != 0; }

}  // namespace

ShellReading ReadLikeTheShell(std::string_view script) {
  ShellReading reading;
  reading.nul = script.find('\0') != std::string_view::npos;
  std::string sql;
  bool collecting = false;
  unsigned qss = 0;
  size_t start = 0;
  while (start < script.size()) {
    size_t end = script.find('\n', start);
    std::string line(script.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    start = end == std::string_view::npos ? script.size() : end + 1;
    // A CR is dropped only before a LF, not from a last line without one.
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.pop_back();

    // Outside a quote or comment, a terminator line becomes ";" when nothing is collected or the
    // SQL so far plus a semicolon is complete.
    if (InPlain(qss) && IsCommandTerminator(line) && (!collecting || Complete(sql + ";"))) line = ";";
    qss = QuickScan(line, qss);
    // Blank and comment-only lines outside a statement are skipped.
    if (PlainWhite(qss) && !collecting) {
      qss = 0;
      continue;
    }
    // Dot commands and "#" lines count only at the start of a statement; "#" lines are dropped.
    if (!collecting && !line.empty() && (line[0] == '.' || line[0] == '#')) {
      if (line[0] == '.') reading.commands.push_back(line);
      qss = 0;
      continue;
    }
    if (!collecting) {
      size_t i = 0;
      while (i < line.size() && IsSpace(line[i])) ++i;
      sql = line.substr(i);
      collecting = true;
    } else {
      sql += "\n" + line;
    }
    if (SemiTerminated(qss) && Complete(sql)) {
      reading.sql.push_back(sql);
      collecting = false;
      qss = 0;
    } else if (PlainWhite(qss)) {
      collecting = false;
      qss = 0;
    }
  }
  // An unfinished statement at the end of the script is still handed on as SQL.
  if (collecting) reading.sql.push_back(sql);
  return reading;
}

}  // namespace veltrane::fuzz
