// The parser interface (sqlite_base) and the recovered-object model it carries.
//
// sqlite_ver3 and sqlite_ver2 implement the ten virtual operations. The model
// lists describe the recovered objects by position: the n-th entries of
// tableDescriptors, tableColumnTypes, createStatements and tableStatements
// describe the n-th table found.
//
// Table descriptor: name + "+" + for every column its name as written (with
// "< P.K >" appended for the INTEGER PRIMARY KEY column) + "~", then "#" and
// the root page in decimal. Example: "t1 +id< P.K >~name~#2".
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/object_groups.h"
#include "core/record_list.h"
#include "core/table_schema.h"
#include "core/value.h"

namespace veltrane {

class RecoverySession;
class CarvedRecordSink;  // core/carved_records.h

// The 12-byte b-tree page header of one SQLite 3 page, in host order.
struct PageHeader {
  uint8_t type = 0;  // 2, 5, 10, 13 for b-tree pages; anything else otherwise
  uint16_t firstFreeblock = 0;
  uint16_t cellCount = 0;
  uint16_t contentStart = 0;
  uint8_t fragmentedBytes = 0;
  uint32_t rightChild = 0;  // interior pages only
};

// The 8-byte page header of one SQLite 2 page.
struct Ver2PageHeader {
  uint32_t rightChild = 0;
  uint16_t firstCell = 0;
  uint16_t firstFree = 0;
};

// The 12-byte header of the SQLite 2 cell read last.
struct Ver2CellHeader {
  uint32_t leftChild = 0;
  uint16_t keySize = 0;
  uint16_t nextCell = 0;
  uint8_t keySizeHigh = 0;
  uint8_t dataSizeHigh = 0;
  uint16_t dataSizeLow = 0;
};

struct RecoveredRow {
  int64_t rowid = 0;
  std::vector<RecoveredValue> values;  // one per table column, in column order
};

// Receives the rows of a row walk: the record list of a preview, the
// repaired table of a save, the writers of the command line, the carver's
// view of the live rows. WriteRow returns false when the row was not written.
class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual bool WriteRow(const RecoveredRow& row) = 0;
  // True for a sink that shows the rows as the pages hold them (the record
  // list): page by page, and every page's rows even where a page serves
  // several tables. False (a save, an export): rows in key order where the
  // pages hold them otherwise (an SQLite 2 tree keeps rows in its interior
  // pages), a page's rows to a bounded number of tables (PageShares).
  virtual bool ShowsPages() const { return false; }
  // True for a list that keeps where each row is and reads it when shown:
  // the walk hands it the source that reads the rows (SetRowSource), then
  // each row's location (WriteLocation) instead of the row. Only walks that
  // can read a row again do so; the others write the rows.
  virtual bool WantsLocations() const { return false; }
  virtual void SetRowSource(std::shared_ptr<RowSource> source) { (void)source; }
  virtual void WriteLocation(const RowLocation& location) { (void)location; }
};

// What a row walk tells of its progress besides the rows.
class RowProgress {
 public:
  virtual ~RowProgress() = default;
  // True when the walk is to count the table's rows and announce the count
  // (Counted) before the first row: a preview shows the range of one table;
  // a save has counted all of its tables before.
  virtual bool WantsCount() const { return false; }
  virtual void Counted(uint64_t rows) { (void)rows; }
  // One more cell of the table was reached.
  virtual void Advance() {}
  // The walk saw the stop request and ends.
  virtual void Stopped() {}
};

// How a row walk ended.
enum class WalkStatus {
  Complete,  // every row the walk reached went to the sink
  Stopped,   // the stop request ended it
  Cut        // the walk could not run or ended early: no reader, no such root, no text encoding, a bound ran out
};

// A table descriptor taken apart.
struct TableDescriptorParts {
  std::string name;                  // text before the first "+"
  std::vector<std::string> columns;  // the column entries, marks included
  int keyMark = 0;                   // 0, or 10 + position of the last "< P.K >" entry
  int64_t rootPage = 0;              // the number after the last "#"
};
TableDescriptorParts ParseTableDescriptor(const std::string& descriptor);
// A column entry of a descriptor with every "< P.K >" removed.
std::string StripKeyMark(const std::string& entry);
inline constexpr const char* kKeyMark = "< P.K >";

// The shared bodies of the name helpers, used by both parsers.
std::string NormaliseTypeName(const std::string& type);
bool IsKnownType(const std::string& type);
std::string CleanIdentifier(const std::string& name);

