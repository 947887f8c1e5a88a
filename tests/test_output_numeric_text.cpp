// What a numeric column makes of a text, computed without the library, is
// what the library itself stores: the oracle is SQLite, on texts of every
// shape a number can take (and almost take).
#include <sqlite3.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "output/numeric_text.h"

namespace veltrane::test {
namespace {

std::vector<std::string> NumberLikeTexts() {
  std::vector<std::string> texts = {
      "", " ", "0", "-0", "+0", "00", "-0.0", "0.0", "1.0", "1.", ".5", "-.5e-3", "5.e2", ".", "-", "+", "+.",
      ".e5", "1e", "1e+", "1E-", "e5", "1e5", "1E5", "1e+5", "1e-5", "12abc", "1 2", "1_000", "1,5", "+-1", "--1",
      "0x1A", "0X10", "inf", "-inf", "Infinity", "NaN", "nan", " 42", "42 ", "\t42\n", "\v7\f", "\r8\r", "\xc2\xa0" "5",
      "\xd9\xa1", std::string("1\0" "2", 3), std::string("7\0", 2), "9223372036854775807", "9223372036854775808",
      "-9223372036854775808", "-9223372036854775809", "18446744073709551616", "99999999999999999999999",
      "0009223372036854775807", "2251799813685247", "2251799813685248", "-2251799813685248", "-2251799813685249",
      "9007199254740993", "9007199254740992.0", "9223372036854775807.0", "9223372036854775808.0",
      "-9223372036854775808.0", "1e18", "1e19", "9.2233720368547758e18", "1.7976931348623157e308", "1.8e308",
      "4.9e-324", "2e-324", "1e-400", "1e400", "-1e400", "1e99999", "0e99999", "3.25", "2.5e10", "1e-7",
      "0.1", "0.30000000000000004", "123456789012345678901234567890", "0.000000000000000000000000000001",
      "1.23456789012345678901234567890e-300", "  -12.5e+3  ", "007", "+7", "7.50", "1e0", "100e-2"};
  // The fixed seed makes every run build the same list, so a failing text comes back on the next
  // run too.
  std::mt19937_64 random(20240611);
  auto digits = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>('0' + random() % 10));
    return s;
  };
  // Each option is equally likely, so listing "" three times among five options leaves a text
  // unsigned three times in five.
  auto pick = [&](std::initializer_list<const char*> options) {
    return std::string(*(options.begin() + random() % options.size()));
  };
  for (int k = 0; k < 30000; ++k) {
    std::string t = pick({"", "", "", "-", "+"});
    if (random() % 8 == 0) t += "000";
    // Shape 0 is a bare integer of 1 to 22 digits, shapes 1 and 2 add a fraction, and shapes 2 and
    // 3 may add an exponent; shape 3 can have no digits before the point, giving texts such as
    // ".5" or "-.e7".
    const int shape = static_cast<int>(random() % 4);
    t += digits(static_cast<int>(random() % (shape == 0 ? 22 : 12)) + (shape == 3 ? 0 : 1));
    if (shape >= 1) t += "." + digits(static_cast<int>(random() % 22));
    if (shape >= 2 && random() % 2 == 0) {
      t += pick({"e", "E", "e-", "e+", "E-"});
      // The exponent is mostly below 30, but one time in four it may reach 419, past the range of
      // a double.
      t += std::to_string(random() % (random() % 4 == 0 ? 420 : 30));
    }
    if (random() % 10 == 0) t = pick({" ", "\t", "\n "}) + t;
    if (random() % 10 == 0) t += pick({" ", "  ", "\r\n"});
    // One text in forty gets a trailing character that spoils it, so near-numbers must stay text.
    if (random() % 40 == 0) t += pick({"x", "e", ".", "-", "1e"});
    texts.push_back(t);
  }
  // Decimals as programs write them: up to 17 significant digits around the
  // point, the form a number reads back as when it has at most 15.
  for (int k = 0; k < 20000; ++k) {
    // The leading digit is 1 to 9, so only a zero integer part gives a leading zero. For example,
    // before 3 and after 2 yields "4" followed by two digits, then a point and two more digits,
    // such as "471.08".
    const int before = static_cast<int>(random() % 16), after = 1 + static_cast<int>(random() % 8);
    std::string t = random() % 4 == 0 ? "-" : "";
    t += before == 0 ? "0" : std::to_string(1 + random() % 9) + digits(before - 1);
    t += "." + (random() % 5 == 0 ? std::string(random() % 6, '0') : std::string()) + digits(after);
    texts.push_back(t);
  }
  return texts;
}

