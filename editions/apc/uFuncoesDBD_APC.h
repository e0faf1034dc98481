#pragma once

// The event lists of the passenger counters: the decoder into the contract
// list ListaAPCEventos, and the remote operations only the passenger-counter
// edition sends. Plain functions; they run on the calling device-message or
// command thread.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "contracts/device/DBDispositivos_Intf_Fwd.h"
#include "editions/common/uDecodificacao.h"
#include "messaging/IGerenteComunicacao.h"

namespace norvex {

// Decodes an event list: "[", the header byte, two bytes not read, then the
// event records back to back. Every field read writes one debug line
// "ProcessarEventoAPC[<NumeroSerie>].<text>" on Contexto.Logger between the
// routine's enter and leave lines. A record that cannot be decoded ends the
// decoding: it is left out, the records before it are kept, and the
// exception line "<last step line> [<hex of Dados>]" is written. The result
// is never missing, possibly empty, and the caller owns it.
std::unique_ptr<contracts::device::ListaAPCEventos> ProcessarEventoAPC(const TContextoDecodificador& Contexto,
                                                                       const std::string& NumeroSerie,
                                                                       std::string_view Dados);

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
