// DDL analysis: one implementation over the character type (char for UTF-8
// bytes, char16_t for UTF-16 code units); the forms differ only by the rules
// in kForms below.
//
// What a table statement leaves in the model (UTF-8 first form, root page 2):
//
//   text         CREATE TABLE t1 (id INTEGER PRIMARY KEY, name TEXT, price REAL)
//   log line     "Table t1 is found"            name as cut + "is found"
//   descriptor   "t1 +id< P.K >~name~price~#2"  head, columns + "~", "#" + root
//   rebuilt      "create Table [t1] ( [id]  INTEGER, [name]  TEXT, [price] TEXT )"
//   statement    "CREATE TABLE t1 (id INTEGER PRIMARY KEY, name TEXT, price REAL"
//   types        INTEGER, TEXT, TEXT
//
// An index over n columns leaves n entries, each the statement cut after one
// more column; views and triggers are kept as copies from their first letter
// to the end of the text.
#include "core/ddl.h"

#include <algorithm>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "core/session.h"
#include "core/table_schema.h"
#include "core/text.h"

namespace veltrane {

namespace {

// The differences between the forms, as data.
struct FormRules {
  bool countsObjects;      // objectCount + 1 per keyword match
  bool sendsProgress;      // progress position after a keyword match
  enum class NameStop { Paren, SpaceOrParen, BlankOrParen } tableNameStop;
  const char* tableLogTail;      // after "Table " + name
  const char* headTail;          // between the name and the descriptor's columns
  const char* columnSeparator;   // between the columns of the rebuilt statement
  bool alwaysBracketTableName;   // the rebuilt statement never falls back to the bare name
  bool createTableEndsDefinition;  // SQLite 2: a CREATE TABLE ends the column list; PRIMARY KEY DESC is an alias
  bool nameTakesBlank;           // a column name runs up to and including its first blank
  const char* indexLogHead;      // nullptr: no log line
  bool copiesInTextBuffers;      // view and trigger copies also go to textBuffers
  bool quietAtEnd;               // the end of the text keeps what was stored
};

using Stop = FormRules::NameStop;

constexpr FormRules kUtf8First{
    .countsObjects = true,
    .sendsProgress = true,
    .tableNameStop = Stop::Paren,
    .tableLogTail = "is found",
    .headTail = "+",
    .columnSeparator = ", ",
    .alwaysBracketTableName = false,
    .createTableEndsDefinition = false,
    .nameTakesBlank = false,
    .indexLogHead = "INDEX ",
    .copiesInTextBuffers = false,
    .quietAtEnd = false,
};

constexpr FormRules SecondForm(FormRules first) {
  first.countsObjects = false;
  return first;
}

constexpr FormRules kUtf8Second = [] {
  FormRules r = SecondForm(kUtf8First);
  r.tableNameStop = Stop::SpaceOrParen;
  r.indexLogHead = "INDEX";
  return r;
}();

constexpr FormRules kUtf16First = [] {
  FormRules r = kUtf8First;
  r.tableNameStop = Stop::SpaceOrParen;
  r.tableLogTail = "  is found";
  r.headTail = " +";
  r.columnSeparator = " , ";
  r.indexLogHead = "Index ";
  return r;
}();

constexpr FormRules kUtf16Second = SecondForm(kUtf16First);

constexpr FormRules kSqlite2 = [] {
  FormRules r = kUtf8First;
  r.sendsProgress = false;
  r.tableNameStop = Stop::BlankOrParen;
  r.tableLogTail = " is found";
  r.columnSeparator = " , ";
  r.alwaysBracketTableName = true;
  r.createTableEndsDefinition = true;
  r.nameTakesBlank = true;
  r.indexLogHead = "Index ";
  r.copiesInTextBuffers = true;
  r.quietAtEnd = true;
  return r;
}();

const FormRules& RulesOf(DdlForm form) {
  switch (form) {
    case DdlForm::Utf8First: return kUtf8First;
    case DdlForm::Utf8Second: return kUtf8Second;
    case DdlForm::Utf16First: return kUtf16First;
    case DdlForm::Utf16Second: return kUtf16Second;
    case DdlForm::Sqlite2: return kSqlite2;
  }
  return kUtf8First;
}

struct Keyword {
  std::string_view text;
  DdlKind kind;
};

// Tested at each position in this order; at most one can match at a position.
constexpr Keyword kKeywords[] = {
    {"CREATE TABLE", DdlKind::Table},         {"CREATE INDEX", DdlKind::Index},
    {"CREATE UNIQUE INDEX", DdlKind::UniqueIndex}, {"CREATE VIRTUAL TABLE", DdlKind::Virtual},
    {"_autoindex", DdlKind::AutoIndex},       {"autoindex", DdlKind::AutoIndex},
    {"CREATE VIEW", DdlKind::View},           {"%REATE VIEW", DdlKind::View},
    {"CREATE TRIGGER", DdlKind::Trigger},     {"&REATE TRIGGER", DdlKind::Trigger},
};

inline unsigned Unit(char c) { return static_cast<unsigned char>(c); }
inline unsigned Unit(char16_t c) { return c; }

std::string ToUtf8(std::string_view s) { return std::string(s); }
std::string ToUtf8(std::u16string_view s) { return Utf16ToUtf8(s); }

// A copy that ends where a zero-terminated buffer would.
template <typename CharT>
std::basic_string<CharT> UpToZero(std::basic_string_view<CharT> s) {
  const size_t zero = s.find(CharT(0));
  return std::basic_string<CharT>(s.substr(0, zero));
}

// The statement lists of one text width.
template <typename CharT>
struct Lists;
template <>
struct Lists<char> {
  static std::vector<std::string>& Tables(sqlite_base& m) { return m.tableStatements; }
  static std::vector<std::string>& Indexes(sqlite_base& m) { return m.indexStatements; }
  static std::vector<std::string>& IndexSources(sqlite_base& m) { return m.indexSourceStatements; }
  static std::vector<std::string>& Views(sqlite_base& m) { return m.viewStatements; }
  static std::vector<std::string>& Triggers(sqlite_base& m) { return m.triggerStatements; }
};
template <>
struct Lists<char16_t> {
  static std::vector<std::u16string>& Tables(sqlite_base& m) { return m.wideTableStatements; }
  static std::vector<std::u16string>& Indexes(sqlite_base& m) { return m.wideIndexStatements; }
  static std::vector<std::u16string>& IndexSources(sqlite_base& m) { return m.wideIndexSourceStatements; }
  static std::vector<std::u16string>& Views(sqlite_base& m) { return m.wideViewStatements; }
  static std::vector<std::u16string>& Triggers(sqlite_base& m) { return m.wideTriggerStatements; }
};

// True when word (ASCII) stands at text[pos..], ignoring case; never reads
// past the end.
template <typename CharT>
bool MatchAt(std::basic_string_view<CharT> text, size_t pos, std::string_view word) {
  if (pos > text.size() || text.size() - pos < word.size()) return false;
  for (size_t k = 0; k < word.size(); ++k) {
    const unsigned c = Unit(text[pos + k]);
    const unsigned w = static_cast<unsigned char>(word[k]);
    const unsigned cu = (c >= 'a' && c <= 'z') ? c - 32 : c;
    const unsigned wu = (w >= 'a' && w <= 'z') ? w - 32 : w;
    if (cu != wu) return false;
  }
  return true;
}

// How many times its own text the entries of one index may hold together.
constexpr size_t kIndexEntryShare = 8;

struct KeywordHit {
  DdlKind kind = DdlKind::None;
  size_t pos = 0;
};

// The first keyword at or after from. An automatic-index name counts only
// when no CREATE statement follows it in the same text: a table or index
// whose own name holds "autoindex" (its name field stands in front of its
// statement in a whole record) must not be taken for an automatic index.
template <typename CharT>
KeywordHit FindKeyword(std::basic_string_view<CharT> text, size_t from) {
  KeywordHit autoHit;
  for (size_t i = from; i < text.size(); ++i) {
    const unsigned c = Unit(text[i]);
    if (c != 'C' && c != 'c' && c != '_' && c != 'a' && c != 'A' && c != '%' && c != '&') continue;
    for (const Keyword& k : kKeywords) {
      if (k.kind == DdlKind::AutoIndex && autoHit.kind != DdlKind::None) continue;
      if (!MatchAt(text, i, k.text)) continue;
      if (k.kind != DdlKind::AutoIndex) return {k.kind, i};
      autoHit = {k.kind, i};
      break;
    }
  }
  return autoHit;
}

// One analysis of one text. Positions are counted from the start of the
// text; every scan stops at its end.
template <typename CharT>
class Analysis {
 public:
  using View = std::basic_string_view<CharT>;
  using String = std::basic_string<CharT>;

