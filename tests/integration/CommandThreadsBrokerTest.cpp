// Command threads against the real broker: the controller with a test
// edition takes pushed commands and "Acumular" packets on its own read topic;
// a raw STOMP peer plays the tunnel, the database client and the history
// service, answers or keeps silent, and checks the frames byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ControllerTestSupport.h"
#include "controller/DataModuleControleDispositivo.h"
#include "controller/uDMTunelMQ.h"
#include "controller/uProcessarSolicitacoesPeriferico.h"
#include "controller/uRegistroThreads.h"
#include "foundations/ConstantesQuadrel.h"
#include "messaging/Json.h"
#include "messaging/uGerenteComunicacao.h"
#include "platform/MainLoop.h"
#include "platform/Text.h"
#include "platform/Thread.h"
#include "platform/Win1252.h"
#include "support/OuvinteRespostas.h"
#include "support/RawStompClient.h"
#include "support/TestSupport.h"

namespace norvex {
namespace {

using namespace norvex::literals;
// Makes a string of the view, so that it can be joined with + and handed to the log helpers.
std::string A(std::string_view ansi) { return std::string(ansi); }

// The edition's request thread: "Acumular" as the serial edition reads it.
class TSolicitacoesComandosTeste : public TProcessarSolicitacoesPeriferico {
 public:
  using TProcessarSolicitacoesPeriferico::TProcessarSolicitacoesPeriferico;

 protected:
  // Unpacks the request body and hands its fields to the tunnel module, which finds or starts the
  // download they belong to. IDThread travels as text and is converted here, so a body with a
  // plain number there would not match what the helper Acumular of the tests sends.
  void Acumular() override {
    const json::Value corpo = ObterCorpo();
    const int64_t idThread = StrToInt64(corpo::LerTexto(corpo, "IDThread"));
    const std::string numeroSerie = corpo::LerTexto(corpo, "NumeroSerie");
    const std::string numeroSerieMobile = corpo::LerTexto(corpo, "NumeroSerieMobile");
    const std::string mensagem = corpo::LerTexto(corpo, "Mensagem");
    const std::string informacao = corpo::LerTexto(corpo, "Informacao");
    const std::string tunelOrigem = corpo::LerTexto(corpo, "TunelOrigem");
    const int32_t periferico = corpo::LerInteiro(corpo, "Periferico");
    const int32_t codigoComando = corpo::LerInteiro(corpo, "CodigoComando");
    TdmTunelMQ(ControleComandos(DMPrincipal()), kAcumularSerial)
        .Acumular(numeroSerie, numeroSerieMobile, idThread, periferico, mensagem, codigoComando, informacao,
                  tunelOrigem);
  }
  void InformarPacotesEnviados() override {}
  void Processar() override {}
};

// Plugs the test classes into the controller: the request thread above, and TThreadProcessador for
// a command whatever its identifier, so 100 and 220 run through the same thread class.
class TDMComandosTeste : public test::TDMPrincipalTeste {
 public:
  using test::TDMPrincipalTeste::TDMPrincipalTeste;
  TClasseSolicitacoes RetornaClasseProcessarSolicitacoes() const override {
    return ClasseSolicitacoes<TSolicitacoesComandosTeste>();
  }
  TClasseThread RetornaClasseThread(const std::string&) const override { return ClasseThread<TThreadProcessador>(); }
};

constexpr TDateTime kAgora = 46190.25;  // 17/06/26 06:00, the controller's wall clock

// The worked template with a $80 byte: command 41 07 80, retry interval 2 minutes.
const std::string kModelo = "T=00:02:00\rN=2\rE=1:1\rA=C\rL=0\rT=S\rV=A7\rE=1:1\rA=C\rL=0\rT=B\rV=128\r";
// In this raw string \r stays a backslash and an r. Pasted into a JSON body it is a valid escape,
// which the reader turns into the carriage return that ends each template line.
const std::string kModeloJson = R"(T=00:02:00\rN=2\rE=1:1\rA=C\rL=0\rT=S\rV=A7\rE=1:1\rA=C\rL=0\rT=B\rV=128\r)";

class CommandThreadsBrokerTest : public test::BrokerTest {
 protected:
  void SetUp() override {
    test::BrokerTest::SetUp();
    // The base class may skip the test. Nothing below is set up then, which is why TearDown tests
    // controle_ and pasta_ before it uses them.
    if (IsSkipped()) return;
    SetMainLoop(&loop_);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Test name and process id keep the topic, serial number and instance names of parallel runs
    // apart on one broker. Parameterised names contain a slash, so "EstadoFinal/Zero" in process
    // 123 becomes "EstadoFinal-Zero.123".
    sufixo_ = ReplaceAll(std::string(info->name()), "/", "-") + "." + std::to_string(getpid());
    topico_ = "cmd." + sufixo_;
    identificador_ = "cmd-" + sufixo_;
    serie_ = "S" + sufixo_;
    tunelA_ = "TunelA-" + sufixo_;
    pasta_ = test::MakeTempFolder("comandos-broker");
    envio_.Login(broker_);
    // Made before the controller, since a topic delivers a message to those already subscribed and
    // the first frames would otherwise be missed.
    servicos_ = std::make_unique<test::OuvinteRespostas>(
        broker_, std::vector<std::string>{"TunelPelmora", "TunelMobilePelmora", "DBClient", "DBDispositivosHistorico"},
        topico_);
  }

