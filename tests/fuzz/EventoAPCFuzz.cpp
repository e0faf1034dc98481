// The passenger counters' event-list decoder on any list.
//
// Input: the list as the device sends it.
// Checks: the decoder never raises and always hands back a list; every
// event has real local and GMT times, at most one entry per door, and the
// counts its fields can hold; the time-zone look-up is asked about real
// dates only.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "contracts/device/DBDispositivos_Intf.h"
#include "editions/apc/uDecodificadorEventosAPC.h"
#include "platform/DateTime.h"
#include "support/DecodificadorFuzz.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norvex;
  using namespace norvex::fuzz;
  const auto lista = ProcessarEventoAPC(ContextoFuzz(), "00000003", Bytes(data, size));
  if (!lista) Broken("no event list");
  for (int i = 0; i < lista->GetCount(); ++i) {
    const auto* evento = lista->GetItems(i);
    if (evento == nullptr) Broken("an empty slot in the event list");
    if (!RealDate(evento->DataHora()) || !RealDate(evento->DataHoraGMT())) Broken("an event time outside the calendar");
    if (evento->Serial_Sincronizacao() < 0 || evento->Serial_Sincronizacao() > 0xFFFF ||
        evento->QtdePessoas() < 0 || evento->QtdePessoas() > 0xFFFF)
      Broken("an event count its two bytes cannot hold");
    std::set<std::string> portas;
    const auto* informacoes = evento->GetInformacoes_Dinamicas();
    for (int j = 0; j < informacoes->GetCount(); ++j) {
      const auto* porta = informacoes->GetItems(j);
      if (!portas.insert(porta->Porta()).second || portas.size() > 5) Broken("a door twice, or a sixth door");
      if (porta->QtdeEntrada() < 0 || porta->QtdeEntrada() > 510 || porta->QtdeSaida() < 0 || porta->QtdeSaida() > 510)
        Broken("a door count its byte cannot hold");
    }
  }
  return 0;
}