TEST(NumericText, ColumnsOfEveryAffinityTakeTextsAsSqliteDoes) {
  const std::vector<std::string> texts = NumberLikeTexts();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  // The open BEGIN puts all the inserts in one transaction; it is never committed because the
  // in-memory database is discarded at close.
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE p(i INTEGER, n NUMERIC, r REAL, t TEXT, b BLOB); BEGIN", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  sqlite3_stmt* insert = nullptr;
  // ?1 feeds one bound text to all five columns, so each affinity converts the very same input.
  ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO p VALUES(?1, ?1, ?1, ?1, ?1)", -1, &insert, nullptr), SQLITE_OK);
  for (const std::string& text : texts) {
    // The explicit length keeps embedded NUL bytes, as in "1\0 2", which a C string would cut
    // short; SQLITE_STATIC holds because the text outlives the step.
    sqlite3_bind_text64(insert, 1, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
    ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_stmt* select = nullptr;
  // Result columns 5 to 7 cast the integer, numeric and real columns back to text, and are read
  // below as 5 + c.
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "SELECT i, n, r, t, b, CAST(i AS TEXT), CAST(n AS TEXT), CAST(r AS TEXT) FROM p "
                               "ORDER BY rowid",
                               -1, &select, nullptr),
            SQLITE_OK);
  const Affinity affinities[5] = {Affinity::Integer, Affinity::Numeric, Affinity::Real, Affinity::Text, Affinity::Blob};
  size_t row = 0, numbers = 0;
  for (; sqlite3_step(select) == SQLITE_ROW; ++row) {
    const std::string& text = texts[row];
    for (int c = 0; c < 5; ++c) {
      const RecoveredValue ours = NumericAffinityValue(text, affinities[c]);
      const int type = sqlite3_column_type(select, c);
      SCOPED_TRACE(testing::Message() << "text '" << text << "' in column " << c);
      // When our conversion keeps the text, only the storage class is compared.
      if (ours.kind == RecoveredValue::Kind::Text) {
        EXPECT_EQ(type, SQLITE_TEXT);
        continue;
      }
      ++numbers;
      if (ours.kind == RecoveredValue::Kind::Integer) {
        ASSERT_EQ(type, SQLITE_INTEGER);
        EXPECT_EQ(ours.integer, sqlite3_column_int64(select, c));
      } else {
        ASSERT_EQ(type, SQLITE_FLOAT);
        const double theirs = sqlite3_column_double(select, c);
        // Bits are compared rather than values, so 0.0 and -0.0, equal under ==, would count as a
        // mismatch.
        EXPECT_EQ(std::memcmp(&ours.real, &theirs, sizeof theirs), 0) << ours.real << " != " << theirs;
      }
      // The text the column gives the number back as.
      const std::string rendered = reinterpret_cast<const char*>(sqlite3_column_text(select, 5 + c));
      EXPECT_EQ(NumberText(ours), rendered);
      // ReadsBackAs must hold exactly when the rendering equals the input: "007" in the integer
      // column renders "7", so false; "3.25" in the real column renders "3.25", so true.
      EXPECT_EQ(ReadsBackAs(ours, text), rendered == text);
    }
  }
  EXPECT_EQ(row, texts.size());
  // The count is per column, so it tops the number of texts only if the numeric columns turn texts
  // into numbers on average more than once per row.
  EXPECT_GT(numbers, texts.size());  // most texts are numbers in the three numeric columns
  sqlite3_finalize(select);
  sqlite3_close(db);
}

}  // namespace
}  // namespace veltrane::test