  void TearDown() override {
    // The order matters: the controller is shut down and released first, then the listener goes,
    // then running threads get up to 10 seconds to end. The main loop is taken away after that,
    // because a thread still ending may need it.
    if (controle_) EncerrarDMPrincipal();
    controle_.reset();
    servicos_.reset();
    EXPECT_TRUE(TThread::WaitForAll(10000));
    SetMainLoop(nullptr);
    (void)TNorvexLogger::AguardarGravacao();  // no line of ours is written into the folder after it goes
    // After a failure the folder stays, with the log in it.
    if (!pasta_.empty() && !HasFailure()) std::filesystem::remove_all(pasta_);
  }

  // The controller with a command time-out of that many seconds, its reader subscribed.
  void Criar(int timeOutSegundos) {
    // The time-out is written as a time of day: 10 seconds is 10 / 86400 of a day, formatted as
    // 00:00:10.
    test::EscreverArquivo(pasta_ + "wexlor.dat",
                          "[ActiveMQ]\nIP=" + broker_.host + "\nPorta=" + std::to_string(broker_.port) +
                              "\nIdentificador=" + identificador_ + "\n[Configuracao]\nTimeOutDB=00:00:00\nTimeOut=" +
                              FormatDateTime("hh:nn:ss", timeOutSegundos / 86400.0) + "\n");
    TAmbienteControle ambiente;
    ambiente.PastaExecutavel = pasta_;
    ambiente.NomeExecutavel = "wexlor";
    // The wall clock stands still, so a retry time worked out from it can be compared exactly.
    // Waiting does not depend on it, as the loop runs in real time.
    ambiente.Agora = [] { return kAgora; };
    ambiente.PausaConsulta = [](uint32_t) {};
    ambiente.Loop = &loop_;
    ambiente.Gerente = TGerenteComunicacao::Criar();
    ambiente.RelatorioFalhas = &relatorio_;
    ambiente.CriarRegistro = FabricaRegistroThreads();
    controle_ = CriarDMPrincipal<TDMComandosTeste>(ambiente, topico_);
    // An empty push until one is taken in: the reader's subscription is up.
    bool assinado = false;
    // A push sent before the subscription is up is lost, hence the repetition: up to 100 pushes
    // with 200 ms each, about 20 seconds in all. Their command list is empty, so none of them
    // starts a command thread.
    for (int tentativa = 0; tentativa < 100 && !assinado; ++tentativa) {
      Pedir("DBClient-" + sufixo_, "ReceberComandos", R"({"Comandos":[]})");
      assinado = Servir([&] { return LogTem(A("ProcessarComandoACT_MQ.0 Novas pendências"_ansi)); }, 200);
    }
    ASSERT_TRUE(assinado);
  }

