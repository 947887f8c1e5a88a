/*
 * Turns recovered rows into text: SQL literals and INSERT statements, tab-separated text, CSV, and
 * JSON array elements. The delimited writers build each line in the shared line_ buffer, which
 * WriteHeader and WriteRow clear first. Numbers are appended through to_chars and texts through
 * the format's own AppendField, then WriteLine writes the line with one fwrite. WriteHeader sets
 * the column count that short rows are padded to. In the CSV, text and JSON writers, an integer in
 * a REAL column is written as a double, and each format has its own spelling for non-finite reals.
 */
#include "cli/exporters.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "output/sql_script.h"

namespace veltrane {

namespace {

// Room for the longest decimal form written here: an int64, or a double at
// 17 significant digits ("-1.2345678901234567e-308").
constexpr size_t kNumberRoom = 32;

void AppendInteger(std::string& out, int64_t value) {
  char digits[kNumberRoom];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// A double's text at 15, 16 or 17 significant digits as "%.*g" writes it: the
// first that reads back as the same double, and ".0" after a whole number.
// Finite values only.
void AppendShortestDouble(std::string& out, double value) {
  char text[kNumberRoom + 2];
  char* end = text;
  // Fewer digits are tried first, so 0.1 comes out as 0.1 and not 0.10000000000000001. When
  // neither 15 nor 16 digits read back, the 17-digit text of the last pass stays, and 17
  // significant digits always identify a double.
  for (int digits = 15; digits <= 17; ++digits) {
    end = std::to_chars(text, text + kNumberRoom, value, std::chars_format::general, digits).ptr;
    double back = 0;
    // to_chars stops at kNumberRoom, so the '\0' below and the ".0" added later both fit in the
    // two spare bytes of text.
    if (std::from_chars(text, end, back).ec != std::errc()) {
      *end = '\0';  // out of range (a subnormal): read as strtod reads it
      back = std::strtod(text, nullptr);
    }
    if (back == value) break;
  }
  // With no point and no exponent, the text would read as an integer, so ".0" is added: 5.0 first
  // prints as 5 and becomes 5.0, while 1e+20 keeps its form.
  if (std::find_if(text, end, [](char c) { return c == '.' || c == 'e'; }) == end) {
    *end++ = '.';
    *end++ = '0';
  }
  out.append(text, end);
}

// Resizes once and then stores two uppercase digits per byte, high nibble first. The bytes go
// through unsigned char so that both indexes stay within 0..15.
void AppendHex(std::string& out, std::string_view bytes) {
  static const char* const kDigits = "0123456789ABCDEF";
  const size_t at = out.size();
  out.resize(at + bytes.size() * 2);
  char* p = out.data() + at;
  for (unsigned char b : bytes) {
    *p++ = kDigits[b >> 4];
    *p++ = kDigits[b & 15];
  }
}

// A CSV field: as it is, or in double quotes (inner quotes doubled) when it
// holds a comma, a quote or a line break.
void AppendCsvField(std::string& out, std::string_view text) {
  // Only these four characters force quotes; blanks do not. For example, a"b becomes "a""b", abc
  // stays abc, and an empty text stays an empty field.
  const auto special = [](char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; };
  if (std::find_if(text.begin(), text.end(), special) == text.end()) {
    out.append(text);
    return;
  }
  out.push_back('"');
  for (char c : text) {
    out.push_back(c);
    if (c == '"') out.push_back('"');
  }
  out.push_back('"');
}

// A double as RealText writes it: the shortest text that reads back as the
// same double, ".0" after a whole number, "Inf", "-Inf", "NaN".
void AppendRealText(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += std::isnan(value) ? "NaN" : value > 0 ? "Inf" : "-Inf";
    return;
  }
  char text[kNumberRoom + 2];
  // to_chars with no format and no precision gives the shortest text that round-trips, so no retry
  // loop is needed here: 0.1 gives 0.1, and 1e-07 keeps its exponent.
  char* end = std::to_chars(text, text + kNumberRoom, value).ptr;
  if (std::find_if(text, end, [](char c) { return c == '.' || c == 'e'; }) == end) {
    *end++ = '.';
    *end++ = '0';
  }
  out.append(text, end);
}

}  // namespace

std::string HexOf(const std::string& bytes) {
  std::string out;
  AppendHex(out, bytes);
  return out;
}

std::string ShortestDouble(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
  std::string out;
  AppendShortestDouble(out, value);
  return out;
}

// The encoding reaches only ScriptText. A NaN real has no literal and becomes NULL, and an
// infinity becomes 1e999 or -1e999, a number beyond the double range. Null and Missing both fall
// through to the NULL after the switch.
std::string SqlLiteral(const RecoveredValue& value, int encoding) {
  switch (value.kind) {
    case RecoveredValue::Kind::Integer: {
      std::string out;
      AppendInteger(out, value.integer);
      return out;
    }
    case RecoveredValue::Kind::Real:
      if (std::isnan(value.real)) return "NULL";
      if (std::isinf(value.real)) return value.real > 0 ? "1e999" : "-1e999";
      return ShortestDouble(value.real);
    case RecoveredValue::Kind::Text:
      return ScriptText(value.bytes, encoding);
    case RecoveredValue::Kind::Blob:
      return "X'" + HexOf(value.bytes) + "'";
    case RecoveredValue::Kind::Null:
    case RecoveredValue::Kind::Missing:
      break;
  }
  return "NULL";
}

std::string QuoteIdentifier(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    out.push_back(c);
    if (c == '"') out.push_back('"');
  }
  return out + "\"";
}

