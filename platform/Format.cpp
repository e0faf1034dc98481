/*
 * Expands a format string with percent conversions into text from a list of typed arguments. Each
 * entry point builds a short-lived Formatter that borrows both; it copies literal text and parses
 * a conversion as index, width, precision and type, taking arguments through one shared cursor.
 * Floating-point values become a Decimal, which is rounded first and laid out afterwards, so a
 * carry is already in the digits. A malformed format or an argument of the wrong kind raises
 * EConvertError.
 */
#include "platform/Format.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "platform/Exceptions.h"

namespace norvex {

namespace {

// Widths and precisions beyond this are taken as a broken format rather than
// a request for megabytes of padding.
constexpr int kMaxWidth = 1000000;
constexpr int kMaxFloatPrecision = 18;
// Marks an absent index, width or precision; being negative, it fails the size comparisons in
// ZeroFill and Pad without a test of its own.
constexpr int kNone = -1;

// A finite double as decimal digits: value = 0.d1d2d3... x 10^point.
struct Decimal {
  std::string digits;
  // Position of the decimal point relative to digits: 1234.5 has digits 12345 followed by zeros
  // and point 4, 0.006 has point -2.
  int point = 0;

  explicit Decimal(double magnitude) {
    if (magnitude == 0) {
      digits = "0";
      point = 1;
      return;
    }
    // 17 significant digits, correctly rounded and locale-free, are the
    // digits the rounding below works on.
    const std::string sci = fmt::format("{:.16e}", magnitude);
    const std::size_t e = sci.find('e');
    digits = sci.substr(0, 1) + sci.substr(2, e - 2);
    point = std::atoi(sci.c_str() + e + 1) + 1;
  }

  // Keeps the first `keep` digits, rounding half away from zero.
  void RoundTo(int keep) {
    if (keep >= static_cast<int>(digits.size())) return;
    // The cut lies left of the first digit's neighbour, as for 0.0004 with two decimals (point -3,
    // keep -1): the value is zero, which DigitAt and IsZero read from an empty string.
    if (keep < 0) {
      digits.clear();
      return;
    }
    // Only the first dropped digit decides. keep can be 0 here: 0.006 with two decimals leaves no
    // digits, then the carry makes it digit 1 with point -1, written 0.01.
    const bool up = digits[static_cast<std::size_t>(keep)] >= '5';
    digits.resize(static_cast<std::size_t>(keep));
    if (!up) return;
    int i = keep - 1;
    while (i >= 0 && digits[static_cast<std::size_t>(i)] == '9') digits[static_cast<std::size_t>(i--)] = '0';
    if (i >= 0) {
      ++digits[static_cast<std::size_t>(i)];
    } else {
      // Every kept digit was 9, or none was kept: 99.96 to one decimal turns 999 into 000, then
      // 1000 with point 3, so 100.0.
      digits.insert(digits.begin(), '1');
      ++point;
    }
  }

  // Positions outside the stored digits read as '0', which supplies the leading zeros of small
  // values and the trailing zeros of large or trimmed ones.
  char DigitAt(int index) const {
    return index >= 0 && index < static_cast<int>(digits.size()) ? digits[static_cast<std::size_t>(index)] : '0';
  }

  bool IsZero() const { return digits.find_first_not_of('0') == std::string::npos; }

