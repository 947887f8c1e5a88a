/*
 * Turns the text of a CREATE TABLE statement, UTF-8 or UTF-16, into a TableSchema. SchemaReader
 * tokenizes the text once, reads the table name and splits the column list at top-level commas
 * into columns and table constraints, and then reads STRICT and WITHOUT ROWID. It then derives the
 * primary key, the rowid alias, the NOT NULL flags and the order of columns in a record. The
 * reader is damage-tolerant: missing keywords, unclosed lists and unknown words are passed over
 * rather than rejected. QuoteSqlName and RebuiltTableStatement go the other way and write a CREATE
 * TABLE from names and a schema.
 */
#include "core/table_schema.h"

#include <algorithm>
#include <initializer_list>

#include "core/sql_tokens.h"
#include "core/text.h"

namespace veltrane {

namespace {

bool IsQuoteChar(char c) { return c == '"' || c == '\'' || c == '`' || c == '['; }
bool IsSpace(char c) { return sql_detail::IsSqlSpace(static_cast<unsigned char>(c)); }

// SQLite's first step with a declared type: quotes around the whole type
// go when no other quote stands inside.
std::string_view DequoteWholeType(std::string_view type) {
  // "\"INT\"" becomes INT. The text is left as it is when any quote character stands between the
  // first and last characters.
  if (type.size() < 2 || !IsQuoteChar(type.front())) return type;
  for (size_t i = 1; i + 1 < type.size(); ++i)
    if (IsQuoteChar(type[i])) return type;
  return type.substr(1, type.size() - 2);
}

// The standard type a declared type names, "" when none.
std::string_view StandardType(std::string_view type) {
  const std::string_view bare = DequoteWholeType(type);
  // The match ignores case and returns the upper-case spelling: "integer" gives INTEGER, but
  // "INTEGER(5)" gives "" because the whole text must match.
  for (std::string_view standard : {"ANY", "BLOB", "INT", "INTEGER", "REAL", "TEXT"})
    if (EqualsIgnoreCaseAscii(bare, standard)) return standard;
  return {};
}

// The declared type after SQLite's dequoting (standard types upper-cased).
std::string ReportedTypeOf(std::string_view type) {
  if (type.empty()) return {};
  const std::string_view standard = StandardType(type);
  if (!standard.empty()) return std::string(standard);
  // A non-standard type is dequoted twice. "'a''b'" keeps its outer quotes in the first step
  // because quotes stand inside it, and the second step gives a'b.
  return SqlDequote(DequoteWholeType(type));
}

// A one-shot reader. Read moves schema_ out in Finish, so each instance is read once. Every
// position it passes around is an index into tokens_, and the loops stop at the token count.
template <typename CharT>
class SchemaReader {
 public:
  using View = std::basic_string_view<CharT>;
  using Kind = SqlToken::Kind;

  SchemaReader(View text, const SchemaReadOptions& options)
      : text_(text), tokens_(TokenizeSql(text)), options_(options) {}

  TableSchema Read() {
    // Positions not found stay at the text's length.
    schema_.listOpen = schema_.listClose = schema_.optionsEnd = text_.size();
    size_t k = 0;
    if (Keyword(k, "CREATE")) ++k;
    if (Keyword(k, "TEMP") || Keyword(k, "TEMPORARY")) ++k;
    if (Keyword(k, "TABLE")) ++k;
    if (Keyword(k, "IF") && Keyword(k + 1, "NOT") && Keyword(k + 2, "EXISTS")) k += 3;
    // In a schema-qualified name the part after the dot is the table name: CREATE TABLE main."My
    // T"( gives written "\"My T\"" and name My T.
    if (k < tokens_.size() && IsName(tokens_[k]) && !Punct(k, '(')) {
      size_t nameToken = k++;
      if (Punct(k, '.') && k + 1 < tokens_.size() && IsName(tokens_[k + 1])) {
        nameToken = k + 1;
        k += 2;
      }
      schema_.written = Utf8(tokens_[nameToken]);
      schema_.name = SqlDequote(schema_.written);
    }
    // CREATE TABLE ... AS SELECT has no column list, so the schema has no columns.
    if (Keyword(k, "AS")) return Finish();
    // A damaged name may leave more tokens before the column list.
    while (k < tokens_.size() && !Punct(k, '(')) ++k;
    // Without an opening parenthesis there is no list, and listOpen keeps the text's length.
    if (k == tokens_.size()) return Finish();
    schema_.listOpen = tokens_[k].begin;
    ColumnList(k + 1);
    return Finish();
  }

