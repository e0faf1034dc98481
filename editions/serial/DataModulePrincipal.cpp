/*
 * Gives the shared controller base the serial edition's fixed choices: log name and folder,
 * command thread, request class, device and technology codes and the topic read. The overrides use
 * no state, so their answers do not vary between calls. ProgramaWexlor spells out the same values,
 * so a change here has to be made there too.
 */
#include "editions/serial/DataModulePrincipal.h"

#include <utility>

#include "contracts/device/DBDispositivos_Intf.h"
#include "editions/serial/DataModuleSerial.h"
#include "editions/serial/uProcessarSolicitacoesSerial.h"

namespace norvex::serial {

TDMPrincipal::TDMPrincipal(TAmbienteControle Ambiente)
    : TDMPrincipalBase(std::move(Ambiente), {"logDispositivoSerial", "Logs\\Pelmora\\Serial\\"}, true) {}

// Every command of a serial device runs in Wexlor's command thread, whatever
// the device kind.
TClasseThread TDMPrincipal::RetornaClasseThread(const std::string&) const { return ClasseThreadSerial(); }

std::string TDMPrincipal::RetornaIdentificadorDispositivo() const { return "14"; }

std::string TDMPrincipal::RetornaIdentificadorTecnologia() const { return "10"; }

// Builds a new list on each call, owned by the caller; its one entry must stay equal to
// RetornaIdentificadorDispositivo.
std::unique_ptr<contracts::device::ListaDispositivos> TDMPrincipal::RetornaListaDispositivos() const {
  std::unique_ptr<contracts::device::ListaDispositivos> lista = contracts::device::ListaDispositivos::Create();
  lista->Add("14");
  return lista;
}

TClasseSolicitacoes TDMPrincipal::RetornaClasseProcessarSolicitacoes() const {
  return ClasseSolicitacoes<TProcessarSolicitacoesSerial>();
}

std::string TDMPrincipal::RetornaTopicoLeitura() const { return "SerialPelmora"; }

}  // namespace norvex::serial