  // Reads the log afresh at each call, so a condition polled by Servir sees lines written in the
  // meantime. controle_ must exist.
  std::string Log() const { return test::LerLog(pasta_, *controle_->Logger()); }
  bool LogTem(const std::string& texto) const { return Log().find(texto) != std::string::npos; }
  size_t LogConta(const std::string& texto) const { return test::LinhasCom(Log(), texto).size(); }
  // Waits by running the main loop, so that work posted to the main thread goes on meanwhile; a
  // plain sleep would hold it up. The default limit of 20 seconds is longer than the command
  // time-outs used here, 2 and 10 seconds.
  bool Servir(const std::function<bool()>& predicado, uint32_t maximoMs = 20000) {
    return loop_.RunUntil(predicado, maximoMs);
  }
  // Publishes a request on the controller's own topic. The sender matters: the controller
  // addresses its later frames to the instance that answered, and ignores a write answer from
  // another one.
  void Pedir(const std::string& sender, const std::string& funcao, const std::string& corpo) {
    envio_.Write(test::FrameSend("/topic/norvex." + topico_, {"Sender:" + sender, "Funcao:" + funcao}, corpo));
  }
  // parametros goes into the JSON as it stands, so it must be escaped already, as kModeloJson is.
  // An empty tunel leads to the topic TunelPelmora, "11" to TunelMobilePelmora.
  void Empurrar(int32_t codigo, const std::string& parametros = kModeloJson, const std::string& tunel = "",
                const std::string& comando = "100") {
    Pedir("DBClient-" + sufixo_, "ReceberComandos",
          R"({"Comandos":[{"Codigo":)" + std::to_string(codigo) + R"(,"NumeroSerie":")" + serie_ +
              R"(","IdentificadorComando":")" + comando +
              R"(","IdentificadorDispositivo":"14","CodigoUsuario":0,"TunelOrigem":")" +
              tunel + R"(","Parametros":")" + parametros + R"("}]})");
  }
  // Plays the tunnel's answer to a request. In these tests 0 lets the command go on to its write,
  // 4 makes the controller ask again, and 1 or 2 ends the command without a write.
  void ResponderSolicitar(int32_t codigo, int resultado, const std::string& sender) {
    Pedir(sender, "Solicitar",
          R"({"NumeroSerie":")" + serie_ + R"(","CodigoComando":)" + std::to_string(codigo) + R"(,"Resultado":)" +
              std::to_string(resultado) + R"(,"TimeOut":0,"WeekNumberRollover":false})");
  }
  // Answers the write: 0 ends the command for good, while the 7 used below ends it with a time for
  // a new attempt.
  void ResponderEscrita(int32_t codigo, int resultado, const std::string& sender) {
    Pedir(sender, "Escrever",
          R"({"NumeroSerie":")" + serie_ + R"(","CodigoComando":)" + std::to_string(codigo) + R"(,"Resultado":)" +
              std::to_string(resultado) + "}");
  }
  // Sends one packet of a download as the tunnel would. It belongs to no pushed command, hence
  // code 0; peripheral 14 and that 0 come back in the log as "[serial, 14, 0]".
  void Acumular(const std::string& pacote, const std::string& informacao) {
    json::Value corpo = json::NewObject();
    json::Add(corpo, "IDThread", json::String("77"));
    json::Add(corpo, "NumeroSerie", json::String(serie_));
    json::Add(corpo, "NumeroSerieMobile", json::String(""));
    json::Add(corpo, "Mensagem", json::String(pacote));
    json::Add(corpo, "Informacao", json::String(informacao));
    json::Add(corpo, "TunelOrigem", json::String("00"));
    json::Add(corpo, "Periferico", json::Number(14));
    json::Add(corpo, "CodigoComando", json::Number(0));
    Pedir(tunelA_, "Acumular", json::Write(corpo));
  }
  // Waits for at least that many frames and does not notice extra ones, so the tests compare whole
  // lists of functions or bodies where the exact number counts.
  bool Chegam(const std::string& topico, size_t quantos) {
    return Servir([&] { return servicos_->Quantos(topico) >= quantos; });
  }
  // The expected body is compared as text, so the order of the fields counts. tempo is put in
  // without quotes because the field is a number: 0, or the time of the next attempt.
  std::string Status(int32_t codigo, const std::string& status, const std::string& tempo = "0") {
    return R"({"CodigoPendencia":)" + std::to_string(codigo) + R"(,"StatusPendencia":")" + status +
           R"(","TempoTimeout":)" + tempo + R"(,"IdentificadorServidor":")" + identificador_ +
           R"(","NumeroSerie":")" + serie_ + R"(","IdentificadorDispositivo":"14","IdentificadorTecnologia":"10"})";
  }
  std::string SolicitarCorpo(int32_t codigo) {
    return R"({"NumeroSerie":")" + serie_ + R"(","CodigoComando":)" + std::to_string(codigo) +
           R"(,"TipoComando":2,"IdentificadorServidor":")" + identificador_ + R"("})";
  }
  // A receiver of nullopt demands that the header be absent, which is how a request to any
  // instance of a service looks; a name demands exactly that instance.
  void VerificarCabecalhos(const test::RawFrame& frame, const std::string& topico, const std::string& funcao,
                           const std::optional<std::string>& receiver) {
    EXPECT_EQ(frame.command, "MESSAGE");
    EXPECT_EQ(frame.Header("destination"), "/topic/norvex." + topico);
    EXPECT_EQ(frame.Header("Sender"), identificador_);
    EXPECT_EQ(frame.Header("Funcao"), funcao);
    EXPECT_EQ(frame.Header("Receiver"), receiver);
    EXPECT_EQ(frame.Header("TopicoResposta"), topico_);
    EXPECT_TRUE(frame.Header("DataHoraEnvio").has_value());
    // ActiveMQ treats a STOMP frame with a content-length as a bytes message and one without it as
    // text, so its absence shows that the body went out as text.
    EXPECT_FALSE(frame.Header("content-length").has_value());
  }
  std::vector<std::string> Corpos(const std::string& topico) {
    std::vector<std::string> corpos;
    for (const auto& f : servicos_->Frames(topico)) corpos.push_back(f.body);
    return corpos;
  }

  RealTimeLoop loop_;
  std::string sufixo_, topico_, identificador_, serie_, tunelA_, pasta_;
  // The controller is given the address of this object and of loop_, so both stand before
  // controle_ and outlive it.
  test::RelatorioInativo relatorio_;
  test::RawStompClient envio_;
  std::unique_ptr<test::OuvinteRespostas> servicos_;
  std::shared_ptr<TDMComandosTeste> controle_;
};

