#pragma once

// The controller on a virtual-clock loop, in a temporary folder, with a
// recording manager, a recording registry and the test edition.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ControllerTestSupport.h"
#include "support/TestSupport.h"
#include "controller/DataModuleControleDispositivo.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "platform/Thread.h"
#include "platform/Win1252.h"

namespace norvex::test {

using namespace norvex::literals;
inline std::string A(std::string_view ansi) { return std::string(ansi); }

class ControleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pasta_ = MakeTempFolder("controle");
    ambiente_.PastaExecutavel = pasta_;
    ambiente_.NomeExecutavel = "wexlor";
    ambiente_.Agora = [this] { return loop_.Clock().Now(); };
    ambiente_.Ticks = [this] { return loop_.NowMs(); };
    ambiente_.PausaConsulta = [this](uint32_t ms) {
      std::lock_guard lock(mutexPausas_);
      pausas_.push_back(ms);
    };
    // The stop's wait moves the virtual clock, so its bound is reached.
    ambiente_.Dormir = [this](uint32_t ms) {
      dormido_ += ms;
      loop_.Advance(ms);
    };
    ambiente_.Loop = &loop_;
    ambiente_.Gerente = gerente_;
    ambiente_.RelatorioFalhas = &relatorio_;
    ambiente_.CriarRegistro = [this](TDMControleDispositivo&) {
      auto registro = std::make_unique<RegistroGravador>(eventos_);
      registro_ = registro.get();
      return registro;
    };
  }

  void TearDown() override {
    if (controle_) EncerrarDMPrincipal();
    controle_.reset();
    SetDMPrincipal(nullptr);
    EXPECT_TRUE(TThread::WaitForAll(10000));
    (void)TNorvexLogger::AguardarGravacao();  // no line of ours is written into the folder after it goes
    if (!HasFailure()) std::filesystem::remove_all(pasta_);
  }

  void Criar(const std::string& topico = "TestePelmora") {
    controle_ = CriarDMPrincipal<TDMPrincipalTeste>(ambiente_, topico);
  }
  std::string Configuracao() const { return pasta_ + "wexlor.dat"; }
  void Configurar(const std::string& texto) { EscreverArquivo(Configuracao(), texto); }
  std::string Log() const { return LerLog(pasta_, *controle_->Logger()); }
  std::vector<uint32_t> Pausas() {
    std::lock_guard lock(mutexPausas_);
    return pausas_;
  }
  // The events whose text starts with the prefix.
  std::vector<std::string> EventosCom(const std::string& prefixo) const {
    std::vector<std::string> achados;
    for (const auto& e : eventos_->Lista())
      if (e.rfind(prefixo, 0) == 0) achados.push_back(e);
    return achados;
  }

  VirtualClockLoop loop_;
  ScopedClock relogio_{loop_.Clock()};
  std::string pasta_;
  std::shared_ptr<Eventos> eventos_ = std::make_shared<Eventos>();
  std::shared_ptr<GerenteGravador> gerente_ = std::make_shared<GerenteGravador>(eventos_);
  RegistroGravador* registro_ = nullptr;
  RelatorioInativo relatorio_;
  JanelaGravadora janela_;  // outlives the controller's stop
  TAmbienteControle ambiente_;
  std::shared_ptr<TDMPrincipalTeste> controle_;
  std::mutex mutexPausas_;
  std::vector<uint32_t> pausas_;
  uint64_t dormido_ = 0;
};

}  // namespace norvex::test
