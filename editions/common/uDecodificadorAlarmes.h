#pragma once

// The alarm lists of both editions' devices: the decoder into the contract
// list Lista_AlarmesV2. A plain function; it runs on the calling request,
// device-message or command thread.
#include <memory>
#include <string>
#include <string_view>

#include "contracts/device/DBDispositivos_Intf_Fwd.h"
#include "editions/common/uDecodificacao.h"

namespace norvex {

// An alarm-list packet (byte 2 the header type, records from byte 5) as a
// new list owned by the caller. Traces go to Contexto.Logger; times are
// resolved by its time-zone look-up, and an alarm without a date (or whose
// date cannot be resolved) takes Contexto.Agora. A packet that cannot be
// decoded to its end gives an empty list and an error line.
std::unique_ptr<contracts::device::Lista_AlarmesV2> ProcessarAlarmeV2(const TContextoDecodificador& Contexto,
                                                                      const std::string& NumeroSerie,
                                                                      std::string_view Pacote);

}  // namespace norvex
