#include "messaging/Json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Win1252.h"

namespace norvex::json {

namespace {

enum class Preparo { Pronto, Escapes, Fundo };

// Prepares a body for the parser: raw control characters inside strings
// (a NUL from modified UTF-8, a tab a peer did not escape) become \u00XX
// escapes, as a lenient reader takes them; nesting deeper than the limit is
// refused before the parser sees it, so a hostile body cannot drive its
// recursion (Fundo). Without `out` it only looks, and tells at the first
// such character that the body needs escapes (Escapes); with `out` it
// writes the prepared body there.
Preparo PrepareForParser(std::string_view utf8, std::string* out) {
  static const char kHex[] = "0123456789ABCDEF";
  if (out != nullptr) {
    out->clear();
    out->reserve(utf8.size());
  }
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      } else if (byte < 0x20) {
        if (out == nullptr) return Preparo::Escapes;
        *out += "\\u00";
        *out += kHex[byte >> 4];
        *out += kHex[byte & 0x0F];
        continue;
      }
      if (out != nullptr) *out += c;
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (++depth > kMaxJsonDepth) return Preparo::Fundo;
        break;
      case ']':
      case '}':
        --depth;
        break;
      default:
        break;
    }
    if (out != nullptr) *out += c;
  }
  return Preparo::Pronto;
}

// Writes a string's wire form; `ansi` reads the text as Windows-1252 bytes,
// each byte above 7F written as the UTF-8 of its character, otherwise it is
// UTF-8 already and goes as it stands.
template <bool ansi>
void WriteText(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  const auto plain = [](unsigned char c) {
    return c >= 0x20 && c != '"' && c != '\\' && c != '/' && (!ansi || c < 0x80);
  };
  out += '"';
  std::size_t at = 0;
  while (at < text.size()) {
    // The bytes written as they are go a run at a time.
    std::size_t end = at;
    while (end < text.size() && plain(static_cast<unsigned char>(text[end]))) ++end;
    out.append(text, at, end - at);
    if (end == text.size()) break;
    const auto c = static_cast<unsigned char>(text[end]);
    at = end + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c >= 0x80) {
          AppendUtf8(out, Win1252ToUnicode(c));
        } else {  // the other control characters
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0x0F];
        }
    }
  }
  out += '"';
}

void WriteString(std::string& out, std::string_view utf8) { WriteText<false>(out, utf8); }

void WriteValue(std::string& out, const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      out += "null";
      break;
    case Value::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      break;
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float:
      out += FormatNumber(value.get<double>());
      break;
    case Value::value_t::string:
      WriteString(out, value.get_ref<const std::string&>());
      break;
    case Value::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        WriteValue(out, element);
      }
      out += ']';
      break;
    }
    case Value::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        WriteString(out, it.key());
        out += ':';
        WriteValue(out, it.value());
      }
      out += '}';
      break;
    }
    case Value::value_t::binary:
      out += "null";
      break;
  }
}

[[noreturn]] void ThrowOutOfRange(double number) {
  throw EConvertError(Format("'%s' is not a valid integer value", {FormatNumber(number)}));
}

}  // namespace

std::optional<Value> Parse(std::string_view text) {
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    text.remove_prefix(3);
  }
  auto ler = [](std::string_view pronto) -> std::optional<Value> {
    Value parsed = Value::parse(pronto.begin(), pronto.end(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
  };
  // A body of plain UTF-8 whose control characters are escaped, as peers
  // write it, is read where it lies: a large one is not copied.
  if (IsWellFormedUtf8(text)) {
    const Preparo preparo = PrepareForParser(text, nullptr);
    if (preparo == Preparo::Fundo) return std::nullopt;
    if (preparo == Preparo::Pronto) return ler(text);
  }
  // Modified UTF-8, CESU-8 and any broken sequence become plain UTF-8 the
  // parser accepts; every character is kept for the wide texts, and the
  // single-byte ones pass the code page as they are read.
  std::string prepared;
  if (PrepareForParser(NormalizeUtf8(text), &prepared) == Preparo::Fundo) return std::nullopt;
  return ler(prepared);
}

std::string Write(const Value& value) {
  std::string out;
  WriteValue(out, value);
  return out;
}

void AppendString(std::string& out, std::string_view utf8) { WriteString(out, utf8); }
void AppendAnsiString(std::string& out, std::string_view win1252) { WriteText<true>(out, win1252); }
void AppendNumber(std::string& out, double value) { out += FormatNumber(value); }

std::string FormatNumber(double value) {
  if (!std::isfinite(value) || value == 0.0) return "0";
  // A whole number of at most 15 digits is its digits: the general form
  // below gives the same text, at the cost of a printf.
  if (std::fabs(value) < 1e15 && std::trunc(value) == value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<int64_t>(value)).ptr;
    return std::string(digits, end);
  }

  // 15 significant digits, rounded: d.dddddddddddddde[+-]x
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.14e", value);
  std::string_view text(buffer);
  std::string sign;
  if (text.front() == '-') {
    sign = "-";
    text.remove_prefix(1);
  }
  const auto ePos = text.find('e');
  std::string digits;
  for (char c : text.substr(0, ePos)) {
    if (c != '.') digits += c;
  }
  const int exponent = std::atoi(std::string(text.substr(ePos + 1)).c_str());
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string out = sign;
  if (exponent < -4 || exponent >= 15) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'E';
    out += std::to_string(exponent);
  } else if (exponent >= 0) {
    const std::size_t integerDigits = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= integerDigits) {
      out += digits;
      out.append(integerDigits - digits.size(), '0');
    } else {
      out.append(digits, 0, integerDigits);
      out += '.';
      out.append(digits, integerDigits);
    }
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  }
  return out;
}

