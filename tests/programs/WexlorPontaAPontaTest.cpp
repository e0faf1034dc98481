// Wexlor end to end: a uniquely named copy of the program against the real
// broker, and a raw STOMP peer that plays the platform's services and the
// tunnel. Every frame the program sends is compared byte for byte; bad
// device messages send nothing and leave their line in the program's log.
//
// Tests share the broker's topics: the peer's frames carry Receiver = this
// copy's identifier, and of what reaches the services' topics only the
// frames whose Sender is that identifier count (the time-zone and ignore-list
// requests of the registration left out).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Win1252.h"
#include "support/OuvinteRespostas.h"
#include "support/OuvinteStomp.h"
#include "support/PacotesSerial.h"
#include "support/ProgramaTeste.h"
#include "support/RawStompClient.h"

namespace norvex::test {
namespace {

using namespace norvex::literals;

constexpr int kInicioMs = 30000;  // start to READY=1 on a busy machine
constexpr int kFimMs = 30000;     // SIGTERM to the process's end
constexpr int kEsperaMs = 30000;  // any one outcome of the program
const char kLogs[] = "Pelmora/Serial";
const char kSerie[] = "00000003";

std::string A(std::string_view ansi) { return std::string(ansi); }

// The bytes of a hexadecimal text.
std::string Bytes(const std::string& hexa) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hexa.size(); i += 2) bytes += static_cast<char>(std::stoi(hexa.substr(i, 2), nullptr, 16));
  return bytes;
}

// A Windows-1252 text as a JSON string on the wire: UTF-8 with the escapes
// of the platform's writers.
std::string Json(const std::string& texto) {
  static const char kHexa[] = "0123456789ABCDEF";
  std::string saida = "\"";
  for (unsigned char c : Win1252ToUtf8(texto)) {
    switch (c) {
      case '"': saida += "\\\""; break;
      case '\\': saida += "\\\\"; break;
      case '/': saida += "\\/"; break;
      case '\b': saida += "\\b"; break;
      case '\t': saida += "\\t"; break;
      case '\n': saida += "\\n"; break;
      case '\f': saida += "\\f"; break;
      case '\r': saida += "\\r"; break;
      default:
        if (c < 0x20) {
          saida += "\\u00";
          saida += kHexa[c >> 4];
          saida += kHexa[c & 0x0F];
        } else {
          saida += static_cast<char>(c);
        }
    }
  }
  return saida + "\"";
}

// Replaces byte n (1-based) of a record given in hex.
std::string ComByte(std::string hexa, size_t n, const char* byte) {
  hexa.replace(2 * (n - 1), 2, byte);
  return hexa;
}

// Frames as the tests compare them: "<topic> <Funcao> <body>". The order
// between topics is the broker's: comparisons keep each topic's own order.
std::vector<std::string> PorTopico(std::vector<std::string> frames) {
  std::stable_sort(frames.begin(), frames.end(), [](const std::string& a, const std::string& b) {
    return a.substr(0, a.find(' ')) < b.substr(0, b.find(' '));
  });
  return frames;
}

