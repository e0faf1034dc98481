#pragma once

// The controller's registry of command threads, seen from the controller:
// the controller makes it at creation through a factory given the
// controller, calls it from its timers, its stop and the request dispatcher,
// and owns it for its whole life.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "contracts/device/DBDispositivos_Intf_Fwd.h"
#include "contracts/device/TipoGeoReferenciamento_Intf_Fwd.h"

namespace norvex {

class TDMControleDispositivo;

// The command-thread base (controller/uThreadProcessador.h).
class TThreadProcessador;

// Makes one command thread, suspended, of an edition's class; the controller
// it will belong to is given. Threads are built only through such a factory
// (the controller's RetornaClasseThread).
using TClasseThread =
    std::function<std::shared_ptr<TThreadProcessador>(const std::shared_ptr<TDMControleDispositivo>& Controle)>;

class IRegistroThreads {
 public:
  virtual ~IRegistroThreads() = default;

  // The 5-second time-out check; the controller's timer handler calls it
  // between disabling and re-enabling its timer. Main thread.
  virtual void VerificarTimeOut() = 0;

  // The controller's stop: the threads that wait for a place under the
  // bound are let go (never started, nothing reported), every other thread
  // not told to stop yet is marked Abortado, told to stop and resumed, and
  // from then on the intakes make no thread (what they still hold stays
  // pending). Main thread; does not wait.
  virtual void PararTodos() = 0;

  // Command threads whose end has not been handled yet (registered or not):
  // made and not yet through their end notification. The stop waits,
  // bounded, for this to reach 0.
  virtual int ComandosVivos() const = 0;

  // The command intakes (the list stays the caller's). Any thread.
  virtual void ProcessarComando(const contracts::device::ListaNovasPendenciasDispositivos& Lista,
                                bool IniciarThread) = 0;
  virtual void ProcessarComandoACT_MQ(const contracts::device::ListaComandoDispositivo& Lista,
                                      bool IniciarThread) = 0;

  // The tunnel's answers and message data, routed to the waiting thread.
  // Remetente is the answer's Sender header. Request threads.
  virtual void ProcessarSolicitar(int32_t CodigoComando, const std::string& NumeroSerie, const std::string& Remetente,
                                  uint8_t Resultado, int32_t TimeOut, bool WeekNumberRollover) = 0;
  virtual void ProcessarEscrever(int32_t CodigoComando, const std::string& NumeroSerie, uint8_t Resultado,
                                 const std::string& Remetente) = 0;
  virtual void ProcessarDadosMensagem(const contracts::device::TDadosMensagem& Dados) = 0;
};

// Makes the registry of a controller; called once, at creation.
using TFabricaRegistro = std::function<std::unique_ptr<IRegistroThreads>(TDMControleDispositivo& Controle)>;

}  // namespace norvex
