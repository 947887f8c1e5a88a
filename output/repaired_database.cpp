#include "output/repaired_database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

#include "core/bytes.h"
#include "core/sql_tokens.h"
#include "core/table_schema.h"
#include "core/text.h"
#include "output/bulk_table.h"
#include "output/numeric_text.h"

namespace veltrane {

namespace {

// Result codes after which the file cannot be trusted to take more rows.
bool EndsTheSave(int code) {
  switch (code & 0xff) {
    case SQLITE_NOMEM:
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_NOTADB:
    case SQLITE_PERM:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_PROTOCOL:
      return true;
    default:
      return false;
  }
}

// fsync of a file (or folder); the error text, empty on success.
std::string Flush(const std::string& path, bool folder) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
  if (fd < 0) return std::strerror(errno);
  const int rc = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  return rc == 0 ? std::string() : std::strerror(error);
}

// Longer than any schema statement a real database holds.
constexpr int kMaxStatementLength = 1'000'000;
// Tables of fewer rows than this go through SQLite's inserts even where
// their pages could be written directly (see BeginTable).
constexpr uint64_t kDirectPagesFrom = 1000;

std::string QuoteName(const std::string& name) { return "\"" + ReplaceAll(name, "\"", "\"\"") + "\""; }

std::string Placeholders(size_t count) {
  std::string s;
  s.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) s += i ? ",?" : "?";
  return s;
}

// The stand-in collation: texts ordered as BINARY orders them.
int BinaryOrder(void*, int sizeA, const void* a, int sizeB, const void* b) {
  const int common = std::min(sizeA, sizeB);
  const int c = common > 0 ? std::memcmp(a, b, static_cast<size_t>(common)) : 0;
  return c != 0 ? c : sizeA - sizeB;
}

// The stand-in function: NULL for any arguments.
void NullResult(sqlite3_context* context, int, sqlite3_value**) { sqlite3_result_null(context); }

// The name of the function that a library message says is missing, empty
// when it says nothing of the kind.
std::string MissingFunction(const std::string& message) {
  for (const char* head : {"no such function: ", "unknown function: "}) {
    const size_t at = message.find(head);
    if (at == std::string::npos) continue;
    std::string name = message.substr(at + std::strlen(head));
    const size_t paren = name.find('(');
    if (paren != std::string::npos) name.erase(paren);
    return name;
  }
  return {};
}

// The statements SQLite gives its own tables.
const char* InternalStatement(const std::string& name) {
  static const std::pair<const char*, const char*> kTables[] = {
      {"sqlite_sequence", "CREATE TABLE sqlite_sequence(name,seq)"},
      {"sqlite_stat1", "CREATE TABLE sqlite_stat1(tbl,idx,stat)"},
      {"sqlite_stat2", "CREATE TABLE sqlite_stat2(tbl,idx,sampleno,sample)"},
      {"sqlite_stat3", "CREATE TABLE sqlite_stat3(tbl,idx,neq,nlt,ndlt,sample)"},
      {"sqlite_stat4", "CREATE TABLE sqlite_stat4(tbl,idx,neq,nlt,ndlt,sample)"},
  };
  for (const auto& [table, statement] : kTables)
    if (EqualsIgnoreCaseAscii(name, table)) return statement;
  return nullptr;
}

}  // namespace

void StandInCollation(void* self, sqlite3* db, int, const char* name) {
  auto* owner = static_cast<RepairedDatabase*>(self);
  if (name == nullptr || sqlite3_create_collation_v2(db, name, SQLITE_UTF8, nullptr, BinaryOrder, nullptr) != SQLITE_OK)
    return;
  for (const std::string& known : owner->standInCollations_)
    if (known == name) return;
  owner->standInCollations_.emplace_back(name);
  owner->notes_.push_back(std::string("The collation ") + name +
                          " is not known to this program: the save orders its texts as BINARY does; the schema "
                          "keeps its name (where it is known, REINDEX rebuilds the indexes that use it)");
}

bool RepairedDatabase::StandInFunction(const std::string& message) {
  const std::string name = MissingFunction(message);
  if (name.empty() || db_ == nullptr) return false;
  for (const std::string& known : standInFunctions_)
    if (EqualsIgnoreCaseAscii(known, name)) return false;
  if (sqlite3_create_function_v2(db_, name.c_str(), -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, NullResult,
                                 nullptr, nullptr, nullptr) != SQLITE_OK)
    return false;
  standInFunctions_.push_back(name);
  notes_.push_back("The function " + name +
                   " is not known to this program: the save uses a stand-in that returns NULL; the schema keeps its "
                   "name (values it computes for the save are NULL)");
  return true;
}

void RepairedDatabase::RegisterStandIns() {
  sqlite3_collation_needed(db_, this, &StandInCollation);
  for (const std::string& name : standInFunctions_)
    sqlite3_create_function_v2(db_, name.c_str(), -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, NullResult,
                               nullptr, nullptr, nullptr);
}

std::vector<std::string> RepairedDatabase::TakeNotes() { return std::exchange(notes_, {}); }

// Keeps statements of a hostile schema text inside the repaired database:
// no ATTACH (it creates files elsewhere), no PRAGMA, and no reading of tables
// while a table is created.
int RepairedDatabaseAuthorizer(void* self, int action, const char* first, const char*, const char* database,
                               const char*) {
  auto* db = static_cast<RepairedDatabase*>(self);
  switch (action) {
    case SQLITE_CREATE_INDEX:
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_TEMP_INDEX:
    case SQLITE_CREATE_TEMP_TABLE:
    case SQLITE_CREATE_TEMP_TRIGGER:
    case SQLITE_CREATE_TEMP_VIEW:
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_CREATE_VIEW:
    case SQLITE_CREATE_VTABLE:
      if (db->watching_ && db->created_.action == 0)
        db->created_ = {action, first != nullptr ? first : "", database != nullptr ? database : ""};
      return SQLITE_OK;
    case SQLITE_READ:
      // The table a name resolves to, as the schema spells it.
      if (db->readTable_ != nullptr && db->readTable_->empty() && first != nullptr) *db->readTable_ = first;
      return SQLITE_OK;
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
      return SQLITE_DENY;
    case SQLITE_PRAGMA:
      return db->internal_ ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_SELECT:
      return db->creatingTable_ ? SQLITE_DENY : SQLITE_OK;
    default:
      return SQLITE_OK;
  }
}

RepairedDatabase::~RepairedDatabase() { Close(); }

DbResult RepairedDatabase::Failure(int code) {
  return DbResult::Fail(code, db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(code));
}

void RepairedDatabase::NoteFailure(const DbResult& result) {
  if (result.ok) return;
  bool lost = false;
  if (inTransaction_ && db_ != nullptr && sqlite3_get_autocommit(db_) != 0) {
    // The library rolled the whole transaction back: the table's rows are gone.
    inTransaction_ = false;
    tableFailed_ += tableWritten_ - kept_.committedBefore;
    tableWritten_ = kept_.committedBefore;
    lost = true;
  }
  if ((lost || EndsTheSave(result.code)) && !broken_) {
    broken_ = true;
    brokenReason_ = result;
  }
}

DbResult RepairedDatabase::Open(const std::string& path, TextMode mode) {
  // The library's memory statistics take a global lock for every allocation;
  // nothing here reads them. (Only possible before the library starts; later
  // calls change nothing.)
  static const bool statisticsOff = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
  (void)statisticsOff;
  Close();
  broken_ = false;
  brokenReason_ = {};
  mode_ = mode;
  path_ = path;
  return Reopen();
}

