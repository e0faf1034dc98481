/*
 * Drives a communication manager against a fake broker: its reader and writer threads are started,
 * replaced and stopped, and messages are held, sent or dropped along the way. The manager reads
 * and sleeps on a hand-moved clock, so its long waits pass at once, while the threads run for
 * real. Where the order of events matters, a test closes a gate that holds the threads at their
 * pauses, breaks or queues something, then opens it again. Results come from the broker's record
 * of sent bodies, the captured logs and the manager's counters.
 */
#include "messaging/uGerenteComunicacao.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "messaging/StompThreadsTestSupport.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Win1252.h"

namespace norvex {
namespace {

using namespace norvex::literals;
std::string A(std::string_view ansi) { return std::string(ansi); }

class GerenteTest : public ::testing::Test {
 protected:
  // The manager's sleep moves the same clock it reads, so a wait of a minute ends at once and
  // still looks like a minute to it; dormido_ keeps the sum. The threads' pauses go to portao_
  // instead, which lets a test stop a thread at a known point.
  void SetUp() override {
    broker_ = std::make_shared<test::BrokerFalso>();
    TAmbienteGerente ambiente;
    ambiente.Agora = [this] { return relogio_.Agora(); };
    ambiente.Dormir = [this](uint32_t ms) {
      dormido_ += ms;
      relogio_.Avancar(ms);
    };
    ambiente.Threads.Agora = [] { return EncodeDateTime(2026, 12, 14, 15, 41, 22, 0); };
    ambiente.Threads.CriarCliente = broker_->Fabrica();
    ambiente.Threads.Dormir = portao_.Pausa();
    gerente_ = TGerenteComunicacao::Criar(ambiente);
    // As the controller sets them.
    logEscritor_.Logger()->SetDiretorio("Logs\\ActiveMQ\\Escritor\\");
    logLeitor_.Logger()->SetDiretorio("Logs\\ActiveMQ\\Leitor\\");
  }
  // The gate opens first because a thread held at it could not end, and the wait below would run
  // to its limit. The threads must be gone before the fixture is, since they use its gate, broker
  // and loggers.
  void TearDown() override {
    portao_.Abrir();
    gerente_->EncerrarComunicacao();
    EXPECT_TRUE(TThread::WaitForAll(10000));
  }

  // Without a reader class the manager runs a writer alone, which leaves a single thread to hold
  // at the gate.
  void Iniciar(bool comLeitor = true) {
    gerente_->IniciarComunicacao(comLeitor ? ClasseSolicitacoes<TProcessarSolicitacoes>() : TClasseSolicitacoes(),
                                 "SerialTeste", "Srv", "host", 61613, 60000, logEscritor_.Logger(),
                                 logLeitor_.Logger());
  }
  // Surroundings for a manager of a test's own: the fixture's clock, the
  // given fake broker and, when given, a gate for the threads' pauses.
  TAmbienteGerente AmbienteCom(test::BrokerFalso& broker, test::Portao* portao = nullptr) {
    // Sleeps made here are not added to dormido_. The functions capture the fixture, so a manager
    // built from them must not be used after the test ends.
    TAmbienteGerente ambiente;
    ambiente.Agora = [this] { return relogio_.Agora(); };
    ambiente.Dormir = [this](uint32_t ms) { relogio_.Avancar(ms); };
    ambiente.Threads.CriarCliente = broker.Fabrica();
    if (portao) ambiente.Threads.Dormir = portao->Pausa();
    return ambiente;
  }
  // Closes the gate and waits until that many threads wait at it.
  void Reter(test::Portao& portao, int threads) {
    portao.Fechar();
    // A fatal assertion in a helper returns from the helper alone, so callers wrap this in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    ASSERT_TRUE(test::Eventually([&] { return portao.Esperando() >= threads; }));
  }

