#pragma once

// Tandrel's command thread and its per-command data module. TThreadAPC
// builds the passenger counters' commands that need more than the template
// encoder: the event download "247" and the configuration table "256".
// After the tunnel dialogue it decodes what its download collected: alarms
// for "245" and "246", events for "247".
#include <memory>

#include "controller/DataModuleDispositivo.h"
#include "editions/common/uThreadSerialComum.h"

namespace norvex {

// The per-command data module: its logger writes at stDebug below
// "Logs/QuadrelAPC/" until the base gives it the device's folder and the
// main level. It reads nothing of the configuration file.
class TDMAPC : public TDMDispositivo {
 public:
  explicit TDMAPC(TNorvexLogger::Ambiente Ambiente);
};

class TThreadAPC : public TThreadSerialComum {
 public:
  TThreadAPC(std::shared_ptr<IControleComandos> Controle, std::shared_ptr<TDMControleDispositivo> Principal);

  void ProcessarResposta() override;
  TClasseDataModule RetornaClasseDataModule() const override;

  // "247": the header and the count of InformacaoAdicional; a download
  // (TipoBaixa) unless the count is empty.
  void TransmitirEventos();
  // A finished event download, decoded and sent with TipoBaixa.
  void ProcessarAPCEventos();

 protected:
  void MontarComandoEdicao() override;
};

// The controller's thread class of Tandrel.
TClasseThread ClasseThreadAPC();

}  // namespace norvex