class WexlorPontaAPontaTest : public BrokerTest {
 protected:
  void SetUp() override {
    BrokerTest::SetUp();
    if (IsSkipped()) return;
    programa_ = std::make_unique<ProgramaTeste>(NORVEX_WEXLOR,
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    identificador_ = "ponta-" + programa_->NomeArquivo();
    tunel_ = "TunelA-" + identificador_;
    const std::string id = identificador_;
    plataforma_ = std::make_unique<OuvinteStomp>(
        broker_,
        std::vector<std::string>{"/topic/norvex.DBDispositivos", "/topic/norvex.DBClient",
                                 "/topic/norvex.TunelPelmora"},
        [id](const RawFrame& f) {
          const std::string funcao = f.Header("Funcao").value_or("");
          return f.Header("Sender") == id && funcao != "getListaHorarioGMT" && funcao != "SolicitarListaIgnorados";
        });
    envio_.Login(broker_);
  }

  // Starts the copy with its .dat (default offset -3, a short time-zone
  // wait; extra goes into [Configuracao]) and waits until its reader takes
  // this test's requests.
  void Iniciar(const std::string& extra = "") {
    programa_->EscreverDat("[ActiveMQ]\r\nIP=" + broker_.host + "\r\nPorta=" + std::to_string(broker_.port) +
                           "\r\nIdentificador=" + identificador_ +
                           "\r\n[Configuracao]\r\nFusoHorarioPadrao=-3\r\nTimeOutDB=00:00:01\r\n" + extra);
    ASSERT_TRUE(programa_->Iniciar());
    ASSERT_TRUE(programa_->AguardarNotificacao("READY=1", kInicioMs)) << programa_->Erros();
    // An unknown header of a serial of its own, until its line shows the
    // subscription is up; it sends nothing.
    bool ouvindo = false;
    const auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(kInicioMs);
    while (!ouvindo && std::chrono::steady_clock::now() < limite) {
      Processar("sonda", "5B7A");
      ouvindo = programa_->AguardarLinhaLog("Desconhecido. AVLS (sonda)", 1, 500, kLogs);
    }
    ASSERT_TRUE(ouvindo) << programa_->Logs(kLogs);
  }

  // SIGTERM: exit code 0 within the bound.
  void Parar() { programa_->PararComSigterm(kFimMs); }

  // One request to this copy on the shared read topic.
  void Pedir(const std::string& Funcao, const std::string& Corpo, const std::string& Sender = "") {
    envio_.Write(FrameSend("/topic/norvex.SerialPelmora",
                           {"Sender:" + (Sender.empty() ? tunel_ : Sender), "Funcao:" + Funcao,
                            "Receiver:" + identificador_},
                           Corpo));
  }
  static std::string CorpoProcessar(const std::string& Serie, const std::string& Hexa, int Codigo) {
    return R"({"IDThread":"123","NumeroSerieAVL":")" + Serie + R"(","NumeroSerieMobile":"","Periferico":14,"Mensagem":)" +
           Json(Bytes(Hexa)) + R"(,"CodigoComando":)" + std::to_string(Codigo) + R"(,"TunelOrigem":"00"})";
  }
  void Processar(const std::string& Serie, const std::string& Hexa, int Codigo = 0) {
    Pedir("Processar", CorpoProcessar(Serie, Hexa, Codigo));
  }
  // A device message, processed to its end (the leave line of its routine).
  void ProcessarAteOFim(const std::string& Serie, const std::string& Hexa, int Codigo = 0) {
    AguardarLinha("<- Processar(0000007B, " + Serie + ", " + Hexa + ")", [&] { Processar(Serie, Hexa, Codigo); });
  }
  // A packet the tunnel collected, fed to its download.
  void Acumular(const std::string& Serie, const std::string& Hexa, const std::string& Informacao) {
    AguardarLinha(A("PosiçãoInserida = "_ansi), [&] {
      Pedir("Acumular", R"({"IDThread":"124","NumeroSerie":")" + Serie + R"(","NumeroSerieMobile":"","Mensagem":)" +
                            Json(Bytes(Hexa)) + R"(,"Informacao":")" + Informacao +
                            R"(","TunelOrigem":"00","Periferico":14,"CodigoComando":0})");
    });
  }
  // Runs the action and waits for one more log line that holds the text,
  // by default under the main loggers' folder.
  void AguardarLinha(const std::string& Texto, const std::function<void()>& Acao, const std::string& Pasta = kLogs) {
    const size_t antes = programa_->LinhasLog(Texto, Pasta).size();
    Acao();
    ASSERT_TRUE(programa_->AguardarLinhaLog(Texto, antes + 1, kEsperaMs, Pasta)) << Texto;
  }

  size_t Contagem() const { return plataforma_->Frames().size(); }
  // The frames after the first `Desde`, once the predicate holds for them.
  std::vector<RawFrame> Depois(size_t Desde, const std::function<bool(const std::vector<RawFrame>&)>& Pronto) {
    const bool pronto = plataforma_->AguardarQue(
        [&](const std::vector<RawFrame>& frames) {
          return frames.size() >= Desde &&
                 Pronto(std::vector<RawFrame>(frames.begin() + static_cast<std::ptrdiff_t>(Desde), frames.end()));
        },
        kEsperaMs);
    EXPECT_TRUE(pronto) << programa_->Logs(kLogs);
    std::vector<RawFrame> frames = plataforma_->Frames();
    frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(Desde));
    return frames;
  }
  static bool Tem(const std::vector<RawFrame>& Frames, const std::string& Funcao, const std::string& Texto = "") {
    return std::any_of(Frames.begin(), Frames.end(), [&](const RawFrame& f) {
      return f.Header("Funcao") == Funcao && f.body.find(Texto) != std::string::npos;
    });
  }
  // The frames as "<topic> <Funcao> <body>", each topic in its order; every
  // frame's headers are checked on the way.
  std::vector<std::string> Textos(const std::vector<RawFrame>& Frames) const {
    std::vector<std::string> textos;
    for (const RawFrame& f : Frames) {
      const std::string destino = f.Header("destination").value_or("");
      const std::string topico = destino.substr(std::min(destino.size(), std::string("/topic/norvex.").size()));
      const std::string funcao = f.Header("Funcao").value_or("");
      EXPECT_EQ(f.command, "MESSAGE");
      EXPECT_EQ(f.Header("TopicoResposta"), "SerialPelmora") << funcao;
      // Only the write goes to the one tunnel that answered.
      EXPECT_EQ(f.Header("Receiver"), funcao == "Escrever" ? std::optional<std::string>(tunel_) : std::nullopt)
          << funcao;
      EXPECT_FALSE(f.Header("content-length").has_value()) << funcao;
      textos.push_back(topico + " " + funcao + " " + f.body);
    }
    return PorTopico(textos);
  }

  // One pending command pushed as the database client pushes it, carried
  // through the tunnel: "Solicitar" answered 0 by the tunnel, the device
  // messages sent while the device gets the command (each processed to its
  // end), then the write answered 0. The frames up to the command's "X".
  std::vector<RawFrame> Comando(int Codigo, const std::string& Serie, const std::string& Identificador,
                                const std::string& Cabecalho, const std::string& Informacao,
                                const std::vector<std::string>& Mensagens) {
    const std::string codigo = std::to_string(Codigo);
    const std::string dispositivo = R"({"NumeroSerie":")" + Serie + R"(","CodigoComando":)" + codigo;
    const size_t antes = Contagem();
    Pedir("ReceberComandos",
          R"({"Comandos":[{"Codigo":)" + codigo + R"(,"NumeroSerie":")" + Serie + R"(","IdentificadorComando":")" +
              Identificador + R"(","IdentificadorDispositivo":"14","CodigoUsuario":0,"TunelOrigem":"","Parametros":)" +
              Json("T=00:05:00\rN=1\rE=1:1\rA=C\rL=0\rT=S\rV=" + Cabecalho + "\r") + R"(,"InformacaoAdicional":)" +
              Json(Informacao) + "}]}",
          "DBClient-" + identificador_);
    Depois(antes, [](const auto& f) { return Tem(f, "Solicitar"); });
    Pedir("Solicitar", dispositivo + R"(,"Resultado":0,"TimeOut":0,"WeekNumberRollover":false})");
    Depois(antes, [](const auto& f) { return Tem(f, "Escrever"); });
    for (const std::string& hexa : Mensagens) ProcessarAteOFim(Serie, hexa, Codigo);
    Pedir("Escrever", dispositivo + R"(,"Resultado":0})");
    return Depois(antes, [](const auto& f) { return Tem(f, "AtualizarStatusPendencia", R"("StatusPendencia":"X")"); });
  }

  std::string Status(int Codigo, const std::string& Serie, const std::string& Estado) const {
    return R"(DBClient AtualizarStatusPendencia {"CodigoPendencia":)" + std::to_string(Codigo) +
           R"(,"StatusPendencia":")" + Estado + R"(","TempoTimeout":0,"IdentificadorServidor":")" + identificador_ +
           R"(","NumeroSerie":")" + Serie + R"(","IdentificadorDispositivo":"14","IdentificadorTecnologia":"10"})";
  }

  std::unique_ptr<ProgramaTeste> programa_;
  std::string identificador_, tunel_;
  std::unique_ptr<OuvinteStomp> plataforma_;
  RawStompClient envio_;
};

