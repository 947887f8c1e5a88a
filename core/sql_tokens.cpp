/*
 * Quotes and dequotes SQL names. SqlQuote wraps a name in double quotes and doubles each quote
 * inside it. SqlDequote undoes one quoting of any of SQLite's four quote styles.
 */
#include "core/sql_tokens.h"

namespace veltrane {

std::string SqlQuote(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    out.push_back(c);
    if (c == '"') out.push_back('"');
  }
  return out + "\"";
}

std::string SqlDequote(std::string_view text) {
  const char first = text.empty() ? '\0' : text.front();
  if (first != '"' && first != '\'' && first != '`' && first != '[') return std::string(text);
  const char quote = first == '[' ? ']' : first;
  std::string out;
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] == quote) {
      // A bracket never doubles, so "[a]]b]" gives "a". "'it''s'" gives "it's", and an unclosed
      // "\"ab" gives "ab".
      if (quote != ']' && i + 1 < text.size() && text[i + 1] == quote) {
        out.push_back(quote);
        ++i;
        continue;
      }
      break;
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace veltrane
