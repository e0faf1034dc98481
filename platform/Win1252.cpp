#include "platform/Win1252.h"

namespace norvex {

char32_t Win1252ToUnicode(unsigned char byte) { return detail::Win1252CodePoint(byte); }

int UnicodeToWin1252(char32_t codePoint) { return detail::Win1252Byte(codePoint); }

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp >= 0xD800 && cp <= 0xDFFF) {
    out += '?';  // a surrogate alone is not a character
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp <= 0x10FFFF) {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += '?';
  }
}

namespace {

// The length of the run of ASCII bytes at `at`: text that is mostly ASCII
// is copied a run at a time, byte for byte as one at a time would.
std::size_t AsciiRun(std::string_view s, std::size_t at) {
  std::size_t end = at;
  while (end < s.size() && static_cast<unsigned char>(s[end]) < 0x80) ++end;
  return end - at;
}

}  // namespace

std::string Win1252ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t run = AsciiRun(text, at);
    out.append(text, at, run);
    at += run;
    if (at < text.size()) AppendUtf8(out, detail::Win1252CodePoint(static_cast<unsigned char>(text[at++])));
  }
  return out;
}

namespace {

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// One step of the lenient decoder: reads the sequence at `at` and tells how
// many bytes it took and which code point it stands for (or none).
struct Decoded {
  std::size_t length;
  bool valid;
  char32_t codePoint;
};

Decoded DecodeOne(std::string_view s, std::size_t at) {
  const auto byteAt = [&](std::size_t k) -> int {
    return at + k < s.size() ? static_cast<unsigned char>(s[at + k]) : -1;
  };
  const unsigned char lead = static_cast<unsigned char>(s[at]);
  if (lead < 0x80) return {1, true, lead};
  // Modified UTF-8 writes NUL as the overlong pair C0 80; that pair alone is
  // accepted, every other overlong form is not.
  if (lead == 0xC0 && byteAt(1) == 0x80) return {2, true, 0};

  std::size_t extra = 0;
  int low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    if (lead == 0xE0) low = 0xA0;  // ED A0..BF (surrogates) stays open for CESU-8
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {1, false, 0};  // stray continuation, C0/C1, F5..FF
  }

  const int second = byteAt(1);
  if (second < low || second > high) return {1, false, 0};
  char32_t cp = (lead & (0x3F >> extra)) << 6 | (second & 0x3F);
  for (std::size_t k = 2; k <= extra; ++k) {
    const int next = byteAt(k);
    if (next < 0 || !IsContinuation(static_cast<unsigned char>(next))) return {k, false, 0};
    cp = (cp << 6) | (next & 0x3F);
  }
  const std::size_t length = extra + 1;

  if (cp >= 0xDC00 && cp <= 0xDFFF) return {length, false, 0};  // low surrogate alone
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    // CESU-8: a high surrogate followed by a low one, three bytes each.
    const int b0 = byteAt(3), b1 = byteAt(4), b2 = byteAt(5);
    if (b0 == 0xED && b1 >= 0xB0 && b1 <= 0xBF && b2 >= 0 && IsContinuation(static_cast<unsigned char>(b2))) {
      const char32_t lowHalf = 0xDC00 | ((b1 & 0x0F) << 6) | (b2 & 0x3F);
      return {6, true, 0x10000 + ((cp - 0xD800) << 10) + (lowHalf - 0xDC00)};
    }
    return {length, false, 0};
  }
  return {length, true, cp};
}

}  // namespace

std::string Utf8ToWin1252(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t at = 0;
  while (at < utf8.size()) {
    const std::size_t run = AsciiRun(utf8, at);
    out.append(utf8, at, run);
    at += run;
    if (at == utf8.size()) break;
    const Decoded d = DecodeOne(utf8, at);
    const int byte = d.valid ? detail::Win1252Byte(d.codePoint) : -1;
    out += byte < 0 ? '?' : static_cast<char>(byte);
    at += d.length;
  }
  return out;
}

namespace {

// Well-formed UTF-8, and whether it holds a sequence of two bytes or more.
struct Utf8Form {
  bool wellFormed = true;
  bool multibyte = false;
};

Utf8Form ReadUtf8Form(std::string_view text) {
  Utf8Form form;
  std::size_t at = 0;
  while (at < text.size()) {
    at += AsciiRun(text, at);
    if (at == text.size()) break;
    const Decoded d = DecodeOne(text, at);
    // The lenient decoder's extras: C0 80 for NUL, CESU-8 pairs (six bytes).
    if (!d.valid || d.length > 4 || static_cast<unsigned char>(text[at]) == 0xC0) return {false, form.multibyte};
    form.multibyte = true;
    at += d.length;
  }
  return form;
}

}  // namespace

bool IsMultibyteUtf8(std::string_view text) {
  const Utf8Form form = ReadUtf8Form(text);
  return form.wellFormed && form.multibyte;
}

bool IsWellFormedUtf8(std::string_view text) { return ReadUtf8Form(text).wellFormed; }

std::string NormalizeUtf8(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t at = 0;
  while (at < utf8.size()) {
    const std::size_t run = AsciiRun(utf8, at);
    out.append(utf8, at, run);
    at += run;
    if (at == utf8.size()) break;
    const Decoded d = DecodeOne(utf8, at);
    if (!d.valid) {
      out += '?';
    } else if (d.length <= 4 && static_cast<unsigned char>(utf8[at]) != 0xC0) {
      out.append(utf8, at, d.length);  // already in its plain form
    } else {
      AppendUtf8(out, d.codePoint);
    }
    at += d.length;
  }
  return out;
}

char32_t NextUtf16CodePoint(std::u16string_view text, std::size_t& at) {
  char32_t cp = text[at++];
  if (cp >= 0xD800 && cp <= 0xDBFF && at < text.size() && text[at] >= 0xDC00 && text[at] <= 0xDFFF)
    cp = 0x10000 + ((cp - 0xD800) << 10) + (text[at++] - 0xDC00);
  return cp;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) AppendUtf8(out, NextUtf16CodePoint(text, at));  // a lone surrogate is written as "?"
  return out;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  std::size_t at = 0;
  while (at < utf8.size()) {
    const Decoded d = DecodeOne(utf8, at);
    if (!d.valid) {
      out += u'?';
    } else if (d.codePoint >= 0x10000) {
      const char32_t v = d.codePoint - 0x10000;
      out += static_cast<char16_t>(0xD800 + (v >> 10));
      out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    } else {
      out += static_cast<char16_t>(d.codePoint);
    }
    at += d.length;
  }
  return out;
}

}  // namespace norvex
