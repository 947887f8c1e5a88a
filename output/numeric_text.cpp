#include "output/numeric_text.h"

#include <sqlite3.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

namespace veltrane {

namespace {

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// 10^e in long double, by squaring (0 <= e <= 341), as the library computes it.
long double PowerOfTen(int e) {
  long double x = 10.0L, r = 1.0L;
  while (true) {
    if (e & 1) r *= x;
    e >>= 1;
    if (e == 0) break;
    x *= x;
  }
  return r;
}

struct Parsed {
  int type = 0;  // 1 a whole number, 2 or 3 with a point or an exponent, 0 or less: no number
  double value = 0;
};

// The text as a double, by the library's algorithm; its type as the library
// gives it (only 1 and 2+ matter here).
Parsed ParseReal(std::string_view text) {
  const char* z = text.data();
  const char* end = z + text.size();
  Parsed p;
  int sign = 1;
  int64_t s = 0;  // significand
  int d = 0;      // shift of the decimal point
  int esign = 1;
  int e = 0;
  bool eValid = true;
  int digits = 0;
  int type = 1;
  while (z < end && IsSpace(*z)) ++z;
  if (z >= end) return p;
  if (*z == '-') {
    sign = -1;
    ++z;
  } else if (*z == '+') {
    ++z;
  }
  // The significant digits; past what 63 bits hold, the rest only shift.
  while (z < end && IsDigit(*z)) {
    s = s * 10 + (*z - '0');
    ++z;
    ++digits;
    if (s >= (INT64_MAX - 9) / 10)
      while (z < end && IsDigit(*z)) ++z, ++d;
  }
  if (z < end && *z == '.') {
    ++z;
    ++type;
    while (z < end && IsDigit(*z)) {
      if (s < (INT64_MAX - 9) / 10) {
        s = s * 10 + (*z - '0');
        --d;
        ++digits;
      }
      ++z;
    }
  }
  if (z < end && (*z == 'e' || *z == 'E')) {
    ++z;
    eValid = false;
    ++type;
    if (z < end) {
      if (*z == '-') {
        esign = -1;
        ++z;
      } else if (*z == '+') {
        ++z;
      }
      while (z < end && IsDigit(*z)) {
        e = e < 10000 ? e * 10 + (*z - '0') : 10000;
        ++z;
        eValid = true;
      }
    }
  }
  while (z < end && IsSpace(*z)) ++z;

  e = e * esign + d;
  if (e < 0) {
    esign = -1;
    e = -e;
  } else {
    esign = 1;
  }
  double result;
  if (s == 0) {
    result = sign < 0 ? -0.0 : 0.0;
  } else {
    // A smaller exponent where the significand takes it exactly.
    while (e > 0) {
      if (esign > 0) {
        if (s >= INT64_MAX / 10) break;
        s *= 10;
      } else {
        if (s % 10 != 0) break;
        s /= 10;
      }
      --e;
    }
    s = sign < 0 ? -s : s;
    if (e == 0) {
      result = static_cast<double>(s);
    } else {
      if (e > 307) {
        if (e < 342) {
          const long double scale = PowerOfTen(e - 308);
          if (esign < 0) {
            result = static_cast<double>(s / scale);
            result /= 1.0e+308;
          } else {
            result = static_cast<double>(s * scale);
            result *= 1.0e+308;
          }
        } else {
          result = esign < 0 ? 0.0 * static_cast<double>(s) : HUGE_VAL * static_cast<double>(s);
        }
      } else {
        const long double scale = PowerOfTen(e);
        result = static_cast<double>(esign < 0 ? s / scale : s * scale);
      }
    }
  }
  p.value = result;
  p.type = z == end && digits > 0 && eValid ? type : 0;
  return p;
}

// The text as a 64-bit integer: true when it is one exactly (blanks around
// it allowed, nothing else).
bool ParseInteger(std::string_view text, int64_t& value) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  const size_t start = i;
  while (i < text.size() && text[i] == '0') ++i;
  const size_t first = i;
  uint64_t u = 0;
  while (i < text.size() && IsDigit(text[i])) {
    if (i - first >= 19) return false;  // 20 significant digits never fit
    u = u * 10 + static_cast<uint64_t>(text[i++] - '0');
  }
  if (i == start) return false;
  for (size_t j = i; j < text.size(); ++j)
    if (!IsSpace(text[j])) return false;
  if (u > static_cast<uint64_t>(INT64_MAX) + (negative ? 1 : 0)) return false;
  value = negative ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u);
  return true;
}

