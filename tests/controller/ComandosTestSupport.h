#pragma once

// Test surroundings of the command threads and their registry: a controller
// of the tests' own that records every remote request (and may play the
// tunnel inside the send), a virtual-clock main loop with the 5-second
// time-out check as its timer, pauses that are recorded and return at once,
// and loggers whose lines can be read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "contracts/device/DBDispositivos_Intf.h"
#include "contracts/device/TipoGeoReferenciamento_Intf.h"
#include "contracts/runtime/Variant.h"
#include "controller/uRegistroThreads.h"
#include "controller/uThreadProcessador.h"
#include "foundations/ConstantesQuadrel.h"
#include "messaging/StompThreadsTestSupport.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "platform/Win1252.h"

namespace norvex::test {

// One remote request as the controller was asked to send it.
struct EnvioRemoto {
  std::string Receiver;
  std::string Topico;
  std::string Funcao;
  std::vector<std::string> Nomes;
  std::vector<Variant> Valores;

  // "Funcao@Topico>Receiver(Nome=valor,...)", values as their text (the
  // device bytes of "Mensagem" in hex).
  std::string Texto() const {
    std::string t = Funcao + "@" + Topico + ">" + Receiver + "(";
    for (size_t i = 0; i < Nomes.size(); ++i) {
      if (i > 0) t += ",";
      std::string valor = i < Valores.size() ? Valores[i].AsString() : std::string("?");
      if (Nomes[i] == "Mensagem") valor = BytesParaHexa(valor);  // device bytes
      t += Nomes[i] + "=" + valor;
    }
    return t + ")";
  }
  const Variant& Valor(const std::string& Nome) const {
    static const Variant vazio;
    for (size_t i = 0; i < Nomes.size(); ++i)
      if (Nomes[i] == Nome && i < Valores.size()) return Valores[i];
    return vazio;
  }
};

// One pending command of a test.
struct Pendente {
  int32_t codigo = 0;
  std::string serie{};
  std::string comando{};
  std::string dispositivo = "14";
  std::string parametros{};
  int32_t usuario = 0;
  TDateTime prazo = 0;  // only the server's own pending commands carry one
  std::string tunel{};
  int32_t codigoDispositivo = 0;
};

// A list of pending commands of either kind.
template <class Lista>
std::unique_ptr<Lista> Pendencias(const std::vector<Pendente>& pendentes) {
  std::unique_ptr<Lista> lista = Lista::Create();
  for (const Pendente& p : pendentes) {
    auto* e = lista->Add();
    e->SetCodigo(p.codigo);
    e->SetNumeroSerie(p.serie);
    e->SetIdentificadorComando(p.comando);
    e->SetIdentificadorDispositivo(p.dispositivo);
    e->SetParametros(p.parametros);
    e->SetCodigoUsuario(p.usuario);
    e->SetTunelOrigem(p.tunel);
    e->SetCodigoDispositivo(p.codigoDispositivo);
    if constexpr (requires { e->SetDataHora_TimeOut(TDateTime{}); }) e->SetDataHora_TimeOut(p.prazo);
  }
  return lista;
}
// The server's own pending commands (ProcessarComando).
inline std::unique_ptr<contracts::device::ListaNovasPendenciasDispositivos> Novas(
    const std::vector<Pendente>& pendentes) {
  return Pendencias<contracts::device::ListaNovasPendenciasDispositivos>(pendentes);
}
// The commands the database pushes (ProcessarComandoACT_MQ).
inline std::unique_ptr<contracts::device::ListaComandoDispositivo> Empurrados(const std::vector<Pendente>& pendentes) {
  return Pendencias<contracts::device::ListaComandoDispositivo>(pendentes);
}

class ControleTeste : public IControleComandos, public std::enable_shared_from_this<ControleTeste> {
 public:
  using Fabrica = std::function<std::shared_ptr<TThreadProcessador>(const std::shared_ptr<ControleTeste>&)>;

