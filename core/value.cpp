/*
 * Turns a recovered value into the text of a list cell or of a tooltip, and orders two values for
 * a sorted column. CellText and DescribeValue share byte-level helpers: VisibleText cuts a text at
 * a count of UTF-8 characters and makes control bytes visible, WrapLines breaks that result into
 * lines of a given width, and HexDump lays a blob out 16 bytes to a line. CompareValues ranks the
 * storage classes first, then compares within a class: numbers exactly across integers and reals,
 * texts and blobs by their bytes. Nothing is shared between calls; each function works only on the
 * ValueRef it is given.
 */
#include "core/value.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/text.h"

namespace veltrane {

namespace {

using Kind = RecoveredValue::Kind;

constexpr const char* kEllipsis = "\xE2\x80\xA6";     // …
constexpr const char* kReturnSymbol = "\xE2\x86\xB5";  // ↵
constexpr const char* kTabSymbol = "\xE2\x87\xA5";     // ⇥

// A byte that is not a continuation byte (10xxxxxx) begins a character, so counting such bytes
// counts UTF-8 characters; a stray continuation byte counts as none.
bool StartsCharacter(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

// Only C0 and DEL; bytes from 0x80 up are copied as they are, as parts of UTF-8 sequences.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Two uppercase digits, e.g. 0x0A gives "0A".
void AppendHexByte(std::string& out, unsigned char b) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out.push_back(kDigits[b >> 4]);
  out.push_back(kDigits[b & 15]);
}

// The characters of a text up to maxChars, "…" when more follow. A line
// break (LF, CR LF or CR) is kept when keepBreaks, else shown as "↵"; a tab
// is shown as "⇥", any other control character as its code, e.g. "‹00›".
std::string VisibleText(std::string_view text, size_t maxChars, bool keepBreaks) {
  std::string out;
  out.reserve(std::min(text.size(), maxChars) + 8);
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (StartsCharacter(text[i])) {
      // The limit is checked only when a character starts, so every continuation byte of a shown
      // character is copied; with maxChars 3, "abcd" gives "abc…", while "abc" gets no ellipsis.
      if (chars == maxChars) {
        out += kEllipsis;
        return out;
      }
      ++chars;
    }
    if (c == '\r' || c == '\n') {
      // CR LF makes one break: the LF is skipped here, so it neither shows a second symbol nor
      // counts as a character.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += keepBreaks ? "\n" : kReturnSymbol;
    } else if (c == '\t') {
      out += kTabSymbol;
    } else if (IsControl(c)) {
      // The byte in hexadecimal between angle quotes, e.g. ESC shows as "‹1B›".
      out += "\xE2\x80\xB9";  // ‹
      AppendHexByte(out, c);
      out += "\xE2\x80\xBA";  // ›
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

size_t CountCharacters(std::string_view text) {
  size_t n = 0;
  for (char c : text) n += StartsCharacter(c);
  return n;
}

// Breaks every line of text longer than width characters: after the last
// blank that keeps the line within width, else at width.
std::string WrapLines(std::string_view text, size_t width) {
  std::string out;
  // Guesses one added line feed per width bytes; a width of 0 is kept from dividing by zero.
  out.reserve(text.size() + text.size() / (width ? width : 1) + 1);
  size_t lineStart = 0;
  // The condition is <= so that an empty text, or the empty line after a final line feed, still
  // passes once; the loop ends at the break below.
  while (lineStart <= text.size()) {
    size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string_view::npos) lineEnd = text.size();
    std::string_view line = text.substr(lineStart, lineEnd - lineStart);
    for (;;) {
      // The byte offset of each character, up to width + 1 of them.
      std::vector<size_t> starts;
      // Collecting width + 1 starts is enough: fewer means the line already fits.
      for (size_t i = 0; i < line.size() && starts.size() <= width; ++i)
        if (StartsCharacter(line[i])) starts.push_back(i);
      if (starts.size() <= width) break;
      // Example: width 5 and "ab cdefg": starts[5] is 'f'... the search finds the space at k = 2,
      // so "ab" is written, the space dropped, and "cdefg" (5 characters) fits. k never reaches 0,
      // so a line is never cut before its first character.
      size_t cut = starts[width];  // at most width characters before it
      size_t resume = cut;
      for (size_t k = width; k > 0; --k) {
        if (line[starts[k]] == ' ') {
          cut = starts[k];
          resume = cut + 1;
          break;
        }
      }
      out.append(line.substr(0, cut)).push_back('\n');
      line.remove_prefix(resume);
    }
    out.append(line);
    // The last line gets no line feed, so a text keeps its own final line feed and gains none.
    if (lineEnd == text.size()) break;
    out.push_back('\n');
    lineStart = lineEnd + 1;
  }
  return out;
}

// E.g. 1 gives "1 byte", 0 gives "0 bytes".
std::string SizeText(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string HexDump(std::string_view bytes) {
  std::string out;
  const size_t shown = std::min(bytes.size(), kDescribedBlobBytes);
  for (size_t line = 0; line < shown; line += 16) {
    if (line != 0) out.push_back('\n');
    // The offset of the line's first byte, e.g. "0010 " for the second line.
    out += Format("%04zX ", line);
    const size_t end = std::min(shown, line + 16);
    // A short last line is padded so its characters column lines up with the lines above.
    for (size_t i = line; i < line + 16; ++i) {
      out.push_back(' ');
      if (i < end)
        AppendHexByte(out, static_cast<unsigned char>(bytes[i]));
      else
        out += "  ";
    }
    out += "  ";
    for (size_t i = line; i < end; ++i) {
      const auto c = static_cast<unsigned char>(bytes[i]);
      out.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.');
    }
  }
  // More than kDescribedBlobBytes bytes: "…" on a line of its own.
  if (bytes.size() > shown) out += std::string("\n") + kEllipsis;
  return out;
}

int Sign(int64_t a, int64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

// An integer against a real, exactly (no rounding of the integer to a double).
int CompareIntegerToReal(int64_t i, double r) {
  // A NaN sorts first, as in CompareReals, so any integer is after it.
  if (std::isnan(r)) return 1;  // NaN sorts below every number
  // -2^63 is exact as a double; below it every integer is larger, from 2^63 up every integer is
  // smaller, and in between the cast cannot overflow.
  if (r < -9223372036854775808.0) return 1;
  if (r >= 9223372036854775808.0) return -1;
  const auto whole = static_cast<int64_t>(r);  // toward zero, exact in range
  if (i != whole) return Sign(i, whole);
  const double fraction = r - static_cast<double>(whole);
  // Equal whole parts: the fraction decides, e.g. i 3 and r 3.5 give -1, i -3 and r -3.5 give 1.
  return fraction > 0 ? -1 : fraction < 0 ? 1 : 0;
}

int CompareReals(double a, double b) {
  const bool nanA = std::isnan(a), nanB = std::isnan(b);
  // Two NaNs are equal; one NaN sorts before any number.
  if (nanA || nanB) return nanA == nanB ? 0 : nanA ? -1 : 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

int CompareBytes(std::string_view a, std::string_view b) {
  // char_traits<char> compares bytes as unsigned, so this is memcmp order, then the shorter first.
  const int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// A missing value ranks with NULL, so the two compare equal.
int Rank(Kind kind) {
  switch (kind) {
    case Kind::Missing:
    case Kind::Null:
      return 0;
    case Kind::Integer:
    case Kind::Real:
      return 1;
    case Kind::Text:
      return 2;
    case Kind::Blob:
      return 3;
  }
  return 0;
}

}  // namespace

std::string RealText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
  char digits[32];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  std::string text(digits, end);
  // to_chars with no format gives the shortest round-trip form; a whole 1.0 comes out "1" and -0.0
  // as "-0", hence ".0"; "1e+100" has an exponent and is left alone.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string CellText(ValueRef value, size_t maxChars) {
  switch (value.kind) {
    case Kind::Null:
      return "NULL";
    case Kind::Integer:
      return std::to_string(value.integer);
    case Kind::Real:
      return RealText(value.real);
    case Kind::Text:
      return VisibleText(value.bytes, maxChars, false);
    case Kind::Blob: {
      std::string text = SizeText(value.bytes.size(), "byte", "bytes");
      if (value.bytes.empty()) return text;
      text += ":";
      // E.g. a 20-byte blob: "20 bytes: " then 16 bytes in hexadecimal and " …".
      const size_t shown = std::min(value.bytes.size(), kCellBlobBytes);
      for (size_t i = 0; i < shown; ++i) {
        text.push_back(' ');
        AppendHexByte(text, static_cast<unsigned char>(value.bytes[i]));
      }
      if (value.bytes.size() > shown) text += std::string(" ") + kEllipsis;
      return text;
    }
    case Kind::Missing:
      return {};
  }
  return {};
}

std::string DescribeValue(ValueRef value, size_t width, size_t maxChars) {
  // With width 0, WrapLines would cut at offset 0 and never move on.
  if (width == 0) width = 1;
  switch (value.kind) {
    case Kind::Null:
      return "NULL";
    case Kind::Integer:
      return "INTEGER\n" + std::to_string(value.integer);
    case Kind::Real:
      return "REAL\n" + RealText(value.real);
    case Kind::Text:
      // The count is of the whole text, not of the part shown within maxChars.
      return "TEXT, " + SizeText(CountCharacters(value.bytes), "character", "characters") + "\n" +
             WrapLines(VisibleText(value.bytes, maxChars, true), width);
    case Kind::Blob:
      return "BLOB, " + SizeText(value.bytes.size(), "byte", "bytes") +
             (value.bytes.empty() ? std::string() : "\n" + HexDump(value.bytes));
    case Kind::Missing:
      return WrapLines("Not in this record: the record ends before this column, and SQLite reads the "
                       "column's default value for it.",
                       width);
  }
  return {};
}

int CompareValues(ValueRef a, ValueRef b) {
  const int ra = Rank(a.kind), rb = Rank(b.kind);
  // Different ranks decide alone, e.g. every number sorts before every text.
  if (ra != rb) return ra < rb ? -1 : 1;
  switch (ra) {
    case 1:
      if (a.kind == Kind::Integer && b.kind == Kind::Integer) return Sign(a.integer, b.integer);
      if (a.kind == Kind::Real && b.kind == Kind::Real) return CompareReals(a.real, b.real);
      if (a.kind == Kind::Integer) return CompareIntegerToReal(a.integer, b.real);
      // A real on the left: the integer-to-real comparison is made the other way round and
      // negated.
      return -CompareIntegerToReal(b.integer, a.real);
    case 2:
    case 3:
      return CompareBytes(a.bytes, b.bytes);
    // Rank 0: NULL and missing values are all equal.
    default:
      return 0;
  }
}

}  // namespace veltrane
