#pragma once

// Conversions between device bytes and numbers or text, the names of the
// message kinds and the reading of a driver's badge. A device packet is a
// byte string (one char per byte, any value); numbers in packets are
// big-endian. Plain functions without state, safe from any thread.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/DateTime.h"

namespace norvex {

// Compass directions by octant: index 0 for no direction, then
// counter-clockwise from east.
inline constexpr std::array<std::string_view, 9> Direcoes = {"?", "E", "NE", "N", "NO", "O", "SO", "S", "SE"};

// Hemisphere suffix pairs.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> Hemisferios = {
    {{" W", " E"}, {" N", " S"}, {" S", " N"}, {" O", " L"}}};

// The name of a message kind (0..15); any other code has the empty name.
std::string NomeTipoMensagem(uint8_t Codigo);

// Two upper-case hexadecimal digits per byte; AnexarHexa appends them to Texto.
std::string BytesParaHexa(std::string_view Dados);
void AnexarHexa(std::string& Texto, std::string_view Dados);

// One byte per pair of hexadecimal digits (either case); an odd last digit is
// ignored. A pair that is not hexadecimal raises EConvertError.
std::string HexaParaBytes(std::string_view Hexa);

// The bytes as one big-endian number of at most 32 (64) significant bits,
// two's complement when the top bit of a full-width value is set. Empty
// input or a wider value raises EConvertError
// "'$<hex>' is not a valid integer value" (the text cut as QuotedText cuts it).
int32_t BytesParaInt(std::string_view Dados);
int64_t BytesParaInt64(std::string_view Dados);

// The widest field a caller may ask IntParaBytes or TextoParaBCD for when
// the width comes from outside the program (a command template received
// over the broker): both allocate the width they are given, so such a
// caller refuses a larger one before the call.
inline constexpr int32_t kMaximoBytesCampo = 255;

// Valor big-endian in exactly Qtde bytes (negative values in two's
// complement). A value outside -2^(8*Qtde-1) .. 2^(8*Qtde)-1 raises
// EConvertError "Valor %d não cabe em %d byte(s)". Qtde bytes are allocated
// as given: a width from outside is bounded by the caller (kMaximoBytesCampo).
std::string IntParaBytes(int32_t Valor, int32_t Qtde);
std::string IntParaBytes1(int32_t Valor);
std::string IntParaBytes2(int32_t Valor);
std::string IntParaBytes4(int32_t Valor);

// One byte from a number text (decimal or "$" hexadecimal); the empty text
// gives $FF, the unset value of the devices' tables.
std::string TextoParaByte(std::string_view Texto);

// Packed decimal digits in exactly Tamanho bytes: the first "(" and the first
// ")" are dropped, an odd count ends in nibble F, the bytes after the digits
// are $FF. A character that is not a decimal digit raises EConvertError
// "'%s' is not a valid integer value"; more than 2 * Tamanho digits raise
// EConvertError "Dígitos %s não cabem em %d byte(s)" with the digits as
// QuotedText gives them. Tamanho bytes are
// allocated as given: a width from outside is bounded by the caller
// (kMaximoBytesCampo).
std::string TextoParaBCD(std::string_view Digitos, int32_t Tamanho);

// The badge identifier of a packet's badge bytes: 14 hexadecimal digits of
// the first seven bytes (least significant first) when the 8th byte is 0 and
// there are at least 9; fourteen "0" for 9 bytes ending in $FF; otherwise the
// bytes unchanged.
std::string IdentificarCracha(std::string_view Dados);

// The badge identifier of a record's badge bytes as they were received: the
// binary forms are read from the bytes as they are (a zero or blank byte is
// part of them); any other badge, the text form, loses the characters of
// code 0 to 32 at both ends.
std::string IdentificarCrachaRecebido(std::string_view Dados);

// A device coordinate (signed minutes of arc x 10000) as the platform's
// microdegrees, negated: -round(v / 10000 / 60 * 1000000), that is
// -round(5v / 3), computed exactly (halves to even, though thirds never
// make one). A result beyond 32 bits raises EConvertError.
int32_t CoordenadaParaMicrograus(int32_t Valor);

// The GMT instant of a device's date and time (the year as 2000 + one
// byte): the date is encoded first, then the time of day, each raising
// EConvertError when out of range. A year after 2050 is moved back 100 years
// (same month and day, same time of day) and then forward 7168 days.
TDateTime DataHoraDispositivo(int Ano, int Mes, int Dia, int Hora, int Minuto, int Segundo);

}  // namespace norvex