  ControleTeste(const std::string& tag, const TAmbienteComandos& ambiente) : log_(tag) {
    registro_ = std::make_unique<TRegistroThreads>(*this, ambiente);
  }

  // IControleComandos.
  std::shared_ptr<TNorvexLogger> Logger() const override { return log_.Logger(); }
  TDateTime TimeOut() const override { return timeOut.load(); }
  std::string IdentificadorServidor() const override { return "SrvTeste"; }
  bool ReplicadoNaoIgnorado(const std::string& NumeroSerie) const override {
    std::lock_guard lock(mutex_);
    return replicado && ignorados_.count(NumeroSerie) == 0;
  }
  int32_t ContadorBaixas() const override { return contador_.load(); }
  int32_t ProximoContadorBaixas() override { return contador_.fetch_add(1) + 1; }
  void AtualizarStatusPendencia(int32_t CodigoPendencia, const std::string& StatusPendencia, TDateTime TempoTimeout,
                                const std::string& IdentificadorServidor, const std::string& NumeroSerie,
                                const std::string& IdentificadorDispositivo,
                                const std::string& IdentificadorTecnologia) override {
    Registrar({"", "DBClient", "AtualizarStatusPendencia",
               {"CodigoPendencia", "StatusPendencia", "TempoTimeout", "IdentificadorServidor", "NumeroSerie",
                "IdentificadorDispositivo", "IdentificadorTecnologia"},
               {Variant(CodigoPendencia), Variant(StatusPendencia), Variant::FromDateTime(TempoTimeout),
                Variant(IdentificadorServidor), Variant(NumeroSerie), Variant(IdentificadorDispositivo),
                Variant(IdentificadorTecnologia)}});
  }
  void NotificarFinalizacaoBHR(const std::string& NumeroSerie, int32_t CodigoComando) override {
    Registrar({"", "DBDispositivosHistorico", "NotificarFinalizacaoBHR", {"NumeroSerie", "CodigoComando"},
               {Variant(NumeroSerie), Variant(CodigoComando)}});
  }
  void EnviarParametros(const std::string& Receiver, const std::string& Topico, const std::string& Funcao,
                        const std::vector<std::string>& Nomes, const std::vector<Variant>& Valores) override {
    Registrar({Receiver, Topico, Funcao, Nomes, Valores});
  }
  std::shared_ptr<TThreadProcessador> CriarThread(const std::string&) override {
    if (fabrica) return fabrica(shared_from_this());
    return MakeThread<TThreadProcessador>(shared_from_this());
  }
  void ProcessarComando(const contracts::device::ListaNovasPendenciasDispositivos& Lista,
                        bool IniciarThread) override {
    registro_->ProcessarComando(Lista, IniciarThread);
  }
  TRegistroThreads* Registro() const override { return registro_.get(); }

  // Settings of the test.
  std::atomic<TDateTime> timeOut{5.0 / 1440};
  std::atomic<bool> replicado{false};
  void Ignorar(const std::string& NumeroSerie) {
    std::lock_guard lock(mutex_);
    ignorados_.insert(NumeroSerie);
  }
  // Makes the threads (default: the base class). Set before any intake.
  Fabrica fabrica;
  // Runs inside every send after it was recorded, on the sending thread: a
  // test plays the tunnel here. Set before any thread runs.
  std::function<void(const EnvioRemoto&)> aoEnviar;

  std::vector<EnvioRemoto> Envios() const {
    std::lock_guard lock(mutex_);
    return envios_;
  }
  // The texts of the requests of one function ("" for all), in order.
  std::vector<std::string> Textos(const std::string& funcao = {}) const {
    std::vector<std::string> textos;
    for (const EnvioRemoto& e : Envios())
      if (funcao.empty() || e.Funcao == funcao) textos.push_back(e.Texto());
    return textos;
  }
  // Waits until n requests of the function ("" for all) were recorded.
  bool AguardarEnvios(size_t n, const std::string& funcao = {}, int boundMs = 10000) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(boundMs), [&] {
      return static_cast<size_t>(std::count_if(envios_.begin(), envios_.end(), [&](const EnvioRemoto& e) {
               return funcao.empty() || e.Funcao == funcao;
             })) >= n;
    });
  }

  LoggerCapturado& Log() { return log_; }

 private:
  void Registrar(EnvioRemoto envio) {
    {
      std::lock_guard lock(mutex_);
      envios_.push_back(envio);
    }
    cv_.notify_all();
    if (aoEnviar) aoEnviar(envio);
  }

  LoggerCapturado log_;
  std::unique_ptr<TRegistroThreads> registro_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<EnvioRemoto> envios_;
  std::set<std::string> ignorados_;
  std::atomic<int32_t> contador_{0};
};