DbResult RepairedDatabase::Reopen() {
  FinalizeInserts();
  textEncoding_ = 0;
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
  int rc;
  if (mode_ == TextMode::Utf16) {
    const std::u16string wide = Utf8ToUtf16(path_);
    rc = sqlite3_open16(wide.c_str(), &db_);
  } else {
    rc = sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  }
  DbResult result;
  if (rc != SQLITE_OK) {
    result = Failure(rc);
  } else if (sqlite3_db_readonly(db_, "main") == 1) {
    result = DbResult::Fail(SQLITE_READONLY, "attempt to write a readonly database");
  }
  if (!result.ok) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
    broken_ = true;
    brokenReason_ = result;
    return result;
  }
  sqlite3_exec(db_, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
  // The file is the save's own until the save ends and renames it: a
  // journal beside it would protect nothing that a crash leaves, and could
  // be left behind.
  sqlite3_exec(db_, "PRAGMA journal_mode=MEMORY", nullptr, nullptr, nullptr);
  // A schema statement of a damaged file can be any length; the library's
  // parser takes memory many times a statement's length before it refuses
  // one (an index over a million columns), so longer statements fail at once.
  sqlite3_limit(db_, SQLITE_LIMIT_SQL_LENGTH, kMaxStatementLength);
  sqlite3_set_authorizer(db_, &RepairedDatabaseAuthorizer, this);
  RegisterStandIns();
  // A recovered row is never refused by a CHECK constraint (a stand-in's
  // NULL passes one anyway).
  RunInternal("PRAGMA ignore_check_constraints=ON");
  return result;
}

DbResult RepairedDatabase::ApplySettings(const DatabaseSettings& settings) {
  if (db_ == nullptr) return DbResult::Fail(SQLITE_MISUSE, "the repaired database is not open");
  const SettingsPragmas pragmas = PragmasOf(settings);
  for (const std::vector<std::string>* group : {&pragmas.layout, &pragmas.values})
    for (const std::string& pragma : *group) {
      DbResult failure;
      if (!RunInternal(pragma, &failure)) return failure;
    }
  return DbResult::Ok();
}

void RepairedDatabase::LimitValueSize(uint64_t bytes) {
  if (db_ == nullptr) return;
  const int limit = bytes >= static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(bytes);
  sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, limit);
}

// ---- rows written straight into the pages ----

namespace {

// True when word stands in text as a whole word, in any case (also inside
// quotes or comments: a false find only costs speed).
bool HasWord(std::string_view text, std::string_view word) {
  for (size_t at = 0; at + word.size() <= text.size(); ++at) {
    if (!StartsWithIgnoreCaseAt(text, at, word)) continue;
    const bool before = at > 0 && IsIdentifierChar(static_cast<unsigned char>(text[at - 1]));
    const bool after = at + word.size() < text.size() &&
                       IsIdentifierChar(static_cast<unsigned char>(text[at + word.size()]));
    if (!before && !after) return true;
  }
  return false;
}

}  // namespace

RepairedDatabase::TableRow RepairedDatabase::FindTableRow(const std::string& sqlName) {
  TableRow table;
  // The name as the schema spells it: the authorizer hears the table that
  // a query of the name reads.
  std::string name;
  const std::string query = "SELECT * FROM " + sqlName;
  sqlite3_stmt* st = nullptr;
  readTable_ = &name;
  if (sqlite3_prepare_v2(db_, query.c_str(), static_cast<int>(query.size()), &st, nullptr) != SQLITE_OK) name.clear();
  readTable_ = nullptr;
  sqlite3_finalize(st);
  st = nullptr;
  // From the end: the table looked for is mostly the one just made, and
  // sqlite_master has no index (a scan per table would cost time in the
  // number of tables).
  if (sqlite3_prepare_v2(db_,
                         "SELECT rowid, name, rootpage, sql FROM sqlite_master WHERE type = 'table' AND name = ?1 "
                         "ORDER BY rowid DESC LIMIT 1",
                         -1, &st, nullptr) != SQLITE_OK) {
    table.error = Failure(sqlite3_errcode(db_));
    sqlite3_finalize(st);
    return table;
  }
  sqlite3_bind_text64(st, 1, name.data(), name.size(), SQLITE_STATIC, SQLITE_UTF8);
  if (!name.empty() && sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 3) == SQLITE_TEXT) {
    table.found = true;
    table.rowid = sqlite3_column_int64(st, 0);
    table.name = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    table.rootPage = sqlite3_column_int64(st, 2);
    table.sql = reinterpret_cast<const char*>(sqlite3_column_text(st, 3));
  }
  sqlite3_finalize(st);
  return table;
}

std::string RepairedDatabase::InternalText(const char* sql, const std::string* argument) {
  sqlite3_stmt* st = nullptr;
  std::string value;
  internal_ = true;
  if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) == SQLITE_OK) {
    if (argument != nullptr) sqlite3_bind_text64(st, 1, argument->data(), argument->size(), SQLITE_STATIC, SQLITE_UTF8);
    if (sqlite3_step(st) == SQLITE_ROW)
      value = sqlite3_column_text(st, 0) != nullptr ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) : "";
  }
  internal_ = false;
  sqlite3_finalize(st);
  return value;
}

int64_t RepairedDatabase::InternalNumber(const char* sql) {
  const std::string text = InternalText(sql);
  int64_t value = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() ? value : -1;
}

void RepairedDatabase::OfferIndexes(std::vector<std::string> statements, const std::vector<std::string>& tableNames) {
  offered_.clear();
  for (std::string& statement : statements) offered_.push_back({std::move(statement), false});
  tableNames_.clear();
  for (const std::string& name : tableNames) {
    std::string bare(Trim(name));
    if (bare.size() >= 2 && std::string_view("\"'`[").find(bare.front()) != std::string_view::npos)
      bare = bare.substr(1, bare.size() - 2);
    tableNames_.push_back(ToUpperAscii(bare));
  }
}

bool RepairedDatabase::IndexMadeWithTable(const std::string& statement) const {
  for (const OfferedIndex& index : offered_)
    if (index.made && index.statement == statement) return true;
  return false;
}

