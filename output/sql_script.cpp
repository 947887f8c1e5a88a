/*
 * Formats statements and values for an SQL script meant for the sqlite3 command shell.
 * ScriptStatement trims a statement, guards lines the shell could misread, and makes sure it ends
 * in a semicolon outside any comment. ScriptText turns a string into an SQL expression that holds
 * no line breaks or NUL bytes. ScriptSchema must be constructed first: it opens an in-memory
 * database, and Check runs each schema statement there before scripting it. When a statement had
 * to be changed, Check also builds an UPDATE that puts the statement's own text back into
 * sqlite_schema.
 */
#include "output/sql_script.h"

#include "core/sql_tokens.h"
#include "core/text.h"

namespace veltrane {

namespace {

// The shell's notion of a blank: isspace() in the C locale.
bool IsShellSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// True when text holds only blanks and comments (an unterminated "--"
// comment counts, an unterminated "/*" comment does not), as the shell
// judges the rest of a terminator line.
bool OnlyBlanksAndComments(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsShellSpace(text[i])) continue;
    if (text.compare(i, 2, "/*") == 0) {
      const size_t end = text.find("*/", i + 2);
      if (end == std::string_view::npos) return false;
      i = end + 1;
      continue;
    }
    if (text.compare(i, 2, "--") == 0) {
      const size_t end = text.find('\n', i + 2);
      if (end == std::string_view::npos) return true;
      // i stops on the newline itself, so the ++i skips it.
      i = end;
      continue;
    }
    return false;
  }
  return true;
}

// Where the first word of text starts, after blanks and comments.
size_t FirstWord(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    if (IsShellSpace(text[i])) {
      ++i;
    } else if (text.compare(i, 2, "--") == 0) {
      const size_t end = text.find('\n', i);
      i = end == std::string_view::npos ? text.size() : end + 1;
    } else if (text.compare(i, 2, "/*") == 0) {
      const size_t end = text.find("*/", i + 2);
      i = end == std::string_view::npos ? text.size() : end + 2;
    } else {
      break;
    }
  }
  return i;
}

// A line the shell could take for something else than the statement's next
// line, were the statement ended before it.
bool RiskyLine(std::string_view line) {
  // Only the very first byte is checked for '.' or '#', while a terminator may follow leading
  // blanks.
  return (!line.empty() && (line.front() == '.' || line.front() == '#')) || IsShellTerminatorLine(line);
}

}  // namespace

// True for "/" or "go" (any case) after leading blanks, when only blanks and comments follow. For
// example, "  GO -- x" is true, while "gone" and "/x" are false.
bool IsShellTerminatorLine(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && IsShellSpace(line[i])) ++i;
  if (i < line.size() && line[i] == '/') return OnlyBlanksAndComments(line.substr(i + 1));
  if (i + 1 < line.size() && (line[i] == 'g' || line[i] == 'G') && (line[i + 1] == 'o' || line[i + 1] == 'O'))
    return OnlyBlanksAndComments(line.substr(i + 2));
  return false;
}