// The fixture: the loop is the main loop, its clock the installed clock, the
// time-out check runs every 5 s on it, pauses are recorded and pass at once
// unless the gate is closed.
class ComandosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetMainLoop(&loop_);
    TAmbienteComandos ambiente;
    ambiente.Pausar = [this](uint32_t ms) {
      {
        std::lock_guard lock(pausasMutex_);
        pausas_.push_back(ms);
      }
      portao_.Passar();
    };
    ambiente.PastaExecutavel = dispositivos_.Pasta();
    ambiente.LimiteComandos = limiteComandos_;
    controle_ = std::make_shared<ControleTeste>(NomeTeste(), ambiente);
    timer_ = loop_.CreateTimer();
    timer_->SetInterval(5000);
    timer_->SetOnTimer([this] {
      timer_->SetEnabled(false);
      controle_->Registro()->VerificarTimeOut();
      timer_->SetEnabled(true);
    });
    timer_->SetEnabled(true);
  }
  void TearDown() override {
    portao_.Abrir();
    controle_->Registro()->PararTodos();
    EXPECT_TRUE(Eventually([&] {
      loop_.ProcessMessages();
      return controle_->Registro()->ComandosVivos() == 0 && controle_->Registro()->Threads().empty();
    }));
    EXPECT_TRUE(TThread::WaitForAll(10000));
    loop_.ProcessMessages();
    timer_.reset();
    SetMainLoop(nullptr);
  }

  // A name of the test's own (serial numbers, folders).
  static std::string NomeTeste() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string nome = std::string(info->test_suite_name()) + "-" + info->name();
    for (char& c : nome)
      if (c == '/') c = '-';
    return nome;
  }

  TRegistroThreads& Registro() { return *controle_->Registro(); }

  // Waits until the thread's body ended and its end notification ran (the
  // first one of its serial number and code).
  bool AguardarFim(const std::shared_ptr<TThreadProcessador>& thread) {
    if (!thread->WaitFor(10000)) return false;
    const std::string rotina =
        "-> RemoverThread: [" + thread->NumeroSerie() + ", " + std::to_string(thread->CodigoComando()) + "]";
    return Eventually([&] {
      loop_.ProcessMessages();
      return controle_->Log().Contar(rotina) > 0;
    });
  }

  // The states "E" or "X" reported for the command.
  int ContarStatus(int32_t codigo, const std::string& status) {
    int n = 0;
    for (const EnvioRemoto& e : controle_->Envios())
      if (e.Funcao == "AtualizarStatusPendencia" && e.Valor("CodigoPendencia").AsInteger() == codigo &&
          e.Valor("StatusPendencia").AsString() == status)
        ++n;
    return n;
  }

  std::vector<uint32_t> Pausas() {
    std::lock_guard lock(pausasMutex_);
    return pausas_;
  }

  // The bound on the bodies running at once (0: the process's own); a
  // fixture sets it before SetUp.
  int limiteComandos_ = 0;
  // Closed, it holds the command threads in their pauses.
  Portao portao_;
  VirtualClockLoop loop_;
  ScopedClock relogio_{loop_.Clock()};
  LoggerCapturado dispositivos_{"dispositivos"};
  std::shared_ptr<ControleTeste> controle_;
  std::unique_ptr<ITimer> timer_;
  std::mutex pausasMutex_;
  std::vector<uint32_t> pausas_;
};

}  // namespace norvex::test
