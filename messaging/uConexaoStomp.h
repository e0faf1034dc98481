#pragma once

// TConexaoStomp: the one thread that sends frames to the broker. Any thread
// queues an outgoing message with Enviar; the writer takes them out oldest
// first, connects when needed and sends each as one STOMP SEND frame to
// "/topic/norvex." + the message's topic.
//
// A message counts as sent only when the broker confirms it. The frames
// queued one behind another go out in one write, as one transaction: BEGIN,
// their SENDs, COMMIT asking a receipt. The broker passes a transaction's
// frames on only when it takes its COMMIT, and drops them when the
// connection ends before; the receipt of the COMMIT confirms the batch, and
// since the broker handles one connection's frames in the order they came,
// every earlier batch on the same connection too. A written batch waits in
// the unconfirmed window until its confirmation. When the connection
// breaks, or a receipt does not come within the receipt wait, the receipts
// it had brought in still count, the connection is dropped and the
// unconfirmed batches go back, in order, ahead of the queue: on the next
// connection they are written first, each as it was written before.
//
// Each transaction also carries the writer's confirmation of it: a SEND
// with the header "Transacao" naming the transaction, to a queue of the
// writer's own (FilaConfirmacoesStomp), which the broker takes or drops
// with the batch. The writer's connection subscribes to that queue
// ("ack:client"): a confirmation that comes back confirms its batch as the
// receipt does, and the writer acknowledges what came with its next write
// (an ACK ahead of the BEGIN), so the queue holds little more than what
// was committed since. Confirmations of batches the writer no longer holds
// (confirmed already, or of an earlier process) are only acknowledged.
//
// So the broker tells, after a cut, which batches it committed. Before it
// writes again a batch written on another connection, the writer looks at
// its queue on a short STOMP 1.1 connection of its own (ActiveMQ browses a
// queue for 1.1 clients only; the writer's connection stays 1.0): first,
// that connection asks for the client identifier of the connection the
// batch went on (the session the broker named in its CONNECTED), which the
// broker refuses until it has removed that connection, after every frame
// that had reached it, so a COMMIT still on its way cannot be missed; then
// it browses the queue, which also shows the confirmations the dead
// connection's subscription held unacknowledged. The batches whose
// confirmation is there are confirmed; the others go again. When the look
// cannot be made (no connection, a refusal, no end within its bound) the
// writer says so in one error line and sends them all again; when the
// identifier is still refused at the bound, the broker keeps a connection
// that brings nothing more in, and the writer looks without it.
//
// So while the broker runs and the look can be made, a cut loses no message
// and delivers none twice. A copy can still come when the look could not be
// made, or when the broker lost the confirmations (a non-persistent broker
// that restarted): it is then the same frame, byte for byte: a message's
// frame (its destination, headers with "DataHoraEnvio" and transaction) is
// made once, the first time it is written, and kept across connections and
// writers, and its batch's confirmation with it. The window is bounded
// (frames and bytes); at the bound the writer waits for receipts before it
// writes more.
//
// Only a frame that can never be written (a body holding NUL, a header line
// the broker refuses) or that the broker refuses (an ERROR naming the
// receipt of its COMMIT, when it went alone) is dropped, with an error line;
// the frames of a refused batch of several go again one transaction each
// (a new one each: the broker passed none of them on).
// When the writer ends, what it still holds, unconfirmed frames first, can
// be taken over by its successor (RetirarPendentes / Antepor); the
// "INICIANDO DESTROY" line counts what the writer held as it ended.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundations/NorvexSemaphore.h"
#include "messaging/StompFrame.h"
#include "messaging/ThreadStomp.h"
#include "platform/DateTime.h"