// A day has 1440 minutes, so 1/720 of a day is 2 minutes, the T=00:02:00 of the template. From
// 06:00 the next attempt falls at 06:02.
const std::string kNovaTentativa = json::FormatNumber(kAgora + 1.0 / 720);

// The full course of a command: a request open to any tunnel, the answer, a write addressed to the
// tunnel that answered, its answer, then the states "E" and "X". Each answer is sent after the
// frame it replies to has arrived, since the thread takes an answer in the wait it belongs to.
TEST_F(CommandThreadsBrokerTest, ComandoEmpurradoSolicitaEscreveETermina) {
  Criar(10);
  Empurrar(7);
  ASSERT_TRUE(Chegam("TunelPelmora", 1));
  const test::RawFrame solicitar = servicos_->Frames("TunelPelmora")[0];
  VerificarCabecalhos(solicitar, "TunelPelmora", "Solicitar", std::nullopt);
  EXPECT_EQ(solicitar.body, SolicitarCorpo(7));

  ResponderSolicitar(7, 0, tunelA_);
  ASSERT_TRUE(Chegam("TunelPelmora", 2));
  const test::RawFrame escrita = servicos_->Frames("TunelPelmora")[1];
  VerificarCabecalhos(escrita, "TunelPelmora", "Escrever", tunelA_);
  // The byte $80 of the command is the euro sign in Windows-1252, so the UTF-8 body shows it as
  // that character, while the control byte 07 is escaped.
  EXPECT_EQ(escrita.body, R"({"Destinatario":14,"NumeroSerie":")" + serie_ +
                              R"(","Mensagem":"A\u0007€","CodigoComando":7})");

  ResponderEscrita(7, 0, tunelA_);
  ASSERT_TRUE(Chegam("DBClient", 2));
  VerificarCabecalhos(servicos_->Frames("DBClient")[0], "DBClient", "AtualizarStatusPendencia", std::nullopt);
  EXPECT_EQ(Corpos("DBClient"), (std::vector<std::string>{Status(7, "E"), Status(7, "X")}));
}

