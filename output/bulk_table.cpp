#include "output/bulk_table.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <deque>

#include "core/btree_format.h"
#include "core/bytes.h"
#include "core/text.h"
#include "output/numeric_text.h"

namespace veltrane {

namespace {

// SQLite never uses the page that holds the byte at this offset (its lock bytes).
constexpr uint64_t kPendingByte = 0x40000000;
// Pages gathered before they are written.
constexpr size_t kPendingBytes = size_t{1} << 20;
// SQLite stores an integer of a REAL column as an integer when it fits in 6 bytes.
constexpr int64_t kIntRealLimit = int64_t{1} << 47;

unsigned VarintSize(uint64_t v) {
  if (v < 0x80) return 1;
  if (v & (uint64_t{0xff000000} << 32)) return 9;
  unsigned n = 1;
  while (v >>= 7) ++n;
  return n;
}

// SQLite's varint writer: 7 bits per byte, high bits first; the ninth byte
// carries 8 bits.
unsigned PutVarint(uint8_t* p, uint64_t v) {
  if (v < 0x80) {
    *p = static_cast<uint8_t>(v);
    return 1;
  }
  if (v & (uint64_t{0xff000000} << 32)) {
    p[8] = static_cast<uint8_t>(v);
    v >>= 8;
    for (int i = 7; i >= 0; --i) {
      p[i] = static_cast<uint8_t>((v & 0x7f) | 0x80);
      v >>= 7;
    }
    return 9;
  }
  const unsigned n = VarintSize(v);
  for (unsigned i = n; i-- > 0;) {
    p[i] = static_cast<uint8_t>((v & 0x7f) | (i + 1 < n ? 0x80 : 0));
    v >>= 7;
  }
  return n;
}

void PutBigEndian(uint8_t* p, uint64_t v, unsigned width) {
  // Byte width - k holds bits 8(k-1) .. 8k-1.
  switch (width) {
    case 8: p[width - 8] = static_cast<uint8_t>(v >> 56); [[fallthrough]];
    case 7: p[width - 7] = static_cast<uint8_t>(v >> 48); [[fallthrough]];
    case 6: p[width - 6] = static_cast<uint8_t>(v >> 40); [[fallthrough]];
    case 5: p[width - 5] = static_cast<uint8_t>(v >> 32); [[fallthrough]];
    case 4: p[width - 4] = static_cast<uint8_t>(v >> 24); [[fallthrough]];
    case 3: p[width - 3] = static_cast<uint8_t>(v >> 16); [[fallthrough]];
    case 2: p[width - 2] = static_cast<uint8_t>(v >> 8); [[fallthrough]];
    case 1: p[width - 1] = static_cast<uint8_t>(v); [[fallthrough]];
    default: break;
  }
}

void AppendVarint(std::string& out, uint64_t v) {
  uint8_t buffer[9];
  out.append(reinterpret_cast<const char*>(buffer), PutVarint(buffer, v));
}

// The serial type of an integer and the bytes of its value.
uint64_t IntegerType(int64_t i, int fileFormat, unsigned& size) {
  const uint64_t u = i < 0 ? ~static_cast<uint64_t>(i) : static_cast<uint64_t>(i);
  if ((i == 0 || i == 1) && fileFormat >= 4) {
    size = 0;
    return 8 + static_cast<uint64_t>(i);
  }
  // The largest magnitude of each width, with its serial type.
  static constexpr struct {
    uint64_t most;
    unsigned size;
    uint64_t type;
  } kWidths[] = {{127, 1, 1}, {32767, 2, 2}, {8388607, 3, 3}, {2147483647, 4, 4}, {0x00007fffffffffffULL, 6, 5}};
  for (const auto& w : kWidths)
    if (u <= w.most) {
      size = w.size;
      return w.type;
    }
  size = 8;
  return 6;
}

// SQLite's double-to-integer conversion (out-of-range values clamp).
int64_t DoubleToInt64(double r) {
  if (r <= static_cast<double>(INT64_MIN)) return INT64_MIN;
  if (r >= static_cast<double>(INT64_MAX)) return INT64_MAX;
  return static_cast<int64_t>(r);
}

bool IsSqliteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && IsSqliteSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSqliteSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool StoreInteger(int64_t i, int fileFormat, RecordValue& s) {
  s.type = IntegerType(i, fileFormat, s.size);
  s.bits = static_cast<uint64_t>(i);
  return true;
}

void StoreDouble(double r, RecordValue& s) {
  s.type = 7;
  s.size = 8;
  std::memcpy(&s.bits, &r, sizeof r);
}

// A number in a REAL column: integers of up to 6 bytes stay integers on disk
// (SQLite reads them back as doubles), larger ones become doubles.
void StoreRealColumnInteger(int64_t i, int fileFormat, RecordValue& s) {
  if (i >= -kIntRealLimit && i < kIntRealLimit)
    StoreInteger(i, fileFormat, s);
  else
    StoreDouble(static_cast<double>(i), s);
}

bool IsNumeric(Affinity a) { return a == Affinity::Integer || a == Affinity::Numeric || a == Affinity::Real; }

// An integer or a double as a column of the affinity stores it; false when
// SQLite would store it otherwise (as a text, or a NaN as NULL).
bool StoreNumber(const RecoveredValue& v, Affinity affinity, int fileFormat, RecordValue& s) {
  if (affinity == Affinity::Text) return false;
  if (v.kind == RecoveredValue::Kind::Integer) {
    if (affinity == Affinity::Real)
      StoreRealColumnInteger(v.integer, fileFormat, s);
    else
      StoreInteger(v.integer, fileFormat, s);
    return true;
  }
  if (std::isnan(v.real)) return false;
  const int64_t ix = DoubleToInt64(v.real);
  if (IsNumeric(affinity) && v.real == static_cast<double>(ix) && ix > INT64_MIN && ix < INT64_MAX) {
    // A whole number: the numeric affinities make it an integer.
    if (affinity == Affinity::Real)
      StoreRealColumnInteger(ix, fileFormat, s);
    else
      StoreInteger(ix, fileFormat, s);
  } else {
    StoreDouble(v.real, s);
  }
  return true;
}

RecordShape ShapeOf(const std::vector<RecordValue>& values) {
  uint64_t headerBytes = 0, bodyBytes = 0;
  for (const RecordValue& v : values) {
    headerBytes += VarintSize(v.type);
    bodyBytes += v.size;
  }
  unsigned sizeBytes = 1;
  while (VarintSize(headerBytes + sizeBytes) > sizeBytes) ++sizeBytes;
  return {headerBytes + sizeBytes, headerBytes + sizeBytes + bodyBytes};
}

// Writes the record of the values (shape.total bytes) at out.
void WriteRecord(const std::vector<RecordValue>& values, const RecordShape& shape, uint8_t* out) {
  uint8_t* header = out + PutVarint(out, shape.header);
  uint8_t* body = out + shape.header;
  for (const RecordValue& v : values) {
    header += PutVarint(header, v.type);
    if (v.bytes != nullptr) {
      if (v.size != 0) std::memcpy(body, v.bytes->data(), v.size);
    } else {
      PutBigEndian(body, v.bits, v.size);
    }
    body += v.size;
  }
}

// Appends the record of the values to out.
void AppendRecord(const std::vector<RecordValue>& values, const RecordShape& shape, std::string& out) {
  const size_t at = out.size();
  out.resize(at + static_cast<size_t>(shape.total));
  WriteRecord(values, shape, reinterpret_cast<uint8_t*>(out.data()) + at);
}

// ---- the order of index entries ----

// A number of a record: an integer (types 1 to 6, 8, 9) or a double (7).
struct Number {
  bool isInteger = true;
  int64_t integer = 0;
  double real = 0;
};

Number NumberOf(uint64_t type, const uint8_t* p) {
  Number n;
  if (type == 7) {
    const uint64_t bits = ByteView(p, 8).BigEndian(0, 8);
    n.isInteger = false;
    std::memcpy(&n.real, &bits, sizeof bits);
  } else if (type == 8 || type == 9) {
    n.integer = type == 9 ? 1 : 0;
  } else {
    const auto width = static_cast<unsigned>(SerialTypeSize(type));
    const uint64_t v = ByteView(p, width).BigEndian(0, width);
    n.integer = static_cast<int64_t>(width == 8 ? v : ((v ^ (uint64_t{1} << (8 * width - 1))) - (uint64_t{1} << (8 * width - 1))));
  }
  return n;
}

// SQLite's exact comparison of an integer with a double.
int CompareIntegerReal(int64_t i, double r) {
  if (r < -9223372036854775808.0) return 1;
  if (r >= 9223372036854775808.0) return -1;
  const int64_t y = static_cast<int64_t>(r);
  if (i != y) return i < y ? -1 : 1;
  const double s = static_cast<double>(i);
  return s < r ? -1 : s > r ? 1 : 0;
}

int CompareNumbers(const Number& a, const Number& b) {
  if (a.isInteger && b.isInteger) return a.integer < b.integer ? -1 : a.integer > b.integer;
  if (!a.isInteger && !b.isInteger) return a.real < b.real ? -1 : a.real > b.real;
  return a.isInteger ? CompareIntegerReal(a.integer, b.real) : -CompareIntegerReal(b.integer, a.real);
}

// Storage classes in SQLite's order: NULL, numbers, texts, blobs.
int ClassOf(uint64_t type) { return type == 0 ? 0 : type < 12 ? 1 : type % 2 == 1 ? 2 : 3; }

uint8_t FoldCase(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c; }

// The order of two texts under a collation, as SQLite's built-in ones
// order them: BINARY compares the bytes, then the lengths; RTRIM does so
// without trailing spaces; NOCASE folds the ASCII letters, and its look at
// the common length stops at a zero byte of the first text.
int CompareTexts(const uint8_t* a, uint64_t na, const uint8_t* b, uint64_t nb, Collation collation) {
  if (collation == Collation::RTrim) {
    while (na > 0 && a[na - 1] == ' ') --na;
    while (nb > 0 && b[nb - 1] == ' ') --nb;
  } else if (collation == Collation::NoCase) {
    const uint64_t n = std::min(na, nb);
    for (uint64_t i = 0; i < n; ++i) {
      if (a[i] != 0 && FoldCase(a[i]) == FoldCase(b[i])) continue;
      const int c = FoldCase(a[i]) - FoldCase(b[i]);
      if (c != 0) return c < 0 ? -1 : 1;
      break;
    }
    return na < nb ? -1 : na > nb;
  }
  const int c = std::memcmp(a, b, static_cast<size_t>(std::min(na, nb)));
  if (c != 0) return c < 0 ? -1 : 1;
  return na < nb ? -1 : na > nb;
}

// The order of two values of a record (texts under the collation).
int CompareValues(uint64_t ta, const uint8_t* a, uint64_t tb, const uint8_t* b, Collation collation) {
  const int ca = ClassOf(ta), cb = ClassOf(tb);
  if (ca != cb) return ca < cb ? -1 : 1;
  if (ca == 0) return 0;
  if (ca == 1) return CompareNumbers(NumberOf(ta, a), NumberOf(tb, b));
  const uint64_t na = (ta - 12) / 2, nb = (tb - 12) / 2;
  return CompareTexts(a, na, b, nb, ca == 2 ? collation : Collation::Binary);
}

// The order of two index entries (records of the key values, then the
// rowid): the key columns in their order and collations, then, with
// withRowid, the rowid ascending. nullKey tells whether a key value of b is NULL.
int CompareEntryRecords(std::string_view a, std::string_view b, const std::vector<BulkIndexKey>& keys, bool withRowid,
                        bool* nullKey = nullptr) {
  const auto* pa = reinterpret_cast<const uint8_t*>(a.data());
  const auto* pb = reinterpret_cast<const uint8_t*>(b.data());
  const ByteView va(pa, a.size()), vb(pb, b.size());
  uint64_t ha = 0, hb = 0;
  size_t ia = ReadVarint(va, 0, ha), ib = ReadVarint(vb, 0, hb);
  uint64_t ba = ha, bb = hb;  // where each value starts
  if (nullKey != nullptr) *nullKey = false;
  const size_t fields = keys.size() + (withRowid ? 1 : 0);
  for (size_t field = 0; field < fields; ++field) {
    uint64_t ta = 0, tb = 0;
    ia += ReadVarint(va, ia, ta);
    ib += ReadVarint(vb, ib, tb);
    const bool key = field < keys.size();
    if (key && tb == 0 && nullKey != nullptr) *nullKey = true;
    int c = CompareValues(ta, pa + ba, tb, pb + bb, key ? keys[field].collation : Collation::Binary);
    if (key && keys[field].descending) c = -c;
    if (c != 0) return c;
    ba += SerialTypeSize(ta);
    bb += SerialTypeSize(tb);
  }
  return 0;
}

// A number of the record in building as a double (an integer's bits are
// its value, 0 and 1 included).
double AsDouble(const RecordValue& v) {
  double d;
  if (v.type == 7)
    std::memcpy(&d, &v.bits, sizeof d);
  else
    d = static_cast<double>(static_cast<int64_t>(v.bits));
  return d;
}

// A 64-bit key whose order never contradicts the order of the values (equal
// keys leave it open): the storage class in the top two bits, then a number
// as an order-keeping image of its double, or the first bytes of a text (as
// its collation compares them) or blob.
uint64_t PrefixOfParts(int cls, double d, std::string_view bytes, Collation collation) {
  if (cls == 0) return 0;
  uint64_t rest = 0;
  if (cls == 1) {
    if (d == 0) d = 0;  // -0.0 equals 0.0
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    bits = bits >> 63 ? ~bits : bits | uint64_t{1} << 63;
    rest = bits >> 2;
  } else {
    // The bytes the collation compares: without trailing spaces (RTRIM);
    // folded, and none after a zero byte (NOCASE).
    if (cls != 2) collation = Collation::Binary;
    if (collation == Collation::RTrim)
      while (!bytes.empty() && bytes.back() == ' ') bytes.remove_suffix(1);
    bool ended = false;
    for (size_t i = 0; i < 7; ++i) {
      uint8_t c = i < bytes.size() && !ended ? static_cast<uint8_t>(bytes[i]) : 0;
      if (collation == Collation::NoCase) {
        ended = ended || c == 0;
        c = FoldCase(c);
      }
      rest = rest << 8 | c;
    }
    rest <<= 6;
  }
  return static_cast<uint64_t>(cls) << 62 | rest;
}

// True when the prefix keeps all of the value: a NULL, or a number whose
// double is the number and keeps the two low bits that the prefix drops at 0.
bool PrefixIsExactParts(int cls, bool isInteger, int64_t integer, double d) {
  if (cls != 1) return cls == 0;
  if (isInteger && CompareIntegerReal(integer, d) != 0) return false;
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return (bits & 3) == 0;
}

uint64_t PrefixOf(const RecordValue& v, Collation collation) {
  const int cls = ClassOf(v.type);
  return PrefixOfParts(cls, cls == 1 ? AsDouble(v) : 0, cls >= 2 ? std::string_view(*v.bytes) : std::string_view(),
                       collation);
}

bool PrefixIsExact(const RecordValue& v) {
  const int cls = ClassOf(v.type);
  return PrefixIsExactParts(cls, v.type != 7, static_cast<int64_t>(v.bits), cls == 1 ? AsDouble(v) : 0);
}

// A value of a record: its serial type and its bytes.
struct FieldRef {
  uint64_t type = 0;
  const uint8_t* bytes = nullptr;
  uint64_t size = 0;
};

FieldRef FieldOf(std::string_view record, size_t field) {
  const auto* p = reinterpret_cast<const uint8_t*>(record.data());
  const ByteView view(p, record.size());
  uint64_t header = 0;
  size_t at = ReadVarint(view, 0, header);
  uint64_t body = header;
  FieldRef f;
  for (size_t i = 0; i <= field; ++i) {
    if (i > 0) body += f.size;
    at += ReadVarint(view, at, f.type);
    f.size = SerialTypeSize(f.type);
  }
  f.bytes = p + body;
  return f;
}

// The prefix of a value of a record, and whether it is exact.
uint64_t PrefixOfField(const FieldRef& f, Collation collation, bool& exact) {
  const int cls = ClassOf(f.type);
  double d = 0;
  Number n;
  if (cls == 1) {
    n = NumberOf(f.type, f.bytes);
    d = n.isInteger ? static_cast<double>(n.integer) : n.real;
  }
  exact = PrefixIsExactParts(cls, n.isInteger, n.integer, d);
  return PrefixOfParts(cls, d, std::string_view(reinterpret_cast<const char*>(f.bytes), static_cast<size_t>(f.size)),
                       collation);
}

// Lays cells (back to back, cell i ending at ends[i]) out on a zeroed page
// image: the header, the pointers in order, the cells against the end of the
// usable area.
void LayOut(uint8_t* image, uint8_t type, std::string_view cells, const std::vector<uint32_t>& ends,
            uint32_t rightChild, const BulkTarget& target) {
  const bool interior = type == 2 || type == 5;
  const uint32_t header = interior ? 12 : 8;
  const uint32_t content = target.usableSize - static_cast<uint32_t>(cells.size());
  image[0] = type;
  PutBigEndian(image + 3, ends.size(), 2);
  PutBigEndian(image + 5, content == 65536 ? 0 : content, 2);
  if (interior) PutBigEndian(image + 8, rightChild, 4);
  uint32_t begin = 0;
  for (size_t i = 0; i < ends.size(); ++i) {
    PutBigEndian(image + header + 2 * i, content + begin, 2);
    begin = ends[i];
  }
  std::memcpy(image + content, cells.data(), cells.size());
}

}  // namespace

bool IsLiteralDefault(std::string_view text) {
  const std::string_view t = TrimSpaces(text);
  if (t.empty()) return false;
  if (EqualsIgnoreCaseAscii(t, "NULL")) return true;
  if (t.front() == '\'') {
    if (t.size() < 2 || t.back() != '\'') return false;
    const std::string_view inner = t.substr(1, t.size() - 2);
    for (size_t i = 0; i < inner.size(); ++i)
      if (inner[i] == '\'' && (i + 1 >= inner.size() || inner[++i] != '\'')) return false;
    return true;
  }
  // [-] digits [. digits] [e [+-] digits]
  size_t i = t[0] == '-' ? 1 : 0;
  size_t digits = 0;
  while (i < t.size() && IsDigit(t[i])) ++i, ++digits;
  if (i < t.size() && t[i] == '.')
    for (++i; i < t.size() && IsDigit(t[i]); ++i) ++digits;
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t exponent = 0;
    while (i < t.size() && IsDigit(t[i])) ++i, ++exponent;
    if (exponent == 0) return false;
  }
  return i == t.size();
}


