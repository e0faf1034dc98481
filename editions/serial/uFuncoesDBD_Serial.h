#pragma once

// The remote operations only the serial edition sends: the statistics
// records, the firmware version and the configuration checksum. Each one
// queues one request with an empty Receiver and returns.
#include <cstdint>
#include <string>

#include "contracts/device/DBDispositivos_Intf_Fwd.h"
#include "messaging/IGerenteComunicacao.h"

namespace norvex {

// The device kind of the serial edition's reports.
inline constexpr const char* kDispositivoSerial = "14";

// "DBDispositivos" / "InformarDadosEstatisticos": the records as the object
// "Estatistico"; TipoBaixa false for a telemetry record, true for a
// download. The list stays the caller's. Raises what the send raises.
void InformarDadosEstatisticos(IGerenteComunicacao& Gerente, const contracts::device::ListaEstatisticosAVLS& Estatistico,
                               const std::string& NumeroSerie, const std::string& IdentificadorDispositivo,
                               const std::string& Tecnologia, bool TipoBaixa);
// "DBDispositivos" / "SerialAtualizarVersaoFirmware".
void SerialAtualizarVersaoFirmware(IGerenteComunicacao& Gerente, const std::string& NumeroSerie,
                                   const std::string& Versao, const std::string& Serial);
// "DBDispositivos" / "SerialVerificarCRCCG".
void SerialVerificarCRCCG(IGerenteComunicacao& Gerente, const std::string& NumeroSerie, const std::string& Tecnologia,
                          int32_t CRC);

}  // namespace norvex
