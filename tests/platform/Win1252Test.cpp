/*
 * Pins down the conversions between Windows-1252 bytes, Unicode code points, UTF-8 and UTF-16,
 * mostly through tables of literal inputs and expected outputs. The early tests check single bytes
 * and code points in both directions, and later ones build on that with whole strings. Two rules
 * recur: a code point without a byte is reported as -1 by the single-character lookup, and string
 * conversions put "?" where something can't be carried over. The tests share no state, so they can
 * run in any order.
 */
#include "platform/Win1252.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace norvex {
namespace {

using namespace std::string_literals;
using namespace norvex::literals;

TEST(Win1252, EveryByteSurvivesTheRoundTripThroughUtf8) {
  std::string all;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
  // never end.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string utf8 = Win1252ToUtf8(all);
  EXPECT_EQ(Utf8ToWin1252(utf8), all);
  for (int b = 0; b < 256; ++b) {
    const char32_t cp = Win1252ToUnicode(static_cast<unsigned char>(b));
    EXPECT_EQ(UnicodeToWin1252(cp), b) << "byte " << b;
  }
}

TEST(Win1252, MapsTheSpecialBytes) {
  struct Case {
    unsigned char byte;
    char32_t codePoint;
    // A std::string rather than a char pointer, so the row for byte 0x00 can expect a string of
    // length one; a pointer comparison would stop at the NUL.
    std::string utf8;
  };
  const Case cases[] = {
      // the five bytes Windows leaves undefined keep their C1 control
      {0x81, 0x0081, "\xC2\x81"},
      {0x8D, 0x008D, "\xC2\x8D"},
      {0x8F, 0x008F, "\xC2\x8F"},
      {0x90, 0x0090, "\xC2\x90"},
      {0x9D, 0x009D, "\xC2\x9D"},
      // edges of the 80..9F block and of the Latin-1 half
      {0x80, 0x20AC, "\xE2\x82\xAC"},
      {0x9F, 0x0178, "\xC5\xB8"},
      {0x8A, 0x0160, "\xC5\xA0"},
      {0x99, 0x2122, "\xE2\x84\xA2"},
      {0xA0, 0x00A0, "\xC2\xA0"},
      {0xED, 0x00ED, "\xC3\xAD"},
      {0xFF, 0x00FF, "\xC3\xBF"},
      {0x00, 0x0000, "\0"s},
      {0x7F, 0x007F, "\x7F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "byte " << int(c.byte));
    EXPECT_EQ(Win1252ToUnicode(c.byte), c.codePoint);
    EXPECT_EQ(UnicodeToWin1252(c.codePoint), int(c.byte));
    // The count-and-character constructor gives a one-byte input even for 0x00.
    EXPECT_EQ(Win1252ToUtf8(std::string(1, static_cast<char>(c.byte))), c.utf8);
  }
}

TEST(Win1252, CodePointsOutsideTheCodePageHaveNoByte) {
  // U+0080 and U+009F are C1 controls whose bytes carry € and Ÿ.
  for (char32_t cp : {U'\u0080', U'\u0082', U'\u009F', U'\u0100', U'\u4E2D', U'\U0001F600', char32_t(0xD800),
                      char32_t(0x110000)})
    EXPECT_EQ(UnicodeToWin1252(cp), -1) << std::hex << uint32_t(cp);
}

TEST(Win1252, AppendUtf8WritesEachLengthAndRefusesNonCharacters) {
  struct Case {
    char32_t codePoint;
    std::string utf8;
  };
  // The rows sit on the length boundaries: U+07FF is the last two-byte value and U+0800 the first
  // with three, then U+FFFF and U+10000 do the same for three and four. Only surrogates and values
  // above U+10FFFF are refused; U+FFFF is encoded normally.
  const Case cases[] = {
      {0x41, "A"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, "?"},
      {0xDFFF, "?"},
      {0x110000, "?"},
  };
  for (const Case& c : cases) {
    // Starting with "x" shows that the function appends and leaves existing content alone.
    std::string out = "x";
    AppendUtf8(out, c.codePoint);
    EXPECT_EQ(out, "x" + c.utf8) << std::hex << uint32_t(c.codePoint);
  }
}

TEST(Win1252, DecodesUtf8Leniently) {
  struct Case {
    const char* what;
    std::string utf8;
    std::string expected;
  };
  const Case cases[] = {
      {"plain text", "abc", "abc"},
      {"accented letters", "In\xC3\xAD" "cio", "In\xED" "cio"},
      {"euro sign", "\xE2\x82\xAC" "5", "\x80" "5"},
      {"NUL byte", "a\0b"s, "a\0b"s},
      {"modified UTF-8 NUL", "a\xC0\x80" "b", "a\0b"s},
      {"CESU-8 pair is one character outside the code page", "a\xED\xA0\xBD\xED\xB8\x80" "b", "a?b"},
      {"four-byte form of the same character", "a\xF0\x9F\x98\x80" "b", "a?b"},
      {"three-byte character outside the code page", "\xE4\xB8\xAD", "?"},
      {"C1 control U+0080 has no byte", "\xC2\x80", "?"},
      {"lone high surrogate", "a\xED\xA0\xBD" "b", "a?b"},
      {"lone low surrogate", "a\xED\xB8\x80" "b", "a?b"},
      {"two high surrogates", "\xED\xA0\xBD\xED\xA0\xBD", "??"},
      {"stray continuation bytes", "a\x80\xBF" "b", "a??b"},
      {"truncated two-byte sequence", "a\xC3" "b", "a?b"},
      {"truncated three-byte sequence", "a\xE2\x82" "b", "a?b"},
      {"truncated four-byte sequence", "a\xF0\x9F\x98" "b", "a?b"},
      {"truncated at the end", "a\xE2\x82", "a?"},
      {"overlong other than C0 80", "\xC0\xAF", "??"},
      {"overlong C1", "\xC1\xBF", "??"},
      {"overlong three-byte NUL", "\xE0\x80\x80", "???"},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", "????"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "????"},
      {"bytes that never occur", "\xF5\xFE\xFF", "???"},
      {"C0 at the end", "a\xC0", "a?"},
      {"a valid character right after a bad lead", "\xE2\xC3\xA9", "?\xE9"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ToWin1252(c.utf8), c.expected) << c.what;
}

// The test for text written as UTF-8: well-formed, and at least one
// character beyond ASCII; the lenient decoder's extras do not count. Text
// that is well-formed, ASCII alone included, is what NormalizeUtf8 gives
// back unchanged.
TEST(Win1252, TellsMultibyteUtf8FromOtherBytes) {
  struct Case {
    const char* what;
    std::string text;
    bool utf8;
    bool wellFormed;
  };
  // The two flags differ only for empty and pure ASCII text. One bad byte makes the whole text
  // fail, and bytes such as C3 A9, which are also two valid Windows-1252 letters, count as UTF-8.
  const Case cases[] = {
      {"empty", "", false, true},
      {"ASCII only", "Identificador=Servidor-1\r\n", false, true},
      {"two-byte characters", "Esta\xC3\xA7\xC3\xA3o", true, true},
      {"three and four bytes", "\xE2\x82\xAC \xF0\x9F\x98\x80", true, true},
      {"Windows-1252 letters", "Esta\xE7\xE3o", false, false},
      {"one stray byte among UTF-8", "\xC3\xA7\xFF", false, false},
      {"truncated at the end", "\xC3\xA7\xE2\x82", false, false},
      {"modified UTF-8 NUL", "\xC3\xA7\xC0\x80", false, false},
      {"a CESU-8 pair", "\xED\xA0\xBD\xED\xB8\x80", false, false},
      {"a lone surrogate", "\xED\xA0\xBD", false, false},
      {"an overlong form", "\xE0\x80\xAF", false, false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, false},
      {"Windows-1252 bytes that happen to form UTF-8", "\xC3\xA9", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsMultibyteUtf8(c.text), c.utf8) << c.what;
    EXPECT_EQ(IsWellFormedUtf8(c.text), c.wellFormed) << c.what;
    // Checks both ways: well-formed text must come back identical, and malformed text must come
    // back changed.
    EXPECT_EQ(NormalizeUtf8(c.text) == c.text, c.wellFormed) << c.what;
  }
}

// Wide texts reach UTF-8 and come back with every character, those outside
// the code page and beyond the basic plane included.
TEST(Win1252, WideTextsAndUtf8KeepEveryCharacter) {
  struct Case {
    const char* what;
    std::u16string wide;
    std::string utf8;
  };
  // Texts with a NUL carry an explicit length, 3 UTF-16 units against 4 UTF-8 bytes, since U+0081
  // takes two bytes.
  const Case cases[] = {
      {"empty", u"", ""},
      {"ASCII", u"ab", "ab"},
      {"inside and outside Windows-1252", u"A\u20AC\u03A9", "A\xE2\x82\xAC\xCE\xA9"},
      {"NUL and a C1 control", std::u16string(u"a\0\u0081", 3), std::string("a\0\xC2\x81", 4)},
      {"a pair beyond the basic plane", u"\U0001F600", "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf16ToUtf8(c.wide), c.utf8) << c.what;
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.wide) << c.what;
  }
  // What has no exact counterpart becomes "?".
  EXPECT_EQ(Utf16ToUtf8(u"x\xD800y"), "x?y");
  EXPECT_EQ(Utf16ToUtf8(u"\xDC00"), "?");
  struct Lenient {
    const char* what;
    std::string utf8;
    std::u16string wide;
  };
  // These rows are decoded only, because encoding doesn't restore the input: C0 80 becomes U+0000,
  // which is written back as a single 00 byte.
  const Lenient lenient[] = {
      {"modified UTF-8 NUL", "a\xC0\x80", std::u16string(u"a\0", 2)},
      {"a CESU-8 pair", "\xED\xA0\xBD\xED\xB8\x80", u"\U0001F600"},
      {"a stray byte", "\xFFz", u"?z"},
      {"a truncated sequence", "\xE2\x82", u"?"},
  };
  for (const Lenient& c : lenient) {
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.wide) << c.what;
    // Normalizing must equal decoding and encoding again, so the six-byte surrogate pair shrinks
    // to F0 9F 98 80.
    EXPECT_EQ(NormalizeUtf8(c.utf8), Utf16ToUtf8(c.wide)) << c.what;
  }
  EXPECT_EQ(NormalizeUtf8("A\xE2\x82\xAC\xF0\x9F\x98\x80"), "A\xE2\x82\xAC\xF0\x9F\x98\x80");
}

TEST(Win1252, AnsiLiteralConvertsAtCompileTime) {
  constexpr std::string_view inicio = "Início"_ansi;
  // A wrong length stops the build. "Início" has 7 bytes in UTF-8 and 6 here, as "í" becomes the
  // single byte ED.
  static_assert(inicio.size() == 6);
  EXPECT_EQ(std::string(inicio), "In\xED" "cio");
  EXPECT_EQ(std::string("€ Ÿ œ"_ansi), "\x80 \x9F \x9C");
  // The length must come from the literal itself, not from a search for the terminator, or this
  // would end after "a".
  EXPECT_EQ(std::string("a\0b"_ansi), "a\0b"s);
  EXPECT_TRUE(""_ansi.empty());
  EXPECT_EQ(Win1252ToUtf8("ÇÃO"_ansi), "ÇÃO");
}

}  // namespace
}  // namespace norvex