 private:
  // ---- tokens ----

  bool Punct(size_t k, char c) const {
    // Punct tokens are one code unit long, so comparing the first unit compares the whole token.
    return k < tokens_.size() && tokens_[k].kind == Kind::Punct && sql_detail::Unit(text_[tokens_[k].begin]) == Unit(c);
  }
  static unsigned Unit(char c) { return static_cast<unsigned char>(c); }
  bool Keyword(size_t k, std::string_view word) const {
    return k < tokens_.size() && IsSqlKeyword(text_, tokens_[k], word);
  }
  bool KeywordOf(size_t k, std::initializer_list<std::string_view> words) const {
    for (std::string_view w : words)
      if (Keyword(k, w)) return true;
    return false;
  }
  static bool IsName(const SqlToken& t) {
    return t.kind == Kind::Word || t.kind == Kind::Quoted || t.kind == Kind::String;
  }
  std::string Utf8(const SqlToken& t) const { return SqlUtf8(text_, t.begin, t.end); }
  std::string Utf8(size_t begin, size_t end) const { return SqlUtf8(text_, begin, end); }

  // The token after the parenthesis group opening at k (or end).
  size_t SkipGroup(size_t k, size_t end) const {
    int depth = 0;
    for (; k < end; ++k) {
      if (Punct(k, '(')) ++depth;
      if (Punct(k, ')') && --depth == 0) return k + 1;
    }
    return end;
  }

  // ---- the column list ----

  // Words that begin a table constraint: none of them can name a column
  // unquoted.
  bool StartsTableConstraint(size_t k) const {
    return KeywordOf(k, {"CONSTRAINT", "PRIMARY", "UNIQUE", "CHECK", "FOREIGN"});
  }

  // Once an element starts with a table-constraint word, it and everything after it up to the
  // close go to TableConstraints, so no column is read after a constraint. With createEndsTable, a
  // CREATE TABLE at depth 0 also closes the list.
  void ColumnList(size_t first) {
    // The elements at depth 0, split at commas, up to the closing parenthesis.
    size_t start = first;
    size_t close = tokens_.size();
    bool constraints = false;
    int depth = 0;
    for (size_t k = first; k < tokens_.size(); ++k) {
      if (options_.createEndsTable && depth == 0 && Keyword(k, "CREATE") && Keyword(k + 1, "TABLE")) {
        close = k;
        schema_.complete = true;
        break;
      }
      if (Punct(k, '(')) ++depth;
      if (Punct(k, ')')) {
        if (depth == 0) {
          close = k;
          schema_.complete = true;
          break;
        }
        --depth;
      }
      if (depth == 0 && Punct(k, ',') && !constraints) {
        if (StartsTableConstraint(start)) {
          constraints = true;
        } else {
          Column(start, k);
          start = k + 1;
        }
      }
    }
    // The element after the last comma has not been classified by the loop yet.
    if (!constraints && start < close && StartsTableConstraint(start)) constraints = true;
    if (constraints) {
      TableConstraints(start, close);
      schema_.columnsComplete = true;
    } else {
      // A text cut in its last column still names it; the column is whole
      // only when the list closed after it.
      if (start < close) Column(start, close);
      // The columns are also complete when nothing follows the last comma, for example an empty
      // list at the end of the text.
      schema_.columnsComplete = schema_.complete || start == close;
    }
    if (schema_.complete) {
      // When CREATE TABLE ended the list, listClose is where that CREATE starts, and no options
      // are read.
      schema_.listClose = close < tokens_.size() ? tokens_[close].begin : text_.size();
      if (close < tokens_.size() && Punct(close, ')')) Options(close + 1);
    }
  }