// With the identifier 220 the end of the command is also reported to the history service, with
// serial number and code, besides the usual two states.
TEST_F(CommandThreadsBrokerTest, Comando220NotificaOHistorico) {
  Criar(10);
  Empurrar(12, kModeloJson, "", "220");
  ASSERT_TRUE(Chegam("TunelPelmora", 1));
  ResponderSolicitar(12, 0, tunelA_);
  ASSERT_TRUE(Chegam("TunelPelmora", 2));
  ResponderEscrita(12, 0, tunelA_);
  ASSERT_TRUE(Chegam("DBDispositivosHistorico", 1));
  const test::RawFrame fim = servicos_->Frames("DBDispositivosHistorico")[0];
  VerificarCabecalhos(fim, "DBDispositivosHistorico", "NotificarFinalizacaoBHR", std::nullopt);
  EXPECT_EQ(fim.body, R"({"NumeroSerie":")" + serie_ + R"(","CodigoComando":12})");
  ASSERT_TRUE(Chegam("DBClient", 2));
  EXPECT_EQ(Corpos("DBClient"), (std::vector<std::string>{Status(12, "E"), Status(12, "X")}));
}

struct CasoTunel {
  std::string nome;
  std::vector<int> solicitar;             // the answers to each "Solicitar" (from TunelA)
  std::vector<std::string> funcoesTunel;  // what reached the tunnel's topic, in order
  std::string estadoFinal;                // TempoTimeout of the final "X"
};
// GoogleTest finds this by argument type and prints the case's name in place of its raw bytes.
void PrintTo(const CasoTunel& c, std::ostream* os) { *os << c.nome; }

class RespostasDoTunel : public CommandThreadsBrokerTest, public ::testing::WithParamInterface<CasoTunel> {};

