#pragma once

// The surroundings of a decoder under test: the controller's main logger
// writing into a temporary folder (lines without date and time, the test's
// thread as the main thread so screen lines are kept), a recording
// time-zone look-up answering -3 and a hand-moved clock for "now".
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "editions/common/uDecodificacao.h"
#include "foundations/ConstantesQuadrel.h"
#include "foundations/NorvexLogger.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "support/TestSupport.h"

namespace norvex::test {

struct ConsultaFuso {
  std::string NumeroSerie;
  TDateTime DataHora;
  int32_t Latitude;
  int32_t Longitude;
  int Tipo;
};

class LinhasTelaGravadas : public ILinhasTela {
 public:
  int Count() const override { return static_cast<int>(linhas.size()); }
  void Clear() override { linhas.clear(); }
  void Add(const std::string& linha) override { linhas.push_back(linha); }
  std::vector<std::string> linhas;
};

class DecodificadorTest : public ::testing::Test {
 protected:
  // The logger's day: its file is log_260615.log.
  static constexpr TDateTime kDiaLog = 46188.5;
  // The server's clock while a decoder runs (15/06/2026 09:30:00).
  static constexpr TDateTime kAgora = 46188.395833333336;

  DecodificadorTest() : relogio_(kAgora), relogioInstalado_(relogio_) {}

  void SetUp() override {
    pasta_ = MakeTempFolder("decoders");
    SetMainLoop(&loop_);
    TNorvexLogger::Ambiente ambiente;
    ambiente.PastaExecutavel = pasta_;
    ambiente.Versao = "1.0.0.0";
    logger_ = std::make_shared<TNorvexLogger>(std::move(ambiente));
    logger_->SetDiretorio("Logs");
    logger_->SetMostrarDataHora(false);
    logger_->SetLinhasTela(&tela_);
    contexto_.Logger = logger_;
    contexto_.RetornaFusoServidor = [this](const std::string& numeroSerie, TDateTime dataHora, int32_t latitude,
                                           int32_t longitude, uint8_t tipo) {
      consultas_.push_back({numeroSerie, dataHora, latitude, longitude, tipo});
      return fuso_;
    };
    contexto_.Agora = [this] { return relogio_.Now(); };
  }

  void TearDown() override {
    logger_->SetLinhasTela(nullptr);
    contexto_.Logger.reset();
    logger_.reset();
    SetMainLoop(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(pasta_, ec);
  }

  // The lines written so far, after the three header lines.
  std::vector<std::string> Linhas() const {
    (void)TNorvexLogger::AguardarGravacao();  // lines reach their files through the writer thread
    std::ifstream in(pasta_ + "Logs/log_260615.log", std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string texto = bytes.str();
    std::vector<std::string> linhas;
    for (size_t inicio = 0; inicio < texto.size();) {
      const size_t fim = texto.find("\r\n", inicio);
      if (fim == std::string::npos) {
        ADD_FAILURE() << "line without CR LF";
        break;
      }
      linhas.push_back(texto.substr(inicio, fim - inicio));
      inicio = fim + 2;
    }
    if (linhas.size() < 3) return {};
    return {linhas.begin() + 3, linhas.end()};
  }

  // The lines written since the last call.
  std::vector<std::string> NovasLinhas() {
    std::vector<std::string> linhas = Linhas();
    const size_t vistas = std::min(vistas_, linhas.size());
    vistas_ = linhas.size();
    return {linhas.begin() + static_cast<std::ptrdiff_t>(vistas), linhas.end()};
  }

  // The lines at stError or with the exception text (those not traced).
  std::vector<std::string> LinhasErro() const {
    std::vector<std::string> erros;
    for (const std::string& linha : Linhas())
      if (linha.find("Erro em (") != std::string::npos) erros.push_back(linha);
    return erros;
  }

  static std::string Bytes(std::string_view hexa) { return HexaParaBytes(hexa); }

  std::string pasta_;
  VirtualClockLoop loop_;
  ManualClock relogio_;
  ScopedClock relogioInstalado_;
  std::shared_ptr<TNorvexLogger> logger_;
  LinhasTelaGravadas tela_;
  TContextoDecodificador contexto_;
  std::vector<ConsultaFuso> consultas_;
  int32_t fuso_ = -3;
  size_t vistas_ = 0;
};

}  // namespace norvex::test