  void Column(size_t b, size_t e) {
    // An element that does not start with a name adds no column.
    if (b >= e || !IsName(tokens_[b])) return;
    const SqlToken& nameToken = tokens_[b];
    SchemaColumn column;
    column.written = Utf8(nameToken);
    column.name = SqlDequote(column.written);
    column.nameBegin = nameToken.begin;
    // A column without a type has an empty type span at the end of its name.
    column.nameEnd = column.typeBegin = column.typeEnd = nameToken.end;

    // The type: names up to a constraint keyword, then an optional size.
    size_t k = b + 1;
    // In "price DECIMAL(10,2) NOT NULL" the type words stop at the parenthesis, the size group is
    // skipped, and the type is the source text DECIMAL(10,2), blanks between words included.
    while (k < e && IsName(tokens_[k]) &&
           !KeywordOf(k, {"CONSTRAINT", "PRIMARY", "NOT", "NULL", "UNIQUE", "CHECK", "DEFAULT", "COLLATE",
                          "REFERENCES", "AS", "DEFERRABLE"}))
      ++k;
    if (k > b + 1 && Punct(k, '(')) k = SkipGroup(k, e);
    if (k > b + 1) {
      column.typeBegin = tokens_[b + 1].begin;
      column.typeEnd = StripGeneratedAlways(column.typeBegin, tokens_[k - 1].end);
      column.type = Utf8(column.typeBegin, column.typeEnd);
      // The type becomes empty when StripGeneratedAlways removed all of it.
      if (column.type.empty()) column.typeBegin = column.typeEnd = column.nameEnd;
    }
    column.affinity = AffinityOf(ReportedTypeOf(column.type));
    // Only an exact standard INTEGER counts, quoted or not. INT and INTEGER(5) do not.
    const bool integerType = StandardType(column.type) == "INTEGER";

    // The column's position is the index it gets from the push_back below.
    ColumnConstraints(k, e, column, static_cast<int>(schema_.columns.size()));
    schema_.columns.push_back(std::move(column));
    integerType_.push_back(integerType);
  }

  // SQLite takes a trailing GENERATED ALWAYS into the type's words, then
  // removes it: "ALWAYS" (and "GENERATED" before it) go from a type of at
  // least 16 characters. Returns the end of what is kept.
  size_t StripGeneratedAlways(size_t begin, size_t end) const {
    auto endsWith = [&](size_t n, std::string_view word) {
      return n - begin >= word.size() && IsSqlKeyword(text_, SqlToken{Kind::Word, n - word.size(), n}, word);
    };
    auto spaces = [&](size_t& n) {
      while (n > begin && sql_detail::IsSqlSpace(sql_detail::Unit(text_[n - 1]))) --n;
    };
    size_t n = end;
    // "INTEGER GENERATED ALWAYS" (24 units) loses ALWAYS, the blank and GENERATED, and INTEGER is
    // kept. A type shorter than 16 units, such as "INT ALWAYS", stays whole.
    if (n - begin < 16 || !endsWith(n, "always")) return end;
    n -= 6;
    spaces(n);
    if (n - begin >= 9 && endsWith(n, "generated")) {
      n -= 9;
      spaces(n);
    }
    return n;
  }

  // ON CONFLICT resolution after a constraint.
  size_t SkipConflictClause(size_t k, size_t e) const {
    // Skips ON, CONFLICT and the resolution word, and never goes past e.
    if (k + 1 < e && Keyword(k, "ON") && Keyword(k + 1, "CONFLICT")) return std::min(k + 3, e);
    return k;
  }

