// How values are shown and sorted: the cell texts, the tooltips' longer
// descriptions, reals that read back exactly, and an order that is SQLite's
// own ORDER BY (SQLite is the oracle).
#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/record_list.h"
#include "core/value.h"
#include "tests/support.h"

using namespace veltrane;
using V = RecoveredValue;

namespace {

// Joins n copies of s.
std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Gives bytes 0, 1, 2 and on, wrapping through char, so byte 256 is 0 again.
std::string Bytes(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(i));
  return out;
}

// Splits on '\n' and keeps empty pieces, so text ending in a newline gives a last empty line. A
// '\r' stays in its line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return lines;
    start = end + 1;
  }
}

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx), so "\xC3\xA9" counts as 1.
size_t Characters(const std::string& s) {
  size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

TEST(Values, CellTextShowsEachKindAsItIs) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* name;
    RecoveredValue value;
    std::string text;
  } cases[] = {
      {"NULL", V::Null(), "NULL"},
      {"the text NULL", V::Text("NULL"), "NULL"},
      {"integer", V::Int(42), "42"},
      {"smallest integer", V::Int(INT64_MIN), "-9223372036854775808"},
      {"a tenth", V::Real(0.1), "0.1"},
      {"many digits", V::Real(-580.63840734641), "-580.63840734641"},
      {"a half", V::Real(0.5), "0.5"},
      {"a whole real", V::Real(1.0), "1.0"},
      {"negative zero", V::Real(-0.0), "-0.0"},
      {"a huge real", V::Real(1e100), "1e+100"},
      {"infinity", V::Real(-inf), "-Inf"},
      {"not a number", V::Real(std::nan("")), "NaN"},
      {"line breaks and a tab", V::Text("a\nb\r\nc\rd\te"), "a\u21B5b\u21B5c\u21B5d\u21E5e"},
      {"a zero inside a text", V::Text(std::string("a\0b\x7F", 4)), "a\u2039" "00\u203A" "b\u2039" "7F\u203A"},
      {"a long text", V::Text(Repeat("\xC3\xA9", 300)), Repeat("\xC3\xA9", kCellTextChars) + "\xE2\x80\xA6"},
      {"empty blob", V::Blob(""), "0 bytes"},
      {"one byte", V::Blob("\x01"), "1 byte: 01"},
      // A blob of a UTF-16 file is bytes too, never text.
      {"UTF-16 bytes", V::Blob(std::string("h\0i\0", 4)), "4 bytes: 68 00 69 00"},
      {"long blob", V::Blob(Bytes(300)),
       "300 bytes: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \xE2\x80\xA6"},
      {"missing", V::Make(V::Kind::Missing), ""},
  };
  // Each case names itself in a failure message.
  for (const auto& c : cases) EXPECT_EQ(CellText(c.value), c.text) << c.name;
}

TEST(Values, RealsReadBackExactlyAndNeverLookLikeIntegers) {
  std::mt19937_64 random(7);
  std::vector<double> values = {0.1, 1.0 / 3, 2.5e-308, 4.9e-324, 1.7976931348623157e308, 9007199254740993.0,
                                123456789012345678.0, -1e-5};
  // Random 64-bit patterns taken as doubles cover every exponent, and the finite ones are kept.
  // Random integers shifted by 0 to 63 bits add whole reals of every size.
  for (int i = 0; i < 20000; ++i) {
    const uint64_t bits = random();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (std::isfinite(d)) values.push_back(d);
    values.push_back(static_cast<double>(static_cast<int64_t>(random() >> (random() % 64))));
  }
  for (double d : values) {
    const std::string text = RealText(d);
    // The text must read back through strtod to the very same double.
    ASSERT_EQ(std::strtod(text.c_str(), nullptr), d) << text;
    // A '.' or 'e' must appear, so that 1.0 never shows as 1.
    ASSERT_NE(text.find_first_of(".e"), std::string::npos) << text;
  }
}

TEST(Values, DescriptionsWrapAndDumpBlobs) {
  // Words are kept whole, a word longer than a line is cut, line breaks stay.
  const std::string words = Repeat("recovered ", 40) + Repeat("x", 200) + "\r\nlast line";
  const std::string text = DescribeValue(V::Text(words), 80);
  const std::vector<std::string> lines = Lines(text);
  // 611 is 40 x 10 for the words, 200 x's, 2 for "\r\n" and 9 for "last line".
  EXPECT_EQ(lines[0], "TEXT, 611 characters");
  std::string joined;
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_LE(Characters(lines[i]), 80u) << lines[i];
    joined += lines[i];
  }
  EXPECT_EQ(lines.back(), "last line");
  // Seven words with spaces plus an eighth make 79 characters; a ninth word would pass 80, so it
  // starts the next line.
  EXPECT_EQ(lines[1], Repeat("recovered ", 7) + "recovered");
  EXPECT_EQ(lines[6], Repeat("x", 80));
  EXPECT_EQ(std::count(joined.begin(), joined.end(), 'x'), 200);

  // The blob has 16 + 300 = 316 bytes; its first dump line shows offset, 16 hex bytes and the
  // printable ones, with '.' for the rest.
  const std::vector<std::string> dump = Lines(DescribeValue(V::Blob("Hello, blob!\x01\x02\x03\x04" + Bytes(300))));
  EXPECT_EQ(dump[0], "BLOB, 316 bytes");
  EXPECT_EQ(dump[1], "0000  48 65 6C 6C 6F 2C 20 62 6C 6F 62 21 01 02 03 04  Hello, blob!....");
  // A header, kDescribedBlobBytes / 16 dump lines, then one ellipsis line.
  EXPECT_EQ(dump.size(), 1 + kDescribedBlobBytes / 16 + 1);
  EXPECT_EQ(dump.back(), "\xE2\x80\xA6");

  EXPECT_EQ(DescribeValue(V::Null()), "NULL");
  EXPECT_EQ(DescribeValue(V::Real(2.0)), "REAL\n2.0");
  EXPECT_EQ(DescribeValue(V::Blob("")), "BLOB, 0 bytes");
  EXPECT_NE(DescribeValue(V::Make(V::Kind::Missing)).find("default value"), std::string::npos);
}

