#pragma once

// An edition's controller under test, the real one of the edition's program:
// on a virtual-clock loop, in a folder of the test's own whose configuration
// gives the default offset -3, with a manager that keeps every request as
// the body the broker would carry, the real command-thread registry whose
// pauses are recorded and pass at once, a recorded time-zone pause, and
// loggers without date and time so their lines compare exactly. The
// command threads' tests add a tunnel played on the manager's sends.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ControllerTestSupport.h"
#include "contracts/device/DBDispositivos_Intf.h"
#include "contracts/device/TipoGeoReferenciamento_Intf.h"
#include "controller/DataModuleControleDispositivo.h"
#include "controller/ProgramaServidor.h"
#include "controller/uRegistroThreads.h"
#include "editions/common/unProcessar.h"
#include "foundations/ConstantesQuadrel.h"
#include "messaging/Json.h"
#include "messaging/MensagemMQ.h"
#include "messaging/uTradutorMQ.h"
#include "platform/Clock.h"
#include "platform/Format.h"
#include "platform/MainLoop.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "platform/Thread.h"
#include "platform/Win1252.h"
#include "support/TestSupport.h"

namespace norvex::test {

// One request as the manager was asked to send it, with its JSON body.
struct Requisicao {
  std::string Receiver, Topico, Funcao, Corpo;
  json::Value Json() const {
    std::optional<json::Value> valor = json::Parse(Corpo);
    return valor ? *valor : json::Value();
  }
};

class GerenteCorpos : public IGerenteComunicacao {
 public:
  void IniciarComunicacao(TClasseSolicitacoes, const std::string&, const std::string&, const std::string&, int32_t,
                          int32_t, std::shared_ptr<TNorvexLogger>, std::shared_ptr<TNorvexLogger>,
                          const TCredenciaisStomp&) override {}
  uint32_t FrearInicio() override { return 0; }
  uint32_t EsperaInicioMs() override { return 0; }
  bool ComunicacaoAtiva() override { return false; }
  void EncerrarComunicacao() override {}
  void AtualizarConfiguracaoStomp(const TConfigServidoresStomp&, TLogLevel) override {}
  void EnviarMensagem(const std::string& Receiver, const std::string& Topico, const std::string& Funcao,
                      const std::string& Texto) override {
    Gravar({Receiver, Topico, Funcao, Texto});
  }
  void EnviarParametros(const std::string& Receiver, const std::string& Topico, const std::string& Funcao,
                        const std::vector<std::string>& Nomes, const std::vector<Variant>& Valores) override {
    Gravar({Receiver, Topico, Funcao, MontarMensagem(Nomes, Valores, {}, {}, DatasComoTexto(Topico))});
  }
  void EnviarParametrosObjetos(const std::string& Receiver, const std::string& Topico, const std::string& Funcao,
                               const std::vector<std::string>& Nomes, const std::vector<Variant>& Valores,
                               const std::vector<std::string>& NomesObjetos,
                               const std::vector<const contracts::TROComplexType*>& Objetos) override {
    Gravar({Receiver, Topico, Funcao, MontarMensagem(Nomes, Valores, NomesObjetos, Objetos, DatasComoTexto(Topico))});
  }

  std::vector<Requisicao> Envios(const std::string& Funcao = {}) const {
    std::lock_guard lock(mutex_);
    std::vector<Requisicao> achados;
    for (const Requisicao& r : envios_)
      if (Funcao.empty() || r.Funcao == Funcao) achados.push_back(r);
    return achados;
  }
  // Waits at most the bound until n requests of the function were sent.
  bool Aguardar(size_t n, const std::string& Funcao, int MaximoMs = 10000) const {
    std::unique_lock lock(mutex_);
    return mudou_.wait_for(lock, std::chrono::milliseconds(MaximoMs), [&] {
      size_t quantos = 0;
      for (const Requisicao& r : envios_)
        if (r.Funcao == Funcao) ++quantos;
      return quantos >= n;
    });
  }

  // Runs inside every send after it was recorded, on the sending thread: a
  // test plays the tunnel here. Set before any thread runs.
  std::function<void(const Requisicao&)> AoEnviar;