  void ColumnConstraints(size_t k, size_t e, SchemaColumn& column, int position) {
    // Each branch advances k by at least one token, so the walk always ends.
    while (k < e) {
      if (Keyword(k, "CONSTRAINT")) {
        k += 2;
      } else if (Keyword(k, "PRIMARY") && Keyword(k + 1, "KEY")) {
        k += 2;
        bool descending = false;
        // ASC is consumed and leaves descending false.
        if (Keyword(k, "ASC") || Keyword(k, "DESC")) descending = Keyword(k++, "DESC");
        k = SkipConflictClause(k, e);
        bool autoincrement = false;
        if (Keyword(k, "AUTOINCREMENT")) {
          autoincrement = true;
          ++k;
        }
        column.primaryKey = true;
        // Only the table's first PRIMARY KEY gives key terms. A later one still marks its column
        // as a key column.
        if (!keyDeclared_) {
          keyDeclared_ = true;
          keyTerms_.push_back({position, std::string()});
          keyDescendingColumn_ = descending;
          keyAutoincrement_ = autoincrement;
        }
      } else if (Keyword(k, "NOT") && Keyword(k + 1, "NULL")) {
        column.notNull = true;
        k = SkipConflictClause(k + 2, e);
      } else if (Keyword(k, "NULL")) {
        k = SkipConflictClause(k + 1, e);
      } else if (Keyword(k, "UNIQUE")) {
        k = SkipConflictClause(k + 1, e);
      } else if (Keyword(k, "CHECK")) {
        ++k;
        if (Punct(k, '(')) k = SkipGroup(k, e);
      } else if (Keyword(k, "DEFAULT")) {
        k = Default(k + 1, e, column);
      } else if (Keyword(k, "COLLATE")) {
        if (k + 1 < e && IsName(tokens_[k + 1])) column.collation = SqlDequote(Utf8(tokens_[k + 1]));
        k += 2;
      } else if (Keyword(k, "REFERENCES")) {
        k = References(k + 1, e);
      } else if (Keyword(k, "GENERATED") || Keyword(k, "ALWAYS")) {
        ++k;
      } else if (Keyword(k, "AS")) {
        ++k;
        if (Punct(k, '(')) k = SkipGroup(k, e);
        // A generated column without STORED is virtual.
        column.generated = GeneratedKind::Virtual;
        if (Keyword(k, "STORED")) {
          column.generated = GeneratedKind::Stored;
          ++k;
        } else if (Keyword(k, "VIRTUAL")) {
          ++k;
        }
      } else if (Punct(k, '(')) {
        k = SkipGroup(k, e);
      } else {
        ++k;  // DEFERRABLE, INITIALLY ..., or damage
      }
    }
  }

  // DEFAULT's value as SQLite keeps it; returns the token after it.
  size_t Default(size_t k, size_t e, SchemaColumn& column) {
    // DEFAULT with nothing after it leaves hasDefault false.
    if (k >= e) return e;
    column.hasDefault = true;
    if (Punct(k, '(')) {
      // The text inside the parentheses (to the end when they never close).
      const size_t after = SkipGroup(k, e);
      // A closed group ends at the start of its ')', an unclosed one at the end of its last token,
      // so "DEFAULT ( 0 )" keeps 0 after trimming.
      const size_t to = after - 1 > k && Punct(after - 1, ')') ? tokens_[after - 1].begin : tokens_[after - 1].end;
      column.defaultValue = std::string(TrimSql(Utf8(tokens_[k].end, to)));
      return after;
    }
    if ((Punct(k, '+') || Punct(k, '-')) && k + 1 < e) {
      // The sign and the next token are taken as one source span, so "- 1" keeps its blank.
      column.defaultValue = Utf8(tokens_[k].begin, tokens_[k + 1].end);
      return k + 2;
    }
    // A single token is kept as written, a string with its quotes.
    column.defaultValue = Utf8(tokens_[k]);
    return k + 1;
  }

  static std::string_view TrimSql(const std::string& s) {
    std::string_view v(s);
    while (!v.empty() && IsSpace(v.front())) v.remove_prefix(1);
    while (!v.empty() && IsSpace(v.back())) v.remove_suffix(1);
    return v;
  }

