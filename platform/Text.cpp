/*
 * Converts, compares and quotes byte strings in Windows-1252 and moves integers and booleans in
 * and out of them. Case work goes byte by byte through two mapping functions, so a mapped text
 * keeps its length and no locale plays a part. Every integer entry point ends in one reader that
 * takes the width in bits; the Try forms report its failure, and the raising and defaulting forms
 * are built on the Try forms. Nothing is kept between calls, and results are new strings that do
 * not refer to the argument.
 */
#include "platform/Text.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/Exceptions.h"

namespace norvex {

namespace {

// Without the cast, a platform with signed char would see bytes from 0x80 up as negative and trim
// accented letters.
bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= 32; }

// Windows-1252 case pairs besides ASCII: E0..FE <-> C0..DE (less the signs
// F7/D7), and the four letters of the 80..9F block.
unsigned char ToUpperByte(unsigned char c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  // 0xFF stays out of this range because 0xFF - 32 is 0xDF, the sharp s, which is no capital; the
  // switch maps it to 0x9F instead.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  switch (c) {
    case 0x9A: return 0x8A;  // š
    case 0x9C: return 0x8C;  // œ
    case 0x9E: return 0x8E;  // ž
    case 0xFF: return 0x9F;  // ÿ
    default: return c;
  }
}

unsigned char ToLowerByte(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  // The range ends at 0xDE, so the sharp s at 0xDF is kept as it is in both directions.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  switch (c) {
    case 0x8A: return 0x9A;
    case 0x8C: return 0x9C;
    case 0x8E: return 0x9E;
    case 0x9F: return 0xFF;
    default: return c;
  }
}

template <typename Map>
std::string MapBytes(std::string_view text, Map map) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(map(static_cast<unsigned char>(c)));
  return out;
}

[[noreturn]] void RaiseInvalidInteger(std::string_view text) {
  throw EConvertError(QuotedText(text) + " is not a valid integer value");
}

// The classic reader for a signed integer of `bits` bits (32 or 64). Decimal
// values must lie in the signed range. Hexadecimal ones may use every bit
// of the unsigned range and are then taken as two's complement, so
// "$FFFFFFFF" is -1 as a 32-bit value; a sign in front negates that value
// within the same width. Unlike the classic reader, a NUL byte does not end
// the text: anything after the digits makes the text invalid.
bool ReadInteger(std::string_view text, int bits, int64_t& value) {
  const uint64_t unsignedMax = bits == 64 ? std::numeric_limits<uint64_t>::max() : 0xFFFFFFFFull;
  // Half the unsigned range: 0x7FFFFFFF for 32 bits.
  const uint64_t positiveMax = unsignedMax >> 1;
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  // The sign comes before the hexadecimal prefix: "-$10" reads as -16, while "$-10" fails in the
  // digit loop.
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';

  bool hex = false;
  if (i < text.size() && text[i] == '$') {
    hex = true;
    i += 1;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // Refuses an empty text, blanks alone, a lone sign and a bare "$" or "0x", which would otherwise
  // read as 0.
  if (i == text.size()) return false;

  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const int digit = hex ? HexDigitValue(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (digit < 0) return false;
    const uint64_t base = hex ? 16 : 10;
    // Tested before multiplying, so the magnitude cannot wrap. For 32-bit decimals, 429496729 may
    // still take a 5 (4294967295) but not a 6.
    if (magnitude > (unsignedMax - digit) / base) return false;
    magnitude = magnitude * base + digit;
  }

  if (hex) {
    // Two's complement within the width: the bit pattern is the value.
    uint64_t bitsValue = negative ? (0 - magnitude) & unsignedMax : magnitude;
    // "-$FFFFFFFF" at 32 bits arrives here as 1. The cast through int32_t extends the sign, so
    // 0xFFFFFFFF becomes -1 and not 4294967295.
    if (bits == 32) {
      value = static_cast<int32_t>(static_cast<uint32_t>(bitsValue));
    } else {
      value = static_cast<int64_t>(bitsValue);
    }
    return true;
  }
  if (negative) {
    // The negative side reaches one further: "-2147483648" passes for 32 bits, "-2147483649" does
    // not.
    if (magnitude > positiveMax + 1) return false;
    // The minimum is set directly because its 64-bit magnitude, 2^63, has no positive int64_t to
    // negate.
    value = magnitude == positiveMax + 1 ? (bits == 64 ? std::numeric_limits<int64_t>::min() : int64_t(INT32_MIN))
                                         : -static_cast<int64_t>(magnitude);
  } else {
    if (magnitude > positiveMax) return false;
    value = static_cast<int64_t>(magnitude);
  }
  return true;
}

}  // namespace