// Leading blanks and comments and trailing blanks are dropped before scanning. The state machine
// copies each byte and notes whether the last non-blank byte outside quotes and comments was ';'.
// For example, "SELECT 1" becomes "SELECT 1;\n".
std::string ScriptStatement(std::string_view statement) {
  size_t begin = FirstWord(statement);
  size_t end = statement.size();
  while (end > begin && IsShellSpace(statement[end - 1])) --end;
  const std::string_view text = statement.substr(begin, end - begin);

  enum class State { Plain, Quoted, Block, Line } state = State::Plain;
  char close = 0;          // what ends the quote
  bool endsInSemicolon = false;
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    out.push_back(c);
    switch (state) {
      case State::Plain:
        if (c == '\'' || c == '"' || c == '`') {
          state = State::Quoted, close = c;
        } else if (c == '[') {
          state = State::Quoted, close = ']';
        } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
          state = State::Line;
          // Copying the second byte now keeps it from being read again as the start or end of
          // something else.
          out.push_back(text[++i]);
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
          state = State::Block;
          out.push_back(text[++i]);
        }
        break;
      case State::Quoted:
        if (c == close) state = State::Plain;  // a doubled quote closes and opens again
        break;
      case State::Block:
        if (c == '*' && i + 1 < text.size() && text[i + 1] == '/') {
          state = State::Plain;
          out.push_back(text[++i]);
        }
        break;
      case State::Line:
        if (c == '\n') state = State::Plain;
        break;
    }
    // This runs after the state update, so a ';' inside a comment or quote never counts, and a
    // closing quote clears the flag.
    if (!IsShellSpace(c) && state == State::Plain) endsInSemicolon = c == ';';
    // A line that starts outside quotes and comments: an empty comment in
    // front keeps the shell from reading it as a terminator or a command.
    if (c == '\n' && state == State::Plain) {
      const size_t lineEnd = text.find('\n', i + 1);
      if (RiskyLine(text.substr(i + 1, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - i - 1)))
        out += "/**/";
    }
  }
  switch (state) {
    // The ';' must not sit inside the open comment. "SELECT 1 -- x" ends as "SELECT 1 -- x\n;\n".
    case State::Line: out += "\n;"; break;
    case State::Block: out += "*/;"; break;
    default:
      if (!endsInSemicolon) out.push_back(';');
      break;
  }
  out.push_back('\n');
  return out;
}

// A failed open is kept in opened_, and Check reports it as the reason for each statement.
ScriptSchema::ScriptSchema() : opened_(memory_.Open(":memory:", TextMode::Utf8)) {}

namespace {

bool Named(const std::vector<std::string>& names, std::string_view name) {
  for (const std::string& n : names)
    if (EqualsIgnoreCaseAscii(n, name)) return true;
  return false;
}

// The statement with the collations that have stand-ins named BINARY and
// the calls of functions that have stand-ins replaced by NULL.
std::string WithoutStandIns(const std::string& text, const std::vector<std::string>& collations,
                            const std::vector<std::string>& functions) {
  // copied counts how much of text is already in out. Unchanged stretches are appended lazily, and
  // the tail is appended at the end.
  const std::vector<SqlToken> tokens = TokenizeSql(std::string_view(text));
  std::string out;
  size_t copied = 0;
  auto punct = [&](size_t i, char c) {
    return i < tokens.size() && tokens[i].kind == SqlToken::Kind::Punct && text[tokens[i].begin] == c;
  };
  for (size_t i = 0; i < tokens.size(); ++i) {
    const SqlToken& t = tokens[i];
    const std::string_view word(text.data() + t.begin, t.end - t.begin);
    if (IsSqlKeyword(std::string_view(text), t, "COLLATE") && i + 1 < tokens.size()) {
      const SqlToken& name = tokens[i + 1];
      // The name is dequoted before the case-insensitive match, so both COLLATE x and COLLATE "X"
      // are caught.
      if (Named(collations, SqlDequote(std::string_view(text).substr(name.begin, name.end - name.begin)))) {
        out.append(text, copied, name.begin - copied).append("BINARY");
        copied = name.end;
        ++i;
      }
      continue;
    }
    if (t.kind == SqlToken::Kind::Word && punct(i + 1, '(') && Named(functions, word)) {
      size_t j = i + 1;
      // Depth counting finds the matching ')'. For "f(a,(b))" the depth goes 1, 2, 1, 0, and the
      // whole call, nested arguments included, becomes NULL.
      for (int depth = 0; j < tokens.size(); ++j) {
        if (punct(j, '(')) ++depth;
        if (punct(j, ')') && --depth == 0) break;
      }
      // Without a matching ')', the scan stops and the rest of the text is kept as it is.
      if (j == tokens.size()) break;
      out.append(text, copied, t.begin - copied).append("NULL");
      copied = tokens[j].end;
      i = j;
    }
  }
  return out + text.substr(copied);
}

// A marker that text does not hold, for ScriptText's replace().
std::string FreeMarker(std::string_view text, std::initializer_list<const char*> candidates) {
  // The first candidate the text lacks wins. Otherwise a backslash grows '~' by '~' until no match
  // is left, which ends because text is finite.
  for (const char* c : candidates)
    if (text.find(c) == std::string_view::npos) return c;
  // Ever longer runs of a character the text lacks a run of.
  std::string marker = "\\";
  while (text.find(marker) != std::string_view::npos) marker += "~";
  return marker;
}

}  // namespace

