// Wexlor's request handlers: "Processar" starts the device-message thread,
// "Acumular" feeds the tunnel's packets to their download,
// "InformarPacotesEnviados" changes nothing; a body they cannot read starts
// nothing and is one line of the request thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SerialTestSupport.h"

namespace norvex::test {
namespace {

using namespace norvex::literals;

// A body of members given as (name, value) with the values already JSON.
std::string Corpo(const std::vector<std::pair<std::string, json::Value>>& membros) {
  json::Value corpo = json::NewObject();
  // A member left out of the list is absent from the body, which is how the tests below build
  // incomplete requests.
  for (const auto& [nome, valor] : membros) json::Add(corpo, nome, valor);
  return json::Write(corpo);
}

class SolicitacoesSerialTest : public SerialTest {
 protected:
  // One request on its own request thread, run to its end.
  void Requisitar(const std::string& Funcao, const std::string& Texto) {
    // The first three arguments come back in the thread's error line as Sender[TunelA], [77] and
    // TopicoOrigem[SerialPelmora.Resposta], so the expected texts below depend on them.
    auto thread = ClasseSolicitacoes<TProcessarSolicitacoesSerial>()("TunelA", "77", "SerialPelmora.Resposta", Funcao,
                                                                     std::string(Texto), controle_->Logger());
    thread->Start();
    // Waiting here lets a test read the request's log lines as soon as this returns. Work handed
    // to the device-message thread may still be running.
    ASSERT_TRUE(thread->WaitFor(10000));
  }
  // IDThread must be decimal digits in a JSON string; the serial number's member is NumeroSerieAVL
  // here but NumeroSerie in Acumular.
  std::string Processar(const std::string& Hexa) {
    return Corpo({{"IDThread", json::String("123")},
                  {"NumeroSerieAVL", json::String(kSerie)},
                  {"NumeroSerieMobile", json::String("M1")},
                  {"Periferico", json::Number(14)},
                  {"Mensagem", json::String(HexaParaBytes(Hexa))},
                  {"CodigoComando", json::Number(0)},
                  {"TunelOrigem", json::String("00")}});
  }
  // Hexa is one packet of a download and Informacao its place in it, such as "1 de 2".
  // CodigoComando 0 ties the packet to no command.
  std::string Acumular(const std::string& Hexa, const std::string& Informacao) {
    return Corpo({{"IDThread", json::String("124")},
                  {"NumeroSerie", json::String(kSerie)},
                  {"NumeroSerieMobile", json::String("")},
                  {"Mensagem", json::String(HexaParaBytes(Hexa))},
                  {"Informacao", json::String(Informacao)},
                  {"TunelOrigem", json::String("00")},
                  {"Periferico", json::Number(14)},
                  {"CodigoComando", json::Number(0)}});
  }
};

TEST_F(SolicitacoesSerialTest, ProcessarStartsTheDeviceMessage) {
  // Bytes above 127 travel as their Windows-1252 characters.
  Requisitar("Processar", Processar("5BEE68373820202020201234"));
  ASSERT_TRUE(gerente_->Aguardar(1, "SerialVerificarCRCCG"));
  // Only the CRC request was waited for, so this read relies on the firmware version being sent
  // before it.
  EXPECT_EQ(gerente_->Envios("SerialAtualizarVersaoFirmware").at(0).Corpo,
            "{\"NumeroSerie\":\"00000003\",\"Versao\":\"h78\",\"Serial\":\"\"}");
  // The closing log line is written by another thread, so it is polled for. IDThread "123" appears
  // in it as eight hex digits, 0000007B.
  EXPECT_TRUE(Servir([&] { return !Com(LinhasProcessar(), "<- Processar(0000007B, 00000003, 5BEE").empty(); }));
}

TEST_F(SolicitacoesSerialTest, ProcessarBodyItCannotReadStartsNothing) {
  struct Caso {
    const char* nome;
    std::string corpo;
    const char* classe;
  };
  // A missing or non-numeric IDThread and broken JSON give EConvertError; a member of the wrong
  // JSON type gives EInvalidCast, even for the number 123, whose value would be valid as text.
  const Caso casos[] = {
      {"no IDThread", Corpo({{"NumeroSerieAVL", json::String(kSerie)}, {"Mensagem", json::String("[c")}}),
       "EConvertError"},
      {"IDThread as a number", Corpo({{"IDThread", json::Number(123)}, {"Mensagem", json::String("[c")}}),
       "EInvalidCast"},
      {"IDThread not a number", Corpo({{"IDThread", json::String("12a")}, {"Mensagem", json::String("[c")}}),
       "EConvertError"},
      {"Mensagem of another type", Corpo({{"IDThread", json::String("1")}, {"Mensagem", json::Number(5)}}),
       "EInvalidCast"},
      {"not JSON", "{\"IDThread\":", "EConvertError"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // The log keeps the lines of earlier cases, so each case is measured by how many it adds.
    const size_t antes = Com(LinhasPrincipal(), "Erro em ([77] [TProcessarSolicitacoesSerial.Execute]").size();
    Requisitar("Processar", c.corpo);
    const std::vector<std::string> erros =
        Com(LinhasPrincipal(), std::string("Erro em ([77] [TProcessarSolicitacoesSerial.Execute]Processando "
                                           "Função[Processar] Sender[TunelA] TopicoOrigem[SerialPelmora.Resposta]) = ("_ansi) +
                                   c.classe + ")");
    EXPECT_EQ(Com(LinhasPrincipal(), "Erro em ([77] [TProcessarSolicitacoesSerial.Execute]").size(), antes + 1);
    // Not an exact count, because classes repeat: by the third case two EConvertError lines match.
    // The count above proves that this case added just one.
    EXPECT_FALSE(erros.empty());
  }
  EXPECT_TRUE(Com(LinhasProcessar(), "-> Processar(").empty());
  EXPECT_TRUE(gerente_->Envios().empty());
}

TEST_F(SolicitacoesSerialTest, AcumularFeedsTheTunnelsPacketsToTheirDownload) {
  // The record is cut at 48 hex digits, 24 bytes, so neither packet holds all of it.
  Requisitar("Acumular", Acumular(PacoteAlarme(1, 2, kRA.substr(0, 48)), "1 de 2"));
  ASSERT_EQ(Registro().Threads().size(), 1u);
  // The first half leaves one thread registered, waiting for the rest. The request names no
  // command, yet the thread carries identifier "246".
  EXPECT_EQ(Registro().Threads()[0]->IdentificadorComando(), "246");
  Requisitar("Acumular", Acumular(PacoteAlarme(2, 2, kRA.substr(48)), "2 de 2"));
  // The status update is the last send expected, so once it arrives the list can be checked whole.
  ASSERT_TRUE(gerente_->Aguardar(1, "AtualizarStatusPendencia"));
  const std::vector<Requisicao> envios = gerente_->Envios();
  // Exactly two sends, in order: the alarms first, then the status that ends the command. Neither
  // packet causes a send of its own.
  ASSERT_EQ(envios.size(), 2u);
  EXPECT_EQ(envios[0].Funcao, "InserirBaixaAlarmes");
  EXPECT_NE(envios[0].Corpo.find("\"Serial_Sincronizacao\":42"), std::string::npos);
  EXPECT_EQ(envios[1].Corpo,
            "{\"CodigoPendencia\":1,\"StatusPendencia\":\"X\",\"TempoTimeout\":0,\"IdentificadorServidor\":"
            "\"wexlor\",\"NumeroSerie\":\"00000003\",\"IdentificadorDispositivo\":\"14\","
            "\"IdentificadorTecnologia\":\"10\"}");
}

TEST_F(SolicitacoesSerialTest, InformarPacotesEnviadosChangesNothing) {
  Requisitar("InformarPacotesEnviados",
             Corpo({{"Pacotes", json::String("1,2")}, {"CodigoComando", json::Number(5)}}));
  // Here Pacotes is a number instead of text and CodigoComando is absent, unlike the readable body
  // before it.
  Requisitar("InformarPacotesEnviados", Corpo({{"Pacotes", json::Number(1)}}));
  EXPECT_TRUE(gerente_->Envios().empty());
  // The opening bracket matters: the error line checked below has "InformarPacotesEnviados]" and
  // so does not match this search.
  EXPECT_TRUE(Com(LinhasPrincipal(), "InformarPacotesEnviados[").empty());
  // A body it cannot read is the request thread's line.
  EXPECT_EQ(Com(LinhasPrincipal(), std::string("Processando Função[InformarPacotesEnviados]"_ansi)).size(), 1u);
}

}  // namespace
}  // namespace norvex::test