bool RepairedDatabase::AnalyseIndex(const TableRow& table, const std::string& statement, std::string& name,
                                    std::vector<BulkIndexKey>& keys, bool& unique) {
  // The statement runs on a copy of the empty table in memory first: SQLite
  // itself says what it makes of it.
  sqlite3* scratch = nullptr;
  bool fit = sqlite3_open_v2(":memory:", &scratch, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK;
  if (fit) {
    sqlite3_limit(scratch, SQLITE_LIMIT_SQL_LENGTH, kMaxStatementLength);
    sqlite3_set_authorizer(scratch, &RepairedDatabaseAuthorizer, this);
  }
  auto run = [&](const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    const bool ok = sqlite3_prepare_v2(scratch, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr) == SQLITE_OK &&
                    st != nullptr && sqlite3_step(st) == SQLITE_DONE;
    sqlite3_finalize(st);
    return ok;
  };
  fit = fit && run(table.sql) && run(statement);
  internal_ = true;  // the pragmas below
  // One index on the table, plain or UNIQUE: no WHERE, its keys columns of
  // the table in a built-in collation, then the rowid.
  sqlite3_stmt* st = nullptr;
  if (fit && sqlite3_prepare_v2(scratch,
                                "SELECT i.name, l.\"unique\" FROM sqlite_master i, pragma_index_list(i.tbl_name) l "
                                "WHERE i.type = 'index' AND i.tbl_name = ?1 AND l.name = i.name AND l.partial = 0",
                                -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_text64(st, 1, table.name.data(), table.name.size(), SQLITE_STATIC, SQLITE_UTF8);
    fit = sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0) != nullptr;
    if (fit) {
      name = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      unique = sqlite3_column_int(st, 1) != 0;
    }
  } else {
    fit = false;
  }
  sqlite3_finalize(st);
  st = nullptr;
  keys.clear();
  int rowids = 0;
  if (fit && sqlite3_prepare_v2(scratch, "SELECT cid, \"desc\", coll, key FROM pragma_index_xinfo(?1) ORDER BY seqno",
                                -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_text64(st, 1, name.data(), name.size(), SQLITE_STATIC, SQLITE_UTF8);
    while (fit && sqlite3_step(st) == SQLITE_ROW) {
      const int column = sqlite3_column_int(st, 0);
      if (sqlite3_column_int(st, 3) == 0) {
        rowids += column == -1 ? 1 : 100;
        continue;
      }
      const auto* collation = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
      BulkIndexKey key{column, sqlite3_column_int(st, 1) != 0};
      if (collation != nullptr && EqualsIgnoreCaseAscii(collation, "NOCASE"))
        key.collation = Collation::NoCase;
      else if (collation != nullptr && EqualsIgnoreCaseAscii(collation, "RTRIM"))
        key.collation = Collation::RTrim;
      else
        fit = fit && collation != nullptr && EqualsIgnoreCaseAscii(collation, "BINARY");
      fit = fit && column >= 0;
      keys.push_back(key);
    }
  } else {
    fit = false;
  }
  sqlite3_finalize(st);
  internal_ = false;
  sqlite3_close_v2(scratch);
  // A table named like the index, created later, must keep its name.
  const std::string upper = ToUpperAscii(name);
  for (const std::string& other : tableNames_)
    if (other == upper) fit = false;
  return fit && rowids == 1 && !keys.empty();
}

std::vector<RepairedDatabase::TableIndex> RepairedDatabase::MakeOfferedIndexes(const TableRow& table) {
  std::vector<TableIndex> made;
  const std::string upperTable = ToUpperAscii(table.name);
  for (size_t i = 0; i < offered_.size(); ++i) {
    OfferedIndex& offered = offered_[i];
    if (offered.made || ToUpperAscii(offered.statement).find(upperTable) == std::string::npos) continue;
    TableIndex index;
    if (!AnalyseIndex(table, offered.statement, index.name, index.keys, index.unique) ||
        !Run(offered.statement, SchemaKind::Index).ok)
      continue;
    offered.made = true;
    const int64_t root = InternalNumber(
        ("SELECT rootpage FROM sqlite_master WHERE type = 'index' AND name = '" + ReplaceAll(index.name, "'", "''") + "'")
            .c_str());
    index.root = static_cast<uint32_t>(root);
    index.offered = i;
    if (root >= 2 && root <= UINT32_MAX) made.push_back(std::move(index));
  }
  return made;
}

void RepairedDatabase::StartDirectPages() {
  direct_.reset();
  if (!directPages_ || mode_ != TextMode::Utf8 || broken_) return;
  // The table the insert statements write (AUTOINCREMENT created
  // sqlite_sequence after it).
  const TableRow table = FindTableRow(tableName_);
  if (!table.found || table.rootPage < 2 || !StartsWithIgnoreCaseAt(Trim(table.sql), 0, "CREATE TABLE")) return;
  // What SQLite checks or changes on an insert beyond the column affinities
  // and NOT NULL: not for these.
  for (const char* word : {"CHECK", "AUTOINCREMENT", "STRICT", "WITHOUT"})
    if (HasWord(table.sql, word)) return;
  const TableSchema shape = AnalyseTableSchema(table.sql);
  if (shape.withoutRowid || shape.columns.size() != columnNames_.size()) return;

  // The file: one database in UTF-8 without auto-vacuum or a write-ahead log.
  BulkTarget target;
  if (InternalText("PRAGMA encoding") != "UTF-8" || !DirectTarget(target)) return;
  // No index (UNIQUE, a PRIMARY KEY that is no rowid alias) and, with
  // foreign keys enforced, no reference.
  if (!InternalText("SELECT 'index' FROM pragma_index_list(?1)", &table.name).empty() ||
      (InternalNumber("PRAGMA foreign_keys") != 0 &&
       !InternalText("SELECT 'reference' FROM pragma_foreign_key_list(?1)", &table.name).empty()))
    return;

  // Per column: its affinity, NOT NULL, and whether a record may end before
  // it; no generated column.
  std::vector<BulkColumn> columns;
  bool fit = true;
  sqlite3_stmt* st = nullptr;
  internal_ = true;
  if (sqlite3_prepare_v2(db_, "SELECT type, \"notnull\", dflt_value, pk, hidden FROM pragma_table_xinfo(?1)", -1, &st,
                         nullptr) == SQLITE_OK) {
    sqlite3_bind_text64(st, 1, table.name.data(), table.name.size(), SQLITE_STATIC, SQLITE_UTF8);
    while (fit && sqlite3_step(st) == SQLITE_ROW) {
      BulkColumn c;
      const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      c.affinity = AffinityOf(type != nullptr ? type : "");
      c.notNull = sqlite3_column_int(st, 1) != 0;
      // Reading a record that ends before the column gives its default: what
      // an insert stores when the default is a literal, unless NOT NULL
      // refuses it.
      const auto* fallback = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
      const bool literal = fallback == nullptr || IsLiteralDefault(fallback);
      const bool null = fallback == nullptr || EqualsIgnoreCaseAscii(Trim(fallback), "NULL");
      c.mayBeLeftOut = literal && !(c.notNull && null);
      c.rowidAlias = static_cast<int>(columns.size()) == shape.rowidAlias;
      if (sqlite3_column_int(st, 4) != 0 || (sqlite3_column_int(st, 3) != 0 && !c.rowidAlias)) fit = false;
      columns.push_back(c);
    }
  } else {
    fit = false;
  }
  internal_ = false;
  sqlite3_finalize(st);
  if (!fit || columns.size() != columnNames_.size()) return;

  // The plain indexes offered for the table are made now, on the empty
  // table; their entries come with the rows.
  std::vector<TableIndex> indexes = MakeOfferedIndexes(table);

  // The file's size after them; the table's root is an empty leaf inside it.
  if (!DirectTarget(target) || table.rootPage > target.pageCount) return;
  target.rootPage = static_cast<uint32_t>(table.rootPage);
  BulkSort sort;
  sort.memory = sortMemory_;
  // Spilled entries go beside the output, which has room for them, else
  // to the temporary folder.
  const size_t slash = path_.rfind('/');
  sort.folders.push_back(slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash));
  const char* tmp = std::getenv("TMPDIR");
  sort.folders.push_back(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
  direct_ = std::make_unique<BulkTable>(target, std::move(columns), std::move(sort));
  if (keepTexts_) direct_->KeepTexts();
  if (!rowidName_.empty()) direct_->KeepRowids();
  directIndexes_ = indexes;
  for (const TableIndex& index : indexes) direct_->AddIndex(index.root, index.keys, index.unique);
}

bool RepairedDatabase::DirectTarget(BulkTarget& target) {
  const int64_t pageSize = InternalNumber("PRAGMA page_size");
  const int64_t maxPageCount = InternalNumber("PRAGMA max_page_count");
  if (InternalText("PRAGMA journal_mode") == "wal" || InternalNumber("PRAGMA auto_vacuum") != 0 || pageSize < 512 ||
      pageSize > 65536 || maxPageCount > UINT32_MAX)
    return false;
  // The page layout from the file's own header.
  const int64_t pageCount = InternalNumber("PRAGMA page_count");
  if (pageCount < 1 || pageCount >= maxPageCount) return false;
  if (file_ < 0) file_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
  uint8_t header[100];
  if (file_ < 0 || ::pread(file_, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return false;
  const uint32_t headerPageSize = ByteView(header, sizeof header).BE16(16);
  if ((headerPageSize == 1 ? 65536 : headerPageSize) != pageSize || pageSize - header[20] < 480) return false;
  target.file = file_;
  target.pageSize = static_cast<uint32_t>(pageSize);
  target.usableSize = static_cast<uint32_t>(pageSize) - header[20];
  target.pageCount = static_cast<uint32_t>(pageCount);
  target.maxPageCount = static_cast<uint32_t>(maxPageCount);
  target.fileFormat = header[47];
  target.maxValue = static_cast<uint64_t>(sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, -1));
  return true;
}

namespace {

// True when sql is a CREATE TABLE statement as the library stores it:
// "CREATE TABLE " right before the name (no IF NOT EXISTS, no schema), the
// column list next, and nothing after its closing parenthesis.
bool InStoredTableForm(const std::string& sql) {
  if (sql.compare(0, 13, "CREATE TABLE ") != 0) return false;
  const std::vector<SqlToken> tokens = TokenizeSql(std::string_view(sql));
  auto punct = [&](size_t i, char c) {
    return i < tokens.size() && tokens[i].kind == SqlToken::Kind::Punct && sql[tokens[i].begin] == c;
  };
  if (tokens.size() < 5 || tokens[2].begin != 13 || !punct(3, '(') || !punct(tokens.size() - 1, ')') ||
      tokens.back().end != sql.size())
    return false;
  const std::string_view name(sql.data() + tokens[2].begin, tokens[2].end - tokens[2].begin);
  return tokens[2].kind == SqlToken::Kind::Quoted ||
         (tokens[2].kind == SqlToken::Kind::Word && !EqualsIgnoreCaseAscii(name, "IF"));
}

// True when the table needs no b-tree besides its own.
bool OneTreeTable(const std::string& sql) {
  const TableSchema shape = AnalyseTableSchema(sql);
  if (!shape.complete || shape.columns.empty() || shape.withoutRowid) return false;
  if (!shape.primaryKey.empty() && !(shape.primaryKey.size() == 1 && shape.rowidAlias == shape.primaryKey[0]))
    return false;
  return !HasWord(sql, "UNIQUE") && !HasWord(sql, "AUTOINCREMENT");
}

}  // namespace

std::vector<std::string> RepairedDatabase::CreateTablesTogether(const std::vector<std::string>& statements) {
  std::vector<std::string> made(statements.size());
  if (db_ == nullptr || broken_ || inTransaction_ || statements.size() < togetherFrom_) return made;
  BulkTarget target;
  if (!DirectTarget(target)) return made;

  // Which statements the library accepts (one name each, once).
  std::vector<size_t> chosen;
  std::set<std::string> names;
  for (size_t i = 0; i < statements.size(); ++i) {
    const std::string& sql = statements[i];
    if (!InStoredTableForm(sql) || !OneTreeTable(sql)) continue;
    DbResult result;
    sqlite3_stmt* statement = PrepareSchema(sql.data(), sql.size(), false, SchemaKind::Table, result);
    if (statement == nullptr) continue;
    sqlite3_finalize(statement);
    const std::string name = created_.name;
    created_ = {};
    if (name.empty() || !names.insert(ToUpperAscii(name)).second) continue;
    made[i] = name;
    chosen.push_back(i);
  }
  if (chosen.size() < togetherFrom_) return std::vector<std::string>(statements.size());

  // An empty table-leaf page per table after the file's last page, then the
  // header under the library's exclusive lock.
  PageAppender pages(target);
  if (!pages.Room(chosen.size(), 0)) return std::vector<std::string>(statements.size());
  std::vector<uint32_t> roots;
  roots.reserve(chosen.size());
  for (size_t n = 0; n < chosen.size(); ++n) {
    uint8_t* bytes = nullptr;
    roots.push_back(pages.Allocate(bytes));
    // A table leaf of no cell: its content area starts at the usable end.
    const uint32_t content = target.usableSize == 65536 ? 0 : target.usableSize;
    bytes[0] = 13;
    bytes[5] = static_cast<uint8_t>(content >> 8);
    bytes[6] = static_cast<uint8_t>(content);
    if (!pages.FlushWhenFull()) break;
  }
  DbResult failure;
  if (pages.error() == 0 && RunInternal("BEGIN EXCLUSIVE", &failure)) {
    if (!pages.WriteHeader()) failure = DbResult::Fail(SQLITE_IOERR, sqlite3_errstr(SQLITE_IOERR));
    if (!RunInternal("COMMIT") && sqlite3_get_autocommit(db_) == 0) RunInternal("ROLLBACK");
  } else if (pages.error() != 0) {
    failure = DbResult::Fail(SQLITE_IOERR, sqlite3_errstr(SQLITE_IOERR));
  }
  if (!failure.ok || pages.error() != 0) {
    pages.Abandon();
    return std::vector<std::string>(statements.size());
  }

  // The schema rows in one transaction; the connection then reads them.
  sqlite3_stmt* insert = nullptr;
  bool ok = RunInternal("PRAGMA writable_schema=ON", &failure) && RunInternal("BEGIN", &failure) &&
            sqlite3_prepare_v2(db_, "INSERT INTO sqlite_master(type, name, tbl_name, rootpage, sql) "
                                    "VALUES('table', ?1, ?1, ?2, ?3)",
                               -1, &insert, nullptr) == SQLITE_OK;
  for (size_t n = 0; ok && n < chosen.size(); ++n) {
    const std::string& name = made[chosen[n]];
    const std::string& sql = statements[chosen[n]];
    sqlite3_bind_text64(insert, 1, name.data(), name.size(), SQLITE_STATIC, SQLITE_UTF8);
    sqlite3_bind_int64(insert, 2, roots[n]);
    sqlite3_bind_text64(insert, 3, sql.data(), sql.size(), SQLITE_STATIC, SQLITE_UTF8);
    ok = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
  }
  if (!ok && failure.ok) failure = Failure(sqlite3_errcode(db_));
  sqlite3_finalize(insert);
  if (ok) ok = RunInternal("COMMIT", &failure);
  if (!ok && sqlite3_get_autocommit(db_) == 0) RunInternal("ROLLBACK");
  RunInternal("PRAGMA writable_schema=OFF");
  if (ok) failure = Reopen();
  if (!ok || !failure.ok) {
    // The root pages stand in the file with nothing naming them: the
    // database cannot be trusted any more.
    if (!broken_) {
      broken_ = true;
      brokenReason_ = failure.ok ? DbResult::Fail(SQLITE_ERROR, "the tables could not be made") : failure;
    }
    return std::vector<std::string>(statements.size());
  }
  return made;
}

DbResult RepairedDatabase::EndDirectPages() {
  if (!direct_) return DbResult::Ok();
  // What SQLite says of a failed write.
  auto writeFailure = [](int error) {
    const int code = error == ENOSPC || error == EDQUOT || error == EFBIG ? SQLITE_FULL : SQLITE_IOERR;
    return DbResult::Fail(code, sqlite3_errstr(code));
  };
  DbResult result = direct_->error() != 0 ? writeFailure(direct_->error()) : DbResult::Ok();
  if (result.ok && direct_->rows() != 0) {
    // SQLite's exclusive lock keeps every reader out while the header and
    // the root change; SQLite itself has nothing to write.
    char* error = nullptr;
    const int rc = sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
      result = DbResult::Fail(rc, error != nullptr ? error : sqlite3_errmsg(db_));
    } else {
      if (!direct_->Finish()) result = writeFailure(direct_->error());
      if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK && sqlite3_get_autocommit(db_) == 0)
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    sqlite3_free(error);
  }
  const uint64_t rows = direct_->rows();
  spilledRuns_ += direct_->spilledRuns();
  if (!result.ok) direct_->Abandon();
  if (result.ok && kept_.active) {
    // Texts the pages keep against their columns' types: the table's
    // statement changes as a save through the inserts changes it.
    const std::vector<bool>& texts = direct_->textColumns();
    for (size_t c = 0; c < texts.size() && c < kept_.converts.size(); ++c)
      if (texts[c]) kept_.converts[c] = kept_.switched = true;
  }
  if (result.ok && (rows != 0 || leftOutUnique_)) result = DropUnbuiltIndexes();
  direct_.reset();
  directIndexes_.clear();
  if (result.ok) return result;
  // None of the table's rows can be counted on.
  tableWritten_ -= std::min(tableWritten_, rows);
  tableFailed_ += rows;
  tableInPages_ = 0;
  if (!broken_) {
    broken_ = true;
    brokenReason_ = result;
  }
  return result;
}

DbResult RepairedDatabase::DropUnbuiltIndexes() {
  for (size_t i = 0; i < directIndexes_.size(); ++i) {
    const TableIndex& index = directIndexes_[i];
    if (!index.unique || direct_->IndexBuilt(i)) continue;
    // Its root is an empty page: SQLite makes the index after the tables,
    // from the rows the table holds then (and refuses a duplicate key).
    DbResult failure;
    if (!RunInternal("DROP INDEX " + QuoteName(index.name), &failure)) {
      NoteFailure(failure);
      return failure;
    }
    offered_[index.offered].made = false;
    if (!leftOutUnique_)
      tableNotes_.push_back("Index " + index.name + ": two rows of table " + tableName_ +
                            " have the same key; the index is left to SQLite after the tables");
  }
  return DbResult::Ok();
}

uint64_t RepairedDatabase::DefaultSortMemory() {
  constexpr uint64_t kDefault = uint64_t{256} << 20;
  const char* text = std::getenv("VELTRANE_SORT_MEMORY");
  if (text == nullptr || *text < '0' || *text > '9') return kDefault;
  char* end = nullptr;
  uint64_t value = std::strtoull(text, &end, 10);
  switch (*end) {
    case 'k': case 'K': value <<= 10; ++end; break;
    case 'm': case 'M': value <<= 20; ++end; break;
    case 'g': case 'G': value <<= 30; ++end; break;
    default: break;
  }
  return *end == '\0' && value != 0 ? value : kDefault;
}

DbResult RepairedDatabase::Close() {
  if (db_ == nullptr) return DbResult::Ok();
  FinalizeInserts();
  if (inTransaction_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  inTransaction_ = false;
  inTable_ = false;
  direct_.reset();  // an unfinished table's pages are given back
  // A table left in its text-keeping variant gets its own statement back.
  if (kept_.switched && !broken_) RestoreKeptTexts();
  kept_ = {};
  const int rc = db_ != nullptr ? sqlite3_close_v2(db_) : SQLITE_OK;
  DbResult result = rc == SQLITE_OK ? DbResult::Ok() : DbResult::Fail(rc, sqlite3_errstr(rc));
  db_ = nullptr;
  // Only now: closing a descriptor of the file drops every lock the process
  // holds on it, SQLite's too.
  if (file_ >= 0) ::close(file_);
  file_ = -1;
  if (result.ok && !path_.empty() && path_ != ":memory:") {
    const std::string error = Flush(path_, false);
    if (!error.empty()) result = DbResult::Fail(SQLITE_IOERR, "the repaired database could not be written to the disk: " + error);
    const size_t slash = path_.rfind('/');
    Flush(slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash), true);
  }
  path_.clear();
  return result;
}

DbResult RepairedDatabase::Step(sqlite3_stmt* statement) {
  // What the statement does was authorized when it was prepared; what runs
  // now besides is the library's own (a virtual table's module creating its
  // tables).
  internal_ = true;
  const int rc = sqlite3_step(statement);
  internal_ = false;
  DbResult result = rc == SQLITE_DONE || rc == SQLITE_ROW ? DbResult::Ok() : Failure(rc);
  sqlite3_finalize(statement);
  NoteFailure(result);
  return result;
}

const char* SchemaKindName(SchemaKind kind) {
  switch (kind) {
    case SchemaKind::Table: return "table";
    case SchemaKind::Index: return "index";
    case SchemaKind::View: return "view";
    case SchemaKind::Trigger: return "trigger";
  }
  return "object";
}

namespace {

// The blanks of SQL (and of the sqlite3 shell) in either encoding.
template <typename Char>
bool OnlyBlanks(const Char* text, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (!(text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) return false;
  return true;
}

bool CreatesKind(int action, SchemaKind kind) {
  switch (kind) {
    case SchemaKind::Table: return action == SQLITE_CREATE_TABLE || action == SQLITE_CREATE_VTABLE;
    case SchemaKind::Index: return action == SQLITE_CREATE_INDEX;
    case SchemaKind::View: return action == SQLITE_CREATE_VIEW;
    case SchemaKind::Trigger: return action == SQLITE_CREATE_TRIGGER;
  }
  return false;
}

}  // namespace

sqlite3_stmt* RepairedDatabase::PrepareSchema(const void* sql, size_t bytes, bool utf16, SchemaKind kind,
                                              DbResult& result) {
  result = DbResult::Ok();
  if (bytes > static_cast<size_t>(INT_MAX)) {
    result = DbResult::Fail(SQLITE_TOOBIG, "string or blob too big");
    return nullptr;
  }
  sqlite3_stmt* statement = nullptr;
  const void* tail = nullptr;
  creatingTable_ = kind == SchemaKind::Table;
  watching_ = true;
  created_ = {};
  int rc = SQLITE_OK;
  // A function the library does not know gets a stand-in, and the
  // statement is prepared again (a few times at most: one per function).
  for (int attempt = 0; attempt < 16; ++attempt) {
    created_ = {};
    rc = utf16 ? sqlite3_prepare16_v2(db_, sql, static_cast<int>(bytes), &statement, &tail)
               : sqlite3_prepare_v2(db_, static_cast<const char*>(sql), static_cast<int>(bytes), &statement,
                                    reinterpret_cast<const char**>(&tail));
    if (rc == SQLITE_OK || !StandInFunction(sqlite3_errmsg(db_))) break;
  }
  watching_ = false;
  creatingTable_ = false;
  const std::string expected = std::string("CREATE ") + ToUpperAscii(SchemaKindName(kind));
  if (rc != SQLITE_OK) {
    result = Failure(rc);
  } else if (statement == nullptr) {
    result = DbResult::Fail(SQLITE_ERROR, "the text holds no statement");
  } else {
    const size_t used = static_cast<size_t>(static_cast<const char*>(tail) - static_cast<const char*>(sql));
    const bool blankTail = utf16 ? OnlyBlanks(static_cast<const char16_t*>(tail), (bytes - used) / 2)
                                 : OnlyBlanks(static_cast<const char*>(tail), bytes - used);
    if (!blankTail)
      result = DbResult::Fail(SQLITE_ERROR, "the text holds more than one statement");
    else if (sqlite3_stmt_isexplain(statement) != 0 || !CreatesKind(created_.action, kind) || created_.database != "main")
      result = DbResult::Fail(SQLITE_ERROR, "the text is not a " + expected + " statement of the main database");
  }
  if (result.ok) return statement;
  sqlite3_finalize(statement);
  created_ = {};
  NoteFailure(result);
  return nullptr;
}

DbResult RepairedDatabase::Run(const std::string& sql, SchemaKind kind) {
  if (db_ == nullptr) return DbResult::Fail(SQLITE_MISUSE, "the repaired database is not open");
  if (broken_) return brokenReason_;
  DbResult result;
  sqlite3_stmt* statement = PrepareSchema(sql.data(), sql.size(), false, kind, result);
  return statement == nullptr ? result : Step(statement);
}

DbResult RepairedDatabase::Run16(const std::u16string& sql, SchemaKind kind) {
  if (db_ == nullptr) return DbResult::Fail(SQLITE_MISUSE, "the repaired database is not open");
  if (broken_) return brokenReason_;
  DbResult result;
  sqlite3_stmt* statement = PrepareSchema(sql.data(), sql.size() * 2, true, kind, result);
  return statement == nullptr ? result : Step(statement);
}

DbResult RepairedDatabase::BeginTable(const std::string& tableName, std::vector<std::string> columnNames,
                                      std::vector<bool> leftOut, std::string rowidName, uint64_t expectedRows) {
  FinalizeInserts();
  tableName_ = tableName;
  columnNames_ = std::move(columnNames);
  leftOut_ = std::move(leftOut);
  leftOut_.resize(columnNames_.size(), false);
  rowidName_ = std::move(rowidName);
  newRowids_ = 0;
  tableWritten_ = 0;
  tableFailed_ = 0;
  tableInPages_ = 0;
  inTable_ = false;
  if (db_ == nullptr) return DbResult::Fail(SQLITE_MISUSE, "the repaired database is not open");
  if (broken_) return brokenReason_;
  tableNotes_.clear();
  kept_ = {};
  if (keepTexts_) {
    const DbResult prepared = PrepareKeptTexts();
    if (!prepared.ok) {
      if (!broken_) {
        broken_ = true;
        brokenReason_ = prepared;
      }
      return prepared;
    }
  }
  if (expectedRows >= kDirectPagesFrom) StartDirectPages();
  if (!direct_) {
    const DbResult begun = BeginTransaction();
    if (!begun.ok) return begun;
  }
  inTable_ = true;
  return DbResult::Ok();
}

DbResult RepairedDatabase::BeginTransaction() {
  char* error = nullptr;
  const int rc = sqlite3_exec(db_, "BEGIN", nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    DbResult result = DbResult::Fail(rc, error != nullptr ? error : sqlite3_errmsg(db_));
    sqlite3_free(error);
    // Without its transaction a table cannot be written as promised.
    broken_ = true;
    brokenReason_ = result;
    return result;
  }
  inTransaction_ = true;
  return DbResult::Ok();
}

DbResult RepairedDatabase::EndTable() {
  FinalizeInserts();
  inTable_ = false;
  if (newRowids_ != 0)
    tableNotes_.push_back(Format("Table %s: %llu rows whose rowid another row holds already got new rowids",
                                 tableName_.c_str(), static_cast<unsigned long long>(newRowids_)));
  if (db_ == nullptr) return DbResult::Fail(SQLITE_MISUSE, "the repaired database is not open");
  if (direct_) {
    const DbResult ended = EndDirectPages();
    return ended.ok && kept_.switched ? RestoreKeptTexts() : ended;
  }
  if (!inTransaction_) return broken_ ? brokenReason_ : DbResult::Ok();
  char* error = nullptr;
  const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, &error);
  if (rc == SQLITE_OK) {
    inTransaction_ = false;
    if (kept_.switched) return RestoreKeptTexts();
    kept_ = {};
    return DbResult::Ok();
  }
  DbResult result = DbResult::Fail(rc, error != nullptr ? error : sqlite3_errmsg(db_));
  sqlite3_free(error);
  if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  inTransaction_ = false;
  tableFailed_ += tableWritten_ - kept_.committedBefore;
  tableWritten_ = kept_.committedBefore;
  if (!broken_) {
    broken_ = true;
    brokenReason_ = result;
  }
  return result;
}

void RepairedDatabase::FinalizeInserts() {
  for (auto& [key, insert] : inserts_) sqlite3_finalize(insert.statement);
  inserts_.clear();
  positional_ = nullptr;
}

RepairedDatabase::Insert& RepairedDatabase::InsertFor(const RecoveredRow& row, bool withRowid) {
  const size_t count = row.values.size();
  // Most rows of a table have all its values: the statement of the last such
  // row serves the next one without a lookup.
  bool every = count == columnNames_.size();
  for (const RecoveredValue& v : row.values)
    if (v.kind == RecoveredValue::Kind::Missing) every = false;
  if (every && positional_ != nullptr && positionalCount_ == count + (withRowid ? 1 : 0)) return *positional_;
  // A short record names the columns it has, so the others get their
  // default; generated columns are computed by SQLite and never named. A
  // value past the named columns makes the statement positional (and the
  // library says what is wrong with it).
  std::vector<int> columns;
  bool positional = count > columnNames_.size();
  if (positional) {
    for (size_t i = 0; i < count; ++i) columns.push_back(static_cast<int>(i));
  } else {
    for (size_t i = 0; i < count; ++i)
      if (row.values[i].kind != RecoveredValue::Kind::Missing && !leftOut_[i]) columns.push_back(static_cast<int>(i));
  }
  const bool named = !positional && (withRowid || columns.size() != columnNames_.size());
  std::string key = positional ? "P" : withRowid ? "R" : "N";
  for (int c : columns) key += std::to_string(c) + ",";
  auto [it, added] = inserts_.try_emplace(key);
  Insert& insert = it->second;
  if (every) {
    positional_ = &insert;
    positionalCount_ = count + (withRowid ? 1 : 0);
  }
  if (!added) return insert;

  insert.columns = std::move(columns);
  insert.withRowid = withRowid && !positional;
  std::string sql = "insert into " + tableName_;
  if (insert.columns.empty() && !insert.withRowid) {
    sql += " default values";
  } else if (named) {
    sql += " (";
    if (insert.withRowid) sql += rowidName_;
    for (size_t j = 0; j < insert.columns.size(); ++j) {
      if (j || insert.withRowid) sql += ", ";
      sql += columnNames_[static_cast<size_t>(insert.columns[j])];
    }
    sql += ") values(" + Placeholders(insert.columns.size() + (insert.withRowid ? 1 : 0)) + ")";
  } else {
    sql += " values(" + Placeholders(insert.columns.size()) + ")";
  }
  int rc = SQLITE_OK;
  for (int attempt = 0; attempt < 16; ++attempt) {
    rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &insert.statement, nullptr);
    // A default that calls a function the library does not know.
    if (rc == SQLITE_OK || !StandInFunction(sqlite3_errmsg(db_))) break;
  }
  if (rc != SQLITE_OK) {
    insert.prepareError = Failure(rc);
    sqlite3_finalize(insert.statement);
    insert.statement = nullptr;
  }
  return insert;
}

void RepairedDatabase::RowFailed(const std::string& message, const RecoveredRow* row) {
  if (onRowFailed) onRowFailed(message, row);
}

bool RepairedDatabase::WriteRow(const RecoveredRow& row) {
  if (!inTable_ || db_ == nullptr) return false;
  if (broken_) {  // already reported; the save is ending
    ++tableFailed_;
    return false;
  }
  if (direct_) {
    if (direct_->Add(row)) {
      ++tableWritten_;
      ++tableInPages_;
      return true;
    }
    // SQLite would store this row otherwise, or refuse it: it and the rest
    // of the table go through SQLite's own inserts, in a transaction after
    // the rows that are in the pages. A unique index would make them refuse
    // a row with a duplicate key: it waits until after the tables.
    direct_->LeaveOutUniqueIndexes();
    leftOutUnique_ = true;
    DbResult result = EndDirectPages();
    leftOutUnique_ = false;
    kept_.committedBefore = tableWritten_;
    // The inserts go on in the statement without the numeric types.
    if (result.ok && kept_.switched) result = SwitchTableSql(kept_.rowid, kept_.variant);
    if (result.ok) result = BeginTransaction();
    if (!result.ok) {
      ++tableFailed_;
      RowFailed(result.message, &row);
      return false;
    }
  }
  if (kept_.active) {
    // What each text of the row is bound as; a text its column would turn
    // into another value needs the variant statement from this row on.
    classified_.assign(row.values.size(), RecoveredValue{});
    bool converts = false;
    for (size_t i = 0; i < row.values.size() && i < kept_.affinity.size(); ++i) {
      if (row.values[i].kind != RecoveredValue::Kind::Text || kept_.affinity[i] == 0) continue;
      if (!ProbeText(kept_.affinity[i], row.values[i].bytes, classified_[i])) {
        kept_.converts[i] = true;
        converts = true;
      }
    }
    if (converts && !kept_.switched) {
      const DbResult switched = SwitchMidTable();
      if (!switched.ok) {
        ++tableFailed_;
        NoteFailure(switched);
        RowFailed(switched.message, &row);
        return false;
      }
    }
  }
  const bool withRowid = !rowidName_.empty();
  Insert* insert = &InsertFor(row, withRowid);
  int rc = insert->statement != nullptr ? StepInsert(*insert, row, withRowid) : SQLITE_ERROR;
  // Another row holds the rowid already (rows of a damaged file, a lost
  // page given back): this one keeps its values under a new rowid.
  if (rc != SQLITE_DONE && insert->withRowid) {
    const int extended = sqlite3_extended_errcode(db_);
    if (extended == SQLITE_CONSTRAINT_PRIMARYKEY || extended == SQLITE_CONSTRAINT_ROWID) {
      insert = &InsertFor(row, false);
      if (insert->statement != nullptr) {
        rc = StepInsert(*insert, row, false);
        if (rc == SQLITE_DONE) ++newRowids_;
      }
    }
  }
  if (insert->statement == nullptr) {
    ++tableFailed_;
    // One statement serves every row of this shape: report its failure once.
    NoteFailure(insert->prepareError);
    RowFailed(insert->prepareError.message, &row);
    return false;
  }
  if (rc == SQLITE_DONE) {
    ++tableWritten_;
    return true;
  }
  const DbResult failure = Failure(rc);
  ++tableFailed_;
  NoteFailure(failure);  // first, so that the listener sees a broken database
  RowFailed(failure.message, &row);
  return false;
}

int RepairedDatabase::StepInsert(Insert& insert, const RecoveredRow& row, bool withRowid) {
  sqlite3_stmt* st = insert.statement;
  int rc = SQLITE_OK;
  int p = 1;
  if (withRowid && insert.withRowid) rc = sqlite3_bind_int64(st, p++, row.rowid);
  for (size_t j = 0; j < insert.columns.size() && rc == SQLITE_OK; ++j, ++p) {
    const RecoveredValue& v = row.values[static_cast<size_t>(insert.columns[j])];
    switch (v.kind) {
      case RecoveredValue::Kind::Integer:
        rc = sqlite3_bind_int64(st, p, v.integer);
        break;
      case RecoveredValue::Kind::Real:
        rc = sqlite3_bind_double(st, p, v.real);
        break;
      case RecoveredValue::Kind::Text: {
        const size_t column = static_cast<size_t>(insert.columns[j]);
        if (kept_.active && column < classified_.size()) {
          const RecoveredValue& number = classified_[column];
          if (number.kind == RecoveredValue::Kind::Integer) {
            rc = sqlite3_bind_int64(st, p, number.integer);
            break;
          }
          if (number.kind == RecoveredValue::Kind::Real) {
            rc = sqlite3_bind_double(st, p, number.real);
            break;
          }
        }
        if (const int encoding = TextEncoding();
            encoding != SQLITE_UTF8 && KeptUtf8ToUtf16Bytes(v.bytes, encoding == SQLITE_UTF16BE, wideText_)) {
          // A text that was not valid UTF-16 goes in as its own bytes, behind a
          // byte-order mark: the library takes one off (else the text's own).
          wideText_.insert(0, encoding == SQLITE_UTF16BE ? "\xFE\xFF" : "\xFF\xFE");
          rc = sqlite3_bind_text64(st, p, wideText_.data(), wideText_.size(), SQLITE_TRANSIENT,
                                   static_cast<unsigned char>(encoding));
          break;
        }
        rc = sqlite3_bind_text64(st, p, v.bytes.data(), v.bytes.size(), SQLITE_STATIC, SQLITE_UTF8);
        break;
      }
      case RecoveredValue::Kind::Blob:
        rc = sqlite3_bind_blob64(st, p, v.bytes.data(), v.bytes.size(), SQLITE_STATIC);
        break;
      case RecoveredValue::Kind::Null:
      case RecoveredValue::Kind::Missing:
        rc = sqlite3_bind_null(st, p);
        break;
    }
  }
  if (rc == SQLITE_OK) rc = sqlite3_step(st);
  // The message of a failure stays until the next call on the connection.
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);  // the bound bytes belong to the row
  return rc;
}