  Analysis(sqlite_base& model, RecoverySession& session, View text, const FormRules& rules)
      : model_(model), session_(session), owned_(text), text_(owned_), rules_(rules) {}
  Analysis(const Analysis&) = delete;
  Analysis& operator=(const Analysis&) = delete;

  DdlOutcome Run(int64_t rootPage, uint32_t progressCell, size_t startAt) {
    if (text_.empty()) return {DdlResult::Skipped, DdlKind::None};
    const KeywordHit hit = FindKeyword(text_, startAt);
    if (hit.kind == DdlKind::None) return {DdlResult::NoKeyword, DdlKind::None};
    return AnalyseAt(hit, rootPage, progressCell);
  }

  DdlOutcome AnalyseAt(KeywordHit hit, int64_t rootPage, uint32_t progressCell) {
    if (rules_.countsObjects) ++session_.objectCount;
    if (rules_.sendsProgress) session_.SetProgressPos(progressCell);
    DdlResult result = DdlResult::Done;
    switch (hit.kind) {
      case DdlKind::Table: result = Table(hit.pos, rootPage); break;
      case DdlKind::Index: result = Index(hit.pos, false); break;
      case DdlKind::UniqueIndex: result = Index(hit.pos, true); break;
      case DdlKind::View: Copy(hit.pos, Lists<CharT>::Views(model_)); break;
      case DdlKind::Trigger: Copy(hit.pos, Lists<CharT>::Triggers(model_)); break;
      case DdlKind::Virtual: Virtual(hit.pos); break;
      default: break;  // counted only
    }
    return {result, hit.kind};
  }

