#pragma once

// TVagasComandos: the bound on command threads whose bodies run at once (the
// live command dialogues and the downloads being decoded). A thread asked to
// run takes a place when one is free; beyond the bound it waits, holding no
// OS thread, in arrival order, and starts when a body that held a place ends:
// that body hands its place and its OS thread on to the first that waits. No
// thread is dropped or refused for want of a place. The stop closes the
// bound: the threads that wait are let go (never started, nothing reported:
// their commands stay pending where they came from), and nothing waits any
// more.
//
// The figure is the program's own, derived from what the process may have:
// the least of its task limits (TaskLimits) less what the program keeps for
// its other threads, within a floor and a ceiling.
//
// The places and the queue are NORVEX_GUARDED_BY the bound's own lock,
// taken after the registry's and before a thread's (whether it has started
// is read under it); a thread's place (its vaga_) is guarded by it too.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "foundations/NorvexLogger.h"
#include "messaging/uLeitorStomp.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace norvex {

class TThreadProcessador;

// The bound's ceiling, whatever the process may have; and its floor, however
// little.
inline constexpr int kTetoComandosVivos = 4096;
inline constexpr int kPisoComandosVivos = 16;
// Threads kept for all but the command bodies: the request threads at the
// reader's bound, the decode threads at theirs, and the program's own (the
// main loop, the broker reader and writer, the log writer, the window, the
// idle OS threads the cache keeps, the decode threads started past their
// bound after a long wait).
inline constexpr int kReservaProcessar = 256;
inline constexpr int kReservaPrograma = 256;
inline constexpr int kReservaThreads = kLimiteSolicitacoesVivas + kReservaProcessar + kReservaPrograma;
// The task bound of the service's unit: the bound's ceiling with the reserve,
// so that the service manager's default never cuts below the bound.
inline constexpr int kTarefasServico = kTetoComandosVivos + kReservaThreads;

// The bound for a process that may have Tarefas tasks (none: no limit).
int LimiteComandosVivos(std::optional<int64_t> Tarefas);
// The bound for this process, from its limits as they stood at the first call.
int LimiteComandosDoProcesso();

// Where a command thread stands with the bound.
enum class TVagaComando : uint8_t {
  Nenhuma,    // never asked to run
  NaFila,     // waits for a place
  ComVaga,    // holds a place: started, or about to be
  Encerrada,  // its body ended; it held a place
  Largada,    // let go by the stop without a place
};

class TVagasComandos {
 public:
  // Logger gets the lines of the bound reached and cleared (at half).
  TVagasComandos(int Limite, std::shared_ptr<TNorvexLogger> Logger);

  enum class TPedido {
    Iniciar,   // a place is the thread's now: start it
    Acordar,   // it holds a place already, or was started outside the bound: resume it
    Aguardar,  // it waits for a place (it started nothing)
    Largar,    // the stop let it go: the caller removes it
  };
  // The thread is asked to run (its start, or a wake-up of a thread that may
  // not have started yet).
  TPedido Pedir(const std::shared_ptr<TThreadProcessador>& Thread);
  // The body of Thread ended: its place goes to the first that waits, which
  // is returned for the caller to start on its own OS thread, or is freed.
  std::shared_ptr<TThreadProcessador> Encerrar(TThreadProcessador& Thread);
  // Thread got a place and could not be started: it waits again, first in
  // line, and the place is free (after the stop it is let go; false then).
  bool Devolver(const std::shared_ptr<TThreadProcessador>& Thread);
  // The threads that wait while places are free (after a start that
  // failed), first in line first; each holds a place now.
  std::vector<std::shared_ptr<TThreadProcessador>> Despachar();
  // The stop: from now on nothing waits; the threads that waited are let go
  // and handed back.
  std::vector<std::shared_ptr<TThreadProcessador>> Fechar();

  int Limite() const { return limite_; }
  int Ocupadas() const;
  int Aguardando() const;

 private:
  const int limite_;
  const std::shared_ptr<TNorvexLogger> logger_;
  mutable TMutex mutex_;
  int ocupadas_ NORVEX_GUARDED_BY(mutex_) = 0;
  std::deque<std::shared_ptr<TThreadProcessador>> fila_ NORVEX_GUARDED_BY(mutex_);  // in arrival order
  bool fechada_ NORVEX_GUARDED_BY(mutex_) = false;
  bool noLimite_ NORVEX_GUARDED_BY(mutex_) = false;  // the line of the bound reached was written
};

}  // namespace norvex
