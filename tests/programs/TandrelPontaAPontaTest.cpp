// Tandrel end to end: a copy of the program of each test's own, against the
// real broker, gets device messages, download packets and commands on its
// read topic addressed to it by Receiver, while raw peers play the tunnel and
// the database services; the frames it sends are matched by their Sender and
// checked byte for byte.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundations/ConstantesQuadrel.h"
#include "messaging/Json.h"
#include "platform/Win1252.h"
#include "support/EventosExemplo.h"
#include "support/OuvinteRespostas.h"
#include "support/OuvinteStomp.h"
#include "support/ProgramaTeste.h"
#include "support/RawStompClient.h"
#include "support/TestSupport.h"

namespace norvex::test {
namespace {

using namespace norvex::literals;

constexpr int kInicioMs = 30000;  // start to READY=1 on a busy machine
constexpr int kFimMs = 30000;     // SIGTERM to the process's end
constexpr int kEsperaMs = 30000;  // a frame or a log line that must come
constexpr const char* kLogs = "Pelmora/APC";

std::string A(std::string_view ansi) { return std::string(ansi); }

std::string Bytes(std::string_view hexa) { return HexaParaBytes(hexa); }
// A text of Windows-1252 bytes as the server writes it in a JSON body.
std::string Json(std::string_view texto) { return json::Write(json::String(texto)); }

// An event packet n of m carrying the records, in hex.
std::string PacoteEventos(int n, int m, const std::string& registros) {
  char cabecalho[32];
  std::snprintf(cabecalho, sizeof cabecalho, "5B1C%04X%04X%04X0000", n, m, static_cast<unsigned>(registros.size() / 2));
  return cabecalho + registros;
}
// One alarm of header $67 (synchronisation serial 42), and its packets "f".
const std::string kRA =
    "002E002A00070A141E0C031A01AAF0E000D726203C050210097856341200000000FF040001E2400203E8020201000105";
std::string PacoteAlarme(int n, int m, const std::string& registros) {
  std::string pacote = PacoteEventos(n, m, registros);
  return pacote.replace(2, 2, "66");
}

// The template of the worked commands: one text field, the header.
std::string Modelo(const std::string& cabecalho) {
  return "T=00:05:00\rN=1\rE=1:1\rA=C\rL=0\rT=S\rV=" + cabecalho + "\r";
}

class TandrelPontaAPontaTest : public BrokerTest {
 protected:
  void SetUp() override {
    BrokerTest::SetUp();
    if (IsSkipped()) return;
    programa_ = std::make_unique<ProgramaTeste>(NORVEX_TANDREL,
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    identificador_ = "e2e-" + programa_->NomeArquivo();
    tunel_ = "Tunel-" + identificador_;
    auto deste = [this](const RawFrame& f) { return f.Header("Sender") == identificador_; };
    dispositivos_ = std::make_unique<OuvinteStomp>(broker_, "/topic/norvex.DBDispositivos", deste);
    cliente_ = std::make_unique<OuvinteStomp>(broker_, "/topic/norvex.DBClient", deste);
    tunelPelmora_ = std::make_unique<OuvinteStomp>(broker_, "/topic/norvex.TunelPelmora", deste);
    envio_.Login(broker_);
    programa_->EscreverDat("[ActiveMQ]\r\nIP=" + broker_.host + "\r\nPorta=" + std::to_string(broker_.port) +
                           "\r\nIdentificador=" + identificador_ +
                           "\r\n[Configuracao]\r\nTimeOutDB=00:00:01\r\nTimeOut=00:01:00\r\nFusoHorarioPadrao=-3\r\n"
                           "[Log]\r\nLevel=stDebug\r\n");
    ASSERT_TRUE(programa_->Iniciar());
    ASSERT_TRUE(programa_->AguardarNotificacao("READY=1", kInicioMs)) << programa_->Erros();
    // A connection test until one is taken in: the reader's subscription is up.
    bool assinado = false;
    for (int tentativa = 1; tentativa <= 60 && !assinado; ++tentativa) {
      Pedir("TestarConexao", "{}");
      assinado = programa_->AguardarLinhaLog(A("Conexão vinda do DBDispositivos as "_ansi), 1, 500, kLogs);
    }
    ASSERT_TRUE(assinado) << programa_->Logs(kLogs);
  }

  void TearDown() override {
    if (programa_ && HasFailure()) programa_->KeepFolder();
  }

  // SIGTERM: the program ends within its bound with code 0.
  void Parar() {
    ASSERT_TRUE(programa_->Sinal(SIGTERM));
    const std::optional<int> codigo = programa_->AguardarFim(kFimMs);
    ASSERT_TRUE(codigo.has_value()) << "still running after SIGTERM";
    EXPECT_EQ(*codigo, 0) << programa_->Erros();
  }

  void Pedir(const std::string& Funcao, const std::string& Corpo) {
    envio_.Write(FrameSend("/topic/norvex.APCPelmora",
                           {"Sender:" + tunel_, "Funcao:" + Funcao, "Receiver:" + identificador_}, Corpo));
  }

  // One device message of A000 (hex), waited for to its thread's end.
  void Processar(const std::string& Hexa, int32_t Codigo = 0) {
    const std::string fim = "<- Processar(0000007B, A000, " + Hexa + ")";
    const size_t antes = programa_->LinhasLog(fim, kLogs).size();
    Pedir("Processar", "{\"IDThread\":\"123\",\"NumeroSerieAVL\":\"A000\",\"NumeroSerieMobile\":\"\",\"Mensagem\":" +
                           Json(Bytes(Hexa)) + ",\"TunelOrigem\":\"00\",\"Periferico\":28,\"CodigoComando\":" +
                           std::to_string(Codigo) + "}");
    ASSERT_TRUE(programa_->AguardarLinhaLog(fim, antes + 1, kEsperaMs, kLogs)) << Hexa;
  }
  // One packet the tunnel collected, waited for to its intake's end.
  void Acumular(const std::string& Hexa, const std::string& Informacao, int32_t Codigo = 0) {
    const std::string fim = "Acumular[A000, 28, " + std::to_string(Codigo) + "].VerificaInfo";
    const size_t antes = programa_->LinhasLog(fim, kLogs).size();
    Pedir("Acumular", "{\"IDThread\":\"124\",\"NumeroSerie\":\"A000\",\"NumeroSerieMobile\":\"\",\"Mensagem\":" +
                          Json(Bytes(Hexa)) + ",\"Informacao\":\"" + Informacao +
                          "\",\"TunelOrigem\":\"00\",\"Periferico\":28,\"CodigoComando\":" + std::to_string(Codigo) +
                          "}");
    ASSERT_TRUE(programa_->AguardarLinhaLog(fim, antes + 1, kEsperaMs, kLogs)) << Informacao;
  }

  // Waits at most the bound until the listener kept n frames of the
  // function; their bodies, in arrival order.
  std::vector<std::string> Corpos(const OuvinteStomp& Ouvinte, const std::string& Funcao, size_t n) {
    const auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEsperaMs);
    for (;;) {
      std::vector<std::string> corpos;
      for (const RawFrame& f : Ouvinte.Frames())
        if (f.Header("Funcao") == Funcao) corpos.push_back(f.body);
      if (corpos.size() >= n || std::chrono::steady_clock::now() > limite) return corpos;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::vector<std::string> Eventos(size_t n) { return Corpos(*dispositivos_, "APCInserirEventos", n); }
  // The n-th of them (from 1), empty when it did not come.
  std::string Evento(size_t n) {
    const std::vector<std::string> eventos = Eventos(n);
    return eventos.size() >= n ? eventos[n - 1] : std::string();
  }
  // A download the server started itself reports only its "X".
  std::vector<std::string> Finais(size_t n) { return Corpos(*cliente_, "AtualizarStatusPendencia", n); }

  // Pushes one command of user 7 for device 28 and plays the tunnel: it
  // answers "Solicitar" 0, checks the bytes of the write, runs Antes and
  // answers the write 0; then the command's "X".
  void Comando(int32_t Codigo, const std::string& Identificador, const std::string& Parametros,
               const std::string& Informacao, const std::string& Escrita, const std::function<void()>& Antes = {}) {
    const size_t escritas = Corpos(*tunelPelmora_, "Escrever", 0).size();
    const size_t finais = Corpos(*cliente_, "AtualizarStatusPendencia", 0).size();
    Pedir("ReceberComandos", "{\"Comandos\":[{\"Codigo\":" + std::to_string(Codigo) +
                                 ",\"CodigoUsuario\":7,\"NumeroSerie\":\"A000\",\"IdentificadorComando\":\"" +
                                 Identificador + "\",\"IdentificadorDispositivo\":\"28\",\"Parametros\":" +
                                 Json(Parametros) + ",\"InformacaoAdicional\":" + Json(Informacao) + "}]}");
    const std::string solicitar = "{\"NumeroSerie\":\"A000\",\"CodigoComando\":" + std::to_string(Codigo) +
                                  ",\"TipoComando\":2,\"IdentificadorServidor\":\"" + identificador_ + "\"}";
    std::vector<std::string> pedidos = Corpos(*tunelPelmora_, "Solicitar", 0);
    for (const auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEsperaMs);
         std::count(pedidos.begin(), pedidos.end(), solicitar) == 0 && std::chrono::steady_clock::now() < limite;
         pedidos = Corpos(*tunelPelmora_, "Solicitar", 0))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(std::count(pedidos.begin(), pedidos.end(), solicitar), 1) << programa_->Logs(kLogs);
    Pedir("Solicitar", "{\"NumeroSerie\":\"A000\",\"CodigoComando\":" + std::to_string(Codigo) +
                           ",\"Resultado\":0,\"TimeOut\":0,\"WeekNumberRollover\":false}");

    const std::vector<std::string> corpos = Corpos(*tunelPelmora_, "Escrever", escritas + 1);
    ASSERT_EQ(corpos.size(), escritas + 1) << programa_->Logs(kLogs);
    EXPECT_EQ(corpos.back(), "{\"Destinatario\":28,\"NumeroSerie\":\"A000\",\"Mensagem\":" + Json(Bytes(Escrita)) +
                                 ",\"CodigoComando\":" + std::to_string(Codigo) + "}");
    const RawFrame escrita = tunelPelmora_->Frames().back();
    EXPECT_EQ(escrita.Header("Receiver"), tunel_);
    if (Antes) Antes();
    Pedir("Escrever", "{\"NumeroSerie\":\"A000\",\"CodigoComando\":" + std::to_string(Codigo) + ",\"Resultado\":0}");
    const std::vector<std::string> status = Corpos(*cliente_, "AtualizarStatusPendencia", finais + 2);
    ASSERT_EQ(status.size(), finais + 2);
    EXPECT_EQ(status.back(), StatusXAPC(Codigo, identificador_));
  }

  std::unique_ptr<ProgramaTeste> programa_;
  std::string identificador_, tunel_;
  std::unique_ptr<OuvinteStomp> dispositivos_, cliente_, tunelPelmora_;
  RawStompClient envio_;
};

TEST_F(TandrelPontaAPontaTest, DeviceMessagesAreReportedAndBadOnesLeaveOnlyTheirLine) {
  // Firmware version and checksum.
  Processar("5B0A68373820202020201234");
  EXPECT_EQ(Corpos(*dispositivos_, "APCAtualizarVersaoFirmware", 1),
            std::vector<std::string>{"{\"NumeroSerie\":\"A000\",\"Versao\":\"h78\",\"Serial\":\"\"}"});
  EXPECT_EQ(Corpos(*dispositivos_, "APCVerificarCRCCG", 1),
            std::vector<std::string>{"{\"NumeroSerie\":\"A000\",\"Tecnologia\":\"10\",\"CRC_APC\":4660}"});
  const RawFrame versao = dispositivos_->Frames().front();
  EXPECT_EQ(versao.command, "MESSAGE");
  EXPECT_EQ(versao.Header("destination"), "/topic/norvex.DBDispositivos");
  EXPECT_EQ(versao.Header("TopicoResposta"), "APCPelmora");
  EXPECT_EQ(versao.Header("Receiver"), std::nullopt);

  // Event lists of one message: two events, none, two and a byte after them.
  const std::vector<std::pair<std::string, std::string>> listas = {
      {"5B1C0001000100510000" + kT1 + kT2, CorpoEventos(kE1 + "," + kE2, false)},
      {"5B1C0001000100000000", CorpoEventos("", false)},
      {"5B1C0001000100510000" + kT1 + kT2 + "00", CorpoEventos(kE1 + "," + kE2, false)},
  };
  for (size_t i = 0; i < listas.size(); ++i) {
    SCOPED_TRACE(listas[i].first);
    Processar(listas[i].first);
    const std::vector<std::string> eventos = Eventos(i + 1);
    ASSERT_EQ(eventos.size(), i + 1);
    EXPECT_EQ(eventos.back(), listas[i].second);
  }
  EXPECT_EQ(programa_->LinhasLog("Erro em (ProcessarEventoAPC[A000].Length = 1 -  Mensagem = 00 [", kLogs).size(), 1u);

  // Bad input: no frame, and the line.
  const std::vector<std::pair<std::string, std::string>> ruins = {
      {"5B", ""},
      {"4366", ""},
      {"5BEE68373820202020201234",
       A("TProcessar.Execute[A000].Cabeçalho [238] Desconhecido. AVLS (A000) Msg » 5BEE68373820202020201234"_ansi)},
      {"5B6801", A("TProcessar.Execute[A000].Cabeçalho [104] Desconhecido. AVLS (A000) Msg » 5B6801"_ansi)},
      {"5B66000100020000", "TProcessar.Execute[A000].Receber Alarme APC"},
      {"5B67000100010000", "TProcessar.Execute[A000].Receber Alarme APC"},
      {"5B1C00", "Erro em (ReceberDadosAPC) = (EConvertError) : "},
  };
  for (const auto& [hexa, linha] : ruins) {
    SCOPED_TRACE(hexa);
    const size_t antes = linha.empty() ? 0 : programa_->LinhasLog(linha, kLogs).size();
    Processar(hexa);
    if (!linha.empty()) {
      // The line is written shortly after the program has gone on.
      EXPECT_TRUE(programa_->AguardarLinhaLog(linha, antes + 1, kEsperaMs, kLogs));
      EXPECT_EQ(programa_->LinhasLog(linha, kLogs).size(), antes + 1);
    }
  }
  // A report sent after them comes next: nothing was sent for them.
  const size_t antes = dispositivos_->Frames().size();
  Processar("5B0A68373820202020201234");
  EXPECT_EQ(Corpos(*dispositivos_, "APCVerificarCRCCG", 2).size(), 2u);
  const std::vector<RawFrame> frames = dispositivos_->Frames();
  ASSERT_EQ(frames.size(), antes + 2);
  EXPECT_EQ(frames[antes].Header("Funcao"), "APCAtualizarVersaoFirmware");
  EXPECT_TRUE(Corpos(*cliente_, "AtualizarStatusPendencia", 0).empty());
  Parar();
}

TEST_F(TandrelPontaAPontaTest, EventDownloadsCollectedFromMessagesAndFromTheTunnel) {
  const std::string registros = kT1 + kT2;
  // Through "Processar", the first download of the process: code 1.
  Processar(PacoteEventos(1, 2, registros.substr(0, 80)));
  Processar(PacoteEventos(2, 2, registros.substr(80)));
  EXPECT_EQ(Eventos(1), std::vector<std::string>{CorpoEventos(kE1 + "," + kE2, false)});
  EXPECT_EQ(Finais(1), std::vector<std::string>{StatusXAPC(1, identificador_)});
  const RawFrame final = cliente_->Frames().back();
  EXPECT_EQ(final.Header("destination"), "/topic/norvex.DBClient");
  EXPECT_EQ(final.Header("Funcao"), "AtualizarStatusPendencia");

  // Through "Acumular", with the end of the alarm downloads between its
  // halves: the event download goes on and its second half completes it.
  Acumular(PacoteEventos(1, 2, registros.substr(0, 80)), "1 de 2");
  Processar("5B63");
  Acumular(PacoteEventos(2, 2, registros.substr(80)), "2 de 2");
  const std::vector<std::string> eventos = Eventos(2);
  ASSERT_EQ(eventos.size(), 2u);
  EXPECT_EQ(eventos[1], CorpoEventos(kE1 + "," + kE2, false));
  const std::vector<std::string> finais = Finais(2);
  ASSERT_EQ(finais.size(), 2u);
  EXPECT_EQ(finais[1], StatusXAPC(2, identificador_));
  // The program writes its log lines shortly after it sends what follows them.
  EXPECT_TRUE(programa_->AguardarLinhaLog("Acumular[A000, 28, 0].Criando Thread Alarmes -> CodigoComando = [2]", 1,
                                          kEsperaMs, kLogs));
  EXPECT_EQ(programa_->LinhasLog("Acumular[A000, 28, 0].Criando Thread Alarmes -> CodigoComando = [2]", kLogs).size(),
            1u);

  // A second half whose length field promises 41 bytes where it carries
  // 40: nothing is decoded or sent but the end.
  Processar(PacoteEventos(1, 2, registros.substr(0, 80)));
  Processar("5B1C0002000200290000" + registros.substr(80, 80));
  const std::vector<std::string> fim = Finais(3);
  ASSERT_EQ(fim.size(), 3u);
  EXPECT_EQ(fim[2], StatusXAPC(3, identificador_));
  EXPECT_TRUE(programa_->AguardarLinhaLog(
      "ProcessarAPCEventos[A000].(Retorno <> EmptyStr) and (ProcessarPacote) - " + registros.substr(0, 160) + "\r", 1,
      kEsperaMs, kLogs));
  EXPECT_EQ(programa_->LinhasLog("ProcessarAPCEventos[A000].(Retorno <> EmptyStr) and (ProcessarPacote) - " +
                                     registros.substr(0, 160) + "\r",
                                 kLogs)
                .size(),
            1u);
  EXPECT_EQ(Eventos(0).size(), 2u);
  Parar();
}

TEST_F(TandrelPontaAPontaTest, CommandsAreBuiltWrittenAndTheirDownloadsReported) {
  const std::string registros = kT1 + kT2;
  auto eventos = [&](int32_t codigo) {
    return [&, codigo] {
      Processar(PacoteEventos(1, 2, registros.substr(0, 80)), codigo);
      Processar(PacoteEventos(2, 2, registros.substr(80)), codigo);
    };
  };
  // The event download: its count, and the events it brought as a download.
  Comando(11, "247", Modelo("G247"), "Qtde=300\r", "47F7012C", eventos(11));
  EXPECT_EQ(Evento(1), CorpoEventos(kE1 + "," + kE2, true));
  // Without a count: the empty command, no download; a count that is no
  // number: the empty command, still a download.
  Comando(12, "247", Modelo("G247"), "", "", eventos(12));
  EXPECT_EQ(Evento(2), CorpoEventos(kE1 + "," + kE2, false));
  Comando(13, "247", Modelo("G247"), "K=abc\r", "", eventos(13));
  EXPECT_EQ(Evento(3), CorpoEventos(kE1 + "," + kE2, true));
  EXPECT_EQ(programa_->LinhasLog("Erro em (TThreadMifare.VekObterBaixaAPC.Mensagem := abc) = (EConvertError)", kLogs)
                .size(),
            1u);

  // An alarm download: the encoder's bytes; the halves come through
  // "Acumular", each one reported to the database client.
  Comando(14, "245", Modelo("F245"), "Qtde=25\r", "46F5", [&] {
    Processar(PacoteAlarme(1, 2, kRA.substr(0, 48)), 14);
    Acumular(PacoteAlarme(1, 2, kRA.substr(0, 48)), "1 de 2", 14);
    Acumular(PacoteAlarme(2, 2, kRA.substr(48)), "2 de 2", 14);
  });
  EXPECT_EQ(Corpos(*cliente_, "Acumular", 2),
            (std::vector<std::string>{"{\"CodigoComandosDispositivos\":14,\"Informacao\":\"1 de 2\"}",
                                      "{\"CodigoComandosDispositivos\":14,\"Informacao\":\"2 de 2\"}"}));
  const std::vector<std::string> alarmes = Corpos(*dispositivos_, "InserirBaixaAlarmes", 1);
  ASSERT_EQ(alarmes.size(), 1u);
  EXPECT_EQ(alarmes[0].find("{\"NumeroSerie\":\"A000\",\"Tecnologia\":\"10\",\"IdentificadorDispositivo\":\"28\","
                            "\"InformacaoAdicional\":\"\",\"TipoBaixa\":false,\"ListaAlarmes\":[{"),
            0u)
      << alarmes[0];
  EXPECT_NE(alarmes[0].find("\"Serial_Sincronizacao\":42"), std::string::npos);

  // The configuration table: its size and 200 entries after the header.
  const std::string tabela =
      "N=3\rP=0\rT=B\rE=1:1\rA=P\rL=1\rV=01:30\rP=10\rT=N\rE=1:1\rA=C\rL=3\rV=(011)23\rP=20\rT=S\rE=1:1\rA=C\rL=4\r"
      "V=AB\rM=2\rB=0\rB=63\rM=-1\r";
  std::string entradas(400, 'F');
  entradas.replace(0, 2, "5A").replace(20, 6, "01123F").replace(40, 4, "4142");
  entradas.replace(160, 32, "8000000000000001FFFFFFFFFFFFFFFF");
  Comando(15, "256", Modelo("C1"), tabela, "430100C8" + entradas);
  Parar();
}

TEST(TandrelProgramaTest, HoldsNoWexlorOnlyCode) {
  auto conteudo = [](const char* caminho) {
    std::ifstream arquivo(caminho, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(arquivo), {});
  };
  const std::string tandrel = conteudo(NORVEX_TANDREL);
  const std::string wexlor = conteudo(NORVEX_WEXLOR);
  ASSERT_FALSE(tandrel.empty());
  // As a mangled name (its length first) or as a name of the debug
  // information (between NUL bytes).
  for (const std::string nome : {"TThreadSerial", "TProcessarSolicitacoesSerial", "ProcessarPontoEstatistico"}) {
    SCOPED_TRACE(nome);
    EXPECT_EQ(tandrel.find(std::to_string(nome.size()) + nome), std::string::npos);
    EXPECT_EQ(tandrel.find(std::string(1, '\0') + nome + std::string(1, '\0')), std::string::npos);
  }
  // The check finds what Wexlor holds.
  EXPECT_NE(wexlor.find("28TProcessarSolicitacoesSerial"), std::string::npos);
  EXPECT_NE(wexlor.find("25ProcessarPontoEstatistico"), std::string::npos);
}

}  // namespace
}  // namespace norvex::test
