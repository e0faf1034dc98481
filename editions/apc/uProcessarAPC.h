#pragma once

// Tandrel's device messages: TProcessar with the passenger counters' headers.
//   $0A      firmware version and configuration checksum
//   $1C      an event packet: decoded at once, fed to the device's running
//            download, or the first of a new one ("247")
//   "c"      ends the device's running alarm downloads ("245", "246"); an
//            event download goes on
//   "f", "g" only logged
// Any other header is one step line.
#include <cstdint>

#include "editions/common/unProcessar.h"

namespace norvex {

class TProcessarAPC : public TProcessar {
 public:
  using TProcessar::TProcessar;

 protected:
  void ProcessarCabecalho(uint8_t Cabecalho) override;

 private:
  void InformarLocalizacaoEStatus();
  void ReceberDadosAPC(uint8_t Cabecalho);
};

}  // namespace norvex
