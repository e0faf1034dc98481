#pragma once

// Wexlor's controller under test: on a virtual-clock loop, in a folder of
// the test's own whose configuration gives the default offset -3, with a
// manager that keeps every request as the body the broker would carry, the
// real command-thread registry whose pauses are recorded and pass at once,
// a recorded time-zone pause, and loggers without date and time so their
// lines compare exactly.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ControllerTestSupport.h"
#include "RegistrosExemplo.h"
#include "controller/DataModuleControleDispositivo.h"
#include "controller/uRegistroThreads.h"
#include "editions/serial/DataModuleSerial.h"
#include "editions/serial/uProcessarSerial.h"
#include "editions/serial/uProcessarSolicitacoesSerial.h"
#include "foundations/ConstantesQuadrel.h"
#include "messaging/Json.h"
#include "messaging/MensagemMQ.h"
#include "messaging/uTradutorMQ.h"
#include "platform/Clock.h"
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

// The records of an "InformarDadosEstatisticos" body, one summary each.
inline std::vector<std::string> Estatisticos(const Requisicao& r) {
  const json::Value corpo = r.Json();
  std::unique_ptr<contracts::device::ListaEstatisticosAVLS> lista =
      JSONParaObjetoRO<contracts::device::ListaEstatisticosAVLS>(json::Member(corpo, "Estatistico"));
  std::vector<std::string> resumos;
  for (int i = 0; i < lista->GetCount(); ++i) resumos.push_back(Resumo(*lista->GetItems(i)));
  return resumos;
}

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

// The serial edition's hooks on the test edition of the controller.
class TDMWexlorTeste : public TDMPrincipalTeste {
 public:
  explicit TDMWexlorTeste(TAmbienteControle Ambiente) : TDMPrincipalTeste(std::move(Ambiente), "SerialPelmora") {}
  TClasseThread RetornaClasseThread(const std::string&) const override { return ClasseThreadSerial(); }
  TClasseSolicitacoes RetornaClasseProcessarSolicitacoes() const override {
    return ClasseSolicitacoes<TProcessarSolicitacoesSerial>();
  }
};

// One edition's controller under test, created as the program of the given
// name (its temporary folder and "<name>.dat").
template <class TControle>
class EdicaoTest : public ::testing::Test {
 protected:
  explicit EdicaoTest(std::string Programa) : programa_(std::move(Programa)) {}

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
    controle_ = CriarDMPrincipal<TControle>(ambiente_);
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

  const std::string programa_;
  VirtualClockLoop loop_;
  ScopedClock relogio_{loop_.Clock()};
  std::string pasta_;
  std::shared_ptr<GerenteCorpos> gerente_ = std::make_shared<GerenteCorpos>();
  RelatorioInativo relatorio_;
  TAmbienteControle ambiente_;
  std::shared_ptr<TControle> controle_;

 private:
  void Anotar(std::vector<uint32_t>& Lista, uint32_t ms) {
    std::lock_guard lock(mutex_);
    Lista.push_back(ms);
  }
  std::mutex mutex_;
  std::vector<uint32_t> pausas_;
  std::vector<uint32_t> pausasConsulta_;
};

class SerialTest : public EdicaoTest<TDMWexlorTeste> {
 protected:
  // The loop's start, 15/06/2026 12:00, is the controller's "now".
  static constexpr const char* kSerie = "00000003";

  SerialTest() : EdicaoTest("wexlor") {}

  // One device message, processed to its end; the message in hexadecimal.
  void Processar(const std::string& Hexa, int32_t CodigoComando = 0, const std::string& NumeroSerie = kSerie) {
    auto thread = TProcessar::Criar<TProcessarSerial>(controle_, 123, NumeroSerie, 14, HexaParaBytes(Hexa),
                                                      CodigoComando);
    ASSERT_TRUE(thread->WaitFor(10000));
  }
};

}  // namespace norvex::test
