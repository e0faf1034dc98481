#pragma once

// The communication manager: the one door between the rest of the system and
// the broker. It owns at most one broker reader and one broker writer, starts
// them with a restart brake, tells whether communication is up, stops them,
// hands them new settings and sends remote requests through the writer's
// queue with the server's own read topic as the topic for answers.
//
// Messages are not lost on the road: a message sent while no writer exists
// (or while the writer is stopping) is held by the manager; when a writer
// ends or is replaced, what it still holds, unconfirmed frames first, passes
// ahead of what is held, in order, to the next writer. What is queued, held
// and unconfirmed together has one bound (messages and bytes): a sender that
// meets it waits a short while for room, then its message is dropped with an
// error line that counts the drops. Only what is still on the road when the
// process stops (EncerrarComunicacao) is lost, and that count is logged.
//
// The process-wide instance is GerenteComunicacao(); the free functions below
// act on it. Tests make their own instances with clocks of their own.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "contracts/runtime/Runtime.h"
#include "foundations/FuncoesComuns.h"
#include "foundations/NorvexLogger.h"
#include "messaging/IGerenteComunicacao.h"
#include "messaging/uConexaoStomp.h"
#include "messaging/uLeitorStomp.h"
#include "messaging/uProcessarSolicitacoes.h"

namespace norvex {

// The bound of what is on the road (queued in the writer, unconfirmed, held
// by the manager), and how long a sender that meets it waits for room.
inline constexpr int kLimiteMensagensPendentes = 100000;
inline constexpr int64_t kLimiteBytesPendentes = 256ll * 1024 * 1024;
inline constexpr uint32_t kEsperaLimitePendentesMs = 1000;
// How long the process stop waits for each broker thread to end.
inline constexpr uint32_t kEsperaEncerramentoMs = 2000;

// What the manager takes from its surroundings; an unset member takes the
// process's own. Threads is handed to every reader and writer it creates.
struct TAmbienteGerente {
  std::function<TDateTime()> Agora;      // the restart brake's clock
  std::function<void(uint32_t)> Dormir;  // the restart brake's pause
  TAmbienteStomp Threads;
  int LimiteMensagens = kLimiteMensagensPendentes;
  int64_t LimiteBytes = kLimiteBytesPendentes;  // one message alone may be larger
  uint32_t EsperaLimiteMs = kEsperaLimitePendentesMs;
  uint32_t EsperaEncerramentoMs = kEsperaEncerramentoMs;
};

class TLimitePendentes;

class TGerenteComunicacao : public std::enable_shared_from_this<TGerenteComunicacao>, public IGerenteComunicacao {
 public:
  static std::shared_ptr<TGerenteComunicacao> Criar(TAmbienteGerente Ambiente = {});
  // Ends communication as EncerrarComunicacao does.
  ~TGerenteComunicacao();
  TGerenteComunicacao(const TGerenteComunicacao&) = delete;
  TGerenteComunicacao& operator=(const TGerenteComunicacao&) = delete;

  // Starts the reader (when a class is given) and the writer where needed;
  // main thread. A start within 30 s of the previous one stops both first
  // and blocks the caller until one minute later (unless FrearInicio has
  // braked it already). A reader or writer that cannot connect raises; the
  // later steps do not run.
  void IniciarComunicacao(TClasseSolicitacoes ClasseSolicitacoes, const std::string& TopicoLeitura,
                          const std::string& Identificador, const std::string& Host, int32_t Porta,
                          int32_t TempoLimite, std::shared_ptr<TNorvexLogger> LogEscritor,
                          std::shared_ptr<TNorvexLogger> LogLeitor, const TCredenciaisStomp& Credenciais = {});

  // The brake alone, without the wait, and the wait left: the caller waits
  // on its own loop and calls IniciarComunicacao once the wait is 0.
  uint32_t FrearInicio();
  uint32_t EsperaInicioMs();

  // A reader that was not asked to stop, and a writer that was not asked to
  // stop and reports connected. When not, and no next start is set, the next
  // start is allowed one second from now.
  bool ComunicacaoAtiva();

  // Asks the reader and the writer to stop; each clears its reference as it ends.
  void PararComunicacao();

  // The process stop: PararComunicacao, then waits at most 2 s for each
  // thread, and ends the writer's connection if it still runs. What is
  // still held, queued or unconfirmed is counted in a log line and dropped;
  // nothing of it is written afterwards. Messages sent after the stop are
  // dropped with a line each.
  void EncerrarComunicacao();

  void AtualizarConfiguracaoStomp(const TConfigServidoresStomp& Config, TLogLevel Nivel);

  // The reader's and writer's ProcedimentoFinalizacao: clears the reference
  // of the thread that ends when it is the current one, and keeps what an
  // ending writer still holds for the next one.
  void AoFinalizarThreadStomp(TThread* Thread);