std::string TrimLeft(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size() && IsTrimmed(text[begin])) ++begin;
  return std::string(text.substr(begin));
}

std::string TrimRight(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && IsTrimmed(text[end - 1])) --end;
  return std::string(text.substr(0, end));
}

std::string Trim(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && IsTrimmed(text[begin])) ++begin;
  while (end > begin && IsTrimmed(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

std::string UpperCase(std::string_view text) { return MapBytes(text, ToUpperByte); }

std::string LowerCase(std::string_view text) { return MapBytes(text, ToLowerByte); }

bool SameText(std::string_view a, std::string_view b) {
  // Mapping never changes a length, so texts of different sizes cannot match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ToLowerByte(static_cast<unsigned char>(a[i])) != ToLowerByte(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  // An empty pattern matches nothing, as in the classic runtime.
  if (from.empty()) return std::string(text);
  std::string out;
  std::size_t start = 0;
  // The search goes on in the source behind the hit, so inserted text is never searched again:
  // "aaa" with "aa" replaced by "b" gives "ba".
  for (std::size_t hit; (hit = text.find(from, start)) != std::string_view::npos; start = hit + from.size()) {
    out.append(text, start, hit - start);
    out.append(to);
  }
  out.append(text, start);
  return out;
}

std::string IntToStr(int64_t value) { return std::to_string(value); }

std::string QuotedText(std::string_view text) {
  std::string quoted = "'";
  quoted.append(text.substr(0, kQuotedTextMax));
  quoted += '\'';
  if (text.size() > kQuotedTextMax) quoted += "... (" + IntToStr(static_cast<int64_t>(text.size())) + " caracteres)";
  return quoted;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string IntToHex(int64_t value, int digits) {
  uint64_t bits = static_cast<uint64_t>(value);
  std::string out;
  // Runs at least once, so 0 gives "0". The shift is unsigned, so a negative value ends after 16
  // digits.
  do {
    out.insert(out.begin(), kHexDigits[bits & 0xF]);
    bits >>= 4;
  } while (bits != 0);
  // Pads only and never cuts: 255 with 4 digits gives "00FF", with 1 digit "FF".
  if (digits > static_cast<int>(out.size())) out.insert(0, static_cast<std::size_t>(digits) - out.size(), '0');
  return out;
}

bool TryStrToInt(std::string_view text, int32_t& value) {
  // Read into a local, so the caller's value is untouched on failure.
  int64_t read = 0;
  if (!ReadInteger(text, 32, read)) return false;
  value = static_cast<int32_t>(read);
  return true;
}

bool TryStrToInt64(std::string_view text, int64_t& value) {
  int64_t read = 0;
  if (!ReadInteger(text, 64, read)) return false;
  value = read;
  return true;
}

bool TryTextToBoolean(std::string_view text, bool& value) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  if (SameText(text, "True")) {
    value = true;
    return true;
  }
  if (SameText(text, "False")) {
    value = false;
    return true;
  }
  // One optional sign: from_chars takes "-" but not "+".
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // Without this, "+-1" would pass, since from_chars accepts the minus left behind.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return false;
  }
  double number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The end check refuses trailing text such as "1x"; isfinite refuses "inf" and "nan", which
  // from_chars reads.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(number)) {
    return false;
  }
  value = number != 0;
  return true;
}

int32_t StrToInt(std::string_view text) {
  int32_t value = 0;
  if (!TryStrToInt(text, value)) RaiseInvalidInteger(text);
  return value;
}

int64_t StrToInt64(std::string_view text) {
  // The width matters for hexadecimal: "$FFFFFFFF" is 4294967295 here but -1 in StrToInt.
  int64_t value = 0;
  if (!TryStrToInt64(text, value)) RaiseInvalidInteger(text);
  return value;
}

int32_t StrToIntDef(std::string_view text, int32_t defaultValue) {
  int32_t value = 0;
  // Malformed and out-of-range texts both give the default, so "2147483648" does too.
  return TryStrToInt(text, value) ? value : defaultValue;
}

int64_t StrToInt64Def(std::string_view text, int64_t defaultValue) {
  int64_t value = 0;
  return TryStrToInt64(text, value) ? value : defaultValue;
}

}  // namespace norvex