 private:
  size_t Length() const { return text_.size(); }
  unsigned At(size_t i) const { return i < text_.size() ? Unit(text_[i]) : 0; }
  bool Match(size_t i, std::string_view word) const { return MatchAt(text_, i, word); }
  std::string Utf8(size_t from, size_t to) const {
    return to > from ? ToUtf8(text_.substr(from, to - from)) : std::string();
  }

  // Moves pos while pred holds; false when the text ends first.
  template <typename Pred>
  bool SkipWhile(size_t& pos, Pred pred) const {
    while (pos < Length() && pred(At(pos))) ++pos;
    return pos < Length();
  }
  bool SkipTo(size_t& pos, unsigned c) const {
    return SkipWhile(pos, [c](unsigned u) { return u != c; });
  }

  // ---- tables ----

  // Where the table's name ends, by the form's rule: at the column list's
  // "(", or before at a space (or any blank); a quoted name is taken whole.
  size_t TableNameEnd(size_t pos, size_t open) const {
    const Stop stop = rules_.tableNameStop;
    for (size_t i = pos; i < open; ++i) {
      const unsigned c = At(i);
      if (stop == Stop::SpaceOrParen && c == ' ') return i;
      if (stop == Stop::BlankOrParen && IsBlank(c)) return i;
      if (c == '"' || c == '`' || c == '\'' || c == '[') {
        const unsigned close = c == '[' ? ']' : c;
        for (++i; i < open && At(i) != close;) ++i;
        if (i == open) return open;
      }
    }
    return open;
  }

  DdlResult Table(size_t p, int64_t rootPage) {
    size_t pos = p + 13;
    if (pos >= Length()) return DdlResult::RanPastEnd;
    if (At(pos) == ')') return DdlResult::Skipped;

    SchemaReadOptions read;
    read.sqlite2 = rules_.createTableEndsDefinition;
    read.createEndsTable = rules_.createTableEndsDefinition;
    TableSchema schema = ReadTableSchema<CharT>(text_.substr(p), read);
    if (p + schema.listOpen >= Length()) return DdlResult::RanPastEnd;  // no column list

    const std::string name = Utf8(pos, TableNameEnd(pos, p + schema.listOpen));
    session_.AddLogLine("Table " + name + rules_.tableLogTail);
    // A statement cut in a column keeps nothing; one cut after its columns
    // is kept by the SQLite 2 form only.
    if (!schema.columnsComplete || (!schema.complete && !rules_.quietAtEnd)) return DdlResult::RanPastEnd;

    const std::string cleaned = CleanIdentifier(name);
    std::string rebuilt = cleaned.empty() && !rules_.alwaysBracketTableName ? "create Table " + name + " ( "
                                                                            : "create Table [" + cleaned + "] ( ";
    std::string columns;
    for (size_t c = 0; c < schema.columns.size(); ++c) {
      const SchemaColumn& column = schema.columns[c];
      // The name as written; the SQLite 2 form takes the blank after it.
      size_t nameEnd = p + column.nameEnd;
      std::string written = column.written;
      if (rules_.nameTakesBlank && column.written.front() != '[' && IsBlank(At(nameEnd))) {
        written += Utf8(nameEnd, nameEnd + 1);
        ++nameEnd;
      }
      columns += written + (static_cast<int>(c) == schema.rowidAlias ? kKeyMark : "") + "~";
      const std::string type = ListedType(column, nameEnd, p);
      if (c > 0) rebuilt += rules_.columnSeparator;
      rebuilt += "[" + CleanIdentifier(column.written) + "] " + type;
      model_.currentColumnTypes.push_back(std::string(Trim(type)));
    }
    rebuilt += " )";

    const bool complete = schema.complete;
    String statement;
    std::string options;
    if (complete) {
      statement = String(text_.substr(p, schema.listClose));
      options = Utf8(p + schema.listClose + 1, p + schema.optionsEnd);
    } else {
      statement = UpToZero<CharT>(text_.substr(p));
    }
    // The schema keeps the statement as found, in UTF-8.
    if constexpr (std::is_same_v<CharT, char>) {
      schema.statement = complete ? std::string(text_.substr(p, schema.optionsEnd)) : statement;
    } else {
      schema = AnalyseTableSchema(Utf16ToUtf8(text_.substr(p, schema.optionsEnd)));
    }
    schema.rootPage = rootPage;
    Store(name + rules_.headTail, columns, rootPage, std::move(statement), rebuilt, std::move(options),
          std::move(schema));
    return complete ? DdlResult::Done : DdlResult::RanPastEnd;
  }

