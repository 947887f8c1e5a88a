#include "core/parser.h"

#include <cerrno>
#include <cstdlib>

#include "core/sql_tokens.h"
#include "core/text.h"

namespace veltrane {

// ---- descriptor ----

TableDescriptorParts ParseTableDescriptor(const std::string& descriptor) {
  TableDescriptorParts parts;
  // Without a '+' the whole descriptor is the name: no columns, keyMark 0, rootPage 0.
  const size_t plus = descriptor.find('+');
  if (plus == std::string::npos) {
    parts.name = descriptor;
    return parts;
  }
  parts.name = descriptor.substr(0, plus);
  // The last '#' ends the column list; one before the '+' belongs to the name, so the columns then
  // run to the end and no root page is read.
  size_t hash = descriptor.rfind('#');
  if (hash == std::string::npos || hash < plus) hash = descriptor.size();
  size_t pos = plus + 1;
  // Each column entry must end in '~'; text before the '#' with no closing '~' is dropped. Example
  // "t1 +id< P.K >~name~#2": name "t1 ", columns "id< P.K >" and "name", rootPage 2.
  while (pos < hash) {
    size_t tilde = descriptor.find('~', pos);
    // A '~' after the '#' is not taken as a column separator.
    if (tilde == std::string::npos || tilde > hash) break;
    parts.columns.push_back(descriptor.substr(pos, tilde - pos));
    pos = tilde + 1;
  }
  for (size_t i = 0; i < parts.columns.size(); ++i) {
    const std::string& c = parts.columns[i];
    // Only the entry's last character is checked, and a later marked entry overrides an earlier
    // one; in the example, entry 0 gives keyMark 10.
    if (!c.empty() && c.back() == '>') parts.keyMark = 10 + static_cast<int>(i);
  }
  // strtoll stops at the first non-digit; text with no leading number gives 0.
  if (hash < descriptor.size()) parts.rootPage = std::strtoll(descriptor.c_str() + hash + 1, nullptr, 10);
  return parts;
}

std::string StripKeyMark(const std::string& entry) { return ReplaceAll(entry, kKeyMark, ""); }

// ---- shared name helpers ----

std::string NormaliseTypeName(const std::string& type) {
  // Upper-casing first lets the replacements match any case; they insert lower-case "varchar", so
  // "nvarchar(20)" becomes "varchar(20)".
  std::string s = ToUpperAscii(type);
  s = ReplaceAll(std::move(s), "NVARCHAR", "varchar");
  s = ReplaceAll(std::move(s), "LONGVARCHAR", "varchar");
  s = ReplaceAll(std::move(s), "BLOB", "OLE Object");
  return s;
}

bool IsKnownType(const std::string& type) {
  // Spaces are dropped and letters upper-cased so "OLE Object" matches "OLEOBJECT"; the match is
  // exact, so a size such as "TEXT(20)" is not known.
  std::string s;
  for (char c : type)
    if (c != ' ') s.push_back(ToUpperAscii(c));
  static const char* const kKnown[] = {"TEXT",     "MEMO",       "BYTE", "INTEGER",   "LONG",
                                       "DOUBLE",   "CURRENCY",   "AUTONUMBER", "DATE", "OLEOBJECT",
                                       "TIME",     "YESNO",      "HYPERLINK",  "FLOAT", "BINARY"};
  for (const char* k : kKnown)
    if (s == k) return true;
  return false;
}

std::string CleanIdentifier(const std::string& name) {
  const std::string stripped = StripKeyMark(name);
  std::string kept;
  for (char c : stripped)
    if (IsIdentifierChar(static_cast<unsigned char>(c))) kept.push_back(c);
  // The quote-stripping fallback runs only when no identifier character survives; backticks at
  // both ends are removed before single quotes.
  if (!kept.empty()) return kept;
  std::string_view v = Trim(stripped);
  while (!v.empty() && v.front() == '`') v.remove_prefix(1);
  while (!v.empty() && v.back() == '`') v.remove_suffix(1);
  while (!v.empty() && v.front() == '\'') v.remove_prefix(1);
  while (!v.empty() && v.back() == '\'') v.remove_suffix(1);
  return std::string(v);
}

std::string TableOptionsOf(const sqlite_base& model, size_t k) {
  // tableOptions may be shorter than the table lists; a missing entry means no options.
  return k < model.tableOptions.size() ? model.tableOptions[k] : std::string();
}

std::string CompleteStatement(const sqlite_base& model, ObjectGroup group, int32_t position) {
  const std::vector<std::string>* narrow = nullptr;
  const std::vector<std::u16string>* wide = nullptr;
  switch (group) {
    case ObjectGroup::Tables: narrow = &model.tableStatements, wide = &model.wideTableStatements; break;
    case ObjectGroup::Indexes: narrow = &model.indexStatements, wide = &model.wideIndexStatements; break;
    case ObjectGroup::Views: narrow = &model.viewStatements, wide = &model.wideViewStatements; break;
    case ObjectGroup::Triggers: narrow = &model.triggerStatements, wide = &model.wideTriggerStatements; break;
    case ObjectGroup::Deleted: break;
  }
  // Deleted has no statement list, so it and negative positions yield empty text.
  if (narrow == nullptr) return {};
  if (position < 0) return {};
  const auto k = static_cast<size_t>(position);
  std::string text;
  // A position past the narrow list indexes the wide list directly: both lists share one position
  // numbering.
  if (k < narrow->size())
    text = (*narrow)[k];
  else if (k < wide->size())
    text = Utf16ToUtf8((*wide)[k]);
  else
    return {};
  if (group == ObjectGroup::Tables) return text + ")" + TableOptionsOf(model, k);
  if (group == ObjectGroup::Indexes) {
    // The whole statement is kept with the last entry of its index: the
    // first later entry that holds one, as long as the entries continue
    // this one's text.
    std::string whole;
    // The search stays in whichever list supplied the text.
    const bool isWide = k >= narrow->size();
    const size_t count = isWide ? wide->size() : narrow->size();
    // Walks forward from k until a source statement is found; stops at the first later entry that
    // does not begin with entry k's text, since that entry belongs to another index.
    for (size_t j = k; j < count && whole.empty(); ++j) {
      if (isWide) {
        if (j > k && (*wide)[j].compare(0, (*wide)[k].size(), (*wide)[k]) != 0) break;
        if (j < model.wideIndexSourceStatements.size()) whole = Utf16ToUtf8(model.wideIndexSourceStatements[j]);
      } else {
        if (j > k && (*narrow)[j].compare(0, (*narrow)[k].size(), (*narrow)[k]) != 0) break;
        if (j < model.indexSourceStatements.size()) whole = model.indexSourceStatements[j];
      }
    }
    std::string_view w = Trim(whole);
    while (!w.empty() && (w.back() == ';' || IsBlank(static_cast<unsigned char>(w.back())))) w.remove_suffix(1);
    if (!w.empty()) return std::string(w);
    // No source statement found: the kept text gets its closing ")".
    return text + ")";
  }
  // Views and triggers get their first character forced to 'C'.
  if (!text.empty()) text[0] = 'C';
  return text;
}

std::vector<std::string> WrittenColumnNames(const sqlite_base& model, int32_t table) {
  std::vector<std::string> names;
  if (table < 0 || static_cast<size_t>(table) >= model.tableDescriptors.size()) return names;
  const TableDescriptorParts parts = ParseTableDescriptor(model.tableDescriptors[table]);
  const TableSchema schema = SchemaOfTable(model, table);
  // The tokenizer's written names are used only when their count agrees with the descriptor;
  // otherwise the descriptor entries, trimmed and unmarked, stand in.
  if (schema.columns.size() == parts.columns.size()) {
    for (const SchemaColumn& c : schema.columns) names.push_back(c.written);
  } else {
    for (const std::string& entry : parts.columns) names.emplace_back(Trim(StripKeyMark(entry)));
  }
  return names;
}

TableSchema SchemaOfTable(const sqlite_base& model, int32_t k) {
  if (k < 0) return {};
  const auto kk = static_cast<size_t>(k);
  // A kept schema counts only when its statement is non-empty; otherwise the statement is rebuilt
  // and analysed.
  if (kk < model.tableSchemas.size() && !model.tableSchemas[kk].statement.empty()) return model.tableSchemas[kk];
  return AnalyseTableSchema(CompleteStatement(model, ObjectGroup::Tables, k));
}

RecoveredValue MissingColumnValue(const SchemaColumn& column) {
  if (!column.hasDefault) return RecoveredValue::Null();
  const std::string_view text = Trim(column.defaultValue);
  // RecoveredValue{} is the Missing result for a default that is no literal.
  if (text.empty()) return RecoveredValue{};
  if (EqualsIgnoreCaseAscii(text, "NULL")) return RecoveredValue::Null();
  if (EqualsIgnoreCaseAscii(text, "TRUE")) return RecoveredValue::Int(1);
  if (EqualsIgnoreCaseAscii(text, "FALSE")) return RecoveredValue::Int(0);
  auto quoted = [](std::string_view t, std::string& inner) {
    if (t.size() < 2 || t.front() != '\'' || t.back() != '\'') return false;
    inner.clear();
    for (size_t i = 1; i + 1 < t.size(); ++i) {
      // A quote inside the literal must be doubled; one at the second-to-last place fails, since
      // its pair would be the closing quote. "'it''s'" yields "it's".
      if (t[i] == '\'' && (i + 2 >= t.size() || t[++i] != '\'')) return false;
      inner += t[i];
    }
    return true;
  };
  std::string inner;
  if (quoted(text, inner)) return RecoveredValue::Text(inner);
  // Blob literal: X'0A1b' yields the two bytes 0x0A and 0x1B; an odd digit count or a non-hex
  // digit gives Missing.
  if ((text[0] == 'x' || text[0] == 'X') && quoted(text.substr(1), inner)) {
    if (inner.size() % 2 != 0) return RecoveredValue{};
    auto digit = [](char c) {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    std::string bytes;
    for (size_t i = 0; i < inner.size(); i += 2) {
      const int high = digit(inner[i]), low = digit(inner[i + 1]);
      if (high < 0 || low < 0) return RecoveredValue{};
      bytes += static_cast<char>(high * 16 + low);
    }
    return RecoveredValue::Blob(std::move(bytes));
  }
  // A number, signed or not: an integer while it fits 64 bits, else a real.
  const std::string number(text[0] == '+' ? text.substr(1) : text);
  const char* begin = number.c_str();
  char* end = nullptr;
  // Hex only for a "0x" prefix with more after it; "-0x10" is not hex here.
  const bool hex = number.size() > 2 && number[0] == '0' && (number[1] == 'x' || number[1] == 'X');
  errno = 0;
  const long long integer = std::strtoll(begin, &end, hex ? 16 : 10);
  // strtoll sets ERANGE on overflow, so "9223372036854775808" fails as an integer and is read as a
  // real below.
  if (end == begin + number.size() && errno == 0) return RecoveredValue::Int(integer);
  if (hex) return RecoveredValue{};
  const double real = std::strtod(begin, &end);
  // The digit test rejects words strtod accepts, such as "inf" or "nan".
  if (end == begin + number.size() && end != begin && number.find_first_of("0123456789") != std::string::npos)
    return RecoveredValue::Real(real);
  return RecoveredValue{};
}

namespace {

// Steps i past tokens[i] when it is the keyword word.
bool TakeKeyword(std::string_view text, const std::vector<SqlToken>& tokens, size_t& i, std::string_view word) {
  if (i >= tokens.size() || !IsSqlKeyword(text, tokens[i], word)) return false;
  ++i;
  return true;
}

}  // namespace

std::string StatementObjectName(std::string_view text) {
  const std::vector<SqlToken> tokens = TokenizeSql(text);
  size_t i = 0;
  auto keyword = [&](std::string_view word) { return TakeKeyword(text, tokens, i, word); };
  if (!keyword("CREATE")) return {};
  // TEMP or TEMPORARY, then UNIQUE or VIRTUAL, are each optional; at most one of each pair is
  // taken.
  if (!keyword("TEMP")) keyword("TEMPORARY");
  if (!keyword("UNIQUE")) keyword("VIRTUAL");
  if (!keyword("TABLE") && !keyword("INDEX") && !keyword("VIEW") && !keyword("TRIGGER")) return {};
  // IF must be followed by NOT EXISTS, else the text is not a recognised statement.
  if (keyword("IF") && !(keyword("NOT") && keyword("EXISTS"))) return {};
  std::string name;
  // At most two name parts: for "main"."t1" the second overwrites the first, giving t1. A trailing
  // '.' with no name after it leaves the first part.
  for (int part = 0; part < 2 && i < tokens.size(); ++part) {
    const SqlToken& t = tokens[i];
    if (t.kind != SqlToken::Kind::Word && t.kind != SqlToken::Kind::Quoted && t.kind != SqlToken::Kind::String) break;
    name = SqlDequote(text.substr(t.begin, t.end - t.begin));
    ++i;
    if (i >= tokens.size() || tokens[i].kind != SqlToken::Kind::Punct || text[tokens[i].begin] != '.') break;
    ++i;
  }
  return name;
}

std::optional<VirtualTable> ReadVirtualTable(std::string_view text) {
  const std::vector<SqlToken> tokens = TokenizeSql(text);
  size_t i = 0;
  auto keyword = [&](std::string_view word) { return TakeKeyword(text, tokens, i, word); };
  if (!keyword("CREATE") || !keyword("VIRTUAL") || !keyword("TABLE")) return std::nullopt;
  if (keyword("IF") && !(keyword("NOT") && keyword("EXISTS"))) return std::nullopt;
  auto name = [&]() -> std::optional<std::string> {
    if (i >= tokens.size()) return std::nullopt;
    const SqlToken& t = tokens[i];
    if (t.kind != SqlToken::Kind::Word && t.kind != SqlToken::Kind::Quoted && t.kind != SqlToken::Kind::String)
      return std::nullopt;
    ++i;
    return SqlDequote(text.substr(t.begin, t.end - t.begin));
  };
  std::optional<std::string> first = name();
  if (!first) return std::nullopt;
  // A schema-qualified name keeps only the part after the '.'.
  if (i < tokens.size() && tokens[i].kind == SqlToken::Kind::Punct && text[tokens[i].begin] == '.') {
    ++i;
    first = name();
    if (!first) return std::nullopt;
  }
  // The module name must be a bare word token.
  if (!keyword("USING") || i >= tokens.size() || tokens[i].kind != SqlToken::Kind::Word) return std::nullopt;
  // The statement ends after the module's name or its argument list: what
  // follows (the rest of a record) is no part of it.
  size_t end = tokens[i++].end;
  if (i < tokens.size() && tokens[i].kind == SqlToken::Kind::Punct && text[tokens[i].begin] == '(') {
    // Depth starts at 0 and the first token is the '(', so the loop stops on its matching ')'. "…
    // USING fts5(a, b)xyz" keeps text through ")".
    int depth = 0;
    for (; i < tokens.size(); ++i) {
      if (tokens[i].kind != SqlToken::Kind::Punct) continue;
      const char c = text[tokens[i].begin];
      depth += c == '(' ? 1 : c == ')' ? -1 : 0;
      if (depth == 0) break;
    }
    // An unbalanced argument list is rejected rather than cut.
    if (i == tokens.size()) return std::nullopt;  // cut before its end
    end = tokens[i].end;
  }
  return VirtualTable{*first, std::string(text.substr(0, end))};
}

RowShape RowShapeOf(const sqlite_base& model, int32_t k) {
  RowShape shape;
  if (k < 0 || static_cast<size_t>(k) >= model.tableDescriptors.size()) return shape;
  const TableSchema schema = SchemaOfTable(model, k);
  const TableDescriptorParts parts = ParseTableDescriptor(model.tableDescriptors[static_cast<size_t>(k)]);
  // When schema and descriptor disagree on column count, the shape stays empty: no leftOut entries
  // and no rowid name.
  if (schema.columns.size() != parts.columns.size()) return shape;
  for (const SchemaColumn& c : schema.columns) shape.leftOut.push_back(c.generated != GeneratedKind::None);
  // A key mark, rowid alias, WITHOUT ROWID or lost_and_found table means no separate rowid is
  // written.
  if (schema.rowidAlias >= 0 || parts.keyMark != 0 || schema.withoutRowid || model.lostAndFoundTables.count(k) != 0)
    return shape;
  // The first of the three names that no column uses; when all three are taken, rowidName stays
  // empty.
  for (const char* name : {"rowid", "_rowid_", "oid"})
    if (schema.Find(name) < 0) {
      shape.rowidName = name;
      break;
    }
  return shape;
}

bool VirtualTableChosen(const VirtualTable& v, const std::vector<std::string>& tableNames, bool all) {
  if (all) return true;
  const std::string prefix = v.name + "_";
  // Case-insensitive prefix match on name + "_", and the name must be longer than the prefix: for
  // "docs", "docs_content" is chosen but "docs_" is not.
  for (const std::string& name : tableNames)
    if (name.size() > prefix.size() && EqualsIgnoreCaseAscii(std::string_view(name).substr(0, prefix.size()), prefix))
      return true;
  return false;
}

TableEntry TableAt(const sqlite_base& model, int32_t k) {
  TableEntry entry;
  // Out of range, the entry keeps position -1 and empty fields.
  if (k < 0 || static_cast<size_t>(k) >= model.tableDescriptors.size()) return entry;
  const TableDescriptorParts parts = ParseTableDescriptor(model.tableDescriptors[static_cast<size_t>(k)]);
  entry.position = k;
  entry.name = parts.name;
  entry.rootPage = parts.rootPage;
  entry.columnCount = static_cast<int>(parts.columns.size());
  entry.keyMark = parts.keyMark;
  entry.schema = SchemaOfTable(model, k);
  return entry;
}

// ---- sqlite_base defaults ----

sqlite_base::~sqlite_base() = default;
// The base bodies are inert: they succeed, do nothing, or report zero rows.
bool sqlite_base::SaveDatabase(const std::string&) { return true; }
void sqlite_base::ParseFile(const std::string&) {}
WalkStatus sqlite_base::RecoverRows(const TableEntry&, RowSink&, const std::atomic<bool>&, RowProgress&) {
  return WalkStatus::Complete;
}

uint64_t sqlite_base::CountEntries(const std::vector<TableEntry>& tables) {
  uint64_t sum = 0;
  // Trees with root page 0 or below are not counted.
  for (const TableEntry& table : tables)
    if (table.rootPage > 0) sum += CountRows(table);
  return sum;
}
// These members return fixed values and do not call the free helpers of the same name.
std::string sqlite_base::NormaliseTypeName(const std::string&) { return ""; }
bool sqlite_base::IsKnownType(const std::string&) { return true; }
void sqlite_base::ExportRows(const TableEntry&) {}
uint64_t sqlite_base::CountRows(const TableEntry&) { return 0; }
std::string sqlite_base::CleanIdentifier(const std::string&) { return ""; }
bool sqlite_base::CarveRecords(int32_t, CarvedRecordSink&, const std::atomic<bool>&) { return true; }

void sqlite_base::Attach(RecoverySession& session, bool utf8, bool utf16) {
  owner = &session;
  utf8Mode = utf8;
  utf16Mode = utf16;
}

bool sqlite_base::MapTable(int32_t k, std::string statement) {
  // The range is checked against createStatements, not tableDescriptors. Mapping the same k again
  // replaces its statement; the set keeps one entry.
  if (k < 0 || static_cast<size_t>(k) >= createStatements.size()) return false;
  createStatements[static_cast<size_t>(k)] = std::move(statement);
  mappedTables.insert(k);
  return true;
}

void sqlite_base::ResetModel() {
  // owner, utf8Mode, utf16Mode, job and cellHeader are not reset here.
  masterRecordSizes.clear();
  pageHeaders.clear();
  textBuffers.clear();
  tableStatements.clear();
  tableOptions.clear();
  triggerStatements.clear();
  indexStatements.clear();
  indexSourceStatements.clear();
  wideIndexSourceStatements.clear();
  viewStatements.clear();
  createStatements.clear();
  currentColumnTypes.clear();
  tableDescriptors.clear();
  tableColumnTypes.clear();
  tableSchemas.clear();
  wideTextBuffers.clear();
  wideTableStatements.clear();
  wideTriggerStatements.clear();
  wideIndexStatements.clear();
  wideViewStatements.clear();
  ver2PageHeaders.clear();
  mappedTables.clear();
  lostAndFoundTables.clear();
  virtualTables.clear();
  settings = {};
  carved = false;
  carvedCounts.clear();
  // clear() keeps capacity; only the two page-header lists give theirs back.
  pageHeaders.shrink_to_fit();
  ver2PageHeaders.shrink_to_fit();
}

SettingsPragmas PragmasOf(const DatabaseSettings& settings) {
  SettingsPragmas pragmas;
  if (settings.pageSize != 0) pragmas.layout.push_back(Format("PRAGMA page_size=%u", settings.pageSize));
  if (settings.headerIntact && settings.autoVacuum != 0)
    pragmas.layout.push_back(Format("PRAGMA auto_vacuum=%d", settings.autoVacuum));
  static const char* const kEncodings[] = {"", "UTF-8", "UTF-16le", "UTF-16be"};
  if (settings.encoding >= 1 && settings.encoding <= 3)
    pragmas.layout.push_back(std::string("PRAGMA encoding='") + kEncodings[settings.encoding] + "'");
  // With an intact header both values are written even when zero.
  if (settings.headerIntact) {
    pragmas.values.push_back(Format("PRAGMA user_version=%d", settings.userVersion));
    pragmas.values.push_back(Format("PRAGMA application_id=%d", settings.applicationId));
  }
  return pragmas;
}

}  // namespace veltrane
