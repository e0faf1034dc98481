/*
 * Runs Format over tables of a format text, an argument list and the exact text expected. Tests
 * for text, integers, floats and index or star specifiers pass their tables to one helper that
 * formats and compares row by row. The last test has its own loop, because there a row passes only
 * by raising EConvertError. Rows share no state, so one can be added or moved alone, and a failure
 * names its format.
 */
#include "platform/Format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "platform/Exceptions.h"
#include "platform/Win1252.h"

namespace norvex {
namespace {

using namespace std::string_literals;
using namespace norvex::literals;

struct Case {
  std::string format;
  FormatArgs args;
  std::string expected;
};

// An exception is turned into a failure of its own row, so one row that raises does not hide the
// rows after it.
void ExpectAll(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    try {
      EXPECT_EQ(Format(c.format, c.args), c.expected) << "format " << c.format;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "format " << c.format << " raised " << e.what();
    }
  }
}

// Precision cuts text first and width pads it afterwards: "%4.2s" makes "ab" of "abcdef", then "
// ab". Width never cuts, so "%1s" keeps all six letters. Arguments left over are ignored.
TEST(Format, TextAndPlainConversions) {
  ExpectAll({
      {"", {}, ""},
      {"no conversions", {}, "no conversions"},
      {"100%%", {}, "100%"},
      {"[%s]", {"abc"}, "[abc]"},
      {"[%s]", {std::string("a\0b"s)}, "[a\0b]"s},
      {"[%s]", {'x'}, "[x]"},
      {"[%S]", {"up"}, "[up]"},
      {"[%5s|%-5s]", {"ab", "cd"}, "[   ab|cd   ]"},
      {"[%.2s|%.0s|%.9s]", {"abcdef", "abc", "ab"}, "[ab||ab]"},
      {"[%4.2s]", {"abcdef"}, "[  ab]"},
      {"[%1s]", {"abcdef"}, "[abcdef]"},
      {"logLeitor%s_", {"Central"}, "logLeitorCentral_"},
      {std::string("Versão Firmware: %s"_ansi), {"1.2"}, std::string("Versão Firmware: 1.2"_ansi)},
      {"%s=%d", {"a", 1, "extra", 2.5}, "a=1"},
  });
}

// Precision is the least number of digits, without the sign, so -5 under "%.3d" gives "-005";
// width then pads with blanks. Hex and unsigned output depend on the argument's own size: -1 gives
// eight F and -1L sixteen, which relies on a 64-bit long.
TEST(Format, Integers) {
  ExpectAll({
      {"%d", {0}, "0"},
      {"%d|%d", {-42, 42u}, "-42|42"},
      {"%d", {INT64_MIN}, "-9223372036854775808"},
      {"%.2d", {5}, "05"},
      {"%.2d", {123}, "123"},
      {"%.3d", {-5}, "-005"},
      {"%0.5d", {4217}, "04217"},
      {"%s_%0.5d", {"scAcesso", 7}, "scAcesso_00007"},
      {"%05d", {42}, "   42"},  // "0" is part of the width
      {"[%2.d]", {9}, "[ 9]"},
      {"[%2.d]", {0}, "[ 0]"},  // precision 0 still writes the zero
      {"[%.0d]", {0}, "[0]"},
      {"[%-6.3d]", {7}, "[007   ]"},
      {"[%6.3d]", {-7}, "[  -007]"},
      {"%u", {-1}, "4294967295"},
      {"%u", {-1LL}, "18446744073709551615"},
      {"%u", {3000000000u}, "3000000000"},
      {"%x|%X", {255, 255}, "FF|FF"},
      {"%.8x", {0xBEEF}, "0000BEEF"},
      {"%x", {-1}, "FFFFFFFF"},
      {"%x", {-1L}, "FFFFFFFFFFFFFFFF"},
      {"[%6x]", {0xAB}, "[    AB]"},
      // the message identifier of the broker reader
      {"%.2d/%.2d %2.d:%.2d:%.2d.%.3d %.4d", {12, 14, 9, 5, 7, 42, 42}, "12/14  9:05:07.042 0042"},
      {std::string("%.2d Empresas e %.2d Veículos"_ansi), {3, 12}, std::string("03 Empresas e 12 Veículos"_ansi)},
  });
}

// Without a precision, "%f" and "%n" write two decimals, while "%e" and "%g" work with 15
// significant digits. For "%e" the precision counts every digit: 9.9996 at three digits rounds to
// 10.0 and becomes 1.00E+001. "%g" changes to an exponent when the integer part has more digits
// than the precision, as 1234 does under "%.3g".
TEST(Format, Floats) {
  const double inf = std::numeric_limits<double>::infinity();
  ExpectAll({
      {"%f", {1.0}, "1.00"},
      {"%f", {-2.5}, "-2.50"},
      {"%.0f", {2.5}, "3"},
      {"%.1f", {0.05}, "0.1"},
      {"%.2f", {0.125}, "0.13"},    // half away from zero
      {"%.2f", {-0.125}, "-0.13"},
      {"%.2f", {2.675}, "2.67"},    // the double lies just below the half
      {"%.2f", {-0.001}, "0.00"},   // a value that rounds to zero has no sign
      {"%.2f", {9.999}, "10.00"},
      {"%6.6f", {-23.550520}, "-23.550520"},
      {"[%6.6f %6.6f]", {-0.0078125, 46.6333}, "[-0.007813 46.633300]"},
      {"%6.6f", {0.0}, "0.000000"},
      {"[%8.2f|%-8.2f]", {3.14159, 3.14159}, "[    3.14|3.14    ]"},
      {"%.30f", {0.5}, "0.500000000000000000"},  // at most 18 decimals
      {"%f", {1e20}, "100000000000000000000.00"},
      {"%n", {1234567.891}, "1,234,567.89"},
      {"%.0n", {-999.5}, "-1,000"},
      {"%n", {12.0}, "12.00"},
      {"%e", {1.5}, "1.50000000000000E+000"},
      {"%.3e", {-1234.5}, "-1.23E+003"},
      {"%.3e", {9.9996}, "1.00E+001"},
      {"%.1e", {0.00012}, "1E-004"},
      {"%e", {0.0}, "0.00000000000000E+000"},
      {"%g", {0.0}, "0"},
      {"%g", {1.5}, "1.5"},
      {"%g", {100.0}, "100"},
      {"%g", {0.1}, "0.1"},
      {"%g", {1.0 / 3}, "0.333333333333333"},
      {"%.3g", {1234.0}, "1.23E3"},
      {"%g", {1e15}, "1E15"},
      {"%g", {123456789012345.0}, "123456789012345"},
      {"%g", {0.00001}, "0.00001"},
      {"%g", {0.000001}, "1E-6"},
      {"%.3g", {0.0000099999}, "0.00001"},  // the rounded value decides
      {"%g", {-2.5e-10}, "-2.5E-10"},
      {"[%f|%e|%5g]", {inf, -inf, std::nan("")}, "[INF|-INF|  NAN]"},
  });
}

// An index also moves the position for what follows, so "%1:s %s" writes b and then c. A star
// takes its number from the arguments before the value: {7, 1, 2.25} is width 7, one decimal, then
// the value. In "%*:s" the 1 is an index into the whole list, the 1 itself included.
TEST(Format, IndexAndStarSpecifiers) {
  ExpectAll({
      {"%1:s %0:s", {"a", "b"}, "b a"},
      {"%1:s %s", {"a", "b", "c"}, "b c"},
      {"%0:s-%0:s", {"x"}, "x-x"},
      {"[%*d]", {4, 7}, "[   7]"},
      {"[%-*d]", {4, 7}, "[7   ]"},
      {"[%.*d]", {3, 7}, "[007]"},
      {"[%*.*f]", {7, 1, 2.25}, "[    2.3]"},
      {"[%*d]", {-4, 7}, "[7]"},  // a negative width pads nothing
      {"[%*:s]", {1, "a", "b"}, "[a]"},
  });
}

// Arguments are not converted between kinds, so an integer under "%f" raises just as text does.
// Only EConvertError is caught here; another exception type would end the test as a failure.
TEST(Format, MismatchRaisesConvertErrorWithTheFormatText) {
  const std::vector<Case> cases = {
      {"%d", {"text"}, ""},
      {"%d", {1.5}, ""},
      {"%x", {"text"}, ""},
      {"%u", {2.0}, ""},
      {"%s", {1}, ""},
      {"%s", {1.0}, ""},
      {"%f", {1}, ""},
      {"%g", {"1"}, ""},
      {"%d %d", {1}, ""},
      {"%s", {}, ""},
      {"%3:s", {"a"}, ""},
      {"%*d", {"4", 1}, ""},
      {"%*d", {4}, ""},
      {"abc %", {}, ""},
      {"%-", {1}, ""},
      {"%5", {1}, ""},
      {"%.", {1}, ""},
      {"%c", {'a'}, ""},
      {"%p", {1}, ""},
      {"%m", {1.0}, ""},
      {"%:d", {1}, ""},
      {"%5-d", {1}, ""},
      {"%99999999999999999999d", {1}, ""},
      {"%.2000000d", {1}, ""},
      {"%*d", {2000000, 1}, ""},
  };
  for (const Case& c : cases) {
    try {
      const std::string out = Format(c.format, c.args);
      ADD_FAILURE() << "format " << c.format << " gave " << out;
    } catch (const EConvertError& e) {
      // The message quotes the whole format, even when only its second specifier fails, as in "%d
      // %d" with one argument.
      EXPECT_EQ(e.Message(), "Format '" + c.format + "' invalid or incompatible with argument");
    }
  }
}

}  // namespace
}  // namespace norvex
