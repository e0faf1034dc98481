#pragma once

// Delphi-style Format for the printf-like texts of the system: %s, %d, %u,
// %x (upper case), %f, %e, %g, %n, %m with optional "-" flag, width and
// precision (%.3d, %0.5d, %6.6f, %*d), and %%. The decimal separator is
// always ".". A format whose conversions do not match the arguments (a
// string for %d, a missing argument, an unknown conversion) raises
// EConvertError "Format '%s' invalid or incompatible with argument" with the
// format text; it never reaches undefined behaviour.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace norvex {

class FormatArg {
 public:
  FormatArg(int value) : value_(static_cast<int64_t>(value)) {}
  FormatArg(long value) : value_(static_cast<int64_t>(value)) {}
  FormatArg(long long value) : value_(static_cast<int64_t>(value)) {}
  FormatArg(unsigned value) : value_(static_cast<int64_t>(value)) {}
  FormatArg(unsigned long value) : value_(static_cast<int64_t>(value)) {}
  FormatArg(unsigned long long value) : value_(static_cast<int64_t>(value)) {}
  FormatArg(double value) : value_(value) {}
  FormatArg(long double value) : value_(static_cast<double>(value)) {}
  FormatArg(char value) : value_(std::string(1, value)) {}
  FormatArg(const char* value) : value_(std::string(value ? value : "")) {}
  FormatArg(std::string value) : value_(std::move(value)) {}
  FormatArg(std::string_view value) : value_(std::string(value)) {}
  FormatArg(bool) = delete;  // the classic Format takes no Booleans

  using Value = std::variant<int64_t, double, std::string>;
  const Value& value() const { return value_; }

 private:
  Value value_;
};

using FormatArgs = std::vector<FormatArg>;

std::string Format(std::string_view format, const FormatArgs& args);
std::string Format(std::string_view format, std::initializer_list<FormatArg> args);

}  // namespace norvex