 private:
  void Gravar(Requisicao r) {
    {
      std::lock_guard lock(mutex_);
      envios_.push_back(r);
    }
    mudou_.notify_all();
    if (AoEnviar) AoEnviar(r);
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable mudou_;
  std::vector<Requisicao> envios_;
};

// One edition as its tests see it.
struct EdicaoTeste {
  const char* Nome;                // the name of a table's row
  const char* Programa;            // the executable's name: its folder, "<name>.dat", the server's identifier
  TProgramaServidor (*Edicao)();   // the program, whose controller is the one under test
  const char* Serie;               // the tests' device
  int32_t Periferico;              // its device kind, as the tunnel reports it
  // The edition's device-message thread for one message, started.
  std::shared_ptr<TProcessar> (*Processar)(std::shared_ptr<TDMControleDispositivo> Controle, int64_t IDThread,
                                           std::string NumeroSerie, int32_t Periferico, std::string Mensagem,
                                           int32_t CodigoComando);
};

// EdicaoTeste::Processar for the device-message thread class T.
template <class T>
std::shared_ptr<TProcessar> ProcessarDaEdicao(std::shared_ptr<TDMControleDispositivo> Controle, int64_t IDThread,
                                              std::string NumeroSerie, int32_t Periferico, std::string Mensagem,
                                              int32_t CodigoComando) {
  return TProcessar::Criar<T>(std::move(Controle), IDThread, std::move(NumeroSerie), Periferico, std::move(Mensagem),
                              CodigoComando);
}

// One edition's controller under test, created as the edition's program
// named as the edition says (its temporary folder and "<name>.dat").
class EdicaoTest : public ::testing::Test {
 protected:
  explicit EdicaoTest(const EdicaoTeste& Edicao) : edicao_(Edicao), programa_(Edicao.Programa) {}

  void SetUp() override {
    pasta_ = MakeTempFolder(programa_);
    EscreverArquivo(pasta_ + programa_ + ".dat", Configuracao());
    ambiente_.PastaExecutavel = pasta_;
    ambiente_.NomeExecutavel = programa_;
    ambiente_.Agora = [this] { return loop_.Clock().Now(); };
    ambiente_.Ticks = [this] { return loop_.NowMs(); };
    ambiente_.PausaConsulta = [this](uint32_t ms) { Anotar(pausasConsulta_, ms); };
    ambiente_.Dormir = [](uint32_t ms) { SleepMs(ms); };
    ambiente_.Loop = &loop_;
    ambiente_.Gerente = gerente_;
    ambiente_.RelatorioFalhas = &relatorio_;
    TAmbienteComandos comandos;
    comandos.Pausar = [this](uint32_t ms) { Anotar(pausas_, ms); };
    comandos.PastaExecutavel = pasta_;
    ambiente_.CriarRegistro = FabricaRegistroThreads(comandos);
    controle_ = edicao_.Edicao().CriarControle(ambiente_);
    controle_->Logger()->SetMostrarDataHora(false);
    controle_->LogProcessar()->SetMostrarDataHora(false);
  }

  void TearDown() override {
    // Every command thread ends and leaves the registry before the stop.
    EXPECT_TRUE(Servir([&] { return Registro().ComandosVivos() == 0 && Registro().Threads().empty(); }));
    EncerrarDMPrincipal();
    controle_.reset();
    SetDMPrincipal(nullptr);
    EXPECT_TRUE(TThread::WaitForAll(10000));
    loop_.ProcessMessages();
    (void)TNorvexLogger::AguardarGravacao();  // no line of ours is written into the folder after it goes
    if (!HasFailure()) std::filesystem::remove_all(pasta_);
  }

  // The configuration file the controller is created with.
  virtual std::string Configuracao() const { return "[Configuracao]\r\nFusoHorarioPadrao=-3\r\n"; }

  // Serves the main loop until the predicate holds (at most 10 s).
  bool Servir(const std::function<bool()>& Predicado, int MaximoMs = 10000) {
    const auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(MaximoMs);
    for (;;) {
      loop_.ProcessMessages();
      if (Predicado()) return true;
      if (std::chrono::steady_clock::now() > limite) return false;
      SleepMs(2);
    }
  }

  TRegistroThreads& Registro() const { return *RegistroThreads(*controle_); }

