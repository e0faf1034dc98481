// Tandrel's command thread: the bytes of the passenger counters' commands,
// the tunnel dialogue around them, the decoding of finished event and alarm
// downloads on every end of the command, and the per-command data module.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "APCTestSupport.h"
#include "contracts/device/TipoGeoReferenciamento_Intf.h"

namespace norvex::test {
namespace {

using namespace norvex::literals;

// The template of the worked commands: one text field, the header.
std::string Modelo(const std::string& cabecalho) {
  return "T=00:05:00\rN=1\rE=1:1\rA=C\rL=0\rT=S\rV=" + cabecalho + "\r";
}
// The configuration table of the worked "256" and its 200 bytes after the
// size, in hex.
const std::string kTabela =
    "N=3\rP=0\rT=B\rE=1:1\rA=P\rL=1\rV=01:30\rP=10\rT=N\rE=1:1\rA=C\rL=3\rV=(011)23\rP=20\rT=S\rE=1:1\rA=C\rL=4\r"
    "V=AB\rM=2\rB=0\rB=63\rM=-1\r";
std::string BytesTabela() {
  std::string tabela(400, 'F');
  for (const auto& [posicao, hexa] : std::vector<std::pair<size_t, std::string>>{
           {0, "5A"}, {10, "01123F"}, {20, "4142"}, {80, "8000000000000001FFFFFFFFFFFFFFFF"}})
    tabela.replace(2 * posicao, hexa.size(), hexa);
  return tabela;
}

class ThreadAPCTest : public APCTest {
 protected:
  void SetUp() override {
    APCTest::SetUp();
    // "Solicitar" answered 0 unless the test says otherwise; the commands
    // are user 7's.
    InstalarTunel();
    usuario_ = 7;
  }

  // A command thread of Tandrel's class that never runs, for its builds.
  std::shared_ptr<TThreadAPC> Thread(const std::string& Identificador, const std::string& Informacao,
                                     const std::string& Comando = "") {
    return ThreadDaEdicao<TThreadAPC>(Identificador, Informacao, Comando);
  }

