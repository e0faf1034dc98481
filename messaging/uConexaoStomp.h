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
// "INICIANDO DESTROY" line counts what the writer held as it ended.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "foundations/NorvexSemaphore.h"
#include "messaging/StompFrame.h"
#include "messaging/ThreadStomp.h"
#include "platform/DateTime.h"

namespace norvex {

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

// The SEND headers after the destination, in order: Sender, Funcao,
// Receiver (when set), TopicoResposta (when set), DataHoraEnvio as
// "dd.mm.yyyy hh:nn:ss.zzz" of Agora.
StompHeaders MontarCabecalhosStomp(const TItemStomp& Item, const std::string& Nome, TDateTime Agora);

class TConexaoStomp : public TThreadStomp {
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

  // Takes every queued item out, oldest first, and closes the queue: later
  // Enviar calls are dropped. For the writer that takes over. A message that
  // is being sent at that moment is waited for: once sent it is not taken,
  // so it never goes out twice.
  TListaItensStomp RetirarPendentes();
  // Puts items ahead of what is queued, in their order; false (and nothing
  // taken) when the queue was already handed over.
  bool Antepor(const TListaItensStomp& Itens);
  int QuantidadeItens() const { return quantidade_.load(); }

  const std::shared_ptr<TNorvexLogger>& Logger() const { return logger_; }

 protected:
  void Execute() override;
  void CriarServico() override;
  void DescartarCliente() noexcept override;
  int ItensNaLista() const override { return quantidade_.load(); }
  void AoFinalizar() noexcept override;

 private:
  TConexaoStomp(TAmbienteStomp Ambiente, TCredenciaisStomp Credenciais);

  std::shared_ptr<IClienteStomp> Cliente() const;
  void TrocarCliente(std::shared_ptr<IClienteStomp> novo);
  // Sends the head item unless the queue was handed over meanwhile (false),
  // and removes it from the queue once it was sent.
  bool EnviarPrimeiro(IClienteStomp& Cliente, const std::shared_ptr<const TItemStomp>& Item,
                      const StompHeaders& Cabecalhos);
  // Removes the head when it is still that item.
  void RemoverPrimeiro(const std::shared_ptr<const TItemStomp>& item);

  mutable std::mutex clienteMutex_;  // the client is replaced on the writer thread, asked from any
  std::shared_ptr<IClienteStomp> cliente_;

  // The queue, guarded by the semaphore; its count is mirrored for reading.
  TNorvexSemaphore acessoLista_;
  TListaItensStomp lista_;
  // Held by the writer while it sends the head, and by the handover: the
  // queue is not handed over with a message on the wire. Taken before the
  // semaphore, never by a sender.
  std::mutex envioMutex_;
  bool listaFechada_ = false;  // written under both envioMutex_ and the semaphore
  std::atomic<int> quantidade_{0};
};

}  // namespace norvex
