#pragma once

// TDMControleDispositivo: the controller data module, the heart of the
// server. One instance per process (DMPrincipal), made on the main thread.
// It owns the server's loggers, its settings, the broker registration
// timer, the 5-second time-out timer and the connection-test timer, the
// registry of command threads, the time-zone list with its resolver
// (TConsultaHorarioGMT) and the ignore list (TListaIgnorados).
// TDMPrincipal (controller/DataModulePrincipal) derives from it and fills
// the hooks with an edition's values.
//
// Life: construct (components, then the edition's logger settings in
// TDMPrincipal's constructor), then the creation handler DataModuleCreate (base
// part, edition part), then, at the end of the process, the stop
// DataModuleDestroy, an explicit call. The object is held by shared_ptr:
// it and its loggers live while any thread still holds them.
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "contracts/device/DBDispositivos_Intf_Fwd.h"
#include "contracts/device/TipoGeoReferenciamento_Intf_Fwd.h"
#include "controller/IRegistroThreads.h"
#include "foundations/CrashReporter.h"
#include "foundations/FuncoesComuns.h"
#include "foundations/NorvexLogger.h"
#include "foundations/NorvexSemaphore.h"
#include "messaging/IGerenteComunicacao.h"
#include "messaging/ThreadStomp.h"
#include "messaging/uProcessarSolicitacoes.h"
#include "platform/DateTime.h"
#include "platform/MainLoop.h"

namespace norvex {

class TConsultaHorarioGMT;
class TListaIgnorados;

// What the controller needs of the main window; the window implements it.
// Main thread.
class IJanelaPrincipal {
 public:
  virtual ~IJanelaPrincipal() = default;
  virtual int32_t Top() const = 0;
  virtual int32_t Left() const = 0;
  // Copies the controller's settings into the settings page.
  virtual void RestaurarConfiguracao() = 0;
};

// What the controller takes from its surroundings; an unset member takes the
// process's own.
struct TAmbienteControle {
  std::optional<std::string> PastaExecutavel;      // with a trailing "/"; the loggers' base too
  std::optional<std::string> NomeExecutavel;       // file name; gives the default identifier
  std::optional<std::string> ArquivoConfiguracao;  // default: folder + name without extension + ".dat"
  std::function<TDateTime()> Agora;                // wall clock (log lines, alarm times)
  std::function<uint64_t()> Ticks;                 // monotonic ms: deadlines and reload times
  std::function<void(uint32_t)> PausaConsulta;     // the look-up's pause before the first list
  std::function<void(uint32_t)> Dormir;            // one step of the stop's bounded wait
  std::function<int32_t(int32_t)> Aleatorio;       // a uniform integer in [0, n)
  IMainLoop* Loop = nullptr;                       // outlives the controller
  std::shared_ptr<IGerenteComunicacao> Gerente;    // default: the process-wide manager
  ICrashReporter* RelatorioFalhas = nullptr;       // default: the process's reporter
  IJanelaPrincipal* Janela = nullptr;              // none: no restore at creation, no position at stop
  TFabricaRegistro CriarRegistro;                  // the command-thread registry
  TNorvexSemaphore::SuffixSource SufixoSemaforo;   // the named semaphores' suffix

  // A copy with every unset member filled in.
  TAmbienteControle Completo() const;
};

class TDMControleDispositivo : public std::enable_shared_from_this<TDMControleDispositivo> {
 public:
  explicit TDMControleDispositivo(TAmbienteControle Ambiente = {});
  virtual ~TDMControleDispositivo();
  TDMControleDispositivo(const TDMControleDispositivo&) = delete;
  TDMControleDispositivo& operator=(const TDMControleDispositivo&) = delete;

  // The creation handler (main thread). An edition runs the base first, then
  // its own part (CriacaoEdicao).
  virtual void DataModuleCreate();
  // The stop (main thread). An edition runs the base first, then its own
  // part (DestruicaoEdicao). A second call does nothing.
  virtual void DataModuleDestroy();
  // What escaped a task, a tick or a handler: one error line on Logger.
  virtual void EventosException(std::exception_ptr E);

  // Edition hooks.
  virtual TClasseThread RetornaClasseThread(const std::string& IdentificadorDispositivo) const;
  virtual std::string RetornaIdentificadorDispositivo() const;
  virtual std::string RetornaIdentificadorTecnologia() const;
  virtual std::unique_ptr<contracts::device::ListaDispositivos> RetornaListaDispositivos() const;
  virtual TClasseSolicitacoes RetornaClasseProcessarSolicitacoes() const = 0;
  virtual std::string RetornaTopicoLeitura() const = 0;
  // The command intake (the registry's).
  virtual void ProcessarComando(const contracts::device::ListaNovasPendenciasDispositivos& Lista,
                                bool IniciarThread);

