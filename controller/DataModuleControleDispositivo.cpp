/*
 * The controller's work hangs on main-loop timers: a registration tick starts the broker
 * communication when it is down, asks for the time-zone list, then for the ignore list, and arms
 * itself again. DataModuleCreate builds the semaphores and the command register before
 * LerConfiguracao reads the settings and starts the timers; DataModuleDestroy undoes this in
 * reverse, timers first. Commands are forwarded to the register and remote operations to free
 * functions that use the communication manager. Broker settings are shared between threads as
 * immutable snapshots. The last functions hold the process's one controller.
 */
#include "controller/DataModuleControleDispositivo.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <typeinfo>
#include <utility>

#include "contracts/device/DBDispositivos_Intf.h"
#include "controller/ConsultaHorarioGMT.h"
#include "controller/ListaIgnorados.h"
#include "controller/LogarExcecao.h"
#include "controller/uFuncoesDBD.h"
#include "foundations/unFuncoesEureka.h"
#include "messaging/uGerenteComunicacao.h"
#include "platform/Exceptions.h"
#include "platform/IniFile.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "platform/Win1252.h"

namespace norvex {

using namespace norvex::literals;
using contracts::device::ListaComandoDispositivo;
using contracts::device::ListaDispositivos;
using contracts::device::ListaNovasPendenciasDispositivos;
using contracts::device::ListaVeiculoCRC;
using contracts::device::TDadosMensagem;
using contracts::device::TGMT;

namespace {

// The registration tick first comes after 1.5 s, then 10 s after a good pass or 3 s after a failed
// one.
constexpr uint32_t kIntervaloRegistroMs = 1500;
constexpr uint32_t kIntervaloRegistroOkMs = 10000;
constexpr uint32_t kIntervaloRegistroFalhaMs = 3000;
constexpr uint32_t kIntervaloTimeOutMs = 5000;
constexpr uint32_t kIntervaloConexMs = 1000;
constexpr uint32_t kIntervaloEsperaGMTMs = 100;
// The stop waits at most about 3 s for commands to end, looking again every 10 ms.
constexpr uint64_t kEsperaComandosMs = 3000;
constexpr uint32_t kPassoEsperaComandosMs = 10;
constexpr int32_t kTempoLimiteStomp = 60000;

// The application title: the file name up to its first dot, every character
// after the first in lower case.
std::string TituloAplicacao(const std::string& nomeExecutavel) {
  // "SERVIDOR.Teste.exe" gives "Servidor". Without a dot the whole name is used, and the first
  // character keeps its case.
  std::string titulo = nomeExecutavel.substr(0, nomeExecutavel.find('.'));
  if (titulo.size() > 1) titulo = titulo.substr(0, 1) + LowerCase(titulo.substr(1));
  return titulo;
}

// The file name with its extension (after the last dot) replaced.
std::string TrocarExtensao(const std::string& nome, const std::string& extensao) {
  // "a.b.exe" with ".dat" gives "a.b.dat"; a name without a dot just gets the extension appended.
  const size_t ponto = nome.rfind('.');
  return (ponto == std::string::npos ? nome : nome.substr(0, ponto)) + extensao;
}

// "norvex::ns::TNome" -> "TNome".
std::string SemEscopo(const std::string& nome) {
  // The search for "::" stops at the template arguments, so "norvex::TA<norvex::TB>" gives
  // "TA<norvex::TB>" and not "TB>".
  const size_t fim = nome.find('<');
  const size_t separador = nome.rfind("::", fim);
  return separador == std::string::npos ? nome : nome.substr(separador + 2);
}

std::mutex& MutexPrincipal() {
  // A local static is built at first use and thread-safely, so it is ready even for a call made
  // during static initialisation.
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<TDMControleDispositivo>& InstanciaPrincipal() {
  // The holder is never deleted, so a controller still in it is not destroyed among the statics at
  // process exit; EncerrarDMPrincipal is what releases it.
  static auto* instancia = new std::shared_ptr<TDMControleDispositivo>();
  return *instancia;
}

std::unique_ptr<TNorvexLogger> NovoLogger(const TAmbienteControle& ambiente, TLogLevel nivel, const char* prefixo,
                                          const char* diretorio, int maximoDias) {
  TNorvexLogger::Ambiente ambienteLogger;
  ambienteLogger.PastaExecutavel = ambiente.PastaExecutavel;
  auto logger = std::make_unique<TNorvexLogger>(std::move(ambienteLogger));
  logger->SetMaximoLinhasTela(1000);
  logger->SetLogLevel(nivel);
  logger->SetPrefixo(prefixo);
  logger->SetDiretorio(diretorio);
  logger->SetMultiThread(true);
  logger->SetMaximoDias(maximoDias);
  return logger;
}

}  // namespace

// Fills only what the caller left empty, so a test or an edition can replace any single service.
// The order matters: the configuration path is built from the folder and the executable name set
// just before it.
TAmbienteControle TAmbienteControle::Completo() const {
  TAmbienteControle c = *this;
  if (!c.PastaExecutavel) c.PastaExecutavel = ExecutableFolder();
  if (!c.NomeExecutavel) c.NomeExecutavel = ExecutableName();
  // For "Servidor.exe" this is the folder followed by "Servidor.dat". Nothing is put between them,
  // so a folder given by the caller must end in a separator.
  if (!c.ArquivoConfiguracao) c.ArquivoConfiguracao = *c.PastaExecutavel + TrocarExtensao(*c.NomeExecutavel, ".dat");
  if (!c.Agora) c.Agora = [] { return Now(); };
  if (!c.Ticks) c.Ticks = [] { return TickCount64(); };
  // The wait is narrowed to 16 bits, so callers must stay below 65536 ms.
  if (!c.PausaConsulta) c.PausaConsulta = [](uint32_t ms) { Aguardar(static_cast<uint16_t>(ms)); };
  if (!c.Dormir) c.Dormir = [](uint32_t ms) { SleepMs(ms); };
  if (!c.Aleatorio) c.Aleatorio = [](int32_t n) { return Random(n); };
  if (c.Loop == nullptr) c.Loop = GetMainLoop();
  // The deleter does nothing: the process-wide manager is borrowed here, not owned.
  if (!c.Gerente) c.Gerente = std::shared_ptr<IGerenteComunicacao>(&GerenteComunicacao(), [](IGerenteComunicacao*) {});
  if (c.RelatorioFalhas == nullptr) c.RelatorioFalhas = &CurrentEurekaLogOptions();
  return c;
}

// ------------------------------------------------------------------ life

TDMControleDispositivo::TDMControleDispositivo(TAmbienteControle Ambiente) : ambiente_(Ambiente.Completo()) {
  // The loop can still be null after Completo, and every timer below is created from it.
  if (ambiente_.Loop == nullptr) throw EInvalidOperation(std::string("TDMControleDispositivo: nenhum laço principal"_ansi));
  // These levels hold only until DataModuleCreate and LerConfiguracao set others. The two broker
  // loggers share a prefix and are told apart by their folders.
  Logger_ = NovoLogger(ambiente_, stWarning, "DMControleDispositivo_", "Logs\\Dispositivos\\", 60);
  LogProcessar_ = NovoLogger(ambiente_, stWarning, "LogProcessar_", "Logs\\Pelmora\\AVLS\\", 60);
  logLeitor_ = NovoLogger(ambiente_, stDebug, "log_", "Logs\\ActiveMQ\\Leitor\\", 15);
  logEscritor_ = NovoLogger(ambiente_, stDebug, "log_", "Logs\\ActiveMQ\\Escritor\\", 15);

  // Sets the interval and handler but enables nothing; each timer is started by the step that
  // needs it.
  auto timer = [this](uint32_t intervalo, void (TDMControleDispositivo::*handler)()) {
    std::unique_ptr<ITimer> t = ambiente_.Loop->CreateTimer();
    t->SetInterval(intervalo);
    t->SetOnTimer([this, handler] { (this->*handler)(); });
    return t;
  };
  tmrRegistrarServidorMQ_ = timer(kIntervaloRegistroMs, &TDMControleDispositivo::tmrRegistrarServidorMQTimer);
  tmrVerificarTimeOut_ = timer(kIntervaloTimeOutMs, &TDMControleDispositivo::tmrVerificarTimeOutTimer);
  tmrConex_ = timer(kIntervaloConexMs, &TDMControleDispositivo::tmrConexTimer);
  tmrEsperaGMT_ = timer(kIntervaloEsperaGMTMs, &TDMControleDispositivo::EsperaGMTTimer);
  tmrFreio_ = timer(0, &TDMControleDispositivo::FreioTimer);  // its interval is set when armed

  // A default object from the start, so ConfigStomp never returns null, even before the
  // configuration is read.
  configStomp_ = std::make_shared<const TConfigServidoresStomp>();
  // Made after tmrEsperaGMT_, to which it keeps a reference. The last callback frees the busy flag
  // whenever a request ends, be it by answer, failure or stop.
  consultaGMT_ = std::make_unique<TConsultaHorarioGMT>(
      *this, *tmrEsperaGMT_, [this](const TGMT& Lista) { return CopiarListaHorarioGMT(Lista); },
      [this] { pedidoGMTOcupado_ = false; });
  ignorados_ = std::make_unique<TListaIgnorados>(Logger_);
}

TDMControleDispositivo::~TDMControleDispositivo() {
  // Timers belong to the main thread; the last owner may be a worker.
  auto timers = std::make_shared<std::vector<std::unique_ptr<ITimer>>>();
  // Moved into a shared holder, so that the posted task and the fallback below reach the same
  // timers whichever of them runs.
  for (auto* t : {&tmrRegistrarServidorMQ_, &tmrVerificarTimeOut_, &tmrConex_, &tmrEsperaGMT_, &tmrFreio_})
    if (*t) timers->push_back(std::move(*t));
  if (timers->empty()) return;
  try {
    if (!ambiente_.Loop->IsMainThread()) {
      ambiente_.Loop->Post([timers] { timers->clear(); });
      return;
    }
  } catch (...) {
  }
  // Reached on the main thread, or when the loop cannot take the task; the timers are then
  // destroyed here.
  timers->clear();
}

std::string TDMControleDispositivo::NomeClasse() const {
  // typeid sees the dynamic type, so a derived controller gets its own semaphore names. That holds
  // only after construction, which is why DataModuleCreate calls this and the constructor does
  // not.
  const char* bruto = typeid(*this).name();
  int status = 0;
  // The demangler allocates with malloc, hence std::free. If it fails, the raw name is used.
  std::unique_ptr<char, void (*)(void*)> legivel(abi::__cxa_demangle(bruto, nullptr, nullptr, &status), std::free);
  return SemEscopo(status == 0 && legivel ? std::string(legivel.get()) : std::string(bruto));
}

void TDMControleDispositivo::DataModuleCreate() {
  // What escapes a task or a tick of the main loop comes here.
  std::weak_ptr<TDMControleDispositivo> fraco = weak_from_this();
  if (!fraco.expired()) {
    // The loop keeps only a weak pointer, so the handler does not prolong the controller's life. A
    // controller not owned by a shared_ptr leaves the loop's handler as it was.
    ambiente_.Loop->SetExceptionHandler([fraco](std::exception_ptr e) {
      if (std::shared_ptr<TDMControleDispositivo> controle = fraco.lock()) {
        controle->EventosException(e);
        return;
      }
      // The controller is gone: the line goes where the loop's own would.
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& erro) {
        std::fprintf(stderr, "%s: %s\n", ExceptionClassName(erro).c_str(), ExceptionMessage(erro).c_str());
      } catch (...) {
        std::fprintf(stderr, "unknown exception\n");
      }
    });
  }

