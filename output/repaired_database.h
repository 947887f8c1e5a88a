// The repaired database: the one place that talks to the SQLite library.
//
// A save holds one connection from its first object to its last. Schema
// statements run one at a time in autocommit; the rows of one table go in
// through prepared statements with bound values inside one transaction
// (BEGIN at the table's start, COMMIT at its end). A row that the library
// rejects fails alone: SQLite undoes only that statement, the transaction and
// the rows before it stay. Failures that the file cannot recover from (disk
// full, I/O errors, a transaction the library rolled back) break the
// database: every later call fails at once, and the save ends.
//
// Texts kept as texts (SetKeepTexts, for sources that store every value as
// text): a column whose declared type has a numeric affinity would turn
// "2.5e10" into 25000000000.0 and "007" into 7. A text is bound as a number
// when it is exactly what the column's own affinity makes of it and renders
// back ("42", "3.25"), else as the text. The first row with a text that its
// column would convert commits the rows so far and switches the table's sql
// in sqlite_master to a variant without the numeric types (writable_schema,
// then the connection is reopened), so that every value is stored as bound;
// the rows go on in a second transaction. After the last row the statement
// comes back, except that a column that holds such a text (which
// integrity_check would report) keeps its declared type in a comment; the
// table's quick_check then reports what the library finds wrong.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/parser.h"
#include "output/bulk_table.h"

struct sqlite3;
struct sqlite3_stmt;

namespace veltrane {

enum class TextMode : uint8_t { Utf8, Utf16 };

// The kinds of schema statement that a recovered text may hold.
enum class SchemaKind : uint8_t { Table, Index, View, Trigger };
// "table", "index", "view" or "trigger".
const char* SchemaKindName(SchemaKind kind);

// Outcome of one call into the library.
struct DbResult {
  bool ok = true;
  int code = 0;         // the library's result code (0 = SQLITE_OK)
  std::string message;  // the library's message (or ours) when !ok

  static DbResult Ok() { return {}; }
  static DbResult Fail(int code, std::string message) { return {false, code, std::move(message)}; }
};

// The repaired SQLite 3 database of one save, and the row sink of the table
// being written.
class RepairedDatabase : public RowSink {
 public:
  RepairedDatabase() = default;
  ~RepairedDatabase() override;  // rolls back an unfinished table and closes
  RepairedDatabase(const RepairedDatabase&) = delete;
  RepairedDatabase& operator=(const RepairedDatabase&) = delete;

  // Opens or creates the file read-write. Utf16 opens it through the UTF-16
  // entry point, so that a new file stores its text as UTF-16. The library
  // does not wait for the disk after each transaction (a save of many tables
  // would spend its time there); Close flushes the file once.
  //
  // Collations and functions that the library does not know get stand-ins
  // on the connection, so that the statements naming them run as they
  // stand: a collation that orders texts as BINARY does, a function that
  // returns NULL. CHECK constraints are not enforced: a recovered row is
  // never refused by one.
  DbResult Open(const std::string& path, TextMode mode);
  bool IsOpen() const { return db_ != nullptr; }
  // Gives a new, empty database the source's header settings: page size,
  // auto-vacuum mode, text encoding, user_version and application_id (what
  // settings knows). Before the first object is created.
  DbResult ApplySettings(const DatabaseSettings& settings);
  // What the stand-ins made since the last call, one log line each.
  std::vector<std::string> TakeNotes();
  // The collations and functions that have stand-ins (as the statements
  // name them).
  const std::vector<std::string>& standInCollations() const { return standInCollations_; }
  const std::vector<std::string>& standInFunctions() const { return standInFunctions_; }
  // Keeps every text value's text exactly (see above), from the next table on.
  void SetKeepTexts(bool keep) { keepTexts_ = keep; }
  // Rows that SQLite would store unchanged go straight into the table's
  // pages (see bulk_table.h), from the next table on; on by default.
  void SetDirectPages(bool on) { directPages_ = on; }
  // Bytes that the entries of a table's indexes may take in memory before
  // they are spilled to temporary files (from the next table on). The
  // default: VELTRANE_SORT_MEMORY from the environment (a number of bytes,
  // or with K, M or G), else 256M.
  void SetSortMemory(uint64_t bytes) { sortMemory_ = bytes; }
  static uint64_t DefaultSortMemory();
  // The CREATE INDEX statements that the save runs after the tables, and the
  // names of the tables it creates. A plain index of a table that takes its
  // rows into its pages is made with the table instead, on the empty table,
  // and gets its entries with the rows: far faster than SQLite's sorting
  // afterwards. The others wait for their turn.
  void OfferIndexes(std::vector<std::string> statements, const std::vector<std::string>& tableNames);
  // True when that offered statement was run with its table already.
  bool IndexMadeWithTable(const std::string& statement) const;
  // What the last table's writing had to change or check, one line each.
  const std::vector<std::string>& tableNotes() const { return tableNotes_; }
  TextMode mode() const { return mode_; }
  // No text or blob, stored or computed by a statement of the file (a
  // default, a check, a generated column), may be longer than bytes: a
  // recovered value is never longer than the source file, and a hostile
  // schema must not make every row allocate a gigabyte.
  void LimitValueSize(uint64_t bytes);
  // Closes the connection (a table still open is rolled back first) and
  // flushes the file to the disk; a flush that fails is a failure.
  DbResult Close();