  // A column's type as the descriptor's lists give it: the first word of
  // the declared type with the blanks before it, normalised, when it names
  // a known type; else TEXT.
  std::string ListedType(const SchemaColumn& column, size_t nameEnd, size_t p) const {
    if (column.type.empty()) return "TEXT";
    size_t wordEnd = p + column.typeBegin;
    while (wordEnd < Length() && !IsBlank(At(wordEnd)) && At(wordEnd) != ',' && At(wordEnd) != ')' &&
           At(wordEnd) != '(')
      ++wordEnd;
    if (At(wordEnd) == '(') return "TEXT";
    const std::string type = NormaliseTypeName(Utf8(nameEnd, wordEnd));
    return IsKnownType(type) ? type : "TEXT";
  }

  // The table lists grow together, so their positions keep corresponding.
  void Store(const std::string& head, const std::string& columns, int64_t rootPage, String statement,
             const std::string& rebuilt, std::string options, TableSchema schema) {
    const std::string descriptor = head + columns + "#" + std::to_string(rootPage);
    // Tables stored by other means leave no entry: pad so positions agree.
    model_.tableOptions.resize(model_.tableDescriptors.size());
    model_.tableOptions.push_back(std::move(options));
    model_.tableSchemas.resize(model_.tableDescriptors.size());
    model_.tableSchemas.push_back(std::move(schema));
    model_.textBuffers.push_back(descriptor);
    model_.tableDescriptors.push_back(descriptor);
    Lists<CharT>::Tables(model_).push_back(std::move(statement));
    model_.createStatements.push_back(rebuilt);
    model_.tableColumnTypes.push_back(model_.currentColumnTypes);
    model_.currentColumnTypes.clear();
  }

  // ---- indexes ----

