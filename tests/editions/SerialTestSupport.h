#pragma once

// Wexlor under test (EdicaoTest): its program's controller, its device
// 00000003 of kind 14, its device-message thread; and the statistics
// records of its reports.
#include <memory>
#include <string>
#include <vector>

#include "EdicaoTestSupport.h"
#include "RegistrosExemplo.h"
#include "editions/serial/DataModuleSerial.h"
#include "editions/serial/SerialServices.h"
#include "editions/serial/uProcessarSerial.h"
#include "editions/serial/uProcessarSolicitacoesSerial.h"

namespace norvex::test {

// The records of an "InformarDadosEstatisticos" body, one summary each.
inline std::vector<std::string> Estatisticos(const Requisicao& r) {
  const json::Value corpo = r.Json();
  std::unique_ptr<contracts::device::ListaEstatisticosAVLS> lista =
      JSONParaObjetoRO<contracts::device::ListaEstatisticosAVLS>(json::Member(corpo, "Estatistico"));
  std::vector<std::string> resumos;
  for (int i = 0; i < lista->GetCount(); ++i) resumos.push_back(Resumo(*lista->GetItems(i)));
  return resumos;
}

inline const EdicaoTeste kWexlor{"Wexlor", "wexlor", serial::ProgramaWexlor, "00000003", 14,
                                ProcessarDaEdicao<TProcessarSerial>};

class SerialTest : public EdicaoTest {
 protected:
  // The loop's start, 15/06/2026 12:00, is the controller's "now".
  static constexpr const char* kSerie = "00000003";

  SerialTest() : EdicaoTest(kWexlor) {}
};

}  // namespace norvex::test
