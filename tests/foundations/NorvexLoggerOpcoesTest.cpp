// The per-device loggers' options: the file held only while a line is
// written, and the level taken from another logger at an interval.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundations/NorvexLogger.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "support/TestSupport.h"

namespace norvex {
namespace {

namespace fs = std::filesystem;

// The descriptors of this process that point at files below the folder.
// Both after the writer thread has written every line logged so far.
int DescritoresAbertos(const std::string& pasta) {
  EXPECT_TRUE(TNorvexLogger::AguardarGravacao());
  int n = 0;
  std::error_code ec;
  for (const auto& entrada : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code ecLink;
    const fs::path alvo = fs::read_symlink(entrada.path(), ecLink);
    if (!ecLink && alvo.string().rfind(pasta, 0) == 0) ++n;
  }
  return n;
}

int ContarLinhas(const std::string& arquivo) {
  EXPECT_TRUE(TNorvexLogger::AguardarGravacao());
  std::ifstream in(arquivo, std::ios::binary);
  std::string conteudo((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int n = 0;
  for (size_t p = 0; (p = conteudo.find("\r\n", p)) != std::string::npos; p += 2) ++n;
  return n;
}

class LoggerOpcoesTest : public ::testing::Test {
 protected:
  void SetUp() override { pasta_ = test::MakeTempFolder("logger-opcoes"); }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(pasta_, ec);
  }
  std::unique_ptr<TNorvexLogger> Novo(const std::string& diretorio) {
    TNorvexLogger::Ambiente ambiente;
    ambiente.PastaExecutavel = pasta_;
    ambiente.Versao = "";
    auto logger = std::make_unique<TNorvexLogger>(ambiente);
    logger->SetDiretorio(diretorio);
    return logger;
  }
  std::string pasta_;
  ManualClock relogio_{EncodeDateTime(2026, 3, 3, 10, 0, 0, 0)};
  ScopedClock instalado_{relogio_};
};

TEST_F(LoggerOpcoesTest, ArquivoSoNaEscritaNaoGuardaDescritores) {
  std::vector<std::unique_ptr<TNorvexLogger>> loggers;
  for (int i = 0; i < 50; ++i) {
    loggers.push_back(Novo("Dispositivos/" + std::to_string(i)));
    loggers.back()->SetArquivoSoNaEscrita(true);
  }
  for (int volta = 0; volta < 3; ++volta)
    for (auto& logger : loggers) logger->Log("linha", false, {}, stError);
  EXPECT_EQ(DescritoresAbertos(pasta_), 0);
  // Every line reached its file: three header lines and three lines each.
  EXPECT_EQ(ContarLinhas(pasta_ + "Dispositivos/7/log_260303.log"), 6);

  // Without the option the logger keeps its file open between lines.
  auto comum = Novo("Comum");
  comum->Log("linha", false, {}, stError);
  EXPECT_EQ(DescritoresAbertos(pasta_), 1);
}

// Reopening (and purging) still happens only every 100 lines.
TEST_F(LoggerOpcoesTest, ArquivoSoNaEscritaPurgaACada100Linhas) {
  auto logger = Novo("Purga");
  logger->SetArquivoSoNaEscrita(true);
  logger->SetMaximoDias(60);
  logger->Log("primeira", false, {}, stError);  // header (3 lines) and this one: 4 written
  ASSERT_TRUE(TNorvexLogger::AguardarGravacao());  // the first open's purge is done
  const std::string antigo = pasta_ + "Purga/log_251201.log";
  std::ofstream(antigo) << "velho\r\n";
  for (int i = 0; i < 96; ++i) logger->Log("linha", false, {}, stError);
  ASSERT_TRUE(TNorvexLogger::AguardarGravacao());
  EXPECT_TRUE(fs::exists(antigo)) << "purged before the 101st line";
  logger->Log("centesima primeira", false, {}, stError);
  ASSERT_TRUE(TNorvexLogger::AguardarGravacao());
  EXPECT_FALSE(fs::exists(antigo));
}

TEST_F(LoggerOpcoesTest, CopiaONivelDaFonteNoIntervalo) {
  auto fonte = std::make_shared<TNorvexLogger>();
  fonte->SetLogLevel(stDebug);
  auto logger = Novo("Nivel");
  logger->SetMostrarDataHora(false);
  logger->SetLogLevel(stWarning);
  logger->CopiarNivelDe(fonte, 300000);
  const std::string arquivo = pasta_ + "Nivel/log_260303.log";

  logger->Log("antes", false, {}, stDebug);  // the interval has not passed: still stWarning
  relogio_.Advance(299999);
  logger->Log("quase", false, {}, stDebug);
  EXPECT_EQ(ContarLinhas(arquivo), 3);  // the header only
  relogio_.Advance(1);
  logger->Log("depois", false, {}, stDebug);
  EXPECT_EQ(logger->LogLevel(), stDebug);
  EXPECT_EQ(ContarLinhas(arquivo), 4);

  // The next copy again after a whole interval.
  fonte->SetLogLevel(stError);
  logger->Log("ainda debug", false, {}, stDebug);
  EXPECT_EQ(logger->LogLevel(), stDebug);
  relogio_.Advance(300000);
  logger->Log("agora erro", false, {}, stDebug);
  EXPECT_EQ(logger->LogLevel(), stError);
  EXPECT_EQ(ContarLinhas(arquivo), 5);

  logger->CopiarNivelDe(nullptr, 0);
  fonte->SetLogLevel(stDebug);
  relogio_.Advance(300000);
  logger->Log("sem fonte", false, {}, stDebug);
  EXPECT_EQ(logger->LogLevel(), stError);
}

}  // namespace
}  // namespace norvex
