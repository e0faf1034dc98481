#pragma once

// What both editions' TDMPrincipal share: the edition's logger settings,
// the edition part of the creation (after the controller's) and of the stop.
// Each edition derives from it and fills the hooks.
#include <string>

#include "controller/DataModuleControleDispositivo.h"

namespace norvex {

// The main logger's prefix and the folder of the main logger and of
// LogProcessar.
struct TLogsEdicao {
  std::string Prefixo;
  std::string Diretorio;
};

class TDMPrincipalBase : public TDMControleDispositivo {
 public:
  // ServirEventosAoDestruir: the stop serves the pending events once
  // before it stores the window's position.
  TDMPrincipalBase(TAmbienteControle Ambiente, const TLogsEdicao& Logs, bool ServirEventosAoDestruir);

  void DataModuleCreate() override;
  void DataModuleDestroy() override;

 private:
  const bool servirEventosAoDestruir_;
  bool destruido_ = false;
};

}  // namespace norvex