  // Send helpers; any thread. The body is built before any lock is taken.
  // They return once the message is queued on the writer or held for the
  // next one (waiting at most EsperaLimiteMs for room under the bound).
  void EnviarTexto(const std::string& Receiver, const std::string& Topico, const std::string& Funcao,
                   const std::string& Texto);
  void EnviarMensagem(const std::string& Receiver, const std::string& Topico, const std::string& Funcao,
                      const std::string& Texto);
  void EnviarParametros(const std::string& Receiver, const std::string& Topico, const std::string& Funcao,
                        const std::vector<std::string>& Nomes, const std::vector<Variant>& Valores);
  void EnviarParametrosObjetos(const std::string& Receiver, const std::string& Topico, const std::string& Funcao,
                               const std::vector<std::string>& Nomes, const std::vector<Variant>& Valores,
                               const std::vector<std::string>& NomesObjetos,
                               const std::vector<const contracts::TROComplexType*>& Objetos);

  std::shared_ptr<TLeitorStomp> Leitor() const;
  std::shared_ptr<TConexaoStomp> Escritor() const;
  std::string TopicoProprio() const;
  // Messages held for the next writer.
  int ItensGuardados() const;
  // Messages on the road: queued, unconfirmed and held.
  int MensagensPendentes() const;

 private:
  explicit TGerenteComunicacao(TAmbienteGerente Ambiente);
  TProcedimentoFinalizacao Procedimento();
  void Frear();
  void EnviarCorpo(const std::string& Receiver, const std::string& Topico, const std::string& Funcao,
                   const std::function<std::string()>& Corpo);
  // Hands the item to the current writer, or holds it when there is none
  // or the writer refuses it (asked to stop, or its queue handed over).
  void Repassar(const std::shared_ptr<const TItemStomp>& Item);
  void Descartar(const std::string& Topico, const std::string& Funcao, bool PorLimite);

  TAmbienteGerente ambiente_;
  const std::shared_ptr<TLimitePendentes> limite_;

  // Lock order: mutex_ before a writer's locks (the handover of its items
  // takes its envioMutex_ and queue semaphore under mutex_), before the
  // loggers. A sender holds mutex_ only to read or hold, never while it
  // builds a body or queues on a writer, and never waits for room under
  // it. The bound's own lock is the innermost: a message's room is given
  // back wherever its item goes, under any of these, and nothing is taken
  // under it.
  mutable std::mutex mutex_;  // everything below
  std::shared_ptr<TLeitorStomp> leitor_;
  std::shared_ptr<TConexaoStomp> escritor_;
  std::string topicoProprio_;
  TDateTime ultimoInicio_ = 0;
  TDateTime proximoInicio_ = 0;  // 0: none set
  bool freado_ = false;          // FrearInicio braked the next start
  TListaItensStomp guardados_;
  std::shared_ptr<TNorvexLogger> logEscritor_;
  bool encerrando_ = false;
  int descartadas_ = 0;  // dropped at the bound or after the stop
};

// Adds the folder to the logger's Diretorio unless it already occurs there
// (case counts). The folder is made safe as NomeParaArquivo does.
void AjustarDiretorioLog(TNorvexLogger& Logger, const std::string& Pasta);

// The process-wide manager (never destroyed: threads may end after main).
TGerenteComunicacao& GerenteComunicacao();

void IniciarComunicacao(TClasseSolicitacoes ClasseSolicitacoes, const std::string& TopicoLeitura,
                        const std::string& Identificador, const std::string& Host, int32_t Porta, int32_t TempoLimite,
                        std::shared_ptr<TNorvexLogger> LogEscritor, std::shared_ptr<TNorvexLogger> LogLeitor,
                        const TCredenciaisStomp& Credenciais = {});
bool ComunicacaoAtiva();
void PararComunicacao();
void EncerrarComunicacao();
void AtualizarConfiguracaoStomp(const TConfigServidoresStomp& Config, TLogLevel Nivel);
void EnviarTexto(const std::string& Receiver, const std::string& Topico, const std::string& Funcao,
                 const std::string& Texto);
void EnviarMensagem(const std::string& Receiver, const std::string& Topico, const std::string& Funcao,
                    const std::string& Texto);
void EnviarParametros(const std::string& Receiver, const std::string& Topico, const std::string& Funcao,
                      const std::vector<std::string>& Nomes, const std::vector<Variant>& Valores);
void EnviarParametrosObjetos(const std::string& Receiver, const std::string& Topico, const std::string& Funcao,
                             const std::vector<std::string>& Nomes, const std::vector<Variant>& Valores,
                             const std::vector<std::string>& NomesObjetos,
                             const std::vector<const contracts::TROComplexType*>& Objetos);

}  // namespace norvex