  std::shared_ptr<test::BrokerFalso> broker_;
  test::RelogioManual relogio_;
  uint64_t dormido_ = 0;  // ms the manager slept
  test::LoggerCapturado logEscritor_{"gerente-escritor"};
  test::LoggerCapturado logLeitor_{"gerente-leitor"};
  std::shared_ptr<TGerenteComunicacao> gerente_;
  test::Portao portao_;  // the threads' pauses
};

TEST_F(GerenteTest, StartCreatesReaderAndWriter) {
  EXPECT_FALSE(gerente_->ComunicacaoAtiva());
  Iniciar();
  // With no earlier start to measure from, the first one is not braked.
  EXPECT_EQ(0u, dormido_);
  ASSERT_TRUE(gerente_->Leitor());
  ASSERT_TRUE(gerente_->Escritor());
  EXPECT_TRUE(gerente_->ComunicacaoAtiva());
  EXPECT_EQ("SerialTeste", gerente_->TopicoProprio());
  EXPECT_EQ("logLeitorSrv_", logLeitor_.Logger()->Prefixo());
  EXPECT_EQ("logEscritorSrv_", logEscritor_.Logger()->Prefixo());
  // The backslashes set in SetUp come back as forward slashes, with the manager's own topic added
  // as the last folder.
  EXPECT_EQ("Logs/ActiveMQ/Leitor/SerialTeste/", logLeitor_.Logger()->Diretorio());
  EXPECT_EQ("Logs/ActiveMQ/Escritor/SerialTeste/", logEscritor_.Logger()->Diretorio());
}

TEST_F(GerenteTest, ASecondStartWithin30SecondsStopsBothAndWaitsAMinute) {
  Iniciar();
  // Holding these references keeps the old objects alive, so a new one cannot take over their
  // address and the EXPECT_NE checks below really mean another object.
  auto leitor = gerente_->Leitor();
  auto escritor = gerente_->Escritor();
  relogio_.Avancar(30000);  // still within 30 whole seconds
  Iniciar();
  EXPECT_TRUE(leitor->Terminated());
  EXPECT_TRUE(escritor->Terminated());
  // The wait may overshoot the minute by less than 334 ms, which leaves room for sleeping it in
  // short pieces.
  EXPECT_GE(dormido_, 60000u);
  EXPECT_LT(dormido_, 60000u + 334u);
  EXPECT_NE(leitor, gerente_->Leitor());
  EXPECT_NE(escritor, gerente_->Escritor());
  // The two logs are added up, so the check is on two lines in total, not on one in each log.
  EXPECT_EQ(2, logLeitor_.ContarExatas(A("Término forçado pelo Gerenciador de Comunicação"_ansi)) +
                   logEscritor_.ContarExatas(A("Término forçado pelo Gerenciador de Comunicação"_ansi)));

  // Past the brake, an active pair is left as it is.
  dormido_ = 0;
  leitor = gerente_->Leitor();
  escritor = gerente_->Escritor();
  // 31 s and not 30, because exactly 30000 ms still counted as too soon above.
  relogio_.Avancar(31000);
  Iniciar();
  EXPECT_EQ(0u, dormido_);
  EXPECT_EQ(leitor, gerente_->Leitor());
  EXPECT_EQ(escritor, gerente_->Escritor());
}

// The brake for a caller that waits on its own: it stops both at once and
// gives the wait (rounded up), the start made once the wait is 0 neither
// sleeps nor brakes again; past 30 s nothing is braked.
TEST_F(GerenteTest, TheBrakeWithoutTheWaitGivesTheWaitAndTheStartAfterItDoesNotBrakeAgain) {
  Iniciar();
  auto leitor = gerente_->Leitor();
  auto escritor = gerente_->Escritor();
  relogio_.Avancar(20000);
  // A start only 20 s old gives no wait by itself; there is one to report once FrearInicio has
  // braked.
  EXPECT_EQ(0u, gerente_->EsperaInicioMs());
  EXPECT_EQ(60001u, gerente_->FrearInicio());
  EXPECT_TRUE(leitor->Terminated());
  EXPECT_TRUE(escritor->Terminated());
  relogio_.Avancar(59999);
  // Of the 60000 ms, 59999 have passed: 1 ms remains and 2 is given. With the next millisecond
  // nothing remains and the answer is 0, not 1, so a caller that polls until 0 does get there.
  EXPECT_EQ(2u, gerente_->EsperaInicioMs());
  relogio_.Avancar(1);
  EXPECT_EQ(0u, gerente_->EsperaInicioMs());
  Iniciar();
  EXPECT_EQ(0u, dormido_);
  EXPECT_NE(leitor, gerente_->Leitor());
  EXPECT_TRUE(gerente_->ComunicacaoAtiva());

  relogio_.Avancar(31000);
  leitor = gerente_->Leitor();
  EXPECT_EQ(0u, gerente_->FrearInicio());
  EXPECT_FALSE(leitor->Terminated());
  Iniciar();
  EXPECT_EQ(0u, dormido_);
  EXPECT_EQ(leitor, gerente_->Leitor());
}

TEST_F(GerenteTest, AnInactiveAnswerDelaysTheNextStartByOneSecond) {
  Iniciar();
  // 40 s is past the 30 s brake, so the sleep measured below can only be the one-second delay and
  // not the minute.
  relogio_.Avancar(40000);
  broker_->Derrubar();
  EXPECT_FALSE(gerente_->ComunicacaoAtiva());
  // The writer is still referenced although communication is inactive; the next start has to
  // replace it rather than keep it.
  auto escritor = gerente_->Escritor();
  Iniciar();
  EXPECT_GE(dormido_, 1000u);
  EXPECT_LT(dormido_, 1000u + 334u);
  EXPECT_NE(escritor, gerente_->Escritor());
  EXPECT_TRUE(escritor->Terminated());  // a replaced writer is told to stop
}

TEST_F(GerenteTest, AFailedConnectionRaisesAndTheNextStartTriesAgain) {
  // The count wears off: one connection fails and the later start gets through without a reset.
  // Elsewhere -1 keeps connections failing until it is set back to 0.
  broker_->falharConexoes = 1;
  EXPECT_THROW(Iniciar(), EStompError);
  // A start that raises leaves neither thread behind, not even the one whose connection might have
  // worked.
  EXPECT_FALSE(gerente_->Leitor());
  EXPECT_FALSE(gerente_->Escritor());
  relogio_.Avancar(31000);
  Iniciar();
  EXPECT_TRUE(gerente_->ComunicacaoAtiva());
}

TEST_F(GerenteTest, QueuedMessagesPassToTheNextWriterInOrder) {
  struct Caso {
    const char* nome;
    bool terminaSozinho;  // the old writer ends by itself before the new one comes
  };
  for (const Caso& c : {Caso{"replaced while it runs", false}, Caso{"ended by itself", true}}) {
    SCOPED_TRACE(c.nome);
    auto broker = std::make_shared<test::BrokerFalso>();
    test::Portao portao;
    auto gerente = TGerenteComunicacao::Criar(AmbienteCom(*broker, &portao));
    gerente->IniciarComunicacao({}, "SerialTeste", "Srv", "host", 1, 0, logEscritor_.Logger(), logLeitor_.Logger());
    auto antigo = gerente->Escritor();

    // Held at its pause, the writer cannot notice the lost connection or send anything, so all
    // three messages are sure to be in its queue when they are counted.
    ASSERT_NO_FATAL_FAILURE(Reter(portao, 1));
    broker->falharConexoes = -1;
    broker->Derrubar();
    for (const char* corpo : {"1", "2", "3"}) gerente->EnviarTexto("", "T", "F", corpo);
    EXPECT_EQ(3, antigo->QuantidadeItens());
    if (c.terminaSozinho) {
      // Let through, the writer finds no broker and ends. Its three unsent messages move to the
      // manager, which holds them until a writer comes.
      portao.Abrir();
      ASSERT_TRUE(antigo->WaitFor(10000));
      EXPECT_FALSE(gerente->Escritor());
      EXPECT_EQ(3, gerente->ItensGuardados());
      // Closed again so that the next writer also stops at its pause and "4" can be queued while
      // it is there.
      portao.Fechar();
    }
    broker->falharConexoes = 0;
    relogio_.Avancar(31000);
    gerente->IniciarComunicacao({}, "SerialTeste", "Srv", "host", 1, 0, logEscritor_.Logger(), logLeitor_.Logger());
    ASSERT_NE(antigo, gerente->Escritor());
    // Nothing is left with the manager in either case, even though in the first one the old writer
    // is still stuck at the gate. The three messages are already ahead when "4" is sent.
    EXPECT_EQ(0, gerente->ItensGuardados());
    gerente->EnviarTexto("", "T", "F", "4");
    portao.Abrir();
    ASSERT_TRUE(test::Eventually([&] { return broker->Enviados().size() >= 4; }));
    // The whole list is compared, so a message sent twice by the old and the new writer would show
    // up here as well as a lost one.
    EXPECT_EQ((std::vector<std::string>{"1", "2", "3", "4"}), broker->CorposEnviados());
    ASSERT_TRUE(antigo->WaitFor(10000));
    gerente->EncerrarComunicacao();
  }
}

TEST_F(GerenteTest, AThreadThatEndsAfterItsSuccessorLeavesTheSuccessorInPlace) {
  Iniciar();
  auto leitor = gerente_->Leitor();
  auto escritor = gerente_->Escritor();
  ASSERT_NO_FATAL_FAILURE(Reter(portao_, 1));  // the old writer cannot end before the new one is there
  // ForcarTermino only asks a thread to stop; the writer held at the gate stays alive until the
  // gate opens, which is after the new pair is in place.
  leitor->ForcarTermino();
  escritor->ForcarTermino();
  relogio_.Avancar(31000);
  Iniciar();
  auto novoLeitor = gerente_->Leitor();
  auto novoEscritor = gerente_->Escritor();
  ASSERT_NE(leitor, novoLeitor);
  ASSERT_NE(escritor, novoEscritor);
  portao_.Abrir();
  ASSERT_TRUE(leitor->WaitFor(10000));
  ASSERT_TRUE(escritor->WaitFor(10000));
  EXPECT_EQ(novoLeitor, gerente_->Leitor());
  EXPECT_EQ(novoEscritor, gerente_->Escritor());
  // However late the old reader's end comes, the successor stays.
  gerente_->AoFinalizarThreadStomp(leitor.get());
  EXPECT_EQ(novoLeitor, gerente_->Leitor());
  // The current ones clear their references as they end.
  gerente_->PararComunicacao();
  ASSERT_TRUE(novoLeitor->WaitFor(10000));
  ASSERT_TRUE(novoEscritor->WaitFor(10000));
  EXPECT_FALSE(gerente_->Leitor());
  EXPECT_FALSE(gerente_->Escritor());
}

TEST_F(GerenteTest, SendHelpersBuildTheBody) {
  struct Caso {
    const char* nome;
    std::function<void(TGerenteComunicacao&)> enviar;
    std::string destino;
    std::string corpo;
  };
  // As a number this is 46370 days plus 15:41:22, which is 56482 of 86400 seconds or 0.6537268519
  // of a day. That gives the 46370.6537268519 expected for an ordinary topic, while the bridge
  // topic gets the date as text.
  const TDateTime data = EncodeDateTime(2026, 12, 14, 15, 41, 22, 0);
  // Each destination is the topic with "/topic/norvex." in front. An empty message gives an empty
  // body, not an object with an empty "Mensagem", and ready text passes through unchanged.
  const std::vector<Caso> casos = {
      {"ready text", [](TGerenteComunicacao& g) { g.EnviarTexto("", "DBDispositivos", "F", "{\"x\":1}"); },
       "/topic/norvex.DBDispositivos", "{\"x\":1}"},
      {"empty message", [](TGerenteComunicacao& g) { g.EnviarMensagem("", "DBDispositivos", "F", ""); },
       "/topic/norvex.DBDispositivos", ""},
      {"message", [](TGerenteComunicacao& g) { g.EnviarMensagem("", "DBDispositivos", "F", "abc"); },
       "/topic/norvex.DBDispositivos", "{\"Mensagem\":\"abc\"}"},
      {"parameters",
       [](TGerenteComunicacao& g) { g.EnviarParametros("", "DBDispositivos", "F", {"A", "B"}, {Variant(5), Variant("x")}); },
       "/topic/norvex.DBDispositivos", "{\"A\":5,\"B\":\"x\"}"},
      {"date to the bridge",
       [data](TGerenteComunicacao& g) {
         g.EnviarParametros("", "DBClient.Bridge.X", "F", {"D"}, {Variant::FromDateTime(data)});
       },
       "/topic/norvex.DBClient.Bridge.X", "{\"D\":\"2026-12-14 15:41:22\"}"},
      {"date elsewhere",
       [data](TGerenteComunicacao& g) { g.EnviarParametros("", "DBDispositivos", "F", {"D"}, {Variant::FromDateTime(data)}); },
       "/topic/norvex.DBDispositivos", "{\"D\":46370.6537268519}"},
  };
  Iniciar();
  for (const Caso& c : casos) {
    // Taking the count first and waiting for exactly one more makes sure that back() is this
    // case's frame and not the one before it.
    const size_t antes = broker_->Enviados().size();
    c.enviar(*gerente_);
    ASSERT_TRUE(test::Eventually([&] { return broker_->Enviados().size() == antes + 1; })) << c.nome;
    const test::BrokerFalso::Envio envio = broker_->Enviados().back();
    EXPECT_EQ(c.destino, envio.destino) << c.nome;
    EXPECT_EQ(c.corpo, envio.corpo) << c.nome;
    // The reply topic is expected as the third header; at() throws if there are fewer.
    EXPECT_EQ((StompHeader{"TopicoResposta", "SerialTeste"}), envio.cabecalhos.at(2)) << c.nome;
  }
  // A count mismatch raises and sends nothing.
  EXPECT_THROW(gerente_->EnviarParametros("", "DBDispositivos", "F", {"A", "B", "C"}, {Variant(1), Variant(2)}),
               EExternalException);
  EXPECT_EQ(casos.size(), broker_->Enviados().size());
}

TEST_F(GerenteTest, SendsWithoutAWriterAreHeldForTheNextOneInOrder) {
  struct Caso {
    const char* nome;
    bool escritorParando;  // a writer exists but was asked to stop (else none exists yet)
  };
  for (const Caso& c : {Caso{"no writer yet", false}, Caso{"writer asked to stop", true}}) {
    SCOPED_TRACE(c.nome);
    auto broker = std::make_shared<test::BrokerFalso>();
    test::Portao portao;
    auto gerente = TGerenteComunicacao::Criar(AmbienteCom(*broker, &portao));
    auto iniciar = [&] {
      // Moving the clock past 30 s before each start keeps the brake out of this test, also for
      // the second start.
      relogio_.Avancar(31000);
      gerente->IniciarComunicacao({}, "SerialTeste", "Srv", "host", 1, 0, logEscritor_.Logger(), logLeitor_.Logger());
    };
    std::shared_ptr<TConexaoStomp> antigo;
    if (c.escritorParando) {
      iniciar();
      antigo = gerente->Escritor();
      ASSERT_NO_FATAL_FAILURE(Reter(portao, 1));  // it cannot end before the test lets it
      gerente->EnviarTexto("", "T", "F", "0");     // still its own
      // The order matters: "0" is sent while the writer still accepts messages and stays in its
      // queue, and what is sent after this request goes to the manager.
      antigo->ForcarTermino();
    }
    gerente->EnviarTexto("", "T", "F", "1");
    gerente->EnviarMensagem("", "T", "F", "2");
    gerente->EnviarParametros("", "T", "F", {"N"}, {Variant(3)});
    // The "0" is not among these three, since it is still in the old writer's queue.
    EXPECT_EQ(3, gerente->ItensGuardados());
    // A count mismatch still raises, and nothing is held for it.
    EXPECT_THROW(gerente->EnviarParametros("", "T", "F", {"A"}, {}), EExternalException);
    EXPECT_EQ(3, gerente->ItensGuardados());
    if (c.escritorParando) {
      portao.Abrir();
      ASSERT_TRUE(antigo->WaitFor(10000));
      // The ending writer hands over its "0", making 1 + 3 = 4. It has to go in front of the held
      // ones because it was sent first; added at the end it would reach the broker after "3".
      EXPECT_EQ(4, gerente->ItensGuardados());  // its own first
      portao.Fechar();
    }
    iniciar();
    EXPECT_EQ(0, gerente->ItensGuardados());
    gerente->EnviarTexto("", "T", "F", "4");
    portao.Abrir();
    // Held messages keep the body built when they were sent: plain text, the "Mensagem" object and
    // the parameter object.
    std::vector<std::string> esperados = {"1", "{\"Mensagem\":\"2\"}", "{\"N\":3}", "4"};
    if (c.escritorParando) esperados.insert(esperados.begin(), "0");
    ASSERT_TRUE(test::Eventually([&] { return broker->QuantosEnviados() >= static_cast<int>(esperados.size()); }));
    EXPECT_EQ(esperados, broker->CorposEnviados());
    gerente->EncerrarComunicacao();
  }
}

TEST_F(GerenteTest, TheBoundWaitsBrieflyForRoomThenDropsWithACountedLine) {
  struct Caso {
    const char* nome;
    int mensagens;
    int64_t bytes;
  };
  // Each message takes "T", "F" and its one-byte body (no reader: no own topic): 3 bytes.
  for (const Caso& c : {Caso{"messages", 2, 0}, Caso{"bytes", 0, 6}}) {
    SCOPED_TRACE(c.nome);
    test::LoggerCapturado log("limite");
    auto broker = std::make_shared<test::BrokerFalso>();
    TAmbienteGerente ambiente = AmbienteCom(*broker);
    // A limit of 0 means the default, as the expected lines show: 100000 messages or 268435456
    // bytes (256 MB). So each case reaches just one of the two limits, and 6 bytes at 3 per
    // message leaves room for two.
    ambiente.LimiteMensagens = c.mensagens;
    ambiente.LimiteBytes = c.bytes;
    ambiente.EsperaLimiteMs = 20;
    auto gerente = TGerenteComunicacao::Criar(ambiente);
    // A writer that ends at once leaves the logger and the own topic behind.
    broker->falharConexoes = 0;
    relogio_.Avancar(31000);
    gerente->IniciarComunicacao({}, "SerialTeste", "Srv", "host", 1, 0, log.Logger(), logLeitor_.Logger());
    // Set only after the start, which needs a working connection.
    broker->falharConexoes = -1;
    gerente->Escritor()->ForcarTermino();
    // Until the writer is gone, a message could still be sent and make room, and the counts below
    // would vary.
    ASSERT_TRUE(test::Eventually([&] { return !gerente->Escritor(); }));
    // "a" and "b" fill the limit. "c" and "d" each wait up to 20 ms for room that never comes and
    // are then dropped, each with its own line and a running total.
    for (const char* corpo : {"a", "b", "c", "d"}) gerente->EnviarTexto("", "T", "F", corpo);
    EXPECT_EQ(2, gerente->ItensGuardados());
    EXPECT_EQ((std::vector<std::string>{
                  c.mensagens ? "Limite de mensagens pendentes atingido [2 mensagens, 268435456 bytes] - mensagem "
                                "descartada [T - F] - total descartadas: 1"
                              : "Limite de mensagens pendentes atingido [100000 mensagens, 6 bytes] - mensagem "
                                "descartada [T - F] - total descartadas: 1",
                  c.mensagens ? "Limite de mensagens pendentes atingido [2 mensagens, 268435456 bytes] - mensagem "
                                "descartada [T - F] - total descartadas: 2"
                              : "Limite de mensagens pendentes atingido [100000 mensagens, 6 bytes] - mensagem "
                                "descartada [T - F] - total descartadas: 2"}),
              log.Com("Limite de mensagens pendentes"));
    broker->falharConexoes = 0;
    relogio_.Avancar(31000);
    gerente->IniciarComunicacao({}, "SerialTeste", "Srv", "host", 1, 0, log.Logger(), logLeitor_.Logger());
    // Pending covers messages written but not yet confirmed, so 0 means the broker has confirmed
    // both.
    ASSERT_TRUE(test::Eventually([&] { return gerente->MensagensPendentes() == 0; }));
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), broker->CorposEnviados());
    gerente->EncerrarComunicacao();
  }
}