  // The T1 and T2 events as two packets of a download of the command.
  void EnviarEventos(int32_t Codigo) {
    const std::string registros = kT1 + kT2;
    Processar(PacoteEventos(1, 2, registros.substr(0, 80)), Codigo);
    Processar(PacoteEventos(2, 2, registros.substr(80)), Codigo);
  }
};

// ---------------------------------------------------------------------------
// The commands written

TEST_F(ThreadAPCTest, WorkedCommandsAreWrittenAsTheDeviceReadsThem) {
  struct Caso {
    const char* nome;
    const char* identificador;
    std::string parametros;
    std::string informacao;
    std::string escrita;
    bool tipoBaixa;
  };
  const Caso casos[] = {
      {"247 counts and is a download", "247", Modelo("G247"), "Qtde=300\r", "47F7012C", true},
      {"247 of an empty text: no download", "247", Modelo("G247"), "", "", false},
      {"247 of blanks only", "247", Modelo("G247"), " \r\n ", "", false},
      {"247 whose count is no number", "247", Modelo("G247"), "K=abc\r", "", true},
      {"245: the encoder alone", "245", Modelo("F245"), "Qtde=25\r", "46F5", false},
      {"246: the encoder alone", "246", Modelo("F246"), "Qtde=25\r", "46F6", false},
      {"244: the encoder alone", "244", Modelo("D244"), "Versao=h78\rDataInicial=15/06/2026 13:45:30\r", "44F4",
       false},
      {"256 table", "256", Modelo("C1"), kTabela, "430100C8" + BytesTabela(), false},
      {"other commands keep the encoder's bytes", "100", Modelo("A7"), "Qtde=25\r", "4107", false},
      {"no identifier: the parameters", "", "0102", "Qtde=25\r", "30313032", false},
  };
  int32_t codigo = 10;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    ++codigo;
    std::shared_ptr<TThreadProcessador> thread;
    naEscrita_ = [&] { thread = Registro().ExisteComando(codigo, kSerie); };
    Executar(codigo, c.identificador, c.parametros, c.informacao);
    ASSERT_FALSE(Escritas().empty());
    const Requisicao escrita = Escritas().back();
    EXPECT_EQ(Bytes(escrita), c.escrita);
    EXPECT_EQ(escrita.Funcao, "Escrever");
    EXPECT_EQ(escrita.Topico, "TunelPelmora");
    EXPECT_EQ(escrita.Receiver, "TunelA");
    EXPECT_EQ(json::ReadInteger(escrita.Json(), "Destinatario"), 28);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(thread->TipoBaixa(), c.tipoBaixa);
    EXPECT_EQ(Finais().back(), StatusXAPC(codigo));
  }
  EXPECT_EQ(LinhasPrincipal("TThreadAPC.ProcessarComando - inherited").size(), std::size(casos) - 1);
  EXPECT_EQ(LinhasPrincipal("TThreadAPC.ProcessarComando - TransmitirEventos").size(), 4u);
  EXPECT_EQ(LinhasPrincipal("TThreadAPC.ProcessarComando - EnviarCG").size(), 1u);
  EXPECT_EQ(LinhasPrincipal("TThreadAPC.EnviarCG - Montando CG").size(), 1u);
  // Only the count that is no number is an error.
  EXPECT_EQ(LinhasPrincipal("Erro em (").size(), 1u);
  EXPECT_EQ(LinhasPrincipal("Erro em (TThreadMifare.VekObterBaixaAPC.Mensagem := abc) = (EConvertError) : "
                            "'abc' is not a valid integer value")
                .size(),
            1u);
}

TEST_F(ThreadAPCTest, ProgramGoesToTheDevicesRegion) {
  Executar(7, "PRG", "0102", "");
  ASSERT_EQ(gerente_->Envios("EscreverRegiaoDispositivo").size(), 1u);
  EXPECT_EQ(Bytes(gerente_->Envios("EscreverRegiaoDispositivo")[0]), "30313032");
  EXPECT_TRUE(LinhasPrincipal("TThreadAPC.ProcessarComando - inherited").empty());
}

TEST_F(ThreadAPCTest, CountCommandSteps) {
  struct Caso {
    const char* nome;
    const char* identificador;
    std::string informacao;
    std::string comando;  // hex
    bool tipoBaixa;
    std::string erro;  // the exception place, empty for none
  };
  const Caso casos[] = {
      {"247 of 300", "247", "Qtde=300\r", "47F7012C", true, ""},
      {"247 of $100 without a line end", "247", " Qtde=$100 ", "47F70100", true, ""},
      {"a count too big for two bytes", "247", "Qtde=70000\r", "", true,
       "TThreadMifare.VekObterBaixaAPC.Mensagem := 70000"},
      {"another command of the same build is no download", "G247", "Qtde=2\r", "47F70002", false, ""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    auto thread = Thread(c.identificador, c.informacao, "47F7");
    thread->TransmitirEventos();
    EXPECT_EQ(BytesParaHexa(thread->Comando()), c.comando);
    EXPECT_EQ(thread->TipoBaixa(), c.tipoBaixa);
    if (!c.erro.empty()) {
      EXPECT_EQ(LinhasPrincipal("Erro em (" + c.erro + ")").size(), 1u);
    }
  }
}

// ---------------------------------------------------------------------------
// What the downloads of the commands bring

TEST_F(ThreadAPCTest, EventCommandDecodesWhatItsDownloadBrought) {
  // The two event packets arrive, with the command's code, before the write
  // is answered.
  naEscrita_ = [&] { EnviarEventos(60); };
  Executar(60, "247", Modelo("G247"), "Qtde=300\r");
  EXPECT_EQ(Corpos("APCInserirEventos"), std::vector<std::string>{CorpoEventos(kE1 + "," + kE2, true)});
  const std::vector<Requisicao> envios = gerente_->Envios();
  const auto eventos = std::find_if(envios.begin(), envios.end(), [](const Requisicao& r) {
    return r.Funcao == "APCInserirEventos";
  });
  const auto final = std::find_if(envios.begin(), envios.end(), [](const Requisicao& r) {
    return r.Corpo.find("\"StatusPendencia\":\"X\"") != std::string::npos;
  });
  EXPECT_LT(eventos - envios.begin(), final - envios.begin());
  EXPECT_EQ(Finais(), std::vector<std::string>{StatusXAPC(60)});
  const std::string passo = " |ProcessarAPCEventos[A000].";
  EXPECT_EQ(LinhasPrincipal(passo + "ProcessarAPCEventos = " + kT1 + kT2).size(), 1u);
  EXPECT_EQ(LinhasPrincipal(passo + "Lista APC Eventos = 2").size(), 1u);
}

TEST_F(ThreadAPCTest, AlarmCommandDecodesTheHalvesTheTunnelAccumulated) {
  // "Processar" of an alarm packet only logs it; "Acumular" feeds it, and
  // every packet of a user's command is reported to the database client.
  auto acumular = [this](const std::string& Hexa, const std::string& Informacao) {
    json::Value corpo = json::NewObject();
    json::Add(corpo, "IDThread", json::String("124"));
    json::Add(corpo, "NumeroSerie", json::String(kSerie));
    json::Add(corpo, "Mensagem", json::String(HexaParaBytes(Hexa)));
    json::Add(corpo, "Informacao", json::String(Informacao));
    json::Add(corpo, "Periferico", json::Number(28));
    json::Add(corpo, "CodigoComando", json::Number(70));
    auto thread = controle_->RetornaClasseProcessarSolicitacoes()("TunelA", "78", "APCPelmora.Resposta", "Acumular",
                                                                  json::Write(corpo), controle_->Logger());
    thread->Start();
    ASSERT_TRUE(thread->WaitFor(10000));
  };
  naEscrita_ = [&] {
    Processar(PacoteAlarme(1, 2, kRA.substr(0, 48)), 70);
    acumular(PacoteAlarme(1, 2, kRA.substr(0, 48)), "1 de 2");
    acumular(PacoteAlarme(2, 2, kRA.substr(48)), "2 de 2");
  };
  Executar(70, "245", Modelo("F245"), "Qtde=25\r");
  EXPECT_EQ(Bytes(Escritas().back()), "46F5");
  EXPECT_EQ(Corpos("Acumular"),
            (std::vector<std::string>{"{\"CodigoComandosDispositivos\":70,\"Informacao\":\"1 de 2\"}",
                                      "{\"CodigoComandosDispositivos\":70,\"Informacao\":\"2 de 2\"}"}));
  EXPECT_EQ(gerente_->Envios("Acumular")[0].Topico, "DBClient");
  const std::vector<Requisicao> alarmes = gerente_->Envios("InserirBaixaAlarmes");
  ASSERT_EQ(alarmes.size(), 1u);
  EXPECT_EQ(alarmes[0].Corpo.find("{\"NumeroSerie\":\"A000\",\"Tecnologia\":\"10\",\"IdentificadorDispositivo\":"
                                  "\"28\",\"InformacaoAdicional\":\"\",\"TipoBaixa\":false,\"ListaAlarmes\":[{"),
            0u)
      << alarmes[0].Corpo;
  EXPECT_NE(alarmes[0].Corpo.find("\"Serial_Sincronizacao\":42"), std::string::npos);
  EXPECT_EQ(LinhasProcessar(" |TProcessar.Execute[A000].Receber Alarme APC").size(), 1u);
  EXPECT_EQ(Finais().size(), 1u);
}

TEST_F(ThreadAPCTest, CommandThatFailedDecodesNothingAndStillEnds) {
  // The tunnel refuses the device after the download came: "X" (the
  // template not read yet, so no retry time), nothing decoded.
  struct Caso {
    const char* identificador;
    std::function<void(int32_t)> baixa;
  };
  const Caso casos[] = {
      {"247", [this](int32_t codigo) { EnviarEventos(codigo); }},
      {"245", [this](int32_t codigo) { Processar(PacoteAlarme(1, 1, kRA), codigo); }},
  };
  respostaSolicitar_ = 1;
  int32_t codigo = 80;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.identificador);
    ++codigo;
    naSolicitacao_ = [&] { c.baixa(codigo); };
    const size_t finais = Finais().size();
    Executar(codigo, c.identificador, Modelo("G247"), "Qtde=300\r");
    ASSERT_EQ(Finais().size(), finais + 1);
    EXPECT_EQ(Finais().back(), StatusXAPC(codigo));
    EXPECT_EQ(LinhasPrincipal(Format("ThreadProcessador.Execute[A000, %d] - Solicitar Tunel - Recusado", {codigo})).size(),
              1u);
  }
  EXPECT_TRUE(Escritas().empty());
  EXPECT_TRUE(gerente_->Envios("APCInserirEventos").empty());
  EXPECT_TRUE(gerente_->Envios("InserirBaixaAlarmes").empty());
  EXPECT_TRUE(LinhasPrincipal("-> ProcessarAPCEventos").empty());
  EXPECT_TRUE(LinhasPrincipal("-> ProcessarAlarme").empty());
}