Value NewObject() { return Value::object(); }
Value NewList() { return Value::array(); }
Value String(std::string_view win1252) { return Value(Win1252ToUtf8(win1252)); }
Value WideString(std::u16string_view text) { return Value(Utf16ToUtf8(text)); }
Value Number(double value) { return Value(value); }

void Add(Value& object, std::string_view win1252Name, Value value) {
  object[Win1252ToUtf8(win1252Name)] = std::move(value);
}

void Append(Value& list, Value value) { list.push_back(std::move(value)); }

void ThrowInvalidCast() { throw EInvalidCast("Invalid class typecast"); }

const Value* Member(const Value& object, std::string_view win1252Name) {
  if (!object.is_object()) ThrowInvalidCast();
  auto it = object.find(Win1252ToUtf8(win1252Name));
  return it == object.end() ? nullptr : &*it;
}

bool HasMember(const Value& object, std::string_view win1252Name) { return Member(object, win1252Name) != nullptr; }

std::string AsString(const Value& value) {
  if (!value.is_string()) ThrowInvalidCast();
  return Utf8ToWin1252(value.get_ref<const std::string&>());
}

std::u16string AsWideString(const Value& value) {
  if (!value.is_string()) ThrowInvalidCast();
  return Utf8ToUtf16(value.get_ref<const std::string&>());
}

double AsNumber(const Value& value) {
  if (!value.is_number()) ThrowInvalidCast();
  return value.get<double>();
}

int32_t AsInteger(const Value& value) {
  const double number = std::trunc(AsNumber(value));
  if (number < static_cast<double>(std::numeric_limits<int32_t>::min()) ||
      number > static_cast<double>(std::numeric_limits<int32_t>::max())) {
    ThrowOutOfRange(number);
  }
  return static_cast<int32_t>(number);
}

int64_t AsInt64(const Value& value) {
  // Integers the text holds exactly are taken exactly.
  if (value.is_number_unsigned()) {
    const auto unsignedValue = value.get<uint64_t>();
    if (unsignedValue > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      ThrowOutOfRange(static_cast<double>(unsignedValue));
    }
    return static_cast<int64_t>(unsignedValue);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  const double number = std::trunc(AsNumber(value));
  // 2^63 itself does not fit; the largest double below it does.
  if (number < -9223372036854775808.0 || number >= 9223372036854775808.0) ThrowOutOfRange(number);
  return static_cast<int64_t>(number);
}

std::string ReadString(const Value& object, std::string_view win1252Name) {
  const Value* member = Member(object, win1252Name);
  return member ? AsString(*member) : std::string();
}

std::u16string ReadWideString(const Value& object, std::string_view win1252Name) {
  const Value* member = Member(object, win1252Name);
  return member ? AsWideString(*member) : std::u16string();
}

double ReadNumber(const Value& object, std::string_view win1252Name) {
  const Value* member = Member(object, win1252Name);
  return member ? AsNumber(*member) : 0.0;
}

int32_t ReadInteger(const Value& object, std::string_view win1252Name) {
  const Value* member = Member(object, win1252Name);
  return member ? AsInteger(*member) : 0;
}

int64_t ReadInt64(const Value& object, std::string_view win1252Name) {
  const Value* member = Member(object, win1252Name);
  return member ? AsInt64(*member) : 0;
}

}  // namespace norvex::json