TEST_F(GerenteTest, ASenderAtTheBoundGoesOnWhenRoomComesInTime) {
  auto broker = std::make_shared<test::BrokerFalso>();
  // With receipts held back, a written message stays unconfirmed for as long as the test needs.
  broker->reterRecibos = true;
  TAmbienteGerente ambiente = AmbienteCom(*broker);
  ambiente.LimiteMensagens = 1;
  // Far longer than the test should take, so the second sender goes on because room came and not
  // because its wait ran out.
  ambiente.EsperaLimiteMs = 30000;
  auto gerente = TGerenteComunicacao::Criar(ambiente);
  gerente->IniciarComunicacao({}, "SerialTeste", "Srv", "host", 1, 0, logEscritor_.Logger(), logLeitor_.Logger());
  gerente->EnviarTexto("", "T", "F", "a");
  ASSERT_TRUE(test::Eventually([&] { return broker->QuantosEnviados() == 1; }));
  // "a" is written, not confirmed: it still takes the only room.
  std::thread remetente([&] { gerente->EnviarTexto("", "T", "F", "b"); });
  // Three more receipt waits show that the writer kept running for a while after the second sender
  // started, and "b" was still not written. This gives the check below some time to fail without a
  // fixed sleep.
  const int esperas = broker->EsperasRecibo();
  ASSERT_TRUE(test::Eventually([&] { return broker->EsperasRecibo() >= esperas + 3; }));
  EXPECT_EQ(1, broker->QuantosEnviados());
  // The receipt for "a" frees the only place; the blocked sender then queues "b" and returns.
  broker->SoltarRecibos();
  remetente.join();
  ASSERT_TRUE(test::Eventually([&] { return gerente->MensagensPendentes() == 0; }));
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), broker->CorposEnviados());
  EXPECT_EQ(0, logEscritor_.Contar("Limite de mensagens pendentes"));
  gerente->EncerrarComunicacao();
}