// ---- texts kept as texts ----

namespace {

// The statement with the declared types of the chosen columns replaced.
std::string ReplaceTypes(const std::string& sql, const std::vector<size_t>& begin, const std::vector<size_t>& end,
                         const std::vector<bool>& chosen, bool asComment) {
  std::string out = sql;
  for (size_t c = chosen.size(); c-- > 0;) {
    if (!chosen[c] || begin[c] >= end[c] || end[c] > out.size()) continue;
    const std::string type = out.substr(begin[c], end[c] - begin[c]);
    out.replace(begin[c], end[c] - begin[c], asComment ? "/* " + type + " */" : std::string());
  }
  return out;
}

}  // namespace

int RepairedDatabase::TextEncoding() {
  if (textEncoding_ == 0) {
    const std::string name = InternalText("PRAGMA encoding");
    textEncoding_ = name == "UTF-16le" ? SQLITE_UTF16LE : name == "UTF-16be" ? SQLITE_UTF16BE : SQLITE_UTF8;
  }
  return textEncoding_;
}

bool RepairedDatabase::RunInternal(const std::string& sql, DbResult* failure) {
  internal_ = true;
  char* error = nullptr;
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
  internal_ = false;
  if (rc != SQLITE_OK && failure != nullptr) *failure = DbResult::Fail(rc, error != nullptr ? error : sqlite3_errmsg(db_));
  sqlite3_free(error);
  return rc == SQLITE_OK;
}

