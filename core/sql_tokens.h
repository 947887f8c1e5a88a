// The tokens of SQLite's SQL, over the character type (char for UTF-8 bytes,
// char16_t for UTF-16 code units), the way SQLite's own tokenizer splits a
// statement:
//
//   token        written as                              kind
//   -----------  --------------------------------------  --------
//   identifier   letters, digits, _ and $, any non-ASCII  Word
//   quoted name  "a ""b""", `a``b`, [a b]                 Quoted
//   string       'it''s'                                 String
//   blob         x'00ff', X'00FF'                         Blob
//   number       12  1.5  .5  1e-3  0x1F                  Number
//   variable     ?1  :a  @a  $a                           Variable
//   operator     any other character, one at a time      Punct
//
// Blanks, -- comments (to the end of the line) and /* */ comments separate
// tokens and are dropped. An unterminated quote, string or comment runs to
// the end of the text; a NUL character ends the text, as it ends the
// statement for SQLite. Every token holds at least one character, so the
// number of tokens never exceeds the text's length.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"

namespace veltrane {

struct SqlToken {
  enum class Kind { Word, Quoted, String, Blob, Number, Variable, Punct };
  Kind kind = Kind::Punct;
  size_t begin = 0;  // where it stands in the text, in code units
  size_t end = 0;
  bool terminated = true;  // false: a quote that the text ended before closing
};

namespace sql_detail {

inline unsigned Unit(char c) { return static_cast<unsigned char>(c); }
inline unsigned Unit(char16_t c) { return c; }

inline bool IsWordUnit(unsigned c) { return IsIdentifierChar(c) || c == '$' || c >= 0x80; }
inline bool IsDigit(unsigned c) { return c >= '0' && c <= '9'; }
inline bool IsHexDigit(unsigned c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline bool IsSqlSpace(unsigned c) { return c == ' ' || (c >= 9 && c <= 13); }

}  // namespace sql_detail

// Splits text into tokens (comments and blanks dropped).
template <typename CharT>
std::vector<SqlToken> TokenizeSql(std::basic_string_view<CharT> text) {
  using sql_detail::Unit;
  std::vector<SqlToken> tokens;
  size_t n = text.size();
  for (size_t z = 0; z < n; ++z)
    if (Unit(text[z]) == 0) {
      n = z;
      break;
    }
  auto at = [&](size_t i) -> unsigned { return i < n ? Unit(text[i]) : 0; };
  size_t i = 0;
  while (i < n) {
    const unsigned c = at(i);
    if (sql_detail::IsSqlSpace(c)) {
      ++i;
      continue;
    }
    if (c == '-' && at(i + 1) == '-') {
      while (i < n && at(i) != '\n') ++i;
      continue;
    }
    if (c == '/' && at(i + 1) == '*') {
      i += 2;
      while (i < n && !(at(i) == '*' && at(i + 1) == '/')) ++i;
      i = i < n ? i + 2 : n;
      continue;
    }
    SqlToken t;
    t.begin = i;
    size_t j = i + 1;
    auto closeQuote = [&](unsigned quote, bool doubles) {
      for (;;) {
        if (j >= n) {
          t.terminated = false;
          return;
        }
        if (at(j) == quote) {
          if (doubles && at(j + 1) == quote) {
            j += 2;
            continue;
          }
          ++j;
          return;
        }
        ++j;
      }
    };
    if (c == '"' || c == '`') {
      t.kind = SqlToken::Kind::Quoted;
      closeQuote(c, true);
    } else if (c == '\'') {
      t.kind = SqlToken::Kind::String;
      closeQuote(c, true);
    } else if (c == '[') {
      t.kind = SqlToken::Kind::Quoted;
      closeQuote(']', false);
    } else if ((c == 'x' || c == 'X') && at(i + 1) == '\'') {
      t.kind = SqlToken::Kind::Blob;
      j = i + 2;
      closeQuote('\'', false);
    } else if (sql_detail::IsDigit(c) || (c == '.' && sql_detail::IsDigit(at(i + 1)))) {
      t.kind = SqlToken::Kind::Number;
      if (c == '0' && (at(i + 1) == 'x' || at(i + 1) == 'X') && sql_detail::IsHexDigit(at(i + 2))) {
        j = i + 2;
        while (sql_detail::IsHexDigit(at(j))) ++j;
      } else {
        j = i;
        while (sql_detail::IsDigit(at(j)) || at(j) == '_') ++j;
        if (at(j) == '.') {
          ++j;
          while (sql_detail::IsDigit(at(j)) || at(j) == '_') ++j;
        }
        if ((at(j) == 'e' || at(j) == 'E') &&
            (sql_detail::IsDigit(at(j + 1)) ||
             ((at(j + 1) == '+' || at(j + 1) == '-') && sql_detail::IsDigit(at(j + 2))))) {
          j += 2;
          while (sql_detail::IsDigit(at(j))) ++j;
        }
      }
      // SQLite reads "12abc" as one illegal token.
      while (sql_detail::IsWordUnit(at(j))) ++j;
    } else if (c == '?' || c == ':' || c == '@' || c == '$') {
      t.kind = SqlToken::Kind::Variable;
      while (sql_detail::IsWordUnit(at(j))) ++j;
    } else if (sql_detail::IsWordUnit(c)) {
      t.kind = SqlToken::Kind::Word;
      while (sql_detail::IsWordUnit(at(j))) ++j;
    } else {
      t.kind = SqlToken::Kind::Punct;
    }
    t.end = j;
    i = j;
    tokens.push_back(t);
  }
  return tokens;
}

// The text of a token or span, as UTF-8.
inline std::string SqlUtf8(std::string_view text, size_t begin, size_t end) {
  return end > begin ? std::string(text.substr(begin, end - begin)) : std::string();
}
inline std::string SqlUtf8(std::u16string_view text, size_t begin, size_t end) {
  return end > begin ? Utf16ToUtf8(text.substr(begin, end - begin)) : std::string();
}

// SQLite's dequoting of a name: the text inside the opening quote up to its
// closing quote, a doubled quote made single ([ ] do not double); text that
// does not begin with a quote is returned as it is.
std::string SqlDequote(std::string_view text);
// A name in double quotes, a quote inside it doubled: "a""b" for a"b.
std::string SqlQuote(std::string_view name);

// True when the token is the keyword (ASCII, any case).
template <typename CharT>
bool IsSqlKeyword(std::basic_string_view<CharT> text, const SqlToken& t, std::string_view keyword) {
  if (t.kind != SqlToken::Kind::Word || t.end - t.begin != keyword.size()) return false;
  for (size_t k = 0; k < keyword.size(); ++k) {
    const unsigned c = sql_detail::Unit(text[t.begin + k]);
    const unsigned w = static_cast<unsigned char>(keyword[k]);
    const unsigned cu = (c >= 'a' && c <= 'z') ? c - 32 : c;
    const unsigned wu = (w >= 'a' && w <= 'z') ? w - 32 : w;
    if (cu != wu) return false;
  }
  return true;
}

}  // namespace veltrane
