#pragma once

// Text helpers on Windows-1252 strings, with the semantics of the classic
// runtime the system's texts were written for.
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

// Every occurrence of `from` replaced by `to` (`from` not empty).
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

std::string IntToStr(int64_t value);

// Upper-case hexadecimal with at least `digits` digits; a negative value is
// written as its 64-bit two's complement.
std::string IntToHex(int64_t value, int digits);

// The integer reader: optional blanks before the number, optional sign,
// decimal digits or "$" (or "0x") followed by hexadecimal digits. A
// hexadecimal text of exactly 8 (resp. 16) digits wraps to the two's
// complement value, as the classic reader does. Anything else, or a value out
// of range, raises EConvertError "'%s' is not a valid integer value".
int32_t StrToInt(std::string_view text);
int64_t StrToInt64(std::string_view text);
int32_t StrToIntDef(std::string_view text, int32_t defaultValue);
int64_t StrToInt64Def(std::string_view text, int64_t defaultValue);
bool TryStrToInt(std::string_view text, int32_t& value);
bool TryStrToInt64(std::string_view text, int64_t& value);

}  // namespace norvex