// The settings of the source's database header that the repaired database
// takes over. The page size and the text encoding are those the scan read
// the file with; the rest only come from a header that is intact.
struct DatabaseSettings {
  uint32_t pageSize = 0;  // 0: not known
  int encoding = 0;       // 1 UTF-8, 2 UTF-16le, 3 UTF-16be; 0: not known
  bool headerIntact = false;  // the fields below were read from the header
  int autoVacuum = 0;         // 0 none, 1 full, 2 incremental
  int32_t userVersion = 0;
  int32_t applicationId = 0;
};

// The pragmas (without ';') that give a new database these settings: those
// of its file layout, which must come before its first table, then the
// header values.
struct SettingsPragmas {
  std::vector<std::string> layout;  // page_size, auto_vacuum, encoding
  std::vector<std::string> values;  // user_version, application_id
};
SettingsPragmas PragmasOf(const DatabaseSettings& settings);

// A virtual table of the schema: its name and its statement as found. Its
// module keeps its content in shadow tables (name + "_" + a suffix), which
// are tables of the model like any other.
struct VirtualTable {
  std::string name;       // without quotes
  std::string statement;  // UTF-8
};
// The virtual table a CREATE VIRTUAL TABLE text defines; nothing when the
// text holds none.
std::optional<VirtualTable> ReadVirtualTable(std::string_view text);
// The name of the object a CREATE statement makes (without quotes or a
// schema name); empty when the text names none.
std::string StatementObjectName(std::string_view statement);

class sqlite_base;

// The table options of table k (" WITHOUT ROWID"), empty when none.
std::string TableOptionsOf(const sqlite_base& model, size_t k);

// The statement that recreates an object of the model, without its final
// ";": a table's CREATE TABLE text with its closing ")" and its table
// options, an index as found in the file (else its kept text with its ")"),
// a view or trigger with a damaged first letter repaired to "C". Taken from
// the narrow list, else from its wide twin; empty when the position lies in
// neither.
std::string CompleteStatement(const sqlite_base& model, ObjectGroup group, int32_t position);

// The column names of table k as they stand in SQL (quotes included): those
// of its CREATE statement read by a real tokenizer when that agrees with the
// descriptor on the number of columns, else the descriptor's entries without
// their key marks.
std::vector<std::string> WrittenColumnNames(const sqlite_base& model, int32_t table);

// The typed schema of table k: the one the analysis kept, else read from its
// statement; empty when k names no table.
TableSchema SchemaOfTable(const sqlite_base& model, int32_t k);

// What SQLite reads for a column that a record ends before (a record written
// before ALTER TABLE ADD COLUMN): the column's DEFAULT literal (the writer
// applies the column's affinity, as SQLite does), NULL without a default;
// Missing when the default is no literal.
RecoveredValue MissingColumnValue(const SchemaColumn& column);

// How the rows of table k are written back, by the save and by dump: the
// values left out (generated columns, which SQLite computes), and the name
// its rowids are written as ("rowid", "_rowid_" or "oid", one no column
// takes), empty when the table keeps no rowids of its own (a rowid alias
// column holds them, WITHOUT ROWID, a lost_and_found table whose rowids are
// a column, no known statement).
struct RowShape {
  std::vector<bool> leftOut;
  std::string rowidName;
};
RowShape RowShapeOf(const sqlite_base& model, int32_t k);

// True when virtual table v is written with the tables named (names without
// quotes): with one of its shadow tables, or with every table (all).
bool VirtualTableChosen(const VirtualTable& v, const std::vector<std::string>& tableNames, bool all);

// One table of the model, as the row walks and the counts take it.
struct TableEntry {
  int32_t position = -1;  // in the model's lists; -1: a tree that is no table of the model
  std::string name;       // the descriptor's name
  int64_t rootPage = 0;
  int columnCount = 0;  // the descriptor's column entries
  int keyMark = 0;      // 0, or 10 + position of the INTEGER PRIMARY KEY column
  TableSchema schema;   // SchemaOfTable: empty when no statement is known
};
// The entry of table k of the model; position -1 when k names none.
TableEntry TableAt(const sqlite_base& model, int32_t k);

class sqlite_base {
 public:
  sqlite_base() = default;
  sqlite_base(const sqlite_base&) = delete;
  sqlite_base& operator=(const sqlite_base&) = delete;

