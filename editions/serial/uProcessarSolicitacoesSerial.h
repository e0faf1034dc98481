#pragma once

// TProcessarSolicitacoesSerial: Wexlor's request thread. The controller's
// dispatcher serves every function; the edition's own three are here:
// "Acumular" feeds a packet the tunnel collected to its download,
// "InformarPacotesEnviados" is read and changes nothing, "Processar" starts
// the thread that decodes one device message.
#include "controller/uProcessarSolicitacoesPeriferico.h"

namespace norvex {

class TProcessarSolicitacoesSerial : public TProcessarSolicitacoesPeriferico {
 public:
  using TProcessarSolicitacoesPeriferico::TProcessarSolicitacoesPeriferico;

 protected:
  void Acumular() override;
  void InformarPacotesEnviados() override;
  void Processar() override;
};

}  // namespace norvex
