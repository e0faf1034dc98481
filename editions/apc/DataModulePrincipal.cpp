/*
 * Answers the base controller's questions with fixed values: which thread class runs commands,
 * which request class serves the topic, and which identifiers apply. The methods read no state, so
 * their answers are the same at any time.
 */
#include "editions/apc/DataModulePrincipal.h"

#include <utility>

#include "contracts/device/DBDispositivos_Intf.h"
#include "editions/apc/DataModuleAPC.h"
#include "editions/apc/uProcessarSolicitacoesAPC.h"

namespace norvex::apc {

TDMPrincipal::TDMPrincipal(TAmbienteControle Ambiente)
    : TDMPrincipalBase(std::move(Ambiente), {"logDMControleDispositivo", "Logs\\Pelmora\\APC\\"}, false) {}

// The device kind is not looked at: every command runs in Tandrel's thread.
TClasseThread TDMPrincipal::RetornaClasseThread(const std::string&) const { return ClasseThreadAPC(); }

std::string TDMPrincipal::RetornaIdentificadorDispositivo() const { return "00"; }

std::string TDMPrincipal::RetornaIdentificadorTecnologia() const { return "10"; }

std::unique_ptr<contracts::device::ListaDispositivos> TDMPrincipal::RetornaListaDispositivos() const {
  std::unique_ptr<contracts::device::ListaDispositivos> lista = contracts::device::ListaDispositivos::Create();
  // The kind listed here is "12", whereas event reports carry kDispositivoAPC, "28"; the two are
  // not interchangeable. Each call builds a new list, which the caller owns.
  lista->Add("12");
  return lista;
}

TClasseSolicitacoes TDMPrincipal::RetornaClasseProcessarSolicitacoes() const {
  return ClasseSolicitacoes<TProcessarSolicitacoesAPC>();
}

std::string TDMPrincipal::RetornaTopicoLeitura() const { return "APCPelmora"; }

}  // namespace norvex::apc
