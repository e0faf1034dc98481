#pragma once

// Wexlor's device messages: TProcessar with the serial devices' headers.
//   "c"      ends the device's running alarm downloads
//   "d"      one statistics record, reported as telemetry
//   "e"      a packet of a statistics download ("244")
//   "f", "h" an alarm packet: decoded at once, fed to a download, or the
//            first of a new one ("246")
//   $EE      firmware version and configuration checksum
// Any other header is only logged.
#include <cstdint>
#include <memory>
#include <string>

#include "editions/common/unProcessar.h"

namespace norvex {

class TProcessarSerial : public TProcessar {
 public:
  using TProcessar::TProcessar;

 protected:
  void ProcessarCabecalho(uint8_t Cabecalho) override;

 private:
  void ReceberDadosSerial(uint8_t Cabecalho);
  void AcumularEstatistico();
  void InformarEstatistico();
  void InformarLocalizacaoEStatus();
};

}  // namespace norvex