  // Runs a recovered schema text when it is exactly one statement that
  // creates an object of kind in the main database (the library's parser
  // says so: nothing but blanks may follow the statement, no EXPLAIN, no
  // TEMP object); else fails with the reason. A table may not read tables
  // (CREATE TABLE ... AS SELECT could run for ever on a hostile text).
  DbResult Run(const std::string& sql, SchemaKind kind);
  DbResult Run16(const std::u16string& sql, SchemaKind kind);
  // The name of the object that the last Run created (as the library has it).
  const std::string& createdName() const { return created_.name; }

  // Makes many plain tables at once. Each CREATE TABLE costs the library
  // time in the tables made before it (it reads its schema table back and
  // walks every table it knows), so that thousands of them take quadratic
  // time. A statement in the form the library stores ("CREATE TABLE name(
  // ...)", nothing after the closing parenthesis) of a rowid table that
  // needs no b-tree besides its own (no UNIQUE, no PRIMARY KEY but the
  // rowid alias, no AUTOINCREMENT) is checked by the library as Run checks
  // it; when at least SetTablesTogetherFrom's number of them pass, each gets
  // an empty root page (all appended in one write) and its schema row (all
  // in one transaction), and the connection reads the schema once. Returns,
  // per statement, the name of the table made, or "" for one left to Run.
  std::vector<std::string> CreateTablesTogether(const std::vector<std::string>& statements);
  void SetTablesTogetherFrom(size_t tables) { togetherFrom_ = tables; }

  // Starts the rows of one table: its name and column names as the insert
  // statements write them, then BEGIN (a BEGIN that fails breaks the
  // database). A table that only SQLite's inserts would have watched, in a
  // UTF-8 file, takes its rows into its pages directly instead, as long as
  // SQLite would store them unchanged. leftOut marks the values of a row
  // that are not written (generated columns, which SQLite computes);
  // rowidName, when not empty, is the name the row's rowid is written as
  // ("rowid", "_rowid_" or "oid": one that names no column), so that every
  // row keeps its rowid. A row whose rowid another row took already gets a
  // new one (tableNotes says how many). expectedRows, when known, keeps a
  // small table on the inserts: writing pages beside SQLite costs every
  // later statement a reload of SQLite's page cache, which for thousands of
  // small tables outweighs what their rows gain.
  DbResult BeginTable(const std::string& tableName, std::vector<std::string> columnNames,
                      std::vector<bool> leftOut = {}, std::string rowidName = {},
                      uint64_t expectedRows = UINT64_MAX);
  // Inserts one row of the current table; false when it was not written.
  bool WriteRow(const RecoveredRow& row) override;
  // COMMIT. When it fails the table's rows are rolled back and counted as
  // failed, and the database is broken.
  DbResult EndTable();

  // Deletes every row of a table (a shadow table that its virtual table's
  // module filled on creation, before the recovered rows go in).
  DbResult EmptyTable(const std::string& sqlName);
  // Creates one of SQLite's own tables (sqlite_sequence, sqlite_stat1 to
  // sqlite_stat4) with the statement SQLite gives it, unless it exists: the
  // rows of the source's then go in like any other table's. False for
  // another name.
  static bool IsInternalTable(const std::string& name);
  // That statement; nullptr for another name.
  static const char* InternalTableStatement(const std::string& name);
  DbResult CreateInternalTable(const std::string& name);
  // Writes the schema row of a virtual table whose module the library does
  // not have (or refused the statement): the statement is kept as it was,
  // and its shadow tables are tables of their own. Fails when an object of
  // that name exists.
  DbResult AddVirtualTableRow(const std::string& name, const std::string& statement);
  // The names of the tables that the database holds (as sqlite_master has them).
  std::vector<std::string> TableNames();