  DdlResult Index(size_t p, bool unique) {
    size_t pos = p + (unique ? 20 : 13);
    if (pos >= Length()) return DdlResult::RanPastEnd;
    if (At(pos) == ')') return DdlResult::Skipped;
    const size_t nameStart = pos;
    auto& entries = Lists<CharT>::Indexes(model_);
    // The last entry of the index also keeps the whole statement as found,
    // for the save; the others keep an empty text (one copy per index).
    auto& sources = Lists<CharT>::IndexSources(model_);
    const size_t entriesBefore = entries.size();
    auto isSkipped = [](unsigned c) { return c == ' ' || c == '(' || c == ','; };
    // Each entry copies the statement's beginning, so a column list of n
    // columns would take n times the text. The entries of one index together
    // hold at most kIndexEntryShare times its text; past that only the
    // longest beginning is kept, the one the tree and the save use.
    const size_t budget = kIndexEntryShare * (Length() - p);
    size_t stored = 0;
    size_t pending = 0;  // a beginning that was not stored, 0 for none
    auto store = [&](size_t end) {
      entries.push_back(String(text_.substr(p, end - p)));
      sources.emplace_back();
    };
    auto finish = [&](DdlResult result) {
      if (pending != 0) store(pending);
      if (entries.size() > entriesBefore) sources.back() = UpToZero<CharT>(text_.substr(p));
      return result;
    };
    auto keep = [&](size_t end) {
      if (stored + (end - p) <= budget) {
        store(end);
        stored += end - p;
        pending = 0;
      } else {
        pending = end;
      }
    };
    auto ranPastEnd = [&] { return finish(DdlResult::RanPastEnd); };
    bool first = true;
    while (At(pos) != ')') {
      if (pos >= Length()) return ranPastEnd();
      if (first) {
        if (!SkipTo(pos, ' ')) return ranPastEnd();
        if (!unique && rules_.indexLogHead != nullptr)
          session_.AddLogLine(rules_.indexLogHead + Utf8(nameStart, pos) + " is found");
        pos += 3;
      }
      if (!SkipWhile(pos, isSkipped)) return ranPastEnd();
      if (first && !SkipWhile(pos, [](unsigned c) { return c != ' ' && c != '('; }))
        return ranPastEnd();
      first = false;
      if (!SkipWhile(pos, isSkipped)) return ranPastEnd();
      if (!SkipWhile(pos, [](unsigned c) { return c != ' ' && c != ',' && c != ')'; }))
        return ranPastEnd();
      if (At(pos) == ' ') ++pos;
      keep(pos);
    }
    return finish(DdlResult::Done);
  }

  // ---- virtual tables ----

  // Kept once per name, for the save: the module makes its shadow tables,
  // which the scan finds as tables.
  void Virtual(size_t p) {
    std::optional<VirtualTable> table = ReadVirtualTable(ToUtf8(View(UpToZero<CharT>(text_.substr(p)))));
    if (!table) return;
    for (const VirtualTable& known : model_.virtualTables)
      if (EqualsIgnoreCaseAscii(known.name, table->name)) return;
    model_.virtualTables.push_back(std::move(*table));
  }

  // ---- views and triggers ----

  template <typename List>
  void Copy(size_t p, List& list) {
    String copy = UpToZero<CharT>(text_.substr(p));
    if constexpr (std::is_same_v<CharT, char>) {
      if (rules_.copiesInTextBuffers) model_.textBuffers.push_back(copy);
    }
    list.push_back(std::move(copy));
  }