namespace norvex {

// The unconfirmed window: at most this many frames, and this many bytes of
// frames (a single larger frame still goes alone), written and waiting for
// their receipts.
inline constexpr int kJanelaItensStomp = 1000;
inline constexpr int64_t kJanelaBytesStomp = 16ll * 1024 * 1024;
// The longest wait for the receipt of the oldest unconfirmed frame; beyond
// it the connection counts as broken.
inline constexpr uint32_t kTempoReciboStompMs = 10000;
// While the queue has more, receipts are read after this many frames
// written (and whenever the writer waits for them): the frames confirmed
// since the last read still count as unconfirmed.
inline constexpr int kFramesPorLeituraRecibosStomp = 32;
// Frames queued one behind another go out in one write: at most this many,
// of at most this many bytes together (a single larger frame still goes).
inline constexpr int kFramesPorEscritaStomp = 32;
inline constexpr int64_t kBytesPorEscritaStomp = 256 * 1024;
// The look at the confirmations after a cut: how long the client identifier
// of the connection gone may be refused, and how long its browse may take.
inline constexpr uint32_t kEsperaLigacaoAnteriorStompMs = 5000;
inline constexpr int kEsperaConsultaStompMs = 5000;

// The queue of a writer's confirmations: "/queue/norvex." + its name, each
// byte other than an ASCII letter, a digit or "-" written as "_" and two
// hexadecimal digits (past 200 bytes: the first 180 of those, "_" and a
// digest of the whole name), + ".Confirmacoes". No other peer reads it.
std::string FilaConfirmacoesStomp(const std::string& Nome);

// A connection a writer made, as the frames written on it keep it: a number
// of the process's own, and the broker's name of it (the session of its
// CONNECTED; empty when it gave none).
struct TLigacaoStomp {
  uint64_t Numero = 0;
  std::string Sessao;
};

// A message's SEND frame as the writer first wrote it, kept for any later
// write: its destination, its headers after it (see MontarCabecalhosStomp)
// and the transaction it went in (0 while it has none: its batch was
// refused, and it goes again in a transaction of its own), with the
// connection it last went on (or, after a cut, was looked for from).
struct TQuadroStomp {
  std::string Destino;
  StompHeaders Cabecalhos;
  uint64_t Transacao = 0;
  std::shared_ptr<const TLigacaoStomp> Ligacao;
};

// One queued outgoing message.
class TItemStomp {
 public:
  // Reserva: whatever keeps the message's room in a bound of pending
  // messages; released when the last copy of the item goes.
  TItemStomp(std::string Receiver, std::string Topico, std::string TopicoResposta, std::string Funcao,
             std::string Mensagem, std::shared_ptr<const void> Reserva = {});
  const std::string Receiver;        // the one peer to act on it; empty for any
  const std::string Topico;          // the destination's topic name
  const std::string TopicoResposta;  // where answers go; empty for none
  const std::string Funcao;          // operation name
  const std::string Mensagem;        // body text, UTF-8 as it goes out (lines write it in the log's code page)

  // The bytes the message takes: its five texts.
  int64_t Tamanho() const;

 private:
  friend class TConexaoStomp;
  const std::shared_ptr<const void> reserva_;
  // Made by the writer that first writes the item, and read by any writer
  // that writes it again; only under a writer's send lock, which a handover
  // takes too (so a successor reads it after the writer that made it).
  mutable std::optional<TQuadroStomp> quadro_;
};

using TListaItensStomp = std::deque<std::shared_ptr<const TItemStomp>>;

// The SEND headers after the destination, in order: Sender, Funcao,
// Receiver (when set), TopicoResposta (when set), DataHoraEnvio as
// "dd.mm.yyyy hh:nn:ss.zzz" of Agora. (The client adds "transaction" last.)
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

  // Enviar for a ready item: false, and nothing queued, when the writer was
  // asked to stop or its queue was handed over (the caller keeps the item).
  bool Entregar(const std::shared_ptr<const TItemStomp>& Item);

  // The client exists and reports connected; any thread.
  bool Conectado();

  // Takes every item out, the unconfirmed frames first, then the queue,
  // oldest first, and closes the queue: later Enviar calls are refused and
  // nothing more is written. For the writer that takes over. Waits while a
  // frame is being written (see Interromper).
  TListaItensStomp RetirarPendentes();
  // Puts items ahead of what is queued, in their order; false (and nothing
  // taken) when the queue was already handed over.
  bool Antepor(const TListaItensStomp& Itens);
  // Queued and unconfirmed messages.
  int QuantidadeItens() const { return quantidade_.load(); }