  // The lines of a logger so far without the file's header lines and line
  // ends; those that hold the text.
  std::vector<std::string> Linhas(const TNorvexLogger& Logger, const std::string& Texto = "") const {
    std::vector<std::string> linhas;
    for (std::string linha : LinhasCom(LerLog(pasta_, Logger), Texto)) {
      if (!linha.empty() && linha.back() == '\r') linha.pop_back();
      if (linha.rfind("--------", 0) != 0) linhas.push_back(linha);
    }
    return linhas;
  }
  std::vector<std::string> LinhasProcessar(const std::string& Texto = "") const {
    return Linhas(*controle_->LogProcessar(), Texto);
  }
  std::vector<std::string> LinhasPrincipal(const std::string& Texto = "") const {
    return Linhas(*controle_->Logger(), Texto);
  }
  // The lines that hold the text.
  static std::vector<std::string> Com(const std::vector<std::string>& Linhas, const std::string& Texto) {
    std::vector<std::string> achadas;
    for (const std::string& l : Linhas)
      if (l.find(Texto) != std::string::npos) achadas.push_back(l);
    return achadas;
  }
  // The bodies of the requests of the function, in order.
  std::vector<std::string> Corpos(const std::string& Funcao) const {
    std::vector<std::string> corpos;
    for (const Requisicao& r : gerente_->Envios(Funcao)) corpos.push_back(r.Corpo);
    return corpos;
  }
  std::vector<uint32_t> Pausas() {
    std::lock_guard lock(mutex_);
    return pausas_;
  }
  // The time-zone look-up's pauses before the first list.
  std::vector<uint32_t> PausasConsulta() {
    std::lock_guard lock(mutex_);
    return pausasConsulta_;
  }

  // One device message of the edition's kind, processed to its end; the
  // message in hexadecimal; the device is the edition's unless named.
  void Processar(const std::string& Hexa, int32_t CodigoComando = 0, const std::string& NumeroSerie = "") {
    auto thread = edicao_.Processar(controle_, 123, NumeroSerie.empty() ? edicao_.Serie : NumeroSerie,
                                    edicao_.Periferico, HexaParaBytes(Hexa), CodigoComando);
    ASSERT_TRUE(thread->WaitFor(10000));
  }

  // One request on its own request thread of the edition's class, run to
  // its end.
  void Requisitar(const std::string& Funcao, const std::string& Texto) {
    auto thread = controle_->RetornaClasseProcessarSolicitacoes()(
        "TunelA", "77", controle_->RetornaTopicoLeitura() + ".Resposta", Funcao, std::string(Texto),
        controle_->Logger());
    thread->Start();
    ASSERT_TRUE(thread->WaitFor(10000));
  }
  // A body of members given as (name, value).
  static std::string Corpo(const std::vector<std::pair<std::string, json::Value>>& Membros) {
    json::Value corpo = json::NewObject();
    for (const auto& [nome, valor] : Membros) json::Add(corpo, nome, valor);
    return json::Write(corpo);
  }
  // The tunnel's "Processar" of a device message of the edition's device,
  // the message in hex.
  std::string CorpoProcessar(const std::string& Hexa) const {
    return Corpo({{"IDThread", json::String("123")},
                  {"NumeroSerieAVL", json::String(edicao_.Serie)},
                  {"NumeroSerieMobile", json::String("M1")},
                  {"Mensagem", json::String(HexaParaBytes(Hexa))},
                  {"TunelOrigem", json::String("00")},
                  {"Periferico", json::Number(edicao_.Periferico)},
                  {"CodigoComando", json::Number(0)}});
  }
  // The tunnel's "Acumular" of a packet it collected, in hex.
  std::string CorpoAcumular(const std::string& Hexa, const std::string& Informacao) const {
    return Corpo({{"IDThread", json::String("124")},
                  {"NumeroSerie", json::String(edicao_.Serie)},
                  {"NumeroSerieMobile", json::String("")},
                  {"Mensagem", json::String(HexaParaBytes(Hexa))},
                  {"Informacao", json::String(Informacao)},
                  {"TunelOrigem", json::String("00")},
                  {"Periferico", json::Number(edicao_.Periferico)},
                  {"CodigoComando", json::Number(0)}});
  }

  // The "X" of a command of the edition's device as the server reports it,
  // without a retry time.
  std::string StatusX(int32_t Codigo) const {
    return Format("{\"CodigoPendencia\":%d,\"StatusPendencia\":\"X\",\"TempoTimeout\":0,\"IdentificadorServidor\":"
                  "\"%s\",\"NumeroSerie\":\"%s\",\"IdentificadorDispositivo\":\"%d\","
                  "\"IdentificadorTecnologia\":\"10\"}",
                  {Codigo, programa_, std::string(edicao_.Serie), edicao_.Periferico});
  }

