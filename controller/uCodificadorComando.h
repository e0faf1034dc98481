#pragma once

// The command-template encoder and its helpers. A pending command carries a
// template, a text of key=value lines each ended by a carriage return: the
// retry interval, the number of fields, then five lines per field (scale,
// rounding, length, type, value). The encoder turns it into the bytes written
// to the device. The editions reuse the helpers on templates of their own.
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "platform/DateTime.h"
#include "platform/Exceptions.h"

namespace norvex {

NORVEX_DECLARE_EXCEPTION(EZeroDivide, Exception);

// The longest command the encoder builds; a template asking for more is a
// template error (it could only come from a broken field count or length).
inline constexpr size_t kTamanhoMaximoComando = 65535;

// Takes the next line's value off Texto: the text between the first "=" and
// the first carriage return, Texto keeping what follows that carriage return.
// Without a carriage return the value runs to the end and Texto stays as it
// is; without "=" the value starts at the first character; a first "=" past
// the first carriage return gives an empty value and consumes the line.
std::string ValorDoParametro(std::string& Texto);

// A scale a:b. a is the text before the first ":" (1 when it is no number),
// b at most 9 characters after it (1 when they are no number); without ":"
// a is 1 and b is read from the first 9 characters. b = 0 raises EZeroDivide.
struct TEscala {
  int64_t A = 1;
  int64_t B = 1;
};
TEscala CalcularEscala(std::string_view Texto);

// Escala × Valor rounded: down when Texto is exactly "P", up otherwise,
// computed exactly in integers. A result outside 32 bits raises EConvertError.
int32_t Arredondar(std::string_view Texto, const TEscala& Escala, int64_t Valor);

// "h:mm" as minutes (1:30 gives 90): the number before the first ":" times
// 60 plus the number of the (at most) two characters after it. Either part
// that is no number, or a result outside 32 bits, raises EConvertError. A
// value without ":" is returned unchanged.
std::string ConverterHoraMinutos(std::string_view Valor);

// One byte for "B", two for any other type; a value that does not fit raises.
std::string ValorParaBytes(std::string_view Tipo, int32_t Valor);

// The first character, then the byte of the rest's number ($FF for none):
// A12 gives A and $0C. An empty value raises EConvertError.
std::string CabecalhoComando(std::string_view Valor);

// Folds the accented letters of Portuguese (à â ê ô û ã õ á é í ó ú ç ü and
// their capitals) to their plain letters; other bytes pass unchanged.
std::string RemoverAcentos(std::string_view Texto);

// What the encoder made of a template. On a template error Erro holds the
// exception and Comando what was built up to the failing field.
struct TComandoCodificado {
  TDateTime IntervaloReconexao = 0;  // fraction of a day
  std::string Comando;
  std::exception_ptr Erro;
};

// Encodes a template. Two-digit years of "DH" fields are read as the process
// parser reads them (within 50 years of the installed clock's year);
// WeekNumberRollover shifts the dates as the devices with that fault need.
TComandoCodificado CodificarComando(std::string_view Parametros, bool WeekNumberRollover);

}  // namespace norvex