// SQLite's double-to-integer conversion (out-of-range values clamp).
int64_t ClampToInt64(double r) {
  if (r <= static_cast<double>(INT64_MIN)) return INT64_MIN;
  if (r >= static_cast<double>(INT64_MAX)) return INT64_MAX;
  return static_cast<int64_t>(r);
}

}  // namespace

RecoveredValue NumericAffinityValue(std::string_view text, Affinity affinity) {
  if (affinity != Affinity::Integer && affinity != Affinity::Numeric && affinity != Affinity::Real)
    return RecoveredValue::Make(RecoveredValue::Kind::Text);
  const Parsed parsed = ParseReal(text);
  if (parsed.type <= 0) return RecoveredValue::Make(RecoveredValue::Kind::Text);
  double real = parsed.value;
  bool whole = false;
  int64_t integer = 0;
  if (parsed.type == 1) {
    // A whole number: the double when it stands for the integer exactly
    // (within 2^51), else the text's own 64-bit value when it has one.
    const int64_t i = ClampToInt64(real);
    const double back = static_cast<double>(i);
    if (real == 0.0 || (std::memcmp(&real, &back, sizeof real) == 0 && i >= -2251799813685248LL && i < 2251799813685248LL)) {
      integer = i;
      whole = true;
    } else {
      whole = ParseInteger(text, integer);
    }
  }
  if (!whole) {
    // A real of a whole value becomes that integer, short of the extremes.
    const int64_t i = ClampToInt64(real);
    if (real == static_cast<double>(i) && i > INT64_MIN && i < INT64_MAX) {
      integer = i;
      whole = true;
    }
  }
  if (affinity == Affinity::Real) return RecoveredValue::Real(whole ? static_cast<double>(integer) : real);
  return whole ? RecoveredValue::Int(integer) : RecoveredValue::Real(real);
}

bool ReadsBackAs(const RecoveredValue& number, std::string_view text) {
  if (number.kind == RecoveredValue::Kind::Integer) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number.integer);
    return text == std::string_view(buffer, static_cast<size_t>(result.ptr - buffer));
  }
  if (number.kind != RecoveredValue::Kind::Real) return false;
  // A text as "%!.15g" writes a number of at most 15 significant digits
  // whose magnitude takes no exponent (1e-4 <= |x| < 1e15): [-]digits.digits,
  // no leading zero but a lone one before the point, no trailing zero but a
  // lone one after it. Such a text reads back as itself: a double holds 15
  // significant decimal digits. Other texts ask the library.
  size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
  const size_t intStart = i;
  while (i < text.size() && IsDigit(text[i])) ++i;
  const size_t intDigits = i - intStart;
  if (intDigits == 0 || i >= text.size() || text[i] != '.' || (intDigits > 1 && text[intStart] == '0')) 
    return NumberText(number) == text;
  const size_t fracStart = ++i;
  while (i < text.size() && IsDigit(text[i])) ++i;
  const size_t fracDigits = i - fracStart;
  if (i != text.size() || fracDigits == 0 || (fracDigits > 1 && text.back() == '0'))
    return NumberText(number) == text;
  size_t significant = 0;
  int exponent = 0;
  if (text[intStart] != '0') {
    significant = intDigits + fracDigits;
    exponent = static_cast<int>(intDigits) - 1;
  } else {
    size_t zeros = 0;
    while (zeros < fracDigits && text[fracStart + zeros] == '0') ++zeros;
    if (zeros == fracDigits) return NumberText(number) == text;  // a zero, perhaps -0.0
    significant = fracDigits - zeros;
    exponent = -static_cast<int>(zeros) - 1;
  }
  // "x.0" holds one significant digit less than it shows.
  if (fracDigits == 1 && text.back() == '0') --significant;
  if (significant > 15 || exponent < -4 || exponent >= 15) return NumberText(number) == text;
  return true;
}

std::string NumberText(const RecoveredValue& number) {
  if (number.kind == RecoveredValue::Kind::Integer) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number.integer);
    return std::string(buffer, result.ptr);
  }
  char buffer[64];
  sqlite3_snprintf(sizeof buffer, buffer, "%!.15g", number.real);
  return buffer;
}

}  // namespace veltrane
