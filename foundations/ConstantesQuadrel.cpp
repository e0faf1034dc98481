/*
 * Converts packet bytes to and from integers, hexadecimal text and packed digits, and reads
 * badges, coordinates and device dates. The integer readers share BigEndian and the writers share
 * IntParaBytes, so width limits are checked in one place for each direction. A number that does
 * not fit its target raises EConvertError rather than being cut.
 */
#include "foundations/ConstantesQuadrel.h"

#include <limits>

#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "platform/Win1252.h"

namespace norvex {

using namespace norvex::literals;

namespace {

[[noreturn]] void InvalidInteger(std::string_view text) {
  throw EConvertError(QuotedText(text) + " is not a valid integer value");
}

// The big-endian value of the bytes, refused (with the hexadecimal text the
// reader would have seen) when empty or wider than maxBytes significant bytes.
uint64_t BigEndian(std::string_view dados, size_t maxBytes) {
  // Leading zeros do not count towards the width: 00 00 00 01 02 gives 258 with a limit of 4,
  // while 01 00 00 00 00 is refused. Input of zeros alone gives 0.
  size_t first = 0;
  while (first < dados.size() && dados[first] == '\0') ++first;
  if (dados.empty() || dados.size() - first > maxBytes) InvalidInteger("$" + BytesParaHexa(dados));
  uint64_t value = 0;
  for (size_t i = first; i < dados.size(); ++i) value = (value << 8) | static_cast<unsigned char>(dados[i]);
  return value;
}

}  // namespace

std::string NomeTipoMensagem(uint8_t Codigo) {
  // The position in the table is the code, so a new name goes at the end; Telemetria is 3, the
  // number the statistics decoder passes as kTipoTelemetria.
  static constexpr std::string_view kNomes[] = {
      "Desconhecido",  "Macro",       "Histórico"_ansi,      "Telemetria",          "RFID",
      "Alarme",        "Mifare",      "APC",                 "ReceberAlarme",       "Periodico",
      "LocalizacaoStatus", "ProcessarPonto", "ProcessarPontoAtual", "ProcessarPontoTeclado",
      "ProcessarPontoSeat", "StatusKBD"};
  if (Codigo >= std::size(kNomes)) return std::string();
  return std::string(kNomes[Codigo]);
}

std::string BytesParaHexa(std::string_view Dados) {
  std::string hexa;
  AnexarHexa(hexa, Dados);
  return hexa;
}

void AnexarHexa(std::string& Texto, std::string_view Dados) {
  Texto.reserve(Texto.size() + Dados.size() * 2);
  for (char c : Dados) {
    // Without the cast a byte from $80 up could be negative and index before kHexDigits.
    const auto b = static_cast<unsigned char>(c);
    Texto += kHexDigits[b >> 4];
    Texto += kHexDigits[b & 0x0F];
  }
}

std::string HexaParaBytes(std::string_view Hexa) {
  std::string bytes(Hexa.size() / 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    const int high = HexDigitValue(Hexa[2 * i]);
    const int low = HexDigitValue(Hexa[2 * i + 1]);
    if (high < 0 || low < 0) InvalidInteger("$" + std::string(Hexa.substr(2 * i, 2)));
    bytes[i] = static_cast<char>((high << 4) | low);
  }
  return bytes;
}

int32_t BytesParaInt(std::string_view Dados) {
  // Only a full four-byte value can turn negative: FF FF FF FE is -2, but FF FF is 65535.
  return static_cast<int32_t>(static_cast<uint32_t>(BigEndian(Dados, 4)));
}

int64_t BytesParaInt64(std::string_view Dados) { return static_cast<int64_t>(BigEndian(Dados, 8)); }

std::string IntParaBytes(int32_t Valor, int32_t Qtde) {
  // A field's width is fixed by the packet: a value that needs more bytes is
  // refused instead of shifting every byte after it.
  const int64_t valor = Valor;
  bool cabe;
  if (Qtde < 0) {
    cabe = false;
  } else if (Qtde == 0) {
    cabe = valor == 0;
  } else if (Qtde >= 4) {
    cabe = true;
  } else {
    const int bits = 8 * Qtde;
    // Takes the signed and the unsigned range together: one byte accepts -128 to 255, and -1 and
    // 255 both give $FF.
    cabe = valor >= -(int64_t{1} << (bits - 1)) && valor <= (int64_t{1} << bits) - 1;
  }
  if (!cabe) throw EConvertError(Format("Valor %d não cabe em %d byte(s)"_ansi, {Valor, Qtde}));

  // The check above has refused a negative Qtde, which as size_t would ask for a huge string.
  std::string bytes(static_cast<size_t>(Qtde), '\0');
  for (int32_t i = 0; i < Qtde; ++i) {
    const int shift = 8 * (Qtde - 1 - i);
    // Beyond the value's own 64 bits only its sign remains.
    const int64_t part = shift < 64 ? (valor >> shift) : (valor < 0 ? -1 : 0);
    bytes[static_cast<size_t>(i)] = static_cast<char>(part & 0xFF);
  }
  return bytes;
}

std::string IntParaBytes1(int32_t Valor) { return IntParaBytes(Valor, 1); }
std::string IntParaBytes2(int32_t Valor) { return IntParaBytes(Valor, 2); }
std::string IntParaBytes4(int32_t Valor) { return IntParaBytes(Valor, 4); }

std::string TextoParaByte(std::string_view Texto) {
  // The text "255" gives the same byte as the empty one.
  if (Texto.empty()) return std::string(1, '\xFF');
  return IntParaBytes1(StrToInt(Texto));
}

std::string TextoParaBCD(std::string_view Digitos, int32_t Tamanho) {
  std::string d(Digitos);
  if (const size_t open = d.find('('); open != std::string::npos) d.erase(open, 1);
  if (const size_t close = d.find(')'); close != std::string::npos) d.erase(close, 1);
  for (char c : d) {
    if (c < '0' || c > '9') InvalidInteger(std::string(1, c));
  }

  const size_t tamanho = Tamanho > 0 ? static_cast<size_t>(Tamanho) : 0;
  // Dropping digits would send another number than the one asked for.
  if (d.size() > 2 * tamanho)
    throw EConvertError(Format("Dígitos %s não cabem em %d byte(s)"_ansi, {QuotedText(Digitos), Tamanho}));

  // Starts as all $FF so that the bytes after the digits are already padded: "(11)987" in 4 bytes
  // gives 11 98 7F FF.
  std::string bytes(tamanho, '\xFF');
  for (size_t i = 0; i < d.size(); i += 2) {
    const int high = d[i] - '0';
    const int low = i + 1 < d.size() ? d[i + 1] - '0' : 0x0F;
    bytes[i / 2] = static_cast<char>((high << 4) | low);
  }
  return bytes;
}

// The 8th byte is tested first: nine bytes with zero there and $FF at the end give the digits, not
// fourteen zeros. Bytes 01 to 07 followed by 00 and one more give "07060504030201".
std::string IdentificarCracha(std::string_view Dados) {
  if (Dados.size() >= 9 && Dados[7] == '\0') {
    // Bytes 1..7, least significant first, written most significant first.
    std::string id;
    id.reserve(14);
    for (int i = 6; i >= 0; --i) {
      const auto b = static_cast<unsigned char>(Dados[static_cast<size_t>(i)]);
      id += kHexDigits[b >> 4];
      id += kHexDigits[b & 0x0F];
    }
    return id;
  }
  if (Dados.size() == 9 && static_cast<unsigned char>(Dados[8]) == 0xFF) return std::string(14, '0');
  return std::string(Dados);
}

std::string IdentificarCrachaRecebido(std::string_view Dados) {
  std::string id = IdentificarCracha(Dados);
  // Only the text form hands the bytes back unchanged: the binary forms
  // give 14 digits of bytes that held a zero byte or were 9 long.
  if (id == Dados) return Trim(id);
  return id;
}

int32_t CoordenadaParaMicrograus(int32_t Valor) {
  // Held in 64 bits, since 5 * Valor can overflow 32.
  const int64_t cinco = int64_t{5} * Valor;
  int64_t q = cinco / 3;  // truncated toward zero
  const int64_t resto = cinco % 3;
  // A remainder of 2 is two thirds and rounds away from zero, while 1 is dropped. Valor 1 gives 5
  // / 3 = 1 rest 2, so q becomes 2 and the result -2; Valor 2 gives 3 rest 1 and the result -3.
  if (resto == 2) ++q;
  if (resto == -2) --q;
  const int64_t micrograus = -q;
  if (micrograus < std::numeric_limits<int32_t>::min() || micrograus > std::numeric_limits<int32_t>::max())
    throw EConvertError(Format("Coordenada %d não cabe em 32 bits"_ansi, {Valor}));
  return static_cast<int32_t>(micrograus);
}

TDateTime DataHoraDispositivo(int Ano, int Mes, int Dia, int Hora, int Minuto, int Segundo) {
  const TDateTime data = EncodeDate(Ano, Mes, Dia);
  const TDateTime dataHora = data + EncodeTime(Hora, Minuto, Segundo, 0);
  // A date in 2050 is returned as it is; 2099-08-22 becomes 1999-08-22 and then 2019-04-07.
  if (Ano <= 2050) return dataHora;
  return IncDay(IncYear(dataHora, -100), 7168);
}

}  // namespace norvex