  // The ten operations, in this order.
  virtual ~sqlite_base();
  // The save flow; false when the user declined to overwrite the output file.
  virtual bool SaveDatabase(const std::string& unused);
  // Scans the file through the session's reader and fills the model and tree.
  virtual void ParseFile(const std::string& path);
  // The row walk: decodes the rows of one table and hands each to rows,
  // until the walk ends or stop is set.
  virtual WalkStatus RecoverRows(const TableEntry& table, RowSink& rows, const std::atomic<bool>& stop,
                                 RowProgress& progress);
  // Rows of the tables given: the sum of CountRows over those whose root
  // page is above 0.
  virtual uint64_t CountEntries(const std::vector<TableEntry>& tables);
  virtual std::string NormaliseTypeName(const std::string& type);
  virtual bool IsKnownType(const std::string& type);
  // Export into another database format; no flow uses it.
  virtual void ExportRows(const TableEntry& table);
  // Rows of one table: under its root and on the pages the scan gave it.
  virtual uint64_t CountRows(const TableEntry& table);
  virtual std::string CleanIdentifier(const std::string& name);
  // Deleted and superseded records (core/carved_records.h) of table k (its
  // position; -1: of every table), handed to sink; false when stop ended
  // the carve. The default finds none.
  virtual bool CarveRecords(int32_t table, CarvedRecordSink& sink, const std::atomic<bool>& stop);

  // Releases the model's buffers and empties every list.
  void ResetModel();

  // What the session tells a parser it made: itself (owner) and the text
  // encoding the file choice flagged.
  void Attach(RecoverySession& session, bool utf8, bool utf16);
  // A new job of the session (scan, preview, save, ...) starts on this model.
  void BeginJob() { ++job; }
  // The column mapping's statement for table k: the save creates the table
  // from it (createStatements, mappedTables). False when k names no table.
  bool MapTable(int32_t k, std::string statement);

  RecoverySession* owner = nullptr;
  std::vector<uint32_t> masterRecordSizes;
  std::vector<PageHeader> pageHeaders;  // entry i describes page i + 1
  std::vector<std::string> textBuffers;
  std::vector<std::string> tableStatements;  // CREATE TABLE text up to its closing ")"
  // What follows a table's column list (" WITHOUT ROWID", " STRICT"), by the
  // table's position; shorter than tableDescriptors when the tail has none.
  std::vector<std::string> tableOptions;
  std::vector<std::string> triggerStatements;
  std::vector<std::string> indexStatements;
  // For every entry of indexStatements, the whole CREATE INDEX statement as
  // found (with what follows its column list: a WHERE clause, odd names).
  std::vector<std::string> indexSourceStatements;
  std::vector<std::string> viewStatements;
  std::vector<std::string> createStatements;  // rebuilt statements
  std::vector<std::string> currentColumnTypes;
  std::vector<std::string> tableDescriptors;
  std::vector<std::vector<std::string>> tableColumnTypes;
  // The typed schema of every table, by the table's position; a table that
  // was stored without one has an empty entry (see SchemaOfTable).
  std::vector<TableSchema> tableSchemas;
  std::vector<std::u16string> wideTextBuffers;
  std::vector<std::u16string> wideTableStatements;
  std::vector<std::u16string> wideTriggerStatements;
  std::vector<std::u16string> wideIndexStatements;
  std::vector<std::u16string> wideIndexSourceStatements;
  std::vector<std::u16string> wideViewStatements;
  std::vector<Ver2PageHeader> ver2PageHeaders;
  Ver2CellHeader cellHeader;
  bool utf8Mode = false;
  bool utf16Mode = false;

  // The number of the session's job (scan, preview, save, ...) that runs
  // now: state that a parser keeps for one job starts over when it changes.
  uint64_t job = 0;
  // Tables whose createStatements entry the column mapping replaced; the save
  // creates these from that statement so that they carry the mapped types.
  std::set<int32_t> mappedTables;
  // Tables the scan made for rows that no table claims (lost_and_found_N):
  // their rowids are a column of theirs, not the rowids of a table.
  std::set<int32_t> lostAndFoundTables;
  // The virtual tables of the schema, in the order found.
  std::vector<VirtualTable> virtualTables;
  // The header settings of the source.
  DatabaseSettings settings;
  // When the session asked the scan to carve: true, and per table (its
  // position) how many records the carve found.
  bool carved = false;
  std::map<int32_t, uint64_t> carvedCounts;
};

}  // namespace veltrane
