#include "output/sql_script.h"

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
  return (!line.empty() && (line.front() == '.' || line.front() == '#')) || IsShellTerminatorLine(line);
}

}  // namespace

bool IsShellTerminatorLine(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && IsShellSpace(line[i])) ++i;
  if (i < line.size() && line[i] == '/') return OnlyBlanksAndComments(line.substr(i + 1));
  if (i + 1 < line.size() && (line[i] == 'g' || line[i] == 'G') && (line[i + 1] == 'o' || line[i + 1] == 'O'))
    return OnlyBlanksAndComments(line.substr(i + 2));
  return false;
}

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
    case State::Line: out += "\n;"; break;
    case State::Block: out += "*/;"; break;
    default:
      if (!endsInSemicolon) out.push_back(';');
      break;
  }
  out.push_back('\n');
  return out;
}

ScriptSchema::ScriptSchema() : opened_(memory_.Open(":memory:", TextMode::Utf8)) {}

ScriptSchema::Checked ScriptSchema::Check(const std::string& text, SchemaKind kind) {
  Checked checked;
  const DbResult result = opened_.ok ? memory_.Run(text, kind) : opened_;
  if (!result.ok) {
    checked.reason = result.message;
    return checked;
  }
  checked.ok = true;
  checked.name = memory_.createdName();
  checked.script = ScriptStatement(text);
  return checked;
}

std::string ScriptComment(std::string_view text) { return "-- " + EscapeControls(text) + "\n"; }

}  // namespace veltrane