  // REFERENCES name [(columns)] [ON DELETE|UPDATE action | MATCH name]...
  size_t References(size_t k, size_t e) const {
    // Skips the table name and the optional column list. SET NULL, SET DEFAULT and NO ACTION take
    // two tokens, CASCADE and RESTRICT one, and MATCH name two.
    if (k < e) ++k;
    if (Punct(k, '(')) k = SkipGroup(k, e);
    for (;;) {
      if (Keyword(k, "ON") && KeywordOf(k + 1, {"DELETE", "UPDATE"})) {
        k += 2;
        if (Keyword(k, "SET") || Keyword(k, "NO"))
          k += 2;
        else
          ++k;
      } else if (Keyword(k, "MATCH")) {
        k += 2;
      } else {
        return std::min(k, e);
      }
    }
  }

  // ---- table constraints ----

  void TableConstraints(size_t b, size_t e) {
    int depth = 0;
    for (size_t k = b; k < e; ++k) {
      if (Punct(k, '(')) ++depth;
      if (Punct(k, ')')) --depth;
      // Only PRIMARY KEY ( at depth 0 is read. UNIQUE, CHECK and FOREIGN KEY are passed over.
      if (depth != 0 || !Keyword(k, "PRIMARY") || !Keyword(k + 1, "KEY") || !Punct(k + 2, '(')) continue;
      const size_t groupEnd = SkipGroup(k + 2, e);
      if (!keyDeclared_) KeyList(k + 3, groupEnd);
      // Continues after the key's group, since the loop's ++k steps onto groupEnd.
      k = groupEnd - 1;
    }
  }

  // The terms of PRIMARY KEY (...) from b up to its closing parenthesis.
  void KeyList(size_t b, size_t groupEnd) {
    keyDeclared_ = true;
    size_t start = b;
    int depth = 0;
    for (size_t k = b; k <= groupEnd && k <= tokens_.size(); ++k) {
      // groupEnd is the token after ')', so the closing parenthesis at depth 0 ends the last term.
      // An unclosed list ends at the last token.
      const bool atEnd = k == groupEnd || k == tokens_.size() || (depth == 0 && Punct(k, ')'));
      if (!atEnd) {
        if (Punct(k, '(')) ++depth;
        if (Punct(k, ')')) --depth;
        if (depth != 0 || !Punct(k, ',')) continue;
      }
      KeyTerm(start, k);
      start = k + 1;
      if (atEnd) break;
    }
  }

  void KeyTerm(size_t b, size_t e) {
    if (b >= e) return;
    // A lone AUTOINCREMENT term is not counted as a key term.
    if (Keyword(b, "AUTOINCREMENT")) return;
    // Counted before the name is checked, so a term naming an unknown column still counts towards
    // singleTerm in Finish.
    ++keyTermCount_;
    if (!IsName(tokens_[b])) return;
    const int column = schema_.Find(SqlDequote(Utf8(tokens_[b])));
    if (column < 0) return;
    std::string collation;
    // When a term holds several COLLATE clauses, the last one is kept.
    for (size_t k = b + 1; k + 1 < e; ++k)
      if (Keyword(k, "COLLATE") && IsName(tokens_[k + 1])) collation = SqlDequote(Utf8(tokens_[k + 1]));
    for (size_t k = b + 1; k < e; ++k)
      if (Keyword(k, "AUTOINCREMENT")) keyAutoincrement_ = true;
    schema_.columns[static_cast<size_t>(column)].primaryKey = true;
    keyTerms_.push_back({column, collation});
  }

  // ---- table options ----

  void Options(size_t k) {
    // After ')' comes STRICT and WITHOUT ROWID in any order, separated by commas. ") STRICT,
    // WITHOUT ROWID" sets both, and optionsEnd ends after ROWID, or after ')' when there are no
    // options.
    size_t end = tokens_[k - 1].end;
    for (bool first = true;; first = false) {
      if (!first) {
        if (!Punct(k, ',')) break;
        ++k;
      }
      if (Keyword(k, "STRICT")) {
        schema_.strict = true;
        end = tokens_[k++].end;
        continue;
      }
      if (!Keyword(k, "WITHOUT") || !Keyword(k + 1, "ROWID")) break;
      schema_.withoutRowid = true;
      end = tokens_[k + 1].end;
      k += 2;
    }
    schema_.optionsEnd = end;
  }