// ---- SQL ----

std::string SqlInsertLines::Line(const RecoveredRow& row) const {
  std::string names, values;
  if (!rowidName_.empty()) {
    names = rowidName_;
    AppendInteger(values, row.rowid);
  }
  // Stops at the shorter of values and columns. A Missing value or a leftOut column drops out of
  // both lists together, so names and values stay paired. Example: rowidName rowid, columns a,b,
  // values 5 and Missing, and rowid 7 give prefix(rowid,a) VALUES(7,5);
  for (size_t i = 0; i < row.values.size() && i < columns_.size(); ++i) {
    if (row.values[i].kind == RecoveredValue::Kind::Missing || (i < leftOut_.size() && leftOut_[i])) continue;
    if (!names.empty()) names += ",", values += ",";
    names += columns_[i];
    values += SqlLiteral(row.values[i], encoding_);
  }
  if (names.empty()) return {};
  return prefix_ + "(" + names + ") VALUES(" + values + ");\n";
}

// ---- lines of fields ----

void DelimitedRowsWriter::WriteHeader(const std::vector<std::string>& names) {
  line_.clear();
  for (size_t i = 0; i < names.size(); ++i) {
    if (i != 0) line_.push_back(separator_);
    AppendField(names[i]);
  }
  WriteLine();
  // Set after the header is written. Until a header has been written it stays 0, and no row is
  // padded.
  columns_ = names.size();
}

void DelimitedRowsWriter::WriteLine() {
  line_ += lineEnd_;
  std::fwrite(line_.data(), 1, line_.size(), out_);
}

// ---- CSV ----

void CsvWriter::AppendField(std::string_view text) {
  if (terminal_)
    AppendCsvField(line_, TerminalSafe(text));
  else
    AppendCsvField(line_, text);
}

bool CsvWriter::WriteRow(const RecoveredRow& row) {
  line_.clear();
  for (size_t i = 0; i < row.values.size(); ++i) {
    if (i != 0) line_.push_back(separator_);
    const RecoveredValue& v = row.values[i];
    switch (v.kind) {
      case RecoveredValue::Kind::Integer:
        // A whole number stored in a REAL column is written as a double, so 5 becomes 5.0.
        if (IsRealColumn(i))
          AppendShortestDouble(line_, static_cast<double>(v.integer));
        else
          AppendInteger(line_, v.integer);
        break;
      case RecoveredValue::Kind::Real:
        if (std::isfinite(v.real))
          AppendShortestDouble(line_, v.real);
        else
          line_ += ShortestDouble(v.real);
        break;
      case RecoveredValue::Kind::Text: AppendField(v.bytes); break;
      case RecoveredValue::Kind::Blob: AppendHex(line_, v.bytes); break;
      default: break;
    }
  }
  // Pads a row shorter than the header with empty fields: with three columns, the single value x
  // gives x,, .
  for (size_t i = row.values.size(); i < columns_; ++i)
    if (i != 0) line_.push_back(separator_);
  WriteLine();
  ++rows_;
  return true;
}