TEST_F(GerenteTest, TheProcessStopCountsWhatIsLost) {
  Iniciar(false);
  // The writer waits at its pause while the broker goes away and the two
  // messages are queued, so both reach its queue before it notices.
  ASSERT_NO_FATAL_FAILURE(Reter(portao_, 1));
  // Connections are made to fail before the broker drops, so the writer cannot reconnect and send
  // the two messages.
  broker_->falharConexoes = -1;
  broker_->Derrubar();
  gerente_->EnviarTexto("", "T", "F", "1");
  gerente_->EnviarTexto("", "T", "F", "2");
  portao_.Abrir();
  // The writer has ended and handed its queue to the manager, so the stop finds the messages
  // there. TearDown stops the same manager a second time.
  ASSERT_TRUE(test::Eventually([&] { return gerente_->ItensGuardados() == 2; }));
  gerente_->EncerrarComunicacao();
  EXPECT_EQ(1, logEscritor_.ContarExatas(A("Encerrando comunicação - [2] mensagens não enviadas descartadas"_ansi)));
  EXPECT_EQ(0, gerente_->ItensGuardados());
}

TEST_F(GerenteTest, TheStopCountsExactlyWhatIsLostAndWritesNothingOfItAfterwards) {
  auto broker = std::make_shared<test::BrokerFalso>();
  // The writer gets stuck on the wire in the middle of the stream.
  broker->aoEnviar = [b = broker.get()](const std::string& corpo) {
    if (corpo == "m100") b->segurarEnvios = true;
  };
  TAmbienteGerente ambiente = AmbienteCom(*broker);
  // The stuck writer would not end in time, so the stop gives up on it after 100 ms and has to
  // settle the count while the thread still exists.
  ambiente.EsperaEncerramentoMs = 100;
  auto gerente = TGerenteComunicacao::Criar(ambiente);
  gerente->IniciarComunicacao({}, "SerialTeste", "Srv", "host", 1, 0, logEscritor_.Logger(), logLeitor_.Logger());
  constexpr int kMensagens = 1000;
  for (int i = 0; i < kMensagens; ++i) gerente->EnviarTexto("", "T", "F", "m" + std::to_string(i));
  ASSERT_TRUE(test::Eventually([&] { return broker->EnviosSegurados() == 1; }));

  gerente->EncerrarComunicacao();
  // Read straight after the stop and again when all threads have ended: a message counted as lost
  // must not be written later by the released writer.
  const int escritos = broker->QuantosEnviados();
  ASSERT_TRUE(TThread::WaitForAll(10000));
  EXPECT_EQ(escritos, broker->QuantosEnviados());
  const int perdidos = kMensagens - broker->FramesConfirmados();
  // What was confirmed and read is not counted; receipts that came after
  // the last read, and the frames before "m100" in its transaction (never
  // committed), still count as lost.
  EXPECT_LT(perdidos, kMensagens - 100 + kFramesPorLeituraRecibosStomp + kFramesPorEscritaStomp);
  EXPECT_EQ(1, logEscritor_.ContarExatas(
                   Format(A("Encerrando comunicação - [%d] mensagens não enviadas descartadas"_ansi), {perdidos})));
  // After the stop a message is dropped with its line, never held.
  gerente->EnviarTexto("", "T", "Tarde", "x");
  EXPECT_EQ(0, gerente->ItensGuardados());
  // The total starts at 1, so it does not include the messages counted at the stop.
  EXPECT_EQ(1, logEscritor_.ContarExatas(
                   A("Comunicação encerrada - mensagem descartada [T - Tarde] - total descartadas: 1"_ansi)));
}