  // Asks the thread to stop (ForcarTermino, unless it was asked already)
  // and ends its connection at once, so a write in progress fails and a
  // handover need not wait for it.
  void Interromper();

  const std::shared_ptr<TNorvexLogger>& Logger() const { return logger_; }

 protected:
  void Execute() override;
  void CriarServico() override;
  void DescartarCliente() noexcept override;
  int ItensNaLista() const override { return quantidade_.load(); }
  void AoFinalizar() noexcept override;

 private:
  // A frame written on the current connection, waiting for its confirmation.
  struct TEnviado {
    std::shared_ptr<const TItemStomp> Item;
    uint64_t Recibo;    // the number in the "receipt" header of its batch's COMMIT
    uint64_t EscritoEm; // ticks
  };
  enum class TResultadoEnvio { Enviado, Retirado, Mudou, Consultar };

  TConexaoStomp(TAmbienteStomp Ambiente, TCredenciaisStomp Credenciais);

  std::shared_ptr<IClienteStomp> Cliente() const;
  void TrocarCliente(std::shared_ptr<IClienteStomp> novo);
  // The unconfirmed frames go back ahead of the queue (their connection is gone).
  void DevolverJanela();
  bool JanelaCheia(const std::shared_ptr<const TItemStomp>& proximo);
  // Moves the head item, when it still is Item, into the window and writes
  // it as one transaction together with the items right behind it: those of
  // its own transaction when it was written before, else the writable items
  // never written that fit the window and one write (see
  // kFramesPorEscritaStomp), and the batch's confirmation after them; an ACK
  // of the last confirmation received goes first. Items written for the
  // first time get their frames. Enviados gets the items written, in order.
  // Consultar (nothing written): the head was written on another
  // connection, and the broker must be asked first (ConsultarConfirmacoes).
  TResultadoEnvio EnviarLote(IClienteStomp& Cliente, const std::shared_ptr<const TItemStomp>& Item,
                             std::vector<std::shared_ptr<const TItemStomp>>& Enviados);
  // What receipts did to the window: the frames confirmed (let go outside
  // the queue lock) and those dropped as refused, with the broker's reasons.
  struct TConfirmacao {
    int Quantidade = 0;
    std::vector<std::shared_ptr<const TItemStomp>> Itens;
    std::vector<std::shared_ptr<const TItemStomp>> Recusados;
    std::vector<std::string> Motivos;
  };
  // Under envioMutex_: the frames the receipts and the confirmations
  // (Marcas, the MESSAGE frames of the writer's queue) confirm leave the
  // window, or the queue where they went back after a cut (see
  // Confirmacao); with DaLigacaoAtual, the last confirmation is the one to
  // acknowledge. The receipt of the oldest frame still waiting when it is
  // overdue, else 0.
  uint64_t Confirmar(const std::vector<StompReceipt>& Recibos, const std::vector<StompFrame>& Marcas,
                     bool DaLigacaoAtual, TConfirmacao& Confirmacao);
  // Takes the items of the transaction out of the window and the queue as
  // confirmed; under envioMutex_ and the queue lock.
  void ConfirmarTransacao(uint64_t Transacao, TConfirmacao& Confirmacao);
  // The error lines of the frames refused.
  void RegistrarRecusas(const TConfirmacao& Confirmacao);
  // The receipts a connection that broke or is let go had already brought
  // in, taken without waiting; the number of frames they confirmed.
  int RecolherRecibos(IClienteStomp& Antigo);
  // Waits at most EsperaMs for receipts and lets the confirmed frames go;
  // the number confirmed. A receipt overdue drops the connection and raises.
  // With AteNovaMensagem the wait also ends as soon as a message is queued.
  int LerRecibos(int EsperaMs, bool AteNovaMensagem = false);
  // Before what was written on another connection goes again: asks the
  // broker which of those batches it committed (see the head of this file)
  // and lets them go; the others count as looked for from this connection.
  // The number of frames confirmed.
  int ConsultarConfirmacoes();
  // The transactions whose confirmations the queues hold, looked at on a
  // connection of its own once the connections named by Sessoes are gone
  // from the broker. Raises when the look cannot be made.
  std::vector<uint64_t> NavegarConfirmacoes(const std::vector<std::string>& Sessoes,
                                            const std::vector<std::string>& Filas);
  void TrocarConsulta(std::shared_ptr<IClienteStomp> nova);
  // The item went on a connection other than the current one and its
  // transaction's fate is not known here.
  bool PrecisaConsulta(const TItemStomp& Item) const;
  void AtualizarQuantidade();
  // The pause between cycles. With nothing left to write it ends as soon as
  // a message is queued; with work left (a connection that failed) it runs
  // its full length.
  void PausarCiclo();
  void AvisarEscritor();
  // Before the writer takes the send lock: while a handover waits for it,
  // the writer waits for the handover to have it.
  void CederRetirada();

