#pragma once

// TConsultaHorarioGMT: the controller's time-zone list. The registration
// tick asks the database service for it (Pedir) when its reload time has
// come; the main loop then waits for the answer, checked at once and on
// every tick of the controller's 100 ms timer, for at most TimeOutDB. The
// answer arrives on a request thread (Receber) and is published only whole,
// into an empty slot. A list with companies or vehicles becomes the area
// object, replaced under its semaphore; the next request is due TempoConsulta
// hours later, or at the next tick after an empty list, or 5 minutes after a
// failure (at the next tick while there is no area object). A look-up
// (RetornaFusoServidor) clones the area object under the semaphore and
// searches the clone outside it, so many threads resolve at once.
//
// One per controller, made with it; the semaphore comes with the creation
// handler (Iniciar). The controller's settings (TimeOutDB, TempoConsulta,
// FusoHorarioPadrao), clocks, main logger and remote request are its own.
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "contracts/device/DBDispositivos_Intf_Fwd.h"
#include "foundations/NorvexSemaphore.h"
#include "platform/DateTime.h"
#include "platform/MainLoop.h"

namespace norvex {

class TDMControleDispositivo;
class THorarioGMTArea;

class TConsultaHorarioGMT {
 public:
  // The deep copy of a received list.
  using TCopiar = std::function<std::unique_ptr<contracts::device::TGMT>(const contracts::device::TGMT&)>;

  // Espera: the controller's 100 ms timer, whose ticks run TickEspera; it
  // outlives every call. AoEncerrar runs (main thread) as each request ends.
  TConsultaHorarioGMT(TDMControleDispositivo& Controle, ITimer& Espera, TCopiar Copiar,
                      std::function<void()> AoEncerrar);
  ~TConsultaHorarioGMT();
  TConsultaHorarioGMT(const TConsultaHorarioGMT&) = delete;
  TConsultaHorarioGMT& operator=(const TConsultaHorarioGMT&) = delete;

  // The creation handler's part: no request in progress, the area object's
  // semaphore, and the first request due at once.
  void Iniciar(std::unique_ptr<TNorvexSemaphore> Semaforo);

  // Main thread.
  void Pedir();
  // A tick of the wait timer: true when it ended the request in progress.
  bool TickEspera();
  // Ends the request in progress, if any (the stop).
  void Encerrar();
  // The next request is due at the next tick, whatever TempoConsulta says.
  void Forcar();

  // Request thread.
  void Receber(const contracts::device::TGMT& Lista);

  // Any thread.
  int32_t RetornaFusoServidor(const std::string& NumeroSerie, TDateTime DataHora, int32_t Latitude,
                              int32_t Longitude, uint8_t Tipo);
  // True while a request waits for its answer.
  bool Aguardando() const { return esperando_.load(); }

 private:
  bool VerificarEspera();
  void Concluir(const std::exception_ptr& ErroEnvio, bool FalhouEnvio);
  void EncerrarPedido();

  TDMControleDispositivo& controle_;
  ITimer& espera_;
  const TCopiar copiar_;
  const std::function<void()> aoEncerrar_;

  std::unique_ptr<TNorvexSemaphore> semaforo_;
  std::shared_ptr<const THorarioGMTArea> area_;  // under semaforo_
  std::atomic<bool> areaPresente_{false};
  mutable std::mutex listaMutex_;
  std::unique_ptr<contracts::device::TGMT> lista_;  // the one slot, under listaMutex_
  std::atomic<bool> esperando_{false};
  std::atomic<int64_t> limiteEspera_{0};    // ticks
  std::atomic<int64_t> proximaConsulta_{0};  // ticks
};

}  // namespace norvex
