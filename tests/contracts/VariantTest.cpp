/*
 * Checks how Variant compares and converts values of different tags, mostly by tables of cases.
 * The equality table is run in both operand orders, the text table goes through AsString, and the
 * conversion test pairs direct calls with a table of failing ones whose exact messages are
 * compared. Rows carry a name that is printed when their check fails, so one bad row is reported
 * without hiding the rows after it.
 */
#include "contracts/runtime/Variant.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/DateTime.h"

namespace norvex {
namespace {

struct EqualityCase {
  const char* name;
  Variant a;
  Variant b;
  bool equal;
};

// Empty equals 0, "" and False, while null equals neither empty nor 0. Numbers compare by value
// across tags, not by bit pattern: ShortInt -1 and Word 65535 differ, LongWord 4294967295 equals
// the same Int64. Numeric text compares as its number; "abc" against 5 is unequal, not an error.
TEST(VariantTest, Equality) {
  const EqualityCase cases[] = {
      {"empty and empty", Variant(), Variant(), true},
      {"null and null", Variant::Null(), Variant::Null(), true},
      {"null and empty", Variant::Null(), Variant(), false},
      {"null and zero", Variant::Null(), Variant(0), false},
      {"empty and zero", Variant(), Variant(0), true},
      {"empty and empty text", Variant(), Variant(""), true},
      {"empty and False", Variant(), Variant(false), true},
      {"empty and one", Variant(), Variant(1), false},
      {"Integer and Double of one value", Variant(5), Variant(5.0), true},
      {"Int64 and Byte", Variant(int64_t{5}), Variant::FromByte(5), true},
      {"LongWord and Int64", Variant::FromLongWord(4294967295u), Variant(int64_t{4294967295}), true},
      {"SmallInt and Integer", Variant::FromSmallInt(-1), Variant(-1), true},
      {"ShortInt and Word differ", Variant::FromShortInt(-1), Variant::FromWord(65535), false},
      {"Integer and Double differ", Variant(5), Variant(5.5), false},
      {"texts equal", Variant("abc"), Variant("abc"), true},
      {"texts differ in case", Variant("abc"), Variant("ABC"), false},
      {"wide and single-byte text", Variant::FromWide(u"abc"), Variant("abc"), true},
      {"numeric text and Integer", Variant("5"), Variant(5), true},
      {"decimal text and Double", Variant("5.5"), Variant(5.5), true},
      {"other text and Integer", Variant("abc"), Variant(5), false},
      {"Booleans equal", Variant(true), Variant(true), true},
      {"Booleans differ", Variant(true), Variant(false), false},
      {"True as the number -1", Variant(true), Variant(-1), true},
      {"Boolean text and Boolean", Variant("true"), Variant(true), true},
      {"date and Double", Variant::FromDateTime(1.5), Variant(1.5), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.name;
    EXPECT_EQ(c.b == c.a, c.equal) << c.name << " (reversed)";
  }
}

TEST(VariantTest, TextOfEveryTag) {
  // The expected text of this moment comes from DateTimeToStr, so the row does not depend on the
  // date format.
  const TDateTime moment = EncodeDateTime(2026, 12, 14, 15, 41, 22, 0);
  // Wide text passes through a single-byte code page: U+00ED becomes the byte ED, while U+4E2D has
  // no place there and becomes "?". The expected literal is split after \xED because the "c" would
  // otherwise be read as one more hex digit.
  const struct {
    const char* name;
    Variant value;
    std::string text;
  } cases[] = {
      {"empty", Variant(), ""},
      {"null", Variant::Null(), ""},
      {"Integer", Variant(-7), "-7"},
      {"Int64", Variant(int64_t{1000000000000000}), "1000000000000000"},
      {"Byte", Variant::FromByte(200), "200"},
      {"LongWord", Variant::FromLongWord(4294967295u), "4294967295"},
      {"Double", Variant(1.5), "1.5"},
      {"large Double", Variant(1e20), "1E20"},
      {"Boolean", Variant(true), "True"},
      {"date", Variant::FromDateTime(moment), DateTimeToStr(moment)},
      {"text", Variant("abc"), "abc"},
      {"wide text", Variant::FromWide(u"In\u00EDcio"), "In\xED" "cio"},
      {"wide text outside the code page", Variant::FromWide(u"\u4E2D"), "?"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.AsString(), c.text) << c.name;
}

TEST(VariantTest, Conversions) {
  EXPECT_EQ(Variant("42").AsInteger(), 42);
  EXPECT_EQ(Variant(2.5).AsInteger(), 2);  // half to even, as the classic conversion
  // Seen with the 2.5 above: rounding half up would give 3 and 4, cutting off 2 and 3; half to
  // even gives 2 and 4.
  EXPECT_EQ(Variant(3.5).AsInteger(), 4);
  EXPECT_EQ(Variant(true).AsInteger(), -1);
  EXPECT_EQ(Variant().AsInteger(), 0);
  EXPECT_DOUBLE_EQ(Variant("1.5").AsDouble(), 1.5);
  EXPECT_TRUE(Variant("TRUE").AsBoolean());
  EXPECT_FALSE(Variant("0").AsBoolean());
  EXPECT_EQ(Variant(7).AsWideString(), u"7");
  EXPECT_EQ(Variant::FromWord(7).Type(), VarType::Word);

  const struct {
    const char* name;
    // Wrapped in a function so that the error is raised inside the loop's try and not while the
    // table is built.
    std::function<void()> convert;
    std::string message;
  } failures[] = {
      {"text to Integer", [] { (void)Variant("abc").AsInteger(); },
       "Could not convert variant of type (String) into type (Integer)"},
      {"null to Int64", [] { (void)Variant::Null().AsInt64(); },
       "Could not convert variant of type (Null) into type (Int64)"},
      {"text to Boolean", [] { (void)Variant("x").AsBoolean(); },
       "Could not convert variant of type (String) into type (Boolean)"},
      {"null to Double", [] { (void)Variant::Null().AsDouble(); },
       "Could not convert variant of type (Null) into type (Double)"},
  };
  for (const auto& f : failures) {
    try {
      f.convert();
      ADD_FAILURE() << f.name << ": no error";
    } catch (const EVariantTypeCastError& e) {
      EXPECT_EQ(e.Message(), f.message) << f.name;
    }
  }
  // 2^40 is a proper number but lies beyond 2147483647, so the error is an overflow and not a
  // failed cast.
  EXPECT_THROW((void)Variant(int64_t{1} << 40).AsInteger(), EVariantOverflowError);
}

}  // namespace
}  // namespace norvex
