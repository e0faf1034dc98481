#pragma once

// The JSON layer of the message bodies.
//
// Values are nlohmann::ordered_json (members keep the order they were added
// in). Strings inside a value are always UTF-8; the program's own texts are
// Windows-1252, so every builder and reader here converts at the edge.
//
// Reading is lenient about the bytes (modified UTF-8 and CESU-8 from JMS
// producers are accepted, a leading byte-order mark is skipped) and strict
// about the structure: a text that is not valid JSON, or that nests deeper
// than kMaxJsonDepth, reads as nothing.
//
// Writing is our own, because the wire form is fixed to the byte: compact,
// the escapes \" \\ \/ \b \t \n \f \r and \u00XX for the other control
// characters, everything else raw UTF-8, and numbers as doubles in the
// shortest general form with at most 15 significant digits ("." always).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace norvex::json {

using Value = nlohmann::ordered_json;

inline constexpr int kMaxJsonDepth = 64;

// Parses a body; nothing when it is not valid JSON.
std::optional<Value> Parse(std::string_view text);

// The wire form of a value.
std::string Write(const Value& value);
// Appends the wire form of a string (UTF-8) or of a number, as Write does.
void AppendString(std::string& out, std::string_view utf8);
// The same for a Windows-1252 text: AppendString of its UTF-8 form.
void AppendAnsiString(std::string& out, std::string_view win1252);
void AppendNumber(std::string& out, double value);

// A number as the wire writes it: 1.5, 2, 1E20, 0.0001, 1E-5,
// 46370.6537268519. NaN and infinities, which JSON cannot hold, are written
// as 0.
std::string FormatNumber(double value);

// Builders. Text arguments are Windows-1252.
Value NewObject();
Value NewList();
Value String(std::string_view win1252);
// A wide (UTF-16) text goes straight to UTF-8: every character is kept.
Value WideString(std::u16string_view text);
Value Number(double value);
void Add(Value& object, std::string_view win1252Name, Value value);
void Append(Value& list, Value value);

// Typed member readers with the rules of the request handlers: an absent
// member gives the default; a member of another JSON type (null included)
// raises EInvalidCast. Names are compared exactly.
bool HasMember(const Value& object, std::string_view win1252Name);
const Value* Member(const Value& object, std::string_view win1252Name);
std::string ReadString(const Value& object, std::string_view win1252Name);  // Windows-1252
std::u16string ReadWideString(const Value& object, std::string_view win1252Name);  // every character
double ReadNumber(const Value& object, std::string_view win1252Name);
// A number truncated toward zero; out of the 32-bit (64-bit) range raises
// EConvertError.
int32_t ReadInteger(const Value& object, std::string_view win1252Name);
int64_t ReadInt64(const Value& object, std::string_view win1252Name);

// The same conversions on a value itself.
std::string AsString(const Value& value);
std::u16string AsWideString(const Value& value);
double AsNumber(const Value& value);
int32_t AsInteger(const Value& value);
int64_t AsInt64(const Value& value);

// Raises EInvalidCast with the standard text.
[[noreturn]] void ThrowInvalidCast();

}  // namespace norvex::json