  // Rows of the current (or last) table that are in the file: after EndTable,
  // the committed ones.
  uint64_t tableRowsWritten() const { return tableWritten_; }
  uint64_t tableRowsFailed() const { return tableFailed_; }
  // Of the written ones, those that went straight into the pages.
  uint64_t tableRowsInPages() const { return tableInPages_; }
  // Sorted runs of index entries spilled to temporary files, since Open.
  uint64_t spilledRuns() const { return spilledRuns_; }

  // True once a failure has made the file unable to take more.
  bool broken() const { return broken_; }
  const DbResult& brokenReason() const { return brokenReason_; }

  // Hears every failed row with the library's message; row is nullptr when
  // the failure is the table's, not one row's.
  std::function<void(const std::string& message, const RecoveredRow* row)> onRowFailed;

 private:
  struct Insert {
    sqlite3_stmt* statement = nullptr;
    DbResult prepareError;     // why it could not be prepared
    bool withRowid = false;    // the rowid is bound first
    std::vector<int> columns;  // value positions bound, in order
  };

  struct TableRow {
    bool found = false;
    DbResult error;
    int64_t rowid = 0;
    std::string name;
    int64_t rootPage = 0;
    std::string sql;
  };

  DbResult Failure(int code);
  DbResult BeginTransaction();
  // The sqlite_master row of the table that a name written in SQL names.
  TableRow FindTableRow(const std::string& sqlName);
  // The first value of a statement of ours (pragmas allowed; ?1 bound to the
  // argument) as text, or as a number (-1 when it is none).
  std::string InternalText(const char* sql, const std::string* argument = nullptr);
  int64_t InternalNumber(const char* sql);
  // Sets direct_ when the table just created can take its rows that way.
  void StartDirectPages();
  // The layout of the output file for pages written beside the library
  // (UTF-8 or not); false when the file does not allow them (auto-vacuum, a
  // write-ahead log, a page size or count out of range).
  bool DirectTarget(BulkTarget& target);
  // Runs the offered statements that make a plain index of the table; their
  // root pages and keys.
  struct TableIndex {
    std::string name;
    uint32_t root = 0;
    std::vector<BulkIndexKey> keys;
    bool unique = false;
    size_t offered = 0;  // its statement in offered_
  };
  std::vector<TableIndex> MakeOfferedIndexes(const TableRow& table);
  // What SQLite makes of an index statement on the empty table: true for one
  // index that its table's rows can fill (see OfferIndexes), with its name,
  // key columns and whether it is UNIQUE.
  bool AnalyseIndex(const TableRow& table, const std::string& statement, std::string& name,
                    std::vector<BulkIndexKey>& keys, bool& unique);
  // Writes the direct pages' tree into the file; a failure breaks the database.
  DbResult EndDirectPages();
  // Drops the unique indexes made with the table that got no pages (a
  // duplicate key, or the rest of the table going through SQLite's inserts)
  // and offers their statements again, for after the tables.
  DbResult DropUnbuiltIndexes();
  // Marks the database broken when code means the file cannot take more, or
  // when the library ended the table's transaction on its own.
  void NoteFailure(const DbResult& result);
  // Prepares one recovered schema text (UTF-16 when utf16, bytes long) as
  // Run describes; nullptr with the reason when it is refused.
  sqlite3_stmt* PrepareSchema(const void* sql, size_t bytes, bool utf16, SchemaKind kind, DbResult& result);
  DbResult Step(sqlite3_stmt* statement);
  Insert& InsertFor(const RecoveredRow& row, bool withRowid);
  // Binds the row's values (and rowid) and runs the insert; the result code.
  int StepInsert(Insert& insert, const RecoveredRow& row, bool withRowid);
  void FinalizeInserts();
  void RowFailed(const std::string& message, const RecoveredRow* row);
  // Registers a stand-in for the function that message names ("no such
  // function: X", "unknown function: X()"); false when it names none or
  // has one already.
  bool StandInFunction(const std::string& message);
  // Registers the stand-ins known so far on the connection.
  void RegisterStandIns();
  friend void StandInCollation(void*, sqlite3*, int, const char*);
  // Runs one statement of ours (pragmas allowed); false when it failed.
  bool RunInternal(const std::string& sql, DbResult* failure = nullptr);
  // The text encoding of the file (asked once the first table is made).
  int TextEncoding();
  // Closes and opens the connection again (the schema is read anew).
  DbResult Reopen();
  // Writes sql as the statement of the sqlite_master row rowid, and reopens.
  DbResult SwitchTableSql(int64_t rowid, const std::string& sql);
  // Text-keeping preparation of the table just created; fills kept_.
  DbResult PrepareKeptTexts();
  // Commits, switches to the variant statement and begins again.
  DbResult SwitchMidTable();
  // The restore after the table's rows; adds to tableNotes_.
  DbResult RestoreKeptTexts();
  // The value a text becomes under affinity (1 INTEGER, 2 NUMERIC, 3 REAL):
  // sets number when it is a number whose text is exactly text; returns
  // false when the affinity would turn it into a number that reads back as
  // another text.
  bool ProbeText(int affinity, const std::string& text, RecoveredValue& number);

