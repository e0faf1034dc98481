/*
 * Converts raw device coordinates and dates with two independent, stateless functions that raise
 * an exception when a value does not fit.
 */
#include "editions/serial/common/uDecodificacao.h"

#include <limits>

#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Win1252.h"

namespace norvex {

using namespace norvex::literals;

int32_t CoordenadaParaMicrograus(int32_t Valor) {
  // Widened first, since five times a 32-bit value can overflow.
  const int64_t cinco = int64_t{5} * Valor;
  int64_t q = cinco / 3;  // truncated toward zero
  // The remainder takes the sign of Valor, so each sign has its own correction: 4 gives 20,
  // quotient 6, remainder 2, hence 7 and a result of -7.
  const int64_t resto = cinco % 3;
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
  if (Ano <= 2050) return dataHora;
  // For example, 1 January 2099 becomes 1 January 1999, then 17 August 2018.
  return IncDay(IncYear(dataHora, -100), 7168);
}

}  // namespace norvex
