// The names of a logger's files on the file system: the program's
// Windows-1252 folder and prefix become UTF-8 names, and the purge finds the
// files of its prefix by those names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "foundations/NorvexLogger.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/MainLoop.h"
#include "platform/Win1252.h"
#include "support/TestSupport.h"

namespace norvex {
namespace {

using namespace norvex::literals;
namespace fs = std::filesystem;

// The logger's clock stands at 1 January 2026, 10:00, under a loop of its
// own; the folder goes once the test passed.
class NorvexLoggerNomes : public ::testing::Test {
 protected:
  void SetUp() override {
    SetMainLoop(&loop_);
    relogio_.SetWallTime(EncodeDateTime(2026, 1, 1, 10, 0, 0, 0));
  }
  void TearDown() override {
    SetMainLoop(nullptr);
    if (!raiz.empty() && !HasFailure()) fs::remove_all(raiz);
  }

  std::string raiz;

 private:
  VirtualClockLoop loop_;
  ManualClock relogio_;
  ScopedClock instalado_{relogio_};
};

TEST_F(NorvexLoggerNomes, FolderAndPrefixAreUtf8NamesAndThePurgeFindsThem) {
  raiz = test::MakeTempFolder("logger-nomes");
  {
    TNorvexLogger::Ambiente ambiente;
    ambiente.PastaExecutavel = raiz + std::string("Servidor Ação/"_ansi);
    TNorvexLogger logger(std::move(ambiente));
    logger.SetDiretorio("Logs\\ActiveMQ\\Leitor\\");
    logger.SetPrefixo(std::string("logLeitorEstação-7_"_ansi));
    logger.SetMaximoDias(15);
    logger.SetLogLevel(stDebug);

    const std::string pasta = raiz + "Servidor Ação/Logs/ActiveMQ/Leitor/";  // UTF-8, as nano and ls show it
    ASSERT_TRUE(fs::is_directory(pasta));
    EXPECT_FALSE(fs::exists(raiz + "Servidor A\xE7\xE3o")) << "no folder of Windows-1252 bytes";
    // Older files of this logger, and one whose name is no date.
    std::ofstream(pasta + "logLeitorEstação-7_251201.log") << "x";  // 31 days old on 1 January
    std::ofstream(pasta + "logLeitorEstação-7_251220.log") << "x";  // 12 days old
    std::ofstream(pasta + "logLeitorEstação-7_abcdef.log") << "x";

    logger.Log("linha", false, "", stError);
    ASSERT_TRUE(TNorvexLogger::AguardarGravacao());
    EXPECT_TRUE(fs::is_regular_file(pasta + "logLeitorEstação-7_260101.log"));
    EXPECT_FALSE(fs::exists(pasta + "logLeitorEstação-7_251201.log")) << "the purge found it by its UTF-8 name";
    EXPECT_TRUE(fs::exists(pasta + "logLeitorEstação-7_251220.log"));
    EXPECT_TRUE(fs::exists(pasta + "logLeitorEstação-7_abcdef.log"));
    EXPECT_EQ(std::distance(fs::directory_iterator(pasta), fs::directory_iterator()), 3);
  }
}

// Earlier builds wrote the prefix's Windows-1252 bytes as they were: the
// purge finds those old files too, by either form of the prefix.
TEST_F(NorvexLoggerNomes, ThePurgeFindsOldFilesNamedInWindows1252Bytes) {
  raiz = test::MakeTempFolder("logger-nomes-1252");
  {
    TNorvexLogger::Ambiente ambiente;
    ambiente.PastaExecutavel = raiz;
    TNorvexLogger logger(std::move(ambiente));
    logger.SetDiretorio("Logs");
    logger.SetPrefixo(std::string("logEstação_"_ansi));
    logger.SetMaximoDias(15);
    const std::string pasta = raiz + "Logs/";
    const std::string bruto = "logEsta\xE7\xE3o_";  // the prefix's own bytes
    std::ofstream(pasta + bruto + "251201.log") << "x";            // 31 days old
    std::ofstream(pasta + bruto + "251220.log") << "x";            // 12 days old
    std::ofstream(pasta + "logEstacao_251201.log") << "x";          // another prefix
    logger.Log("linha", false, "", stError);
    ASSERT_TRUE(TNorvexLogger::AguardarGravacao());
    EXPECT_FALSE(fs::exists(pasta + bruto + "251201.log"));
    EXPECT_TRUE(fs::exists(pasta + bruto + "251220.log"));
    EXPECT_TRUE(fs::exists(pasta + "logEstacao_251201.log"));
    EXPECT_TRUE(fs::is_regular_file(pasta + "logEstação_260101.log"));
  }
}

}  // namespace
}  // namespace norvex
