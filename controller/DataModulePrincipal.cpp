/*
 * Turns one edition's data record into a controller. The constructor applies the record's logger
 * settings, creation and stop run the controller's part before the edition's, and the hooks answer
 * with copies from the record. The record is const after construction, so the hooks read it
 * without a lock.
 */
#include "controller/DataModulePrincipal.h"

#include <utility>

#include "contracts/device/DBDispositivos_Intf.h"

namespace norvex {

TDMPrincipal::TDMPrincipal(TEdicaoControle Edicao, TAmbienteControle Ambiente)
    : TDMControleDispositivo(std::move(Ambiente)), edicao_(std::move(Edicao)) {
  // The levels are set from the configuration at creation.
  Logger()->SetLogLevel(stDebug);
  // Reads edicao_, because the parameter Edicao has already been moved from.
  Logger()->SetPrefixo(edicao_.Logs.Prefixo);
  Logger()->SetDiretorio(edicao_.Logs.Diretorio);
  LogProcessar()->SetDiretorio(edicao_.Logs.Diretorio);
}

void TDMPrincipal::DataModuleCreate() {
  TDMControleDispositivo::DataModuleCreate();
  CriacaoEdicao();
}

void TDMPrincipal::DataModuleDestroy() {
  if (destruido_) return;
  // Marked before the work starts, so a second call arriving while the stop serves pending events
  // returns at once.
  destruido_ = true;
  TDMControleDispositivo::DataModuleDestroy();
  DestruicaoEdicao(edicao_.ServirEventosAoDestruir);
}

// The device identifier is ignored: one edition has one thread class.
TClasseThread TDMPrincipal::RetornaClasseThread(const std::string&) const { return edicao_.ClasseThread; }

std::string TDMPrincipal::RetornaIdentificadorDispositivo() const { return edicao_.IdentificadorDispositivo; }

std::string TDMPrincipal::RetornaIdentificadorTecnologia() const { return edicao_.IdentificadorTecnologia; }

std::unique_ptr<contracts::device::ListaDispositivos> TDMPrincipal::RetornaListaDispositivos() const {
  std::unique_ptr<contracts::device::ListaDispositivos> lista = contracts::device::ListaDispositivos::Create();
  lista->Add(edicao_.Dispositivo);
  return lista;
}

TClasseSolicitacoes TDMPrincipal::RetornaClasseProcessarSolicitacoes() const { return edicao_.ClasseSolicitacoes; }

std::string TDMPrincipal::RetornaTopicoLeitura() const { return edicao_.TopicoLeitura; }

}  // namespace norvex
