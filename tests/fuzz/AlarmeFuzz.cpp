// The alarm-list decoder on any packet, with the controller's time-zone
// resolver behind it.
//
// Input: one byte that picks the device (odd: the vehicle the resolver
// knows, even: one it does not), then the packet.
// Checks: the decoder never raises and always hands back a list; every
// alarm's times are real dates; decoding sends nothing.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "contracts/device/DBDispositivos_Intf.h"
#include "editions/common/uDecodificacao.h"
#include "editions/common/uDecodificadorAlarmes.h"
#include "platform/DateTime.h"
#include "support/ControleFuzz.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norvex;
  using namespace norvex::fuzz;
  if (size == 0) return 0;
  ControleFuzz& fuzz = Controle();
  fuzz.Limpar();
  const std::string numeroSerie = data[0] & 1 ? "00000003" : "00000099";

  const auto lista = ProcessarAlarmeV2(ContextoDecodificador(fuzz.Controle), numeroSerie, Bytes(data + 1, size - 1));
  if (!lista) Broken("no alarm list");
  for (int i = 0; i < lista->GetCount(); ++i) {
    const auto* alarme = lista->GetItems(i);
    if (alarme == nullptr) Broken("an empty slot in the alarm list");
    if (!RealDate(alarme->DataHora()))
      Broken("an alarm time outside the calendar: " + std::to_string(alarme->DataHora()));
    if (!std::isfinite(alarme->DataHoraGMT())) Broken("an alarm GMT time that is no number");
  }
  if (!fuzz.Gerente.Envios().empty()) Broken("decoding an alarm list sent a message");
  return 0;
}
