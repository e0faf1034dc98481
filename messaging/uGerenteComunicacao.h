#pragma once

// The communication manager: the one door between the rest of the system and
// the broker. It owns at most one broker reader and one broker writer, starts
// them with a restart brake, tells whether communication is up, stops them,
// hands them new settings and sends remote requests through the writer's
// queue with the server's own read topic as the topic for answers.
//
// Messages are not lost to a writer's end: when a writer ends or is replaced,
// what it still holds passes, in order, to the next writer. Only what is
// still held when the process stops (EncerrarComunicacao) is lost, and that
// count is logged.
//
// The process-wide instance is GerenteComunicacao(); the free functions below
// act on it. Tests make their own instances with clocks of their own.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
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

// What the manager takes from its surroundings; an unset member takes the
// process's own. Threads is handed to every reader and writer it creates.
struct TAmbienteGerente {
  std::function<TDateTime()> Agora;      // the restart brake's clock
  std::function<void(uint32_t)> Dormir;  // the restart brake's pause
  TAmbienteStomp Threads;
};

class TGerenteComunicacao : public std::enable_shared_from_this<TGerenteComunicacao>, public IGerenteComunicacao {
 public:
  static std::shared_ptr<TGerenteComunicacao> Criar(TAmbienteGerente Ambiente = {});
  // Ends communication as EncerrarComunicacao does.
  ~TGerenteComunicacao();
  TGerenteComunicacao(const TGerenteComunicacao&) = delete;
  TGerenteComunicacao& operator=(const TGerenteComunicacao&) = delete;

  // Starts the reader (when a class is given) and the writer where needed;
  // main thread. A start within 30 s of the previous one stops both first
  // and blocks the caller until one minute later. A reader or writer that
  // cannot connect raises; the later steps do not run.
  void IniciarComunicacao(TClasseSolicitacoes ClasseSolicitacoes, const std::string& TopicoLeitura,
                          const std::string& Identificador, const std::string& Host, int32_t Porta,
                          int32_t TempoLimite, std::shared_ptr<TNorvexLogger> LogEscritor,
                          std::shared_ptr<TNorvexLogger> LogLeitor, const TCredenciaisStomp& Credenciais = {});

  // A reader that was not asked to stop, and a writer that was not asked to
  // stop and reports connected. When not, and no next start is set, the next
  // start is allowed one second from now.
  bool ComunicacaoAtiva();

  // Asks the reader and the writer to stop; each clears its reference as it ends.
  void PararComunicacao();

  // The process stop: PararComunicacao, then waits at most 2 s for each
  // thread. Nothing is handed over any more; what is still held is counted
  // in a log line and dropped.
  void EncerrarComunicacao();

  void AtualizarConfiguracaoStomp(const TConfigServidoresStomp& Config, TLogLevel Nivel);

  // The reader's and writer's ProcedimentoFinalizacao: clears the reference
  // of the thread that ends when it is the current one, and keeps what a
  // current writer still holds for its successor.
  void AoFinalizarThreadStomp(TThread* Thread);

  // Send helpers; any thread. Nothing happens without a writer. They return
  // once the message is queued.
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
  // Messages kept from an ended writer for the next one.
  int ItensGuardados() const;

 private:
  explicit TGerenteComunicacao(TAmbienteGerente Ambiente);
  TProcedimentoFinalizacao Procedimento();
  void EnviarCorpo(const std::string& Receiver, const std::string& Topico, const std::string& Funcao,
                   const std::function<std::string()>& Corpo);

  TAmbienteGerente ambiente_;

  // Senders hold this shared while they queue on the writer; replacing or
  // ending the current writer holds it exclusively, so no message goes into
  // a queue that is being handed over.
  std::shared_mutex envio_;

  mutable std::mutex mutex_;  // everything below
  std::shared_ptr<TLeitorStomp> leitor_;
  std::shared_ptr<TConexaoStomp> escritor_;
  std::string topicoProprio_;
  TDateTime ultimoInicio_ = 0;
  TDateTime proximoInicio_ = 0;  // 0: none set
  TListaItensStomp guardados_;
  std::shared_ptr<TNorvexLogger> logEscritor_;
  bool encerrando_ = false;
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