  // ---- what follows from the whole statement ----

  TableSchema Finish() {
    std::vector<SchemaColumn>& columns = schema_.columns;
    // The key as SQLite keeps it: in a WITHOUT ROWID table a term naming a
    // column again with the same collation (the term's, else the column's,
    // else BINARY) is dropped; the index of a rowid table keeps every term.
    std::vector<std::string> keyCollations;
    for (const KeyTerm_& term : keyTerms_) {
      const SchemaColumn& c = columns[static_cast<size_t>(term.column)];
      std::string collation = !term.collation.empty() ? term.collation : !c.collation.empty() ? c.collation : "BINARY";
      bool duplicate = false;
      for (size_t i = 0; i < schema_.primaryKey.size(); ++i)
        if (schema_.primaryKey[i] == term.column && EqualsIgnoreCaseAscii(keyCollations[i], collation)) duplicate = true;
      if (duplicate && schema_.withoutRowid) continue;
      schema_.primaryKey.push_back(term.column);
      keyCollations.push_back(std::move(collation));
    }

    // A key from a column constraint leaves keyTermCount_ at 0. For PRIMARY KEY(a, b) with b
    // unknown, the count is 2 against one stored term, so there is no alias.
    const bool singleTerm = keyTermCount_ == 1 || (keyTermCount_ == 0 && keyTerms_.size() == 1);
    if (!schema_.withoutRowid && singleTerm && keyTerms_.size() == 1) {
      const int column = keyTerms_[0].column;
      // With sqlite2 the type text must be INTEGER in any case, and DESC does not matter.
      // Otherwise the type must be the standard INTEGER, and a DESC given on a column constraint
      // prevents the alias.
      const bool integer = options_.sqlite2 ? EqualsIgnoreCaseAscii(columns[static_cast<size_t>(column)].type, "INTEGER")
                                            : integerType_[static_cast<size_t>(column)];
      if (integer && (options_.sqlite2 || !keyDescendingColumn_)) {
        schema_.rowidAlias = column;
        // AUTOINCREMENT is recorded only on the rowid alias.
        columns[static_cast<size_t>(column)].autoincrement = keyAutoincrement_;
      }
    }

    // Key columns are NOT NULL in a WITHOUT ROWID table, and in a STRICT
    // table all but the rowid alias.
    for (size_t c = 0; c < columns.size(); ++c)
      if (columns[c].primaryKey && (schema_.withoutRowid || (schema_.strict && schema_.rowidAlias != static_cast<int>(c))))
        columns[c].notNull = true;
    if (schema_.withoutRowid) {
      // For columns a, b, c with PRIMARY KEY(c, a), a WITHOUT ROWID record holds c, a, b. A rowid
      // table holds the columns that Stored() accepts, in declared order.
      schema_.recordColumns = schema_.primaryKey;
    }
    for (size_t c = 0; c < columns.size(); ++c) {
      if (!columns[c].Stored()) continue;
      if (schema_.withoutRowid && columns[c].primaryKey) continue;
      schema_.recordColumns.push_back(static_cast<int>(c));
    }
    if (schema_.strict)
      for (SchemaColumn& c : columns)
        if (StandardType(c.type) == "ANY") c.affinity = Affinity::Blob;
    return std::move(schema_);
  }

  // The column's position, and the term's own collation, which is empty when it gives none.
  struct KeyTerm_ {
    int column;
    std::string collation;
  };

