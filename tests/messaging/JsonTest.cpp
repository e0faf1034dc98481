/*
 * Pins down the JSON text written for numbers, Windows-1252 strings, objects and lists, and how
 * such text is parsed and read back. Strings are converted to UTF-8 when written and back to
 * single bytes when read, so a round trip has to keep every byte. Parsing reports bad text through
 * an empty result, while the readers raise when a member has the wrong type.
 */
#include "messaging/Json.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "platform/Exceptions.h"

namespace norvex::json {
namespace {

TEST(JsonWriter, NumbersInShortestGeneralFormWithFifteenDigits) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {1.5, "1.5"},
      {2, "2"},
      {1E20, "1E20"},
      {0.0001, "0.0001"},
      {1E-5, "1E-5"},
      {46370.6537268519, "46370.6537268519"},
      {46370.65372685185185, "46370.6537268519"},
      {-7, "-7"},
      {0, "0"},
      {-0.0, "0"},
      {100, "100"},
      {123456789012345.0, "123456789012345"},
      {-123456789012345.0, "-123456789012345"},
      {999999999999999.0, "999999999999999"},
      {-999999999999999.0, "-999999999999999"},
      {999999999999999.5, "1E15"},
      {-2147483648.0, "-2147483648"},
      {1E15, "1E15"},
      {1234567890123456789.0, "1.23456789012346E18"},
      {-2.5E-7, "-2.5E-7"},
      {0.1 + 0.2, "0.3"},
      {2147483647, "2147483647"},
      {std::numeric_limits<double>::quiet_NaN(), "0"},
      {std::numeric_limits<double>::infinity(), "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatNumber(c.value), c.text) << c.text;
}

TEST(JsonWriter, StringEscapes) {
  // The literals are split after \xED and \xAD because the "c" that follows would be read as
  // another hex digit. The three control bytes need an explicit length, since the first is NUL.
  struct Case {
    std::string win1252;
    const char* json;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"a/b", R"("a\/b")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1F", 3), R"("\u0000\u0001\u001F")"},
      {"\x7F", "\"\x7F\""},
      {"In\xED" "cio \x80", "\"In\xC3\xAD" "cio \xE2\x82\xAC\""},
      {"\x81\"\xFF/x", "\"\xC2\x81\\\"\xC3\xBF\\/x\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Write(String(c.win1252)), c.json) << c.json;
    // The leading bracket shows that the text is added to what is there and does not replace it.
    std::string appended = "[";
    AppendAnsiString(appended, c.win1252);
    EXPECT_EQ(appended, "[" + std::string(c.json)) << c.json;
  }
  // Every byte, alone and between plain runs, as the tree writes it.
  for (int b = 0; b < 256; ++b) {
    const std::string text = "ab" + std::string(1, static_cast<char>(b)) + "cd";
    std::string appended;
    AppendAnsiString(appended, text);
    EXPECT_EQ(appended, Write(String(text))) << b;
  }
}

TEST(JsonWriter, CompactObjectsAndListsInInsertionOrder) {
  Value object = NewObject();
  Add(object, "Z", Number(1));
  Add(object, "A", String("x"));
  Value list = NewList();
  Append(list, Number(2.5));
  Append(list, Value(true));
  Append(list, Value(nullptr));
  // The list is moved into the object, so it has to be filled before this.
  Add(object, "L", std::move(list));
  Add(object, "O", NewObject());
  EXPECT_EQ(Write(object), R"({"Z":1,"A":"x","L":[2.5,true,null],"O":{}})");
}

TEST(JsonRoundTrip, EveryByteSurvivesAStringMember) {
  std::string all;
  // This includes NUL and the five bytes Windows-1252 leaves unassigned, such as 0x81, which
  // travels as U+0081.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  Value object = NewObject();
  Add(object, "Mensagem", String(all));
  auto parsed = Parse(Write(object));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(ReadString(*parsed, "Mensagem"), all);
}

// Broken or unusual bytes inside a string are accepted, but a cut-off or trailing structure is
// not. A character outside the code page becomes "?", and the six-byte surrogate pair gives one
// "?", not two.
TEST(JsonParser, LenientBytesStrictStructure) {
  struct Case {
    std::string text;
    bool valid;
    std::string member;  // expected Windows-1252 value of "a" when valid
  } cases[] = {
      {R"({"a":"x"})", true, "x"},
      {"\xEF\xBB\xBF{\"a\":\"x\"}", true, "x"},                 // byte-order mark
      {"{\"a\":\"\xC0\x80\"}", true, std::string(1, '\0')},      // modified UTF-8 NUL
      {"{\"a\":\"\xED\xA0\xBD\xED\xB8\x80\"}", true, "?"},       // CESU-8 pair outside the code page
      {"{\"a\":\"\xE2\x82\xAC\"}", true, "\x80"},                // euro sign
      {"{\"a\":\"\xFF\"}", true, "?"},                           // broken byte
      {R"({"a":"\u00e9\/"})", true, "\xE9/"},
      {"{\"a\":\"t\tb\"}", true, "t\tb"},                       // raw control character
      {R"({"a":)", false, ""},
      {"not json", false, ""},
      {"", false, ""},
      {R"({"a":"x"} trailing)", false, ""},
  };
  for (const auto& c : cases) {
    auto parsed = Parse(c.text);
    // Fatal on purpose, since the parsed value is dereferenced below.
    ASSERT_EQ(parsed.has_value(), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(ReadString(*parsed, "a"), c.member) << c.text;
    }
  }
}

TEST(JsonParser, NestingDeeperThanTheLimitIsRefused) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(Parse(nested(kMaxJsonDepth)).has_value());
  EXPECT_FALSE(Parse(nested(kMaxJsonDepth + 1)).has_value());
  // Far past the limit, the answer must still be a plain refusal and not an exhausted stack.
  EXPECT_FALSE(Parse(nested(100000)).has_value());
  // Brackets inside strings do not count.
  EXPECT_TRUE(Parse("[\"" + std::string(200, '[') + "\"]").has_value());
  // Nor does a raw control character ahead of them (the body then needs escapes) hide them.
  EXPECT_TRUE(Parse("[\"\t\"," + nested(kMaxJsonDepth - 1) + "]").has_value());
  // The outer bracket counts as one level, so the limit itself inside it is one too many.
  EXPECT_FALSE(Parse("[\"\t\"," + nested(kMaxJsonDepth) + "]").has_value());
}