TEST_F(ThreadAPCTest, EventDownloadCancelledOrUnsentIsLogged) {
  // Cancelled: nothing, not even its routine; the command still ends.
  auto lista = NovaPendenciaDispositivo(5, kSerie, "247", 28);
  Registro().ProcessarComando(*lista, false);
  std::shared_ptr<TThreadProcessador> cancelado = Registro().ExisteComando(5, kSerie);
  ASSERT_NE(cancelado, nullptr);
  Registro().Cancelar(cancelado);
  cancelado->Resume();
  ASSERT_TRUE(Servir([&] { return Finais().size() == 1 && Registro().Threads().empty(); }));
  EXPECT_TRUE(LinhasPrincipal("ProcessarAPCEventos").empty());

  // The send fails: one line on the device's log with the step, one on the
  // main log under the alarm download's place; the command still ends.
  aoEnviar_ = [](const Requisicao& r) {
    if (r.Funcao == "APCInserirEventos") throw std::runtime_error("fila cheia");
  };
  EnviarEventos(0);
  ASSERT_TRUE(Servir([&] { return Finais().size() == 2 && Registro().Threads().empty(); }));
  const std::string passo = "ProcessarAPCEventos[A000].Lista APC Eventos = 2";
  EXPECT_EQ(LinhasPrincipal("Erro em (TThreadAPC.ProcessarAlarme." + passo + ") = (std::runtime_error) : fila cheia")
                .size(),
            1u);
  EXPECT_NE(LerTudo(pasta_ + "Logs/QuadrelAVLS/A000/").find("Erro em (" + passo + ") = (std::runtime_error) : fila cheia"),
            std::string::npos);
  EXPECT_EQ(LinhasPrincipal("<- ProcessarAPCEventos[A000]").size(), 1u);
}

