// dump: the recovered objects as one SQL script for the sqlite3 shell.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "core/job_summary.h"
#include "core/session.h"

namespace veltrane {

struct DumpOutcome {
  // One line per object left out: "the view v is left out: <reason>".
  std::vector<std::string> leftOut;
  // The script ends in COMMIT; else it ends in ROLLBACK (after a comment
  // saying why), so that loading it changes nothing.
  bool committed = false;
  std::string failure;  // why it was not committed
  // What the script writes, table by table, and what it could not.
  JobSummary summary;
};

// Writes the objects of items to out as one transaction that gives the
// database the save gives: the source's page size, auto-vacuum mode and
// encoding first, then the CREATE TABLE statements, the rows as INSERT
// statements (rowids kept, generated columns left to SQLite), SQLite's own
// tables (sqlite_sequence, sqlite_stat1, ...) with the source's rows, then
// the indexes, views and triggers, and last the schema rows that the shell
// cannot make by itself (a virtual table whose module is missing, a text
// with a carriage return, or one that names a collation or function the
// library does not know). Every CREATE statement is checked by the library
// first (ScriptSchema); a table whose statement fails is made from its
// columns, else its rows go to a lost_and_found table, as the save does;
// another object that fails is written as a comment line instead. The rows
// are decoded as a job of the session. A job that is stopped, a source that
// changed while it was read, or a write that failed ends the script in
// ROLLBACK. statements (for checks) receives every statement written, as
// written, in order.
DumpOutcome WriteDump(RecoverySession& session, const std::vector<TreeItemId>& items, FILE* out,
                      std::vector<std::string>* statements = nullptr);

}  // namespace veltrane