// ---- text ----

void TextRowsWriter::AppendField(std::string_view text) {
  if (terminal_) {
    line_ += EscapeControls(text);  // every control character, not only these
    return;
  }
  size_t plain = 0;  // the start of the bytes that need no escape
  // Copies each run of plain bytes with one append and then the escape, so a<TAB>b gives a\tb.
  // Because the backslash is escaped, a text \N is written \\N and cannot be mistaken for NULL.
  for (size_t k = 0; k < text.size(); ++k) {
    const char ch = text[k];
    const char* escaped = ch == '\t' ? "\\t" : ch == '\n' ? "\\n" : ch == '\r' ? "\\r" : ch == '\\' ? "\\\\" : nullptr;
    if (escaped == nullptr) continue;
    line_.append(text, plain, k - plain).append(escaped);
    plain = k + 1;
  }
  line_.append(text, plain);
}

bool TextRowsWriter::WriteRow(const RecoveredRow& row) {
  line_.clear();
  // Runs to the longer of the row and the header, so a short row ends in empty fields and a long
  // row is written in full.
  for (size_t i = 0; i < row.values.size() || i < columns_; ++i) {
    if (i != 0) line_.push_back(separator_);
    if (i >= row.values.size()) continue;
    const RecoveredValue& v = row.values[i];
    switch (v.kind) {
      case RecoveredValue::Kind::Null: line_ += "\\N"; break;
      case RecoveredValue::Kind::Integer:
        if (IsRealColumn(i))
          AppendRealText(line_, static_cast<double>(v.integer));
        else
          AppendInteger(line_, v.integer);
        break;
      case RecoveredValue::Kind::Real: AppendRealText(line_, v.real); break;
      case RecoveredValue::Kind::Text: AppendField(v.bytes); break;
      case RecoveredValue::Kind::Blob:
        line_ += "x'";
        AppendHex(line_, v.bytes);
        line_ += "'";
        break;
      case RecoveredValue::Kind::Missing: break;
    }
  }
  WriteLine();
  ++rows_;
  return true;
}

// ---- JSON ----

namespace {
// JSON numbers cannot hold NaN or infinity, so non-finite reals become {"real": "Inf"} and the
// like. Blobs and Missing values also become one-key objects.
nlohmann::json JsonValue(const RecoveredValue& v, bool realColumn) {
  switch (v.kind) {
    case RecoveredValue::Kind::Integer:
      if (realColumn) return static_cast<double>(v.integer);
      return v.integer;
    case RecoveredValue::Kind::Real:
      if (!std::isfinite(v.real)) return {{"real", ShortestDouble(v.real)}};
      return v.real;
    case RecoveredValue::Kind::Text: return v.bytes;
    case RecoveredValue::Kind::Blob: return {{"blob", HexOf(v.bytes)}};
    case RecoveredValue::Kind::Missing: return {{"missing", true}};
    case RecoveredValue::Kind::Null: break;
  }
  return nullptr;
}
}  // namespace

bool JsonRowsWriter::WriteRow(const RecoveredRow& row) {
  nlohmann::json values = nlohmann::json::array();
  for (size_t i = 0; i < row.values.size(); ++i) values.push_back(JsonValue(row.values[i], IsRealColumn(i)));
  for (size_t i = row.values.size(); i < columns_; ++i) values.push_back(JsonValue(RecoveredValue(), false));
  // The first row is led by a line feed and four spaces, and each later row also by a comma, so
  // the caller's brackets close a valid array. The replace handler writes invalid UTF-8 in a text
  // as U+FFFD instead of throwing.
  const nlohmann::json element = {{"rowid", row.rowid}, {"values", values}};
  std::string text =
      (rows_ ? ",\n    " : "\n    ") + element.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (terminal_) text = TerminalSafe(text);
  std::fwrite(text.data(), 1, text.size(), out_);
  ++rows_;
  return true;
}

}  // namespace veltrane