// The worked records as the database service receives them.
struct Evento {
  int identificador, quantidade, tempo;
};
std::string JsonEventos(std::vector<Evento> eventos, const std::vector<Evento>& depois) {
  eventos.insert(eventos.end(), depois.begin(), depois.end());
  std::string texto;
  for (const Evento& e : eventos)
    texto += std::string(texto.empty() ? "" : ",") + R"({"Identificador":)" + std::to_string(e.identificador) +
             R"(,"Quantidade":)" + std::to_string(e.quantidade) + R"(,"Tempo":)" + std::to_string(e.tempo) + "}";
  return texto;
}
// The events both layouts decode alike, between 46/48 and the nibble ones.
const std::vector<Evento> kEventosComuns = {{16, 7, 784}, {38, 2, 60}, {40, 1, 30}, {52, 3, 0},  {54, 4, 0},
                                            {50, 5, 256}, {36, 6, 0},  {28, 8, 256}, {30, 9, 512}, {14, 10, 300}};
const std::string kJsonGiro =
    R"("TempoFaixaGiro":{"TempoFaixaGiro1":100,"TempoFaixaGiro2":200,"TempoFaixaGiro3":300,"TempoFaixaGiro4":500,)"
    R"("TempoFaixaGiro5":600},)";
const std::string kJsonPedal =
    R"("TempoPedalAcelerador":{"TempoPedalAcelerador1":0,"TempoPedalAcelerador2":0,"TempoPedalAcelerador3":0,)"
    R"("TempoPedalAcelerador4":0,"TempoPedalAcelerador5":0},)";