  void TrimTrailingZeros() {
    const std::size_t last = digits.find_last_not_of('0');
    digits.resize(last == std::string::npos ? 0 : last + 1);
  }
};

std::string FixedText(const Decimal& d, int decimals, bool thousands) {
  std::string whole;
  if (d.point <= 0) {
    whole = "0";
  } else {
    for (int i = 0; i < d.point; ++i) whole += d.DigitAt(i);
  }
  if (thousands) {
    for (int at = static_cast<int>(whole.size()) - 3; at > 0; at -= 3) whole.insert(static_cast<std::size_t>(at), 1, ',');
  }
  if (decimals > 0) {
    whole += '.';
    for (int i = 0; i < decimals; ++i) whole += d.DigitAt(d.point + i);
  }
  return whole;
}

std::string Mantissa(const Decimal& d, int significant) {
  std::string out(1, d.DigitAt(0));
  if (significant > 1) {
    out += '.';
    for (int i = 1; i < significant; ++i) out += d.DigitAt(i);
  }
  return out;
}

std::string FloatText(double value, char type, int precision) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  Decimal d(std::fabs(value));
  std::string body;
  switch (type) {
    case 'F':
    case 'N': {
      const int decimals = precision == kNone ? 2 : std::min(precision, kMaxFloatPrecision);
      d.RoundTo(d.point + decimals);
      body = FixedText(d, decimals, type == 'N');
      break;
    }
    case 'E': {
      const int significant = precision == kNone ? 15 : std::clamp(precision, 1, kMaxFloatPrecision);
      if (value != 0) d.RoundTo(significant);
      // Read after rounding, since a carry moves point: 9996 with precision 3 becomes 1.00E+004.
      const int exponent = value != 0 ? d.point - 1 : 0;
      body = Mantissa(d, significant) + (exponent < 0 ? "E-" : "E+") + fmt::format("{:03d}", std::abs(exponent));
      break;
    }
    default: {  // 'G'
      const int significant = precision == kNone ? 15 : std::clamp(precision, 1, kMaxFloatPrecision);
      // Fifteen digits by default drop the tail of binary fractions: 0.1, whose 17 digits are
      // 10000000000000001, gives 0.1.
      d.RoundTo(significant);
      d.TrimTrailingZeros();
      if (d.digits.empty()) {
        body = "0";
        break;
      }
      // Fixed while the integer digits fit the precision and the rounded
      // value is at least 0.00001 (0.1 x 10^-4).
      if (d.point <= significant && d.point >= -4) {
        // 1234.5 has five digits left and point 4, so one decimal; 1E14 has one digit and point
        // 15, so none, while 1E15 takes the exponent form.
        body = FixedText(d, std::max(0, static_cast<int>(d.digits.size()) - d.point), false);
      } else {
        const int exponent = d.point - 1;
        body = Mantissa(d, static_cast<int>(d.digits.size())) + "E" + std::to_string(exponent);
      }
      break;
    }
  }
  // A value that rounds to zero is written without a sign.
  const bool negative = std::signbit(value) && !d.IsZero();
  return negative ? "-" + body : body;
}

std::string ZeroFill(std::string digits, int precision) {
  if (precision > static_cast<int>(digits.size())) digits.insert(0, static_cast<std::size_t>(precision) - digits.size(), '0');
  return digits;
}

class Formatter {
 public:
  Formatter(std::string_view format, const FormatArg* args, std::size_t count)
      : format_(format), args_(args), count_(count) {}

  std::string Run() {
    std::string out;
    RunInto(out);
    return out;
  }

  void RunInto(std::string& out) {
    // Room for the literal text and every text argument, so that the
    // common line is built in one allocation.
    std::size_t room = format_.size();
    for (std::size_t i = 0; i < count_; ++i) {
      std::string_view text;
      room += args_[i].text(text) ? text.size() : 20;
    }
    // The text is appended, so what out already holds counts too; after a throw, the part written
    // so far stays in it.
    out.reserve(out.size() + room);
    std::size_t pos = 0;
    while (pos < format_.size()) {
      const std::size_t percent = format_.find('%', pos);
      if (percent == std::string_view::npos) {
        out.append(format_, pos);
        break;
      }
      out.append(format_, pos, percent - pos);
      pos = percent + 1;
      if (pos < format_.size() && format_[pos] == '%') {
        out += '%';
        ++pos;
        continue;
      }
      Conversion(pos, out);
    }
  }

 private:
  [[noreturn]] void Fail() const {
    throw EConvertError("Format '" + std::string(format_) + "' invalid or incompatible with argument");
  }

  const FormatArg& NextArg() {
    if (next_ >= count_) Fail();
    // One cursor serves values and '*' alike, so %*d needs the width in the list before the
    // number.
    return args_[next_++];
  }

  int64_t IntegerArg() {
    const auto* value = std::get_if<int64_t>(&NextArg().value());
    if (!value) Fail();
    return *value;
  }

  // Digits or "*" at pos; kNone when there are neither.
  int Number(std::size_t& pos) {
    if (pos < format_.size() && format_[pos] == '*') {
      ++pos;
      const int64_t value = IntegerArg();
      if (value > kMaxWidth) Fail();
      // A negative '*' counts as absent, so as a precision it ends up as 0.
      return value < 0 ? kNone : static_cast<int>(value);
    }
    if (pos >= format_.size() || format_[pos] < '0' || format_[pos] > '9') return kNone;
    int value = 0;
    while (pos < format_.size() && format_[pos] >= '0' && format_[pos] <= '9') {
      value = value * 10 + (format_[pos++] - '0');
      // Checked at each digit, so value cannot overflow an int however long the run of digits is.
      if (value > kMaxWidth) Fail();
    }
    return value;
  }