  contadorBaixas_ = 0;
  // Optional: without a factory registro_ stays null, and the command methods below do nothing.
  if (ambiente_.CriarRegistro) registro_ = ambiente_.CriarRegistro(*this);

  auto semaforo = [this](const std::string& nome) {
    if (ambiente_.SufixoSemaforo)
      return std::make_unique<TNorvexSemaphore>(nome, TNorvexSemaphore::INFINITE, ambiente_.SufixoSemaforo);
    return std::make_unique<TNorvexSemaphore>(nome, TNorvexSemaphore::INFINITE);
  };
  // The semaphores must exist before LerConfiguracao, whose registration timer leads to the first
  // list request.
  consultaGMT_->Iniciar(semaforo("HorarioGMT_" + NomeClasse()));
  // The tick count, cut to 32 bits, makes the name differ between controllers of the same class
  // created at different times.
  ignorados_->Iniciar(semaforo(NomeClasse() + "_ListaDispositivosIgnorados_" +
                               IntToStr(static_cast<uint32_t>(ambiente_.Ticks()))));

  // Only a temporary level: LerConfiguracao replaces it with the one in the file.
  Logger_->SetLogLevel(stError);
  criado_ = true;
  LerConfiguracao();
}

void TDMControleDispositivo::LerConfiguracao() {
  TIniFile ini(*ambiente_.ArquivoConfiguracao);
  bool rotina = false;
  // Runs on success and on failure alike: the time-out check starts even when the settings could
  // not be read, and the log routine is closed only if it was opened.
  auto fim = [&] {
    if (tmrVerificarTimeOut_) tmrVerificarTimeOut_->SetEnabled(true);
    if (rotina) Logger_->FinalizarRotina(false, stDebug);
  };
  try {
    const TLogLevel nivel = StrToLogLevel(ini.ReadString("Log", "Level", "stDebug"));
    // Set before the routine is opened, so its first line already obeys the configured level.
    Logger_->SetLogLevel(nivel);
    LogProcessar_->SetLogLevel(nivel);
    Logger_->IniciarRotina("Configurando servidor do Dispositivo", false, true, stDebug);
    rotina = true;

    TDateTime timeOutDB = ini.ReadTime("Configuracao", "TimeOutDB", MinutosParaDias(1));
    // Times are fractions of a day. A stored 12 minutes becomes 5, and a missing key gives 1.
    if (timeOutDB > MinutosParaDias(5)) timeOutDB = MinutosParaDias(5);
    timeOutDB_ = timeOutDB;

    // The default 99 lies outside the valid range, so a missing key and a bad value take the same
    // path: -3 is used and written back for the next start. If that write fails it is only logged,
    // and -3 still applies.
    int32_t fuso = ini.ReadInteger("Configuracao", "FusoHorarioPadrao", 99);
    if (fuso < -12 || fuso > 12) {
      fuso = -3;
      try {
        ini.WriteInteger("Configuracao", "FusoHorarioPadrao", fuso);
      } catch (const std::exception& e) {
        Logger_->LogErro(&e, "TDMControleDispositivo.DataModuleCreate - FusoHorarioPadrao", true);
      }
    }
    fusoHorarioPadrao_ = static_cast<int16_t>(fuso);

    TDateTime timeOut = ini.ReadTime("Configuracao", "TimeOut", MinutosParaDias(5));
    // The command time-out has its own limits: 5 minutes when missing, 15 at most.
    if (timeOut > MinutosParaDias(15)) timeOut = MinutosParaDias(15);
    timeOut_ = timeOut;

    int32_t tempoConsulta = ini.ReadInteger("HorarioVerao", "TempoConsulta", 1);
    // Brings the hours into 1 .. 48: 0 or a negative value becomes 1, and 72 becomes 48.
    if (tempoConsulta <= 1) tempoConsulta = 1;
    if (tempoConsulta > 48) tempoConsulta = 48;
    tempoConsulta_ = tempoConsulta;

    TConfigServidoresStomp config;
    config.Identificador = ini.ReadString("ActiveMQ", "Identificador", TituloAplicacao(*ambiente_.NomeExecutavel));
    config.IP = ini.ReadString("ActiveMQ", "IP", "127.0.0.1");
    config.Porta = ini.ReadInteger("ActiveMQ", "Porta", 61613);
    config.TempoLimite = kTempoLimiteStomp;
    config.TopicoLeitura = RetornaTopicoLeitura();
    credenciais_.Login = ini.ReadString("ActiveMQ", "Usuario", "");
    credenciais_.Passcode = ini.ReadString("ActiveMQ", "Senha", "");
    // Built locally and published whole, so a reader on another thread never sees half-read
    // settings.
    SetConfigStomp(config);

    // The broker loggers follow their own key, apart from the level of the two main loggers.
    const TLogLevel nivelStomp = StrToLogLevel(ini.ReadString("ActiveMQ", "LogLevel", "stDebug"));
    logEscritor_->SetLogLevel(nivelStomp);
    logLeitor_->SetLogLevel(nivelStomp);

    // The last step: if any read above raises, the registration timer is not started and no broker
    // start is tried with partial settings.
    if (tmrRegistrarServidorMQ_) tmrRegistrarServidorMQ_->SetEnabled(true);
  } catch (...) {
    fim();
    throw;
  }
  fim();
}

void TDMControleDispositivo::CriacaoEdicao() {
  TIniFile ini(*ambiente_.ArquivoConfiguracao);
  // Done before the window is refreshed, because the page shows this value too.
  SetReplicado(ini.ReadBool("Configuracao", "Replicado", false));
  ConfigurarEurekaLog(ini, *ambiente_.RelatorioFalhas);
  if (ambiente_.Janela != nullptr) ambiente_.Janela->RestaurarConfiguracao();
}

void TDMControleDispositivo::DataModuleDestroy() {
  if (destruido_) return;
  // Set before anything is stopped: ConcluirRegistro and the time-out tick test it, so neither
  // arms its timer again while the stop serves the main loop.
  destruido_ = true;
  // First the timers: a tick during the stop would start the broker again,
  // and a braked start is not made.
  for (ITimer* t : {tmrRegistrarServidorMQ_.get(), tmrVerificarTimeOut_.get(), tmrConex_.get(), tmrFreio_.get()})
    if (t != nullptr) t->SetEnabled(false);
  // Otherwise a wait tick could still carry on with the registration. Encerrar then ends the
  // request itself and turns its timer off.
  registroPendente_ = false;
  consultaGMT_->Encerrar();

  Logger_->IniciarRotina(std::string("Aguardando finalização dos comandos"_ansi), false, true, stDebug);
  try {
    ambiente_.Gerente->EncerrarComunicacao();
    if (registro_) {
      registro_->PararTodos();
      // The end notifications run on the main loop: serve it while waiting.
      const uint64_t inicio = ambiente_.Ticks();
      // If the time runs out the stop goes on with commands still alive. The difference of two
      // unsigned tick counts is the elapsed time.
      while (registro_->ComandosVivos() > 0 && ambiente_.Ticks() - inicio < kEsperaComandosMs) {
        ambiente_.Loop->ProcessMessages();
        // Skips the last sleep when serving the loop has just ended the final command.
        if (registro_->ComandosVivos() == 0) break;
        ambiente_.Dormir(kPassoEsperaComandosMs);
      }
    }
  } catch (...) {
    // Closes the log routine before the error leaves, so later lines are not logged inside it.
    Logger_->FinalizarRotina(false, stDebug);
    throw;
  }
  Logger_->FinalizarRotina(false, stDebug);
}

void TDMControleDispositivo::DestruicaoEdicao(bool ServirEventos) {
  // Lets work already queued on the loop run before the window's position is saved.
  if (ServirEventos) ambiente_.Loop->ProcessMessages();
  if (ambiente_.Janela == nullptr) return;
  TIniFile ini(*ambiente_.ArquivoConfiguracao);
  ini.WriteInteger("POSICIONAMENTO", "TOP", ambiente_.Janela->Top());
  ini.WriteInteger("POSICIONAMENTO", "LEFT", ambiente_.Janela->Left());
}

void TDMControleDispositivo::EventosException(std::exception_ptr E) {
  // A null pointer cannot be rethrown: std::rethrow_exception requires an exception.
  if (!E) return;
  try {
    std::rethrow_exception(E);
  } catch (const std::exception& e) {
    Logger_->LogErroRotina(&e, true);
  } catch (...) {
    // Something thrown that is not a std::exception has no message to read, so it is logged with a
    // null pointer.
    Logger_->LogErroRotina(nullptr, true);
  }
}

// ------------------------------------------------------------------ hooks

TClasseThread TDMControleDispositivo::RetornaClasseThread(const std::string&) const { return {}; }
std::string TDMControleDispositivo::RetornaIdentificadorDispositivo() const { return {}; }
std::string TDMControleDispositivo::RetornaIdentificadorTecnologia() const { return {}; }
// Null stands for no list, as the empty texts above stand for no identifier; callers must accept
// both.
std::unique_ptr<ListaDispositivos> TDMControleDispositivo::RetornaListaDispositivos() const { return nullptr; }

void TDMControleDispositivo::ProcessarComando(const ListaNovasPendenciasDispositivos& Lista, bool IniciarThread) {
  if (registro_) registro_->ProcessarComando(Lista, IniciarThread);
}

// ------------------------------------------------------------------ settings

std::shared_ptr<const TConfigServidoresStomp> TDMControleDispositivo::ConfigStomp() const {
  // The caller gets a share of the current snapshot and can read it without the lock, even after
  // SetConfigStomp has published another.
  std::lock_guard lock(configMutex_);
  return configStomp_;
}

void TDMControleDispositivo::SetConfigStomp(const TConfigServidoresStomp& Config) {
  // Copied before the lock is taken, so readers wait only for the pointer change.
  auto novo = std::make_shared<const TConfigServidoresStomp>(Config);
  std::lock_guard lock(configMutex_);
  configStomp_ = std::move(novo);
}

// The setters store what they are given. The limits in LerConfiguracao cover values from the file
// only, so callers keep the ranges themselves.
void TDMControleDispositivo::SetTimeOut(TDateTime Valor) { timeOut_ = Valor; }
void TDMControleDispositivo::SetTimeOutDB(TDateTime Valor) { timeOutDB_ = Valor; }
void TDMControleDispositivo::SetTempoConsulta(int32_t Horas) { tempoConsulta_ = Horas; }
void TDMControleDispositivo::SetReplicado(bool Valor) { replicado_ = Valor; }

// ------------------------------------------------------------------ timers

void TDMControleDispositivo::tmrRegistrarServidorMQTimer() {
  // One tick may stretch over a braked start and a list wait. The timer stays off until
  // ConcluirRegistro arms it, so two passes never overlap.
  tmrRegistrarServidorMQ_->SetEnabled(false);
  // Good until FalhaRegistro says otherwise; ConcluirRegistro picks the next interval from it.
  sucessoRegistro_ = true;
  try {
    if (!ambiente_.Gerente->ComunicacaoAtiva()) {
      Logger_->Log("Iniciando gerenciamento ActiveMQ", true, {}, stDebug);
      // The manager answers with the wait in ms before a start is allowed, 0 meaning at once.
      EsperarInicio(ambiente_.Gerente->FrearInicio());
      return;
    }
  } catch (...) {
    FalhaRegistro(std::current_exception());
    // After a failed start the ignore list is not requested; the tick just comes back in 3 s.
    ConcluirRegistro(false);
    return;
  }
  // The broker is already running, so only the list requests are left.
  ProsseguirRegistro(false);
}

void TDMControleDispositivo::FreioTimer() {
  tmrFreio_->SetEnabled(false);
  try {
    // Asks again how long to wait instead of assuming the brake is over; a remainder arms the
    // timer once more.
    EsperarInicio(ambiente_.Gerente->EsperaInicioMs());
  } catch (...) {
    FalhaRegistro(std::current_exception());
    ConcluirRegistro(false);
  }
}

void TDMControleDispositivo::EsperarInicio(uint32_t EsperaMs) {
  // No wait left: the start is made within the same call.
  if (EsperaMs == 0) {
    ProsseguirRegistro(true);
    return;
  }
  // A braked start waits on the loop, where the stop ends the wait.
  tmrFreio_->SetInterval(EsperaMs);
  tmrFreio_->SetEnabled(true);
}

void TDMControleDispositivo::ProsseguirRegistro(bool Iniciar) {
  try {
    if (Iniciar) {
      // One snapshot for the whole call, so topic, address and port belong together even if the
      // settings are replaced meanwhile.
      std::shared_ptr<const TConfigServidoresStomp> config = ConfigStomp();
      std::exception_ptr erro;
      try {
        ambiente_.Gerente->IniciarComunicacao(RetornaClasseProcessarSolicitacoes(), config->TopicoLeitura,
                                              config->Identificador, config->IP, config->Porta,
                                              config->TempoLimite, logEscritor_, logLeitor_, credenciais_);
      } catch (...) {
        // Held back so that the OK or FALHOU line is logged first; the rethrow below then hands it
        // to the common failure path.
        erro = std::current_exception();
      }
      Logger_->LogFmt("Gerenciamento de ActiveMQ %s", {ambiente_.Gerente->ComunicacaoAtiva() ? "OK" : "FALHOU"},
                      true, stError);
      if (erro) std::rethrow_exception(erro);
    }
    // Still busy means an earlier request has not ended; this pass then skips the list and goes
    // on.
    if (!pedidoGMTOcupado_) {
      pedidoGMTOcupado_ = true;
      PedirHorarioGMT();
      // Not waiting means the request was not yet due or was concluded within the call, so the
      // tick goes straight on to the ignore list.
      if (consultaGMT_->Aguardando()) {
        // The rest of the tick runs when the wait ends.
        registroPendente_ = true;
        return;
      }
      pedidoGMTOcupado_ = false;
    }
  } catch (...) {
    FalhaRegistro(std::current_exception());
    ConcluirRegistro(false);
    return;
  }
  ConcluirRegistro(true);
}

void TDMControleDispositivo::FalhaRegistro(const std::exception_ptr& E) {
  // Shortens the next interval from 10 s to 3 s.
  sucessoRegistro_ = false;
  LogarExcecao(*Logger_, E, std::string("Iniciar comunicação com o ActiveMQ"_ansi), true);
}

void TDMControleDispositivo::ConcluirRegistro(bool PedirIgnorados) {
  if (PedirIgnorados) {
    try {
      // Asked for at each completed pass until the list has arrived. A failure here counts as a
      // failed pass, but the timer is still armed below.
      if (!ignorados_->Recebida()) SolicitarListaIgnorados();
    } catch (...) {
      FalhaRegistro(std::current_exception());
    }
  }
  // A pass can end while the stop is under way; arming the timer then would start the broker
  // again.
  if (destruido_ || !tmrRegistrarServidorMQ_) return;
  tmrRegistrarServidorMQ_->SetInterval(sucessoRegistro_ ? kIntervaloRegistroOkMs : kIntervaloRegistroFalhaMs);
  tmrRegistrarServidorMQ_->SetEnabled(true);
}

void TDMControleDispositivo::tmrVerificarTimeOutTimer() {
  // Off during the check, so a check that outlasts the 5 s interval is not entered twice.
  tmrVerificarTimeOut_->SetEnabled(false);
  try {
    if (registro_) registro_->VerificarTimeOut();
  } catch (...) {
    // Armed before the error goes on to the loop's handler; otherwise a single failure would end
    // the time-out checks for good.
    if (!destruido_) tmrVerificarTimeOut_->SetEnabled(true);
    throw;
  }
  if (!destruido_) tmrVerificarTimeOut_->SetEnabled(true);
}

void TDMControleDispositivo::tmrConexTimer() {
  // Fires once per TestarConexao, about 1 s after the posted task enables it.
  tmrConex_->SetEnabled(false);
  Logger_->LogFmt("Conexão vinda do DBDispositivos as %s - Ok"_ansi, {DateTimeToStr(ambiente_.Agora())}, true,
                  stError);
}

void TDMControleDispositivo::TestarConexao() {
  // A timer is started on the thread that owns it.
  std::weak_ptr<TDMControleDispositivo> fraco = weak_from_this();
  // The task may run after the stop or after the last owner is gone, so it holds a weak pointer
  // and tests destruido_ before touching the timer.
  ambiente_.Loop->Post([fraco] {
    std::shared_ptr<TDMControleDispositivo> controle = fraco.lock();
    if (controle && !controle->destruido_ && controle->tmrConex_) controle->tmrConex_->SetEnabled(true);
  });
}

// ------------------------------------------------------------------ dispatcher

void TDMControleDispositivo::ProcessarComandoACT_MQ(const ListaComandoDispositivo& Lista, bool IniciarThread) {
  // Without a register the command is dropped silently; the other dispatcher methods do the same.
  if (registro_) registro_->ProcessarComandoACT_MQ(Lista, IniciarThread);
}

void TDMControleDispositivo::ProcessarSolicitar(int32_t CodigoComando, const std::string& NumeroSerie,
                                                const std::string& Remetente, uint8_t Resultado, int32_t TimeOut_,
                                                bool WeekNumberRollover) {
  if (registro_) registro_->ProcessarSolicitar(CodigoComando, NumeroSerie, Remetente, Resultado, TimeOut_, WeekNumberRollover);
}

void TDMControleDispositivo::ProcessarEscrever(int32_t CodigoComando, const std::string& NumeroSerie,
                                               uint8_t Resultado, const std::string& Remetente) {
  if (registro_) registro_->ProcessarEscrever(CodigoComando, NumeroSerie, Resultado, Remetente);
}

void TDMControleDispositivo::ProcessarDadosMensagem(const TDadosMensagem& Dados) {
  if (registro_) registro_->ProcessarDadosMensagem(Dados);
}

// ------------------------------------------------------------------ time-zone list

void TDMControleDispositivo::PedirHorarioGMT() { consultaGMT_->Pedir(); }

void TDMControleDispositivo::EsperaGMTTimer() {
  // True only on the tick that ended the request, so what follows runs once per request.
  if (!consultaGMT_->TickEspera()) return;
  // Set only when a registration pass is held up by the wait. A request made directly through
  // PedirHorarioGMT leaves it false, and there is no pass to finish.
  if (registroPendente_) {
    registroPendente_ = false;
    pedidoGMTOcupado_ = false;
    ConcluirRegistro(true);
  }
}

std::unique_ptr<TGMT> TDMControleDispositivo::CopiarListaHorarioGMT(const TGMT& Lista) const {
  std::unique_ptr<TGMT> copia = TGMT::Create();
  // Assign copies from the received list, which stays the caller's; the result belongs to whoever
  // receives it.
  copia->Assign(&Lista);
  return copia;
}

void TDMControleDispositivo::ReceberListaHorarioGMT(const TGMT& Lista) { consultaGMT_->Receber(Lista); }

void TDMControleDispositivo::ForcarConsultaGMT() { consultaGMT_->Forcar(); }

int32_t TDMControleDispositivo::RetornaFusoServidor(const std::string& NumeroSerie, TDateTime DataHora,
                                                    int32_t Latitude, int32_t Longitude, uint8_t Tipo) {
  return consultaGMT_->RetornaFusoServidor(NumeroSerie, DataHora, Latitude, Longitude, Tipo);
}

bool TDMControleDispositivo::AguardandoHorarioGMT() const { return consultaGMT_->Aguardando(); }

// ------------------------------------------------------------------ ignore list

void TDMControleDispositivo::AtualizarListaIgnorados(const ListaVeiculoCRC& Lista) { ignorados_->Atualizar(Lista); }

bool TDMControleDispositivo::ReplicadoNaoIgnorado(const std::string& NumeroSerie) const {
  // The ignore list is consulted only when replication is on.
  return Replicado() && !ignorados_->Contem(NumeroSerie);
}

bool TDMControleDispositivo::ListaIgnoradosRecebida() const { return ignorados_->Recebida(); }

// ------------------------------------------------------------------ remote operations

void TDMControleDispositivo::AtualizarStatusPendencia(int32_t CodigoPendencia, const std::string& StatusPendencia,
                                                      TDateTime TempoTimeout, const std::string& IdentificadorServidor,
                                                      const std::string& NumeroSerie,
                                                      const std::string& IdentificadorDispositivo,
                                                      const std::string& IdentificadorTecnologia) {
  // The qualified name reaches the free function; inside the class the member of the same name
  // would hide it. The other remote operations are written the same way.
  norvex::AtualizarStatusPendencia(*ambiente_.Gerente, CodigoPendencia, StatusPendencia, TempoTimeout,
                                   IdentificadorServidor, NumeroSerie, IdentificadorDispositivo,
                                   IdentificadorTecnologia);
}

void TDMControleDispositivo::SolicitarListaHorarioGMT() { norvex::SolicitarListaHorarioGMT(*ambiente_.Gerente); }

void TDMControleDispositivo::InserirBaixaAlarmes(const std::string& NumeroSerie, const std::string& Tecnologia,
                                                 const std::string& IdentificadorDispositivo,
                                                 const contracts::device::Lista_AlarmesV2& ListaAlarmes,
                                                 const std::string& InformacaoAdicional, bool TipoBaixa) {
  norvex::InserirBaixaAlarmes(*ambiente_.Gerente, NumeroSerie, Tecnologia, IdentificadorDispositivo, ListaAlarmes,
                              InformacaoAdicional, TipoBaixa);
}

void TDMControleDispositivo::InserirPendencia(const std::string& NumeroSerie,
                                              const std::string& IdentificadorDispositivo,
                                              const std::string& Tecnologia, const std::string& Comando,
                                              const std::string& Parametros) {
  norvex::InserirPendencia(*ambiente_.Gerente, NumeroSerie, IdentificadorDispositivo, Tecnologia, Comando,
                           Parametros);
}

void TDMControleDispositivo::NotificarFinalizacaoBHR(const std::string& NumeroSerie, int32_t CodigoComando) {
  norvex::NotificarFinalizacaoBHR(*ambiente_.Gerente, NumeroSerie, CodigoComando);
}

void TDMControleDispositivo::SolicitarListaIgnorados() { norvex::SolicitarListaIgnorados(*ambiente_.Gerente); }

// ------------------------------------------------------------------ the process's controller

std::shared_ptr<TDMControleDispositivo> DMPrincipal() {
  std::lock_guard lock(MutexPrincipal());
  // Returns a share, so the caller's controller stays alive even if another thread replaces or
  // ends it meanwhile.
  return InstanciaPrincipal();
}

void SetDMPrincipal(std::shared_ptr<TDMControleDispositivo> Controle) {
  // Declared outside the locked block so that the old controller, if this was its last owner, is
  // destroyed after the mutex is free; a destructor that called DMPrincipal under it would
  // deadlock.
  std::shared_ptr<TDMControleDispositivo> anterior;
  {
    std::lock_guard lock(MutexPrincipal());
    anterior = std::move(InstanciaPrincipal());
    InstanciaPrincipal() = std::move(Controle);
  }
}

void EncerrarDMPrincipal() {
  std::shared_ptr<TDMControleDispositivo> controle = DMPrincipal();
  if (!controle) return;
  try {
    // Stopped while still registered, so code that runs during the stop can reach it through
    // DMPrincipal.
    controle->DataModuleDestroy();
  } catch (...) {
    // A failed stop is logged and does not keep the controller registered.
    controle->EventosException(std::current_exception());
  }
  SetDMPrincipal(nullptr);
}

}  // namespace norvex