// A record of either layout: what differs between them is given.
std::string JsonRegistro(const std::string& DataHora, const std::string& Eventos, const std::string& Meio,
                         const std::string& Posicao, const std::string& Motorista, const char* Parcial,
                         int Velocidade6, const std::string& Fim) {
  return R"({"ConsumoAbsoluto":0,"DataHora":)" + DataHora + R"(,"DataHoraGMT":46188.6151967593,"Eventos":[)" +
         Eventos + R"(],"HodometroAcumulado":1234500,)" + Meio + "," + Posicao + R"(,"Motorista":")" + Motorista +
         R"(","Parcial":")" + Parcial + R"(","Processado":"True","QtdeFreioPe":11,)" + kJsonGiro +
         R"("TempoFaixaVelocidade":{"TempoFaixaVelocidade1":10,"TempoFaixaVelocidade2":20,)"
         R"("TempoFaixaVelocidade3":30,"TempoFaixaVelocidade4":40,"TempoFaixaVelocidade5":50,)"
         R"("TempoFaixaVelocidade6":)" +
         std::to_string(Velocidade6) + R"(},"TempoMovimento":3124,)" + kJsonPedal + Fim + "}";
}
std::string JsonParcial(const std::string& DataHora, const std::string& Posicao, int Versao) {
  return JsonRegistro(DataHora,
                      JsonEventos({{46, 0, 300}, {48, 0, 600}}, kEventosComuns) + "," +
                          JsonEventos({{42, 165, 1063}, {44, 18, 837}, {18, 103, 2748}, {56, 12, 120}, {60, 13, 240}},
                                      {}),
                      R"("IDPacote":37,"Intervalo":0)", Posicao, "00000012345678", "True", 60,
                      R"("Tipo":1,"VelocidadeMaxima":90,"Versao":)" + std::to_string(Versao));
}
const std::string kJsonR03 = JsonParcial("46188.4901967593", R"("Latitude":-23500000,"Longitude":-46633333)", 3);
const std::string kJsonR02 = JsonParcial("0", R"("Latitude":0,"Longitude":0)", 2);
const std::string kJsonR64 =
    JsonRegistro("46188.4901967593",
                 JsonEventos({{46, 0, 12544}, {48, 0, 21080}}, kEventosComuns) + "," +
                     JsonEventos({{42, 45, 1063}, {44, 18, 837}, {18, 103, 2748}}, {}),
                 R"("IDPacote":0,"Intervalo":15)", R"("Latitude":0,"Longitude":0)", "", "False", 300,
                 R"("Tipo":0,"VelocidadeMaxima":90,"Versao":0)");

std::string Estatisticos(const std::string& Serie, bool TipoBaixa, const std::vector<std::string>& Registros) {
  std::string lista;
  for (const std::string& r : Registros) lista += (lista.empty() ? "" : ",") + r;
  return R"(DBDispositivos InformarDadosEstatisticos {"NumeroSerie":")" + Serie +
         R"(","IdentificadorDispositivo":"14","Tecnologia":"10","TipoBaixa":)" + (TipoBaixa ? "true" : "false") +
         R"(,"Estatistico":[)" + lista + "]}";
}