TEST_F(GerenteTest, EightSendersStarveNeitherTheWritersEndNorTheNextStart) {
  // Eight threads send 2 MB bodies in a loop while the writer ends: its end
  // handling, and the start that follows, each complete within 5 s.
  constexpr int kLimiteMs = 5000;
  auto broker = std::make_shared<test::BrokerFalso>();
  // Bodies are counted but not kept, or the broker would pile up megabytes for every send.
  broker->guardarEnvios = false;
  test::LoggerCapturado log("fome");
  log.Logger()->SetLogLevel(stError);  // keeps the bodies out of the files
  TAmbienteGerente ambiente = AmbienteCom(*broker);
  // Room for 31 of the 2 MB bodies, not 32, because the names and the JSON around each text take a
  // few bytes more. Eight looping senders can therefore run into the limit and wait there while
  // the writer ends.
  ambiente.LimiteBytes = 64ll * 1024 * 1024;
  auto gerente = TGerenteComunicacao::Criar(ambiente);
  auto iniciar = [&] {
    relogio_.Avancar(31000);
    gerente->IniciarComunicacao({}, "SerialTeste", "Srv", "host", 1, 0, log.Logger(), logLeitor_.Logger());
  };
  iniciar();
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer makes every byte copied many times dearer: smaller
  // bodies still keep eight builders busy while the writer ends.
  const std::string grande(256 * 1024, 'x');
#else
  const std::string grande(2 * 1024 * 1024, 'x');
#endif
  std::atomic<bool> parar{false};
  std::vector<std::thread> remetentes;
  // Called on the early exit too, since destroying a thread that has not been joined ends the
  // program.
  auto pararRemetentes = [&] {
    parar = true;
    for (std::thread& t : remetentes)
      if (t.joinable()) t.join();
  };
  for (int r = 0; r < 8; ++r)
    remetentes.emplace_back([&] {
      while (!parar) gerente->EnviarParametros("", "T", "F", {"Texto"}, {Variant(grande)});
    });
  if (!test::Eventually([&] { return broker->QuantosEnviados() >= 16; }, 120000)) {
    pararRemetentes();
    gerente->EncerrarComunicacao();
    FAIL() << "the writer sent fewer than 16 bodies";
  }

  // The limit is on real time, so this uses the system's steady clock and not the hand-moved one.
  const auto inicioFim = std::chrono::steady_clock::now();
  gerente->Escritor()->ForcarTermino();
  const bool fimTratado = test::Eventually([&] { return !gerente->Escritor(); }, kLimiteMs);
  const auto duracaoFim = std::chrono::steady_clock::now() - inicioFim;
  const auto inicioPartida = std::chrono::steady_clock::now();
  if (fimTratado) iniciar();
  const auto duracaoPartida = std::chrono::steady_clock::now() - inicioPartida;
  // Both durations are taken by now, so joining the senders does not count. The checks come
  // afterwards so that the threads are joined whatever the result.
  pararRemetentes();
  EXPECT_TRUE(fimTratado);
  EXPECT_LT(duracaoFim, std::chrono::milliseconds(kLimiteMs));
  EXPECT_LT(duracaoPartida, std::chrono::milliseconds(kLimiteMs));
  EXPECT_TRUE(gerente->Escritor());
  gerente->EncerrarComunicacao();
}

TEST(AjustarDiretorioLog, AddsTheFolderOnce) {
  test::LoggerCapturado log("diretorio");
  log.Logger()->SetDiretorio("Logs/ActiveMQ/Leitor/");
  AjustarDiretorioLog(*log.Logger(), "SerialPelmora");
  EXPECT_EQ("Logs/ActiveMQ/Leitor/SerialPelmora/", log.Logger()->Diretorio());
  AjustarDiretorioLog(*log.Logger(), "SerialPelmora");
  // "Serial" is only part of the folder "SerialPelmora", yet that counts as present and nothing is
  // added.
  AjustarDiretorioLog(*log.Logger(), "Serial");  // occurs already
  EXPECT_EQ("Logs/ActiveMQ/Leitor/SerialPelmora/", log.Logger()->Diretorio());
  // The six characters before "fora" become four underscores, so the name adds one folder below
  // the current one and cannot climb out of it.
  AjustarDiretorioLog(*log.Logger(), "../../fora");
  EXPECT_EQ("Logs/ActiveMQ/Leitor/SerialPelmora/____fora/", log.Logger()->Diretorio());
}

}  // namespace
}  // namespace norvex
