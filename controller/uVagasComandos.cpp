/*
 * Admits command threads against a fixed number of places and parks the surplus in a queue. Pedir
 * decides whether a thread starts, waits or is let go, and Encerrar passes a finished body's place
 * to the head of the queue. When a start fails, Devolver requeues the thread and Despachar later
 * fills whatever places are free. The count, the queue and each thread's vaga_ change together
 * under one mutex, while starting threads is left to the callers.
 */
#include "controller/uVagasComandos.h"

#include <algorithm>

#include "controller/uThreadProcessador.h"
#include "platform/System.h"
#include "platform/Win1252.h"

namespace norvex {

using namespace norvex::literals;

int LimiteComandosVivos(std::optional<int64_t> Tarefas) {
  if (!Tarefas) return kTetoComandosVivos;
  // The difference may be negative, so it is clamped as 64-bit before the narrowing: 100 tasks,
  // fewer than the reserve, give the floor of 16.
  const int64_t livres = *Tarefas - kReservaThreads;
  return static_cast<int>(std::clamp<int64_t>(livres, kPisoComandosVivos, kTetoComandosVivos));
}

int LimiteComandosDoProcesso() {
  // The static is initialised once, even under concurrent first calls, so later changes to the
  // process limits have no effect.
  static const int limite = LimiteComandosVivos(ReadTaskLimits().Least());
  return limite;
}

TVagasComandos::TVagasComandos(int Limite, std::shared_ptr<TNorvexLogger> Logger)
    : limite_(std::max(Limite, 1)), logger_(std::move(Logger)) {}

TVagasComandos::TPedido TVagasComandos::Pedir(const std::shared_ptr<TThreadProcessador>& Thread) {
  bool atingido = false;
  TPedido pedido;
  {
    TMutexLock lock(mutex_);
    switch (Thread->vaga_) {
      case TVagaComando::NaFila:
        return TPedido::Aguardar;
      case TVagaComando::ComVaga:
      case TVagaComando::Encerrada:
        return TPedido::Acordar;
      case TVagaComando::Largada:
        return TPedido::Largar;
      case TVagaComando::Nenhuma:
        break;
    }
    // One started past the bound (a test's own start) is only woken.
    if (Thread->Started()) return TPedido::Acordar;
    // A place can be free while others still wait, after Devolver for instance; testing the queue
    // too keeps a newcomer from overtaking them.
    if (ocupadas_ < limite_ && fila_.empty()) {
      ++ocupadas_;
      Thread->vaga_ = TVagaComando::ComVaga;
      pedido = TPedido::Iniciar;
    } else if (fechada_) {
      Thread->vaga_ = TVagaComando::Largada;
      pedido = TPedido::Largar;
    } else {
      Thread->vaga_ = TVagaComando::NaFila;
      fila_.push_back(Thread);
      // Only the first thread to queue raises the warning; noLimite_ mutes the rest until Encerrar
      // clears it.
      atingido = !noLimite_;
      noLimite_ = true;
      pedido = TPedido::Aguardar;
    }
  }
  if (atingido && logger_)
    logger_->LogFmt(std::string("AVISO: limite de [%d] comandos em execução atingido - novos comandos aguardando o "
                                "término de um deles"_ansi),
                    {limite_}, true, stError);
  return pedido;
}

std::shared_ptr<TThreadProcessador> TVagasComandos::Encerrar(TThreadProcessador& Thread) {
  int liberado = -1;
  {
    TMutexLock lock(mutex_);
    // A thread without a place, or a second call for the same one, must not lower ocupadas_.
    if (Thread.vaga_ != TVagaComando::ComVaga) return nullptr;
    Thread.vaga_ = TVagaComando::Encerrada;
    if (!fila_.empty()) {
      std::shared_ptr<TThreadProcessador> proxima = std::move(fila_.front());
      fila_.pop_front();
      // The place changes hands, so ocupadas_ stays as it is.
      proxima->vaga_ = TVagaComando::ComVaga;
      return proxima;
    }
    --ocupadas_;
    // Clearing at half keeps the log from flapping around the bound: with a limit of 10, the line
    // comes when 5 remain.
    if (noLimite_ && ocupadas_ <= limite_ / 2) {
      noLimite_ = false;
      liberado = ocupadas_;
    }
  }
  if (liberado >= 0 && logger_)
    logger_->LogFmt(std::string("AVISO: limite de comandos em execução liberado - [%d] em execução"_ansi), {liberado},
                    true, stError);
  return nullptr;
}

bool TVagasComandos::Devolver(const std::shared_ptr<TThreadProcessador>& Thread) {
  TMutexLock lock(mutex_);
  if (Thread->vaga_ != TVagaComando::ComVaga) return Thread->vaga_ != TVagaComando::Largada;
  --ocupadas_;
  if (fechada_) {
    Thread->vaga_ = TVagaComando::Largada;
    return false;
  }
  Thread->vaga_ = TVagaComando::NaFila;
  // The place is freed without waking anyone, so the queue moves again through Despachar or a
  // later Encerrar.
  fila_.push_front(Thread);
  return true;
}

std::vector<std::shared_ptr<TThreadProcessador>> TVagasComandos::Despachar() {
  std::vector<std::shared_ptr<TThreadProcessador>> iniciar;
  TMutexLock lock(mutex_);
  while (ocupadas_ < limite_ && !fila_.empty()) {
    iniciar.push_back(std::move(fila_.front()));
    fila_.pop_front();
    iniciar.back()->vaga_ = TVagaComando::ComVaga;
    ++ocupadas_;
  }
  return iniciar;
}

std::vector<std::shared_ptr<TThreadProcessador>> TVagasComandos::Fechar() {
  TMutexLock lock(mutex_);
  fechada_ = true;
  // Threads that hold a place are not in the queue and keep it until Encerrar.
  std::vector<std::shared_ptr<TThreadProcessador>> largadas(std::make_move_iterator(fila_.begin()),
                                                             std::make_move_iterator(fila_.end()));
  fila_.clear();
  for (const auto& t : largadas) t->vaga_ = TVagaComando::Largada;
  return largadas;
}

int TVagasComandos::Ocupadas() const {
  TMutexLock lock(mutex_);
  return ocupadas_;
}

int TVagasComandos::Aguardando() const {
  TMutexLock lock(mutex_);
  return static_cast<int>(fila_.size());
}

}  // namespace norvex
