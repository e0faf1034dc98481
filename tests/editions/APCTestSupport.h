#pragma once

// Tandrel's controller under test, the real one with its hooks: on a
// virtual-clock loop, in a folder of the test's own whose configuration
// gives the default offset -3, with the manager that keeps every request as
// the body the broker would carry (the serial edition's), the real
// command-thread registry whose pauses are recorded and pass at once, a
// recorded time-zone pause, and loggers without date and time so their lines
// compare exactly.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "EventosExemplo.h"
#include "SerialTestSupport.h"
#include "editions/apc/DataModuleAPC.h"
#include "editions/apc/DataModulePrincipal.h"
#include "editions/apc/uProcessarAPC.h"
#include "editions/apc/uProcessarSolicitacoesAPC.h"

namespace norvex::test {

// An event packet n of m carrying the records, all in hex.
inline std::string PacoteEventos(int n, int m, const std::string& Registros) { return Pacote("1C", n, m, Registros); }

class APCTest : public ::testing::Test {
 protected:
  static constexpr const char* kSerie = "A000";

  void SetUp() override {
    pasta_ = MakeTempFolder("apc");
    EscreverArquivo(pasta_ + "tandrel.dat", "[Configuracao]\r\nFusoHorarioPadrao=-3\r\n");
    ambiente_.PastaExecutavel = pasta_;
    ambiente_.NomeExecutavel = "tandrel";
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
    controle_ = CriarDMPrincipal<apc::TDMPrincipal>(ambiente_);
    controle_->Logger()->SetMostrarDataHora(false);
    controle_->LogProcessar()->SetMostrarDataHora(false);
  }

  void TearDown() override {
    EXPECT_TRUE(Servir([&] { return Registro().ComandosVivos() == 0 && Registro().Threads().empty(); }));
    EncerrarDMPrincipal();
    controle_.reset();
    SetDMPrincipal(nullptr);
    EXPECT_TRUE(TThread::WaitForAll(10000));
    loop_.ProcessMessages();
    if (!HasFailure()) std::filesystem::remove_all(pasta_);
  }

  // Serves the main loop until the predicate holds (at most 10 s).
  bool Servir(const std::function<bool()>& Predicado) {
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (loop_.ProcessMessages(); !Predicado(); loop_.ProcessMessages()) {
      if (std::chrono::steady_clock::now() > limite) return false;
      SleepMs(2);
    }
    return true;
  }

  TRegistroThreads& Registro() const { return *RegistroThreads(*controle_); }

  // One device message of A000 (device kind 28), processed to its end; the
  // message in hex.
  void Processar(const std::string& Hexa, int32_t CodigoComando = 0) {
    auto thread = TProcessar::Criar<TProcessarAPC>(controle_, 123, kSerie, 28, HexaParaBytes(Hexa), CodigoComando);
    ASSERT_TRUE(thread->WaitFor(10000));
  }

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

  VirtualClockLoop loop_;
  ScopedClock relogio_{loop_.Clock()};
  std::string pasta_;
  std::shared_ptr<GerenteCorpos> gerente_ = std::make_shared<GerenteCorpos>();
  RelatorioInativo relatorio_;
  TAmbienteControle ambiente_;
  std::shared_ptr<apc::TDMPrincipal> controle_;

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
