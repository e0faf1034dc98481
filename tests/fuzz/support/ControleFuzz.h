#pragma once

// The controller of a fuzz process, made at first use and never destroyed:
// the test edition (its edition handlers record what they are handed) on a
// virtual-clock loop whose main thread is the fuzzer's, with the recording
// manager and registry, loggers that write nothing, registered with the
// broker and holding a time-zone list with one vehicle ("00000003", -3
// hours). The device contract is registered.
#include "ControllerTestSupport.h"
#include "platform/MainLoop.h"

namespace norvex::fuzz {

struct ControleFuzz {
  VirtualClockLoop& Loop;
  test::TDMPrincipalTeste& Controle;
  test::GerenteGravador& Gerente;
  test::Eventos& Eventos;

  // Forgets what the fakes and the edition handlers recorded.
  void Limpar();
};

ControleFuzz& Controle();

}  // namespace norvex::fuzz
