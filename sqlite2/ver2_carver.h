// The carver of SQLite 2 files: the deleted and superseded rows of a
// scanned SQLite 2 file, found in the bytes no live row uses, each with
// where it was found.
//
//   place                           read as
//   ------------------------------  -------------------------------------------
//   page of a live table's tree     its free blocks
//   freelist leaf, a page no tree   the whole page after its 8-byte header
//   reaches
//   freelist trunk page             everything after its list of leaf pages
//
// A SQLite 2 cell freed into a free block loses only its first 4 bytes (the
// left child page) to the block's header {u16 size, u16 next}: the key and
// data sizes, the row number and the record stand whole, so a freed row
// comes back whole with its rowid. Cells are 4-byte aligned; a cell is
// taken when its key is a row number (4 bytes), its data fits where it lies
// (an overflow chain only over pages no live structure uses) and its record
// is sound as SQLite 2 writes it. It goes to the table that owns the page
// when its column count is that table's, else to the one table of that
// column count (whose INTEGER PRIMARY KEY field, if any, is empty).
//
// The live rows decide, as for SQLite 3 files: a record equal to a live row
// (balancing copies cells to new pages and frees the old ones) is dropped,
// one with a live row's rowid and other values is an older version, the
// rest are deleted. Rows of a table dropped since have no table to go to
// and are not reported.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/carved_records.h"

namespace veltrane {

class sqlite_ver2;

// Hands every carved record of `table` (-1: of every table) to sink, in
// page order; false when stopped.
bool CarveVer2Records(sqlite_ver2& parser, int32_t table, CarvedRecordSink& sink, const std::atomic<bool>& stop);

}  // namespace veltrane
