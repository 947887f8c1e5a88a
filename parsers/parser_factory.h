// Creates the parser of a format version, the factory that front ends hand
// to RecoverySession; none for FormatVersion::None. The parsers read their
// format and know nothing of the repaired database: the parser made here
// saves through the output's save flow (SaveRepairedDatabase), which drives
// it through the parser interface.
#pragma once

#include <memory>

#include "core/observer.h"
#include "core/parser.h"

namespace veltrane {

std::unique_ptr<sqlite_base> MakeParser(FormatVersion formatVersion);

}  // namespace veltrane
