/*
 * Converts text between UTF-8, UTF-16 code units and UTF-16 byte strings, and turns byte text into
 * printable text. AppendUtf8 and DecodeUtf8 are the one encoder and decoder that every conversion
 * shares, and Utf8SequenceAt builds on DecodeUtf8 to tell a real sequence from an invalid byte for
 * the escaping functions. EscapeControls and EscapeInvalidUtf8 write bad bytes as \xHH and double
 * backslashes, and UnescapeBytes reads that form back. The "kept" pair stores UTF-16 bytes that
 * are not valid text (lone surrogates, an odd last byte) inside a UTF-8 string so they can be
 * turned back into the same bytes. ASCII case helpers and a printf-style Format complete it.
 */
#include "core/text.h"

#include <cstdarg>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace veltrane {

namespace {

// Picks 1 to 4 bytes by the code point's range, e.g. U+00E9 gives C3 A9. Surrogates are not
// refused, so a lone one becomes three bytes ED A0..BF xx, which Utf16BytesToKeptUtf8 relies on.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// A real U+FFFD also decodes to this value, so callers that must tell the two apart also look at
// how many bytes were consumed.
constexpr uint32_t kReplacement = 0xFFFD;

// Decodes one code point at text[i], advancing i; invalid input gives U+FFFD
// and consumes one byte.
uint32_t DecodeUtf8(std::string_view text, size_t& i) {
  // Requires i < text.size().
  const auto b0 = static_cast<uint8_t>(text[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  unsigned len = 0;
  uint32_t cp = 0;
  uint32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  // A sequence cut off by the end of the text.
  if (i + len > text.size()) {
    ++i;
    return kReplacement;
  }
  for (unsigned k = 1; k < len; ++k) {
    const auto b = static_cast<uint8_t>(text[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong forms (C0 80 gives 0, below min 0x80), values past U+10FFFF and surrogates
  // written in UTF-8 such as ED A0 80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += len;
  return cp;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // One code unit per byte is enough, since UTF-16 never needs more units than UTF-8 needs bytes.
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const uint32_t cp = DecodeUtf8(text, i);
    // Above U+FFFF a surrogate pair is written: U+1F600 minus 0x10000 is 0xF600, giving D83D then
    // DE00.
    if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    // A high surrogate pairs only with a low one right after it; any other surrogate becomes
    // U+FFFD.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

std::u16string Utf16FromBytes(const uint8_t* bytes, size_t count, bool bigEndian) {
  std::u16string out;
  // An odd last byte is dropped: 5 bytes give 2 units.
  out.resize(count / 2);
  for (size_t i = 0; i + 1 < count; i += 2) {
    const unsigned lo = bigEndian ? bytes[i + 1] : bytes[i];
    const unsigned hi = bigEndian ? bytes[i] : bytes[i + 1];
    out[i / 2] = static_cast<char16_t>(lo | (hi << 8));
  }
  return out;
}

std::string Utf16ToBytesLE(std::u16string_view text) {
  std::string out;
  out.resize(text.size() * 2);
  for (size_t i = 0; i < text.size(); ++i) {
    // Low byte first, whatever the host order.
    out[2 * i] = static_cast<char>(text[i] & 0xFF);
    out[2 * i + 1] = static_cast<char>(text[i] >> 8);
  }
  return out;
}

char ToUpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
char16_t ToUpperAscii(char16_t c) {
  return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}

std::string ToUpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ToUpperAscii(c);
  return out;
}

bool EqualsIgnoreCaseAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ToUpperAscii(a[i]) != ToUpperAscii(b[i])) return false;
  return true;
}

bool StartsWithIgnoreCaseAt(std::string_view text, size_t pos, std::string_view word) {
  // Checked this way so that size - pos cannot wrap when pos is past the end.
  if (pos > text.size() || text.size() - pos < word.size()) return false;
  return EqualsIgnoreCaseAscii(text.substr(pos, word.size()), word);
}

std::string_view Trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && IsBlank(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && IsBlank(static_cast<unsigned char>(text[e - 1]))) --e;
  return text.substr(b, e - b);
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  // An empty pattern would match at every position without ever advancing.
  if (from.empty()) return text;
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Skipping past the inserted text keeps it from being searched again, so replacing "a" with
    // "aa" ends.
    pos += to.size();
  }
  return text;
}

namespace {

// The length of the valid UTF-8 sequence at text[i], 0 when there is none.
size_t Utf8SequenceAt(std::string_view text, size_t i) {
  size_t next = i;
  const uint32_t cp = DecodeUtf8(text, next);
  // Invalid input consumes one byte; a sequence of its own at least two.
  return cp == kReplacement && next - i == 1 ? 0 : next - i;
}

void AppendHexByte(std::string& out, uint8_t b) {
  static const char* const kDigits = "0123456789ABCDEF";
  out += "\\x";
  out.push_back(kDigits[b >> 4]);
  out.push_back(kDigits[b & 15]);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string EscapeControls(std::string_view text, bool keepNewlines) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<uint8_t>(text[i]);
    // Printable ASCII is copied, with a backslash doubled so that UnescapeBytes can tell it from
    // an escape.
    if (b >= 0x20 && b < 0x7F) {
      if (b == '\\') out.push_back('\\');
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    if (b == '\n' && keepNewlines) {
      out.push_back('\n');
      ++i;
      continue;
    }
    const char* named = b == '\t' ? "\\t" : b == '\n' ? "\\n" : b == '\r' ? "\\r" : nullptr;
    if (named != nullptr) {
      out += named;
      ++i;
      continue;
    }
    // ASCII controls, including 0x7F, get length 0 and are written as \xHH.
    const size_t length = b < 0x80 ? 0 : Utf8SequenceAt(text, i);
    // C1 controls (U+0080 to U+009F) are two bytes, C2 80 to C2 9F.
    const bool c1 = length == 2 && b == 0xC2 && static_cast<uint8_t>(text[i + 1]) < 0xA0;
    if (length == 0 || c1) {
      // Length 0 escapes the one byte; a C1 control escapes both of its bytes, e.g. C2 85 becomes
      // \xC2\x85.
      for (size_t k = 0; k < std::max<size_t>(length, 1); ++k) AppendHexByte(out, static_cast<uint8_t>(text[i + k]));
      i += std::max<size_t>(length, 1);
      continue;
    }
    out.append(text, i, length);
    i += length;
  }
  return out;
}

// Like EscapeControls, but tab and newline pass unchanged and backslashes are not doubled, and
// plain runs are copied in blocks.
std::string TerminalSafe(std::string_view text) {
  std::string out;
  size_t plain = 0;  // the first byte not yet copied
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<uint8_t>(text[i]);
    size_t length = 1;
    bool escape = false;
    if (b < 0x80) {
      escape = (b < 0x20 && b != '\t' && b != '\n') || b == 0x7F;
    } else {
      length = Utf8SequenceAt(text, i);
      // C1 controls (U+0080 to U+009F) are two bytes, C2 80 to C2 9F.
      escape = length == 0 || (length == 2 && b == 0xC2 && static_cast<uint8_t>(text[i + 1]) < 0xA0);
      length = std::max<size_t>(length, 1);
    }
    if (escape) {
      out.append(text, plain, i - plain);
      for (size_t k = 0; k < length; ++k) AppendHexByte(out, static_cast<uint8_t>(text[i + k]));
      plain = i + length;
    }
    i += length;
  }
  // plain stays 0 only when nothing was escaped, so the text is returned whole.
  if (plain == 0) return std::string(text);
  out.append(text, plain);
  return out;
}

std::string Utf16BytesToKeptUtf8(const uint8_t* bytes, size_t count, bool bigEndian) {
  auto unit = [&](size_t i) -> uint32_t {
    return bigEndian ? (uint32_t{bytes[i]} << 8) | bytes[i + 1] : bytes[i] | (uint32_t{bytes[i + 1]} << 8);
  };
  std::string out;
  // Each 2-byte unit gives at most 3 bytes of UTF-8.
  out.reserve(count + count / 2);
  size_t i = 0;
  for (; i + 1 < count; i += 2) {
    uint32_t cp = unit(i);
    // i + 3 < count makes sure the following unit is complete before it is read as a low
    // surrogate.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < count && unit(i + 2) >= 0xDC00 && unit(i + 2) <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
      i += 2;
    }
    AppendUtf8(out, cp);  // a lone surrogate as its own three bytes
  }
  if (i < count) {
    // The byte 0xFF never occurs in valid UTF-8, so it marks an odd last byte, stored right after
    // it.
    out.push_back('\xFF');
    out.push_back(static_cast<char>(bytes[i]));
  }
  return out;
}

bool KeptUtf8ToUtf16Bytes(std::string_view text, bool bigEndian, std::string& out) {
  bool kept = false;
  for (size_t i = 0; i < text.size() && !kept; ++i) {
    const auto b = static_cast<uint8_t>(text[i]);
    // A marker is 0xFF or ED followed by A0 or above (an encoded surrogate); without one, false is
    // returned and out is left untouched.
    kept = b == 0xFF || (b == 0xED && i + 1 < text.size() && static_cast<uint8_t>(text[i + 1]) >= 0xA0);
  }
  if (!kept) return false;
  out.clear();
  out.reserve(text.size() * 2);
  auto put = [&](uint32_t u) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out.push_back(bigEndian ? hi : lo);
    out.push_back(bigEndian ? lo : hi);
  };
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<uint8_t>(text[i]);
    // 0xFF is read as the odd byte only as the last pair; anywhere else Utf8SequenceAt refuses it
    // and false is returned with out partly written.
    if (b == 0xFF && i + 2 == text.size()) {  // the odd last byte
      out.push_back(text[i + 1]);
      return true;
    }
    if (b == 0xED && i + 2 < text.size() && (static_cast<uint8_t>(text[i + 1]) & 0xE0) == 0xA0 &&
        (static_cast<uint8_t>(text[i + 2]) & 0xC0) == 0x80) {  // a lone surrogate
      // Rebuilds the unit from the low six bits of each byte: ED A0 80 gives D800 and ED BF BF
      // gives DFFF.
      put(0xD000 | ((static_cast<uint32_t>(text[i + 1]) & 0x3F) << 6) | (static_cast<uint32_t>(text[i + 2]) & 0x3F));
      i += 3;
      continue;
    }
    if (Utf8SequenceAt(text, i) == 0) return false;
    const uint32_t cp = DecodeUtf8(text, i);
    if (cp >= 0x10000) {
      put(0xD800 + ((cp - 0x10000) >> 10));
      put(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      put(cp);
    }
  }
  return true;
}

