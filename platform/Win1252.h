#pragma once

// Windows-1252 text. Every text inside the program is a std::string of
// Windows-1252 bytes; conversion to and from Unicode happens only at the
// edges (JSON, STOMP header values, the window). The table maps all 256 bytes:
// the five bytes Windows leaves undefined (81, 8D, 8F, 90, 9D) map to the C1
// controls U+0081 ... and back, so every byte survives a round trip.
#include <cstddef>
#include <string>
#include <string_view>

namespace norvex {

// The Unicode code point of a Windows-1252 byte.
char32_t Win1252ToUnicode(unsigned char byte);

// The Windows-1252 byte of a code point, or -1 when the code page has none.
int UnicodeToWin1252(char32_t codePoint);

// Appends the UTF-8 form of a code point (U+0000 .. U+10FFFF); a surrogate or
// a value above U+10FFFF has no UTF-8 form and is written as "?".
void AppendUtf8(std::string& out, char32_t codePoint);

// Windows-1252 bytes to UTF-8.
std::string Win1252ToUtf8(std::string_view text);

// UTF-8 to Windows-1252, leniently: modified UTF-8 (C0 80 for NUL) and CESU-8
// surrogate pairs are accepted; any invalid sequence and any code point the
// code page cannot hold becomes "?". An invalid sequence gives one "?" per
// maximal invalid subpart (the usual replacement rule): a truncated sequence
// is one "?", a stray or impossible byte is one "?" each; a lone surrogate
// (three bytes) is one "?"; a well-formed code point outside the code page,
// a CESU-8 pair included, is one "?".
std::string Utf8ToWin1252(std::string_view utf8);

// Whether the bytes are well-formed UTF-8 (no overlong form, no surrogate,
// nothing above U+10FFFF, neither modified UTF-8 nor CESU-8) holding at
// least one sequence of two bytes or more: text written as UTF-8 rather
// than in a single-byte code page, whose bytes above 7F seldom form such
// sequences.
bool IsMultibyteUtf8(std::string_view text);

// Whether the bytes are well-formed UTF-8 as IsMultibyteUtf8 reads it, ASCII
// alone included: NormalizeUtf8 gives them back unchanged.
bool IsWellFormedUtf8(std::string_view text);

// UTF-8 read with the leniency of Utf8ToWin1252 and written well-formed:
// modified UTF-8 NUL and CESU-8 pairs become their plain forms, each
// invalid subpart "?"; every code point is kept.
std::string NormalizeUtf8(std::string_view utf8);

// The code point of UTF-16 text at `at`, a surrogate pair joined; `at`
// moves past it. A surrogate without its partner is returned as it is.
char32_t NextUtf16CodePoint(std::u16string_view text, std::size_t& at);

// UTF-16 text (the contracts' wide strings) to UTF-8; a surrogate without
// its partner becomes "?".
std::string Utf16ToUtf8(std::u16string_view text);

// UTF-8 to UTF-16 with the lenient reading of Utf8ToWin1252 (modified UTF-8,
// CESU-8 pairs; "?" for each invalid subpart); every code point is kept,
// those beyond the basic plane as surrogate pairs.
std::u16string Utf8ToUtf16(std::string_view utf8);

namespace detail {
template <std::size_t N>
struct Utf8Literal {
  char bytes[N]{};
  std::size_t length = 0;
  consteval Utf8Literal(const char (&text)[N]);  // converts at compile time
};

// The converted bytes of one literal, in static storage.
template <Utf8Literal L>
struct Win1252Text {
  static constexpr Utf8Literal value = L;
  static constexpr std::string_view view{value.bytes, value.length};
};
}  // namespace detail

namespace literals {
// "Início"_ansi: a UTF-8 source literal as Windows-1252 bytes, converted at
// compile time (six bytes for "Início"). A character outside the code page
// fails to compile.
//
// The literal names a view in static storage rather than making a new one:
// clang 14 crashes when a note about a failed constant evaluation has to
// print a temporary made straight from a literal of this kind. Do not wrap
// a literal in std::string_view(...) either: that is such a temporary again,
// and the literal is a view already. The same crash can come when such a
// note prints a call that copies the literal, as clang may try when a table
// (an array, a vector) is initialised from strings made of literals, or
// when a string made of one is joined with + in a declaration: give the
// text a variable of its own first (`const std::string s = A("x"_ansi);`,
// `std::string s("x"_ansi); s += t;`) and build the table or the sum from
// that.
template <detail::Utf8Literal L>
consteval const std::string_view& operator""_ansi();
}  // namespace literals

}  // namespace norvex

#include "platform/Win1252Literal.inl"
