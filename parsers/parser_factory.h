// Creates the parser of a format version, the factory that front ends hand to
// RecoverySession; none for FormatVersion::None.
#pragma once

#include <memory>

#include "core/observer.h"
#include "core/parser.h"

namespace veltrane {

std::unique_ptr<sqlite_base> MakeParser(FormatVersion formatVersion);

}  // namespace veltrane
