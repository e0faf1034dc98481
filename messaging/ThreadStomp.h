#pragma once

// What the broker reader (TLeitorStomp) and the broker writer
// (TConexaoStomp) share: the broker-client seam, the surroundings they take
// from the process, and their common base TThreadStomp, which holds the
// settings handover from the main thread, the forced stop, the creation
// steps, the connection to the broker and the end sequence.
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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
  using TratadorDescarte = std::function<void(const StompSkippedFrame& frame)>;
  virtual ~IClienteStomp() = default;
  virtual void Connect(const std::string& host, int port, const std::string& login,
                       const std::string& passcode) = 0;
  virtual bool Connected() = 0;
  // The broker's name of the connection (StompClient::Session).
  virtual std::string Session() = 0;
  // SUBSCRIBE with "ack:auto", and with "ack:client" (what the
  // subscription delivers stays the broker's until an ACK of it or of a
  // later MESSAGE).
  virtual void Subscribe(const std::string& destination) = 0;
  virtual void SubscribeClientAck(const std::string& destination) = 0;
  virtual void Ack(const std::string& messageId) = 0;
  // The SENDs in their order as one transaction, in one write: BEGIN, each
  // SEND with "transaction", COMMIT asking the receipt (StompClient); with
  // an ack, an ACK of that message-id first.
  virtual void SendTransaction(const std::string& transaction, const std::vector<StompOutgoing>& frames,
                               const std::string& receipt, const std::string& ack) = 0;
  // A MESSAGE, or the RECEIPT that answers RequestReceipt.
  virtual std::optional<StompFrame> Receive(int waitMs) = 0;
  // Asks a receipt on this connection with frames no peer can see.
  virtual void RequestReceipt(const std::string& id) = 0;
  // The answers to frames sent with a "receipt" header that came within
  // waitMs, and the MESSAGE frames that came with them (into messages,
  // when given); the wait also ends as soon as wakeFd (when not -1) is
  // readable.
  virtual std::vector<StompReceipt> ReceiveReceipts(int waitMs, int wakeFd, std::vector<StompFrame>* messages) = 0;
  // A STOMP 1.1 connection for browsing, with the client identifier when
  // one is given: false when the broker refused it (StompClient).
  virtual bool ConnectVersion11(const std::string& host, int port, const std::string& login,
                                const std::string& passcode, const std::string& clientId) = 0;
  // What a queue holds, within waitMs (StompClient::Browse).
  virtual std::vector<StompFrame> Browse(const std::string& destination, int waitMs) = 0;
  virtual void Disconnect() noexcept = 0;
  // Ends the connection at once; any thread. A write in progress fails.
  virtual void Abort() noexcept = 0;
  virtual void SetErrorHandler(TratadorErro handler) = 0;
  // Hears of each incoming frame skipped by itself; the connection is kept.
  virtual void SetSkipHandler(TratadorDescarte handler) = 0;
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
  // Set by Completo when Dormir is the process's own: a pause may then end
  // early when work comes (a test's pause runs as the test says).
  bool PausaReal = false;
  std::function<std::unique_ptr<IClienteStomp>()> CriarCliente;
  TNorvexSemaphore::SuffixSource SufixoSemaforo;  // the queue lock's name suffix
  int32_t TempoSemaforo = 1500;                   // the queue lock's wait
  uint32_t EsperaFimSolicitacaoMs = 2000;         // wait for an overdue request thread to end
  int ContadorMensagensInicial = 0;               // the reader's first message number (0..9999)
  // The reader's bound on live request threads (0: kLimiteSolicitacoesVivas)
  // and on the bytes of their bodies (0: kLimiteBytesSolicitacoes), and its
  // pause before it tries again to create one the system refused.
  int LimiteSolicitacoes = 0;
  int64_t LimiteBytesSolicitacoes = 0;
  uint32_t PausaCriacaoSolicitacaoMs = 100;
  // The writer's window of frames written and not yet confirmed (0: the
  // defaults of uConexaoStomp.h) and its wait for a confirmation.
  int JanelaItens = 0;
  int64_t JanelaBytes = 0;
  uint32_t TempoReciboMs = 0;

  // A copy with every unset member filled in.
  TAmbienteStomp Completo() const;
};

