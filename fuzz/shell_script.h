// How the sqlite3 shell (version 3.40 and later) reads a script from its
// standard input, line by line: which lines it takes as its own commands and
// which texts it hands to the library as SQL. Written after the shell's
// process_input() (quickscan, the "go" and "/" terminator lines,
// sqlite3_complete), for checks of the scripts the tool writes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veltrane::fuzz {

struct ShellReading {
  std::vector<std::string> commands;  // lines read as "." commands
  std::vector<std::string> sql;       // texts run as SQL, in order
  bool nul = false;                   // the script holds a NUL byte (the shell loses what follows it)
};

ShellReading ReadLikeTheShell(std::string_view script);

}  // namespace veltrane::fuzz
