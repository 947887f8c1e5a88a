// What SQLite 3 makes of a text stored into a column of INTEGER, NUMERIC or
// REAL affinity, computed here instead of asked of the library per value.
//
// The library's rules (its text-to-number conversions, as the linked
// version has them): blanks (space, \t \n \v \f \r) around the text are
// allowed; the text must be a whole decimal number, [+-]digits[.digits]
// [(e|E)[+-]digits] or [+-].digits[...], with at least one digit and nothing
// else (hexadecimal, "inf", a zero byte keep it a text). It becomes an
// integer when it has no point and no exponent and fits 64 bits exactly, or
// when its value is a whole number within 64 bits; otherwise a REAL, whose
// value is computed as the library computes it (the significand's first 18
// or 19 digits, then one multiplication or division by a power of ten in
// long double). In a REAL column, the value reads back as a double.
#pragma once

#include <string>
#include <string_view>

#include "core/parser.h"
#include "core/table_schema.h"

namespace veltrane {

// The value a column of the affinity reads back after text was stored in
// it: Kind::Integer, Kind::Real, or Kind::Text when the text stays a text
// (always for the affinities TEXT and BLOB).
RecoveredValue NumericAffinityValue(std::string_view text, Affinity affinity);

// The library's text of a number as a column gives it back (CAST AS TEXT):
// integers in decimal, doubles as "%!.15g".
std::string NumberText(const RecoveredValue& number);
// NumberText(number) == text, without rendering the common texts.
bool ReadsBackAs(const RecoveredValue& number, std::string_view text);

}  // namespace veltrane
