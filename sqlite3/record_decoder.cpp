/*
 * Turns a record's payload into one RecoveredValue per column and renders those values as display
 * text or statement literals. It also measures how many bytes a record needs, checks whether a
 * header accounts for its payload, and searches for a single header byte whose repair would make
 * it do so. DecodeRecord reads all serial types first, then walks the value bodies through
 * SetValue. A payload that ends early yields partial or Missing values together with the reason.
 * FindHeaderFlip judges each candidate with RecordAccountsFor, and FindLyingSize repeats the same
 * header checks itself.
 */
#include "sqlite3/record_decoder.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/text.h"
#include "sqlite3/btree_cells.h"

namespace veltrane {

namespace {

// Bytes of a text as UTF-8: UTF-16 code units converted (what is not valid
// UTF-16 kept, so that a UTF-16 output gets the same bytes), UTF-8 kept.
std::string TextBytes(const uint8_t* data, size_t size, bool utf16, bool bigEndian) {
  // UTF-8 texts are copied byte for byte.
  if (!utf16) return std::string(reinterpret_cast<const char*>(data), size);
  return Utf16BytesToKeptUtf8(data, size, bigEndian);
}

void SetValue(RecoveredValue& v, uint64_t serialType, const uint8_t* data, size_t size, const RecordLayout& layout,
              int column, int64_t rowid, DecodeResult& result) {
  const ByteView b(data, size);
  switch (serialType) {
    case 0:
      // A stored NULL in the rowid alias column stands for the cell's rowid.
      if (column == layout.rowidAlias) {
        v.kind = RecoveredValue::Kind::Integer;
        v.integer = rowid;
      } else {
        v.kind = RecoveredValue::Kind::Null;
      }
      return;
    case 1: case 2: case 3: case 4: case 5: case 6: {
      const unsigned width = static_cast<unsigned>(SerialTypeSize(serialType));
      v.kind = RecoveredValue::Kind::Integer;
      // The width is the serial type's byte count, for example 6 for type 5, sign-extended from 48
      // bits; a type 1 byte 0xFF gives -1.
      v.integer = SignExtend(b.BigEndian(0, width), width * 8);
      return;
    }
    case 7: {
      const uint64_t bits = b.BigEndian(0, 8);
      v.kind = RecoveredValue::Kind::Real;
      // The eight big-endian bytes are reinterpreted as the double's bits.
      std::memcpy(&v.real, &bits, sizeof bits);
      return;
    }
    case 8: case 9:
      v.kind = RecoveredValue::Kind::Integer;
      v.integer = serialType == 9 ? 1 : 0;
      return;
    case 10: case 11:
      // Only the kind is set; the reserved types carry no bytes.
      v.kind = RecoveredValue::Kind::Text;
      return;
    default:
      // The size comes from the caller: type 20 is a 4-byte blob, type 19 a 3-byte text.
      if (serialType % 2 == 0) {
        v.kind = RecoveredValue::Kind::Blob;
        v.bytes.assign(reinterpret_cast<const char*>(data), size);
        // hasBlob stays set for the rest of the record once any blob is met.
        result.hasBlob = true;
      } else {
        v.kind = RecoveredValue::Kind::Text;
        v.bytes = TextBytes(data, size, layout.utf16, layout.bigEndian);
      }
  }
}

}  // namespace

// Adds the size of each declared value to the header size, stopping at the column count, the
// header's end, the bytes given, or once the payload length is reached. For example, header size 3
// with types 1 and 23 gives 3 + 1 + 5 = 9.
uint64_t RecordExtent(const ByteView& header, uint64_t payloadLength, int columnCount) {
  uint64_t headerSize = 0;
  size_t pos = ReadVarint(header, 0, headerSize);
  uint64_t extent = headerSize;
  for (int k = 0; k < columnCount && pos < headerSize && pos < header.size() && extent < payloadLength; ++k) {
    uint64_t type = 0;
    pos += ReadVarint(header, pos, type);
    const uint64_t size = SerialTypeSize(type);
    // A single huge size saturates to payloadLength, which also ends the loop and keeps the sum
    // from overflowing.
    extent = size > payloadLength ? payloadLength : extent + size;
  }
  return extent < payloadLength ? extent : payloadLength;
}

DecodeResult DecodeRecord(const ByteView& payload, PayloadEnd end, const RecordLayout& layout, RecoveredRow& row) {
  // A clean of SIZE_MAX resets every entry up to the column count.
  return DecodeRecord(payload, end, layout, row, SIZE_MAX);
}

DecodeResult DecodeRecord(const ByteView& payload, PayloadEnd end, const RecordLayout& layout, RecoveredRow& row,
                          size_t clean, uint64_t declared) {
  DecodeResult result;
  const size_t columns = layout.columnCount > 0 ? static_cast<size_t>(layout.columnCount) : 0;
  // Only entries that a previous record may have set are reset back to Missing.
  const size_t dirty = std::min({row.values.size(), columns, clean});
  row.values.resize(columns);
  for (size_t k = 0; k < dirty; ++k) {
    row.values[k].kind = RecoveredValue::Kind::Missing;
    row.values[k].bytes.clear();
  }
  const uint64_t have = payload.size();
  // Bytes the record declares but the payload does not give: the reason is
  // the payload's end, or a record larger than its own payload.
  const PayloadEnd shortBy = end == PayloadEnd::Complete ? PayloadEnd::CellContent : end;
  if (have == 0) {
    // An empty payload yields no fields; it is marked cut only when the bytes were ended early.
    if (end != PayloadEnd::Complete) result.cut = end;
    return result;
  }

  uint64_t headerSize = 0;
  const unsigned first = ReadVarint(payload, 0, headerSize);
  // first > have means the size varint ran past the bytes; headerSize < first means the header
  // claims less than its own size varint.
  if (first > have || headerSize < first) {
    result.cut = shortBy;
    return result;
  }
  // The serial types of the columns the record holds.
  thread_local std::vector<uint64_t> types;
  types.clear();
  const uint64_t typesEnd = headerSize < have ? headerSize : have;
  uint64_t pos = first;
  while (types.size() < columns && pos < typesEnd) {
    uint64_t type = 0;
    const unsigned n = ReadVarint(payload, static_cast<size_t>(pos), type);
    // A serial type whose varint straddles the header's end or the payload's end is not taken.
    if (pos + n > typesEnd) break;
    types.push_back(type);
    pos += n;
  }
  // The header is cut only when it reaches past the payload and fewer types than columns were
  // read.
  const bool headerCut = headerSize > have && types.size() < columns;
  result.fields = types.size();

  uint64_t body = headerSize;
  for (size_t k = 0; k < types.size(); ++k) {
    const uint64_t size = SerialTypeSize(types[k]);
    // body > have is tested first so that have - body cannot underflow.
    if (body > have || size > have - body) {
      // A partial value is kept only when the overflow chain ended and at least one byte of the
      // value was gathered; any other cut leaves this and later columns Missing.
      if (shortBy == PayloadEnd::ChainEnded && body < have) {
        // The value keeps what the chain gave; a number, and a blob that
        // ends within the payload the cell declares, is zero-filled to its
        // length (a length past the payload is damage, not a value to make).
        std::string part(reinterpret_cast<const char*>(payload.data()) + body, static_cast<size_t>(have - body));
        // With declared 100 and body 90, a type 32 blob (10 bytes) fits and is padded to 10 bytes;
        // a type 34 blob (11 bytes) keeps only what was gathered. Texts are never padded.
        const bool blobFits = types[k] >= 12 && types[k] % 2 == 0 && declared >= body && size <= declared - body;
        // Numbers get zero low-order bytes for what is missing; zero-size types resize to nothing.
        if (blobFits || types[k] < 12) part.resize(static_cast<size_t>(size), '\0');
        SetValue(row.values[k], types[k], reinterpret_cast<const uint8_t*>(part.data()), part.size(), layout,
                 static_cast<int>(k), row.rowid, result);
        // The partial value counts as filled.
        result.filled = k + 1;
      }
      result.cut = shortBy;
      return result;
    }
    SetValue(row.values[k], types[k], payload.data() + body, static_cast<size_t>(size), layout, static_cast<int>(k),
             row.rowid, result);
    result.filled = k + 1;
    body += size;
  }
  // Every type read had its value, but columns beyond those types were lost with the cut header.
  if (headerCut) result.cut = shortBy;
  return result;
}

bool RecordAccountsFor(const ByteView& record, uint64_t payloadLength, int columnCount) {
  uint64_t headerSize = 0;
  const unsigned first = ReadVarint(record, 0, headerSize);
  // headerSize <= first rejects a header with no serial type, so at least one value is required.
  if (headerSize <= first || headerSize > payloadLength || headerSize > record.size()) return false;
  uint64_t sum = headerSize;
  int values = 0;
  for (uint64_t pos = first; pos < headerSize;) {
    uint64_t type = 0;
    pos += ReadVarint(record, static_cast<size_t>(pos), type);
    // Fails on a varint that runs past the header and on the reserved types.
    if (pos > headerSize || type == 10 || type == 11) return false;
    if (columnCount > 0 && ++values > columnCount) return false;
    sum += SerialTypeSize(type);
    // Stops as soon as the running sum passes the payload, so the sum stays bounded.
    if (sum > payloadLength) return false;
  }
  // The header and value sizes must equal the payload length exactly.
  return sum == payloadLength;
}

// Tries each of the 8 bits of each candidate byte on a private copy and keeps a flip only if it is
// the sole one that works. With 3 columns that is 36 bytes and 288 trials.
std::optional<HeaderFlip> FindHeaderFlip(const ByteView& record, uint64_t payloadLength, int columnCount) {
  // The bytes a header can take: its size varint and one serial type of at
  // most 9 bytes per column (at most 9 per byte when the columns are unknown).
  const size_t columns = columnCount > 0 ? static_cast<size_t>(columnCount) : 64;
  // With no column count, 64 columns are assumed, giving 585 bytes.
  const size_t span = std::min(record.size(), 9 * (columns + 1));
  std::string copy(reinterpret_cast<const char*>(record.data()), span);
  auto* bytes = reinterpret_cast<uint8_t*>(copy.data());
  std::optional<HeaderFlip> found;
  for (size_t i = 0; i < span; ++i) {
    for (unsigned bit = 0; bit < 8; ++bit) {
      const uint8_t mask = static_cast<uint8_t>(1u << bit);
      bytes[i] ^= mask;
      // The check sees only span bytes, so a header longer than the span never passes.
      const bool accounts = RecordAccountsFor(ByteView(bytes, span), payloadLength, columnCount);
      bytes[i] ^= mask;
      if (!accounts) continue;
      if (found) return std::nullopt;  // more than one flip would do
      found = HeaderFlip{i, mask};
    }
  }
  return found;
}

std::optional<SizeMend> FindLyingSize(const ByteView& record, uint64_t payloadLength, int columnCount) {
  uint64_t headerSize = 0;
  const unsigned first = ReadVarint(record, 0, headerSize);
  // These are the same preconditions on the header size as in RecordAccountsFor.
  if (headerSize <= first || headerSize > payloadLength || headerSize > record.size()) return std::nullopt;
  struct Field {
    size_t at;
    uint64_t type;
    uint64_t size;  // at most one more than the payload, so that sums cannot overflow
    bool oneByte;
  };
  std::vector<Field> fields;
  uint64_t total = headerSize;
  for (uint64_t pos = first; pos < headerSize;) {
    uint64_t type = 0;
    const unsigned n = ReadVarint(record, static_cast<size_t>(pos), type);
    // These are the same rejections as in RecordAccountsFor, here ending the search.
    if (pos + n > headerSize || type == 10 || type == 11) return std::nullopt;
    if (columnCount > 0 && fields.size() >= static_cast<size_t>(columnCount)) return std::nullopt;
    // The clamp keeps total from overflowing when a serial type claims a huge size.
    const uint64_t size = std::min<uint64_t>(SerialTypeSize(type), payloadLength + 1);
    fields.push_back({static_cast<size_t>(pos), type, size, n == 1});
    total += size;
    pos += n;
  }
  std::optional<SizeMend> found;
  for (const Field& f : fields) {
    // Only a one-byte serial type is replaced, so the record's length and layout stay the same.
    if (!f.oneByte) continue;
    const uint64_t own = f.size;
    // When the other values alone exceed the payload, no size for this one can help.
    if (total - own > payloadLength) continue;
    const uint64_t room = payloadLength - (total - own);
    // A type that already has the right size leaves nothing to mend here.
    if (room == own) continue;
    uint64_t fits = 0;
    if ((f.type >= 1 && f.type <= 6) || f.type == 8 || f.type == 9) {
      // The integer types by size: 1 2 3 4 6 8 bytes.
      static constexpr uint8_t kBySize[] = {0, 1, 2, 3, 4, 0, 5, 0, 6};
      // room 6 gives type 5 and room 8 gives type 6; room 5 matches no integer type and is
      // skipped. Real and NULL types never qualify.
      fits = room < sizeof kBySize ? kBySize[room] : 0;
    } else if (f.type >= 12) {
      // For a room of 10 bytes, a blob becomes type 32 and a text type 33.
      fits = (f.type % 2 == 0 ? 12 : 13) + 2 * room;
    }
    // A type of 0x80 or more would need a two-byte varint and cannot replace the single byte.
    if (fits == 0 || fits >= 0x80) continue;
    // Two fields that could each be mended make the choice ambiguous, so none is returned.
    if (found) return std::nullopt;  // more than one type would do
    found = SizeMend{f.at, static_cast<uint8_t>(fits)};
  }
  return found;
}

// ---- rendering ----

namespace {

std::string Decimal(int64_t v) {
  char digits[24];
  // 24 characters hold the longest int64, "-9223372036854775808", which is 20.
  const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
  return std::string(digits, end);
}

// The text as shown: up to its first zero character, invalid sequences replaced.
std::string DisplayText(std::string_view bytes) {
  // Text after an embedded zero character is not shown.
  const size_t zero = bytes.find('\0');
  if (zero != std::string_view::npos) bytes = bytes.substr(0, zero);
  if (IsUtf8Shaped(bytes)) return std::string(bytes);
  return Utf16ToUtf8(Utf8ToUtf16(bytes));
}

// A double as "%lf" writes it (six decimals, exactly rounded), without
// printf's cost on long lists.
std::string FixedSix(double value) {
  char text[400];  // the longest: a sign, 309 digits, the point and six decimals
  // The buffer fits the largest finite double in fixed notation with six decimals.
  const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6).ptr;
  return std::string(text, end);
}

}  // namespace