// The ending thread, handed to ProcedimentoFinalizacao from the thread itself.
using TProcedimentoFinalizacao = std::function<void(TThread* Thread)>;

// A server identifier made safe for a log file or folder name: "/", "\" and
// ".." become "_", so it cannot leave the log folder.
std::string NomeParaArquivo(const std::string& Nome);

// "/topic/norvex." + Topico.
std::string DestinoStomp(const std::string& Topico);

class TThreadStomp : public TThread {
 public:
  // Takes new settings as pending (applied by the thread at its next
  // AplicarAtualizacao) when any of name, address, port and time-out differs
  // from the pending copy, which starts empty; sets the logger's level when
  // it differs. Main thread.
  void AtualizarConfiguracao(const TConfigServidoresStomp& Config, TLogLevel Nivel);

  // Logs the forced stop and asks the thread to stop.
  void ForcarTermino();

 protected:
  // PrefixoLog: the logger's file prefix, a format of the server's name.
  TThreadStomp(TAmbienteStomp Ambiente, TCredenciaisStomp Credenciais, std::string PrefixoLog);

  // The creation steps: "Log" (keeps the logger and sets its prefix),
  // "Info", "ProcedimentoFinalizacao", "Configs" (name, host and port, then
  // Configurar, which may name steps of its own), "CriarServico" and
  // "Resume". A failure logs "CREATE: " + the step, ends the half-built
  // thread and raises.
  void Construir(std::shared_ptr<TNorvexLogger> Logger, TProcedimentoFinalizacao Procedimento,
                 const std::string& Nome, const std::string& Host, int32_t Porta,
                 const std::function<void(std::string& passo)>& Configurar = {});

  // Connects (the reader also subscribes).
  virtual void CriarServico() = 0;
  // Disconnects and drops the broker client.
  virtual void DescartarCliente() noexcept = 0;
  // The count in the "INICIANDO DESTROY" line.
  virtual int ItensNaLista() const = 0;
  // Runs first when pending settings are applied.
  virtual void AoAplicarAtualizacao() {}
  // The end sequence's own step, after the end procedure ran.
  virtual void AoFinalizar() noexcept {}

  // A new client, connected to Host:Porta with the account, completed by
  // Completar (subscriptions); logs the success. A failure logs
  // "CriarServico", asks the thread to stop and raises.
  std::unique_ptr<IClienteStomp> Conectar(const std::function<void(IClienteStomp&)>& Completar = {});

  // While settings are pending: drops the client; takes a name that differs
  // without regard to case (and the log prefix with it), the host and the
  // port; connects again (CriarServico). The flag is cleared unless newer
  // settings came meanwhile. The pending time-out is not taken.
  void AplicarAtualizacao();

  // A failed pass or cycle: its error line; the third failure in a row
  // (Falhas equal to 3) asks the thread to stop, any other counts one more.
  void RegistrarFalha(const std::exception& Erro, const std::string& Lugar, int& Falhas);

  // The end of Execute: the exit line, the stop request, the end sequence.
  void SairExecute() noexcept;

  // The end sequence, once (the thread's end, or its failed creation):
  // "INICIANDO DESTROY - [n] ITENS NA LISTA", the client dropped, the end
  // procedure called with this thread, AoFinalizar, "FINALIZADO DESTROY".
  void Finalizar() noexcept;

  const TAmbienteStomp ambiente_;
  const TCredenciaisStomp credenciais_;
  std::shared_ptr<TNorvexLogger> logger_;  // set before the thread starts

  // Owned by the thread once it runs (set before it starts).
  std::string nome_;
  std::string host_;
  int32_t porta_ = 0;

 private:
  void AjustarPrefixo();

  const std::string prefixoLog_;
  TProcedimentoFinalizacao procedimentoFinalizacao_;
  std::atomic<bool> finalizado_{false};

  // Pending settings, written on the main thread, read on the thread.
  std::mutex pendenteMutex_;
  TConfigServidoresStomp pendente_;
  bool atualizacaoPendente_ = false;
};

}  // namespace norvex
