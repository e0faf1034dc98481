// What both editions do alike with their device messages and their request
// handlers, one table keyed by edition: the firmware version and checksum
// each edition reports with its own operations, a message that is no packet,
// "Processar" that starts the device-message thread, "Acumular" that feeds
// the tunnel's packets to their download, "InformarPacotesEnviados" that
// changes nothing, and the bodies they cannot read, which start nothing and
// are one line of the request thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "APCTestSupport.h"
#include "SerialTestSupport.h"

namespace norvex::test {
namespace {

using namespace norvex::literals;

// Makes a std::string of an _ansi text so that it can be joined with + to the step prefixes and
// the class names of the table.
std::string A(std::string_view ansi) { return std::string(ansi); }

// One row holds what differs between the editions, and the tests read it through GetParam()
// without asking which edition they run. A new difference belongs here as a field, not as a branch
// in a test.
struct Edicao {
  // A pointer to the edition's shared description, not owned. The fixture's base is built from it,
  // and it supplies the serial, the peripheral and the test's name.
  const EdicaoTeste* edicao;
  // The location/status message's header, in hex.
  const char* localizacao;
  // Its reports and the checksum's parameter.
  const char* funcaoVersao;
  // Sent after the version report, so waiting for this function also guarantees that the version
  // has arrived.
  const char* funcaoCRC;
  // The checksum's key within the body, which differs by edition while the other keys are the
  // same.
  const char* campoCRC;
  // The texts by which its step lines are found.
  std::string passoLocalizacao;
  // Matched as text within a log line, so spacing counts: Wexlor's location prefix has a blank
  // before the bracket and Tandrel's has none.
  std::string passoExecute;
  // The request thread's class as its lines name it.
  const char* classeSolicitacoes;
  // A download of two packets the tunnel collects: its collector's command,
  // its packets in hex, its report and what the report carries.
  const char* coletor;
  // Takes 1 or 2 and returns that part of the two-packet download. A plain function pointer is
  // enough because the lambdas capture nothing.
  std::string (*pacote)(int n);
  const char* funcaoBaixa;
  // Editions are checked to different depths: Wexlor's body is searched for one field, and
  // Tandrel's is compared whole.
  void (*conferirBaixa)(const std::string& Corpo);
};

// Wexlor's record is cut after 48 digits (24 bytes) and Tandrel's after 80 (40 bytes). The lambdas
// read the sample records when a test calls them, so building the table does not depend on those
// strings being initialized first.
const Edicao kEdicoes[] = {
    {&kWexlor, "EE", "SerialAtualizarVersaoFirmware", "SerialVerificarCRCCG", "CRC_Serial",
     "TProcessar.InformarLocalizacaoEStatus [00000003].", "TProcessar.Execute[00000003].",
     "TProcessarSolicitacoesSerial", "246",
     [](int n) { return n == 1 ? PacoteAlarme(1, 2, kRA.substr(0, 48)) : PacoteAlarme(2, 2, kRA.substr(48)); },
     "InserirBaixaAlarmes",
     [](const std::string& corpo) { EXPECT_NE(corpo.find("\"Serial_Sincronizacao\":42"), std::string::npos); }},
    {&kTandrel, "0A", "APCAtualizarVersaoFirmware", "APCVerificarCRCCG", "CRC_APC",
     " |InformarLocalizacaoEStatus[A000].", " |TProcessar.Execute[A000].", "TProcessarSolicitacoesAPC", "247",
     [](int n) { return PacoteEventos(n, 2, n == 1 ? (kT1 + kT2).substr(0, 80) : (kT1 + kT2).substr(80)); },
     "APCInserirEventos", [](const std::string& corpo) { EXPECT_EQ(corpo, CorpoEventos(kE1 + "," + kE2, false)); }},
};

// Joins the edition fixture with the row under test, so that each TEST_P below runs once for
// Wexlor and once for Tandrel.
class ProcessarEdicoesTest : public EdicaoTest, public ::testing::WithParamInterface<Edicao> {
 protected:
  // GetParam() is static, so it can be used here although the parameter base is not constructed
  // yet.
  ProcessarEdicoesTest() : EdicaoTest(*GetParam().edicao) {}

