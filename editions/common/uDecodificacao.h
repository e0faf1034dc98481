#pragma once

// What the device-record decoders of both editions share: the surroundings
// they log to, ask for time-zone offsets and read the time from. The
// conversions of device coordinates and dates are foundations'
// (ConstantesQuadrel).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundations/NorvexLogger.h"
#include "platform/DateTime.h"

namespace norvex {

class TDMControleDispositivo;

// The controller's services a decoder uses. The edition binds them to its
// controller; tests bind them to fakes. Every member must be set.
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
  // The controller's wall clock: the time a record without a date takes.
  std::function<TDateTime()> Agora;
};

// The surroundings bound to a controller: its main logger, its look-up and
// its clock. The controller outlives every use of the result.
TContextoDecodificador ContextoDecodificador(TDMControleDispositivo& Controle);

}  // namespace norvex
