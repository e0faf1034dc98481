#pragma once

// Tandrel under test (EdicaoTest): its program's controller, its device A000
// of kind 28, its device-message thread; and its event packets.
#include <string>

#include "EdicaoTestSupport.h"
#include "editions/apc/APCServices.h"
#include "editions/apc/DataModuleAPC.h"
#include "editions/apc/uProcessarAPC.h"
#include "editions/apc/uProcessarSolicitacoesAPC.h"
#include "support/EventosExemplo.h"
#include "support/PacotesSerial.h"

namespace norvex::test {

// An event packet n of m carrying the records, all in hex.
inline std::string PacoteEventos(int n, int m, const std::string& Registros) { return Pacote("1C", n, m, Registros); }

inline const EdicaoTeste kTandrel{"Tandrel", "tandrel", apc::ProgramaTandrel, "A000", 28,
                                 ProcessarDaEdicao<TProcessarAPC>};

class APCTest : public EdicaoTest {
 protected:
  static constexpr const char* kSerie = "A000";

  APCTest() : EdicaoTest(kTandrel) {}
};

}  // namespace norvex::test
