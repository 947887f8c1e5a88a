// SQL scripts read by the sqlite3 shell (`dump | sqlite3`): how a statement
// that SQLite accepts as one statement is written so that the shell reads it
// as that one statement, and nothing of it as one of its own commands.
//
// The shell reads its input line by line and collects lines until they end
// a statement. A line that starts with "." (or "#") while nothing is
// collected is a shell command (".system", ".shell", ".output", ...) or a
// comment. Three things end or empty the collection early:
//   - lines of blanks and comments before anything else are dropped;
//   - a line that is only "go" or "/" (blanks and comments aside), outside
//     quotes and comments, ends the statement collected so far;
//   - a ";" that completes a statement (outside quotes, comments and
//     trigger bodies).
// ScriptStatement removes what comes before the statement's first word,
// writes an empty comment in front of every line that the shell could read
// as "go" or "/" (or that starts with "." or "#"), and ends the statement
// with a ";" that no comment swallows; a comment changes nothing of what
// SQLite makes of the statement.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "output/repaired_database.h"

namespace veltrane {

// statement (one statement, checked by the library) as script lines, ending
// in ";\n".
std::string ScriptStatement(std::string_view statement);

// A comment line of the script ("-- " + text + "\n"): control characters
// escaped, so that the comment is one line.
std::string ScriptComment(std::string_view text);

// An SQL expression whose value is exactly the text, as the shell reads it
// back: 'it''s'; a text with a carriage return or a line feed (the shell
// drops a carriage return before a line feed) as replace(...) with char(13)
// and char(10), the way sqlite3's own .dump writes it; a text with a NUL as
// CAST(X'...' AS TEXT) of its bytes in the database's encoding (1 UTF-8,
// 2 UTF-16le, 3 UTF-16be).
std::string ScriptText(std::string_view text, int encoding = 1);

// The schema statements of a script, each checked by the library before it
// is written: an in-memory database runs the statements that passed, so
// that the tables an index or a trigger names exist for its check.
class ScriptSchema {
 public:
  ScriptSchema();
  ScriptSchema(const ScriptSchema&) = delete;
  ScriptSchema& operator=(const ScriptSchema&) = delete;

  struct Checked {
    bool ok = false;
    std::string name;    // ok: the object's name as the library has it
    std::string script;  // ok: the statement as script lines (ScriptStatement)
    std::string reason;  // !ok: why it is left out
    // When the shell would not store the text as it stands (a carriage
    // return before a line feed), or runs it only with stand-ins for
    // collations or functions that it does not know either (script then
    // names BINARY for the collations and NULL for the calls): the
    // statements that put the text as found into the schema once the rows
    // are in, for the end of the script.
    std::string restore;
  };
  // Checks text as exactly one statement that creates an object of kind
  // (RepairedDatabase::Run); when it passes, the object exists from now on.
  Checked Check(const std::string& text, SchemaKind kind);
  // The tables that exist so far (as the library names them).
  std::vector<std::string> TableNames() { return memory_.TableNames(); }
  // The collations and functions that needed stand-ins so far.
  const std::vector<std::string>& standInCollations() const { return memory_.standInCollations(); }
  const std::vector<std::string>& standInFunctions() const { return memory_.standInFunctions(); }

 private:
  RepairedDatabase memory_;
  DbResult opened_;
};

// True when the shell could read line (without its line feed) as "go" or
// "/", the statement terminators of other databases.
bool IsShellTerminatorLine(std::string_view line);

}  // namespace veltrane