std::string ValueText(const RecoveredValue& value, bool utf16, bool bigEndian) {
  switch (value.kind) {
    case RecoveredValue::Kind::Null:
      return "NULL";
    case RecoveredValue::Kind::Integer:
      return Decimal(value.integer);
    case RecoveredValue::Kind::Real:
      return FixedSix(value.real);
    case RecoveredValue::Kind::Text:
      return DisplayText(value.bytes);
    case RecoveredValue::Kind::Blob:
      // In a UTF-16 file a blob's bytes are shown as text in the file's byte order.
      return utf16 ? DisplayText(TextBytes(reinterpret_cast<const uint8_t*>(value.bytes.data()), value.bytes.size(),
                                           true, bigEndian))
                   : "< Blob Data >";
    case RecoveredValue::Kind::Missing:
      // A Missing value renders as an empty string.
      break;
  }
  return {};
}

std::string ValueLiteral(const RecoveredValue& value) {
  switch (value.kind) {
    case RecoveredValue::Kind::Null:
      return "NULL";
    case RecoveredValue::Kind::Integer:
      return Decimal(value.integer);
    case RecoveredValue::Kind::Real: {
      // NaN has no literal and becomes NULL; an infinity becomes a literal too large for a double.
      if (std::isnan(value.real)) return "NULL";
      if (std::isinf(value.real)) return value.real > 0 ? "1e999" : "-1e999";
      std::string s = Format("%.17g", value.real);
      // For example, 3.0 prints as "3" under %.17g and becomes "3.0", so it reads back as a real.
      if (s.find_first_of(".e") == std::string::npos) s += ".0";
      return s;
    }
    case RecoveredValue::Kind::Text: {
      std::string s = "'";
      // Each quote is doubled: it's becomes 'it''s'.
      for (char c : value.bytes) {
        s.push_back(c);
        if (c == '\'') s.push_back('\'');
      }
      s.push_back('\'');
      return s;
    }
    case RecoveredValue::Kind::Blob:
      return "?";
    case RecoveredValue::Kind::Missing:
      return "''";
  }
  return "''";
}

std::string BuildInsertStatement(const std::string& tableName, const RecoveredRow& row) {
  // The table name is inserted as given, without quoting.
  std::string s = "insert into " + tableName + " values(";
  for (size_t k = 0; k < row.values.size(); ++k) {
    if (k) s.push_back(',');
    s += ValueLiteral(row.values[k]);
  }
  s += ");";
  return s;
}

}  // namespace veltrane
