#include "parsers/parser_factory.h"

#include "sqlite2/sqlite_ver2.h"
#include "sqlite3/sqlite_ver3.h"

namespace veltrane {

std::unique_ptr<sqlite_base> MakeParser(FormatVersion formatVersion) {
  switch (formatVersion) {
    case FormatVersion::Sqlite2: return std::make_unique<sqlite_ver2>();
    case FormatVersion::Sqlite3: return std::make_unique<sqlite_ver3>();
    case FormatVersion::None: break;
  }
  return nullptr;
}

}  // namespace veltrane
