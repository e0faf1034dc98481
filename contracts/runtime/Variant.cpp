/*
 * Converts dynamically typed values between their types and compares them. Every integer tag keeps
 * its number as int64_t, and Date shares the double slot with Double, so the tag alone tells such
 * values apart. Conversions to an integer run through ToInt64, while text of either encoding first
 * becomes Windows-1252 through AsString and is then parsed. Tag and stored alternative must always
 * agree, because std::get throws on a mismatch.
 */
#include "contracts/runtime/Variant.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/Format.h"
#include "platform/Text.h"
#include "platform/Win1252.h"

namespace norvex {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// A decimal number with "." as separator and an optional exponent, blanks
// allowed around it.
bool TryParseDouble(std::string_view text, double& value) {
  text = TrimBlanks(text);
  // std::from_chars accepts a leading minus but no plus, so the plus is dropped here.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // The whole text must be consumed, so "12abc" fails although 12 was parsed. The isfinite test
  // turns away "inf" and "nan", which from_chars accepts.
  return error == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

std::string WideToWin1252(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  // The loop ends only because NextUtf16CodePoint moves `at` forward. A character outside the code
  // page becomes '?', so this direction can lose text.
  while (at < text.size()) {
    const int byte = UnicodeToWin1252(NextUtf16CodePoint(text, at));
    out += byte < 0 ? '?' : static_cast<char>(byte);
  }
  return out;
}

// The cast to unsigned char matters for bytes from 0x80 up, which are negative where char is
// signed.
std::u16string Win1252ToWide(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  // Every code point of the code page lies in the basic plane.
  for (char c : text) out += static_cast<char16_t>(Win1252ToUnicode(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string_view VarTypeName(VarType type) {
  switch (type) {
    case VarType::Empty: return "Empty";
    case VarType::Null: return "Null";
    case VarType::SmallInt: return "Smallint";
    case VarType::Integer: return "Integer";
    case VarType::Double: return "Double";
    case VarType::Date: return "Date";
    case VarType::Boolean: return "Boolean";
    case VarType::ShortInt: return "ShortInt";
    case VarType::Byte: return "Byte";
    case VarType::Word: return "Word";
    case VarType::LongWord: return "LongWord";
    case VarType::Int64: return "Int64";
    case VarType::String: return "String";
    case VarType::WideString: return "OleStr";
  }
  return "Unknown";
}

Variant Variant::Null() {
  Variant v;
  v.type_ = VarType::Null;
  return v;
}

Variant Variant::FromDateTime(TDateTime value) {
  // Goes through the double constructor, then corrects the tag from Double to Date.
  Variant v(value);
  v.type_ = VarType::Date;
  return v;
}

Variant Variant::FromWide(std::u16string value) {
  Variant v;
  v.type_ = VarType::WideString;
  v.value_ = std::move(value);
  return v;
}

// These factories widen to int64_t and keep the width only in the tag, so a LongWord of 4294967295
// stays positive.
Variant Variant::FromShortInt(int8_t value) { return Variant(VarType::ShortInt, value); }
Variant Variant::FromSmallInt(int16_t value) { return Variant(VarType::SmallInt, value); }
Variant Variant::FromByte(uint8_t value) { return Variant(VarType::Byte, value); }
Variant Variant::FromWord(uint16_t value) { return Variant(VarType::Word, value); }
Variant Variant::FromLongWord(uint32_t value) { return Variant(VarType::LongWord, value); }

bool Variant::IsInteger() const noexcept {
  switch (type_) {
    case VarType::SmallInt:
    case VarType::Integer:
    case VarType::ShortInt:
    case VarType::Byte:
    case VarType::Word:
    case VarType::LongWord:
    case VarType::Int64:
      return true;
    default:
      return false;
  }
}

bool Variant::IsNumeric() const noexcept { return IsInteger() || type_ == VarType::Double || type_ == VarType::Date; }

// Being noreturn, it lets the conversions end in a failing branch without returning a value.
void Variant::RaiseCast(VarType wanted) const {
  throw EVariantTypeCastError(
      Format("Could not convert variant of type (%s) into type (%s)", {VarTypeName(type_), VarTypeName(wanted)}));
}

int64_t Variant::AsInt64() const { return ToInt64(VarType::Int64); }

// `wanted` does not affect the result; it only names the target type in the error, so a failed
// AsInteger reports Integer rather than Int64.
int64_t Variant::ToInt64(VarType wanted) const {
  if (IsInteger()) return std::get<int64_t>(value_);
  double number = 0;
  switch (type_) {
    case VarType::Empty: return 0;
    case VarType::Boolean: return std::get<bool>(value_) ? -1 : 0;
    case VarType::Double:
    case VarType::Date: number = std::get<double>(value_); break;
    case VarType::String:
    case VarType::WideString: {
      const std::string text = AsString();
      int64_t whole = 0;
      // Whole numbers are tried first because a double is exact only up to 2^53:
      // "9007199254740993" would lose its last digit. A text such as "2.5" falls through to the
      // double and rounds to 2.
      if (TryStrToInt64(text, whole)) return whole;
      if (!TryParseDouble(text, number)) RaiseCast(wanted);
      break;
    }
    // Null is the only tag that gets here, as the integer tags returned at the top.
    default: RaiseCast(wanted);
  }
  // Round half to even, as the classic conversion does.
  const double rounded = std::nearbyint(number);
  // The upper bound is exclusive because 2^63 is exact as a double but one more than int64_t
  // holds. Written as a negated range, the test also catches NaN, for which both comparisons are
  // false.
  if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0))
    throw EVariantOverflowError("Arithmetic overflow occurred");
  return static_cast<int64_t>(rounded);
}

int32_t Variant::AsInteger() const {
  const int64_t value = ToInt64(VarType::Integer);
  // The range is checked after rounding, so 2147483647.5 becomes 2147483648 and overflows.
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
    throw EVariantOverflowError("Arithmetic overflow occurred");
  return static_cast<int32_t>(value);
}

double Variant::AsDouble() const {
  if (IsInteger()) return static_cast<double>(std::get<int64_t>(value_));
  switch (type_) {
    case VarType::Empty: return 0;
    case VarType::Boolean: return std::get<bool>(value_) ? -1 : 0;
    case VarType::Double:
    case VarType::Date: return std::get<double>(value_);
    case VarType::String:
    case VarType::WideString: {
      double number = 0;
      if (!TryParseDouble(AsString(), number)) RaiseCast(VarType::Double);
      return number;
    }
    default: RaiseCast(VarType::Double);
  }
}

TDateTime Variant::AsDateTime() const {
  if (IsText()) {
    const std::string text = AsString();
    TDateTime value = 0;
    // Date text takes precedence; only when that fails is the text read as a plain number of days.
    if (TryStrToDateTime(text, value)) return value;
    if (TryParseDouble(text, value)) return value;
    RaiseCast(VarType::Date);
  }
  // Raised here so that the error names Date; AsDouble would refuse Null too, but name Double.
  if (type_ == VarType::Null) RaiseCast(VarType::Date);
  return AsDouble();
}

bool Variant::AsBoolean() const {
  if (IsInteger()) return std::get<int64_t>(value_) != 0;
  switch (type_) {
    case VarType::Empty: return false;
    case VarType::Boolean: return std::get<bool>(value_);
    case VarType::Double:
    case VarType::Date: return std::get<double>(value_) != 0;
    case VarType::String:
    case VarType::WideString: {
      bool value = false;
      if (!TryTextToBoolean(AsString(), value)) RaiseCast(VarType::Boolean);
      return value;
    }
    default: RaiseCast(VarType::Boolean);
  }
}

std::string Variant::AsString() const {
  // Has a result for every tag and raises no cast error of its own, Null included. Callers for
  // which Null must fail therefore check the tag before asking for the text.
  if (IsInteger()) return IntToStr(std::get<int64_t>(value_));
  switch (type_) {
    case VarType::Empty:
    case VarType::Null: return std::string();
    case VarType::Boolean: return std::get<bool>(value_) ? "True" : "False";
    case VarType::Double: return Format("%g", {std::get<double>(value_)});
    case VarType::Date: return DateTimeToStr(std::get<double>(value_));
    case VarType::String: return std::get<std::string>(value_);
    case VarType::WideString: return WideToWin1252(std::get<std::u16string>(value_));
    default: return std::string();
  }
}

std::u16string Variant::AsWideString() const {
  // Wide text is returned untouched, since the detour through Windows-1252 would turn unmapped
  // characters into '?'.
  if (type_ == VarType::WideString) return std::get<std::u16string>(value_);
  return Win1252ToWide(AsString());
}

// The order of the tests matters. Null is settled first because AsDouble further down raises on
// it, then Empty, then text, which leaves only numbers and Booleans for the end.
bool operator==(const Variant& a, const Variant& b) {
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
  if (a.IsEmpty() && b.IsEmpty()) return true;
  if (a.IsEmpty() || b.IsEmpty()) {
    const Variant& other = a.IsEmpty() ? b : a;
    if (other.IsText()) return other.AsString().empty();
    if (other.Type() == VarType::Boolean) return !std::get<bool>(other.value_);
    return other.AsDouble() == 0;
  }
  if (a.IsText() && b.IsText()) {
    // Two wide texts are compared as UTF-16; in the code page, different unmapped characters would
    // all become '?' and look equal.
    if (a.Type() == VarType::WideString && b.Type() == VarType::WideString)
      return std::get<std::u16string>(a.value_) == std::get<std::u16string>(b.value_);
    return a.AsString() == b.AsString();
  }
  if (a.IsText() || b.IsText()) {
    const Variant& text = a.IsText() ? a : b;
    const Variant& other = a.IsText() ? b : a;
    if (other.Type() == VarType::Boolean) {
      bool value = false;
      // The Try functions make unreadable text simply unequal, where AsBoolean or AsDouble would
      // raise.
      return TryTextToBoolean(text.AsString(), value) && value == std::get<bool>(other.value_);
    }
    double number = 0;
    return TryParseDouble(text.AsString(), number) && number == other.AsDouble();
  }
  if (a.Type() == VarType::Boolean && b.Type() == VarType::Boolean)
    return std::get<bool>(a.value_) == std::get<bool>(b.value_);
  // Compared as integers to stay exact: 9007199254740992 and 9007199254740993 are the same number
  // once converted to double.
  if (a.IsInteger() && b.IsInteger()) return std::get<int64_t>(a.value_) == std::get<int64_t>(b.value_);
  // What remains are mixed pairs and doubles. True counts as -1 here, so it equals the number -1
  // and not 1.
  return a.AsDouble() == b.AsDouble();
}

}  // namespace norvex
