// The text forms of values in CSV and statements, byte for byte.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/exporters.h"

namespace veltrane {
namespace {

// What printf makes of a double: the first of 15, 16 and 17 significant
// digits that strtod reads back as the same double, ".0" after a whole number.
std::string PrintfShortest(double value) {
  char text[64];
  // Tries 15, 16, then 17 digits and breaks at 17 whatever strtod reads back; 0.1 stops at 15
  // because "0.1" reads back as the same double, while 0.30000000000000004 needs 17.
  for (int digits = 15; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    if (std::strtod(text, nullptr) == value || digits == 17) break;
  }
  std::string s = text;
  // %g drops the point for whole values, so 100.0 prints as "100" and becomes "100.0"; an exponent
  // form such as "1e+21" gets no ".0".
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

TEST(Exporters, DoublesAreWrittenAsPrintfWritesThem) {
  std::vector<double> values = {0.0, -0.0, 0.1, 1.0 / 3, 2.0 / 3, 1e15, 1e16, 1e17, 1e21, 1e-5, 1e-4, 123456.789,
                                9007199254740993.0, 0.30000000000000004, DBL_MIN, DBL_MAX, DBL_TRUE_MIN,
                                -DBL_TRUE_MIN, 4.9406564584124654e-324, 2.2250738585072009e-308, 1e300, -1.5,
                                100.0, 1e-300, 5e-310};
  // A fixed seed gives the same doubles on every run; raw 64-bit patterns reach subnormals and
  // extreme exponents, and NaN and infinity patterns are skipped because they are checked on their
  // own below.
  std::mt19937_64 random(21);
  while (values.size() < 200000) {
    double d;
    const uint64_t bits = random();
    std::memcpy(&d, &bits, sizeof d);
    if (std::isfinite(d)) values.push_back(d);
  }
  // Exponents below the subnormal range come out as zero, so the low end also tests zeros.
  for (int e = -330; e <= 308; ++e) values.push_back(std::pow(10.0, e));  // 1e309 is infinite
  // ASSERT stops at the first mismatch, so one bad formatting rule cannot flood the output with
  // failures.
  for (double d : values) ASSERT_EQ(ShortestDouble(d), PrintfShortest(d)) << "bits of " << d;
  EXPECT_EQ(ShortestDouble(NAN), "NaN");
  EXPECT_EQ(ShortestDouble(-INFINITY), "-Inf");
}

RecoveredValue Value(RecoveredValue::Kind kind, std::string bytes = {}) {
  RecoveredValue v;
  v.kind = kind;
  v.bytes = std::move(bytes);
  return v;
}

// The header has three columns, so short rows are padded: one value gives "short,,", and an empty
// row gives ",,". A NULL becomes an empty field, a blob becomes uppercase hex, and every line ends
// in CRLF.
TEST(Exporters, CsvLinesQuoteWhatNeedsQuotesAndFillShortRows) {
  RecoveredValue minimum = Value(RecoveredValue::Kind::Integer), real = Value(RecoveredValue::Kind::Real);
  minimum.integer = INT64_MIN;
  real.real = 2.5;
  struct Case {
    std::vector<RecoveredValue> values;
    std::string line;
  } cases[] = {
      {{minimum, real, Value(RecoveredValue::Kind::Null)}, "-9223372036854775808,2.5,\r\n"},
      {{Value(RecoveredValue::Kind::Text, "plain"), Value(RecoveredValue::Kind::Text, "a,b"),
        Value(RecoveredValue::Kind::Text, "say \"hi\"")},
       "plain,\"a,b\",\"say \"\"hi\"\"\"\r\n"},
      {{Value(RecoveredValue::Kind::Text, "two\r\nlines"), Value(RecoveredValue::Kind::Blob, std::string("\x00\xff", 2)),
        Value(RecoveredValue::Kind::Text, "")},
       "\"two\r\nlines\",00FF,\r\n"},
      {{Value(RecoveredValue::Kind::Text, "short")}, "short,,\r\n"},
      {{}, ",,\r\n"},
  };
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  CsvWriter writer(out);
  writer.WriteHeader({"a", "b,c", "d"});
  std::string expected = "a,\"b,c\",d\r\n";
  for (const Case& c : cases) {
    RecoveredRow row;
    row.values = c.values;
    writer.WriteRow(row);
    expected += c.line;
  }
  // The tmpfile starts empty, so ftell after writing is the number of bytes written; the file must
  // be rewound before it is read back.
  std::string written(static_cast<size_t>(std::ftell(out)), '\0');
  std::rewind(out);
  ASSERT_EQ(std::fread(written.data(), 1, written.size(), out), written.size());
  std::fclose(out);
  EXPECT_EQ(written, expected);
  // rows() counts data rows only, so the header is not included: five cases give 5.
  EXPECT_EQ(writer.rows(), 5u);
}

}  // namespace
}  // namespace veltrane
