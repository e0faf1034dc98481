#pragma once

// A dynamically typed value with the type tags of the classic variant: the
// contracts carry it in Variant fields and lists, and remote requests carry
// their parameter values as variants.
//
// Equality and conversion to text follow the classic rules as far as the
// system uses them: Null equals only Null; Empty equals the zero of the other
// side (0, "", False); numbers compare by value whatever their width; texts
// compare exactly; a text against a number or a Boolean compares by the value
// the text reads as (and is unequal when it reads as none). The text of a
// value is its classic VarToStr text: "" for Empty and Null, decimal integers,
// doubles with up to 15 significant digits and ".", date-times in the process
// format, "True"/"False", wide text converted to Windows-1252.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "platform/DateTime.h"
#include "platform/Exceptions.h"

namespace norvex {

NORVEX_DECLARE_EXCEPTION(EVariantError, Exception);
// "Could not convert variant of type (%s) into type (%s)"
NORVEX_DECLARE_EXCEPTION(EVariantTypeCastError, EVariantError);
// "Arithmetic overflow occurred" when a value does not fit the wanted type.
NORVEX_DECLARE_EXCEPTION(EVariantOverflowError, EVariantError);

enum class VarType : uint8_t {
  Empty,       // unassigned
  Null,
  SmallInt,    // 16-bit signed
  Integer,     // 32-bit signed
  Double,
  Date,        // TDateTime
  Boolean,
  ShortInt,    // 8-bit signed
  Byte,        // 8-bit unsigned
  Word,        // 16-bit unsigned
  LongWord,    // 32-bit unsigned
  Int64,
  String,      // single-byte (Windows-1252) text
  WideString,  // UTF-16 text
};

// The classic name of a type tag ("Empty", "Integer", "OleStr" ...).
std::string_view VarTypeName(VarType type);

class Variant {
 public:
  Variant() noexcept = default;  // Empty
  Variant(int32_t value) : type_(VarType::Integer), value_(static_cast<int64_t>(value)) {}
  Variant(int64_t value) : type_(VarType::Int64), value_(value) {}
  Variant(double value) : type_(VarType::Double), value_(value) {}
  Variant(bool value) : type_(VarType::Boolean), value_(value) {}
  Variant(std::string value) : type_(VarType::String), value_(std::move(value)) {}
  Variant(std::string_view value) : type_(VarType::String), value_(std::string(value)) {}
  Variant(const char* value) : type_(VarType::String), value_(std::string(value ? value : "")) {}

  static Variant Null();
  static Variant FromDateTime(TDateTime value);
  static Variant FromWide(std::u16string value);
  static Variant FromShortInt(int8_t value);
  static Variant FromSmallInt(int16_t value);
  static Variant FromByte(uint8_t value);
  static Variant FromWord(uint16_t value);
  static Variant FromLongWord(uint32_t value);

  VarType Type() const noexcept { return type_; }
  bool IsEmpty() const noexcept { return type_ == VarType::Empty; }
  bool IsNull() const noexcept { return type_ == VarType::Null; }
  // Every integer tag, Double and Date.
  bool IsNumeric() const noexcept;
  bool IsInteger() const noexcept;  // the integer tags only
  bool IsText() const noexcept { return type_ == VarType::String || type_ == VarType::WideString; }

  // Conversions. Empty converts to 0, "" or False; Null converts only to
  // text (""); anything else that cannot be converted raises
  // EVariantTypeCastError, a value out of range EVariantOverflowError.
  // Doubles become integers by rounding half to even, as the classic
  // conversion does; True is -1 as a number.
  int32_t AsInteger() const;
  int64_t AsInt64() const;
  double AsDouble() const;
  TDateTime AsDateTime() const;
  bool AsBoolean() const;
  std::string AsString() const;  // the VarToStr text
  std::u16string AsWideString() const;

  friend bool operator==(const Variant& a, const Variant& b);

 private:
  Variant(VarType type, int64_t value) : type_(type), value_(value) {}
  int64_t ToInt64(VarType wanted) const;
  [[noreturn]] void RaiseCast(VarType wanted) const;

  VarType type_ = VarType::Empty;
  std::variant<std::monostate, int64_t, double, bool, std::string, std::u16string> value_;
};

}  // namespace norvex
