#pragma once

// The statistics records of the serial devices: decoders of the two record
// layouts into the contract record TEstatisticoAVLS. Plain functions; they
// run on the calling device-message or command thread.
#include <memory>
#include <string>
#include <string_view>

#include "contracts/device/DBDispositivos_Intf_Fwd.h"
#include "editions/common/uDecodificacao.h"

namespace norvex {

// One record of type "02" (80 bytes, no position) or "03" (96 bytes, with
// position); Dados starts with the record type byte, Tipo is that type as
// two hexadecimal digits. Every error after the record is created is logged
// on Contexto.Logger as the exception line
// "ProcessarPontoEstatisticoParcial[<NumeroSerie>]: <step>"; the record then
// comes back with Processado false. The caller owns the record and keeps it
// only when Processado is true.
std::unique_ptr<contracts::device::TEstatisticoAVLS> ProcessarPontoEstatisticoParcial(
    const TContextoDecodificador& Contexto, const std::string& NumeroSerie, std::string_view Dados,
    const std::string& Tipo);

// One 64-byte record. A record too short for its date bytes raises
// EConvertError to the caller before any record exists; any later error is
// logged as the exception line "ProcessarPontoEstatistico" and the record
// comes back with Processado false.
std::unique_ptr<contracts::device::TEstatisticoAVLS> ProcessarPontoEstatistico(const TContextoDecodificador& Contexto,
                                                                               const std::string& NumeroSerie,
                                                                               std::string_view Dados);

}  // namespace norvex
