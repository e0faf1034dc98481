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

// One alarm of header $67: 12/03/2026 10:20:30 GMT, synchronizer 7, the
// badge in its binary form, odometer, hour meter and two dynamic items.
inline const std::string kRA =
    "002E002A00070A141E0C031A01AAF0E000D726203C050210097856341200000000FF040001E2400203E8020201000105";

// Packet n of m of a transfer of the header ("f": an alarm download, "e": a
// statistics download) carrying the bytes, all in hex.
inline std::string Pacote(const std::string& Cabecalho, int n, int m, const std::string& Bytes) {
  return "5B" + Cabecalho + IntToHex(n, 4) + IntToHex(m, 4) + IntToHex(static_cast<int64_t>(Bytes.size() / 2), 4) +
         "0000" + Bytes;
}
inline std::string PacoteAlarme(int n, int m, const std::string& Bytes, const std::string& Cabecalho = "66") {
  return Pacote(Cabecalho, n, m, Bytes);
}
inline std::string PacoteEstatistico(int n, int m, const std::string& Bytes) { return Pacote("65", n, m, Bytes); }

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

class SerialTest : public ::testing::Test {
 protected:
  // The loop's start, 15/06/2026 12:00, is the controller's "now".
  static constexpr const char* kSerie = "00000003";

  void SetUp() override {
    pasta_ = MakeTempFolder("serial");
    EscreverArquivo(pasta_ + "wexlor.dat", Configuracao());
    ambiente_.PastaExecutavel = pasta_;
    ambiente_.NomeExecutavel = "wexlor";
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
    controle_ = CriarDMPrincipal<TDMWexlorTeste>(ambiente_);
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

  // One device message, processed to its end; the message in hexadecimal.
  void Processar(const std::string& Hexa, int32_t CodigoComando = 0, const std::string& NumeroSerie = kSerie) {
    auto thread = TProcessar::Criar<TProcessarSerial>(controle_, 123, NumeroSerie, 14, HexaParaBytes(Hexa),
                                                      CodigoComando);
    ASSERT_TRUE(thread->WaitFor(10000));
  }

  // The lines of a logger so far, without the file's header lines and
  // without their line ends.
  std::vector<std::string> Linhas(const TNorvexLogger& Logger) const {
    std::vector<std::string> linhas;
    for (std::string linha : LinhasCom(LerLog(pasta_, Logger), "")) {
      if (!linha.empty() && linha.back() == '\r') linha.pop_back();
      if (linha.rfind("--------", 0) == 0) continue;
      linhas.push_back(linha);
    }
    return linhas;
  }
  std::vector<std::string> LinhasProcessar() const { return Linhas(*controle_->LogProcessar()); }
  std::vector<std::string> LinhasPrincipal() const { return Linhas(*controle_->Logger()); }
  // The lines that hold the text.
  static std::vector<std::string> Com(const std::vector<std::string>& Linhas, const std::string& Texto) {
    std::vector<std::string> achadas;
    for (const std::string& l : Linhas)
      if (l.find(Texto) != std::string::npos) achadas.push_back(l);
    return achadas;
  }
  std::vector<uint32_t> Pausas() {
    std::lock_guard lock(mutex_);
    return pausas_;
  }

  VirtualClockLoop loop_;
  ScopedClock relogio_{loop_.Clock()};
  std::string pasta_;
  std::shared_ptr<GerenteCorpos> gerente_ = std::make_shared<GerenteCorpos>();
  RelatorioInativo relatorio_;
  TAmbienteControle ambiente_;
  std::shared_ptr<TDMWexlorTeste> controle_;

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
