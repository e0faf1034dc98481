/*
 * Pins down the text helpers on single-byte Windows-1252 strings: trimming, case mapping,
 * replacement, integer, hexadecimal and boolean conversion, and quoting for messages. Most tests
 * walk a table of inputs and expected results, so a new edge case is usually one more row. Sibling
 * functions run over the same rows, which holds them to one answer; the integer table, for
 * instance, drives the forms that report, default and throw, in both widths. The tests share no
 * state and can run in any order.
 */
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Exceptions.h"
#include "platform/Win1252.h"

namespace norvex {
namespace {

using namespace std::string_literals;
using namespace norvex::literals;

TEST(Text, TrimRemovesCodesUpTo32AtTheEnds) {
  struct Case {
    std::string text, both, left, right;
  };
  // The s suffix keeps zero bytes inside a string, which a plain literal would end at the first of
  // them. "\x7F" "a" is split because a hex escape takes in each hex digit after it, and the a
  // would become part of the code.
  const Case cases[] = {
      {"", "", "", ""},
      {"abc", "abc", "abc", "abc"},
      {"  a b  ", "a b", "a b  ", "  a b"},
      {"\0\t\r\n\x1F x \0"s, "x", "x \0"s, "\0\t\r\n\x1F x"s},
      {" \x01 ", "", "", ""},
      // 0x7F and the no-break space 0xA0 are kept
      {"\x7F" "a\xA0", "\x7F" "a\xA0", "\x7F" "a\xA0", "\x7F" "a\xA0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Trim(c.text), c.both);
    EXPECT_EQ(TrimLeft(c.text), c.left);
    EXPECT_EQ(TrimRight(c.text), c.right);
  }
}

// The pairs are not all one fixed distance apart: à is 0xE0 and À 0xC0, but ÿ is 0xFF and Ÿ 0x9F,
// and š is 0x9A and Š 0x8A. Clearing one bit would map the last two wrongly.
TEST(Text, CaseMappingCoversAsciiAndWin1252Letters) {
  struct Case {
    std::string lower, upper;
  };
  const Case cases[] = {
      {"abc xyz 09", "ABC XYZ 09"},
      {std::string("àáâãäåæçèéêëìíîïðñòóôõöøùúûüýþ"_ansi), std::string("ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖØÙÚÛÜÝÞ"_ansi)},
      {std::string("šœžÿ"_ansi), std::string("ŠŒŽŸ"_ansi)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UpperCase(c.lower), c.upper);
    EXPECT_EQ(LowerCase(c.upper), c.lower);
  }
  // Signs and letters without a pair stay as they are in both directions.
  std::string kept("÷×ßµªº€@[`{"_ansi);
  // The signs @ [ ` { sit just outside the ranges A-Z and a-z, so a range one too wide shows here.
  // The zero byte shows that the mapping does not stop at it.
  kept += '\0';
  EXPECT_EQ(UpperCase(kept), kept);
  EXPECT_EQ(LowerCase(kept), kept);
}

// Accents count: a and á (0xE1) differ. Length counts too, and the comparison goes on past a zero
// byte, so "a\0b" and "a\0c" differ.
TEST(Text, SameTextIgnoresCaseOnly) {
  struct Case {
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {"", "", true},
      {"stError", "STERROR", true},
      {std::string("Ação"_ansi), std::string("AÇÃO"_ansi), true},
      {std::string("ÿ"_ansi), std::string("Ÿ"_ansi), true},
      {"abc", "abd", false},
      {"abc", "abc ", false},
      {"a", "\xE1", false},
      {"\xF7", "\xD7", false},  // ÷ and × are not a case pair
      {"a\0b"s, "A\0B"s, true},
      {"a\0b"s, "a\0c"s, false},
  };
  for (const Case& c : cases) EXPECT_EQ(SameText(c.a, c.b), c.same) << c.a << " / " << c.b;
}

// The search goes on after the inserted text and never rescans it: in "aaa" the first "aa" becomes
// "aaa" and the last a is kept, which gives "aaaa". An empty search text changes nothing.
TEST(Text, ReplaceAllReplacesLeftToRightWithoutOverlap) {
  struct Case {
    std::string text, from, to, expected;
  };
  const Case cases[] = {
      {"a\\b\\c", "\\", "/", "a/b/c"},
      {"aaaa", "aa", "b", "bb"},
      {"aaa", "aa", "aaa", "aaaa"},
      {"abc", "x", "y", "abc"},
      {"abc", "", "y", "abc"},
      {"", "a", "b", ""},
      {"abc", "abc", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ReplaceAll(c.text, c.from, c.to), c.expected);
}

TEST(Text, IntToStrAndIntToHex) {
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToStr(-42), "-42");
  // The lowest value has no positive counterpart in 64 bits, so writing the digits of its negation
  // would overflow.
  EXPECT_EQ(IntToStr(INT64_MIN), "-9223372036854775808");
  struct Case {
    int64_t value;
    int digits;
    std::string hex;
  };
  // The digit count is a minimum: 300 at 2 digits stays "12C", and zero or a negative count adds
  // no padding. Negative values come out as 64-bit two's complement, so -1 gives sixteen F
  // whatever the count.
  const Case cases[] = {
      {0, 0, "0"}, {0, 2, "00"}, {255, 1, "FF"}, {300, 2, "12C"}, {10, 4, "000A"},
      {-1, 2, "FFFFFFFFFFFFFFFF"}, {INT64_MIN, 0, "8000000000000000"}, {1, -5, "1"},
  };
  for (const Case& c : cases) EXPECT_EQ(IntToHex(c.value, c.digits), c.hex) << c.value;
}

// The reader in both widths: nullopt marks a text the width refuses.
TEST(Text, IntegerReader) {
  struct Case {
    std::string text;
    std::optional<int32_t> as32;
    std::optional<int64_t> as64;
  };
  // A minus applies after the hex digits are read in the width: "-$FFFFFFFF" is -(-1) = 1 in 32
  // bits but -4294967295 in 64. Leading zeros do not count towards the width, so "$00FFFFFFFF"
  // still fits 32 bits. Blanks may lead but not follow, and a tab is refused even in front.
  const Case cases[] = {
      {"0", 0, 0},
      {"65", 65, 65},
      {"+7", 7, 7},
      {"-7", -7, -7},
      {"  12", 12, 12},
      {"000123", 123, 123},
      {"2147483647", INT32_MAX, INT32_MAX},
      {"-2147483648", INT32_MIN, INT32_MIN},
      {"2147483648", std::nullopt, 2147483648LL},
      {"-2147483649", std::nullopt, -2147483649LL},
      {"9223372036854775807", std::nullopt, INT64_MAX},
      {"-9223372036854775808", std::nullopt, INT64_MIN},
      {"9223372036854775808", std::nullopt, std::nullopt},
      {"99999999999999999999999", std::nullopt, std::nullopt},
      // hexadecimal, in two's complement of the width
      {"$FF", 255, 255},
      {"$ff", 255, 255},
      {"0x1F", 31, 31},
      {"0X1f", 31, 31},
      {"-$10", -16, -16},
      {"$7FFFFFFF", INT32_MAX, INT32_MAX},
      {"$80000000", INT32_MIN, 2147483648LL},
      {"$FFFFFFFF", -1, 4294967295LL},
      {"$00FFFFFFFF", -1, 4294967295LL},
      {"$0012345678", 305419896, 305419896},
      {"$100000000", std::nullopt, 4294967296LL},
      {"$0100000000", std::nullopt, 4294967296LL},
      {"$FFFFFFFFFFFFFFFF", std::nullopt, -1},
      {"$8000000000000000", std::nullopt, INT64_MIN},
      {"$10000000000000000", std::nullopt, std::nullopt},
      {"-$FFFFFFFF", 1, -4294967295LL},
      // refused in both widths
      {"", std::nullopt, std::nullopt},
      {" ", std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt},
      {"$", std::nullopt, std::nullopt},
      {"0x", std::nullopt, std::nullopt},
      {"12 ", std::nullopt, std::nullopt},
      {"\t12", std::nullopt, std::nullopt},
      {"- 1", std::nullopt, std::nullopt},
      {"1-", std::nullopt, std::nullopt},
      {"--1", std::nullopt, std::nullopt},
      {"$-1", std::nullopt, std::nullopt},
      {"1.5", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
      {"12C", std::nullopt, std::nullopt},
      {"$0G", std::nullopt, std::nullopt},
      {"x1F", std::nullopt, std::nullopt},
      {"12\0" "3"s, std::nullopt, std::nullopt},
      {"12\0"s, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("text '" + c.text + "'");
    // No row reads as 99 or -99, so an untouched output or a returned default cannot be mistaken
    // for a value that was read.
    int32_t v32 = 99;
    EXPECT_EQ(TryStrToInt(c.text, v32), c.as32.has_value());
    EXPECT_EQ(StrToIntDef(c.text, -99), c.as32.value_or(-99));
    int64_t v64 = 99;
    EXPECT_EQ(TryStrToInt64(c.text, v64), c.as64.has_value());
    EXPECT_EQ(StrToInt64Def(c.text, -99), c.as64.value_or(-99));
    if (c.as32) {
      EXPECT_EQ(v32, *c.as32);
      EXPECT_EQ(StrToInt(c.text), *c.as32);
    } else {
      EXPECT_EQ(v32, 99) << "a refused text leaves the output alone";
    }
    if (c.as64) {
      EXPECT_EQ(StrToInt64(c.text), *c.as64);
    }
  }
}

// A number reads as true unless it is zero, so "-0" and "0.000" are false. Blanks and tabs around
// the text are ignored, while a second sign, a decimal comma, "inf" and "nan" are refused.
TEST(Text, TextToBoolean) {
  struct Case {
    const char* text;
    bool reads;
    bool value;
  } cases[] = {
      {"True", true, true},   {"tRuE", true, true},   {" false ", true, false}, {"\tTrue\t", true, true},
      {"0", true, false},     {"-1", true, true},     {"+2", true, true},       {"1e3", true, true},
      {"0.000", true, false}, {" 5 ", true, true},    {"-0", true, false},      {"", false, false},
      {" ", false, false},    {"sim", false, false},  {"1x", false, false},     {"+-1", false, false},
      {"-+1", false, false},  {"++1", false, false},  {"inf", false, false},    {"nan", false, false},
      {"1,5", false, false},  {"T", false, false},    {"+", false, false},
  };
  for (const auto& c : cases) {
    // Starts as the opposite of the expected value, so a read that forgets to write its output
    // fails, and a refused text must leave this start in place.
    bool value = !c.value;
    EXPECT_EQ(TryTextToBoolean(c.text, value), c.reads) << c.text;
    EXPECT_EQ(value, c.reads ? c.value : !c.value) << c.text << ": changed when it does not read";
  }
}

TEST(Text, HexDigitsBothWays) {
  for (int value = 0; value < 16; ++value) EXPECT_EQ(HexDigitValue(kHexDigits[value]), value);
  for (int byte = 0; byte < 256; ++byte) {
    // Where char is signed, bytes from 128 up turn negative here, so a lookup that used the char
    // directly as an index would go wrong on them.
    const char c = static_cast<char>(byte);
    const int expected = c >= '0' && c <= '9'   ? c - '0'
                         : c >= 'a' && c <= 'f' ? c - 'a' + 10
                         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                : -1;
    EXPECT_EQ(HexDigitValue(c), expected) << "byte " << byte;
  }
}

// An error message quotes a text from outside whole up to 64 characters,
// a longer one by its first 64 and its length, so that a 10 MiB text makes
// no 10 MiB line.
TEST(Text, QuotedTextKeepsAtMost64CharactersAndNamesTheLength) {
  const std::string digits64 = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
  struct Case {
    std::string text, quoted;
  };
  // The limit is inclusive: 64 characters stay whole and the 65th brings the cut and the length.
  // The last row adds 10485760 - 64 nines to the 64 digits, hence the 10485760 in its message.
  const Case cases[] = {
      {"", "''"},
      {"abc", "'abc'"},
      {"it's", "'it's'"},
      {digits64, "'" + digits64 + "'"},
      {digits64 + "X", "'" + digits64 + "'... (65 caracteres)"},
      {digits64 + std::string(10 * 1024 * 1024 - 64, '9'), "'" + digits64 + "'... (10485760 caracteres)"},
  };
  // Only the first 80 characters go into a failure's note, since the last row is 10 MiB long.
  for (const Case& c : cases) EXPECT_EQ(QuotedText(c.text), c.quoted) << c.text.substr(0, 80);
}

TEST(Text, RefusedIntegerRaisesConvertErrorWithTheTextAsGiven) {
  // The blanks in "12 " and " abc" must come back in the message, so the text is quoted untrimmed.
  // "$100000000" is refused for its size, as it needs 33 bits.
  for (const std::string text : {"", "12 ", " abc", "$100000000"}) {
    try {
      StrToInt(text);
      ADD_FAILURE() << "no error for '" << text << "'";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), "'" + text + "' is not a valid integer value");
      EXPECT_STREQ(e.ClassName(), "EConvertError");
    }
  }
  EXPECT_THROW(StrToInt64("$10000000000000000"), EConvertError);
}

}  // namespace
}  // namespace norvex
