#pragma once

// The event lists of the passenger counters: the decoder into the contract
// list ListaAPCEventos. A plain function; it runs on the calling
// device-message or command thread.
#include <memory>
#include <string>
#include <string_view>

#include "contracts/device/DBDispositivos_Intf_Fwd.h"
#include "editions/common/uDecodificacao.h"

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

}  // namespace norvex