  // The loggers; any thread.
  const std::shared_ptr<TNorvexLogger>& Logger() const { return Logger_; }
  const std::shared_ptr<TNorvexLogger>& LogProcessar() const { return LogProcessar_; }
  const std::shared_ptr<TNorvexLogger>& logLeitor() const { return logLeitor_; }
  const std::shared_ptr<TNorvexLogger>& logEscritor() const { return logEscritor_; }

  // Settings; any thread reads them. The setters run on the main thread
  // (creation and "Aplicar").
  std::shared_ptr<const TConfigServidoresStomp> ConfigStomp() const;
  TDateTime TimeOut() const { return timeOut_.load(); }      // fraction of a day
  TDateTime TimeOutDB() const { return timeOutDB_.load(); }  // fraction of a day
  int16_t FusoHorarioPadrao() const { return fusoHorarioPadrao_.load(); }
  int32_t TempoConsulta() const { return tempoConsulta_.load(); }  // hours
  bool Replicado() const { return replicado_.load(); }
  void SetConfigStomp(const TConfigServidoresStomp& Config);
  void SetTimeOut(TDateTime Valor);
  void SetTimeOutDB(TDateTime Valor);
  void SetTempoConsulta(int32_t Horas);
  void SetReplicado(bool Valor);

  // The code of the last download the server started itself; the next one
  // is taken by one atomic increment-and-read.
  int32_t ContadorBaixas() const { return contadorBaixas_.load(); }
  int32_t ProximoContadorBaixas() { return contadorBaixas_.fetch_add(1) + 1; }

  // The registry (none before the creation handler has made it).
  IRegistroThreads* Registro() const { return registro_.get(); }

  // Timers (main thread); none after the stop.
  ITimer* tmrRegistrarServidorMQ() const { return tmrRegistrarServidorMQ_.get(); }
  ITimer* tmrVerificarTimeOut() const { return tmrVerificarTimeOut_.get(); }
  ITimer* tmrConex() const { return tmrConex_.get(); }

  // Timer handlers (main thread).
  void tmrRegistrarServidorMQTimer();
  void tmrVerificarTimeOutTimer();
  void tmrConexTimer();

  // The connection-test notice; any thread.
  void TestarConexao();

  // What the request dispatcher hands over; request threads.
  void ProcessarComandoACT_MQ(const contracts::device::ListaComandoDispositivo& Lista, bool IniciarThread);
  void ProcessarSolicitar(int32_t CodigoComando, const std::string& NumeroSerie, const std::string& Remetente,
                          uint8_t Resultado, int32_t TimeOut, bool WeekNumberRollover);
  void ProcessarEscrever(int32_t CodigoComando, const std::string& NumeroSerie, uint8_t Resultado,
                         const std::string& Remetente);
  void ProcessarDadosMensagem(const contracts::device::TDadosMensagem& Dados);

  // Time-zone list.
  void PedirHorarioGMT();                                                  // main thread
  void ReceberListaHorarioGMT(const contracts::device::TGMT& Lista);       // request thread
  void ForcarConsultaGMT();                                                // main thread
  int32_t RetornaFusoServidor(const std::string& NumeroSerie, TDateTime DataHora, int32_t Latitude,
                              int32_t Longitude, uint8_t Tipo);            // any thread
  // True while a time-zone request waits for its answer.
  bool AguardandoHorarioGMT() const;

  // Ignore list.
  void AtualizarListaIgnorados(const contracts::device::ListaVeiculoCRC& Lista);  // request thread
  bool ReplicadoNaoIgnorado(const std::string& NumeroSerie) const;                 // any thread
  bool ListaIgnoradosRecebida() const;

  // The shared remote operations, through this controller's manager; any
  // thread. They raise what the send raises.
  void AtualizarStatusPendencia(int32_t CodigoPendencia, const std::string& StatusPendencia, TDateTime TempoTimeout,
                                const std::string& IdentificadorServidor, const std::string& NumeroSerie,
                                const std::string& IdentificadorDispositivo,
                                const std::string& IdentificadorTecnologia);
  void SolicitarListaHorarioGMT();
  void InserirBaixaAlarmes(const std::string& NumeroSerie, const std::string& Tecnologia,
                           const std::string& IdentificadorDispositivo,
                           const contracts::device::Lista_AlarmesV2& ListaAlarmes,
                           const std::string& InformacaoAdicional, bool TipoBaixa);
  void InserirPendencia(const std::string& NumeroSerie, const std::string& IdentificadorDispositivo,
                        const std::string& Tecnologia, const std::string& Comando, const std::string& Parametros);
  void NotificarFinalizacaoBHR(const std::string& NumeroSerie, int32_t CodigoComando);
  void SolicitarListaIgnorados();

