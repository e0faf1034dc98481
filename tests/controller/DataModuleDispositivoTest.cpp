#include "controller/DataModuleDispositivo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "messaging/StompThreadsTestSupport.h"
#include "platform/Win1252.h"

namespace norvex {
namespace {

using namespace norvex::literals;

// The serial number is one folder name: nothing in it leaves the device folder.
TEST(PastaLogDispositivo, UmNomeDePastaPorDispositivo) {
  const std::string longo(250, 'a');
  const std::string barras(100, '/');
  struct {
    std::string serie;
    std::string pasta;
  } casos[] = {
      {"00000003", "Logs/QuadrelAVLS/00000003"},
      {"A-b_c.9", "Logs/QuadrelAVLS/A-b_c.9"},
      {"", "Logs/QuadrelAVLS/%"},
      {".", "Logs/QuadrelAVLS/%2E"},
      {"..", "Logs/QuadrelAVLS/%2E%2E"},
      {"...", "Logs/QuadrelAVLS/..."},
      {"../x", "Logs/QuadrelAVLS/..%2Fx"},
      {"a\\b c", "Logs/QuadrelAVLS/a%5Cb%20c"},
      {std::string("ação"_ansi), "Logs/QuadrelAVLS/a%E7%E3o"},
      {std::string("x\0y", 3), "Logs/QuadrelAVLS/x%00y"},
      {std::string(200, 'a'), "Logs/QuadrelAVLS/" + std::string(200, 'a')},
  };
  for (const auto& c : casos) EXPECT_EQ(PastaLogDispositivo(c.serie), c.pasta) << c.serie;

  // Past 200 bytes: the first 191, "~" and the serial's FNV-1a hash.
  const std::string cortado = PastaLogDispositivo(longo);
  EXPECT_EQ(cortado.substr(0, 17 + 192), "Logs/QuadrelAVLS/" + std::string(191, 'a') + "~");
  EXPECT_EQ(cortado.size(), 17u + 200u);
  EXPECT_NE(PastaLogDispositivo(longo + "b"), cortado);
  const std::string escapado = PastaLogDispositivo(barras);
  EXPECT_EQ(escapado.size(), 17u + 200u);
  EXPECT_EQ(escapado.find('/', 17), std::string::npos);
}

// A module whose creation step sets its own level first, as the serial
// edition's reads [Log] Level.
class ModuloComNivel : public TDMDispositivo {
 public:
  using TDMDispositivo::TDMDispositivo;
  void DataModuleCreate() override {
    pastaNaCriacao = Logger()->Diretorio();
    Logger()->SetLogLevel(stDebug);
  }
  std::string pastaNaCriacao;
};

TEST(TDMDispositivo, CriacaoDaClasseAntesDaPastaEDoNivel) {
  test::LoggerCapturado pasta("dm-dispositivo");
  auto principal = std::make_shared<TNorvexLogger>();
  principal->SetLogLevel(stError);
  TNorvexLogger::Ambiente ambiente;
  ambiente.PastaExecutavel = pasta.Pasta();
  ambiente.Versao = "";
  std::unique_ptr<TDMDispositivo> modulo =
      TDMDispositivo::Criar(ClasseDataModule<ModuloComNivel>(), "../00000003", principal, ambiente);
  auto* comNivel = dynamic_cast<ModuloComNivel*>(modulo.get());
  ASSERT_TRUE(comNivel);
  EXPECT_EQ(comNivel->pastaNaCriacao, "Logs");  // the per-device folder comes after the module's own step
  EXPECT_EQ(modulo->Logger()->Diretorio(), "Logs/QuadrelAVLS/..%2F00000003/");
  EXPECT_EQ(modulo->Logger()->Prefixo(), "logDMDispositivo_");
  EXPECT_EQ(modulo->Logger()->LogLevel(), stError);  // the main level, copied in
  EXPECT_TRUE(std::filesystem::is_directory(pasta.Pasta() + "Logs/QuadrelAVLS/..%2F00000003"));
  // The entering line at the module's own level, the leaving one at the main level.
  EXPECT_EQ(pasta.Contar("-> Iniciando Servidores"), 1);
  EXPECT_EQ(pasta.Contar("<- Iniciando Servidores"), 0);

  principal->SetLogLevel(stWarning);
  modulo->TimerAtualizarLogTimer();
  EXPECT_EQ(modulo->Logger()->LogLevel(), stWarning);
}

}  // namespace
}  // namespace norvex