// Checks only the shape: a lead byte from C2 to F4 followed by the right number of continuation
// bytes, so E0 80 80 and ED A0 80 pass although DecodeUtf8 refuses them.
bool IsUtf8Shaped(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n;
    if (c >= 0xC2 && c <= 0xDF)
      n = 1;
    else if (c >= 0xE0 && c <= 0xEF)
      n = 2;
    else if (c >= 0xF0 && c <= 0xF4)
      n = 3;
    else
      return false;
    // Fewer than n bytes remain after the lead byte.
    if (text.size() - i <= n) return false;
    for (size_t j = 1; j <= n; ++j)
      if ((static_cast<uint8_t>(text[i + j]) & 0xC0) != 0x80) return false;
    i += n + 1;
  }
  return true;
}

std::string EscapeInvalidUtf8(std::string_view text) {
  bool valid = true;
  // A text that is already valid is returned unchanged, with its backslashes not doubled.
  for (size_t i = 0; i < text.size() && valid;) {
    const size_t length = static_cast<uint8_t>(text[i]) < 0x80 ? 1 : Utf8SequenceAt(text, i);
    valid = length != 0;
    i += length;
  }
  if (valid) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<uint8_t>(text[i]);
    const size_t length = b < 0x80 ? 1 : Utf8SequenceAt(text, i);
    if (length == 0) {
      AppendHexByte(out, b);
      ++i;
      continue;
    }
    // Once anything is escaped, backslashes are doubled so that UnescapeBytes reads a literal \x
    // as text and not as a byte.
    if (b == '\\') out.push_back('\\');
    out.append(text, i, length);
    i += length;
  }
  return out;
}

std::string UnescapeBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const char next = text[i + 1];
    // 0 means no named escape; none of the named ones maps to NUL.
    const char plain = next == '\\' ? '\\' : next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : 0;
    if (plain != 0) {
      out.push_back(plain);
      ++i;
    } else if (next == 'x' && i + 3 < text.size() && HexDigit(text[i + 2]) >= 0 && HexDigit(text[i + 3]) >= 0) {
      out.push_back(static_cast<char>(HexDigit(text[i + 2]) * 16 + HexDigit(text[i + 3])));
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string Format(const char* format, ...) {
  // Most results fit on the stack. vsnprintf returns the full length needed, so a 300-character
  // result gives n = 300 and a second pass into 301 bytes.
  char small[256];
  va_list args;
  va_start(args, format);
  va_list copy;
  // The first vsnprintf uses up args, so the second pass needs this copy.
  va_copy(copy, args);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  std::string out;
  // A formatting error gives an empty string.
  if (n < 0) {
    va_end(copy);
    return out;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    out.assign(small, static_cast<size_t>(n));
  } else {
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), format, copy);
    out.assign(big.data(), static_cast<size_t>(n));
  }
  va_end(copy);
  return out;
}

}  // namespace veltrane
