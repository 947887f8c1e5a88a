/*
 * Decides which existing table a page found outside every tree belongs to, and builds the
 * lost_and_found tables that take the pages no table claims. ChooseHost filters candidate hosts by
 * column count, value classes and rowid overlap, then breaks ties by page span and by the classes
 * the host's records hold. HostTable::Take records a claimed page's rowids and column count, so
 * later pages are checked against them through FreeFor and ColumnsFit. AddTableOfColumns appends
 * to every model list at one shared position, and LostAndFoundRows puts four bookkeeping values in
 * front of each row's values.
 */
#include "core/lost_and_found.h"

#include <limits>

#include "core/text.h"

namespace veltrane {

const DeepPages* DeepFindings::For(int32_t table) const {
  // A negative position yields nullptr without a lookup, whatever keys the map holds.
  if (table < 0) return nullptr;
  auto it = tables.find(table);
  return it == tables.end() ? nullptr : &it->second;
}

bool HostTable::FreeFor(const LostPage& page) const {
  for (const RowidRange& r : page.covers) {
    // Disjoint ranges sorted by their start: only the last one starting at or
    // before r's end can reach into r.
    auto it = rowids.upper_bound({r.second, std::numeric_limits<int64_t>::max()});
    // No held range starts at or before r's end, so none can overlap r.
    if (it == rowids.begin()) continue;
    --it;
    if (it->second >= r.first) return false;
  }
  return true;
}

void HostTable::Take(const LostPage& page) {
  // Ranges are inserted unmerged, and FreeFor's search relies on them staying disjoint, so a page
  // should pass FreeFor before it is taken.
  for (const RowidRange& r : page.covers) rowids.insert(r);
  recordColumns.insert(page.columns);
}

namespace {

bool ColumnsFit(const LostPage& page, const HostTable& host) {
  // A page with no columns, or with more columns than the table, never fits.
  if (page.columns <= 0 || page.columns > host.columns) return false;
  // A record shorter than its table was written before a column was added:
  // the table's own records show such a count too.
  return page.columns == host.columns || host.recordColumns.count(page.columns) != 0;
}

bool ValuesFit(const LostPage& page, const HostTable& host) {
  const size_t n = static_cast<size_t>(page.columns);
  // The rowid alias column is stored as NULL in records, so any class there other than NULL or 0
  // (the reserved serial types) rules the host out.
  if (host.rowidAlias >= 0 && static_cast<size_t>(host.rowidAlias) < n && host.rowidAlias < page.columns &&
      static_cast<size_t>(host.rowidAlias) < page.classes.size() && page.classes[host.rowidAlias] != kClassNull &&
      page.classes[host.rowidAlias] != 0)
    return false;
  // The affinity test runs only when the statement gave an affinity for every column.
  if (host.affinities.size() == static_cast<size_t>(host.columns)) {
    // A column of TEXT affinity turns every number into a text.
    for (size_t i = 0; i < n && i < page.classes.size(); ++i)
      if (host.affinities[i] == Affinity::Text && (page.classes[i] & (kClassInteger | kClassReal)) != 0) return false;
  }
  return true;
}

// The classes of the page appear among those of the table's own records
// (columns the table has no records for say nothing).
bool ClassesFit(const LostPage& page, const HostTable& host) {
  for (size_t i = 0; i < page.classes.size(); ++i) {
    if (i >= host.classes.size() || host.classes[i] == 0) continue;
    // Example: the host column holds Integer|Text (10) and the page holds Real (4); 4 & ~(10|1) =
    // 4, which is not zero, so the page does not fit.
    const uint8_t extra = static_cast<uint8_t>(page.classes[i] & ~(host.classes[i] | kClassNull));
    if (extra != 0) return false;
  }
  return true;
}

}  // namespace

bool RecordsFit(const LostPage& page, const HostTable& host) {
  // Unlike ChooseHost, this check skips the record-count history and the rowid overlap.
  return page.columns <= host.columns && ValuesFit(page, host);
}

int ChooseHost(const LostPage& page, const std::vector<HostTable>& hosts) {
  std::vector<int> fit;
  for (size_t h = 0; h < hosts.size(); ++h) {
    const HostTable& host = hosts[h];
    // Only tables that accept pages and whose walk found pages missing are candidates.
    if (!host.takesPages || host.complete) continue;
    if (!ColumnsFit(page, host) || !ValuesFit(page, host) || !host.FreeFor(page)) continue;
    fit.push_back(static_cast<int>(h));
  }
  if (fit.size() == 1) return fit[0];
  if (fit.empty()) return -1;

  std::vector<int> around;
  for (int h : fit) {
    const HostTable& host = hosts[static_cast<size_t>(h)];
    // The page must lie strictly between the host's first and last own pages; a spanFirst of 0
    // means the host has no pages.
    if (host.spanFirst != 0 && host.spanFirst < page.page && page.page < host.spanLast) around.push_back(h);
  }
  if (around.size() == 1) return around[0];
  // When no candidate surrounds the page, the class test narrows all the fits instead.
  const std::vector<int>& pool = around.empty() ? fit : around;
  std::vector<int> alike;
  for (int h : pool)
    if (hosts[static_cast<size_t>(h)].records != 0 && ClassesFit(page, hosts[static_cast<size_t>(h)])) alike.push_back(h);
  return alike.size() == 1 ? alike[0] : -1;
}

std::set<std::string> ModelTableNames(const sqlite_base& model) {
  std::set<std::string> names;
  for (const std::string& d : model.tableDescriptors) {
    std::string name(Trim(ParseTableDescriptor(d).name));
    for (char& c : name)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    names.insert(std::move(name));
  }
  return names;
}

std::string LostAndFoundName(const sqlite_base& model, int columns) {
  const std::set<std::string> names = ModelTableNames(model);
  const std::string base = "lost_and_found_" + std::to_string(columns);
  std::string name = base;
  // The loop tries base, then base_1, base_2 and so on until a name is unused, giving up after
  // 999999 suffixes.
  for (int k = 1; names.count(name) != 0 && k < 1000000; ++k) name = base + "_" + std::to_string(k);
  return name;
}

void PrefixFoundAt(const FoundAt& at, const RecoveredRow& row, RecoveredRow& out) {
  out.rowid = row.rowid;
  out.values.clear();
  out.values.reserve(kLostAndFoundBookkeeping + row.values.size());
  // A zero root or page means the value is unknown and is written as NULL.
  out.values.push_back(at.root != 0 ? RecoveredValue::Int(at.root) : RecoveredValue::Null());
  out.values.push_back(at.page != 0 ? RecoveredValue::Int(at.page) : RecoveredValue::Null());
  out.values.push_back(RecoveredValue::Int(at.fields));
  out.values.push_back(at.hasRowid ? RecoveredValue::Int(at.rowid) : RecoveredValue::Null());
  out.values.insert(out.values.end(), row.values.begin(), row.values.end());
}

namespace {

// These are the bookkeeping column names, in the order PrefixFoundAt fills them.
constexpr const char* kBookkeeping[kLostAndFoundBookkeeping] = {"rootpgno", "pgno", "nfield", "id"};

// The name as a statement writes it: bare when it is a plain identifier.
std::string StatementName(const std::string& name) {
  // A name is plain when it is non-empty, has no leading digit and is made only of identifier
  // characters; otherwise it is double-quoted with inner quotes doubled, so my"t becomes "my""t".
  bool plain = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
  for (char c : name) plain = plain && (IsIdentifierChar(static_cast<unsigned char>(c)));
  if (plain) return name;
  std::string quoted = "\"";
  for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// Adds a table of the given leading INTEGER columns and `columns` untyped
// columns c0, c1, ... to the model lists; c<alias> (when alias >= 0) is an
// INTEGER PRIMARY KEY.
int32_t AddTableOfColumns(sqlite_base& model, const std::string& name, const std::vector<std::string>& integers,
                          int columns, int64_t rootPage, bool wide, int alias = -1) {
  // The descriptor has the form name+col~col~...#root, with the key column carrying kKeyMark.
  std::string descriptor = name + "+";
  std::string statement = "CREATE TABLE " + StatementName(name) + " (";
  std::string rebuilt = "create Table [" + name + "] ( ";
  std::vector<std::string> types;
  size_t written = 0;
  for (const std::string& c : integers) {
    descriptor += c + "~";
    statement += (written ? ", " : "") + c + " INTEGER";
    rebuilt += std::string(written ? ", " : "") + "[" + c + "] INTEGER";
    types.emplace_back("INTEGER");
    ++written;
  }
  for (int i = 0; i < columns; ++i) {
    const std::string c = "c" + std::to_string(i);
    const bool key = i == alias;
    descriptor += c + (key ? kKeyMark : "") + "~";
    statement += (written ? ", " : "") + c + (key ? " INTEGER PRIMARY KEY" : "");
    rebuilt += std::string(written ? ", " : "") + "[" + c + "]" + (key ? " INTEGER PRIMARY KEY" : "");
    types.emplace_back(key ? "INTEGER" : "");
    ++written;
  }
  descriptor += "#" + std::to_string(rootPage);
  rebuilt += " )";

  // Whatever the lists held before, the new table's entries stand at the
  // same position in each.
  const size_t k = model.tableDescriptors.size();
  // Lists shorter than k are padded first, so each push_back lands at index k, the same index as
  // the new descriptor.
  auto reach = [k](auto& list) {
    if (list.size() < k) list.resize(k);
  };
  model.textBuffers.push_back(descriptor);
  model.tableDescriptors.push_back(descriptor);
  if (wide) {
    reach(model.wideTableStatements);
    model.wideTableStatements.push_back(Utf8ToUtf16(statement));
  } else {
    reach(model.tableStatements);
    model.tableStatements.push_back(statement);
  }
  reach(model.createStatements);
  model.createStatements.push_back(rebuilt);
  reach(model.tableColumnTypes);
  model.tableColumnTypes.push_back(std::move(types));
  // The new position k is recorded as a lost_and_found table, even for positional tables.
  model.lostAndFoundTables.insert(static_cast<int32_t>(k));
  return static_cast<int32_t>(k);
}

}  // namespace

std::string LostAndFoundStatement(const std::string& name, int columns, std::vector<std::string>* columnNames) {
  std::string statement = "CREATE TABLE " + name + " (";
  if (columnNames != nullptr) columnNames->clear();
  for (int i = 0; i < kLostAndFoundBookkeeping + columns; ++i) {
    // The first kLostAndFoundBookkeeping columns take the fixed names and the INTEGER type; record
    // columns are untyped c0, c1 and so on.
    const std::string c = i < kLostAndFoundBookkeeping ? kBookkeeping[i] : "c" + std::to_string(i - kLostAndFoundBookkeeping);
    statement += (i ? ", " : "") + c + (i < kLostAndFoundBookkeeping ? " INTEGER" : "");
    if (columnNames != nullptr) columnNames->push_back(c);
  }
  return statement;
}

bool LostAndFoundRows::WriteRow(const RecoveredRow& row) {
  FoundAt at;
  at.root = root_;
  // The page is left at 0, which becomes a NULL pgno, and hasRowid keeps its default of true, so
  // the row's rowid fills the id column.
  at.fields = static_cast<int>(row.values.size());
  at.rowid = row.rowid;
  PrefixFoundAt(at, row, lost_);
  return to_.WriteRow(lost_);
}

int32_t AddLostAndFoundTable(sqlite_base& model, const std::string& name, int columns, int64_t rootPage, bool wide) {
  return AddTableOfColumns(model, name, std::vector<std::string>(std::begin(kBookkeeping), std::end(kBookkeeping)),
                           columns, rootPage, wide);
}

int32_t AddPositionalTable(sqlite_base& model, const std::string& name, int columns, int64_t rootPage, bool wide,
                           int rowidAlias) {
  // No bookkeeping columns are added, so c0 is the table's first column.
  return AddTableOfColumns(model, name, {}, columns, rootPage, wide, rowidAlias);
}

}  // namespace veltrane