// ---------------------------------------------------------------------------
// The per-command data module

TEST_F(ThreadAPCTest, DataModuleKeepsItsFormLevelAndReadsNoConfiguration) {
  EscreverArquivo(pasta_ + "tandrel.dat", "[Log]\r\nLevel=stError\r\n");
  TNorvexLogger::Ambiente ambiente;
  ambiente.PastaExecutavel = pasta_;
  TDMAPC modulo(ambiente);
  EXPECT_EQ(modulo.Logger()->LogLevel(), stDebug);
  EXPECT_EQ(ReplaceAll(modulo.Logger()->Diretorio(), "\\", "/"), "Logs/QuadrelAPC/");
  modulo.DataModuleCreate();
  EXPECT_EQ(modulo.Logger()->LogLevel(), stDebug);

  // A thread's module is Tandrel's, in the device's folder with the main level.
  auto thread = Thread("100", "");
  thread->CriarDataModule();
  ASSERT_NE(dynamic_cast<TDMAPC*>(thread->DMDispositivo()), nullptr);
  EXPECT_EQ(thread->DMDispositivo()->Logger()->LogLevel(), controle_->Logger()->LogLevel());
  EXPECT_NE(LerTudo(pasta_ + "Logs/QuadrelAVLS/A000/").find("Iniciando Servidores"), std::string::npos);
}

}  // namespace
}  // namespace norvex::test
