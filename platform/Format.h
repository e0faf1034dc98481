#pragma once

// Delphi-style Format for the printf-like texts of the system.
//
// A conversion is "%" [index ":"] ["-"] [width] ["." precision] type, where
// index, width and precision are decimal digits or "*" (taken from the next
// argument, which must be an integer); "%%" is a "%". An index makes that
// argument the current one, later conversions go on from it. Width pads
// with blanks on the left ("-": on the right); a leading "0" is part of the
// width, not a flag ("%0.5d" is width 0, precision 5). Types, in either case:
//   s  text (a char counts as text); precision truncates.
//   d  integer; precision = minimum digits, zero-filled after the sign
//      ("%.3d" of -5 is "-005"); precision 0 is like none.
//   u  as d, a negative value read as unsigned of its width.
//   x  upper-case hexadecimal, negative values in two's complement of the
//      argument's width; precision zero-fills.
//   f  fixed, precision = decimals (default 2).
//   n  as f, with "," between thousands.
//   e  scientific "d.ddd...E+ddd", precision = significant digits (default
//      15), at least three exponent digits.
//   g  shortest of fixed and scientific, precision = significant digits
//      (default 15), trailing zeros dropped; scientific when the value is
//      below 0.00001 or has more integer digits than the precision.
// Floats round half away from zero on their 17 significant digits; float
// precision is at most 18; infinities and NaN are "INF", "-INF", "NAN". The
// decimal separator is always ".". Extra arguments are ignored.
//
// A format whose conversions do not match the arguments (a string for %d,
// an integer for %f, a missing argument, an unknown type, a "%" at the end,
// a width or precision above 1000000) raises EConvertError
// "Format '%s' invalid or incompatible with argument" with the format text;
// it never reaches undefined behaviour.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace norvex {

class FormatArg {
 public:
  FormatArg(int value) : value_(static_cast<int64_t>(value)), is32Bit_(true) {}
  FormatArg(long value) : value_(static_cast<int64_t>(value)) {}
  FormatArg(long long value) : value_(static_cast<int64_t>(value)) {}
  FormatArg(unsigned value) : value_(static_cast<int64_t>(value)) {}
  FormatArg(unsigned long value) : value_(static_cast<int64_t>(value)) {}
  FormatArg(unsigned long long value) : value_(static_cast<int64_t>(value)) {}
  FormatArg(double value) : value_(value) {}
  FormatArg(long double value) : value_(static_cast<double>(value)) {}
  FormatArg(char value) : value_(std::string(1, value)) {}
  // A text the caller holds is read where it is, not copied: it outlives
  // the argument list of the call it is given to. A temporary text is kept
  // by the argument itself, so a FormatArgs built ahead stays valid.
  FormatArg(const char* value) : value_(std::string_view(value ? value : "")) {}
  FormatArg(const std::string& value) : value_(std::string_view(value)) {}
  FormatArg(std::string&& value) : value_(std::move(value)) {}
  FormatArg(std::string_view value) : value_(value) {}
  FormatArg(bool) = delete;  // the classic Format takes no Booleans

  using Value = std::variant<int64_t, double, std::string_view, std::string>;
  const Value& value() const { return value_; }
  // The text of a text argument; false for a number.
  bool text(std::string_view& out) const {
    if (const auto* view = std::get_if<std::string_view>(&value_)) {
      out = *view;
      return true;
    }
    if (const auto* owned = std::get_if<std::string>(&value_)) {
      out = *owned;
      return true;
    }
    return false;
  }
  // True for an int argument: %u and %x read a negative one as 32 bits.
  bool is32Bit() const { return is32Bit_; }

 private:
  Value value_;
  bool is32Bit_ = false;
};

using FormatArgs = std::vector<FormatArg>;

std::string Format(std::string_view format, const FormatArgs& args);
std::string Format(std::string_view format, std::initializer_list<FormatArg> args);
// The same text appended to out, which keeps what it held: a caller that
// builds a line around the text needs no copy of it. On an error out holds
// what was appended so far.
void FormatTo(std::string& out, std::string_view format, const FormatArgs& args);
void FormatTo(std::string& out, std::string_view format, std::initializer_list<FormatArg> args);

}  // namespace norvex
