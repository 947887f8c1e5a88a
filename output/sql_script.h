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

#include "output/repaired_database.h"

namespace veltrane {

// statement (one statement, checked by the library) as script lines, ending
// in ";\n".
std::string ScriptStatement(std::string_view statement);

// A comment line of the script ("-- " + text + "\n"): control characters
// escaped, so that the comment is one line.
std::string ScriptComment(std::string_view text);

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
  };
  // Checks text as exactly one statement that creates an object of kind
  // (RepairedDatabase::Run); when it passes, the object exists from now on.
  Checked Check(const std::string& text, SchemaKind kind);

 private:
  RepairedDatabase memory_;
  DbResult opened_;
};

// True when the shell could read line (without its line feed) as "go" or
// "/", the statement terminators of other databases.
bool IsShellTerminatorLine(std::string_view line);

}  // namespace veltrane