  // The writer could write Item as it is (see VerificarLimitesBroker).
  bool Gravavel(const TItemStomp& Item) const;
  // The Sender the item's frame carries: the one of its first write, or
  // the writer's name for one not written yet.
  const std::string& Remetente(const TItemStomp& Item) const;

  const int janelaItens_;
  const int64_t janelaBytes_;
  const uint32_t tempoReciboMs_;

  // Lock order: envioMutex_ (one write, or one wait for receipts, on the
  // wire; and the handover) before acessoLista_ (the queue and the window)
  // before the logger, and envioMutex_ before sinalMutex_; clienteMutex_
  // and the settings lock are taken alone.
  // The communication manager's lock comes before all of them; a sender
  // takes acessoLista_ only.
  mutable std::mutex clienteMutex_;  // the client is replaced on the writer thread, asked from any
  std::shared_ptr<IClienteStomp> cliente_;
  std::shared_ptr<IClienteStomp> consulta_;  // the look at the confirmations, while one is made
  // The current connection, and the message-id of the last confirmation it
  // brought that is not acknowledged yet; the writer thread's own.
  std::shared_ptr<const TLigacaoStomp> ligacao_;
  std::string confirmarAte_;

  // The queue and the window, guarded by the semaphore; their count is
  // mirrored for reading.
  TNorvexSemaphore acessoLista_;
  TListaItensStomp lista_;
  std::deque<TEnviado> janela_;
  int64_t bytesJanela_ = 0;
  // Held by the writer while it writes a frame or waits for receipts, and
  // by the handover: the queue is not handed over with a frame half on the
  // wire. Taken before the semaphore, never by a sender.
  std::mutex envioMutex_;
  bool listaFechada_ = false;  // written under both envioMutex_ and the semaphore
  std::atomic<int> quantidade_{0};
  uint64_t proximoRecibo_ = 1;  // the writer thread's own
  int sozinhos_ = 0;            // the next frames each go in a write of their own; the writer thread's own

  // The writer waiting in PausarCiclo for a message. A sender reads
  // `dormindo_` after it changed `quantidade_`, the writer reads
  // `quantidade_` after it set `dormindo_`: one of them sees the other.
  std::mutex sinalMutex_;
  std::condition_variable sinal_;
  std::atomic<bool> dormindo_{false};
  // Handovers waiting for the send lock (RetirarPendentes); the writer
  // waits on the same signal until they have it.
  std::atomic<int> retiradasPedidas_{0};
  // The writer waiting on the connection for receipts, with nothing queued:
  // a sender that queues one makes the descriptor readable (the same
  // handshake with `naFila_`), so the message does not wait for the receipt.
  std::atomic<bool> aguardandoRecibos_{false};
  std::atomic<int> naFila_{0};  // the queue without the window
  int despertar_ = -1;          // an eventfd; -1 when the system gave none
};

}  // namespace norvex