TEST_P(RespostasDoTunel, EstadoFinal) {
  const CasoTunel& c = GetParam();
  Criar(10);
  Empurrar(8);
  size_t esperados = 0;
  for (int resposta : c.solicitar) {
    // Answers go out one by one, each after its request has come in. With {4, 0} the first request
    // gets 4, the second gets 0, and the write is then the third frame.
    ASSERT_TRUE(Chegam("TunelPelmora", ++esperados));
    ResponderSolicitar(8, resposta, tunelA_);
  }
  // The last expected function tells whether the command gets as far as a write. After a refusal
  // there is none, and waiting for it would run into the time limit.
  if (c.funcoesTunel.back() != "Solicitar") {
    ASSERT_TRUE(Chegam("TunelPelmora", ++esperados));
    ResponderEscrita(8, 0, tunelA_);
  }
  ASSERT_TRUE(Chegam("DBClient", 2));
  EXPECT_EQ(servicos_->Funcoes("TunelPelmora"), c.funcoesTunel);
  EXPECT_EQ(Corpos("DBClient"), (std::vector<std::string>{Status(8, "E"), Status(8, "X", c.estadoFinal)}));
  // A repeated "Solicitar" goes to the instance that answered.
  const auto frames = servicos_->Frames("TunelPelmora");
  // Starts at the second frame: the first request goes out before any instance is known and so has
  // no receiver.
  for (size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(frames[i].Header("Receiver"), tunelA_) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Respostas, RespostasDoTunel,
    ::testing::Values(CasoTunel{"Zero", {0}, {"Solicitar", "Escrever"}, "0"},
                      CasoTunel{"QuatroDepoisZero", {4, 0}, {"Solicitar", "Solicitar", "Escrever"}, "0"},
                      CasoTunel{"UmRecusado", {1}, {"Solicitar"}, "0"},
                      CasoTunel{"DoisSemEscrever", {2}, {"Solicitar"}, "0"}),
    [](const ::testing::TestParamInfo<CasoTunel>& info) { return info.param.nome; });

TEST_F(CommandThreadsBrokerTest, RespostasForaDeHoraOuDeOutraInstancia) {
  Criar(10);
  Empurrar(9);
  ASSERT_TRUE(Chegam("TunelPelmora", 1));
  ResponderSolicitar(9, 0, tunelA_);
  ASSERT_TRUE(Chegam("TunelPelmora", 2));
  // In the write wait: a late "Solicitar" answer and a write answer from
  // another instance change nothing.
  ResponderSolicitar(9, 1, tunelA_);
  ResponderEscrita(9, 0, "TunelB-" + sufixo_);
  // Waiting for the log line proves that the foreign answer has been handled. Without it, the
  // count of states below could be taken too early and prove nothing.
  ASSERT_TRUE(Servir([&] {
    return LogTem("ProcessarEscrever [" + serie_ + ".9] - Resposta de [TunelB-" + sufixo_ + "] ignorada (Receiver [" +
                  tunelA_ + "])");
  }));
  EXPECT_EQ(servicos_->Quantos("DBClient"), 1u);  // only "E"
  // A result other than 0 from the right instance ends the command with the time of a new attempt,
  // here two minutes on.
  ResponderEscrita(9, 7, tunelA_);
  ASSERT_TRUE(Chegam("DBClient", 2));
  EXPECT_EQ(Corpos("DBClient"), (std::vector<std::string>{Status(9, "E"), Status(9, "X", kNovaTentativa)}));

  // After the end the thread is gone: a late answer finds nothing.
  TRegistroThreads* registro = RegistroThreads(*controle_);
  ASSERT_TRUE(registro);
  // The thread must have left the registry before the last answer is sent, or that answer could
  // still reach it.
  ASSERT_TRUE(Servir([&] { return registro->Threads().empty() && registro->ComandosVivos() == 0; }));
  ResponderEscrita(9, 0, tunelA_);
  // The late answer is logged too, which brings the lines for this write to four. The count of
  // "ignorada" stays at 1, so it was not turned away because of its sender, and no third state
  // follows.
  ASSERT_TRUE(Servir([&] { return LogConta("ProcessarEscrever [" + serie_ + ".9]") == 4; }));
  EXPECT_EQ(LogConta("ignorada"), 1u);
  EXPECT_EQ(servicos_->Quantos("DBClient"), 2u);
}

TEST_F(CommandThreadsBrokerTest, TunelQueNaoRespondeAEscrita) {
  // Two seconds keep the wait short, as the write is left unanswered on purpose.
  Criar(2);
  Empurrar(10, kModeloJson, "11");  // the mobile tunnel
  ASSERT_TRUE(Chegam("TunelMobilePelmora", 1));
  ResponderSolicitar(10, 0, tunelA_);
  ASSERT_TRUE(Chegam("TunelMobilePelmora", 3));  // the write, then the notice to that instance alone
  const test::RawFrame aviso = servicos_->Frames("TunelMobilePelmora")[2];
  VerificarCabecalhos(aviso, "TunelMobilePelmora", "InformarTimeOutServidor", tunelA_);
  EXPECT_EQ(aviso.body, R"({"NumeroSerie":")" + serie_ + R"(","CodigoComando":10})");
  ASSERT_TRUE(Chegam("DBClient", 2));
  // The time-out ends the command with a TempoTimeout of 0, so no new attempt is set, unlike after
  // a result of 7.
  EXPECT_EQ(Corpos("DBClient"), (std::vector<std::string>{Status(10, "E"), Status(10, "X")}));
  EXPECT_TRUE(LogTem("Finalizando por TimeOut Thread do Comando [" + serie_ + ", 10]"));
  EXPECT_EQ(servicos_->Quantos("TunelPelmora"), 0u);
}

// Without any answer the command ends by itself after 2 seconds. The request is not repeated, and
// no time-out notice follows, as no instance has answered that could be told.
TEST_F(CommandThreadsBrokerTest, TunelQueNuncaResponde) {
  Criar(2);
  Empurrar(11);
  ASSERT_TRUE(Chegam("DBClient", 2));
  EXPECT_EQ(Corpos("DBClient"), (std::vector<std::string>{Status(11, "E"), Status(11, "X")}));
  EXPECT_EQ(servicos_->Funcoes("TunelPelmora"), std::vector<std::string>{"Solicitar"});
  EXPECT_TRUE(LogTem("ThreadProcessador.Execute[" + serie_ + ", 11] - Solicitar Tunel - Recusado"));
}

// A packet "n of m" of an alarm download as the device sends it.
std::string Pacote(int n, int m, const std::string& payload) {
  // Number, total and payload length take two bytes each, and the length counts bytes: "p1"
  // followed by $80 gives 3.
  return std::string("[f") + IntParaBytes2(n) + IntParaBytes2(m) + IntParaBytes2(static_cast<int32_t>(payload.size())) +
         "--" + payload;
}

TEST_F(CommandThreadsBrokerTest, AcumularEmOrdemCompleta) {
  Criar(10);
  for (int n = 1; n <= 3; ++n) {
    // The byte $80 at the end of each payload checks that the passage through JSON also works for
    // bytes beyond ASCII.
    Acumular(Pacote(n, 3, "p" + std::to_string(n) + "\x80"), std::to_string(n) + " de 3");
    // The next packet waits until this one is logged as inserted, so the packets are taken in the
    // order 1, 2, 3.
    ASSERT_TRUE(Servir([&] { return LogConta(A("PosiçãoInserida = "_ansi) + std::to_string(n)) == 1; }));
  }
  ASSERT_TRUE(Chegam("DBClient", 1));
  // The server's own download reports under its counter's code.
  EXPECT_EQ(Corpos("DBClient"), std::vector<std::string>{Status(1, "X")});
  EXPECT_TRUE(LogTem("AcumularBaixaHistorico[" + serie_ + ".1] -> *** RESUME *** Pacote atual = Pacote Total"));
}

TEST_F(CommandThreadsBrokerTest, AcumularForaDeOrdemEsperaOutroDois) {
  Criar(10);
  Acumular(Pacote(2, 3, "b"), "2 de 3");
  // A download starts with packet 1. Packet 2 finds no thread, is not kept, and has to be sent
  // again at the end.
  ASSERT_TRUE(Servir([&] { return LogTem("Acumular[" + serie_ + A(", 14, 0].Thread Não Existe"_ansi)); }));
  Acumular(Pacote(1, 3, "a"), "1 de 3");
  ASSERT_TRUE(Servir([&] { return LogConta(A("PosiçãoInserida = 1"_ansi)) == 1; }));
  Acumular(Pacote(3, 3, "c"), "3 de 3");
  // The position counts the packets taken in, not their numbers: packet 3 comes second and gets
  // position 2.
  ASSERT_TRUE(Servir([&] { return LogConta(A("PosiçãoInserida = 2"_ansi)) == 1; }));
  // 4 of 3 is discarded and starts nothing.
  Acumular(Pacote(4, 3, "d"), "4 de 3");
  ASSERT_TRUE(Servir([&] { return LogTem("DESCARTADO Identificador Comando = 246"); }));
  // Checked after the discard has been logged, when packets 1 and 3 are in and 2 is still lacking,
  // so the download must not have ended yet.
  EXPECT_EQ(servicos_->Quantos("DBClient"), 0u);
  EXPECT_FALSE(LogTem("*** RESUME ***"));
  Acumular(Pacote(2, 3, "b"), "2 de 3");
  // The repeated packet 2 fills the gap, and the download ends just as it does when the packets
  // come in order.
  ASSERT_TRUE(Chegam("DBClient", 1));
  EXPECT_EQ(Corpos("DBClient"), std::vector<std::string>{Status(1, "X")});
}

}  // namespace
}  // namespace norvex
