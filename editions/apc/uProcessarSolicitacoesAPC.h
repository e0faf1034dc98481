#pragma once

// TProcessarSolicitacoesAPC: Tandrel's request thread. The controller's
// dispatcher serves every function but three, which both editions' request
// threads serve alike (TProcessarSolicitacoesEdicao) with Tandrel's values:
// its event downloads, the order of its bodies' members, the passenger
// counters' device-message thread.
#include "editions/common/uSolicitacoesComum.h"

namespace norvex {

class TProcessarSolicitacoesAPC : public TProcessarSolicitacoesEdicao {
 public:
  using TProcessarSolicitacoesEdicao::TProcessarSolicitacoesEdicao;

 protected:
  const TEdicaoSolicitacoes& Edicao() const override;
};

}  // namespace norvex
