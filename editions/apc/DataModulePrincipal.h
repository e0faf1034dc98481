/*
 * Declares a controller that differs from TDMPrincipalBase in its constructor arguments and six
 * const overrides. It adds no fields, so everything that changes at run time lives in the base.
 */
#pragma once

// Tandrel's controller: the passenger counters' hook values and logger settings.
#include <memory>
#include <string>

#include "controller/DataModulePrincipal.h"

namespace norvex::apc {

class TDMPrincipal : public TDMPrincipalBase {
 public:
  explicit TDMPrincipal(TAmbienteControle Ambiente = {});

  // The argument has no effect on the answer: "12" and "28" get the same thread class.
  TClasseThread RetornaClasseThread(const std::string& IdentificadorDispositivo) const override;  // 1
  std::string RetornaIdentificadorDispositivo() const override;                                   // 2
  std::string RetornaIdentificadorTecnologia() const override;                                    // 3
  std::unique_ptr<contracts::device::ListaDispositivos> RetornaListaDispositivos() const override;  // 4
  TClasseSolicitacoes RetornaClasseProcessarSolicitacoes() const override;                        // 5
  std::string RetornaTopicoLeitura() const override;                                              // 6
};

}  // namespace norvex::apc
