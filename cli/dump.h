// dump: the recovered objects as one SQL script for the sqlite3 shell.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "core/session.h"

namespace veltrane {

struct DumpOutcome {
  // One line per object left out: "the view v is left out: <reason>".
  std::vector<std::string> leftOut;
  // The script ends in COMMIT; else it ends in ROLLBACK (after a comment
  // saying why), so that loading it changes nothing.
  bool committed = false;
  std::string failure;  // why it was not committed
};

// Writes the objects of items to out as one transaction: the CREATE TABLE
// statements, the rows as INSERT statements, then the indexes, views and
// triggers. Every CREATE statement is checked by the library first
// (ScriptSchema); one that fails is written as a comment line instead. The
// rows are decoded as a job of the session. A job that is stopped, a source
// that changed while it was read, or a write that failed ends the script in
// ROLLBACK. statements (for checks) receives every statement written, as
// written, in order.
DumpOutcome WriteDump(RecoverySession& session, const std::vector<TreeItemId>& items, FILE* out,
                      std::vector<std::string>* statements = nullptr);

}  // namespace veltrane