DbResult RepairedDatabase::EmptyTable(const std::string& sqlName) {
  if (db_ == nullptr) return DbResult::Fail(SQLITE_MISUSE, "the repaired database is not open");
  if (broken_) return brokenReason_;
  DbResult failure;
  if (RunInternal("DELETE FROM " + sqlName, &failure)) return DbResult::Ok();
  NoteFailure(failure);
  return failure;
}

bool RepairedDatabase::IsInternalTable(const std::string& name) { return InternalStatement(name) != nullptr; }

const char* RepairedDatabase::InternalTableStatement(const std::string& name) { return InternalStatement(name); }

DbResult RepairedDatabase::CreateInternalTable(const std::string& name) {
  const char* statement = InternalStatement(name);
  if (statement == nullptr) return DbResult::Fail(SQLITE_ERROR, name + " is none of SQLite's own tables");
  if (db_ == nullptr) return DbResult::Fail(SQLITE_MISUSE, "the repaired database is not open");
  if (broken_) return brokenReason_;
  for (const std::string& table : TableNames())
    if (EqualsIgnoreCaseAscii(table, name)) return DbResult::Ok();
  // The library makes these itself (AUTOINCREMENT, ANALYZE); their names
  // are reserved to it unless the schema is writable.
  DbResult failure;
  const bool ok = RunInternal("PRAGMA writable_schema=ON", &failure) && RunInternal(statement, &failure);
  RunInternal("PRAGMA writable_schema=OFF");
  if (ok) return DbResult::Ok();
  NoteFailure(failure);
  return failure;
}