// The worked alarm as the database service receives it.
std::string Alarme(const std::string& Serie, bool TipoBaixa) {
  return R"(DBDispositivos InserirBaixaAlarmes {"NumeroSerie":")" + Serie +
         R"(","Tecnologia":"10","IdentificadorDispositivo":"14","InformacaoAdicional":"","TipoBaixa":)" +
         (TipoBaixa ? "true" : "false") +
         R"(,"ListaAlarmes":[{"DataHora":46093.3059027778,"DataHoraGMT":46093.4309027778,"Evento":16,)"
         R"("Hodometro":"123456","Horimetro":"1000","Informacoes_Dinamicas":["256","5"],"Latitude":-23500000,)"
         R"("Longitude":-46633333,"Motorista":"00000012345678","Nivel_Celular":5,"Precisao_GPS":2,)"
         R"("Serial_Sincronizacao":42,"Sincronizador_Evento":7,"Velocidade":60}]})";
}

std::vector<std::string> Firmware(const std::string& Serie, const std::string& Versao, int CRC) {
  return {R"(DBDispositivos SerialAtualizarVersaoFirmware {"NumeroSerie":")" + Serie + R"(","Versao":")" + Versao +
              R"(","Serial":""})",
          R"(DBDispositivos SerialVerificarCRCCG {"NumeroSerie":")" + Serie + R"(","Tecnologia":"10","CRC_Serial":)" +
              std::to_string(CRC) + "}"};
}

// One message of the tunnel: a device message, or a packet it collected
// (Informacao set).
struct Mensagem {
  std::string serie;
  std::string hexa;
  std::string informacao;
};

