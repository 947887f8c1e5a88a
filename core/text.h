// Text helpers: UTF-8 <-> UTF-16 conversion, ASCII case folding, trimming and
// printf-style formatting. User-visible text is UTF-8 std::string; text read
// from UTF-16 files is std::u16string until it is converted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace veltrane {

// Lenient conversions: invalid sequences become U+FFFD, nothing is dropped silently.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// Bytes of UTF-16 text as UTF-8 that keeps what is not valid UTF-16: a lone
// surrogate as its own three bytes (ED A0..BF xx) and an odd last byte as
// 0xFF and the byte. Valid text gives what Utf16ToUtf8 gives.
std::string Utf16BytesToKeptUtf8(const uint8_t* bytes, size_t count, bool bigEndian);
// The UTF-16 bytes that Utf16BytesToKeptUtf8 read, in out: true when text
// holds a kept lone surrogate or odd byte; false for valid UTF-8 (any
// converter gives the same bytes) and for text with other invalid bytes.
bool KeptUtf8ToUtf16Bytes(std::string_view text, bool bigEndian, std::string& out);

// Code units from raw bytes, two bytes per unit; an odd last byte is ignored.
std::u16string Utf16FromBytes(const uint8_t* bytes, size_t count, bool bigEndian);
// The little-endian bytes of the code units.
std::string Utf16ToBytesLE(std::u16string_view text);

char ToUpperAscii(char c);
char16_t ToUpperAscii(char16_t c);
std::string ToUpperAscii(std::string_view text);
bool EqualsIgnoreCaseAscii(std::string_view a, std::string_view b);
// True when text[pos..] starts with word, ignoring ASCII case.
bool StartsWithIgnoreCaseAt(std::string_view text, size_t pos, std::string_view word);

// Blank: a space or one of the control characters 8 to 13.
inline bool IsBlank(unsigned c) { return c == ' ' || (c >= 8 && c <= 13); }
inline bool IsIdentifierChar(unsigned c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

std::string_view Trim(std::string_view text);
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to);

// Text that drives no terminal: backslashes doubled; tab, line feed and
// carriage return as \t \n \r (line feeds kept when keepNewlines); every
// other control character (C0, DEL, C1) and every byte that is not part of
// valid UTF-8 as \xHH, byte by byte. Read back by UnescapeBytes.
std::string EscapeControls(std::string_view text, bool keepNewlines = false);
// Text that drives no terminal, its layout kept: control characters other
// than tab and line feed (C0, DEL, C1) and bytes that are not valid UTF-8 as
// \xHH; everything else, backslashes too, as it is.
std::string TerminalSafe(std::string_view text);
// True when every byte of text from 0x80 up belongs to a sequence of a lead
// byte C2..F4 and as many continuation bytes as it announces (overlong
// three- and four-byte forms and encoded surrogates pass: the shape, not the
// code point, is checked).
bool IsUtf8Shaped(std::string_view text);
// Text as JSON can carry it whole: valid UTF-8 unchanged; else backslashes
// doubled and the bytes that are not valid UTF-8 as \xHH.
std::string EscapeInvalidUtf8(std::string_view text);
// The bytes an escaped text stands for: \\, \t, \n, \r and \xHH read
// back; any other backslash stays as it is.
std::string UnescapeBytes(std::string_view text);

// snprintf into a std::string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace veltrane