// ---- PageAppender ----

PageAppender::PageAppender(const BulkTarget& target)
    : target_(target),
      lockPage_(static_cast<uint32_t>(kPendingByte / target.pageSize + 1)),
      nextPage_(target.pageCount + 1),
      pendingFirst_(target.pageCount + 1) {}

bool PageAppender::Fail(int error) {
  if (error_ == 0) error_ = error != 0 ? error : EIO;
  return false;
}

uint32_t PageAppender::Allocate(uint8_t*& bytes) {
  if (nextPage_ == lockPage_) {
    pending_.resize(pending_.size() + target_.pageSize, 0);
    ++nextPage_;
  }
  pending_.resize(pending_.size() + target_.pageSize, 0);
  bytes = pending_.data() + pending_.size() - target_.pageSize;
  return nextPage_++;
}

void PageAppender::GiveBack(uint32_t mark) {
  if (mark >= nextPage_ || mark < target_.pageCount + 1) return;
  if (mark >= pendingFirst_) {
    pending_.resize(uint64_t{mark - pendingFirst_} * target_.pageSize);
  } else {
    // Pages past the database's size are never read; cutting them off gives
    // the disk back.
    pending_.clear();
    pendingFirst_ = mark;
    if (::ftruncate(target_.file, static_cast<off_t>(uint64_t{mark - 1} * target_.pageSize)) != 0) Fail(errno);
  }
  nextPage_ = mark;
}

