/*
 * Pins down the conversions between raw bytes, hexadecimal text, integers, BCD digits,
 * identifiers, coordinates and dates. B builds the byte strings, Invalid builds the expected
 * wording for text that is no number, and ConvertError runs a call and yields the message of the
 * EConvertError it raises. Where a table has an optional column, an empty one marks a row that
 * must raise, and the loop then checks the error instead of a result.
 */
#include "foundations/ConstantesQuadrel.h"

#include <gtest/gtest.h>

#include <climits>
#include <initializer_list>
#include <optional>

#include "platform/Exceptions.h"
#include "platform/Win1252.h"
#include "support/ExceptionText.h"

namespace norvex {
namespace {

using namespace norvex::literals;

// A byte string from byte values.
std::string B(std::initializer_list<int> bytes) {
  // Appending one char at a time keeps zero bytes, where building from a C string would stop at
  // the first.
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

auto ConvertError = [](auto&& f) { return test::MessageOf<EConvertError>(f); };

std::string Invalid(const std::string& text) { return "'" + text + "' is not a valid integer value"; }

TEST(ConstantesQuadrelTest, NomeTipoMensagem) {
  struct Case {
    int code;
    std::string_view name;
  };
  // Code 16, the first without a name, and 255, the largest a uint8_t can carry, give an empty
  // string and no error.
  const Case cases[] = {
      {0, "Desconhecido"},        {1, "Macro"},
      {2, "Histórico"_ansi},      {3, "Telemetria"},
      {4, "RFID"},                {5, "Alarme"},
      {6, "Mifare"},              {7, "APC"},
      {8, "ReceberAlarme"},       {9, "Periodico"},
      {10, "LocalizacaoStatus"},  {11, "ProcessarPonto"},
      {12, "ProcessarPontoAtual"}, {13, "ProcessarPontoTeclado"},
      {14, "ProcessarPontoSeat"}, {15, "StatusKBD"},
      {16, ""},                   {255, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(NomeTipoMensagem(static_cast<uint8_t>(c.code)), c.name) << c.code;
}

TEST(ConstantesQuadrelTest, BytesParaHexa) {
  struct Case {
    std::string bytes;
    const char* hex;
  };
  const Case cases[] = {
      {B({0x0A, 0xFF}), "0AFF"},
      {"", ""},
      {B({0x00}), "00"},
      {B({0x12, 0x34, 0xAB, 0xCD, 0xEF}), "1234ABCDEF"},
  };
  for (const Case& c : cases) EXPECT_EQ(BytesParaHexa(c.bytes), c.hex);
}

TEST(ConstantesQuadrelTest, HexaParaBytes) {
  struct Case {
    const char* hex;
    std::optional<std::string> bytes;  // nullopt: raises
    std::string error;
  };
  // Digits are taken in pairs from the left and an odd last one is dropped: ABC gives AB, and 7
  // alone gives nothing. Both characters of a pair must be hex digits, so "12 3" fails on its
  // second pair, " 3", and -1 is refused instead of being read as a negative number. The message
  // quotes just the failing pair.
  const Case cases[] = {
      {"ABC", B({0xAB}), ""},
      {"ff", B({0xFF}), ""},
      {"0aFf00", B({0x0A, 0xFF, 0x00}), ""},
      {"", "", ""},
      {"7", "", ""},
      {"0G", std::nullopt, Invalid("$0G")},
      {"12 3", std::nullopt, Invalid("$ 3")},
      {"-1", std::nullopt, Invalid("$-1")},
  };
  for (const Case& c : cases) {
    if (c.bytes) {
      EXPECT_EQ(HexaParaBytes(c.hex), *c.bytes) << c.hex;
    } else {
      EXPECT_EQ(ConvertError([&] { HexaParaBytes(c.hex); }), c.error) << c.hex;
    }
  }
}

TEST(ConstantesQuadrelTest, BytesParaInt) {
  struct Case {
    std::string bytes;
    std::optional<int32_t> value;  // nullopt: raises
    std::string error;
  };
  // Bytes are read highest first and leading zeros do not count, so five bytes starting with 0
  // still fit. Four significant bytes are taken as a bit pattern: FF FF FF FF is -1, while a lone
  // FF stays 255. A fifth significant byte raises, and so does empty input.
  const Case cases[] = {
      {B({0x01, 0x00}), 256, ""},
      {B({0xFF, 0xFF, 0xFF, 0xFF}), -1, ""},
      {B({0x00, 0x12, 0x34, 0x56, 0x78}), 305419896, ""},
      {B({0x00, 0xFF, 0xFF, 0xFF, 0xFF}), -1, ""},
      {B({0x80, 0x00, 0x00, 0x00}), INT32_MIN, ""},
      {B({0x7F, 0xFF, 0xFF, 0xFF}), INT32_MAX, ""},
      {B({0xFF}), 255, ""},
      {B({0x00}), 0, ""},
      {B({0x01, 0x00, 0x00, 0x00, 0x00}), std::nullopt, Invalid("$0100000000")},
      {"", std::nullopt, Invalid("$")},
  };
  for (const Case& c : cases) {
    if (c.value) {
      EXPECT_EQ(BytesParaInt(c.bytes), *c.value) << BytesParaHexa(c.bytes);
    } else {
      EXPECT_EQ(ConvertError([&] { BytesParaInt(c.bytes); }), c.error) << BytesParaHexa(c.bytes);
    }
  }
}

TEST(ConstantesQuadrelTest, BytesParaInt64) {
  struct Case {
    std::string bytes;
    std::optional<int64_t> value;  // nullopt: raises
    std::string error;
  };
  // Four FF bytes are positive here, 4294967295, where BytesParaInt gives -1. Nine bytes pass when
  // the first is 0 and raise when it is 1.
  const Case cases[] = {
      {B({0x01, 0x00, 0x00, 0x00, 0x00}), 4294967296LL, ""},
      {B({0xFF, 0xFF, 0xFF, 0xFF}), 4294967295LL, ""},
      {B({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), -1, ""},
      {B({0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}), INT64_MIN, ""},
      {B({0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}), std::nullopt, Invalid("$010000000000000000")},
      {"", std::nullopt, Invalid("$")},
  };
  for (const Case& c : cases) {
    if (c.value) {
      EXPECT_EQ(BytesParaInt64(c.bytes), *c.value) << BytesParaHexa(c.bytes);
    } else {
      EXPECT_EQ(ConvertError([&] { BytesParaInt64(c.bytes); }), c.error) << BytesParaHexa(c.bytes);
    }
  }
}

// The fixed-width form for Qtde 1, 2 and 4; nullptr for any other.
using FixedWidth = std::string (*)(int32_t);
FixedWidth FixedWidthOf(int32_t qtde) {
  switch (qtde) {
    case 1:
      return IntParaBytes1;
    case 2:
      return IntParaBytes2;
    case 4:
      return IntParaBytes4;
    default:
      return nullptr;
  }
}

TEST(ConstantesQuadrelTest, IntParaBytesKeepsTheFieldWidth) {
  struct Case {
    int32_t value;
    int32_t qtde;
    std::optional<std::string> bytes;  // nullopt: raises
  };
  // Each width accepts the signed and the unsigned range: one byte takes -128 to 255, two bytes
  // -32768 to 65535. So -1 and 65535 give the same two bytes, and the sign cannot be recovered
  // from them. Wider fields are filled on the left by sign, with 00 for 1 and FF for -2. Width 0
  // holds the value 0 and refuses 1.
  const Case cases[] = {
      {1, 2, B({0x00, 0x01})},
      {-1, 2, B({0xFF, 0xFF})},
      {255, 1, B({0xFF})},
      {-128, 1, B({0x80})},
      {65535, 2, B({0xFF, 0xFF})},
      {-32768, 2, B({0x80, 0x00})},
      {0x123456, 3, B({0x12, 0x34, 0x56})},
      {0x01020304, 4, B({0x01, 0x02, 0x03, 0x04})},
      {-1, 4, B({0xFF, 0xFF, 0xFF, 0xFF})},
      {INT32_MIN, 4, B({0x80, 0x00, 0x00, 0x00})},
      {1, 5, B({0x00, 0x00, 0x00, 0x00, 0x01})},
      {-2, 5, B({0xFF, 0xFF, 0xFF, 0xFF, 0xFE})},
      {0, 0, ""},
      {256, 1, std::nullopt},
      {-129, 1, std::nullopt},
      {65536, 2, std::nullopt},
      {-32769, 2, std::nullopt},
      {1, 0, std::nullopt},
      {0, -1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " in " + std::to_string(c.qtde));
    if (c.bytes) {
      EXPECT_EQ(IntParaBytes(c.value, c.qtde), *c.bytes);
      // The fixed-width functions must agree with the general one, in result here and in error
      // message below; other widths have no counterpart and skip the check.
      if (const FixedWidth fixed = FixedWidthOf(c.qtde)) {
        EXPECT_EQ(fixed(c.value), *c.bytes);
      }
    } else {
      const std::string expected = "Valor " + std::to_string(c.value) + std::string(" não cabe em "_ansi) +
                                   std::to_string(c.qtde) + " byte(s)";
      EXPECT_EQ(ConvertError([&] { IntParaBytes(c.value, c.qtde); }), expected);
      if (const FixedWidth fixed = FixedWidthOf(c.qtde)) {
        EXPECT_EQ(ConvertError([&] { fixed(c.value); }), expected);
      }
    }
  }
}

TEST(ConstantesQuadrelTest, TextoParaByte) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;  // nullopt: raises
    std::string error;
  };
  // Empty text is no error but gives FF, the same byte as 255. 300 is a valid integer that does
  // not fit, so it gets the width message, while abc is reported as no number.
  const Case cases[] = {
      {"", B({0xFF}), ""},
      {"65", B({0x41}), ""},
      {"$FF", B({0xFF}), ""},
      {"0", B({0x00}), ""},
      {"255", B({0xFF}), ""},
      {"300", std::nullopt, std::string("Valor 300 não cabe em 1 byte(s)"_ansi)},
      {"abc", std::nullopt, Invalid("abc")},
  };
  for (const Case& c : cases) {
    if (c.bytes) {
      EXPECT_EQ(TextoParaByte(c.text), *c.bytes) << c.text;
    } else {
      EXPECT_EQ(ConvertError([&] { TextoParaByte(c.text); }), c.error) << c.text;
    }
  }
}

TEST(ConstantesQuadrelTest, TextoParaBCD) {
  struct Case {
    const char* digits;
    int32_t tamanho;
    std::optional<std::string> bytes;  // nullopt: raises
    std::string error;
  };
  // Each byte takes two digits, the first in the high half, and unused halves are filled with F:
  // (011)1234 loses its parentheses and becomes 01 11 23 4F. One ( and one ) may stand anywhere,
  // even reversed, but a second ( raises. Two bytes hold four digits, so 12345 raises instead of
  // being cut.
  const Case cases[] = {
      {"(011)1234", 4, B({0x01, 0x11, 0x23, 0x4F}), ""},
      {"12", 3, B({0x12, 0xFF, 0xFF}), ""},
      {"", 2, B({0xFF, 0xFF}), ""},
      {"1(2)3", 2, B({0x12, 0x3F}), ""},
      {"1234", 2, B({0x12, 0x34}), ""},
      {")1(", 1, B({0x1F}), ""},
      {"", 0, "", ""},
      {"12-34", 3, std::nullopt, Invalid("-")},
      {"12 34", 3, std::nullopt, Invalid(" ")},
      {"+1", 1, std::nullopt, Invalid("+")},
      {"((12)", 2, std::nullopt, Invalid("(")},
      {"12345", 2, std::nullopt, std::string("Dígitos '12345' não cabem em 2 byte(s)"_ansi)},
  };
  for (const Case& c : cases) {
    if (c.bytes) {
      EXPECT_EQ(TextoParaBCD(c.digits, c.tamanho), *c.bytes) << c.digits;
    } else {
      EXPECT_EQ(ConvertError([&] { TextoParaBCD(c.digits, c.tamanho); }), c.error) << c.digits;
    }
  }
}

TEST(ConstantesQuadrelTest, IdentificarCracha) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string id;
  };
  const std::string eight = B({1, 2, 3, 4, 5, 6, 7, 8});
  const std::string nineNoDriver = B({1, 2, 3, 4, 5, 6, 7, 8, 0xFF});
  const std::string nineOther = B({1, 2, 3, 4, 5, 6, 7, 8, 0xFE});
  const std::string tenOther = B({1, 2, 3, 4, 5, 6, 7, 8, 0xFF, 0});
  // An 8th byte of 0 selects the binary form: the first seven bytes in reverse order as hex. This
  // check comes before the one on the 9th byte. Otherwise nine bytes ending in FF give fourteen
  // zeros, and input fitting neither form comes back unchanged, as the ten-byte row shows.
  const Case cases[] = {
      {"seven bytes, lowest first", B({1, 2, 3, 4, 5, 6, 7, 0, 0x33}), "07060504030201"},
      {"bytes after the 9th ignored", B({0xAB, 0, 0, 0, 0, 0, 0xFF, 0, 1, 2}), "FF0000000000AB"},
      {"8th byte 0 wins over 9th $FF", B({0, 0, 0, 0, 0, 0, 0x10, 0, 0xFF}), "10000000000000"},
      {"no driver", nineNoDriver, "00000000000000"},
      {"nine bytes, other 9th byte", nineOther, nineOther},
      {"eight bytes", eight, eight},
      {"ten bytes, 8th not 0", tenOther, tenOther},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(IdentificarCracha(c.bytes), c.id) << c.name;
}

TEST(ConstantesQuadrelTest, IdentificarCrachaRecebido) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string id;
  };
  // In the first row the 8th byte is 0, so 20 41 42 20 00 00 20 is reversed to 20000020424120. The
  // row giving AB C also has 0 as its 8th byte but is only eight bytes long, and is therefore
  // trimmed as text; the binary form needs a 9th byte.
  const Case cases[] = {
      // The binary forms see their zero and blank bytes: trimming first would
      // turn them into text.
      {"binary, blanks inside and around", B({0x20, 0x41, 0x42, 0x20, 0, 0, 0x20, 0, 0x20}), "20000020424120"},
      {"no driver", B({0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0xFF}), "00000000000000"},
      {"text form trimmed of blanks and zero bytes", B({0, 0x20, 'A', 'B', 0x20, 'C', 0x0D, 0}), "AB C"},
      {"text of blanks only", B({0x20, 0x09, 0x20}), ""},
      {"text untouched inside", "12345", "12345"},
  };
  for (const Case& c : cases) EXPECT_EQ(IdentificarCrachaRecebido(c.bytes), c.id) << c.name;
}

TEST(ConstantesQuadrelTest, CoordenadaParaMicrograus) {
  struct Case {
    int32_t raw;
    std::optional<int32_t> micro;  // nullopt: beyond 32 bits
  };
  // The result is the raw value times -5/3, rounded to the nearest integer: 600 gives -1000 and 2
  // gives -3. The sign flip makes the limits uneven: 1288490189 gives -2147483648, which still
  // fits, while its negative would give 2147483648, one more than an int32_t can hold.
  const Case cases[] = {
      {600, -1000},          {-600, 1000},          {1, -2},  // 1.67 rounded
      {2, -3},               {-1, 2},               {0, 0},
      {27980000, -46633333}, {1288490188, -2147483647},
      {1288490189, INT32_MIN},  // still 32 bits
      {-1288490189, std::nullopt},  {INT32_MIN, std::nullopt}, {INT32_MAX, std::nullopt},
  };
  for (const Case& c : cases) {
    if (c.micro) {
      EXPECT_EQ(CoordenadaParaMicrograus(c.raw), *c.micro) << c.raw;
    } else {
      EXPECT_TRUE(ConvertError([&] { CoordenadaParaMicrograus(c.raw); })) << c.raw;
    }
  }
}

TEST(ConstantesQuadrelTest, DataHoraDispositivo) {
  // Up to 2050 as encoded; later years 100 back and 7168 days on.
  EXPECT_DOUBLE_EQ(DataHoraDispositivo(2050, 12, 31, 23, 59, 59), EncodeDateTime(2050, 12, 31, 23, 59, 59, 0));
  // TDateTime counts days, so adding 7168 moves the date and leaves the 06:00 alone.
  EXPECT_DOUBLE_EQ(DataHoraDispositivo(2099, 3, 1, 6, 0, 0), EncodeDateTime(1999, 3, 1, 6, 0, 0, 0) + 7168);
  // Month 0 and hour 24 must raise instead of rolling into a neighbouring month or day.
  EXPECT_TRUE(ConvertError([] { DataHoraDispositivo(2026, 0, 5, 14, 45, 53); }));
  EXPECT_TRUE(ConvertError([] { DataHoraDispositivo(2026, 6, 15, 24, 0, 0); }));
}

}  // namespace
}  // namespace norvex