  sqlite3* db_ = nullptr;
  std::string path_;
  int file_ = -1;  // the file itself, for the direct pages
  bool directPages_ = true;
  std::unique_ptr<BulkTable> direct_;
  std::vector<TableIndex> directIndexes_;  // made with the table, in the order direct_ has them
  bool leftOutUnique_ = false;             // the table goes on through SQLite's inserts
  uint64_t sortMemory_ = DefaultSortMemory();
  size_t togetherFrom_ = 100;  // see CreateTablesTogether
  uint64_t spilledRuns_ = 0;
  struct OfferedIndex {
    std::string statement;
    bool made = false;
  };
  std::vector<OfferedIndex> offered_;
  std::vector<std::string> tableNames_;  // upper case, without quotes
  TextMode mode_ = TextMode::Utf8;
  int textEncoding_ = 0;  // the file's SQLITE_UTF8, _UTF16LE or _UTF16BE; 0: not asked yet
  std::string wideText_;  // the bytes of a kept UTF-16 text being bound
  bool creatingTable_ = false;  // read by the authorizer
  bool inTable_ = false;
  bool inTransaction_ = false;
  std::string tableName_;
  std::vector<std::string> columnNames_;
  std::vector<bool> leftOut_;
  std::string rowidName_;
  uint64_t newRowids_ = 0;  // rows of the table that got a new rowid
  std::vector<std::string> standInCollations_, standInFunctions_;
  std::vector<std::string> notes_;
  std::map<std::string, Insert> inserts_;  // by the set of columns present
  Insert* positional_ = nullptr;            // the statement for all of positionalCount_ values
  size_t positionalCount_ = 0;
  uint64_t tableWritten_ = 0;
  uint64_t tableFailed_ = 0;
  uint64_t tableInPages_ = 0;
  bool broken_ = false;
  DbResult brokenReason_;
  bool internal_ = false;  // read by the authorizer: our own pragmas pass
  // Set by the authorizer: the first object that a statement being prepared creates.
  struct Created {
    int action = 0;        // SQLITE_CREATE_TABLE, SQLITE_CREATE_TEMP_VIEW, ...
    std::string name;
    std::string database;  // "main", "temp", ...
  };
  bool watching_ = false;
  Created created_;
  std::string* readTable_ = nullptr;  // set by the authorizer: the first table a statement reads

  // Text keeping.
  struct KeptTexts {
    bool active = false;
    int64_t rowid = 0;              // of the table's sqlite_master row
    std::string name;               // as sqlite_master has it
    std::string sql;                // as created
    std::vector<int> affinity;      // per column: 0 none, 1 INTEGER, 2 NUMERIC, 3 REAL
    std::vector<size_t> typeBegin, typeEnd;
    std::vector<bool> converts;     // a stored text that its affinity would convert
    std::string variant;            // the statement without the numeric types
    bool switched = false;          // the variant is in place
    uint64_t committedBefore = 0;   // rows committed at the switch
  };
  bool keepTexts_ = false;
  KeptTexts kept_;
  std::vector<RecoveredValue> classified_;  // the numbers the current row's texts are bound as
  std::vector<std::string> tableNotes_;

  friend int RepairedDatabaseAuthorizer(void*, int, const char*, const char*, const char*, const char*);
};

}  // namespace veltrane
