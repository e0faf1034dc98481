#pragma once

// What the device-record decoders of both editions share: the surroundings
// they log to and ask for time-zone offsets, the conversion of device
// coordinates and the correction of device dates past 2050.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundations/NorvexLogger.h"
#include "platform/DateTime.h"

namespace norvex {

// The controller's services a decoder uses. The edition binds them to its
// controller; tests bind them to fakes. Both members must be set.
struct TContextoDecodificador {
  // The controller's main logger (DMPrincipal.Logger).
  std::shared_ptr<TNorvexLogger> Logger;
  // The controller's time-zone look-up: the offset in whole hours of the
  // device NumeroSerie at the given GMT instant and position (microdegrees),
  // for the message kind Tipo. It answers the default offset when it cannot
  // decide.
  std::function<int32_t(const std::string& NumeroSerie, TDateTime DataHora, int32_t Latitude, int32_t Longitude,
                        uint8_t Tipo)>
      RetornaFusoServidor;
};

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