TEST(JsonReaders, AbsentGivesDefaultOtherTypeRaises) {
  auto parsed = Parse(R"({"s":"t","n":-7.9,"b":true,"z":null,"big":3000000000,"l":[]})");
  ASSERT_TRUE(parsed.has_value());
  const Value& o = *parsed;

  EXPECT_EQ(ReadString(o, "s"), "t");
  EXPECT_EQ(ReadString(o, "missing"), "");
  EXPECT_EQ(ReadNumber(o, "n"), -7.9);
  EXPECT_EQ(ReadInteger(o, "n"), -7);  // truncated toward zero
  EXPECT_EQ(ReadInteger(o, "missing"), 0);
  EXPECT_EQ(ReadInt64(o, "big"), 3000000000LL);
  // 3000000000 is above 2147483647. The type is right but the value does not fit, hence a
  // different exception from the mismatches below.
  EXPECT_THROW(ReadInteger(o, "big"), EConvertError);
  EXPECT_FALSE(HasMember(o, "S"));  // names are compared exactly

  struct Mismatch {
    const char* name;
    int reader;  // 0 string, 1 number, 2 integer
  } mismatches[] = {{"n", 0}, {"b", 0}, {"z", 0}, {"l", 0}, {"s", 1}, {"b", 1}, {"z", 1}, {"s", 2}, {"z", 2}};
  // A null member is not treated as absent: it raises, where a missing one gives the default.
  // Reaching ADD_FAILURE means that the reader returned a value.
  for (const auto& m : mismatches) {
    try {
      if (m.reader == 0) ReadString(o, m.name);
      if (m.reader == 1) ReadNumber(o, m.name);
      if (m.reader == 2) ReadInteger(o, m.name);
      ADD_FAILURE() << m.name << " read without error";
    } catch (const EInvalidCast& e) {
      EXPECT_STREQ(e.ClassName(), "EInvalidCast");
    }
  }
}

}  // namespace
}  // namespace norvex::json