std::string ScriptText(std::string_view text, int encoding) {
  // Text with a NUL byte becomes hex bytes cast to TEXT instead of a quoted literal.
  if (text.find('\0') != std::string_view::npos) {
    std::string bytes;
    if (encoding == 2 || encoding == 3) {
      for (char16_t unit : Utf8ToUtf16(text)) {
        const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xff);
        // Encoding 2 puts each UTF-16 unit low byte first, and 3 puts it high byte first. So 'A'
        // gives "4100" or "0041", and other encodings give the UTF-8 bytes, "41".
        bytes += encoding == 2 ? std::string{low, high} : std::string{high, low};
      }
    } else {
      bytes = std::string(text);
    }
    static const char* kHex = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) hex += {kHex[c >> 4], kHex[c & 15]};
    return "CAST(X'" + hex + "' AS TEXT)";
  }
  const bool cr = text.find('\r') != std::string_view::npos;
  const bool lf = text.find('\n') != std::string_view::npos;
  const std::string crMarker = cr ? FreeMarker(text, {"\\r", "\\015", "\\x0d"}) : "";
  const std::string lfMarker = lf ? FreeMarker(text, {"\\n", "\\012", "\\x0a"}) : "";
  std::string quoted = "'";
  // CR and LF become markers the text does not contain, and the replace() calls later turn them
  // back into char(13) and char(10). For example, "a\nb" becomes replace('a\nb','\n',char(10))
  // with a literal backslash-n. Markers hold no quote, so quote doubling cannot form one.
  for (char c : text) {
    if (c == '\r') {
      quoted += crMarker;
    } else if (c == '\n') {
      quoted += lfMarker;
    } else {
      quoted.push_back(c);
      if (c == '\'') quoted.push_back('\'');
    }
  }
  quoted += "'";
  if (cr) quoted = "replace(" + quoted + ",'" + crMarker + "',char(13))";
  if (lf) quoted = "replace(" + quoted + ",'" + lfMarker + "',char(10))";
  return quoted;
}

ScriptSchema::Checked ScriptSchema::Check(const std::string& text, SchemaKind kind) {
  Checked checked;
  // The statement must succeed in the in-memory database. Otherwise its error message is the
  // reason, and no script is made.
  const DbResult result = opened_.ok ? memory_.Run(text, kind) : opened_;
  if (!result.ok) {
    checked.reason = result.message;
    return checked;
  }
  checked.ok = true;
  checked.name = memory_.createdName();
  const std::string variant = WithoutStandIns(text, memory_.standInCollations(), memory_.standInFunctions());
  checked.script = ScriptStatement(variant);
  if (variant != text || text.find("\r\n") != std::string::npos) {
    // The statement as sqlite_schema holds it: from CREATE to its end.
    size_t begin = 0, end = text.size();
    const std::vector<SqlToken> tokens = TokenizeSql(std::string_view(text));
    if (!tokens.empty()) begin = tokens.front().begin, end = tokens.back().end;
    if (end > begin && text[end - 1] == ';') --end;
    while (end > begin && IsBlank(static_cast<unsigned char>(text[end - 1]))) --end;
    checked.restore = "UPDATE sqlite_schema SET sql = " + ScriptText(std::string_view(text).substr(begin, end - begin)) +
                      " WHERE type = '" + SchemaKindName(kind) + "' AND name = " + ScriptText(checked.name) + ";\n";
  }
  return checked;
}

// The closing newline ends the comment line.
std::string ScriptComment(std::string_view text) { return "-- " + EscapeControls(text) + "\n"; }

}  // namespace veltrane
