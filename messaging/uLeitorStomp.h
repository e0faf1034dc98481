#pragma once

// TLeitorStomp: the one thread that receives frames from the broker. It
// subscribes to "/topic/norvex." + the server's read topic, drops frames
// addressed to another server, numbers and logs every accepted frame and
// starts one request thread per frame. It lets finished request threads go,
// asks those that run too long to stop, reconnects after a receive error and
// ends itself after repeated failures.
//
// The reader holds at most kLimiteSolicitacoesVivas request threads whose
// body still runs: at the bound it reads no further frame (the broker holds
// them) until one has ended, with one line when the bound is reached and one
// when it has cleared (half the bound). The bodies it hands them have a
// budget of bytes as well, kLimiteBytesSolicitacoes, held from the request
// thread's start until its body and whatever it handed that body on to (the
// device-message thread of a "Processar") have ended: a frame whose body
// does not fit waits, in the reader, for room, and the broker holds the
// frames behind it; one larger than the budget alone is taken by itself,
// once no other body is held. A request thread the system cannot create (no
// thread or no memory for it) is tried again after a short pause and never
// counts as a failed frame.
//
// A connection that goes silent without being reset (state lost on the
// way, a broker host gone, a broker that hangs with its sockets open) is
// noticed: when nothing has come for kSilencioSondaLeitorMs the reader asks
// a receipt on its own connection (frames no peer sees), and one that has
// not come within kTempoReciboSondaLeitorMs, while a receive wait brings
// nothing at all, counts as a broken connection: it is dropped and the
// receive error's path reconnects.
//
// The reader never blocks for long on a request thread: one that is still
// running 16 s after its creation is asked to stop and waited for a short
// bound; if it still runs it is kept aside and let go once it has ended (at a
// later reap, or when the reader ends). A running thread keeps itself alive,
// so nothing it can reach is destroyed under it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundations/FuncoesComuns.h"
#include "foundations/NorvexLogger.h"
#include "messaging/LimitePendentes.h"
#include "messaging/ThreadStomp.h"
#include "messaging/uProcessarSolicitacoes.h"
#include "platform/Thread.h"

namespace norvex {

// The default bound on live request threads, and on the bytes of their bodies.
inline constexpr int kLimiteSolicitacoesVivas = 512;
inline constexpr int64_t kLimiteBytesSolicitacoes = 32ll * 1024 * 1024;
// Nothing received for this long: the reader asks its connection for a
// receipt; the receipt not come within the second bound: the connection is
// broken. A silent connection is so noticed within about 20 s.
inline constexpr uint64_t kSilencioSondaLeitorMs = 10000;
inline constexpr uint64_t kTempoReciboSondaLeitorMs = 10000;

// The message number: "%.2d/%.2d %2.d:%.2d:%.2d.%.3d %.4d" of the month,
// day, hour (blank-padded), minute, second, millisecond and the counter.
std::string FormatarIDMensagem(TDateTime Agora, int Contador);

// Reads a "DataHoraEnvio" text ("dd.mm.yyyy hh:nn:ss.zzz"). A text shorter
// than 7 characters gives Agora (with a debug line); an unreadable one what
// was read so far: Agora, or the date-time without its milliseconds (with an
// error line).
TDateTime ConverterDataHoraServidor(const std::string& Texto, TDateTime Agora, TNorvexLogger& Logger);

class TLeitorStomp : public TThreadStomp {
 public:
  // The constructor's steps: connects and subscribes, then starts the
  // thread. A failure logs "CREATE: " + the step, ends the half-built reader
  // and raises. TempoLimite is accepted and not used.
  static std::shared_ptr<TLeitorStomp> Criar(TClasseSolicitacoes ClasseSolicitacoes, const std::string& Nome,
                                             const std::string& Topico, const std::string& Host, int32_t Porta,
                                             int32_t TempoLimite, std::shared_ptr<TNorvexLogger> Logger,
                                             TProcedimentoFinalizacao ProcedimentoFinalizacao,
                                             TCredenciaisStomp Credenciais = {}, TAmbienteStomp Ambiente = {});
  ~TLeitorStomp() override;