  // A leading number is ambiguous until the character after it is seen: %2:s selects the third
  // argument, while in %2d it is the width.
  void Conversion(std::size_t& pos, std::string& out) {
    int first = Number(pos);
    if (pos < format_.size() && format_[pos] == ':') {
      ++pos;
      if (first == kNone) Fail();
      // The cursor stays moved: after %0:s a plain %s takes the second argument. An index beyond
      // the list fails in NextArg.
      next_ = static_cast<std::size_t>(first);
      first = kNone;
    }
    bool left = false;
    int width = first;
    if (width == kNone) {
      if (pos < format_.size() && format_[pos] == '-') {
        left = true;
        ++pos;
      }
      width = Number(pos);
    }
    int precision = kNone;
    if (pos < format_.size() && format_[pos] == '.') {
      ++pos;
      precision = Number(pos);
      if (precision == kNone) precision = 0;
    }
    if (pos >= format_.size()) Fail();
    const char type = static_cast<char>(format_[pos] >= 'a' && format_[pos] <= 'z' ? format_[pos] - 32 : format_[pos]);
    ++pos;

    if (type == 'S') {
      // Text goes straight into the result, without a copy of its own.
      std::string_view text;
      if (!NextArg().text(text)) Fail();
      if (precision != kNone && precision < static_cast<int>(text.size()))
        text = text.substr(0, static_cast<std::size_t>(precision));
      Pad(out, text, width, left);
      return;
    }
    // An integer without a width is written without a temporary string; the text must match that
    // of the 'D' case in Convert.
    if (type == 'D' && width == kNone) {
      const int64_t value = IntegerArg();
      // Negating as unsigned also covers the lowest int64_t, whose magnitude has no signed form.
      const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
      char digits[24];
      const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, magnitude);
      (void)ec;  // 24 characters hold every 64-bit value
      const std::size_t count = static_cast<std::size_t>(end - digits);
      if (value < 0) out += '-';
      if (precision > static_cast<int>(count)) out.append(static_cast<std::size_t>(precision) - count, '0');
      out.append(digits, count);
      return;
    }
    const std::string text = Convert(type, precision);
    Pad(out, text, width, left);
  }

  // The text in its width: blanks on the left, or on the right with "-".
  static void Pad(std::string& out, std::string_view text, int width, bool left) {
    const std::size_t fill =
        width > static_cast<int>(text.size()) ? static_cast<std::size_t>(width) - text.size() : 0;
    if (!left) out.append(fill, ' ');
    out.append(text);
    if (left) out.append(fill, ' ');
  }

  std::string Convert(char type, int precision) {
    switch (type) {
      case 'D': {
        const int64_t value = IntegerArg();
        const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        return (value < 0 ? "-" : "") + ZeroFill(std::to_string(magnitude), precision);
      }
      case 'U':
      case 'X': {
        const FormatArg& arg = NextArg();
        const auto* value = std::get_if<int64_t>(&arg.value());
        if (!value) Fail();
        // A negative argument shows its bit pattern in the argument's width.
        const uint64_t bits = arg.is32Bit() ? static_cast<uint32_t>(*value) : static_cast<uint64_t>(*value);
        // -1 with X gives FFFFFFFF for a 32-bit argument and FFFFFFFFFFFFFFFF otherwise; %.4x of
        // 255 gives 00FF.
        return ZeroFill(type == 'U' ? std::to_string(bits) : fmt::format("{:X}", bits), precision);
      }
      case 'F':
      case 'N':
      case 'E':
      case 'G': {
        // An argument held as an integer is not converted: %f with one raises EConvertError, as
        // does %d with a double.
        const auto* value = std::get_if<double>(&NextArg().value());
        if (!value) Fail();
        return FloatText(*value, type, precision);
      }
      default:
        Fail();
    }
  }

  // Borrowed, like args_: both must outlive the formatter, which lives for one call.
  std::string_view format_;
  const FormatArg* args_;
  std::size_t count_;
  std::size_t next_ = 0;
};

}  // namespace

std::string Format(std::string_view format, const FormatArgs& args) {
  return Formatter(format, args.data(), args.size()).Run();
}

std::string Format(std::string_view format, std::initializer_list<FormatArg> args) {
  return Formatter(format, args.begin(), args.size()).Run();
}

void FormatTo(std::string& out, std::string_view format, const FormatArgs& args) {
  Formatter(format, args.data(), args.size()).RunInto(out);
}

void FormatTo(std::string& out, std::string_view format, std::initializer_list<FormatArg> args) {
  Formatter(format, args.begin(), args.size()).RunInto(out);
}

}  // namespace norvex
