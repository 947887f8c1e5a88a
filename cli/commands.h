// The command line's commands: scan, show, save, dump and export, over one
// file or (scan, save) several, with Ctrl-C, SIGTERM and SIGHUP turned into
// the stop request.
#pragma once

#include "cli/options.h"

namespace veltrane {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
// Stopped by a signal: 128 + its number (130 Ctrl-C, 143 SIGTERM, 129 SIGHUP).

// Runs the command of options and returns the exit status (the worst of all files).
int RunCommand(const Options& options);

// Installs the handler of SIGINT, SIGTERM and SIGHUP: the first of them
// stops the running jobs cleanly, a second one ends the process at once.
void InstallInterruptHandler();

}  // namespace veltrane