DbResult RepairedDatabase::AddVirtualTableRow(const std::string& name, const std::string& statement) {
  if (db_ == nullptr) return DbResult::Fail(SQLITE_MISUSE, "the repaired database is not open");
  if (broken_) return brokenReason_;
  const std::string taken =
      InternalText("SELECT type FROM sqlite_master WHERE lower(name) = lower(?1)", &name);
  if (!taken.empty()) return DbResult::Fail(SQLITE_ERROR, "there is already a " + taken + " named " + name);
  DbResult failure;
  if (!RunInternal("PRAGMA writable_schema=ON", &failure)) return failure;
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(
      db_, "INSERT INTO sqlite_master(type, name, tbl_name, rootpage, sql) VALUES('table', ?1, ?1, 0, ?2)", -1, &st,
      nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_bind_text64(st, 1, name.data(), name.size(), SQLITE_STATIC, SQLITE_UTF8);
  if (rc == SQLITE_OK) rc = sqlite3_bind_text64(st, 2, statement.data(), statement.size(), SQLITE_STATIC, SQLITE_UTF8);
  if (rc == SQLITE_OK) rc = sqlite3_step(st) == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db_);
  DbResult result = rc == SQLITE_OK ? DbResult::Ok() : Failure(rc);
  sqlite3_finalize(st);
  RunInternal("PRAGMA writable_schema=OFF");
  if (!result.ok) {
    NoteFailure(result);
    return result;
  }
  // The connection reads the schema anew, the new row with it.
  return Reopen();
}