// SortedOrder against SQLite's ORDER BY over the same values (a column
// without affinity, so they keep their storage classes), both ways.
TEST(Values, SortedOrderIsSqlitesOrder) {
  // The values include pairs of integer and real that conversion to double would tie, such as
  // 9007199254740993 against 9007199254740992.0 and INT64_MAX against 2^63. They also include 0
  // against -0.0, and texts and blobs that differ only in length or in high bytes.
  std::vector<RecoveredValue> values = {
      V::Null(), V::Int(1), V::Real(1.0), V::Real(0.5), V::Int(INT64_MAX), V::Real(9223372036854775808.0),
      V::Int(INT64_MIN), V::Real(-9223372036854775808.0), V::Real(-0.0), V::Int(0), V::Real(1e100),
      V::Text(""), V::Text("a"), V::Text("B"), V::Text("\xC3\xA9"), V::Text("z"), V::Blob(""), V::Blob("\xFF"),
      V::Blob(std::string("\0", 1)), V::Null(), V::Int(9007199254740993), V::Real(9007199254740992.0)};
  // Enough rows for the merge passes, and many ties.
  std::mt19937_64 random(3);
  // Small ranges give many equal values, so how ties are ordered is checked.
  for (int i = 0; i < 40000; ++i) {
    switch (random() % 5) {
      case 0: values.push_back(V::Int(static_cast<int64_t>(random() % 200) - 100)); break;
      case 1: values.push_back(V::Real(static_cast<double>(random() % 400) / 2 - 100)); break;
      case 2: values.push_back(V::Text(std::string(1 + random() % 3, static_cast<char>('a' + random() % 3)))); break;
      case 3: values.push_back(V::Blob(std::string(random() % 3, static_cast<char>(random() % 256)))); break;
      default: values.push_back(V::Null()); break;
    }
  }

  RecordList list;
  list.InsertColumn(0, "v");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  // v has no declared type, so it has no affinity and each value keeps its storage class. BEGIN
  // puts all inserts in one transaction, closed by COMMIT below.
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(k INTEGER PRIMARY KEY, v); BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_stmt* insert = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &insert, nullptr), SQLITE_OK);
  for (size_t k = 0; k < values.size(); ++k) {
    const RecoveredValue& v = values[k];
    // Row k of the list and rowid k in the table hold the same value, so both orders are lists of
    // the same row numbers.
    list.AppendRow(RecordRow{v});
    sqlite3_bind_int64(insert, 1, static_cast<int64_t>(k));
    switch (v.kind) {
      case V::Kind::Integer: sqlite3_bind_int64(insert, 2, v.integer); break;
      case V::Kind::Real: sqlite3_bind_double(insert, 2, v.real); break;
      case V::Kind::Text: sqlite3_bind_text(insert, 2, v.bytes.data(), static_cast<int>(v.bytes.size()), SQLITE_TRANSIENT); break;
      case V::Kind::Blob: sqlite3_bind_blob(insert, 2, v.bytes.data(), static_cast<int>(v.bytes.size()), SQLITE_TRANSIENT); break;
      default: sqlite3_bind_null(insert, 2); break;
    }
    ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
    // reset lets the one prepared insert serve every row.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);

  auto oracle = [db](const char* sql) {
    std::vector<uint32_t> order;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK);
    while (sqlite3_step(st) == SQLITE_ROW) order.push_back(static_cast<uint32_t>(sqlite3_column_int64(st, 0)));
    sqlite3_finalize(st);
    return order;
  };
  const std::atomic<bool> go{false};
  // The library breaks ties by ascending k in both directions, so SortedOrder must keep equal
  // values in row order even when descending.
  EXPECT_EQ(list.SortedOrder(0, false, go), oracle("SELECT k FROM t ORDER BY v, k"));
  EXPECT_EQ(list.SortedOrder(0, true, go), oracle("SELECT k FROM t ORDER BY v DESC, k"));
  sqlite3_close(db);

  const std::atomic<bool> cancelled{true};
  // A flag already set to true gives an empty order.
  EXPECT_TRUE(list.SortedOrder(0, false, cancelled).empty());
}
