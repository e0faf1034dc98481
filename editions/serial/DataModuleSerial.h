#pragma once

// Wexlor's command thread and its per-command data module. TThreadSerial
// builds the serial commands that need more than the template encoder: the
// statistics download "244" with its start date, the alarm downloads "245"
// and "246", the configuration table "256". After the tunnel dialogue it
// decodes what its download collected: statistics for "244", alarms for
// "245" and "246".
#include <memory>
#include <string>

#include "controller/DataModuleDispositivo.h"
#include "editions/common/uThreadSerialComum.h"

namespace norvex {

// The per-command data module: its logger writes at stDebug below
// "Logs/QuadrelCan/" until the base gives it the device's folder and the
// main level; its creation step reads [Log] Level of the configuration file.
class TDMSerial : public TDMDispositivo {
 public:
  TDMSerial(TNorvexLogger::Ambiente Ambiente, std::string ArquivoConfiguracao);

  // [Log] Level: empty or missing gives stError; "stError", "stDebug" and
  // "stWarning", exactly, give that level; any other text keeps stDebug.
  void DataModuleCreate() override;

 private:
  const std::string arquivoConfiguracao_;
};

class TThreadSerial : public TThreadSerialComum {
 public:
  TThreadSerial(std::shared_ptr<IControleComandos> Controle, std::shared_ptr<TDMControleDispositivo> Principal);

  void ProcessarResposta() override;
  TClasseDataModule RetornaClasseDataModule() const override;

  // "244": the header and the start date in the form of the firmware.
  void MontarComandoDataHora();
  // "245" and "246": the header and the count of InformacaoAdicional.
  void TransmitirAlarmes();
  // A finished statistics download, decoded and sent as a download.
  void ProcessarEstatistico();

 protected:
  void MontarComandoEdicao() override;
};

// The controller's thread class of Wexlor.
TClasseThread ClasseThreadSerial();

}  // namespace norvex
