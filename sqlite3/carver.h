// The carver: deleted and superseded records of a scanned SQLite 3 file,
// found in the bytes that no live row uses, each with where it was found.
//
// Where records survive, and how each place is read:
//
//   place                        read as
//   ---------------------------  ---------------------------------------------
//   live b-tree page             the gap between the cell pointers and the
//                                cells, and every freeblock
//   freelist leaf, a page no     its cells (when its old b-tree header still
//   tree reaches, beyond-end     stands), its gap and freeblocks; else the
//   page                         whole page
//   freelist trunk page          everything after its list of leaf pages
//   overflow page of a live row  the bytes after the end of the row's payload
//                                on the chain's last page
//   older WAL frame              the page image as a freelist leaf
//
// A freed cell that starts a freeblock lost its first 4 bytes to the
// freeblock's header (next freeblock, size): the payload length and rowid
// varints and the start of the record header. Its record is rebuilt from
// the schema of the table it fits: the remaining serial types give the
// header, the freeblock's size the missing first type when that is not the
// rowid alias's NULL.
//
// Every record found is given to the table whose schema it fits best (the
// number of fields, the storage classes against the declared types; the
// table that owns the page decides between equals). Then the live rows
// decide: a record equal to a live row is a stale copy (page splits and
// rebalancing leave them) and is dropped; one with a live row's rowid (or
// primary key) and other values is an older version; the rest are deleted.
// The same record found twice is reported once: the copy with its rowid
// wins over one whose rowid was overwritten.
//
// Two passes over the pages: the first gathers fingerprints of the records
// found (their rowids and value hashes), a walk of the live rows of the
// tables concerned sets them against the live rows, and the second pass
// hands the records over. Time is linear in the file; memory is a page, a
// record and a few fingerprints per record found.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/carved_records.h"

namespace veltrane {

class sqlite_ver3;

inline constexpr int32_t kAllTables = -1;

enum class CarveOutcome { Complete, Stopped };

// Carves the file that parser scanned and hands every record of `table`
// (kAllTables: of every table) to sink, in page order; the records of the
// others are still read, as they decide about duplicates. Stops early when
// stop is set.
CarveOutcome CarveDeletedRecords(sqlite_ver3& parser, int32_t table, CarvedRecordSink& sink,
                                 const std::atomic<bool>& stop);

// The scan's carve: counts the records of every table into the parser's
// carvedCounts and keeps them in its carvedSpool (sqlite3/carved_spool.h),
// from which CarveRecords then reads them: the pages are carved once for
// the whole file. The stop request ends it early (the counts so far stay,
// and the records are carved again when read).
void CountCarvedRecords(sqlite_ver3& parser);

}  // namespace veltrane