  std::string Serie() const { return GetParam().edicao->Serie; }
};

// Nome becomes the suffix of the test's name, so it must be unique among the rows and hold just
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Edicoes, ProcessarEdicoesTest, ::testing::ValuesIn(kEdicoes),
                         [](const ::testing::TestParamInfo<Edicao>& info) { return info.param.edicao->Nome; });

// ---------------------------------------------------------------------------
// Device messages

TEST_P(ProcessarEdicoesTest, LocationStatusReportsVersionAndChecksum) {
  const Edicao& e = GetParam();
  struct Caso {
    const char* nome;
    std::string bytes;  // after the header, in hex
    const char* versao;
    int crc;
  };
  // After the two header bytes come eight of version and two of checksum, high byte first: 68 37
  // 38 and five blanks give "h78", and 12 34 gives 0x1234 = 4660. A lone byte 12 is read as 18,
  // not as 0x1200. With nothing after the header both requests still go out, with an empty version
  // and 0.
  const Caso casos[] = {
      {"version padded with blanks", "68373820202020201234", "h78", 4660},
      {"10 bytes: no checksum", "6837382020202020", "h78", 0},
      {"11 bytes: one checksum byte", "683738202020202012", "h78", 18},
      {"2 bytes: nothing of either", "", "", 0},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const size_t antes = gerente_->Envios().size();
    Processar(std::string("5B") + e.localizacao + c.bytes);
    const std::vector<Requisicao> envios = gerente_->Envios();
    // Two requests per message, in a fixed order: the version at index antes and the checksum
    // right after it.
    ASSERT_EQ(envios.size(), antes + 2);
    const Requisicao& versao = envios[antes];
    EXPECT_EQ(versao.Topico, "DBDispositivos");
    EXPECT_EQ(versao.Receiver, "");
    EXPECT_EQ(versao.Funcao, e.funcaoVersao);
    EXPECT_EQ(versao.Corpo, Format("{\"NumeroSerie\":\"%s\",\"Versao\":\"%s\",\"Serial\":\"\"}", {Serie(), c.versao}));
    const Requisicao& crc = envios[antes + 1];
    EXPECT_EQ(crc.Topico, "DBDispositivos");
    EXPECT_EQ(crc.Funcao, e.funcaoCRC);
    EXPECT_EQ(crc.Corpo,
              Format("{\"NumeroSerie\":\"%s\",\"Tecnologia\":\"10\",\"%s\":%d}", {Serie(), e.campoCRC, c.crc}));
  }
  const std::vector<std::string> linhas = LinhasProcessar();
  // Three of the four rows carry "h78", one carries the checksum 4660, and all four pass through
  // Execute, which explains the counts 3, 1 and 4.
  EXPECT_EQ(Com(linhas, e.passoLocalizacao + A("Versão Firmware: h78"_ansi)).size(), 3u);
  EXPECT_EQ(Com(linhas, e.passoLocalizacao + "Envia CRC atual da CG: 4660").size(), 1u);
  EXPECT_EQ(Com(linhas, e.passoExecute + "InformarLocalizacaoEStatus").size(), 4u);
}

TEST_P(ProcessarEdicoesTest, MessageThatIsNoPacketOnlyEntersAndLeaves) {
  // A packet needs 5B as its first byte and at least one header byte after it. The rows are 5B
  // alone, nothing at all, and two messages that begin with another byte.
  for (const char* hexa : {"5B", "", "4366", "1C1C0001000100000000"}) {
    SCOPED_TRACE(hexa);
    const size_t antes = LinhasProcessar().size();
    Processar(hexa);
    const std::vector<std::string> linhas = LinhasProcessar();
    ASSERT_EQ(linhas.size(), antes + 2);
    // 0000007B is the message's thread identifier 123 written as eight hex digits.
    EXPECT_EQ(linhas[antes], "-> Processar(0000007B, " + Serie() + ", " + hexa + ")");
    EXPECT_EQ(linhas[antes + 1], "<- Processar(0000007B, " + Serie() + ", " + hexa + ")");
  }
  EXPECT_TRUE(gerente_->Envios().empty());
}

// ---------------------------------------------------------------------------
// Request handlers

TEST_P(ProcessarEdicoesTest, ProcessarStartsTheDeviceMessage) {
  const Edicao& e = GetParam();
  // Bytes above 127 travel as their Windows-1252 characters.
  const std::string mensagem = std::string("5B") + e.localizacao + "68373820202020201234";
  Requisitar("Processar", CorpoProcessar(mensagem));
  // The handler starts a separate thread for the message, so the requests arrive later. The
  // checksum is the last of the two, and after it the version can be read at once.
  ASSERT_TRUE(gerente_->Aguardar(1, e.funcaoCRC));
  EXPECT_EQ(Corpos(e.funcaoVersao),
            std::vector<std::string>{"{\"NumeroSerie\":\"" + Serie() + "\",\"Versao\":\"h78\",\"Serial\":\"\"}"});
  // The closing line is written after the requests, so it needs a wait of its own. Four digits,
  // the bracket and the header, are enough to recognize the message.
  EXPECT_TRUE(Servir([&] {
    return !LinhasProcessar("<- Processar(0000007B, " + Serie() + ", " + mensagem.substr(0, 4)).empty();
  }));
}

TEST_P(ProcessarEdicoesTest, ProcessarBodyItCannotReadStartsNothing) {
  struct Caso {
    const char* nome;
    std::string corpo;
    const char* classe;
  };
  // IDThread has to be text holding a number, and Periferico a number. A value of the wrong JSON
  // type ends in EInvalidCast, while a missing or unreadable IDThread and a broken body end in
  // EConvertError.
  const Caso casos[] = {
      {"no IDThread", Corpo({{"NumeroSerieAVL", json::String(Serie())}, {"Mensagem", json::String("[c")}}),
       "EConvertError"},
      {"IDThread as a number", Corpo({{"IDThread", json::Number(123)}, {"Mensagem", json::String("[c")}}),
       "EInvalidCast"},
      {"IDThread not a number", Corpo({{"IDThread", json::String("12a")}, {"Mensagem", json::String("[c")}}),
       "EConvertError"},
      {"Mensagem of another type", Corpo({{"IDThread", json::String("1")}, {"Mensagem", json::Number(5)}}),
       "EInvalidCast"},
      {"Periferico as text", Corpo({{"IDThread", json::String("1")}, {"Periferico", json::String("28")}}),
       "EInvalidCast"},
      {"not JSON", "{\"IDThread\":", "EConvertError"},
  };
  // The beginning that an error line of this request thread has whatever its class, so counting it
  // also catches an error of an unexpected kind.
  const std::string lugar = std::string("Erro em ([77] [") + GetParam().classeSolicitacoes + ".Execute]";
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::string erro = lugar +
                             A("Processando Função[Processar] Sender[TunelA] TopicoOrigem["_ansi) +
                             controle_->RetornaTopicoLeitura() + ".Resposta]) = (" + c.classe + ")";
    const size_t antes = LinhasPrincipal(lugar).size();
    const size_t antesErro = LinhasPrincipal(erro).size();
    Requisitar("Processar", c.corpo);
    // The two counts work together: exactly one error line was added, and it is the one with the
    // expected class.
    EXPECT_EQ(LinhasPrincipal(lugar).size(), antes + 1);
    EXPECT_EQ(LinhasPrincipal(erro).size(), antesErro + 1);
  }
  // No message thread was ever entered: the body is rejected before one could write its first
  // line.
  EXPECT_TRUE(LinhasProcessar("-> Processar(").empty());
  EXPECT_TRUE(gerente_->Envios().empty());
}