  // The tunnel of the command threads' tests: "Solicitar" answered by TunelA
  // with respostaSolicitar_, every write answered 0 after what the test does
  // while the device gets the command (naEscrita_); aoEnviar_ sees every
  // request first, naSolicitacao_ runs before the answer to "Solicitar".
  void InstalarTunel() {
    gerente_->AoEnviar = [this](const Requisicao& r) {
      if (aoEnviar_) aoEnviar_(r);
      if (r.Funcao != "Solicitar" && r.Funcao != "Escrever" && r.Funcao != "EscreverRegiaoDispositivo") return;
      const json::Value corpo = r.Json();
      const std::string serie = json::ReadString(corpo, "NumeroSerie");
      const int32_t codigo = json::ReadInteger(corpo, "CodigoComando");
      if (r.Funcao == "Solicitar") {
        if (naSolicitacao_) naSolicitacao_();
        controle_->ProcessarSolicitar(codigo, serie, "TunelA", respostaSolicitar_, 0, false);
        return;
      }
      if (naEscrita_) naEscrita_();
      controle_->ProcessarEscrever(codigo, serie, 0, "TunelA");
    };
  }

  // Pushes one command of user usuario_ for the edition's device as
  // "ReceberComandos" does and waits for its "X" and its leaving the
  // registry.
  void Executar(int32_t Codigo, const std::string& Identificador, const std::string& Parametros,
                const std::string& Informacao) {
    auto lista = contracts::device::ListaComandoDispositivo::Create();
    auto* comando = lista->Add();
    comando->SetCodigo(Codigo);
    comando->SetCodigoUsuario(usuario_);
    comando->SetNumeroSerie(edicao_.Serie);
    comando->SetIdentificadorComando(Identificador);
    comando->SetIdentificadorDispositivo(std::to_string(edicao_.Periferico));
    comando->SetParametros(Parametros);
    comando->SetInformacaoAdicional(Informacao);
    const size_t finais = Finais().size();
    controle_->ProcessarComandoACT_MQ(*lista, true);
    ASSERT_TRUE(Servir([&] { return Finais().size() > finais && Registro().Threads().empty(); }));
  }

  // The bodies of the "X" reports so far.
  std::vector<std::string> Finais() const {
    std::vector<std::string> finais;
    for (const std::string& c : Corpos("AtualizarStatusPendencia"))
      if (c.find("\"StatusPendencia\":\"X\"") != std::string::npos) finais.push_back(c);
    return finais;
  }
  // The writes so far.
  std::vector<Requisicao> Escritas() const {
    std::vector<Requisicao> escritas;
    for (const Requisicao& r : gerente_->Envios())
      if (r.Funcao == "Escrever" || r.Funcao == "EscreverRegiaoDispositivo") escritas.push_back(r);
    return escritas;
  }
  // The bytes of a write, in hex.
  static std::string Bytes(const Requisicao& Escrita) {
    return BytesParaHexa(json::ReadString(Escrita.Json(), "Mensagem"));
  }

  // A command thread of the edition's class (T) that never runs, for its builds.
  template <class T>
  std::shared_ptr<T> ThreadDaEdicao(const std::string& Identificador, const std::string& Informacao,
                                    const std::string& Comando) {
    auto thread = std::dynamic_pointer_cast<T>(
        controle_->RetornaClasseThread(std::to_string(edicao_.Periferico))(controle_));
    thread->SetIdentificadorComando(Identificador);
    thread->SetInformacaoAdicional(Informacao);
    thread->SetNumeroSerie(edicao_.Serie);
    thread->SetComando(HexaParaBytes(Comando));
    thread->SetAmbiente(Registro().Ambiente());
    return thread;
  }

  const EdicaoTeste& edicao_;
  const std::string programa_;
  VirtualClockLoop loop_;
  ScopedClock relogio_{loop_.Clock()};
  std::string pasta_;
  std::shared_ptr<GerenteCorpos> gerente_ = std::make_shared<GerenteCorpos>();
  RelatorioInativo relatorio_;
  TAmbienteControle ambiente_;
  std::shared_ptr<TDMControleDispositivo> controle_;

  // The tunnel's hooks and answer (InstalarTunel) and the user of the
  // commands pushed (Executar); set before any thread runs.
  std::function<void(const Requisicao&)> aoEnviar_;
  std::function<void()> naSolicitacao_;
  std::function<void()> naEscrita_;
  uint8_t respostaSolicitar_ = 0;
  int32_t usuario_ = 0;

 private:
  void Anotar(std::vector<uint32_t>& Lista, uint32_t ms) {
    std::lock_guard lock(mutex_);
    Lista.push_back(ms);
  }
  std::mutex mutex_;
  std::vector<uint32_t> pausas_;
  std::vector<uint32_t> pausasConsulta_;
};

}  // namespace norvex::test
