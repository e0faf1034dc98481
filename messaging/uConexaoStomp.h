#pragma once

// TConexaoStomp: the one thread that sends frames to the broker. Any thread
// queues an outgoing message with Enviar; the writer takes them out oldest
// first, connects when needed and sends each as one STOMP SEND frame to
// "/topic/norvex." + the message's topic.
//
// A message leaves the queue only once it was sent: an item that fails to
// send stays at its head for the next cycle (only an item that can never be
// written, such as a body holding NUL, is dropped with an error line). When
// the writer ends, what it still holds can be taken over by its successor
// (RetirarPendentes / Antepor); only what nobody takes over is lost, and the
// "INICIANDO DESTROY" line counts it.
//
// Also here: the client seam shared by the reader and the writer, the
// environment they take from their surroundings, and the SEND headers.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundations/FuncoesComuns.h"
#include "foundations/NorvexLogger.h"
#include "foundations/NorvexSemaphore.h"
#include "messaging/StompFrame.h"
#include "platform/DateTime.h"
#include "platform/Thread.h"

namespace norvex {

// The broker connection as the reader and the writer use it. The product
// uses the socket client (StompClient); tests put a fake in its place.
// Connected may be asked from any thread; the rest from one thread.
class IClienteStomp {
 public:
  using TratadorErro = std::function<void(const std::string& mensagem)>;
  virtual ~IClienteStomp() = default;
  virtual void Connect(const std::string& host, int port, const std::string& login,
                       const std::string& passcode) = 0;
  virtual bool Connected() = 0;
  virtual void Subscribe(const std::string& destination) = 0;
  virtual void Send(const std::string& destination, const std::string& body, const StompHeaders& headers) = 0;
  virtual std::optional<StompFrame> Receive(int waitMs) = 0;
  virtual void Disconnect() noexcept = 0;
  virtual void SetErrorHandler(TratadorErro handler) = 0;
};

// A new unconnected socket client.
std::unique_ptr<IClienteStomp> CriarClienteStompSocket();

// The broker account; both empty unless configured. The passcode is never logged.
struct TCredenciaisStomp {
  std::string Login;
  std::string Passcode;
};

// What the broker threads take from their surroundings; an unset member
// takes the process's own. Tests set clocks, pauses and the client.
struct TAmbienteStomp {
  std::function<TDateTime()> Agora;        // local wall clock: header times, message IDs
  std::function<uint64_t()> Ticks;         // monotonic milliseconds: ages and schedules
  std::function<void(uint32_t)> Dormir;    // the short pauses of the threads
  std::function<std::unique_ptr<IClienteStomp>()> CriarCliente;
  TNorvexSemaphore::SuffixSource SufixoSemaforo;  // the queue lock's name suffix
  int32_t TempoSemaforo = 1500;                   // the queue lock's wait
  uint32_t EsperaFimSolicitacaoMs = 2000;         // wait for an overdue request thread to end

  // A copy with every unset member filled in.
  TAmbienteStomp Completo() const;
};

// The ending thread, handed to ProcedimentoFinalizacao from the thread itself.
using TProcedimentoFinalizacao = std::function<void(TThread* Thread)>;

// A server identifier made safe for a log file or folder name: "/", "\" and
// ".." become "_", so it cannot leave the log folder.
std::string NomeParaArquivo(const std::string& Nome);

// One queued outgoing message.
class TItemStomp {
 public:
  TItemStomp(std::string Receiver, std::string Topico, std::string TopicoResposta, std::string Funcao,
             std::string Mensagem);
  const std::string Receiver;        // the one peer to act on it; empty for any
  const std::string Topico;          // the destination's topic name
  const std::string TopicoResposta;  // where answers go; empty for none
  const std::string Funcao;          // operation name
  const std::string Mensagem;        // body text
};

using TListaItensStomp = std::deque<std::shared_ptr<const TItemStomp>>;

// "/topic/norvex." + Topico.
std::string DestinoStomp(const std::string& Topico);

// The SEND headers after the destination, in order: Sender, Funcao,
// Receiver (when set), TopicoResposta (when set), DataHoraEnvio as
// "dd.mm.yyyy hh:nn:ss.zzz" of Agora.
StompHeaders MontarCabecalhosStomp(const TItemStomp& Item, const std::string& Nome, TDateTime Agora);

class TConexaoStomp : public TThread {
 public:
  // The constructor's steps: connects, then starts the thread. A failure
  // logs "CREATE: " + the step, ends the half-built writer and raises.
  static std::shared_ptr<TConexaoStomp> Criar(const std::string& Nome, const std::string& Host, int32_t Porta,
                                              std::shared_ptr<TNorvexLogger> Logger,
                                              TProcedimentoFinalizacao ProcedimentoFinalizacao,
                                              TCredenciaisStomp Credenciais = {}, TAmbienteStomp Ambiente = {});
  ~TConexaoStomp() override;

  // Queues one message; any thread. Dropped without a word when the writer
  // was asked to stop or its queue was handed over. A queue lock not had in
  // three waits raises (after its error line).
  void Enviar(const std::string& Receiver, const std::string& Topico, const std::string& TopicoResposta,
              const std::string& Funcao, const std::string& Mensagem);

  // The client exists and reports connected; any thread.
  bool Conectado();

  // Takes new settings as pending (applied by the thread) and sets the level.
  void AtualizarConfiguracao(const TConfigServidoresStomp& Config, TLogLevel Nivel);

  // Logs the forced stop and asks the thread to stop.
  void ForcarTermino();

  // Takes every queued item out, oldest first, and closes the queue: later
  // Enviar calls are dropped. For the writer that takes over.
  TListaItensStomp RetirarPendentes();
  // Puts items ahead of what is queued, in their order; false (and nothing
  // taken) when the queue was already handed over.
  bool Antepor(const TListaItensStomp& Itens);
  int QuantidadeItens() const { return quantidade_.load(); }

  const std::shared_ptr<TNorvexLogger>& Logger() const { return logger_; }

 protected:
  void Execute() override;

 private:
  TConexaoStomp(TAmbienteStomp Ambiente, TCredenciaisStomp Credenciais);

  void CriarServico();
  void AplicarAtualizacao();
  // The destroy sequence: runs once, when the thread ends or its creation failed.
  void Finalizar() noexcept;
  std::shared_ptr<IClienteStomp> Cliente() const;
  void TrocarCliente(std::shared_ptr<IClienteStomp> novo);
  // Removes the head when it is still that item.
  void RemoverPrimeiro(const std::shared_ptr<const TItemStomp>& item);

  const TAmbienteStomp ambiente_;
  const TCredenciaisStomp credenciais_;
  std::shared_ptr<TNorvexLogger> logger_;
  TProcedimentoFinalizacao procedimentoFinalizacao_;
  std::atomic<bool> finalizado_{false};

  // Owned by the writer thread once it runs (set before it starts).
  std::string nome_;
  std::string host_;
  int32_t porta_ = 0;

  mutable std::mutex clienteMutex_;  // the client is replaced on the writer thread, asked from any
  std::shared_ptr<IClienteStomp> cliente_;

  // The queue, guarded by the semaphore; its count is mirrored for reading.
  TNorvexSemaphore acessoLista_;
  TListaItensStomp lista_;
  bool listaFechada_ = false;
  std::atomic<int> quantidade_{0};

  // Pending settings, written on the main thread, read on the writer thread.
  std::mutex pendenteMutex_;
  TConfigServidoresStomp pendente_;
  bool atualizacaoPendente_ = false;
};

}  // namespace norvex
