// veltrane-recover: the command-line front end. See cli/help.cpp for what it
// does; exit status 0 success, 1 the file could not be recovered or the job
// failed, 2 bad usage, 128 + the signal's number when a signal stopped it.
#include <unistd.h>

#include <cstdio>

#include "cli/commands.h"
#include "cli/options.h"

int main(int argc, char** argv) {
  // Rows go to a file or pipe in large writes; a terminal keeps its lines.
  if (::isatty(STDOUT_FILENO) != 1) std::setvbuf(stdout, nullptr, _IOFBF, 1 << 20);
  veltrane::Options options;
  if (const auto status = veltrane::ParseArguments(argc, argv, options)) return *status;
  veltrane::InstallInterruptHandler();
  return veltrane::RunCommand(options);
}
