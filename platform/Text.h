#pragma once

// Text helpers on Windows-1252 strings, with the semantics of the classic
// runtime the system's texts were written for.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace norvex {

// Removes every character of code 0 to 32 at both ends (or one end).
std::string Trim(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);

// Case mapping of ASCII and of the Windows-1252 letters (à..þ <-> À..Þ,
// š/Š, œ/Œ, ž/Ž, ÿ/Ÿ); other bytes are kept.
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);

// Equality without regard to case (ASCII plus the Windows-1252 letters).
bool SameText(std::string_view a, std::string_view b);

// Every occurrence of `from` replaced by `to`, left to right without
// overlaps; an empty `from` leaves the text as it is.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

std::string IntToStr(int64_t value);

// A text from outside as an error message quotes it: between single quotes,
// whole when it has at most kQuotedTextMax characters; a longer one by its
// first kQuotedTextMax between the quotes, then "... (" + its length +
// " caracteres)", so that a huge text makes no huge message.
inline constexpr std::size_t kQuotedTextMax = 64;
std::string QuotedText(std::string_view text);

// The hexadecimal digits by value, upper case: the one table every
// hexadecimal writer uses.
inline constexpr char kHexDigits[] = "0123456789ABCDEF";
// The value of one hexadecimal digit of either case; -1 for any other byte.
int HexDigitValue(char c);

// Upper-case hexadecimal with at least `digits` digits; a negative value is
// written as its 64-bit two's complement.
std::string IntToHex(int64_t value, int digits);

// The integer reader: optional blanks (spaces) before the number, optional
// sign, decimal digits or "$" (or "0x") followed by hexadecimal digits.
// Decimal values must lie in the signed range. A hexadecimal value may use
// the whole unsigned range of the width and is taken as two's complement, as
// the classic reader does: "$FFFFFFFF" reads as -1 for 32 bits,
// "$FFFFFFFFFFFFFFFF" as -1 for 64 bits, "$100000000" is out of the 32-bit
// range; leading zeros do not count. Anything else (trailing blanks
// included), or a value out of range, raises EConvertError
// "%s is not a valid integer value" with the text as QuotedText gives it.
// A text read as a Boolean: "True" or "False" in any case, or a decimal
// number with one optional sign and an optional exponent (true when it is
// not 0); blanks and tabs around it are allowed. False, and the value left
// as it was, for anything else.
bool TryTextToBoolean(std::string_view text, bool& value);

int32_t StrToInt(std::string_view text);
int64_t StrToInt64(std::string_view text);
int32_t StrToIntDef(std::string_view text, int32_t defaultValue);
int64_t StrToInt64Def(std::string_view text, int64_t defaultValue);
bool TryStrToInt(std::string_view text, int32_t& value);
bool TryStrToInt64(std::string_view text, int64_t& value);

}  // namespace norvex