  View text_;
  std::vector<SqlToken> tokens_;
  SchemaReadOptions options_;
  TableSchema schema_;
  std::vector<bool> integerType_;  // per column: a standard type INTEGER
  bool keyDeclared_ = false;       // the first PRIMARY KEY was read; later ones are ignored
  std::vector<KeyTerm_> keyTerms_;
  size_t keyTermCount_ = 0;        // terms of a table constraint's key, named or not
  // Set only by DESC on a column-constraint key. Table-constraint keys leave it false.
  bool keyDescendingColumn_ = false;
  bool keyAutoincrement_ = false;
};

}  // namespace

Affinity AffinityOf(std::string_view declaredType) {
  const std::string upper = ToUpperAscii(declaredType);
  auto has = [&](const char* word) { return upper.find(word) != std::string::npos; };
  // The order decides: "FLOATING POINT" contains INT and so gets Integer, CHARINT gets Integer,
  // and DECIMAL gets Numeric.
  if (has("INT")) return Affinity::Integer;
  if (has("CHAR") || has("CLOB") || has("TEXT")) return Affinity::Text;
  // An empty declared type gets Blob.
  if (has("BLOB") || declaredType.empty()) return Affinity::Blob;
  if (has("REAL") || has("FLOA") || has("DOUB")) return Affinity::Real;
  return Affinity::Numeric;
}

std::string SchemaColumn::ReportedType() const { return ReportedTypeOf(type); }

int TableSchema::Find(std::string_view columnName) const {
  // The match ignores ASCII case and returns the first match, or -1 when no column matches.
  for (size_t i = 0; i < columns.size(); ++i)
    if (EqualsIgnoreCaseAscii(columns[i].name, columnName)) return static_cast<int>(i);
  return -1;
}

int TableSchema::KeyPosition(int column) const {
  // A 1-based position in the key, or 0 for a column outside the key.
  for (size_t i = 0; i < primaryKey.size(); ++i)
    if (primaryKey[i] == column) return static_cast<int>(i) + 1;
  return 0;
}

template <typename CharT>
TableSchema ReadTableSchema(std::basic_string_view<CharT> text, const SchemaReadOptions& options) {
  return SchemaReader<CharT>(text, options).Read();
}
// Only the char and char16_t versions are instantiated.
template TableSchema ReadTableSchema<char>(std::string_view, const SchemaReadOptions&);
template TableSchema ReadTableSchema<char16_t>(std::u16string_view, const SchemaReadOptions&);

TableSchema AnalyseTableSchema(std::string_view statement) {
  TableSchema schema = ReadTableSchema<char>(statement);
  schema.statement = std::string(statement);
  return schema;
}

std::string QuoteSqlName(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    out.push_back(c);
    if (c == '"') out.push_back('"');
  }
  return out + "\"";
}

std::string RebuiltTableStatement(const std::string& tableName, const TableSchema& schema,
                                  const std::vector<std::string>& columnNames) {
  std::string sql = "CREATE TABLE " + QuoteSqlName(tableName) + "(";
  // Types and key are written only when the names match the schema's columns one for one.
  // Otherwise only the names are written.
  const bool typed = schema.columns.size() == columnNames.size();
  for (size_t c = 0; c < columnNames.size(); ++c) {
    if (c) sql += ", ";
    // Names are trimmed and dequoted, then quoted again, so "\"a\"\"b\"" becomes "a""b" once more.
    sql += QuoteSqlName(SqlDequote(Trim(columnNames[c])));
    if (!typed) continue;
    if (!schema.columns[c].type.empty()) sql += " " + schema.columns[c].type;
    if (static_cast<int>(c) == schema.rowidAlias) sql += " PRIMARY KEY";
  }
  const bool keyed = typed && schema.withoutRowid && !schema.primaryKey.empty();
  if (keyed) {
    sql += ", PRIMARY KEY(";
    for (size_t i = 0; i < schema.primaryKey.size(); ++i)
      sql += (i ? ", " : "") + QuoteSqlName(schema.columns[static_cast<size_t>(schema.primaryKey[i])].name);
    sql += ")";
  }
  // WITHOUT ROWID is written only with the key clause. An untyped or keyless WITHOUT ROWID schema
  // gives a plain table.
  return sql + (keyed ? ") WITHOUT ROWID" : ")");
}

}  // namespace veltrane