std::vector<std::string> RepairedDatabase::TableNames() {
  std::vector<std::string> names;
  if (db_ == nullptr) return names;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &st, nullptr) == SQLITE_OK)
    while (sqlite3_step(st) == SQLITE_ROW)
      if (sqlite3_column_text(st, 0) != nullptr) names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  return names;
}

DbResult RepairedDatabase::SwitchTableSql(int64_t rowid, const std::string& sql) {
  DbResult failure;
  if (!RunInternal("PRAGMA writable_schema=ON", &failure)) return failure;
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db_, "UPDATE sqlite_master SET sql = ?1 WHERE rowid = ?2", -1, &st, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_bind_text64(st, 1, sql.data(), sql.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc == SQLITE_OK) rc = sqlite3_bind_int64(st, 2, rowid);
  if (rc == SQLITE_OK) rc = sqlite3_step(st) == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db_);
  DbResult result = rc == SQLITE_OK ? DbResult::Ok() : Failure(rc);
  sqlite3_finalize(st);
  RunInternal("PRAGMA writable_schema=OFF");
  if (!result.ok) return result;
  // The connection reads its schema anew.
  return Reopen();
}

DbResult RepairedDatabase::PrepareKeptTexts() {
  const TableRow table = FindTableRow(tableName_);
  if (!table.error.ok) return table.error;
  KeptTexts kept;
  if (table.found) {
    kept.rowid = table.rowid;
    kept.name = table.name;
    kept.sql = table.sql;
  }
  const TableSchema shape = AnalyseTableSchema(kept.sql);
  if (shape.columns.empty() || shape.columns.size() != columnNames_.size() || shape.withoutRowid) return DbResult::Ok();
  bool any = false;
  for (size_t c = 0; c < shape.columns.size(); ++c) {
    int affinity = 0;
    if (static_cast<int>(c) != shape.rowidAlias) {
      switch (shape.columns[c].affinity) {
        case Affinity::Integer: affinity = 1; break;
        case Affinity::Numeric: affinity = 2; break;
        case Affinity::Real: affinity = 3; break;
        default: break;
      }
    }
    any = any || affinity != 0;
    kept.affinity.push_back(affinity);
    kept.typeBegin.push_back(shape.columns[c].typeBegin);
    kept.typeEnd.push_back(shape.columns[c].typeEnd);
  }
  if (!any) return DbResult::Ok();
  kept.converts.assign(shape.columns.size(), false);
  std::vector<bool> numeric;
  for (int a : kept.affinity) numeric.push_back(a != 0);
  const std::string variant = ReplaceTypes(kept.sql, kept.typeBegin, kept.typeEnd, numeric, false);
  kept.variant = variant;
  kept.active = true;
  kept_ = std::move(kept);
  return DbResult::Ok();
}

