#include "controller/DataModulePrincipal.h"

#include <utility>

namespace norvex {

TDMPrincipalBase::TDMPrincipalBase(TAmbienteControle Ambiente, const TLogsEdicao& Logs, bool ServirEventosAoDestruir)
    : TDMControleDispositivo(std::move(Ambiente)), servirEventosAoDestruir_(ServirEventosAoDestruir) {
  // The levels are set from the configuration at creation.
  Logger()->SetLogLevel(stDebug);
  Logger()->SetPrefixo(Logs.Prefixo);
  Logger()->SetDiretorio(Logs.Diretorio);
  LogProcessar()->SetDiretorio(Logs.Diretorio);
}

void TDMPrincipalBase::DataModuleCreate() {
  TDMControleDispositivo::DataModuleCreate();
  CriacaoEdicao();
}

void TDMPrincipalBase::DataModuleDestroy() {
  if (destruido_) return;
  destruido_ = true;
  TDMControleDispositivo::DataModuleDestroy();
  DestruicaoEdicao(servirEventosAoDestruir_);
}

}  // namespace norvex
