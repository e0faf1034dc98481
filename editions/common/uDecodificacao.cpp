/*
 * Binds a controller's logger, time-zone look-up and clock into the context that decoders receive.
 */
#include "editions/common/uDecodificacao.h"

#include "controller/DataModuleControleDispositivo.h"

namespace norvex {

TContextoDecodificador ContextoDecodificador(TDMControleDispositivo& Controle) {
  TContextoDecodificador contexto;
  contexto.Logger = Controle.Logger();
  // The controller is captured by reference, not kept alive.
  contexto.RetornaFusoServidor = [&Controle](const std::string& NumeroSerie, TDateTime DataHora, int32_t Latitude,
                                             int32_t Longitude, uint8_t Tipo) {
    return Controle.RetornaFusoServidor(NumeroSerie, DataHora, Latitude, Longitude, Tipo);
  };
  // The clock is read at each call, so a record gets the time of its decoding, not of this
  // binding.
  contexto.Agora = [&Controle] { return Controle.Ambiente().Agora(); };
  return contexto;
}

}  // namespace norvex
