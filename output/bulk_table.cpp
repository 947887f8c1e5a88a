#include "output/bulk_table.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

#include "core/text.h"

namespace veltrane {

namespace {

// SQLite never uses the page that holds the byte at this offset (its lock bytes).
constexpr uint64_t kPendingByte = 0x40000000;
// Pages gathered before they are written.
constexpr size_t kPendingBytes = size_t{1} << 20;
// SQLite stores an integer of a REAL column as an integer when it fits in 6 bytes.
constexpr int64_t kIntRealLimit = int64_t{1} << 47;

unsigned VarintSize(uint64_t v) {
  if (v & (uint64_t{0xff000000} << 32)) return 9;
  unsigned n = 1;
  while (v >>= 7) ++n;
  return n;
}

// SQLite's varint writer: 7 bits per byte, high bits first; the ninth byte
// carries 8 bits.
unsigned PutVarint(uint8_t* p, uint64_t v) {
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
  for (unsigned i = width; i-- > 0;) {
    p[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

void AppendVarint(std::string& out, uint64_t v) {
  uint8_t buffer[9];
  out.append(reinterpret_cast<const char*>(buffer), PutVarint(buffer, v));
}

// The serial type of an integer and the bytes of its value.
uint64_t IntegerType(int64_t i, int fileFormat, unsigned& size) {
  const uint64_t u = i < 0 ? ~static_cast<uint64_t>(i) : static_cast<uint64_t>(i);
  if (u <= 127 && (i == 0 || i == 1) && fileFormat >= 4) {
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

// One value as the record stores it.
struct Stored {
  uint64_t type = 0;
  unsigned size = 0;
  uint64_t bits = 0;  // integer or double bits (types 1 to 7)
  const std::string* bytes = nullptr;
};

bool StoreInteger(int64_t i, int fileFormat, Stored& s) {
  s.type = IntegerType(i, fileFormat, s.size);
  s.bits = static_cast<uint64_t>(i);
  return true;
}

void StoreDouble(double r, Stored& s) {
  s.type = 7;
  s.size = 8;
  std::memcpy(&s.bits, &r, sizeof r);
}

// A number in a REAL column: integers of up to 6 bytes stay integers on disk
// (SQLite reads them back as doubles), larger ones become doubles.
void StoreRealColumnInteger(int64_t i, int fileFormat, Stored& s) {
  if (i >= -kIntRealLimit && i < kIntRealLimit)
    StoreInteger(i, fileFormat, s);
  else
    StoreDouble(static_cast<double>(i), s);
}

bool IsNumeric(Affinity a) { return a == Affinity::Integer || a == Affinity::Numeric || a == Affinity::Real; }

}  // namespace

bool MayReadAsNumber(std::string_view text) {
  bool digit = false;
  for (char c : TrimSpaces(text)) {
    if (IsDigit(c))
      digit = true;
    else if (c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E')
      return false;
  }
  return digit;
}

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

BulkTable::BulkTable(const BulkTarget& target, std::vector<BulkColumn> columns)
    : target_(target), columns_(std::move(columns)) {
  lockPage_ = static_cast<uint32_t>(kPendingByte / target_.pageSize + 1);
  maxLocal_ = target_.usableSize - 35;
  minLocal_ = (target_.usableSize - 12) * 32 / 255 - 23;
  nextPage_ = target_.pageCount + 1;
  pendingFirst_ = nextPage_;
}

BulkTable::~BulkTable() {
  if (!finished_) Abandon();
}

bool BulkTable::Fail(int error) {
  if (error_ == 0) error_ = error != 0 ? error : EIO;
  return false;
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
  if (explicitRowid) {
    if (any_ && rowid <= lastRowid_) return false;
  } else {
    if (any_ && lastRowid_ == INT64_MAX) return false;  // SQLite would pick a random one
    rowid = any_ ? lastRowid_ + 1 : 1;
  }

  thread_local std::vector<Stored> stored;
  stored.assign(present, Stored{});
  uint64_t headerBytes = 0, bodyBytes = 0;
  for (size_t k = 0; k < present; ++k) {
    const RecoveredValue& v = row.values[k];
    const BulkColumn& column = columns_[k];
    Stored& s = stored[k];
    if (column.rowidAlias) {
      s.type = 0;  // the rowid stands in the cell
    } else {
      switch (v.kind) {
        case RecoveredValue::Kind::Null:
          if (column.notNull) return false;
          break;
        case RecoveredValue::Kind::Integer:
          if (column.affinity == Affinity::Text) return false;
          if (column.affinity == Affinity::Real)
            StoreRealColumnInteger(v.integer, target_.fileFormat, s);
          else
            StoreInteger(v.integer, target_.fileFormat, s);
          break;
        case RecoveredValue::Kind::Real: {
          if (std::isnan(v.real) || column.affinity == Affinity::Text) return false;
          const int64_t ix = DoubleToInt64(v.real);
          if (IsNumeric(column.affinity) && v.real == static_cast<double>(ix) && ix > INT64_MIN && ix < INT64_MAX) {
            // A whole number: the numeric affinities make it an integer.
            if (column.affinity == Affinity::Real)
              StoreRealColumnInteger(ix, target_.fileFormat, s);
            else
              StoreInteger(ix, target_.fileFormat, s);
          } else {
            StoreDouble(v.real, s);
          }
          break;
        }
        case RecoveredValue::Kind::Text:
          if (IsNumeric(column.affinity) && MayReadAsNumber(v.bytes)) return false;
          if (v.bytes.size() > target_.maxValue) return false;
          s.type = 13 + 2 * uint64_t{v.bytes.size()};
          s.size = static_cast<unsigned>(v.bytes.size());
          s.bytes = &v.bytes;
          break;
        case RecoveredValue::Kind::Blob:
          if (v.bytes.size() > target_.maxValue) return false;
          s.type = 12 + 2 * uint64_t{v.bytes.size()};
          s.size = static_cast<unsigned>(v.bytes.size());
          s.bytes = &v.bytes;
          break;
        case RecoveredValue::Kind::Missing:
          return false;
      }
    }
    headerBytes += VarintSize(s.type);
    bodyBytes += s.size;
  }
  unsigned sizeBytes = 1;
  while (VarintSize(headerBytes + sizeBytes) > sizeBytes) ++sizeBytes;
  const uint64_t headerSize = headerBytes + sizeBytes;
  if (headerSize + bodyBytes > target_.maxValue) return false;

  record_.clear();
  record_.reserve(headerSize + bodyBytes);
  AppendVarint(record_, headerSize);
  for (const Stored& s : stored) AppendVarint(record_, s.type);
  for (const Stored& s : stored) {
    if (s.bytes != nullptr) {
      record_.append(*s.bytes);
    } else if (s.size != 0) {
      uint8_t buffer[8];
      PutBigEndian(buffer, s.bits, s.size);
      record_.append(reinterpret_cast<const char*>(buffer), s.size);
    }
  }
  return true;
}

uint32_t BulkTable::Allocate(uint8_t*& bytes) {
  if (nextPage_ == lockPage_) {
    pending_.resize(pending_.size() + target_.pageSize, 0);
    ++nextPage_;
  }
  pending_.resize(pending_.size() + target_.pageSize, 0);
  bytes = pending_.data() + pending_.size() - target_.pageSize;
  return nextPage_++;
}

bool BulkTable::FlushPending() {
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

bool BulkTable::Add(const RecoveredRow& row) {
  if (error_ != 0 || finished_) return false;
  int64_t rowid = 0;
  if (!Encode(row, rowid)) return false;

  const uint64_t payload = record_.size();
  uint64_t local = payload;
  if (payload > maxLocal_) {
    const uint64_t k = minLocal_ + (payload - minLocal_) % (target_.usableSize - 4);
    local = k <= maxLocal_ ? k : minLocal_;
  }
  const uint64_t perOverflow = target_.usableSize - 4;
  const uint64_t overflowPages = (payload - local + perOverflow - 1) / perOverflow;
  // Room for this row's pages and the interior pages above the leaves, within
  // what the library allows; past it, SQLite's own insert says what it says.
  const uint64_t interiorRoom = leaves_.size() / 8 + 64;
  if (uint64_t{nextPage_} + overflowPages + 2 + interiorRoom > target_.maxPageCount) return false;

  if (pending_.size() >= kPendingBytes && !FlushPending()) return false;

  // The cell: lengths, the local part and the first overflow page.
  uint8_t head[18];
  const unsigned a = PutVarint(head, payload);
  const unsigned b = PutVarint(head + a, static_cast<uint64_t>(rowid));
  const uint64_t cellSize = std::max<uint64_t>(4, a + b + local + (local < payload ? 4 : 0));
  if (8 + 2 * (cellEnds_.size() + 1) + cells_.size() + cellSize > target_.usableSize && !SealLeaf()) return false;

  const size_t cellStart = cells_.size();
  cells_.append(reinterpret_cast<const char*>(head), a + b);
  cells_.append(record_, 0, static_cast<size_t>(local));
  if (local < payload) {
    // The rest of the payload on a chain of overflow pages.
    uint32_t previous = 0;
    uint32_t first = 0;
    for (uint64_t at = local; at < payload; at += perOverflow) {
      uint8_t* page = nullptr;
      const uint32_t number = Allocate(page);
      const uint64_t n = std::min<uint64_t>(perOverflow, payload - at);
      std::memcpy(page + 4, record_.data() + at, static_cast<size_t>(n));
      if (previous != 0)
        PutBigEndian(pending_.data() + uint64_t{previous - pendingFirst_} * target_.pageSize, number, 4);
      else
        first = number;
      previous = number;
    }
    uint8_t pointer[4];
    PutBigEndian(pointer, first, 4);
    cells_.append(reinterpret_cast<const char*>(pointer), 4);
  }
  cells_.resize(cellStart + static_cast<size_t>(cellSize), '\0');
  cellEnds_.push_back(static_cast<uint32_t>(cells_.size()));
  leafMaxRowid_ = rowid;
  lastRowid_ = rowid;
  any_ = true;
  ++rows_;
  return true;
}

bool BulkTable::SealLeaf() {
  if (cellEnds_.empty()) return true;
  std::vector<uint8_t>& image = page_;
  image.assign(target_.pageSize, 0);
  const uint32_t total = static_cast<uint32_t>(cells_.size());
  const uint32_t contentStart = target_.usableSize - total;
  image[0] = 13;
  PutBigEndian(&image[3], cellEnds_.size(), 2);
  PutBigEndian(&image[5], contentStart == 65536 ? 0 : contentStart, 2);
  uint32_t begin = 0;
  for (size_t i = 0; i < cellEnds_.size(); ++i) {
    PutBigEndian(&image[8 + 2 * i], contentStart + begin, 2);
    begin = cellEnds_[i];
  }
  std::memcpy(&image[contentStart], cells_.data(), total);
  cells_.clear();
  cellEnds_.clear();

  if (leaves_.empty() && !firstLeafWaiting_) {
    // Perhaps the only leaf, which is then the root itself.
    firstLeaf_ = image;
    firstLeafMax_ = leafMaxRowid_;
    firstLeafWaiting_ = true;
    return true;
  }
  if (firstLeafWaiting_) {
    firstLeafWaiting_ = false;
    if (!PlaceLeaf(firstLeaf_, firstLeafMax_)) return false;
  }
  return PlaceLeaf(image, leafMaxRowid_);
}

bool BulkTable::PlaceLeaf(const std::vector<uint8_t>& image, int64_t maxRowid) {
  uint8_t* page = nullptr;
  const uint32_t number = Allocate(page);
  std::memcpy(page, image.data(), image.size());
  leaves_.emplace_back(number, maxRowid);
  return true;
}

namespace {

// An interior table page over children [begin, end): every child but the
// last gets a cell with its largest rowid, the last is the right-most child.
void BuildInterior(const std::vector<std::pair<uint32_t, int64_t>>& children, size_t begin, size_t end,
                   uint32_t pageSize, uint32_t usableSize, uint8_t* image) {
  std::memset(image, 0, pageSize);
  const size_t cells = end - begin - 1;
  uint32_t content = usableSize;
  for (size_t i = 0; i < cells; ++i) {
    uint8_t cell[13];
    PutBigEndian(cell, children[begin + i].first, 4);
    const unsigned n = 4 + PutVarint(cell + 4, static_cast<uint64_t>(children[begin + i].second));
    content -= n;
    std::memcpy(image + content, cell, n);
    PutBigEndian(image + 12 + 2 * i, content, 2);
  }
  image[0] = 5;
  PutBigEndian(image + 3, cells, 2);
  PutBigEndian(image + 5, content == 65536 ? 0 : content, 2);
  PutBigEndian(image + 8, children[end - 1].first, 4);
}

}  // namespace

bool BulkTable::Finish() {
  if (finished_) return error_ == 0;
  finished_ = true;
  if (error_ != 0) return false;
  if (rows_ == 0) return true;
  if (!SealLeaf()) return false;

  std::vector<uint8_t> root;
  if (firstLeafWaiting_) {
    root = std::move(firstLeaf_);
  } else {
    // Interior levels until one page holds them all. A cell takes at most 13
    // bytes and a pointer; pages of one level share the children evenly, so
    // that none is left with a single child.
    const size_t capacity = (target_.usableSize - 12) / 15 + 1;
    std::vector<std::pair<uint32_t, int64_t>> level = std::move(leaves_);
    while (level.size() > capacity) {
      const size_t pages = (level.size() + capacity - 1) / capacity;
      std::vector<std::pair<uint32_t, int64_t>> above;
      above.reserve(pages);
      size_t begin = 0;
      for (size_t p = 0; p < pages; ++p) {
        const size_t count = level.size() / pages + (p < level.size() % pages ? 1 : 0);
        uint8_t* page = nullptr;
        const uint32_t number = Allocate(page);
        BuildInterior(level, begin, begin + count, target_.pageSize, target_.usableSize, page);
        above.emplace_back(number, level[begin + count - 1].second);
        begin += count;
      }
      level = std::move(above);
    }
    root.resize(target_.pageSize);
    BuildInterior(level, 0, level.size(), target_.pageSize, target_.usableSize, root.data());
  }
  if (!FlushPending()) return false;

  // The header: the new size, and a new change counter so that SQLite reads
  // the file afresh.
  uint8_t header[100];
  if (::pread(target_.file, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return Fail(errno);
  const uint32_t counter = (uint32_t{header[24]} << 24 | uint32_t{header[25]} << 16 | uint32_t{header[26]} << 8 |
                            uint32_t{header[27]}) + 1;
  PutBigEndian(header + 24, counter, 4);
  PutBigEndian(header + 28, nextPage_ - 1, 4);
  PutBigEndian(header + 92, counter, 4);
  if (::pwrite(target_.file, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return Fail(errno);
  headerWritten_ = true;
  if (::pwrite(target_.file, root.data(), root.size(),
               static_cast<off_t>(uint64_t{target_.rootPage - 1} * target_.pageSize)) !=
      static_cast<ssize_t>(root.size()))
    return Fail(errno);
  return true;
}

void BulkTable::Abandon() {
  finished_ = true;
  pending_.clear();
  // Pages past the database's size are never read; cutting them off gives
  // the disk back.
  if (!headerWritten_ && nextPage_ > target_.pageCount + 1 &&
      ::ftruncate(target_.file, static_cast<off_t>(uint64_t{target_.pageCount} * target_.pageSize)) != 0)
    Fail(errno);
}

}  // namespace veltrane
