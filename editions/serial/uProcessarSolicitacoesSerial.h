#pragma once

// TProcessarSolicitacoesSerial: Wexlor's request thread. The controller's
// dispatcher serves every function but three, which both editions' request
// threads serve alike (TProcessarSolicitacoesEdicao) with Wexlor's values:
// its alarm downloads, the order of its bodies' members, the serial
// device-message thread.
#include "editions/common/uSolicitacoesComum.h"

namespace norvex {

class TProcessarSolicitacoesSerial : public TProcessarSolicitacoesEdicao {
 public:
  using TProcessarSolicitacoesEdicao::TProcessarSolicitacoesEdicao;

 protected:
  const TEdicaoSolicitacoes& Edicao() const override;
};

}  // namespace norvex
