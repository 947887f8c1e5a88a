/*
 * Builds the parser for a format version. Each parser type is wrapped so that SaveDatabase ignores
 * its path argument and passes the parser and its format to SaveRepairedDatabase.
 */
#include "parsers/parser_factory.h"

#include "output/save_flow.h"
#include "sqlite2/sqlite_ver2.h"
#include "sqlite3/sqlite_ver3.h"

namespace veltrane {

namespace {

// A parser of one format whose save is the output's.
template <typename Parser, FormatVersion kFormat>
class SavingParser final : public Parser {
 public:
  bool SaveDatabase(const std::string&) override { return SaveRepairedDatabase(*this, kFormat); }
};

}  // namespace

std::unique_ptr<sqlite_base> MakeParser(FormatVersion formatVersion) {
  switch (formatVersion) {
    case FormatVersion::Sqlite2: return std::make_unique<SavingParser<sqlite_ver2, FormatVersion::Sqlite2>>();
    case FormatVersion::Sqlite3: return std::make_unique<SavingParser<sqlite_ver3, FormatVersion::Sqlite3>>();
    case FormatVersion::None: break;
  }
  // Reached for FormatVersion::None and for any value the switch does not list, so the caller gets
  // no parser.
  return nullptr;
}

}  // namespace veltrane
