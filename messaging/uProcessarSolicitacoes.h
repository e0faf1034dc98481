#pragma once

// TProcessarSolicitacoes: the base of the threads that handle one received
// broker message each. The broker reader creates one per accepted frame
// through a TClasseSolicitacoes factory, starts it, and lets it go once it
// has finished (or has run too long). The base carries the message, runs the
// handler with logging around it, parses the body on request and marks
// itself finished from its end notification on the main thread.
//
// The thread keeps the logger alive through a shared_ptr: a request thread
// that was asked to stop and let go may still end after its reader.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "foundations/NorvexLogger.h"
#include "messaging/Json.h"
#include "platform/DateTime.h"
#include "platform/Thread.h"

namespace norvex {

class TProcessarSolicitacoes : public TThread {
 public:
  // Created suspended; the creator starts it.
  TProcessarSolicitacoes(std::string Sender, std::string ID, std::string TopicoOrigem, std::string Funcao,
                         std::string Texto, std::shared_ptr<TNorvexLogger> Logger);
  ~TProcessarSolicitacoes() override;

  // Funcao equals Nome without regard to case.
  bool EhFuncao(std::string_view Nome) const;

  // The body as a JSON object; nothing when it is not valid JSON. A body that
  // is valid JSON but not an object raises EInvalidCast.
  std::optional<json::Value> ObterJSON() const;

  // UltimoLog := "hh:nn:ss - " + Texto; Texto is logged at stDebug, screen asked.
  void RegistrarLog(const std::string& Texto);

  // "TopicoOrigem[..] Funcao[..] UltimoLog[..] - Texto [..]"; safe from any
  // thread while the request thread runs.
  std::string Situacao() const;

  std::string UltimoLog() const;
  bool Finalizado() const { return finalizado_.load(); }

  // The object's class name without namespaces, as log places show it.
  std::string NomeClasse() const;

  // Runs on the request thread as the very last step of Execute, whatever
  // happened before (the reader counts its live request threads with it).
  // Set it before the thread starts.
  void DefinirFimExecucao(std::function<void()> Aviso) { fimExecucao_ = std::move(Aviso); }

  // The body's room in the reader's byte budget. The thread lets its body go
  // and its hold on the room as its Execute ends (before the end notice
  // above); whatever the handler handed the body's contents on to holds the
  // room as long as it keeps a copy of ReservaCorpo(). Set it before the
  // thread starts.
  void DefinirReservaCorpo(std::shared_ptr<const void> Reserva) { reservaCorpo_ = std::move(Reserva); }
  // The body, handed over by the factory once the thread is made.
  void TomarCorpo(std::string&& Corpo) noexcept { Texto = std::move(Corpo); }
  const std::shared_ptr<const void>& ReservaCorpo() const { return reservaCorpo_; }

  // From the handler: Thread is started as this request thread's last act,
  // whatever the rest of the handler does, so its body runs on this
  // thread's OS thread once this body has ended (TThread::StartAfterThisBody).
  // SeFalhar runs when it cannot be started then (the error is logged).
  // With one already waiting so, Thread starts at once (an error reaches
  // the caller).
  void IniciarAoFim(std::shared_ptr<TThread> Thread, std::function<void()> SeFalhar = {});

  // The message number given by the reader, and the creation time.
  const std::string ID;
  const TDateTime CriadoEm;

 protected:
  // Descendants replace the handler, never the body around it.
  void Execute() final;
  // The handler; the base one logs that the function was not identified.
  virtual void ProcessarRespostaComando();

  // Message fields. Written by the constructor and cleared by AoTerminar
  // (after Execute has returned; the body already as Execute ends), so the
  // handler reads them freely; other threads go through Situacao.
  std::string Sender;
  std::string TopicoOrigem;  // the frame's "TopicoResposta": where answers go
  std::string Texto;
  std::string Funcao;
  const std::shared_ptr<TNorvexLogger> Logger;

 private:
  // The end notification, run once on the main thread after Execute.
  void AoTerminar();
  std::string UltimoLogAqui() const;  // UltimoLog with estado_ held

  // RegistrarLog of one of the body's own lines: Fmt (in static storage)
  // takes ID and, ComTerminate, the text of the Terminate flag as it is now.
  // The line is made only when the logger keeps it or UltimoLog is read.
  void RegistrarPasso(std::string_view Fmt, bool ComTerminate);
  std::string TextoPasso(std::string_view Fmt, bool ComTerminate, bool Terminate) const;

  mutable std::mutex estado_;  // guards UltimoLog and the clearing of the message fields
  // The last line logged and when; UltimoLog writes them out when asked,
  // as a line is logged many times more often than that text is read.
  std::string ultimoLog_;
  TDateTime ultimoLogEm_ = 0;
  bool registrouLog_ = false;
  // The last line was a step of the body's own, kept as its parts.
  bool passoPendente_ = false;
  std::string_view passoFmt_;
  bool passoComTerminate_ = false;
  bool passoTerminate_ = false;
  std::atomic<bool> finalizado_{false};
  std::function<void()> fimExecucao_;
  std::shared_ptr<const void> reservaCorpo_;
  std::shared_ptr<TThread> sucessor_;  // the request thread's own
  std::function<void()> sucessorFalhou_;
};

// What the communication manager hands the reader: creates one request
// thread (suspended) of the edition's class for one message. The body is
// moved into the thread once the thread is made; a factory that raises
// leaves it as it was, for the next try.
using TClasseSolicitacoes = std::function<std::shared_ptr<TProcessarSolicitacoes>(
    const std::string& Sender, const std::string& ID, const std::string& TopicoOrigem, const std::string& Funcao,
    std::string&& Texto, const std::shared_ptr<TNorvexLogger>& Logger)>;

// The factory of a TProcessarSolicitacoes descendant with the base's constructor.
template <class T>
TClasseSolicitacoes ClasseSolicitacoes() {
  return [](const std::string& Sender, const std::string& ID, const std::string& TopicoOrigem,
            const std::string& Funcao, std::string&& Texto,
            const std::shared_ptr<TNorvexLogger>& Logger) -> std::shared_ptr<TProcessarSolicitacoes> {
    std::shared_ptr<T> thread = MakeThread<T>(Sender, ID, TopicoOrigem, Funcao, std::string(), Logger);
    thread->TomarCorpo(std::move(Texto));
    return thread;
  };
}

}  // namespace norvex
