#pragma once

// Tandrel's controller under test, the real one with its hooks: on a
// virtual-clock loop, in a folder of the test's own whose configuration
// gives the default offset -3, with the manager that keeps every request as
// the body the broker would carry (the serial edition's), the real
// command-thread registry whose pauses are recorded and pass at once, a
// recorded time-zone pause, and loggers without date and time so their lines
// compare exactly.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "EventosExemplo.h"
#include "SerialTestSupport.h"
#include "editions/apc/DataModuleAPC.h"
#include "editions/apc/DataModulePrincipal.h"
#include "editions/apc/uProcessarAPC.h"
#include "editions/apc/uProcessarSolicitacoesAPC.h"

namespace norvex::test {

// An event packet n of m carrying the records, all in hex.
inline std::string PacoteEventos(int n, int m, const std::string& Registros) { return Pacote("1C", n, m, Registros); }

class APCTest : public EdicaoTest<apc::TDMPrincipal> {
 protected:
  static constexpr const char* kSerie = "A000";

  APCTest() : EdicaoTest("tandrel") {}

  // One device message of A000 (device kind 28), processed to its end; the
  // message in hex.
  void Processar(const std::string& Hexa, int32_t CodigoComando = 0) {
    auto thread = TProcessar::Criar<TProcessarAPC>(controle_, 123, kSerie, 28, HexaParaBytes(Hexa), CodigoComando);
    ASSERT_TRUE(thread->WaitFor(10000));
  }
};

}  // namespace norvex::test