  IGerenteComunicacao& Gerente() const { return *ambiente_.Gerente; }
  const TAmbienteControle& Ambiente() const { return ambiente_; }
  // The window, if any; main thread.
  IJanelaPrincipal* Janela() const { return ambiente_.Janela; }
  void SetJanela(IJanelaPrincipal* Janela) { ambiente_.Janela = Janela; }
  // The module's class name as log lines and semaphore names show it.
  std::string NomeClasse() const;

 protected:
  // The edition part of the creation both editions share: [Configuracao]
  // Replicado, the crash-report settings, the window's restore.
  void CriacaoEdicao();
  // The edition part of the stop: the pending events served once (when
  // asked), then [POSICIONAMENTO] TOP and LEFT from the window.
  void DestruicaoEdicao(bool ServirEventos);

 protected:
  // The deep copy of a received time-zone list that the request waits for.
  virtual std::unique_ptr<contracts::device::TGMT> CopiarListaHorarioGMT(const contracts::device::TGMT& Lista) const;

 private:
  void LerConfiguracao();
  void FalhaRegistro(const std::exception_ptr& E);
  void ConcluirRegistro(bool PedirIgnorados);
  // The registration tick from the manager's start (when Iniciar) on; the
  // manager's start is made once its wait has passed, the rest of the tick
  // then.
  void ProsseguirRegistro(bool Iniciar);
  void EsperarInicio(uint32_t EsperaMs);
  void FreioTimer();
  void EsperaGMTTimer();

  TAmbienteControle ambiente_;

  std::shared_ptr<TNorvexLogger> Logger_;
  std::shared_ptr<TNorvexLogger> LogProcessar_;
  std::shared_ptr<TNorvexLogger> logLeitor_;
  std::shared_ptr<TNorvexLogger> logEscritor_;

  std::unique_ptr<ITimer> tmrRegistrarServidorMQ_;
  std::unique_ptr<ITimer> tmrVerificarTimeOut_;
  std::unique_ptr<ITimer> tmrConex_;
  std::unique_ptr<ITimer> tmrEsperaGMT_;  // the time-zone request's 100 ms checks (consultaGMT_'s)
  std::unique_ptr<ITimer> tmrFreio_;      // the end of a braked start's wait

  // Settings.
  mutable std::mutex configMutex_;
  std::shared_ptr<const TConfigServidoresStomp> configStomp_;
  TCredenciaisStomp credenciais_;  // main thread only; never logged
  std::atomic<TDateTime> timeOut_{0};
  std::atomic<TDateTime> timeOutDB_{0};
  std::atomic<int16_t> fusoHorarioPadrao_{0};
  std::atomic<int32_t> tempoConsulta_{1};
  std::atomic<bool> replicado_{false};
  std::atomic<int32_t> contadorBaixas_{0};

  std::unique_ptr<IRegistroThreads> registro_;

  // Registration tick (main thread).
  bool pedidoGMTOcupado_ = false;  // the tick's busy mark of the time-zone request
  bool sucessoRegistro_ = true;
  bool registroPendente_ = false;  // a tick waits for the time-zone answer
  bool criado_ = false;
  bool destruido_ = false;

  std::unique_ptr<TConsultaHorarioGMT> consultaGMT_;
  std::unique_ptr<TListaIgnorados> ignorados_;
};

// The process's controller; none before one is installed.
std::shared_ptr<TDMControleDispositivo> DMPrincipal();
void SetDMPrincipal(std::shared_ptr<TDMControleDispositivo> Controle);

// Makes the controller of type T, installs it as DMPrincipal and runs its
// creation handler; what escapes the handler goes to EventosException and
// the object stays. Main thread.
template <class T, class... Args>
std::shared_ptr<T> CriarDMPrincipal(Args&&... args) {
  std::shared_ptr<T> controle = std::make_shared<T>(std::forward<Args>(args)...);
  SetDMPrincipal(controle);
  try {
    controle->DataModuleCreate();
  } catch (...) {
    controle->EventosException(std::current_exception());
  }
  return controle;
}

// Runs the stop of the installed controller (what escapes it goes to
// EventosException) and uninstalls it. Main thread.
void EncerrarDMPrincipal();

}  // namespace norvex