  // Settings handed in with AtualizarConfiguracao are applied before the
  // next receive; the receive wait stays 1200 ms.

  // Statistics of the last promoted message line: the messages since the
  // one before it, and the promoted message's delivery delay.
  int MensagensUltimoPeriodo() const { return mensagensPeriodo_.load(); }
  int64_t AtrasoEntregaMs() const { return atrasoEntregaMs_.load(); }

  // The request threads held (running or waiting to be let go).
  int QuantidadeSolicitacoes() const;
  // The request threads whose body still runs.
  int SolicitacoesVivas() const;
  // The bytes of the bodies whose room in the budget is held.
  int64_t BytesSolicitacoes() const;

  const std::string& Destino() const { return destino_; }

 protected:
  void Execute() override;
  void CriarServico() override;
  void DescartarCliente() noexcept override;
  int ItensNaLista() const override { return 0; }
  void AoAplicarAtualizacao() override;
  void AoFinalizar() noexcept override;

 private:
  struct Solicitacao {
    std::shared_ptr<TProcessarSolicitacoes> Thread;
    uint64_t CriadaEm;  // ticks
  };
  // The live request threads: counted up as one starts, down by the thread
  // itself as its body ends (it may outlive the reader).
  struct Vagas {
    std::mutex mutex;
    std::condition_variable liberada;
    int vivas = 0;
  };

  TLeitorStomp(TAmbienteStomp Ambiente, TCredenciaisStomp Credenciais);

  void VerificarThreadsPresas();
  // Asks a receipt once the connection has been quiet too long.
  void SondarSeQuieta();
  // After a wait that brought nothing: raises (the connection dropped) when
  // the receipt asked has not come in time.
  void VerificarRecibo();
  // A receipt or a message came: the connection lives.
  void RegistrarRecepcao(const StompFrame& Frame);
  // False while the bound is reached (after a bounded wait for room).
  bool AguardarVaga();
  // The body's room in the budget, after a bounded wait; nothing while the
  // budget is full.
  std::shared_ptr<const void> ReservarBytes(int64_t Bytes);
  void RegistrarCriacaoRecusada(const std::exception& Erro, const std::string& ID);
  void IniciarSolicitacao(const std::string& Sender, const std::string& ID, const std::string& TopicoResposta,
                          const std::string& Funcao, std::string&& Texto);

  TClasseSolicitacoes classeSolicitacoes_;
  const int limiteSolicitacoes_;
  const std::shared_ptr<Vagas> vagas_ = std::make_shared<Vagas>();
  const std::shared_ptr<TLimitePendentes> bytes_;
  bool noLimite_ = false;       // the reader thread's own, as the one below
  bool noLimiteBytes_ = false;

  // Owned by the reader thread once it runs (set before it starts).
  std::string topico_;
  std::string destino_;
  int esperaLeituraMs_ = 1200;
  std::unique_ptr<IClienteStomp> cliente_;
  uint64_t ultimaRecepcao_ = 0;   // ticks: the last frame, or the connection
  std::string reciboPendente_;     // the receipt asked and not yet come
  uint64_t reciboPedidoEm_ = 0;    // ticks
  uint64_t sondas_ = 0;

  mutable std::mutex listaMutex_;
  std::vector<Solicitacao> solicitacoes_;
  std::vector<std::shared_ptr<TProcessarSolicitacoes>> aguardandoFim_;  // overdue, asked to stop, still running
  uint64_t ultimaVerificacao_ = 0;  // ticks of the last reap

  std::atomic<int> mensagensPeriodo_{0};
  std::atomic<int64_t> atrasoEntregaMs_{0};
};

}  // namespace norvex
