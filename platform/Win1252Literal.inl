#pragma once

// Compile-time part of the Windows-1252 layer: the code page's table (shared
// with the run-time conversions in Win1252.cpp) and the "..."_ansi literal.
// Included by Win1252.h; not meant to be included on its own.
#include <cstddef>
#include <string_view>

namespace norvex {
namespace detail {

// Code points of the bytes 80..9F; every other byte is its own code point.
// The five bytes Windows leaves undefined keep their C1 control.
inline constexpr char32_t kWin1252Block80[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88..8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98..9F
};

constexpr char32_t Win1252CodePoint(unsigned char byte) {
  return byte >= 0x80 && byte <= 0x9F ? kWin1252Block80[byte - 0x80] : char32_t(byte);
}

constexpr int Win1252Byte(char32_t codePoint) {
  if (codePoint < 0x80 || (codePoint >= 0xA0 && codePoint <= 0xFF)) return int(codePoint);
  for (int i = 0; i < 32; ++i)
    if (kWin1252Block80[i] == codePoint) return 0x80 + i;
  return -1;
}

// Deliberately not constexpr: reaching one of these while converting a
// literal stops the compilation, and the function's name says why.
void Utf8LiteralIsNotValidUtf8();
void Utf8LiteralHasCharacterOutsideWindows1252();

template <std::size_t N>
consteval Utf8Literal<N>::Utf8Literal(const char (&text)[N]) {
  // The source literal is strict UTF-8 (the compiler wrote it); the last
  // element is the terminating NUL, which is not part of the text.
  std::size_t i = 0;
  const std::size_t end = N > 0 ? N - 1 : 0;
  while (i < end) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    char32_t cp = 0;
    std::size_t extra = 0;
    if (lead < 0x80) {
      cp = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      cp = lead & 0x1F;
      extra = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      cp = lead & 0x0F;
      extra = 2;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      cp = lead & 0x07;
      extra = 3;
    } else {
      Utf8LiteralIsNotValidUtf8();
    }
    if (i + extra >= end) Utf8LiteralIsNotValidUtf8();
    for (std::size_t k = 1; k <= extra; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) Utf8LiteralIsNotValidUtf8();
      cp = (cp << 6) | (next & 0x3F);
    }
    i += extra + 1;
    const bool overlong = (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
    if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) Utf8LiteralIsNotValidUtf8();
    const int byte = Win1252Byte(cp);
    if (byte < 0) Utf8LiteralHasCharacterOutsideWindows1252();
    bytes[length++] = static_cast<char>(byte);
  }
}

}  // namespace detail

namespace literals {
template <detail::Utf8Literal L>
consteval const std::string_view& operator""_ansi() {
  return detail::Win1252Text<L>::view;
}
}  // namespace literals

}  // namespace norvex