  sqlite_base& model_;
  RecoverySession& session_;
  // The analysis appends to textBuffers, which may hold the text itself.
  const String owned_;
  const View text_;
  const FormRules& rules_;
};

// The keywords a damaged character is read back into.
constexpr const char* kMendableKeywords[] = {
    "CREATE",  "TABLE",   "INDEX",    "VIEW",    "TRIGGER", "UNIQUE",  "VIRTUAL", "TEMP",    "INTEGER",
    "PRIMARY", "KEY",     "TEXT",     "REAL",    "BLOB",    "NUMERIC", "INT",     "VARCHAR", "CHAR",
    "NOT",     "NULL",    "DEFAULT",  "WITHOUT", "ROWID",   "STRICT",  "CHECK",   "COLLATE", "REFERENCES",
    "FOREIGN", "AUTOINCREMENT", "BOOLEAN", "DATE", "DATETIME", "FLOAT", "DOUBLE", "DECIMAL", "CONSTRAINT"};

// A character that no statement holds outside its quotes: a control
// character other than a blank.
bool IsDamagedUnit(unsigned c) { return (c < 0x20 && !(c >= 9 && c <= 13)) || c == 0x7F; }
bool IsAsciiLetter(unsigned c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Words outside quotes that hold one damaged character and read as a keyword
// when that character has one bit flipped back (INTEGER stored as IN\x14EGER)
// are mended in out; returns the keywords mended, out untouched when none.
template <typename CharT>
std::vector<std::string> MendDamagedKeywords(std::basic_string_view<CharT> text, std::basic_string<CharT>& out) {
  std::vector<std::string> mended;
  auto unit = [&](size_t i) { return static_cast<unsigned>(static_cast<std::make_unsigned_t<CharT>>(text[i])); };
  unsigned quote = 0;
  for (size_t i = 0; i < text.size();) {
    const unsigned c = unit(i);
    if (quote != 0) {
      quote = c == quote ? 0 : quote;
      ++i;
      continue;
    }
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      quote = c == '[' ? ']' : c;
      ++i;
      continue;
    }
    if (!IsAsciiLetter(c) && !IsDamagedUnit(c)) {
      ++i;
      continue;
    }
    size_t end = i, damaged = 0, at = 0;
    for (; end < text.size() && (IsAsciiLetter(unit(end)) || IsDamagedUnit(unit(end))); ++end)
      if (IsDamagedUnit(unit(end))) ++damaged, at = end;
    if (damaged == 1 && end - i >= 3) {
      const char* match = nullptr;
      char letter = 0;
      for (const char* k : kMendableKeywords) {
        if (std::char_traits<char>::length(k) != end - i) continue;
        bool same = true;
        for (size_t j = i; j < end && same; ++j)
          if (j != at) same = (unit(j) & ~0x20u) == static_cast<unsigned>(k[j - i]);
        const unsigned upper = static_cast<unsigned char>(k[at - i]), lower = upper | 0x20u;
        const unsigned flipped = unit(at) ^ upper, flippedLower = unit(at) ^ lower;
        const bool oneBit = (flipped & (flipped - 1)) == 0 || (flippedLower & (flippedLower - 1)) == 0;
        if (!same || !oneBit) continue;
        if (match != nullptr) {
          match = nullptr;  // two keywords: nothing to go by
          break;
        }
        match = k;
        // The case of the word's other letters.
        const unsigned neighbour = unit(at == i ? at + 1 : at - 1);
        letter = static_cast<char>(neighbour >= 'a' ? lower : upper);
      }
      if (match != nullptr) {
        if (mended.empty()) out.assign(text);
        out[at] = static_cast<CharT>(letter);
        mended.emplace_back(match);
      }
    }
    i = end;
  }
  return mended;
}

// The one position where word differs from keyword (ASCII case ignored) by
// one flipped bit; npos when it differs nowhere, more or otherwise.
template <typename CharT>
size_t OneBitOff(std::basic_string_view<CharT> word, std::string_view keyword) {
  if (word.size() != keyword.size()) return std::string_view::npos;
  size_t at = std::string_view::npos;
  for (size_t i = 0; i < word.size(); ++i) {
    const unsigned c = static_cast<unsigned>(static_cast<std::make_unsigned_t<CharT>>(word[i]));
    const unsigned k = static_cast<unsigned char>(keyword[i]);
    if (c == k || (IsAsciiLetter(c) && (c & ~0x20u) == k)) continue;
    const unsigned upper = c ^ k, lower = c ^ (k | 0x20u);
    if (at != std::string_view::npos || ((upper & (upper - 1)) != 0 && (lower & (lower - 1)) != 0))
      return std::string_view::npos;
    at = i;
  }
  return at;
}

// The head of a statement, CREATE [TEMP | UNIQUE | VIRTUAL ...] TABLE (or
// INDEX, VIEW, TRIGGER), with one flipped bit in one of its two keywords
// (CREAUE TABLE) is mended in out when the other keyword stands intact.
// Returns the keyword mended, empty when none.
template <typename CharT>
std::string MendStatementHead(std::basic_string_view<CharT> text, std::basic_string<CharT>& out) {
  static constexpr std::string_view kObjects[] = {"TABLE", "INDEX", "VIEW", "TRIGGER"};
  static constexpr std::string_view kBetween[] = {"TEMP", "TEMPORARY", "UNIQUE", "VIRTUAL"};
  // The first words, split at blanks and parentheses.
  std::vector<std::pair<size_t, size_t>> words;
  for (size_t i = 0; i < text.size() && words.size() < 8;) {
    const unsigned c = static_cast<unsigned>(static_cast<std::make_unsigned_t<CharT>>(text[i]));
    if (c == ' ' || (c >= 9 && c <= 13) || c == '(' || c == ')') {
      ++i;
      continue;
    }
    size_t end = i;
    for (; end < text.size(); ++end) {
      const unsigned e = static_cast<unsigned>(static_cast<std::make_unsigned_t<CharT>>(text[end]));
      if (e == ' ' || (e >= 9 && e <= 13) || e == '(' || e == ')') break;
    }
    words.emplace_back(i, end - i);
    i = end;
  }
  auto word = [&](size_t k) { return text.substr(words[k].first, words[k].second); };
  auto is = [&](size_t k, std::string_view keyword) {
    const auto w = word(k);
    if (w.size() != keyword.size()) return false;
    for (size_t i = 0; i < w.size(); ++i) {
      const unsigned c = static_cast<unsigned>(static_cast<std::make_unsigned_t<CharT>>(w[i]));
      if ((IsAsciiLetter(c) ? c & ~0x20u : c) != static_cast<unsigned char>(keyword[i])) return false;
    }
    return true;
  };
  for (size_t k = 0; k + 1 < words.size(); ++k) {
    size_t object = k + 1;
    while (object < words.size() && object < k + 3 &&
           std::any_of(std::begin(kBetween), std::end(kBetween), [&](std::string_view b) { return is(object, b); }))
      ++object;
    if (object >= words.size()) break;
    const bool createIntact = is(k, "CREATE");
    const size_t createOff = createIntact ? std::string_view::npos : OneBitOff(word(k), std::string_view("CREATE"));
    for (std::string_view o : kObjects) {
      const bool objectIntact = is(object, o);
      const size_t objectOff = objectIntact ? std::string_view::npos : OneBitOff(word(object), o);
      if (createIntact && objectIntact) return {};
      size_t at = std::string_view::npos;
      char letter = 0;
      if (objectIntact && createOff != std::string_view::npos) {
        at = words[k].first + createOff;
        letter = "CREATE"[createOff];
      } else if (createIntact && objectOff != std::string_view::npos) {
        at = words[object].first + objectOff;
        letter = o[objectOff];
      }
      if (at == std::string_view::npos) continue;
      // The case of the word's other letters.
      const size_t first = at == words[k].first || at == words[object].first ? at + 1 : at - 1;
      if (first < text.size() && text[first] >= 'a' && text[first] <= 'z') letter = static_cast<char>(letter | 0x20);
      out.assign(text);
      out[at] = static_cast<CharT>(letter);
      return std::string(createIntact ? o : std::string_view("CREATE"));
    }
  }
  return {};
}

template <typename CharT>
DdlOutcome AnalyseText(sqlite_base& model, RecoverySession& session, std::basic_string_view<CharT> text,
                       int64_t rootPage, DdlForm form, uint32_t progressCell, size_t startAt) {
  std::basic_string<CharT> headMended;
  const std::string head = MendStatementHead(text, headMended);
  if (!head.empty()) {
    session.AddLogLine("A damaged character of a schema statement is read as part of the keyword " + head);
    text = headMended;
  }
  std::basic_string<CharT> mendedText;
  for (const std::string& keyword : MendDamagedKeywords(text, mendedText))
    session.AddLogLine("A damaged character of a schema statement is read as part of the keyword " + keyword);
  if (!mendedText.empty()) text = mendedText;
  Analysis<CharT> analysis(model, session, text, RulesOf(form));
  DdlOutcome outcome = analysis.Run(rootPage, progressCell, startAt);
  // The SQLite 2 discovery passes over a record without a statement silently.
  if (form == DdlForm::Sqlite2 && outcome.result == DdlResult::NoKeyword) outcome.result = DdlResult::Skipped;
  return outcome;
}

// The root page digits that end two bytes before the statement at p, read
// backwards; 0 when none stand there or the number exceeds 32 bits.
int64_t RootPageBefore(std::string_view record, size_t p) {
  if (p < 2) return 0;
  size_t begin = p - 1;  // one past the last digit
  while (begin > 0 && record[begin - 1] >= '0' && record[begin - 1] <= '9') --begin;
  uint64_t value = 0;
  for (size_t i = begin; i < p - 1; ++i) {
    value = value * 10 + static_cast<uint64_t>(record[i] - '0');
    if (value > 0xFFFFFFFFull) return 0;
  }
  return static_cast<int64_t>(value);
}

// ---- hand-over to the tree ----

enum class LabelRule { UpToParen, UpToAs, FirstWord };

template <typename CharT>
bool LabelOf(std::basic_string_view<CharT> text, std::string_view keyword, LabelRule rule, std::string& label) {
  // The first occurrence in an upper-cased copy, that is ignoring case.
  size_t at = std::basic_string_view<CharT>::npos;
  for (size_t i = 0; i + keyword.size() <= text.size(); ++i)
    if (MatchAt(text, i, keyword)) {
      at = i;
      break;
    }
  if (at == std::basic_string_view<CharT>::npos) return false;
  size_t from = at + keyword.size();
  size_t to = text.size();
  switch (rule) {
    case LabelRule::UpToParen:
      for (size_t i = from; i < text.size(); ++i)
        if (text[i] == CharT('(')) {
          to = i;
          break;
        }
      break;
    case LabelRule::UpToAs:
      for (size_t i = from; i + 2 < text.size(); ++i) {
        const unsigned a = Unit(text[i + 1]);
        const unsigned s = Unit(text[i + 2]);
        if (IsBlank(Unit(text[i])) && (a == 'a' || a == 'A') && (s == 's' || s == 'S')) {
          to = i;
          break;
        }
      }
      break;
    case LabelRule::FirstWord:
      while (from < text.size() && IsBlank(Unit(text[from]))) ++from;
      for (size_t i = from; i < text.size(); ++i)
        if (IsBlank(Unit(text[i]))) {
          to = i;
          break;
        }
      break;
  }
  label = to > from ? ToUtf8(text.substr(from, to - from)) : std::string();
  return true;
}

struct Group {
  std::string_view keyword;
  LabelRule rule;
};

// One kind: walk the list from its last entry to its first. With a map, a
// new label gets an item as first child and every position joins its label's
// list; without one, every entry gets its own item appended as last child.
template <typename CharT>
void HandOverKind(RecoverySession& session, const std::vector<std::basic_string<CharT>>& list, Group group,
                  TreeItemId root, std::map<std::string, std::vector<int32_t>>* labels) {
  if (root == kTreeRoot) return;
  for (size_t k = list.size(); k-- > 0;) {
    const int32_t j = static_cast<int32_t>(k);
    std::string label;
    if (!LabelOf<CharT>(list[k], group.keyword, group.rule, label)) continue;
    if (labels == nullptr) {
      const TreeItemId item = session.AddTreeItem(label, root, TreePosition::Last);
      session.SetTreeItemData(item, j);
      continue;
    }
    auto [entry, isNew] = labels->try_emplace(label);
    if (isNew) {
      const TreeItemId item = session.AddTreeItem(label, root, TreePosition::First);
      session.SetTreeItemData(item, j);
    }
    entry->second.push_back(j);
  }
}

constexpr Group kTableGroup{"TABLE", LabelRule::UpToParen};
constexpr Group kIndexGroup{"INDEX", LabelRule::UpToParen};
constexpr Group kViewGroup{"VIEW", LabelRule::UpToAs};
constexpr Group kTriggerGroup{"TRIGGER", LabelRule::FirstWord};

}  // namespace

DdlOutcome AnalyseSchemaText(sqlite_base& model, RecoverySession& session, std::string_view text,
                             int64_t rootPage, DdlForm form, uint32_t progressCell, size_t startAt) {
  return AnalyseText<char>(model, session, text, rootPage, form, progressCell, startAt);
}

DdlOutcome AnalyseSchemaText(sqlite_base& model, RecoverySession& session, std::u16string_view text,
                             int64_t rootPage, DdlForm form, uint32_t progressCell, size_t startAt) {
  return AnalyseText<char16_t>(model, session, text, rootPage, form, progressCell, startAt);
}

DdlOutcome AnalyseSqlite2Record(sqlite_base& model, RecoverySession& session, std::string_view record) {
  if (record.empty()) return {DdlResult::Skipped, DdlKind::None};
  const KeywordHit hit = FindKeyword(record, 0);
  if (hit.kind == DdlKind::None) return {DdlResult::Skipped, DdlKind::None};
  Analysis<char> analysis(model, session, record, kSqlite2);
  return analysis.AnalyseAt(hit, RootPageBefore(record, hit.pos), 0);
}

void ExpandTreeGroups(RecoverySession& session) {
  for (TreeItemId root : {session.tablesRoot, session.triggersRoot, session.indexesRoot, session.viewsRoot})
    if (root != kTreeRoot) session.ExpandTreeItem(root);
}

void HandOverToTree(sqlite_base& model, RecoverySession& session, bool utf16) {
  if (utf16) {
    HandOverKind<char16_t>(session, model.wideTableStatements, kTableGroup, session.tablesRoot, nullptr);
    HandOverKind<char16_t>(session, model.wideIndexStatements, kIndexGroup, session.indexesRoot,
                           &session.labels.indexes);
    HandOverKind<char16_t>(session, model.wideViewStatements, kViewGroup, session.viewsRoot, nullptr);
    HandOverKind<char16_t>(session, model.wideTriggerStatements, kTriggerGroup, session.triggersRoot, nullptr);
  } else {
    HandOverKind<char>(session, model.tableStatements, kTableGroup, session.tablesRoot, &session.labels.tables);
    HandOverKind<char>(session, model.indexStatements, kIndexGroup, session.indexesRoot, &session.labels.indexes);
    HandOverKind<char>(session, model.viewStatements, kViewGroup, session.viewsRoot, &session.labels.views);
    HandOverKind<char>(session, model.triggerStatements, kTriggerGroup, session.triggersRoot,
                       &session.labels.triggers);
  }
  ExpandTreeGroups(session);
}

}  // namespace veltrane