DbResult RepairedDatabase::SwitchMidTable() {
  DbResult failure;
  if (inTransaction_) {
    if (!RunInternal("COMMIT", &failure)) return failure;
    inTransaction_ = false;
  }
  kept_.committedBefore = tableWritten_;
  kept_.switched = true;
  const DbResult switched = SwitchTableSql(kept_.rowid, kept_.variant);
  if (!switched.ok) return switched;
  if (!RunInternal("BEGIN", &failure)) return failure;
  inTransaction_ = true;
  return DbResult::Ok();
}

DbResult RepairedDatabase::RestoreKeptTexts() {
  if (!kept_.switched) return DbResult::Ok();
  kept_.switched = false;
  kept_.active = false;
  const std::string final = ReplaceTypes(kept_.sql, kept_.typeBegin, kept_.typeEnd, kept_.converts, true);
  const TableSchema shape = AnalyseTableSchema(kept_.sql);
  for (size_t c = 0; c < kept_.converts.size() && c < shape.columns.size(); ++c)
    if (kept_.converts[c])
      tableNotes_.push_back("Table " + kept_.name + ": column " + shape.columns[c].name +
                            " holds texts that its declared type " + shape.columns[c].type +
                            " would turn into other numbers; the type is kept as a comment so that every text "
                            "stays as it was");
  DbResult result = SwitchTableSql(kept_.rowid, final);
  if (!result.ok) {
    NoteFailure(result);
    return result;
  }
  // The table as the library sees it now (quick_check: the checks of
  // integrity_check but the look-up of every row in every index, which
  // would read the table's indexes at random places once per row).
  sqlite3_stmt* st = nullptr;
  internal_ = true;
  const std::string check = "PRAGMA quick_check(" + QuoteName(kept_.name) + ")";
  const int rc = sqlite3_prepare_v2(db_, check.c_str(), -1, &st, nullptr);
  internal_ = false;
  if (rc == SQLITE_OK) {
    std::vector<std::string> lines;
    while (sqlite3_step(st) == SQLITE_ROW && lines.size() < 10)
      if (sqlite3_column_text(st, 0) != nullptr) lines.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    if (!(lines.size() == 1 && lines[0] == "ok"))
      for (const std::string& line : lines) tableNotes_.push_back("Error: quick_check of table " + kept_.name + ": " + line);
  }
  sqlite3_finalize(st);
  return DbResult::Ok();
}

bool RepairedDatabase::ProbeText(int affinity, const std::string& text, RecoveredValue& number) {
  static constexpr Affinity kAffinities[3] = {Affinity::Integer, Affinity::Numeric, Affinity::Real};
  number = RecoveredValue{};
  if (affinity < 1 || affinity > 3) return true;
  RecoveredValue value = NumericAffinityValue(text, kAffinities[affinity - 1]);
  if (value.kind == RecoveredValue::Kind::Text) return true;
  if (!ReadsBackAs(value, text)) return false;
  number = std::move(value);
  return true;
}

}  // namespace veltrane
