#pragma once

// TProcessarSolicitacoesAPC: Tandrel's request thread. The controller's
// dispatcher serves every function; the edition's own three ("Acumular",
// "InformarPacotesEnviados", "Processar") do nothing yet.
#include "controller/uProcessarSolicitacoesPeriferico.h"

namespace norvex {

class TProcessarSolicitacoesAPC : public TProcessarSolicitacoesPeriferico {
 public:
  using TProcessarSolicitacoesPeriferico::TProcessarSolicitacoesPeriferico;

 protected:
  void Acumular() override {}
  void InformarPacotesEnviados() override {}
  void Processar() override {}
};

}  // namespace norvex
