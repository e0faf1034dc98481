#pragma once

// The remote operations only the passenger-counter edition sends: the
// events, the firmware version and the configuration checksum. Each one
// queues one request with an empty Receiver and returns.
#include <cstdint>
#include <string>

#include "contracts/device/DBDispositivos_Intf_Fwd.h"
#include "messaging/IGerenteComunicacao.h"

namespace norvex {

// The device kind of the passenger counters' reports.
inline constexpr const char* kDispositivoAPC = "28";

// "DBDispositivos" / "APCInserirEventos": the events as the object
// "ListaEventos"; TipoBaixa false for an event list of one message, the
// command's for a download. The list stays the caller's. Raises what the
// send raises.
void APCInserirEventos(IGerenteComunicacao& Gerente, const std::string& NumeroSerie, const std::string& Tecnologia,
                       const std::string& IdentificadorDispositivo,
                       const contracts::device::ListaAPCEventos& ListaEventos, const std::string& InformacaoAdicional,
                       bool TipoBaixa);
// "DBDispositivos" / "APCAtualizarVersaoFirmware".
void APCAtualizarVersaoFirmware(IGerenteComunicacao& Gerente, const std::string& NumeroSerie,
                                const std::string& Versao, const std::string& Serial);
// "DBDispositivos" / "APCVerificarCRCCG".
void APCVerificarCRCCG(IGerenteComunicacao& Gerente, const std::string& NumeroSerie, const std::string& Tecnologia,
                       int32_t CRC);

}  // namespace norvex
