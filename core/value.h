// One value of a recovered row, and the one place that says how a value is
// shown to a person: the text of a list cell, the longer description of a
// tooltip, and the order of a sorted column. The window uses these; the
// command line can use them too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace veltrane {

// One decoded value of a recovered row.
struct RecoveredValue {
  enum class Kind : uint8_t { Null, Integer, Real, Text, Blob, Missing };
  Kind kind = Kind::Missing;  // Missing: the record ended before this column
  int64_t integer = 0;
  double real = 0;
  std::string bytes;  // Text: UTF-8 (from UTF-16, as Utf16BytesToKeptUtf8 keeps it); Blob: raw bytes

  static RecoveredValue Make(Kind kind) {
    RecoveredValue v;
    v.kind = kind;
    return v;
  }
  static RecoveredValue Null() { return Make(Kind::Null); }
  static RecoveredValue Int(int64_t i) {
    RecoveredValue v = Make(Kind::Integer);
    v.integer = i;
    return v;
  }
  static RecoveredValue Real(double d) {
    RecoveredValue v = Make(Kind::Real);
    v.real = d;
    return v;
  }
  static RecoveredValue Text(std::string s) {
    RecoveredValue v = Make(Kind::Text);
    v.bytes = std::move(s);
    return v;
  }
  static RecoveredValue Blob(std::string s) {
    RecoveredValue v = Make(Kind::Blob);
    v.bytes = std::move(s);
    return v;
  }

  bool operator==(const RecoveredValue&) const = default;
};

// A value whose bytes belong to someone else (a packed row of the record
// list); valid as long as they are.
struct ValueRef {
  RecoveredValue::Kind kind = RecoveredValue::Kind::Missing;
  int64_t integer = 0;
  double real = 0;
  std::string_view bytes;

  ValueRef() = default;
  ValueRef(const RecoveredValue& v) : kind(v.kind), integer(v.integer), real(v.real), bytes(v.bytes) {}
};

// Characters of a text that a list cell shows before it ends in "…".
inline constexpr size_t kCellTextChars = 256;
// Bytes of a blob that a list cell shows in hexadecimal.
inline constexpr size_t kCellBlobBytes = 16;

// A value as one line of a list cell:
//   | kind    | text                                                        |
//   |---------|-------------------------------------------------------------|
//   | NULL    | "NULL" (the front end draws it apart from the text 'NULL')  |
//   | integer | decimal                                                     |
//   | real    | RealText                                                    |
//   | text    | the text on one line: a line break shown as "↵", a tab as   |
//   |         | "⇥", another control character as its code ("‹00›"); at    |
//   |         | most maxChars characters, then "…"                          |
//   | blob    | "<n> bytes: " + the first 16 bytes in hexadecimal (+ "…")   |
//   | missing | empty                                                       |
// A blob is bytes in every file: it is never read as text.
std::string CellText(ValueRef value, size_t maxChars = kCellTextChars);

// The shortest decimal that reads back as the same double. A whole number
// keeps ".0" so that it does not read as an integer ("1.0", "-0.0"); large
// and small ones use an exponent ("1e+100"); "Inf", "-Inf", "NaN".
std::string RealText(double value);

// Bytes of a blob that a description dumps.
inline constexpr size_t kDescribedBlobBytes = 256;

// A longer description of a value, for a tooltip: its storage class (and
// size) on the first line, then the value in lines of at most width
// characters: a text as it is (its own line breaks kept, other control
// characters as in CellText, up to maxChars characters), a blob as a
// hexadecimal dump of its first kDescribedBlobBytes bytes, 16 to a line.
std::string DescribeValue(ValueRef value, size_t width = 80, size_t maxChars = 2000);

// SQLite's ORDER BY order with the BINARY collation: NULL (and a missing
// value) first, then numbers by value (integers and reals compared exactly),
// then texts by their bytes, then blobs by their bytes. Negative, zero or
// positive as a sorts before, with or after b.
int CompareValues(ValueRef a, ValueRef b);

}  // namespace veltrane