TEST_F(WexlorPontaAPontaTest, DeviceMessagesAreReportedByteForByte) {
  Iniciar();
  auto status = [this](int codigo, const std::string& serie) { return Status(codigo, serie, "X"); };
  struct Caso {
    const char* nome;
    std::vector<Mensagem> mensagens;
    std::vector<std::string> esperados;
  };
  // The downloads the server starts itself are numbered from 1 in each
  // process: the rows that start one run in this order.
  const Caso casos[] = {
      {"alarm in halves: the first download of the process",
       {{kSerie, PacoteAlarme(1, 2, kRA.substr(0, 48)), ""}, {kSerie, PacoteAlarme(2, 2, kRA.substr(48)), ""}},
       {Alarme(kSerie, false), status(1, kSerie)}},
      {"alarm in halves collected by the tunnel",
       {{"00000004", PacoteAlarme(1, 2, kRA.substr(0, 48)), "1 de 2"},
        {"00000004", PacoteAlarme(2, 2, kRA.substr(48)), "2 de 2"}},
       {Alarme("00000004", false), status(2, "00000004")}},
      {"\"c\" ends a half-collected download: no alarm",
       {{"00000005", PacoteAlarme(1, 2, kRA.substr(0, 48)), ""}, {"00000005", "5B63", ""}},
       {status(3, "00000005")}},
      {"one-packet alarm", {{kSerie, PacoteAlarme(1, 1, kRA), ""}}, {Alarme(kSerie, false)}},
      {"one-packet alarm of header h", {{kSerie, PacoteAlarme(1, 1, kRA, "68"), ""}}, {Alarme(kSerie, false)}},
      {"firmware version and checksum", {{kSerie, "5BEE68373820202020201234", ""}}, Firmware(kSerie, "h78", 4660)},
      {"10 bytes: checksum 0", {{kSerie, "5BEE6837382020202020", ""}}, Firmware(kSerie, "h78", 0)},
      {"11 bytes: a one-byte checksum", {{kSerie, "5BEE683738202020202012", ""}}, Firmware(kSerie, "h78", 18)},
      {"statistics record of type 03", {{kSerie, "5B64" + kR03, ""}}, {Estatisticos(kSerie, false, {kJsonR03})}},
      {"statistics record of type 02", {{kSerie, "5B64" + kR02, ""}}, {Estatisticos(kSerie, false, {kJsonR02})}},
      {"64-byte statistics record", {{kSerie, "5B6401" + kR64, ""}}, {Estatisticos(kSerie, false, {kJsonR64})}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const size_t antes = Contagem();
    for (const Mensagem& m : c.mensagens) {
      if (m.informacao.empty())
        ProcessarAteOFim(m.serie, m.hexa);
      else
        Acumular(m.serie, m.hexa, m.informacao);
    }
    const size_t n = c.esperados.size();
    EXPECT_EQ(Textos(Depois(antes, [n](const auto& f) { return f.size() >= n; })), PorTopico(c.esperados));
  }
  // The program writes its log lines shortly after it sends what follows them.
  EXPECT_TRUE(programa_->AguardarLinhaLog("TProcessar.Execute[00000005].RemoverThreadAlarmes", 1, kEsperaMs, kLogs));
  EXPECT_EQ(programa_->LinhasLog("TProcessar.Execute[00000005].RemoverThreadAlarmes", kLogs).size(), 1u);
  Parar();
}

TEST_F(WexlorPontaAPontaTest, BadDeviceMessagesSendNothingAndLeaveTheirLine) {
  Iniciar();
  const std::string r03Mes0 = ComByte(ComByte(kR03, 4, "00"), 3, "05");
  const std::string r03Zerado = ComByte(ComByte(ComByte(kR03, 3, "00"), 4, "00"), 5, "00");
  struct Caso {
    const char* nome;
    std::string hexa;     // a device message; empty: the body below
    std::string corpo;    // a "Processar" body of its own: its line is the request thread's, in the reader's log
    std::string linha;    // the line under Logs/Pelmora/Serial/
  };
  const Caso casos[] = {
      {"one byte", "5B", "", "-> Processar(0000007B, 00000003, 5B)"},
      {"no bracket", "4366000100010030", "", "-> Processar(0000007B, 00000003, 4366000100010030)"},
      {"unknown header", "5B7A", "", A("Cabeçalho [122] Desconhecido. AVLS (00000003) Msg » 5B7A"_ansi)},
      {"alarm packet too short", "5B660001", "",
       "Erro em (ReceberDadosSerial) = (EConvertError) : '$' is not a valid integer value"},
      {"statistics packet too short", "5B650001", "", "Erro em () = (EConvertError) : '$' is not a valid integer value"},
      {"statistics record without a date", "5B64" + r03Zerado, "",
       A("ProcessarPontoEstatisticoParcial[00000003] - Data do estátistico zerada."_ansi)},
      {"statistics record of month 0", "5B64" + r03Mes0, "",
       "Erro em (ProcessarPontoEstatisticoParcial[00000003]: EncodeDate(Ano[2026], Mes[0], Dia[5]) + "
       "EncodeTime(Hora[14], Minuto[45], Segundo[53], 0)) = (EConvertError) : Invalid argument to date encode"},
      {"statistics record cut in its events", "5B64" + kR03.substr(0, 140), "",
       "Erro em (ProcessarPontoEstatisticoParcial[00000003]: Inserir Eventos) = (EConvertError) : "
       "Registro de 70 bytes sem o byte 75"},
      {"64-byte record of hour 24", "5B6401" + ComByte(kR64, 1, "18"), "",
       "Erro em (ProcessarPontoEstatistico) = (EConvertError) : Invalid argument to time encode"},
      {"Processar without IDThread", "", R"({"NumeroSerieAVL":"00000003","Mensagem":"[c"})",
       A("Função[Processar] Sender[%s] TopicoOrigem[]) = (EConvertError) : '' is not a valid integer value"_ansi)},
      {"Processar with IDThread as a number", "", R"({"IDThread":123,"NumeroSerieAVL":"00000003","Mensagem":"[c"})",
       A("Função[Processar] Sender[%s] TopicoOrigem[]) = (EInvalidCast)"_ansi)},
  };
  int i = 0;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    ++i;
    // Each request comes from a sender of its own, which its line names.
    const std::string sender = tunel_ + "-" + std::to_string(i);
    std::string linha = c.linha;
    if (const size_t p = linha.find("%s"); p != std::string::npos) linha.replace(p, 2, sender);
    if (c.hexa.empty()) {
      AguardarLinha(linha, [&] { Pedir("Processar", c.corpo, sender); }, "ActiveMQ/Leitor");
    } else {
      AguardarLinha(linha, [&] { ProcessarAteOFim(kSerie, c.hexa); });
    }
    // What the message would have sent was queued before its end: a later
    // message's frames come after it.
    const size_t antes = Contagem();
    const std::string marca = "5BEE6837382020202020" + Hexa4(i);
    ProcessarAteOFim("marca", marca);
    EXPECT_EQ(Textos(Depois(antes, [](const auto& f) { return f.size() >= 2; })), PorTopico(Firmware("marca", "h78", i)));
  }
  // The bodies it could not read started no device-message thread.
  EXPECT_TRUE(programa_->AguardarLinhaLog("-> Processar(0000007B, 00000003, ", std::size(casos) - 2, kEsperaMs, kLogs));
  EXPECT_EQ(programa_->LinhasLog("-> Processar(0000007B, 00000003, ", kLogs).size(), std::size(casos) - 2);
  Parar();
}

// The 200 table bytes of "256" after its size, in hex: $FF but where given.
std::string Tabela(const std::vector<std::pair<size_t, std::string>>& Bytes) {
  std::string tabela(400, 'F');
  for (const auto& [posicao, hexa] : Bytes) tabela.replace(2 * posicao, hexa.size(), hexa);
  return tabela;
}

TEST_F(WexlorPontaAPontaTest, CommandsAreWrittenAndTheirDownloadsReported) {
  Iniciar();
  const std::string datas = "DataInicial=15/06/2026 13:45:30\r";
  const std::string baixa64 = PacoteEstatistico(1, 1, "0100004000" + kR64);
  const std::string slots = kR02 + std::string(32, '0') + kR03;  // an 80-byte record in a 96-byte slot
  const std::string r03Zerado = ComByte(ComByte(ComByte(kR03, 3, "00"), 4, "00"), 5, "00");
  const std::vector<std::string> metades = {PacoteAlarme(1, 2, kRA.substr(0, 48)), PacoteAlarme(2, 2, kRA.substr(48))};
  struct Caso {
    const char* nome;
    const char* identificador;
    const char* cabecalho;
    std::string informacao;
    std::string escrita;                // the bytes written, in hex
    std::vector<std::string> mensagens;  // while the device gets the command
    std::vector<std::string> relatos;    // what the decoding sends before the "X"
    std::string passo;                   // a step line of the decoding
  };
  const Caso casos[] = {
      {"244 for h78: six date bytes", "244", "D244", "Versao=h78\r" + datas, "44F40D2D1E0F061A", {baixa64},
       {Estatisticos("%s", true, {kJsonR64})}, ""},
      {"244 for h77: the hour plus one", "244", "D244", "Versao=h77\r" + datas, "44F40E0F061A", {baixa64},
       {Estatisticos("%s", true, {kJsonR64})}, ""},
      {"244 for h10", "244", "D244", "Versao=h10\r" + datas, "44F40E0F061A", {baixa64},
       {Estatisticos("%s", true, {kJsonR64})}, ""},
      {"244 of two packets and two records", "244", "D244", "Versao=h78\r" + datas, "44F40D2D1E0F061A",
       {PacoteEstatistico(1, 2, slots.substr(0, 200)), PacoteEstatistico(2, 2, slots.substr(200))},
       {Estatisticos("%s", true, {kJsonR02, kJsonR03})}, ""},
      {"245: the alarm as a download", "245", "F245", "Qtde=25\r", "46F50019", metades, {Alarme("%s", true)}, ""},
      {"246", "246", "F246", "Qtde=25\r", "46F60019", metades, {Alarme("%s", false)}, ""},
      {"256: the configuration table", "256", "C1",
       "N=3\rP=0\rT=B\rE=1:1\rA=P\rL=1\rV=01:30\rP=10\rT=N\rE=1:1\rA=C\rL=3\rV=(011)23\rP=20\rT=S\rE=1:1\rA=C\rL=4\r"
       "V=AB\rM=2\rB=0\rB=63\rM=-1\r",
       "430100C8" + Tabela({{0, "5A"}, {10, "01123F"}, {20, "4142"}, {80, "8000000000000001"}}), {}, {}, ""},
      {"256 of an empty table: the masks clear", "256", "C1", "",
       "430100C8" + Tabela({{80, "00000000000000000000000000000000"}}), {}, {}, ""},
      // Downloads that bring what cannot be reported still end.
      {"64-byte count of 130", "244", "D244", "Versao=h78\r" + datas, "44F40D2D1E0F061A",
       {PacoteEstatistico(1, 1, "0100008200" + kR64)}, {},
       "ProcessarEstatistico(Baixa)[%s].Quebra de pacotes incorreta, pacote descartado! (64)"},
      {"a second record of type 04: the first is sent", "244", "D244", "Versao=h78\r" + datas, "44F40D2D1E0F061A",
       {PacoteEstatistico(1, 1, kR03 + "04" + kR03.substr(2))}, {Estatisticos("%s", true, {kJsonR03})},
       A("ProcessarEstatistico(Baixa)[%s].Pacote descartado, falha na definição de tamanho de quebra."_ansi)},
      {"a record not processed", "244", "D244", "Versao=h78\r" + datas, "44F40D2D1E0F061A",
       {PacoteEstatistico(1, 1, kR03 + r03Zerado)}, {},
       A("ProcessarEstatistico(Baixa)[%s].Apontamento não processado, pacote descartado! Quebra(2)"_ansi)},
      {"alarm parts whose lengths disagree", "245", "F245", "Qtde=25\r", "46F50019",
       {"5B660001000200190000" + kRA.substr(0, 48), PacoteAlarme(2, 2, kRA.substr(48))}, {},
       "ProcessarAlarme[%s].(Retorno <> EmptyStr) and (ProcessarPacote) - "},
  };
  int codigo = 40;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    ++codigo;
    // A device of its own: the previous command may still be leaving the registry.
    const std::string serie = "000001" + std::to_string(codigo);
    auto comSerie = [&](std::string texto) {
      if (const size_t p = texto.find("%s"); p != std::string::npos) texto.replace(p, 2, serie);
      return texto;
    };
    const std::string codigoTexto = std::to_string(codigo);
    std::vector<std::string> esperados = {
        R"(TunelPelmora Solicitar {"NumeroSerie":")" + serie + R"(","CodigoComando":)" + codigoTexto +
            R"(,"TipoComando":2,"IdentificadorServidor":")" + identificador_ + R"("})",
        R"(TunelPelmora Escrever {"Destinatario":14,"NumeroSerie":")" + serie + R"(","Mensagem":)" +
            Json(Bytes(c.escrita)) + R"(,"CodigoComando":)" + codigoTexto + "}",
        Status(codigo, serie, "E")};
    for (const std::string& r : c.relatos) esperados.push_back(comSerie(r));
    esperados.push_back(Status(codigo, serie, "X"));
    const size_t linhas = c.passo.empty() ? 0 : programa_->LinhasLog(comSerie(c.passo), kLogs).size();
    EXPECT_EQ(Textos(Comando(codigo, serie, c.identificador, c.cabecalho, c.informacao, c.mensagens)),
              PorTopico(esperados));
    if (!c.passo.empty()) {
      // The line is written shortly after the report that follows it.
      EXPECT_TRUE(programa_->AguardarLinhaLog(comSerie(c.passo), linhas + 1, kEsperaMs, kLogs)) << comSerie(c.passo);
      EXPECT_EQ(programa_->LinhasLog(comSerie(c.passo), kLogs).size(), linhas + 1) << comSerie(c.passo);
    }
  }
  Parar();
}

TEST_F(WexlorPontaAPontaTest, ReplicaCollectsAStatisticsDownloadWhosePartsComeLate) {
  Iniciar("Replicado=1\r\n");
  const std::string baixa = "0100004000" + kR64;
  const size_t antes = Contagem();
  ProcessarAteOFim(kSerie, PacoteEstatistico(1, 2, baixa.substr(0, 80)), 9);
  Depois(antes, [](const auto& f) { return Tem(f, "AtualizarStatusPendencia", R"("StatusPendencia":"E")"); });
  // The device is slow: the second part comes three seconds later.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  ProcessarAteOFim(kSerie, PacoteEstatistico(2, 2, baixa.substr(80)), 9);
  const auto frames =
      Depois(antes, [](const auto& f) { return Tem(f, "AtualizarStatusPendencia", R"("StatusPendencia":"X")"); });
  EXPECT_EQ(Textos(frames), PorTopico({Status(9, kSerie, "E"), Estatisticos(kSerie, true, {kJsonR64}),
                                       Status(9, kSerie, "X")}));
  Parar();
}

}  // namespace
}  // namespace norvex::test
