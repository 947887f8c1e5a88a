// Carved records: deleted and superseded records found in the bytes of a
// file that no live row uses (freeblocks, unallocated space, free pages,
// older page images), each with where it was found.
//
// A table's carved records are written as the table <table>__deleted: the
// provenance columns first, then the table's own columns.
//
//   column     value
//   ---------  ------------------------------------------------------------
//   _source    where the bytes lie (CarveSourceName)
//   _page      the database page the record was found on
//   _offset    byte offset of the record's cell in the file read: the
//              database, or the WAL or rollback journal for those sources
//   _commit    WAL: the commit of the frame (1 = the log's first; 0 = the
//              database file's own copy of a page the WAL replaced); NULL
//              otherwise
//   _frame     WAL: the frame (from 1); journal: the page image (from 1)
//   _complete  1 when every value of the record was read, 0 when cut short
//   _rowid     the record's rowid, NULL when it was overwritten or the table
//              has none (WITHOUT ROWID)
//   _state     'deleted', or 'older version' when a live row has its rowid
//              (or primary key) with other values
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/parser.h"

namespace veltrane {
class RecoverySession;
}

namespace veltrane {

enum class CarveSource : uint8_t {
  Freeblock,     // a freeblock of a b-tree page
  Unallocated,   // unused space of a b-tree page, or a page nothing uses
  Freelist,      // a freelist trunk or leaf page
  BeyondEnd,     // a page past the database size in the header
  OverflowTail,  // the unused end of the last page of an overflow chain
  Wal,           // an older page image of the WAL
  Journal,       // a page image of the rollback journal
};
// "freeblock", "unallocated", "freelist", "beyond-end", "overflow", "wal", "journal".
const char* CarveSourceName(CarveSource source);

enum class CarvedState : uint8_t { Deleted, OlderVersion };

struct CarvedRecord {
  int32_t table = -1;  // position of its table in the model
  CarveSource source = CarveSource::Unallocated;
  uint32_t page = 0;
  uint64_t offset = 0;
  uint32_t commit = 0;  // 0: none
  uint32_t frame = 0;   // 0: none
  bool complete = true;
  bool rowidKnown = false;
  int64_t rowid = 0;
  CarvedState state = CarvedState::Deleted;
  RecoveredRow row;  // one value per table column, in table order
};

// Receives carved records; false when the record was not taken (the carve
// goes on).
class CarvedRecordSink {
 public:
  virtual ~CarvedRecordSink() = default;
  virtual bool Carved(const CarvedRecord& record) = 0;
};

// The provenance columns in order.
inline constexpr const char* kProvenanceColumns[] = {"_source",   "_page",  "_offset", "_commit",
                                                     "_frame",    "_complete", "_rowid", "_state"};
inline constexpr size_t kProvenanceCount = sizeof kProvenanceColumns / sizeof kProvenanceColumns[0];
// Their declared types in a created table.
inline constexpr const char* kProvenanceTypes[] = {"TEXT", "INTEGER", "INTEGER", "INTEGER",
                                                   "INTEGER", "INTEGER", "INTEGER", "TEXT"};

// The provenance column names for a table of these column names (unquoted):
// each gets more leading underscores while a column of the table has its
// name (ASCII case ignored).
std::vector<std::string> ProvenanceColumnNames(const std::vector<std::string>& tableColumns);

// "<table>__deleted" for an unquoted table name.
std::string DeletedTableName(const std::string& table);
// The unquoted name of table k of the model.
std::string UnquotedTableName(const sqlite_base& model, int32_t k);

// After a scan that carved: logs per table how many records were found and
// adds the group DELETED RECORDS to the tree, one item per table that has
// any ("<table>__deleted", its data the table's position).
void HandOverCarvedTables(const sqlite_base& model, RecoverySession& session);

// The row of a <table>__deleted table: the provenance values, then the
// record's own.
RecoveredRow DeletedTableRow(const CarvedRecord& record);

// The column names of table k's <table>__deleted (unquoted): the provenance
// columns, then the table's own.
std::vector<std::string> DeletedTableColumns(const sqlite_base& model, int32_t k);
// The statement that creates it: the provenance columns with their types,
// then the table's columns with their declared types and nothing else (no
// key, constraint, default or generated expression: a deleted record need
// not agree with them, and older versions share keys).
std::string DeletedTableStatement(const sqlite_base& model, int32_t k);

// Hands each carved record on to a row sink as the row of its
// <table>__deleted.
class DeletedRowsInto : public CarvedRecordSink {
 public:
  explicit DeletedRowsInto(RowSink& rows) : rows_(rows) {}
  bool Carved(const CarvedRecord& record) override;
  uint64_t written() const { return written_; }

 private:
  RowSink& rows_;
  uint64_t written_ = 0;
};

}  // namespace veltrane