TEST_P(ProcessarEdicoesTest, AcumularFeedsTheTunnelsPacketsToTheirDownload) {
  const Edicao& e = GetParam();
  Requisitar("Acumular", CorpoAcumular(e.pacote(1), "1 de 2"));
  ASSERT_EQ(Registro().Threads().size(), 1u);
  EXPECT_EQ(Registro().Threads()[0]->IdentificadorComando(), e.coletor);
  // The label says "Alarmes" in both editions, even for Tandrel's event download.
  EXPECT_FALSE(LinhasPrincipal(Format("Acumular[%s, %d, 0].Criando Thread Alarmes -> CodigoComando = [1]",
                                      {Serie(), GetParam().edicao->Periferico}))
                   .empty());
  Requisitar("Acumular", CorpoAcumular(e.pacote(2), "2 de 2"));
  // As with packets straight from the device, the second part starts the collector, which sends
  // its report and then the status. Waiting for the status makes both readable.
  ASSERT_TRUE(gerente_->Aguardar(1, "AtualizarStatusPendencia"));
  const std::vector<Requisicao> envios = gerente_->Envios();
  ASSERT_EQ(envios.size(), 2u);
  EXPECT_EQ(envios[0].Funcao, e.funcaoBaixa);
  e.conferirBaixa(envios[0].Corpo);
  EXPECT_EQ(envios[1].Corpo, StatusX(1));
}

TEST_P(ProcessarEdicoesTest, InformarPacotesEnviadosChangesNothing) {
  Requisitar("InformarPacotesEnviados",
             Corpo({{"Pacotes", json::String("1,2")}, {"CodigoComando", json::Number(5)}}));
  Requisitar("InformarPacotesEnviados", Corpo({{"Pacotes", json::String("1,2")},
                                               {"TunelOrigem", json::String("00")},
                                               {"CodigoComando", json::Number(5)}}));
  // A body it cannot read is the request thread's line.
  Requisitar("InformarPacotesEnviados", Corpo({{"Pacotes", json::Number(1)}}));
  EXPECT_TRUE(gerente_->Envios().empty());
  // The opening bracket matters: the error line of the third body holds "InformarPacotesEnviados]"
  // and so is not matched here.
  EXPECT_TRUE(LinhasPrincipal("InformarPacotesEnviados[").empty());
  // One line for three requests: the two readable bodies, with and without TunelOrigem, add none,
  // and the numeric Pacotes adds one.
  EXPECT_EQ(LinhasPrincipal(A("Processando Função[InformarPacotesEnviados]"_ansi)).size(), 1u);
}

}  // namespace
}  // namespace norvex::test
