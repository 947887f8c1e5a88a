// The save: writes the checked objects of a recovery into the repaired
// SQLite 3 database (the session's OutputPath(), "Repaired_" + the source's
// name by default), whichever format the source had.
//
// SaveRepairedDatabase prepares the output file and the progress range, then
// WriteTables creates each checked table and has the parser decode its rows
// again into the database, and WriteSchemaGroup runs the statements of the
// checked indexes, views and triggers. Everything goes through one
// RepairedDatabase connection; each table's rows are one transaction.
#pragma once

#include <cstdint>

#include "core/object_tree.h"
#include "core/observer.h"
#include "core/parser.h"
#include "output/repaired_database.h"

namespace veltrane {

class RecoverySession;

// The text encoding of the writers: the one of the statement lists the scan
// filled; the encoding flags decide only when that says nothing.
TextMode ChooseTextMode(const sqlite_base& parser);

// The SaveDatabase of both parsers. False only when the user kept the existing
// output file; a save that could not be written returns true with
// owner->lastSave.failed set and an "Error: " log line.
bool SaveRepairedDatabase(sqlite_base& parser, FormatVersion format);

// Creates and fills every checked table under tablesRoot, in tree order.
// False when the database broke and the save must end.
// Each row moves progress on.
bool WriteTables(sqlite_base& parser, RecoverySession& session, TreeItemId tablesRoot, RepairedDatabase& db,
                 RowProgress& progress);

// Creates and fills <table>__deleted for every checked item under
// deletedRoot (core/carved_records.h): the table's carved records with their
// provenance. False when the database broke.
bool WriteDeletedTables(sqlite_base& parser, RecoverySession& session, TreeItemId deletedRoot, RepairedDatabase& db);

// Runs the statements of the checked children of an index, view or trigger
// group, each moving progress on. False when the database broke.
bool WriteSchemaGroup(sqlite_base& parser, RecoverySession& session, TreeItemId group, RepairedDatabase& db,
                      ObjectGroup kind, RowProgress& progress);

}  // namespace veltrane