uint8_t* PageAppender::Pending(uint32_t page) {
  if (page < pendingFirst_ || page >= nextPage_) return nullptr;
  return pending_.data() + uint64_t{page - pendingFirst_} * target_.pageSize;
}

bool PageAppender::Flush() {
  if (error_ != 0) return false;
  size_t done = 0;
  const uint64_t offset = uint64_t{pendingFirst_ - 1} * target_.pageSize;
  while (done < pending_.size()) {
    const ssize_t n = ::pwrite(target_.file, pending_.data() + done, pending_.size() - done,
                               static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(n == 0 ? ENOSPC : errno);
    done += static_cast<size_t>(n);
  }
  pending_.clear();
  pendingFirst_ = nextPage_;
  return true;
}

bool PageAppender::FlushWhenFull() { return pending_.size() < kPendingBytes || Flush(); }

bool PageAppender::Overwrite(uint32_t page, const uint8_t* bytes) {
  if (error_ != 0) return false;
  const off_t at = static_cast<off_t>(uint64_t{page - 1} * target_.pageSize);
  if (::pwrite(target_.file, bytes, target_.pageSize, at) != static_cast<ssize_t>(target_.pageSize)) return Fail(errno);
  return true;
}

bool PageAppender::WriteHeader() {
  if (!Flush()) return false;
  uint8_t header[100];
  if (::pread(target_.file, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return Fail(errno);
  const uint32_t counter = ByteView(header, sizeof header).BE32(24) + 1;
  PutBigEndian(header + 24, counter, 4);
  PutBigEndian(header + 28, nextPage_ - 1, 4);
  PutBigEndian(header + 92, counter, 4);
  if (::pwrite(target_.file, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return Fail(errno);
  headerWritten_ = true;
  return true;
}

void PageAppender::Abandon() {
  pending_.clear();
  pendingFirst_ = nextPage_;
  // Pages past the database's size are never read; cutting them off gives
  // the disk back.
  if (!headerWritten_ && nextPage_ > target_.pageCount + 1 &&
      ::ftruncate(target_.file, static_cast<off_t>(uint64_t{target_.pageCount} * target_.pageSize)) != 0)
    Fail(errno);
}

bool PageAppender::Room(uint64_t more, uint64_t leaves) const {
  return uint64_t{nextPage_} + more + leaves / 8 + 64 <= target_.maxPageCount;
}

// ---- BulkTable ----

BulkTable::BulkTable(const BulkTarget& target, std::vector<BulkColumn> columns, BulkSort sort)
    : pages_(target), columns_(std::move(columns)), sort_(std::move(sort)) {}

BulkTable::~BulkTable() {
  if (!finished_) Abandon();
}

void BulkTable::AddIndex(uint32_t rootPage, std::vector<BulkIndexKey> keys, bool unique) {
  Index& index = indexes_.emplace_back();
  index.root = rootPage;
  index.keys = std::move(keys);
  index.unique = unique;
}

bool BulkTable::Encode(const RecoveredRow& row, int64_t& rowid) {
  const size_t columns = columns_.size();
  if (row.values.size() > columns) return false;
  // The values the record holds; what follows them must be missing, and
  // each column left out must read back as what an insert would store.
  size_t present = 0;
  while (present < row.values.size() && row.values[present].kind != RecoveredValue::Kind::Missing) ++present;
  if (present == 0) return false;
  for (size_t k = present; k < row.values.size(); ++k)
    if (row.values[k].kind != RecoveredValue::Kind::Missing) return false;
  for (size_t k = present; k < columns; ++k)
    if (!columns_[k].mayBeLeftOut && !columns_[k].rowidAlias) return false;

  // The rowid: the alias column's integer, else the next after the largest.
  bool explicitRowid = false;
  for (size_t k = 0; k < present; ++k) {
    if (!columns_[k].rowidAlias) continue;
    const RecoveredValue& v = row.values[k];
    if (v.kind == RecoveredValue::Kind::Integer) {
      rowid = v.integer;
      explicitRowid = true;
    } else if (v.kind != RecoveredValue::Kind::Null) {
      return false;  // SQLite converts or refuses it
    }
  }
  if (!explicitRowid && keepRowids_) {
    rowid = row.rowid;
    explicitRowid = true;
  }
  if (explicitRowid) {
    if (any_ && rowid <= lastRowid_) return false;
  } else {
    if (any_ && lastRowid_ == INT64_MAX) return false;  // SQLite would pick a random one
    rowid = any_ ? lastRowid_ + 1 : 1;
  }

  const uint64_t maxValue = pages_.target().maxValue;
  const int fileFormat = pages_.target().fileFormat;
  stored_.assign(present, RecordValue{});
  for (size_t k = 0; k < present; ++k) {
    const RecoveredValue& v = row.values[k];
    const BulkColumn& column = columns_[k];
    RecordValue& s = stored_[k];
    if (column.rowidAlias) continue;  // NULL: the rowid stands in the cell
    // Once texts are kept against their types, the numeric columns take
    // every value as it comes, as columns without a type do.
    const Affinity affinity = textsKept_ && IsNumeric(column.affinity) ? Affinity::Blob : column.affinity;
    switch (v.kind) {
      case RecoveredValue::Kind::Null:
        if (column.notNull) return false;
        break;
      case RecoveredValue::Kind::Integer:
      case RecoveredValue::Kind::Real:
        if (!StoreNumber(v, affinity, fileFormat, s)) return false;
        break;
      case RecoveredValue::Kind::Text:
        if (IsNumeric(column.affinity)) {
          const RecoveredValue number = NumericAffinityValue(v.bytes, column.affinity);
          if (number.kind != RecoveredValue::Kind::Text) {
            // SQLite stores the number; a text to be kept must read back as
            // it was, else it stays a text, and its column's type goes (as
            // every numeric column's, from this row on).
            if (!keepTexts_ || ReadsBackAs(number, v.bytes)) {
              StoreNumber(number, affinity, fileFormat, s);
              break;
            }
            textColumns_.resize(columns_.size(), false);
            textColumns_[k] = true;
            if (!textsKept_) {
              textsKept_ = true;
              stored_.assign(present, RecordValue{});
              k = SIZE_MAX;  // this row again
              continue;
            }
          }
        }
        [[fallthrough]];
      case RecoveredValue::Kind::Blob:
        if (v.bytes.size() > maxValue) return false;
        s.type = (v.kind == RecoveredValue::Kind::Text ? 13 : 12) + 2 * uint64_t{v.bytes.size()};
        s.size = static_cast<unsigned>(v.bytes.size());
        s.bytes = &v.bytes;
        break;
      case RecoveredValue::Kind::Missing:
        return false;
    }
  }
  shape_ = ShapeOf(stored_);
  return shape_.total <= maxValue;
}

bool BulkTable::AddEntries(int64_t rowid) {
  const BulkTarget& t = pages_.target();
  // Each index's entry for the row: its key values, then the rowid.
  uint64_t needed = 0;
  bool arenaFull = false;
  keys_.resize(indexes_.size());
  shapes_.resize(indexes_.size());
  for (size_t i = 0; i < indexes_.size(); ++i) {
    const Index& index = indexes_[i];
    std::vector<RecordValue>& key = keys_[i];
    key.clear();
    for (const BulkIndexKey& k : index.keys) {
      // A column left out of the record reads as its default, not known here.
      if (static_cast<size_t>(k.column) >= stored_.size()) return false;
      RecordValue v = stored_[static_cast<size_t>(k.column)];
      if (columns_[static_cast<size_t>(k.column)].rowidAlias) StoreInteger(rowid, t.fileFormat, v);
      key.push_back(v);
    }
    RecordValue r;
    StoreInteger(rowid, t.fileFormat, r);
    key.push_back(r);
    shapes_[i] = ShapeOf(key);
    if (shapes_[i].total > t.maxValue) return false;
    // The record, its entry and the entry's place in the sort's scratch space.
    needed += shapes_[i].total + 2 * sizeof(Entry);
    arenaFull = arenaFull || index.arena.size() + shapes_[i].total > UINT32_MAX;
  }
  if ((memoryBytes_ + needed > sort_.memory || arenaFull) && memoryBytes_ != 0 && !Spill()) return false;
  for (size_t i = 0; i < indexes_.size(); ++i) {
    Index& index = indexes_[i];
    const std::vector<RecordValue>& key = keys_[i];
    const uint64_t first = PrefixOf(key[0], index.keys[0].collation);
    index.exact = index.exact && index.keys.size() == 1 && PrefixIsExact(key[0]);
    // Room for all the memory may take at once: growing a large buffer
    // would hold its old and its new copy together.
    if (index.arena.size() + shapes_[i].total > index.arena.capacity() && index.arena.size() > (size_t{1} << 20))
      index.arena.reserve(static_cast<size_t>(std::min<uint64_t>(sort_.memory, UINT32_MAX)));
    if (index.entries.size() == index.entries.capacity() && index.entries.size() > (size_t{1} << 16))
      index.entries.reserve(static_cast<size_t>(sort_.memory / (2 * sizeof(Entry)) + 1));
    index.entries.push_back({index.keys[0].descending ? ~first : first, static_cast<uint32_t>(index.arena.size()),
                             static_cast<uint32_t>(shapes_[i].total)});
    AppendRecord(key, shapes_[i], index.arena);
    indexBytes_ += shapes_[i].total;
  }
  memoryBytes_ += needed;
  return true;
}

bool BulkTable::Spill() {
  if (spillFailed_) return false;
  size_t done = 0;
  for (; done < indexes_.size(); ++done) {
    Index& index = indexes_[done];
    if (index.entries.empty()) continue;
    if (!index.spill.IsOpen() && !index.spill.Create(sort_.folders)) break;
    SortEntries(index);
    const uint64_t start = index.spill.size();
    bool ok = true;
    for (const Entry& e : index.entries) {
      uint8_t head[12];
      std::memcpy(head, &e.prefix, 8);
      std::memcpy(head + 8, &e.size, 4);
      ok = index.spill.Append(head, sizeof head) && index.spill.Append(index.arena.data() + e.offset, e.size);
      if (!ok) break;
    }
    if (!ok || !index.spill.Flush()) {
      index.spill.Truncate(start);
      break;
    }
    index.runs.push_back({start, index.spill.size() - start});
  }
  if (done < indexes_.size()) {
    // The entries stay in memory (in their sorted order now), and the runs
    // of this spill go: the rest of the table goes through SQLite.
    for (size_t i = 0; i < done; ++i) {
      Index& index = indexes_[i];
      if (index.entries.empty()) continue;
      index.spill.Truncate(index.runs.back().offset);
      index.runs.pop_back();
    }
    spillFailed_ = true;
    return false;
  }
  for (Index& index : indexes_) {
    if (index.entries.empty()) continue;
    index.entries.clear();
    index.arena.clear();
    ++spilledRuns_;
  }
  memoryBytes_ = 0;
  return true;
}

void BulkTable::AppendCell(std::string_view payload, bool index, std::string& cell) {
  const BulkTarget& t = pages_.target();
  const uint64_t size = payload.size();
  const uint64_t local = LocalPayloadSize(size, t.usableSize, index);
  cell.append(payload.data(), static_cast<size_t>(local));
  if (local == size) return;
  // The rest of the payload on a chain of overflow pages.
  const uint64_t perPage = t.usableSize - 4;
  uint32_t previous = 0, first = 0;
  for (uint64_t at = local; at < size; at += perPage) {
    uint8_t* page = nullptr;
    const uint32_t number = pages_.Allocate(page);
    const uint64_t n = std::min<uint64_t>(perPage, size - at);
    std::memcpy(page + 4, payload.data() + at, static_cast<size_t>(n));
    if (previous != 0)
      PutBigEndian(pages_.Pending(previous), number, 4);
    else
      first = number;
    previous = number;
  }
  uint8_t pointer[4];
  PutBigEndian(pointer, first, 4);
  cell.append(reinterpret_cast<const char*>(pointer), 4);
}

bool BulkTable::Add(const RecoveredRow& row) {
  if (error() != 0 || finished_) return false;
  int64_t rowid = 0;
  if (!Encode(row, rowid)) return false;

  const BulkTarget& t = pages_.target();
  const uint64_t payload = shape_.total;
  const uint64_t local = LocalPayloadSize(payload, t.usableSize);
  // Pages for the row, its index entries (at most its record each) and the
  // pages above the leaves, within what the library allows; past it,
  // SQLite's own insert says what it says.
  const uint64_t pages = (payload / (t.usableSize - 4) + 2) * (indexes_.size() + 1);
  if (!pages_.Room(pages, leaves_.size() + indexBytes_ / t.usableSize)) return false;
  if (!pages_.FlushWhenFull() || !AddEntries(rowid)) return false;

  // The cell: lengths, the local part and the first overflow page.
  uint8_t head[18];
  const unsigned a = PutVarint(head, payload);
  const unsigned b = PutVarint(head + a, static_cast<uint64_t>(rowid));
  const uint64_t cellSize = std::max<uint64_t>(4, a + b + local + (local < payload ? 4 : 0));
  if (8 + 2 * (cellEnds_.size() + 1) + cells_.size() + cellSize > t.usableSize) SealLeaf();
  const size_t cellStart = cells_.size();
  cells_.append(reinterpret_cast<const char*>(head), a + b);
  if (local == payload) {
    AppendRecord(stored_, shape_, cells_);
  } else {
    record_.clear();
    AppendRecord(stored_, shape_, record_);
    AppendCell(record_, false, cells_);
  }
  cells_.resize(cellStart + static_cast<size_t>(cellSize), '\0');
  cellEnds_.push_back(static_cast<uint32_t>(cells_.size()));
  leafMaxRowid_ = rowid;
  lastRowid_ = rowid;
  any_ = true;
  ++rows_;
  return true;
}

void BulkTable::SealLeaf() {
  if (cellEnds_.empty()) return;
  const BulkTarget& t = pages_.target();
  if (leaves_.empty() && !firstLeafWaiting_) {
    // Perhaps the only leaf, which is then the root itself.
    firstLeaf_.resize(t.pageSize);
    LayOut(firstLeaf_.data(), 13, cells_, cellEnds_, 0, t);
    firstLeafMax_ = leafMaxRowid_;
    firstLeafWaiting_ = true;
  } else {
    uint8_t* page = nullptr;
    if (firstLeafWaiting_) {
      firstLeafWaiting_ = false;
      leaves_.emplace_back(pages_.Allocate(page), firstLeafMax_);
      std::memcpy(page, firstLeaf_.data(), t.pageSize);
    }
    leaves_.emplace_back(pages_.Allocate(page), leafMaxRowid_);
    LayOut(page, 13, cells_, cellEnds_, 0, t);
  }
  cells_.clear();
  cellEnds_.clear();
}

void BulkTable::SortByPrefix(Entry* entries, size_t n, std::vector<Entry>& scratch) {
  // Least significant byte first, each pass stable; a byte that all
  // entries share needs no pass.
  if (scratch.size() < n) scratch.resize(n);
  Entry* from = entries;
  Entry* to = scratch.data();
  for (unsigned shift = 0; shift < 64; shift += 8) {
    size_t counts[256] = {};
    for (size_t i = 0; i < n; ++i) ++counts[(from[i].prefix >> shift) & 0xff];
    if (n == 0 || counts[(from[0].prefix >> shift) & 0xff] == n) continue;
    size_t at = 0;
    for (size_t& c : counts) {
      const size_t k = c;
      c = at;
      at += k;
    }
    for (size_t i = 0; i < n; ++i) to[counts[(from[i].prefix >> shift) & 0xff]++] = from[i];
    std::swap(from, to);
  }
  if (from != entries) std::copy(from, from + n, entries);
}

void BulkTable::SortEntries(Index& index) {
  std::vector<Entry> scratch;
  SortByPrefix(index.entries.data(), index.entries.size(), scratch);
  // By prefix, keeping the rowid order among equal ones; entries whose
  // prefixes do not tell all of their keys then in SQLite's order.
  if (index.exact) return;
  std::vector<Entry>& entries = index.entries;
  for (size_t begin = 0; begin < entries.size();) {
    size_t end = begin + 1;
    while (end < entries.size() && entries[end].prefix == entries[begin].prefix) ++end;
    if (end - begin > 1) SortTies(index, begin, end, 0, scratch);
    begin = end;
  }
}

void BulkTable::SortTies(Index& index, size_t begin, size_t end, size_t field, std::vector<Entry>& scratch) {
  std::vector<Entry>& entries = index.entries;
  auto record = [&](const Entry& e) { return std::string_view(index.arena.data() + e.offset, e.size); };
  // Commonly the entries share the value itself (a column of a few words
  // before a second key column): then the next key column's prefixes order
  // them, and so on.
  const FieldRef first = FieldOf(record(entries[begin]), field);
  bool same = true;
  for (size_t i = begin + 1; i < end && same; ++i) {
    const FieldRef f = FieldOf(record(entries[i]), field);
    same = f.type == first.type && std::memcmp(f.bytes, first.bytes, static_cast<size_t>(f.size)) == 0;
  }
  if (!same) {
    std::sort(entries.begin() + static_cast<ptrdiff_t>(begin), entries.begin() + static_cast<ptrdiff_t>(end),
              [&](const Entry& a, const Entry& b) {
                return CompareEntryRecords(record(a), record(b), index.keys, true) < 0;
              });
    return;
  }
  // Equal keys: the order of the rows, which the entries keep.
  if (field + 1 == index.keys.size()) return;
  const uint64_t prefix = entries[begin].prefix;
  const BulkIndexKey& key = index.keys[field + 1];
  for (size_t i = begin; i < end; ++i) {
    bool exact = false;
    const uint64_t next = PrefixOfField(FieldOf(record(entries[i]), field + 1), key.collation, exact);
    entries[i].prefix = key.descending ? ~next : next;
  }
  SortByPrefix(entries.data() + begin, end - begin, scratch);
  for (size_t from = begin; from < end;) {
    size_t to = from + 1;
    while (to < end && entries[to].prefix == entries[from].prefix) ++to;
    if (to - from > 1) SortTies(index, from, to, field + 1, scratch);
    from = to;
  }
  for (size_t i = begin; i < end; ++i) entries[i].prefix = prefix;
}

// The entries of one index in its order: a merge of its spilled runs and
// of the sorted entries in memory, whose rows come after all spilled ones.
class BulkTable::Merge {
 public:
  Merge(Index& index, uint64_t memory) : index_(index) {
    const size_t sources = index.runs.size() + 1;
    // The spilled runs are read a slice at a time, together within a part
    // of the memory the entries may take.
    buffer_ = static_cast<size_t>(std::clamp<uint64_t>(memory / 4 / sources, 16 << 10, 4 << 20));
    for (const Run& run : index.runs) {
      Source& s = sources_.emplace_back();
      s.at = run.offset;
      s.end = run.offset + run.bytes;
    }
    Source& memorySource = sources_.emplace_back();
    memorySource.memory = true;
    for (size_t i = 0; i < sources_.size(); ++i)
      if (Advance(sources_[i])) heap_.push_back(i);
    std::make_heap(heap_.begin(), heap_.end(), Order());
  }

  // The next entry's record (valid until the next call); false at the end
  // or when a run could not be read (failed()).
  bool Next(std::string_view& record) {
    if (last_ != kNone) {
      if (Advance(sources_[last_])) {
        heap_.push_back(last_);
        std::push_heap(heap_.begin(), heap_.end(), Order());
      }
      last_ = kNone;
    }
    if (heap_.empty() || failed_) return false;
    std::pop_heap(heap_.begin(), heap_.end(), Order());
    last_ = heap_.back();
    heap_.pop_back();
    record = sources_[last_].record;
    return true;
  }
  bool failed() const { return failed_; }

 private:
  static constexpr size_t kNone = SIZE_MAX;
  struct Source {
    bool memory = false;
    size_t next = 0;             // in memory: the next entry
    uint64_t at = 0, end = 0;    // a run: the next entry's offset in the file, the run's end
    std::vector<uint8_t> bytes;  // a run: the file's bytes from bytesAt on
    uint64_t bytesAt = 0;
    uint64_t prefix = 0;
    std::string_view record;     // the current entry
  };

  // Orders the heap so that its front is the source of the smallest entry:
  // by prefix, then (equal prefixes are equal keys in an exact index) by the
  // rows' order, which is the sources' order, else by the whole entry.
  struct After {
    const Merge* merge = nullptr;
    bool operator()(size_t a, size_t b) const { return merge->Less(b, a); }
  };
  After Order() const { return {this}; }
  bool Less(size_t a, size_t b) const {
    const Source& x = sources_[a];
    const Source& y = sources_[b];
    if (x.prefix != y.prefix) return x.prefix < y.prefix;
    if (index_.exact) return a < b;
    return CompareEntryRecords(x.record, y.record, index_.keys, true) < 0;
  }

  // Makes [at, at + count) of the run's file bytes present in s.bytes.
  bool Load(Source& s, uint64_t at, uint64_t count) {
    if (at >= s.bytesAt && at + count <= s.bytesAt + s.bytes.size()) return true;
    if (count > s.end - at) return false;
    s.bytes.resize(static_cast<size_t>(std::min<uint64_t>(std::max<uint64_t>(count, buffer_), s.end - at)));
    s.bytesAt = at;
    return index_.spill.ReadAt(at, s.bytes.data(), s.bytes.size());
  }

  bool Advance(Source& s) {
    if (s.memory) {
      if (s.next >= index_.entries.size()) return false;
      const Entry& e = index_.entries[s.next++];
      s.prefix = e.prefix;
      s.record = std::string_view(index_.arena.data() + e.offset, e.size);
      return true;
    }
    if (s.at >= s.end) return false;
    uint32_t size = 0;
    if (!Load(s, s.at, 12)) return Failed();
    const uint8_t* head = s.bytes.data() + (s.at - s.bytesAt);
    std::memcpy(&s.prefix, head, 8);
    std::memcpy(&size, head + 8, 4);
    if (!Load(s, s.at, uint64_t{12} + size)) return Failed();
    s.record = std::string_view(reinterpret_cast<const char*>(s.bytes.data()) + (s.at - s.bytesAt) + 12, size);
    s.at += uint64_t{12} + size;
    return true;
  }

  bool Failed() {
    failed_ = true;
    return false;
  }

  Index& index_;
  size_t buffer_ = 0;
  std::vector<Source> sources_;
  std::vector<size_t> heap_;
  size_t last_ = kNone;
  bool failed_ = false;
};

// Lays out an index b-tree from its entries in order, a page at a time. A
// leaf takes entries as long as they fit; the entry after a full leaf goes up
// a level, where it separates that leaf from the next one; an interior page
// takes (child, entry) cells the same way, the child before the entry that
// goes up being its right-most child. A full page waits until the page after
// it has its first cell: when the entries end first, the full page gives its
// last cell up instead, so that the last page of a level is never empty.
class BulkTable::TreeWriter {
 public:
  explicit TreeWriter(BulkTable& table) : table_(table) {}

  void Add(std::string_view record) {
    body_.clear();
    AppendVarint(body_, record.size());
    table_.AppendCell(record, true, body_);
    Push(0, 0, body_);
  }

  // The root page's image.
  std::vector<uint8_t> Finish() { return Close(0, 0); }

 private:
  struct Level {
    std::string cells;  // the page in building: its cells back to back
    std::vector<uint32_t> ends;
    std::string held;  // a full page that waits for the next page's first cell
    std::vector<uint32_t> heldEnds;
    uint32_t heldRight = 0;
    std::string up;  // the entry after the held page, which goes up a level
    bool waiting = false;
    bool wrote = false;  // a page of the level is in the file: the level is not the root's
  };

  // Appends a cell: the child's number on interior levels, then the body.
  static void Append(Level& l, size_t level, uint32_t child, std::string_view body) {
    const size_t start = l.cells.size();
    if (level > 0) {
      uint8_t bytes[4];
      PutBigEndian(bytes, child, 4);
      l.cells.append(reinterpret_cast<const char*>(bytes), 4);
    }
    l.cells.append(body);
    // SQLite's smallest cell.
    if (l.cells.size() < start + 4) l.cells.resize(start + 4, '\0');
    l.ends.push_back(static_cast<uint32_t>(l.cells.size()));
  }

  uint32_t Write(size_t level, const std::string& cells, const std::vector<uint32_t>& ends, uint32_t right) {
    uint8_t* page = nullptr;
    const uint32_t number = table_.pages_.Allocate(page);
    LayOut(page, level == 0 ? 10 : 2, cells, ends, right, table_.pages_.target());
    levels_[level].wrote = true;
    return number;
  }

  // The next cell of a level: an entry's body, under a child on interior levels.
  void Push(size_t level, uint32_t child, std::string_view body) {
    if (levels_.size() <= level) levels_.emplace_back();
    Level& l = levels_[level];
    if (l.waiting) {
      const uint32_t page = Write(level, l.held, l.heldEnds, l.heldRight);
      l.waiting = false;
      l.cells.clear();
      l.ends.clear();
      Append(l, level, child, body);
      Push(level + 1, page, l.up);  // only levels above change
      return;
    }
    const uint64_t header = level == 0 ? 8 : 12;
    const uint64_t size = (level > 0 ? 4 : 0) + body.size();
    if (header + 2 * (l.ends.size() + 1) + l.cells.size() + std::max<uint64_t>(4, size) <=
        table_.pages_.target().usableSize) {
      Append(l, level, child, body);
      return;
    }
    l.held.swap(l.cells);
    l.heldEnds.swap(l.ends);
    l.cells.clear();
    l.ends.clear();
    l.heldRight = child;
    l.up.assign(body);
    l.waiting = true;
  }

  // Ends a level whose last child (interior levels) is right.
  std::vector<uint8_t> Close(size_t level, uint32_t right) {
    if (levels_.size() <= level) levels_.emplace_back();
    Level& l = levels_[level];
    if (l.waiting) {
      // No cell after the held page: its last cell goes up instead, and the
      // waiting entry makes the last page.
      const uint32_t begin = l.heldEnds.size() > 1 ? l.heldEnds[l.heldEnds.size() - 2] : 0;
      std::string last = l.held.substr(begin);
      l.held.resize(begin);
      l.heldEnds.pop_back();
      uint32_t heldRight = l.heldRight;
      if (level > 0) {
        heldRight = ByteView(reinterpret_cast<const uint8_t*>(last.data()), 4).BE32(0);
        last.erase(0, 4);
      }
      l.cells.clear();
      l.ends.clear();
      Append(l, level, l.heldRight, l.up);
      l.waiting = false;
      const uint32_t page = Write(level, l.held, l.heldEnds, heldRight);
      Push(level + 1, page, last);
    }
    if (!l.wrote) {
      std::vector<uint8_t> root(table_.pages_.target().pageSize);
      LayOut(root.data(), level == 0 ? 10 : 2, l.cells, l.ends, right, table_.pages_.target());
      return root;
    }
    const uint32_t page = Write(level, l.cells, l.ends, right);
    return Close(level + 1, page);
  }

  BulkTable& table_;
  std::deque<Level> levels_;
  std::string body_;
};

bool BulkTable::BuildIndex(Index& index) {
  auto release = [&index] {
    std::string().swap(index.arena);
    std::vector<Entry>().swap(index.entries);
  };
  if (index.unique && leaveOutUnique_) {
    release();
    return true;
  }
  SortEntries(index);
  const uint32_t mark = pages_.Mark();
  TreeWriter tree(*this);
  Merge merge(index, sort_.memory);
  std::string previous;  // a unique index's last key
  std::string_view record;
  while (merge.Next(record)) {
    if (index.unique) {
      bool nullKey = false;
      if (!previous.empty() && CompareEntryRecords(previous, record, index.keys, false, &nullKey) == 0 && !nullKey) {
        // SQLite makes no such index: what was laid out goes.
        pages_.GiveBack(mark);
        release();
        return error() == 0;
      }
      previous.assign(record);
    }
    tree.Add(record);
    if (!pages_.FlushWhenFull()) return false;
  }
  if (merge.failed()) return pages_.Fail(index.spill.error());
  roots_.emplace_back(index.root, tree.Finish());
  index.built = true;
  release();
  return pages_.FlushWhenFull();
}

bool BulkTable::Finish() {
  if (finished_) return error() == 0;
  finished_ = true;
  if (error() != 0) return false;
  if (rows_ == 0) return true;
  SealLeaf();

  const BulkTarget& t = pages_.target();
  std::vector<uint8_t> root;
  if (firstLeafWaiting_) {
    root = std::move(firstLeaf_);
  } else {
    // Interior levels until one page holds them all. A cell takes at most 13
    // bytes and a pointer; pages of one level share the children evenly, so
    // that none is left with a single child.
    const size_t capacity = (t.usableSize - 12) / 15 + 1;
    std::vector<std::pair<uint32_t, int64_t>> level = std::move(leaves_);
    std::string cells;
    std::vector<uint32_t> ends;
    auto build = [&](size_t begin, size_t end, uint8_t* image) {
      cells.clear();
      ends.clear();
      for (size_t i = begin; i + 1 < end; ++i) {
        uint8_t child[4];
        PutBigEndian(child, level[i].first, 4);
        cells.append(reinterpret_cast<const char*>(child), 4);
        AppendVarint(cells, static_cast<uint64_t>(level[i].second));
        ends.push_back(static_cast<uint32_t>(cells.size()));
      }
      LayOut(image, 5, cells, ends, level[end - 1].first, t);
    };
    while (level.size() > capacity) {
      const size_t pages = (level.size() + capacity - 1) / capacity;
      std::vector<std::pair<uint32_t, int64_t>> above;
      above.reserve(pages);
      size_t begin = 0;
      for (size_t p = 0; p < pages; ++p) {
        const size_t count = level.size() / pages + (p < level.size() % pages ? 1 : 0);
        uint8_t* page = nullptr;
        const uint32_t number = pages_.Allocate(page);
        build(begin, begin + count, page);
        above.emplace_back(number, level[begin + count - 1].second);
        begin += count;
      }
      level = std::move(above);
    }
    root.resize(t.pageSize);
    build(0, level.size(), root.data());
  }
  roots_.emplace_back(t.rootPage, std::move(root));
  // Once runs were spilled, the entries still in memory follow them, so that
  // the merges run in the memory of their read buffers alone.
  bool spilled = false;
  for (const Index& index : indexes_) spilled = spilled || !index.runs.empty();
  if (spilled && memoryBytes_ != 0 && Spill())
    for (Index& index : indexes_) {
      std::string().swap(index.arena);
      std::vector<Entry>().swap(index.entries);
    }
  for (Index& index : indexes_)
    if (!BuildIndex(index)) return false;

  // The new size and change counter first: a root never names a page past
  // the end of the database.
  if (!pages_.WriteHeader()) return false;
  for (const auto& [page, image] : roots_)
    if (!pages_.Overwrite(page, image.data())) return false;
  return true;
}

void BulkTable::Abandon() {
  finished_ = true;
  pages_.Abandon();
}

}  // namespace veltrane
