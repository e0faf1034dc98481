#include "messaging/uConexaoStomp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "messaging/StompThreadsTestSupport.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Win1252.h"

namespace norvex {
namespace {

using namespace norvex::literals;
std::string A(std::string_view ansi) { return std::string(ansi); }

TEST(ConexaoStomp, HeadersFollowTheFrameTable) {
  struct Caso {
    const char* nome;
    TItemStomp item;
    StompHeaders esperados;
  };
  const std::string data = "03.02.2027 09:05:07.042";
  const std::vector<Caso> casos = {
      {"everything", TItemStomp("Tunel1", "DBDispositivos", "Serial", "Gravar", "{}"),
       {{"Sender", "Srv"}, {"Funcao", "Gravar"}, {"Receiver", "Tunel1"}, {"TopicoResposta", "Serial"},
        {"DataHoraEnvio", data}}},
      {"no receiver, no answer topic", TItemStomp("", "DBDispositivos", "", "Gravar", ""),
       {{"Sender", "Srv"}, {"Funcao", "Gravar"}, {"DataHoraEnvio", data}}},
      {"answer topic only", TItemStomp("", "T", "Serial", "F", "x"),
       {{"Sender", "Srv"}, {"Funcao", "F"}, {"TopicoResposta", "Serial"}, {"DataHoraEnvio", data}}},
      {"receiver only", TItemStomp("Tunel1", "T", "", "F", "x"),
       {{"Sender", "Srv"}, {"Funcao", "F"}, {"Receiver", "Tunel1"}, {"DataHoraEnvio", data}}},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(c.esperados, MontarCabecalhosStomp(c.item, "Srv", EncodeDateTime(2027, 2, 3, 9, 5, 7, 42))) << c.nome;
  }
  EXPECT_EQ("/topic/norvex.DBDispositivos", DestinoStomp("DBDispositivos"));
}

TEST(ConexaoStomp, DataHoraEnvioFormat) {
  struct Caso {
    TDateTime quando;
    const char* texto;
  };
  const std::vector<Caso> casos = {
      {EncodeDateTime(2027, 2, 3, 9, 5, 7, 42), "03.02.2027 09:05:07.042"},
      {EncodeDateTime(2026, 12, 31, 23, 59, 59, 999), "31.12.2026 23:59:59.999"},
      {EncodeDateTime(2026, 1, 1, 0, 0, 0, 0), "01.01.2026 00:00:00.000"},
  };
  for (const Caso& c : casos)
    EXPECT_EQ(c.texto, MontarCabecalhosStomp(TItemStomp("", "T", "", "F", ""), "S", c.quando).back().value);
}

TEST(ConexaoStomp, FileNamesCannotLeaveTheLogFolder) {
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"Servidor1", "Servidor1"}, {"../../etc", "____etc"}, {"a/b\\c", "a_b_c"}, {"v1.2", "v1.2"}, {"", ""}};
  for (const auto& [nome, seguro] : casos) EXPECT_EQ(seguro, NomeParaArquivo(nome)) << nome;
}

TEST(ConexaoStomp, TheQueueOfTheConfirmationsIsNamedAfterTheServer) {
  const std::string longo(300, 'a');
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"Srv", "/queue/norvex.Srv.Confirmacoes"},
      {"cortes-Serial_1.2", "/queue/norvex.cortes-Serial_5F1_2E2.Confirmacoes"},
      {"Esta\xE7\xE3o/*>", "/queue/norvex.Esta_E7_E3o_2F_2A_3E.Confirmacoes"},
      {"", "/queue/norvex..Confirmacoes"},
      {std::string(200, 'b'), "/queue/norvex." + std::string(200, 'b') + ".Confirmacoes"},
  };
  for (const auto& [nome, fila] : casos) EXPECT_EQ(fila, FilaConfirmacoesStomp(nome)) << nome;
  // Beyond 200 bytes: the first 180 and a digest of the whole name.
  const std::string fila = FilaConfirmacoesStomp(longo);
  EXPECT_EQ(0u, fila.rfind("/queue/norvex." + std::string(180, 'a') + "_", 0)) << fila;
  EXPECT_EQ(std::string("/queue/norvex.").size() + 180 + 17 + std::string(".Confirmacoes").size(), fila.size());
  EXPECT_NE(fila, FilaConfirmacoesStomp(longo + "b"));
  EXPECT_NE(fila, FilaConfirmacoesStomp(std::string(299, 'a')));
}

// A writer on the fake broker whose cycles wait for the test when asked to.
class EscritorTest : public ::testing::Test {
 protected:
  void SetUp() override { broker_ = std::make_shared<test::BrokerFalso>(); }
  void TearDown() override {
    AbrirCiclos();
    if (escritor_) {
      escritor_->Terminate();
      EXPECT_TRUE(escritor_->WaitFor(10000));
    }
  }

  TAmbienteStomp Ambiente() {
    TAmbienteStomp ambiente;
    ambiente.Agora = [] { return EncodeDateTime(2027, 2, 3, 9, 5, 7, 42); };
    ambiente.CriarCliente = broker_->Fabrica();
    ambiente.Dormir = [this](uint32_t ms) {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return !ciclosRetidos_; });
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint32_t>(ms, 5)));
    };
    return ambiente;
  }

  // The same, on a fake broker of a case's own.
  TAmbienteStomp AmbienteCom(test::BrokerFalso& broker) {
    TAmbienteStomp ambiente = Ambiente();
    ambiente.CriarCliente = broker.Fabrica();
    return ambiente;
  }

  std::shared_ptr<TConexaoStomp> Criar(TAmbienteStomp ambiente, TProcedimentoFinalizacao procedimento = {}) {
    escritor_ = TConexaoStomp::Criar("Srv", "host", 61613, log_.Logger(), std::move(procedimento), {}, ambiente);
    return escritor_;
  }

  void ReterCiclos() {
    std::lock_guard lock(mutex_);
    ciclosRetidos_ = true;
  }
  void AbrirCiclos() {
    {
      std::lock_guard lock(mutex_);
      ciclosRetidos_ = false;
    }
    cv_.notify_all();
  }

  std::shared_ptr<test::BrokerFalso> broker_;
  test::LoggerCapturado log_{"escritor"};
  std::shared_ptr<TConexaoStomp> escritor_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool ciclosRetidos_ = false;
};

TEST_F(EscritorTest, ThreeQueuedMessagesLeaveInOneCycleOldestFirst) {
  ReterCiclos();
  Criar(Ambiente());
  escritor_->Enviar("", "DBDispositivos", "Serial", "Um", "1");
  escritor_->Enviar("Tunel", "Tunel.Servico", "", "Dois", "");
  escritor_->Enviar("", "DBDispositivos", "", "Tres", "3");
  EXPECT_EQ(3, escritor_->QuantidadeItens());
  AbrirCiclos();
  ASSERT_TRUE(test::Eventually([&] { return broker_->Enviados().size() == 3; }));
  EXPECT_TRUE(test::Eventually([&] { return escritor_->QuantidadeItens() == 0; }));

  const std::vector<test::BrokerFalso::Envio> enviados = broker_->Enviados();
  EXPECT_EQ((std::vector<std::string>{"1", "", "3"}), broker_->CorposEnviados());
  EXPECT_EQ("/topic/norvex.DBDispositivos", enviados[0].destino);
  EXPECT_EQ("/topic/norvex.Tunel.Servico", enviados[1].destino);
  // One transaction, whose COMMIT asks the one receipt.
  const std::vector<test::BrokerFalso::Transacao> transacoes = broker_->Transacoes();
  ASSERT_EQ(1u, transacoes.size());
  EXPECT_EQ("1", transacoes[0].recibo);
  EXPECT_EQ(0u, transacoes[0].id.rfind("escritor-", 0)) << transacoes[0].id;
  EXPECT_EQ((StompHeaders{{"Sender", "Srv"}, {"Funcao", "Dois"}, {"Receiver", "Tunel"},
                          {"DataHoraEnvio", "03.02.2027 09:05:07.042"}, {"transaction", transacoes[0].id}}),
            enviados[1].cabecalhos);
  EXPECT_EQ((std::vector<std::string>{"Adicionar item a lista[0] [DBDispositivos - Um] 1",
                                      "Adicionar item a lista[1] [Tunel.Servico - Dois] ",
                                      "Adicionar item a lista[2] [DBDispositivos - Tres] 3"}),
            log_.Com("Adicionar item a lista"));
  EXPECT_EQ((std::vector<std::string>{
                A("Msg (1ª de 3) para [/topic/norvex.DBDispositivos].Um Destinatário [] - 1"_ansi),
                A("Msg (1ª de 2) para [/topic/norvex.Tunel.Servico].Dois Destinatário [Tunel] - "_ansi),
                A("Msg (1ª de 1) para [/topic/norvex.DBDispositivos].Tres Destinatário [] - 3"_ansi)}),
            log_.Com("Msg (1"));
}

TEST_F(EscritorTest, EnviarAfterForcarTerminoQueuesNothing) {
  ReterCiclos();
  Criar(Ambiente());
  escritor_->ForcarTermino();
  EXPECT_NO_THROW(escritor_->Enviar("", "T", "", "F", "perdida"));
  EXPECT_EQ(0, escritor_->QuantidadeItens());
  AbrirCiclos();
  ASSERT_TRUE(escritor_->WaitFor(10000));
  EXPECT_TRUE(broker_->Enviados().empty());
  EXPECT_EQ(0, log_.Contar("Adicionar item a lista"));
  EXPECT_EQ(1, log_.ContarExatas(A("Término forçado pelo Gerenciador de Comunicação"_ansi)));
  EXPECT_EQ(1, log_.ContarExatas("INICIANDO DESTROY - [0] ITENS NA LISTA"));
  EXPECT_EQ(1, log_.ContarExatas("FINALIZADO DESTROY"));
}

TEST_F(EscritorTest, QueueLockNotHadInThreeTriesRaisesWithItsLine) {
  TAmbienteStomp ambiente = Ambiente();
  ambiente.SufixoSemaforo = [] { return 4242; };
  ambiente.TempoSemaforo = 20;
  Criar(ambiente);
  TNorvexSemaphore outro("scAcessoListaStomp", 20, [] { return 4242; });
  outro.Enter();
  EXPECT_THROW(escritor_->Enviar("R", "T", "TR", "F", "M"), EExternalException);
  outro.Leave();
  EXPECT_EQ(0, escritor_->QuantidadeItens());
  EXPECT_EQ(1, log_.ContarExatas("Erro em (Enviar (R, T, TR, F, M) - [4] tentativas - Acessar Lista) = "
                                 "(EExternalException) : TNorvexSemaphore[scAcessoListaStomp_04242].Enter"
                                 "[WAIT_TIMEOUT].Tempo(20)"));
  // Once the lock is free again, queuing works.
  escritor_->Enviar("R", "T", "TR", "F", "M");
  EXPECT_TRUE(test::Eventually([&] { return broker_->Enviados().size() == 1; }));
}

TEST_F(EscritorTest, AFailedSendKeepsTheMessageAtTheHead) {
  ReterCiclos();
  Criar(Ambiente());
  broker_->falharEnvios = 1;
  for (const char* corpo : {"1", "2", "3"}) escritor_->Enviar("", "T", "", "F", corpo);
  AbrirCiclos();
  ASSERT_TRUE(test::Eventually([&] { return broker_->Enviados().size() == 3; }));
  EXPECT_EQ((std::vector<std::string>{"1", "2", "3"}), broker_->CorposEnviados());
  EXPECT_EQ(1, log_.Contar("Erro em (TConexaoStomp.Execute.Msg (1"));
  EXPECT_EQ(2, broker_->Conexoes());  // reconnected before the retry
  EXPECT_FALSE(escritor_->Terminated());
}

TEST_F(EscritorTest, AHandoverTakesWhatIsNotConfirmedAndEndsTheWriting) {
  // "1" is held on the wire while the queue is taken over: the handover
  // waits for it, then takes every message the broker has not confirmed
  // (written ones too), and the writer writes nothing more.
  struct Fio {
    std::mutex mutex;
    std::condition_variable cv;
    bool enviando = false;
    bool liberado = false;
  };
  auto fio = std::make_shared<Fio>();
  broker_->aoEnviar = [fio](const std::string& corpo) {
    if (corpo != "1") return;
    std::unique_lock lock(fio->mutex);
    fio->enviando = true;
    fio->cv.notify_all();
    fio->cv.wait(lock, [&] { return fio->liberado; });
  };
  auto liberar = [fio] {
    {
      std::lock_guard lock(fio->mutex);
      fio->liberado = true;
    }
    fio->cv.notify_all();
  };
  Criar(Ambiente());
  escritor_->Enviar("", "T", "", "F", "1");
  escritor_->Enviar("", "T", "", "F", "2");
  {
    std::unique_lock lock(fio->mutex);
    EXPECT_TRUE(fio->cv.wait_for(lock, std::chrono::seconds(10), [&] { return fio->enviando; }));
  }
  auto tomados = std::async(std::launch::async, [this] { return escritor_->RetirarPendentes(); });
  // Lets the takeover come while "1" is still on the wire (the outcome
  // must be the same whenever it comes).
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  liberar();
  const TListaItensStomp itens = tomados.get();
  const std::vector<std::string> escritas = broker_->CorposEnviados();
  EXPECT_EQ(0, escritor_->QuantidadeItens());
  escritor_->Enviar("", "T", "", "F", "3");  // refused: the queue was handed over
  escritor_->Terminate();
  ASSERT_TRUE(escritor_->WaitFor(10000));
  EXPECT_EQ(escritas, broker_->CorposEnviados());
  ASSERT_FALSE(escritas.empty());
  EXPECT_EQ("1", escritas[0]);
  const std::vector<std::string> todas = {"1", "2"};
  std::vector<std::string> tomadas;
  for (const auto& item : itens) tomadas.push_back(item->Mensagem);
  EXPECT_EQ(std::vector<std::string>(todas.begin() + broker_->FramesConfirmados(), todas.end()), tomadas);
}

// A handover waits for the writer's look for receipts in progress, not for
// the ones after it: the writer, which looks again as soon as one ends
// while its window is full, leaves the send lock to the handover first.
TEST_F(EscritorTest, AHandoverDoesNotWaitBehindTheWritersLooksForReceipts) {
  broker_->reterRecibos = true;
  TAmbienteStomp ambiente = Ambiente();
  ambiente.JanelaItens = 1;
  ambiente.TempoReciboMs = 600000;  // no look ends in a time-out here
  Criar(ambiente);
  escritor_->Enviar("", "T", "", "F", "1");
  ASSERT_TRUE(test::Eventually([&] { return broker_->QuantosEnviados() == 1; }));
  escritor_->Enviar("", "T", "", "F", "2");
  const int antes = broker_->EsperasRecibo();
  ASSERT_TRUE(test::Eventually([&] { return broker_->EsperasRecibo() >= antes + 2; }));  // looking, the window full
  const int esperas = broker_->EsperasRecibo();
  const TListaItensStomp itens = escritor_->RetirarPendentes();
  // Each look lasts 20 ms; a busy machine may hold this thread for a few.
  EXPECT_LT(broker_->EsperasRecibo() - esperas, 25);
  ASSERT_EQ(2u, itens.size());
  EXPECT_EQ(1, broker_->QuantosEnviados());
}

// What a writer wrote and did not see confirmed, its successor writes as
// it was written when it cannot ask the broker about it: the same Sender,
// time and transaction, whatever its own name and clock; what was never
// written gets the successor's.
TEST_F(EscritorTest, TheSuccessorWritesAHandedOverFrameAsItWasWritten) {
  broker_->reterRecibos = true;
  broker_->falharConsultas = -1;
  TAmbienteStomp ambiente = Ambiente();
  ambiente.JanelaItens = 1;  // the first writes one frame only
  Criar(ambiente);
  escritor_->Enviar("R", "T", "TR", "F", "escrita");
  ASSERT_TRUE(test::Eventually([&] { return broker_->QuantosEnviados() == 1; }));
  escritor_->Enviar("R", "T", "TR", "F", "nunca escrita");
  TListaItensStomp itens = escritor_->RetirarPendentes();
  ASSERT_EQ(2u, itens.size());

  TAmbienteStomp outro = Ambiente();
  outro.Agora = [] { return EncodeDateTime(2027, 2, 3, 10, 0, 0, 0); };
  test::LoggerCapturado log("sucessor");
  auto sucessor = TConexaoStomp::Criar("Sucessor", "host", 1, log.Logger(), {}, {}, outro);
  ASSERT_TRUE(sucessor->Antepor(itens));
  broker_->SoltarRecibos();
  ASSERT_TRUE(test::Eventually([&] { return sucessor->QuantidadeItens() == 0; }));
  const std::vector<test::BrokerFalso::Envio> enviados = broker_->Enviados();
  ASSERT_EQ(3u, enviados.size());
  EXPECT_EQ(enviados[0], enviados[1]);
  EXPECT_EQ("nunca escrita", enviados[2].corpo);
  EXPECT_EQ((StompHeader{"Sender", "Sucessor"}), enviados[2].cabecalhos.front());
  EXPECT_EQ((StompHeader{"DataHoraEnvio", "03.02.2027 10:00:00.000"}), enviados[2].cabecalhos[4]);
  EXPECT_NE(enviados[1].cabecalhos.back(), enviados[2].cabecalhos.back());  // a transaction of its own
  // Its confirmation went again with it, to the queue of the name it was
  // first written under.
  const std::vector<test::BrokerFalso::Transacao> transacoes = broker_->Transacoes();
  ASSERT_EQ(3u, transacoes.size());
  EXPECT_EQ(transacoes[0].id, transacoes[1].id);
  EXPECT_EQ(transacoes[0].confirmacao, transacoes[1].confirmacao);
  EXPECT_EQ("/queue/norvex.Srv.Confirmacoes", transacoes[1].filaConfirmacao);
  EXPECT_EQ("/queue/norvex.Sucessor.Confirmacoes", transacoes[2].filaConfirmacao);
  EXPECT_EQ(1, log.Contar("Erro em (ConsultarConfirmacoes[host:1] - [1] mensagens"));
  sucessor->Terminate();
  ASSERT_TRUE(sucessor->WaitFor(10000));
}

TEST_F(EscritorTest, AMessageThatCanNeverBeWrittenIsDroppedWithItsLine) {
  struct Caso {
    const char* nome;
    std::string funcao;
    std::string corpo;
    std::string linha;  // a part of its error line
  };
  const std::vector<Caso> casos = {
      {"body with NUL", "F", std::string("a\0b", 3), "(EStompFrameError) : a body with NUL cannot be sent"},
      {"header line the broker refuses", std::string(kStompMaxHeaderLineBytes, 'f'), "longo",
       "(EStompFrameError) : STOMP header line over 10240 bytes"},
      {"accented header over the limit once in UTF-8", std::string(kStompMaxHeaderLineBytes / 2, '\xE7'), "longo",
       "(EStompFrameError) : STOMP header line over 10240 bytes"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    test::LoggerCapturado log("nunca");
    auto broker = std::make_shared<test::BrokerFalso>();
    TAmbienteStomp ambiente = AmbienteCom(*broker);
    ReterCiclos();
    auto escritor = TConexaoStomp::Criar("Srv", "host", 1, log.Logger(), {}, {}, ambiente);
    escritor->Enviar("", "T", "", c.funcao, c.corpo);
    escritor->Enviar("", "T", "", "F", "depois");
    AbrirCiclos();
    ASSERT_TRUE(test::Eventually([&] { return escritor->QuantidadeItens() == 0; }));
    EXPECT_EQ((std::vector<std::string>{"depois"}), broker->CorposEnviados());
    EXPECT_EQ(1, log.Contar(c.linha));
    escritor->Terminate();
    ASSERT_TRUE(escritor->WaitFor(10000));
  }
}

TEST_F(EscritorTest, ABatchIsOneTransactionAndStaysUntilItsCommitIsConfirmed) {
  broker_->reterRecibos = true;
  ReterCiclos();
  Criar(Ambiente());
  for (const char* corpo : {"1", "2", "3"}) escritor_->Enviar("", "T", "", "F", corpo);
  AbrirCiclos();
  ASSERT_TRUE(test::Eventually([&] { return broker_->QuantosEnviados() == 3; }));
  // Written, not confirmed: still the writer's.
  const int esperas = broker_->EsperasRecibo();
  ASSERT_TRUE(test::Eventually([&] { return broker_->EsperasRecibo() >= esperas + 3; }));
  EXPECT_EQ(3, escritor_->QuantidadeItens());
  const std::vector<test::BrokerFalso::Transacao> transacoes = broker_->Transacoes();
  ASSERT_EQ(1u, transacoes.size());
  EXPECT_EQ((std::vector<std::string>{"1", "2", "3"}), transacoes[0].corpos);
  EXPECT_EQ("1", transacoes[0].recibo);
  for (const test::BrokerFalso::Envio& e : broker_->Enviados())
    EXPECT_EQ((StompHeader{"transaction", transacoes[0].id}), e.cabecalhos.back());
  broker_->SoltarRecibos();
  EXPECT_TRUE(test::Eventually([&] { return escritor_->QuantidadeItens() == 0; }));
  EXPECT_EQ(3, broker_->QuantosEnviados());  // nothing went twice
  EXPECT_EQ(1, broker_->RecibosEntregues());
}

// Every COMMIT asks its receipt; a batch ends where the window is full, and
// the writer waits for receipts before it writes the next.
TEST_F(EscritorTest, EveryCommitAsksItsReceiptAndAFullWindowEndsTheBatch) {
  struct Caso {
    const char* nome;
    int janelaItens;
    int frames;                                    // queued at once
    std::vector<std::vector<std::string>> lotes;   // the bodies of each transaction
  };
  const std::vector<Caso> casos = {
      {"one batch", 0, 7, {{"1", "2", "3", "4", "5", "6", "7"}}},
      {"the window ends the first", 4, 6, {{"1", "2", "3", "4"}, {"5", "6"}}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    auto broker = std::make_shared<test::BrokerFalso>();
    broker->reterRecibos = true;
    TAmbienteStomp ambiente = AmbienteCom(*broker);
    ambiente.JanelaItens = c.janelaItens;
    test::LoggerCapturado log("recibos");
    ReterCiclos();
    auto escritor = TConexaoStomp::Criar("Srv", "host", 1, log.Logger(), {}, {}, ambiente);
    std::vector<std::string> corpos;
    for (int i = 1; i <= c.frames; ++i) corpos.push_back(std::to_string(i));
    for (const std::string& corpo : corpos) escritor->Enviar("", "T", "", "F", corpo);
    AbrirCiclos();
    const int noLimite = c.janelaItens > 0 ? c.janelaItens : c.frames;
    ASSERT_TRUE(test::Eventually([&] { return broker->QuantosEnviados() == noLimite; }));
    EXPECT_EQ(c.frames, escritor->QuantidadeItens()) << "written, not confirmed";
    broker->SoltarRecibos();
    ASSERT_TRUE(test::Eventually([&] { return escritor->QuantidadeItens() == 0; }));
    EXPECT_EQ(corpos, broker->CorposEnviados()) << "nothing went twice";
    const std::vector<test::BrokerFalso::Transacao> transacoes = broker->Transacoes();
    ASSERT_EQ(c.lotes.size(), transacoes.size());
    for (size_t k = 0; k < transacoes.size(); ++k) {
      EXPECT_EQ(c.lotes[k], transacoes[k].corpos);
      EXPECT_EQ(std::to_string(k + 1), transacoes[k].recibo);
      if (k > 0) {
        EXPECT_NE(transacoes[k - 1].id, transacoes[k].id);
      }
    }
    EXPECT_EQ(static_cast<int>(c.lotes.size()), broker->RecibosEntregues());
    escritor->Terminate();
    ASSERT_TRUE(escritor->WaitFor(10000));
  }
}

// After a cut the batches confirmed before it stay sent; of the one written
// after the last receipt read, the writer asks the broker first: committed,
// it is confirmed; else, or when the broker cannot be asked, it goes again,
// ahead of what was queued, as the same frames in the same transaction. The
// broker passes it on twice only when it had taken its COMMIT and could not
// be asked.
TEST_F(EscritorTest, AfterACutTheUnconfirmedBatchGoesAgainAsTheSameFrames) {
  struct Caso {
    const char* nome;
    bool antesDoCommit;  // the connection fails in the middle of the batch, else its receipt is lost
    bool consulta;       // the broker can be asked which batches it committed
    std::vector<std::string> escritos;
    std::vector<std::string> publicados;
  };
  const std::vector<Caso> casos = {
      {"the receipt lost", false, true, {"1", "2", "3", "4", "5", "6", "7"}, {"1", "2", "3", "4", "5", "6", "7"}},
      {"the receipt lost, the broker not asked", false, false, {"1", "2", "3", "4", "5", "6", "7", "4", "5", "6", "7"},
       {"1", "2", "3", "4", "5", "6", "7", "4", "5", "6", "7"}},
      {"cut before the COMMIT", true, true, {"1", "2", "3", "4", "5", "4", "5", "6", "7"},
       {"1", "2", "3", "4", "5", "6", "7"}},
      {"cut before the COMMIT, the broker not asked", true, false, {"1", "2", "3", "4", "5", "4", "5", "6", "7"},
       {"1", "2", "3", "4", "5", "6", "7"}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    auto broker = std::make_shared<test::BrokerFalso>();
    if (!c.consulta) broker->falharConsultas = -1;
    // The clock moves on between the two writes of a frame.
    auto relogio = std::make_shared<test::RelogioManual>();
    TAmbienteStomp ambiente = AmbienteCom(*broker);
    ambiente.Agora = [relogio] {
      relogio->Avancar(1);
      return relogio->Agora();
    };
    auto falhou = std::make_shared<std::atomic<bool>>(false);
    if (c.antesDoCommit)
      broker->aoEnviar = [b = broker.get(), falhou](const std::string& corpo) {
        if (corpo == "5" && !falhou->exchange(true)) b->falharEnvios = 1;  // the next SEND fails
      };
    test::LoggerCapturado log("corte");
    ReterCiclos();
    auto escritor = TConexaoStomp::Criar("Srv", "host", 1, log.Logger(), {}, {}, ambiente);
    for (const char* corpo : {"1", "2", "3"}) escritor->Enviar("", "T", "", "F", corpo);
    AbrirCiclos();
    ASSERT_TRUE(test::Eventually([&] { return escritor->QuantidadeItens() == 0; }));  // confirmed
    broker->reterRecibos = true;
    ReterCiclos();
    for (const char* corpo : {"4", "5", "6", "7"}) escritor->Enviar("", "T", "", "F", corpo);
    AbrirCiclos();
    if (!c.antesDoCommit) {
      ASSERT_TRUE(test::Eventually([&] { return broker->QuantosEnviados() == 7; }));
      broker->Derrubar();
    }
    broker->SoltarRecibos();
    ASSERT_TRUE(test::Eventually([&] { return escritor->QuantidadeItens() == 0; }));
    EXPECT_EQ(c.escritos, broker->CorposEnviados());
    EXPECT_EQ(c.publicados, broker->Publicados());
    EXPECT_EQ(2, broker->Conexoes());
    // Each frame written again is the frame first written, byte for byte.
    const std::vector<test::BrokerFalso::Envio> enviados = broker->Enviados();
    for (size_t k = 3; k < enviados.size(); ++k)
      for (size_t j = 3; j < k; ++j)
        if (enviados[j].corpo == enviados[k].corpo) {
          EXPECT_EQ(enviados[j], enviados[k]) << enviados[k].corpo;
        }
    EXPECT_NE(enviados[0].cabecalhos, enviados[3].cabecalhos);  // while another batch differs
    // Each transaction carries one confirmation naming it, after its frames.
    for (const test::BrokerFalso::Transacao& t : broker->Transacoes()) {
      EXPECT_EQ(t.id, t.confirmacao);
      EXPECT_TRUE(t.confirmacaoPorUltimo);
      EXPECT_EQ("/queue/norvex.Srv.Confirmacoes", t.filaConfirmacao);
    }
    // Asked once, or the one line of what goes again unasked.
    EXPECT_EQ(c.consulta ? 1 : 0, log.Contar(A("Confirmações consultadas no ActiveMQ [host:1]"_ansi)));
    EXPECT_EQ(c.consulta ? 0 : 1, log.Contar("Erro em (ConsultarConfirmacoes[host:1] - [4] mensagens"));
    escritor->Terminate();
    ASSERT_TRUE(escritor->WaitFor(10000));
  }
}

// The receipts that had come in before a write failed still confirm their
// batches: only what they leave unconfirmed goes again.
TEST_F(EscritorTest, ReceiptsInBeforeAFailedWriteStillConfirm) {
  broker_->reterRecibos = true;
  Criar(Ambiente());
  for (int i = 1; i <= 3; ++i) {
    escritor_->Enviar("", "T", "", "F", std::to_string(i));
    ASSERT_TRUE(test::Eventually([&] { return broker_->QuantosEnviados() == i; }));
  }
  ReterCiclos();
  broker_->falharEnvios = 1;
  escritor_->Enviar("", "T", "", "F", "4");
  ASSERT_TRUE(log_.Aparece("Erro em (TConexaoStomp.Execute.Msg (1"));
  broker_->SoltarRecibos();  // they had come in before the failure
  AbrirCiclos();
  ASSERT_TRUE(test::Eventually([&] { return escritor_->QuantidadeItens() == 0; }));
  EXPECT_EQ((std::vector<std::string>{"1", "2", "3", "4"}), broker_->CorposEnviados());
  EXPECT_EQ(2, broker_->Conexoes());
}

TEST_F(EscritorTest, AReceiptConfirmsItsBatchAndEveryEarlierOne) {
  broker_->reterRecibos = true;
  broker_->soUltimoRecibo = true;
  Criar(Ambiente());
  // Each is written before the next is queued: three transactions.
  for (int i = 1; i <= 3; ++i) {
    escritor_->Enviar("", "T", "", "F", std::to_string(i));
    ASSERT_TRUE(test::Eventually([&] { return broker_->QuantosEnviados() == i; }));
  }
  ASSERT_EQ(3u, broker_->Transacoes().size());
  broker_->SoltarRecibos();
  EXPECT_TRUE(test::Eventually([&] { return escritor_->QuantidadeItens() == 0; }));
  EXPECT_EQ(1, broker_->RecibosEntregues());
}

TEST_F(EscritorTest, TheUnconfirmedWindowIsBounded) {
  struct Caso {
    const char* nome;
    int itens;
    int64_t bytes;
    std::vector<std::string> corpos;  // each item takes "T", "F" and its body
    size_t escritosNoLimite;
  };
  const std::vector<Caso> casos = {
      {"by frames", 3, 0, {"a", "b", "c", "d", "e"}, 3},
      {"by bytes", 0, 10, {"aa", "bb", "cc", "dd"}, 2},         // 4 bytes each: a third makes 12
      {"a frame larger than the bound goes alone", 0, 10, {std::string(20, 'g'), "h"}, 1},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    test::LoggerCapturado log("janela");
    auto broker = std::make_shared<test::BrokerFalso>();
    broker->reterRecibos = true;
    TAmbienteStomp ambiente = AmbienteCom(*broker);
    ambiente.JanelaItens = c.itens;
    ambiente.JanelaBytes = c.bytes;
    ReterCiclos();
    auto escritor = TConexaoStomp::Criar("Srv", "host", 1, log.Logger(), {}, {}, ambiente);
    for (const std::string& corpo : c.corpos) escritor->Enviar("", "T", "", "F", corpo);
    AbrirCiclos();
    ASSERT_TRUE(test::Eventually([&] { return broker->QuantosEnviados() == static_cast<int>(c.escritosNoLimite); }));
    // At the bound the writer only looks for receipts.
    const int esperas = broker->EsperasRecibo();
    ASSERT_TRUE(test::Eventually([&] { return broker->EsperasRecibo() >= esperas + 3; }));
    EXPECT_EQ(static_cast<int>(c.escritosNoLimite), broker->QuantosEnviados());
    broker->SoltarRecibos();
    ASSERT_TRUE(test::Eventually([&] { return escritor->QuantidadeItens() == 0; }));
    EXPECT_EQ(c.corpos, broker->CorposEnviados());
    escritor->Terminate();
    ASSERT_TRUE(escritor->WaitFor(10000));
  }
}

TEST_F(EscritorTest, UnconfirmedFramesGoAgainFirstOnTheNextConnection) {
  // 1, 2 and 3 are written and never confirmed on the first connection (3
  // queued once 1 and 2 were written). The broker committed them; asked on
  // the next connection, it says so, and nothing goes again. When it cannot
  // be asked, they go again in their order, ahead of what was queued.
  struct Caso {
    const char* nome;
    bool tempoEsgotado;  // the receipt wait runs out (else the connection drops)
    bool consulta;       // the broker can be asked which batches it committed
    std::string linha;
  };
  const std::string tempoEsgotado =
      A("Erro em (TConexaoStomp.Execute.Ler Recibos na tentativa: 0) = (EStompError) : Recibo [1] não recebido do "
        "ActiveMQ em 5000 ms"_ansi);
  const std::vector<Caso> casos = {
      {"receipt time-out", true, true, tempoEsgotado},
      {"connection dropped", false, true, ""},
      {"receipt time-out, the broker not asked", true, false, tempoEsgotado},
      {"connection dropped, the broker not asked", false, false, ""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    test::LoggerCapturado log("reenvio");
    auto broker = std::make_shared<test::BrokerFalso>();
    broker->reterRecibos = true;
    if (!c.consulta) broker->falharConsultas = -1;
    test::RelogioManual relogio;
    TAmbienteStomp ambiente = AmbienteCom(*broker);
    ambiente.Ticks = [&relogio] { return relogio.Ticks(); };
    ambiente.TempoReciboMs = 5000;
    auto escritor = TConexaoStomp::Criar("Srv", "host", 1, log.Logger(), {}, {}, ambiente);
    escritor->Enviar("", "T", "", "F", "1");
    escritor->Enviar("", "T", "", "F", "2");
    ASSERT_TRUE(test::Eventually([&] { return broker->QuantosEnviados() == 2; }));
    escritor->Enviar("", "T", "", "F", "3");
    ASSERT_TRUE(test::Eventually([&] { return broker->QuantosEnviados() == 3; }));
    if (c.tempoEsgotado) {
      relogio.Avancar(4999);
      const int esperas = broker->EsperasRecibo();
      ASSERT_TRUE(test::Eventually([&] { return broker->EsperasRecibo() >= esperas + 2; }));
      EXPECT_EQ(1, broker->Conexoes());  // not yet
      relogio.Avancar(2);
      ASSERT_TRUE(log.Aparece(c.linha));
    } else {
      broker->Derrubar();
    }
    broker->SoltarRecibos();
    ASSERT_TRUE(test::Eventually([&] { return escritor->QuantidadeItens() == 0; }));
    EXPECT_EQ(2, broker->Conexoes());
    EXPECT_FALSE(escritor->Terminated());
    if (c.consulta) {
      EXPECT_EQ((std::vector<std::string>{"1", "2", "3"}), broker->CorposEnviados());
      EXPECT_EQ((std::vector<std::string>{"1", "2", "3"}), broker->Publicados());
      EXPECT_EQ(1, broker->Consultas());
      EXPECT_EQ(1, log.ContarExatas(A("Confirmações consultadas no ActiveMQ [host:1]: [3] de [3] mensagens já "
                                      "entregues"_ansi)));
      escritor->Terminate();
      ASSERT_TRUE(escritor->WaitFor(10000));
      continue;
    }
    EXPECT_EQ((std::vector<std::string>{"1", "2", "3", "1", "2", "3"}), broker->CorposEnviados());
    EXPECT_EQ(1, log.ContarExatas("Erro em (ConsultarConfirmacoes[host:1] - [3] mensagens n\xE3o confirmadas v\xE3o "
                                  "de novo) = (EStompError) : fake broker: no connection to look"));
    // The same frames, in the same transactions, whose COMMITs on the new
    // connection ask new receipts.
    const std::vector<test::BrokerFalso::Envio> enviados = broker->Enviados();
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(enviados[k], enviados[k + 3]);
    const std::vector<test::BrokerFalso::Transacao> transacoes = broker->Transacoes();
    ASSERT_EQ(0u, transacoes.size() % 2);
    for (size_t k = 0; k < transacoes.size(); ++k) {
      EXPECT_EQ(std::to_string(k + 1), transacoes[k].recibo);
      if (k >= transacoes.size() / 2) {
        EXPECT_EQ(transacoes[k - transacoes.size() / 2].id, transacoes[k].id);
      }
    }
    escritor->Terminate();
    ASSERT_TRUE(escritor->WaitFor(10000));
  }
}

// The broker refuses a transaction as a whole when it refuses one of its
// frames: the frames go again one transaction each, and only the one it
// refuses then is dropped, with its line.
TEST_F(EscritorTest, AFrameTheBrokerRefusesIsDroppedWithItsLine) {
  broker_->recusar = [](const std::string& corpo) { return corpo.rfind("ruim", 0) == 0; };
  ReterCiclos();
  Criar(Ambiente());
  for (const char* corpo : {"1", "ruim", "3"}) escritor_->Enviar("R", "T", "TR", "F", corpo);
  AbrirCiclos();
  ASSERT_TRUE(test::Eventually([&] { return escritor_->QuantidadeItens() == 0; }));
  EXPECT_EQ((std::vector<std::string>{"1", "ruim", "3", "1", "ruim", "3"}), broker_->CorposEnviados());
  EXPECT_EQ((std::vector<int>{3, 1, 1, 1}), broker_->Escritas());
  EXPECT_EQ((std::vector<std::string>{"1", "3"}), broker_->Publicados());
  // The line is written once the frame has left the window.
  const std::string linha =
      "Erro em (Mensagem recusada pelo ActiveMQ (R, T, TR, F, ruim)) = (EStompError) : fake broker refused it";
  ASSERT_TRUE(log_.Aparece(linha));
  EXPECT_EQ(1, log_.ContarExatas(linha));
  // One that went alone is dropped at once.
  escritor_->Enviar("R", "T", "TR", "F", "ruim sozinha");
  ASSERT_TRUE(log_.Aparece("Erro em (Mensagem recusada pelo ActiveMQ (R, T, TR, F, ruim sozinha))"));
  EXPECT_TRUE(test::Eventually([&] { return escritor_->QuantidadeItens() == 0; }));
  EXPECT_EQ(7, broker_->QuantosEnviados());
  EXPECT_EQ(1, broker_->Conexoes());
}

// A body goes out in UTF-8 as it was built; the writer's lines that name it
// are in the log's code page, as their other texts: a character
// Windows-1252 holds is its byte there, one it lacks "?".
TEST_F(EscritorTest, TheLinesOfAMessageWriteItsBodyInTheLogsCodePage) {
  const std::string corpo = "{\"NumeroSerie\":\"ESTA\xC3\x87\xC3\x83O\",\"Dado\":\"\xE2\x82\xAC\xC5\x82\"}";
  const std::string noLog = "{\"NumeroSerie\":\"ESTA\xC7\xC3O\",\"Dado\":\"\x80?\"}";
  broker_->recusar = [&](const std::string& enviado) { return enviado == corpo; };
  ReterCiclos();
  Criar(Ambiente());
  escritor_->Enviar("R", "T", "TR", "F", corpo);
  AbrirCiclos();
  ASSERT_TRUE(test::Eventually([&] { return escritor_->QuantidadeItens() == 0; }));
  EXPECT_EQ((std::vector<std::string>{corpo}), broker_->CorposEnviados());
  const std::string recusada =
      "Erro em (Mensagem recusada pelo ActiveMQ (R, T, TR, F, " + noLog + ")) = (EStompError) : fake broker refused it";
  ASSERT_TRUE(log_.Aparece(recusada));
  EXPECT_EQ(1, log_.ContarExatas("Adicionar item a lista[0] [T - F] " + noLog));
  EXPECT_EQ(1, log_.ContarExatas(A("Msg (1ª de 1) para [/topic/norvex.T].F Destinatário [R] - "_ansi) + noLog));
}

TEST_F(EscritorTest, RepeatedFailuresEndTheWriterAndItHandsItsItemsOver) {
  // Four failed cycles end a writer that never sent; three after a success.
  struct Caso {
    const char* nome;
    bool sucessoAntes;
    std::vector<int> tentativas;  // the counters in the cycle error lines
  };
  const std::vector<Caso> casos = {{"never sent", false, {0, 1, 2, 3}}, {"sent before", true, {1, 2, 3}}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    test::LoggerCapturado log("falhas");
    auto broker = std::make_shared<test::BrokerFalso>();
    TAmbienteStomp ambiente = AmbienteCom(*broker);
    std::mutex mutex;
    TListaItensStomp entregues;
    auto escritor = TConexaoStomp::Criar(
        "Srv", "host", 1, log.Logger(),
        [&](TThread* thread) {
          std::lock_guard lock(mutex);
          entregues = static_cast<TConexaoStomp*>(thread)->RetirarPendentes();
        },
        {}, ambiente);
    if (c.sucessoAntes) {
      escritor->Enviar("", "T", "", "F", "ok");
      ASSERT_TRUE(test::Eventually([&] { return broker->Enviados().size() == 1; }));
      // The frame counts as sent once its receipt is read, which empties the
      // writer's window; a failure before that still counts as the first.
      ASSERT_TRUE(test::Eventually([&] { return escritor->QuantidadeItens() == 0; }));
    }
    broker->falharEnvios = -1;
    escritor->Enviar("", "T", "", "F", "a");
    escritor->Enviar("", "T", "", "F", "b");
    ASSERT_TRUE(escritor->WaitFor(10000));
    std::vector<std::string> linhas = log.Com("Erro em (TConexaoStomp.Execute.");
    ASSERT_EQ(c.tentativas.size(), linhas.size());
    for (size_t i = 0; i < linhas.size(); ++i)
      EXPECT_NE(std::string::npos, linhas[i].find(Format(" na tentativa: %d)", {c.tentativas[i]}))) << linhas[i];
    EXPECT_EQ(1, log.ContarExatas("INICIANDO DESTROY - [2] ITENS NA LISTA"));
    std::lock_guard lock(mutex);
    ASSERT_EQ(2u, entregues.size());
    EXPECT_EQ("a", entregues[0]->Mensagem);
    EXPECT_EQ("b", entregues[1]->Mensagem);
  }
}

TEST_F(EscritorTest, AFailedConnectionAtCreationRaisesAndLeavesNoWriter) {
  broker_->falharConexoes = 1;
  int procedimentos = 0;
  EXPECT_THROW(TConexaoStomp::Criar("Srv", "host", 1, log_.Logger(), [&](TThread*) { ++procedimentos; }, {},
                                    Ambiente()),
               EStompError);
  EXPECT_EQ(1, log_.ContarExatas("CREATE: CriarServico"));
  EXPECT_EQ(1, log_.Contar("Erro em (CriarServico) = (EStompError) : fake broker refused the connection"));
  EXPECT_EQ(1, log_.ContarExatas("INICIANDO DESTROY - [0] ITENS NA LISTA"));
  EXPECT_EQ(1, procedimentos);
}

TEST_F(EscritorTest, ConnectionLostWhileIdleIsNoticedBeforeTheNextSend) {
  Criar(Ambiente());
  EXPECT_TRUE(escritor_->Conectado());
  broker_->Derrubar();
  EXPECT_FALSE(escritor_->Conectado());
  escritor_->Enviar("", "T", "", "F", "depois da queda");
  ASSERT_TRUE(test::Eventually([&] { return broker_->Enviados().size() == 1; }));
  EXPECT_EQ(2, broker_->Conexoes());
  EXPECT_EQ(0, log_.Contar("Erro em"));
}

TEST_F(EscritorTest, FirstSettingsUpdateReconnectsOnceAndRenamesTheLog) {
  Criar(Ambiente());
  EXPECT_EQ("logEscritorSrv_", log_.Logger()->Prefixo());
  TConfigServidoresStomp config;
  config.Identificador = "srv";  // the same name in other case keeps the name
  config.IP = "host";
  config.Porta = 61613;
  escritor_->AtualizarConfiguracao(config, stWarning);
  EXPECT_EQ(stWarning, log_.Logger()->LogLevel());
  ASSERT_TRUE(test::Eventually([&] { return broker_->Conexoes() == 2; }));
  escritor_->AtualizarConfiguracao(config, stWarning);
  config.Identificador = "../Outro";
  escritor_->AtualizarConfiguracao(config, stWarning);
  ASSERT_TRUE(test::Eventually([&] { return broker_->Conexoes() == 3; }));
  EXPECT_TRUE(test::Eventually([&] { return log_.Logger()->Prefixo() == "logEscritor__Outro_"; }));
  escritor_->Enviar("", "T", "", "F", "x");
  ASSERT_TRUE(test::Eventually([&] { return broker_->Enviados().size() == 1; }));
  EXPECT_EQ((StompHeader{"Sender", "../Outro"}), broker_->Enviados()[0].cabecalhos[0]);
}

// Frames queued one behind another go out together, in writes bounded in
// frames and bytes; a frame the client might refuse goes alone.
TEST_F(EscritorTest, QueuedFramesGoOutTogetherInBoundedWrites) {
  const std::string grande(100 * 1024, 'g');
  struct Caso {
    const char* nome;
    std::vector<std::string> corpos;
    std::vector<int> escritas;  // the frames of each write
  };
  std::vector<std::string> pequenos;
  for (int i = 0; i < 2 * kFramesPorEscritaStomp + 6; ++i) pequenos.push_back(std::to_string(i));
  const std::vector<Caso> casos = {
      {"by the count", pequenos, {kFramesPorEscritaStomp, kFramesPorEscritaStomp, 6}},
      {"by the bytes", {grande, grande, grande, grande, grande}, {2, 2, 1}},
      {"around one that cannot be written", {"a", "b", std::string("c\0", 2), "d", "e"}, {2, 1, 2}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    auto broker = std::make_shared<test::BrokerFalso>();
    test::LoggerCapturado log("lotes");
    ReterCiclos();
    auto escritor = TConexaoStomp::Criar("Srv", "host", 1, log.Logger(), {}, {}, AmbienteCom(*broker));
    std::vector<std::string> escritos, linhasEsperadas;
    for (size_t j = 0; j < c.corpos.size(); ++j) {
      escritor->Enviar("", "T", "", "F", c.corpos[j]);
      if (c.corpos[j].find('\0') != std::string::npos) continue;
      escritos.push_back(c.corpos[j]);
      linhasEsperadas.push_back(Format(A("Msg (1ª de %d) para [/topic/norvex.T].F Destinatário [] - %s"_ansi),
                                       {static_cast<int>(c.corpos.size() - j), c.corpos[j]}));
    }
    AbrirCiclos();
    ASSERT_TRUE(test::Eventually([&] { return escritor->QuantidadeItens() == 0; }));
    EXPECT_EQ(escritos, broker->CorposEnviados());
    std::vector<int> escritas = broker->Escritas();
    EXPECT_EQ(c.escritas, escritas);
    // Each write written whole is one transaction of its own.
    std::vector<std::string> ids;
    for (const test::BrokerFalso::Transacao& t : broker->Transacoes()) ids.push_back(t.id);
    EXPECT_EQ(escritas.size() - (c.corpos.size() - escritos.size()), ids.size());
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids.end(), std::adjacent_find(ids.begin(), ids.end()));
    // Each frame written has its line, as the queue stood before it (the
    // one dropped has its error line instead).
    std::vector<std::string> linhas = log.Com("Msg (1");
    std::erase_if(linhas, [](const std::string& l) { return l.rfind("Msg (1", 0) != 0; });
    EXPECT_EQ(linhasEsperadas, linhas);
    escritor->Terminate();
    ASSERT_TRUE(escritor->WaitFor(10000));
  }
}

TEST_F(EscritorTest, AWriteTheClientRefusesGoesAgainOneFrameAtATime) {
  broker_->recusarLotes = true;
  ReterCiclos();
  Criar(Ambiente());
  for (const char* corpo : {"1", "2", "3"}) escritor_->Enviar("", "T", "", "F", corpo);
  AbrirCiclos();
  ASSERT_TRUE(test::Eventually([&] { return escritor_->QuantidadeItens() == 0; }));
  EXPECT_EQ((std::vector<std::string>{"1", "2", "3"}), broker_->CorposEnviados());
  EXPECT_EQ((std::vector<int>{1, 1, 1}), broker_->Escritas());
  EXPECT_EQ(0, log_.Contar("Erro em"));
}

// Waiting for the receipt of what it wrote, with nothing queued, the writer
// writes a message queued meanwhile at once rather than after the wait.
TEST_F(EscritorTest, AMessageQueuedWhileTheWriterAwaitsReceiptsGoesAtOnce) {
  broker_->reterRecibos = true;
  broker_->esperarDespertar = true;
  Criar(Ambiente());
  escritor_->Enviar("", "T", "", "F", "1");
  ASSERT_TRUE(test::Eventually([&] { return broker_->EmEsperaDespertavel() == 1; }));
  EXPECT_EQ(1, broker_->QuantosEnviados());
  escritor_->Enviar("", "T", "", "F", "2");
  ASSERT_TRUE(test::Eventually([&] { return broker_->QuantosEnviados() == 2; }));
  EXPECT_EQ(1, broker_->EsperasAcordadas());
  EXPECT_EQ(0, broker_->RecibosEntregues()) << "both written while their receipts were held back";
  broker_->esperarDespertar = false;
  broker_->SoltarRecibos();
  EXPECT_TRUE(test::Eventually([&] { return escritor_->QuantidadeItens() == 0; }));
}

// Each transaction carries the confirmation of its batch; the writer's
// connection takes them back and acknowledges what came with its next
// write, those of batches it does not hold (an earlier process's) too.
TEST_F(EscritorTest, EachBatchCarriesItsConfirmationAndTheNextWriteAcknowledgesWhatCame) {
  const std::string fila = "/queue/norvex.Srv.Confirmacoes";
  broker_->PorNaFila(fila, "escritor-1-1-1");  // left by an earlier process
  Criar(Ambiente());
  EXPECT_EQ(1, broker_->AssinaturasConfirmacoes());
  for (int i = 1; i <= 3; ++i) {
    escritor_->Enviar("", "T", "", "F", std::to_string(i));
    ASSERT_TRUE(test::Eventually([&] { return escritor_->QuantidadeItens() == 0; }));
    // Delivered and not acknowledged: what the last write brought back.
    ASSERT_TRUE(test::Eventually([&] { return broker_->NaFila(fila).size() == (i == 1 ? 2u : 1u); }));
  }
  const std::vector<test::BrokerFalso::Transacao> transacoes = broker_->Transacoes();
  ASSERT_EQ(3u, transacoes.size());
  const std::string prefixo = "escritor-" + std::to_string(getpid()) + "-";
  for (size_t k = 0; k < transacoes.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(0u, transacoes[k].id.rfind(prefixo, 0)) << transacoes[k].id;
    EXPECT_EQ(transacoes[k].id, transacoes[k].confirmacao);
    EXPECT_TRUE(transacoes[k].confirmacaoPorUltimo);
    EXPECT_EQ(fila, transacoes[k].filaConfirmacao);
  }
  EXPECT_EQ("", transacoes[0].ack);
  EXPECT_EQ("m-2", transacoes[1].ack);  // the earlier process's and the first batch's, at once
  EXPECT_EQ("m-3", transacoes[2].ack);
  EXPECT_EQ((std::vector<std::string>{transacoes[2].id}), broker_->NaFila(fila));
  EXPECT_EQ((std::vector<std::string>{"1", "2", "3"}), broker_->Publicados());
}

// A confirmation that comes back confirms its batch as its receipt does.
TEST_F(EscritorTest, AConfirmationConfirmsItsBatchWithoutItsReceipt) {
  broker_->perderRecibos = true;
  ReterCiclos();
  Criar(Ambiente());
  for (const char* corpo : {"1", "2", "3"}) escritor_->Enviar("", "T", "", "F", corpo);
  AbrirCiclos();
  ASSERT_TRUE(test::Eventually([&] { return escritor_->QuantidadeItens() == 0; }));
  EXPECT_EQ(0, broker_->RecibosEntregues());
  escritor_->Enviar("", "T", "", "F", "4");
  ASSERT_TRUE(test::Eventually([&] { return escritor_->QuantidadeItens() == 0; }));
  // A cut then sends nothing again, and asks nothing.
  broker_->Derrubar();
  escritor_->Enviar("", "T", "", "F", "5");
  ASSERT_TRUE(test::Eventually([&] { return escritor_->QuantidadeItens() == 0; }));
  EXPECT_EQ((std::vector<std::string>{"1", "2", "3", "4", "5"}), broker_->CorposEnviados());
  EXPECT_EQ(0, broker_->Consultas());
  EXPECT_EQ(2, broker_->Conexoes());
  EXPECT_EQ(0, log_.Contar("Erro em"));
}

// The look at the confirmations after a cut waits until the broker has let
// the connection gone go (its client identifier is refused until then), so
// that a COMMIT still on its way to the broker cannot be missed; a broker
// that keeps that connection past the bound is looked at without it.
TEST_F(EscritorTest, TheLookAtTheConfirmationsWaitsForTheConnectionGone) {
  for (const bool soltar : {true, false}) {
    SCOPED_TRACE(soltar ? "let go" : "kept past the bound");
    auto broker = std::make_shared<test::BrokerFalso>();
    broker->reterRecibos = true;
    broker->encerrarDevagar = true;
    test::RelogioManual relogio;
    TAmbienteStomp ambiente = AmbienteCom(*broker);
    ambiente.Ticks = [&relogio] { return relogio.Ticks(); };
    test::LoggerCapturado log("cerca");
    auto escritor = TConexaoStomp::Criar("Srv", "host", 1, log.Logger(), {}, {}, ambiente);
    escritor->Enviar("", "T", "", "F", "1");
    ASSERT_TRUE(test::Eventually([&] { return broker->QuantosEnviados() == 1; }));
    broker->Derrubar();
    broker->SoltarRecibos();
    ASSERT_TRUE(test::Eventually([&] { return broker->ConsultasRecusadas() >= 3; }));
    EXPECT_EQ(0, broker->Consultas());
    EXPECT_EQ(1, broker->QuantosEnviados());
    if (soltar)
      broker->ConcluirEncerramentos();
    else
      relogio.Avancar(kEsperaLigacaoAnteriorStompMs);
    ASSERT_TRUE(test::Eventually([&] { return escritor->QuantidadeItens() == 0; }));
    EXPECT_EQ(1, broker->Consultas());
    EXPECT_EQ((std::vector<std::string>{"1"}), broker->CorposEnviados());
    EXPECT_EQ(1, log.ContarExatas(A("Confirmações consultadas no ActiveMQ [host:1]: [1] de [1] mensagens já "
                                    "entregues"_ansi)));
    escritor->Terminate();
    ASSERT_TRUE(escritor->WaitFor(10000));
  }
}

// When the broker no longer holds a confirmation (one that restarted lost
// them), the batch goes again as it was written; a confirmation of an
// earlier process with the same number confirms nothing.
TEST_F(EscritorTest, ABatchWhoseConfirmationTheBrokerLostGoesAgainAsItWas) {
  broker_->reterRecibos = true;
  broker_->perderConfirmacoes = true;
  Criar(Ambiente());
  escritor_->Enviar("", "T", "", "F", "1");
  ASSERT_TRUE(test::Eventually([&] { return broker_->QuantosEnviados() == 1; }));
  const std::string id = broker_->Transacoes().at(0).id;
  broker_->PorNaFila("/queue/norvex.Srv.Confirmacoes", "escritor-1-1" + id.substr(id.rfind('-')));
  broker_->Derrubar();
  broker_->SoltarRecibos();
  ASSERT_TRUE(test::Eventually([&] { return broker_->QuantosEnviados() == 2; }));
  ASSERT_TRUE(test::Eventually([&] { return escritor_->QuantidadeItens() == 0; }));
  const std::vector<test::BrokerFalso::Envio> enviados = broker_->Enviados();
  EXPECT_EQ(enviados[0], enviados[1]);
  EXPECT_EQ(1, broker_->Consultas());
  EXPECT_EQ(1, log_.ContarExatas(A("Confirmações consultadas no ActiveMQ [host:61613]: [0] de [1] mensagens já "
                                   "entregues"_ansi)));
  EXPECT_EQ(0, log_.Contar("Erro em (ConsultarConfirmacoes"));
}

// What a writer hands over unconfirmed, its successor asks the broker about
// once the writer's connection has ended, and sends only what the broker
// did not commit.
TEST_F(EscritorTest, ASuccessorAsksTheBrokerAboutWhatItTookOver) {
  broker_->reterRecibos = true;
  broker_->encerrarDevagar = true;
  TAmbienteStomp ambiente = Ambiente();
  ambiente.JanelaItens = 1;
  Criar(ambiente);
  escritor_->Enviar("", "T", "", "F", "escrita");
  ASSERT_TRUE(test::Eventually([&] { return broker_->QuantosEnviados() == 1; }));
  escritor_->Enviar("", "T", "", "F", "nunca escrita");
  TListaItensStomp itens = escritor_->RetirarPendentes();
  ASSERT_EQ(2u, itens.size());

  test::LoggerCapturado log("sucessor");
  auto sucessor = TConexaoStomp::Criar("Sucessor", "host", 1, log.Logger(), {}, {}, Ambiente());
  ASSERT_TRUE(sucessor->Antepor(itens));
  // Its predecessor's connection lives: the successor waits.
  ASSERT_TRUE(test::Eventually([&] { return broker_->ConsultasRecusadas() >= 2; }));
  EXPECT_EQ(1, broker_->QuantosEnviados());
  escritor_->Interromper();
  broker_->ConcluirEncerramentos();
  broker_->SoltarRecibos();
  ASSERT_TRUE(test::Eventually([&] { return sucessor->QuantidadeItens() == 0; }));
  EXPECT_EQ((std::vector<std::string>{"escrita", "nunca escrita"}), broker_->CorposEnviados());
  EXPECT_EQ(1, broker_->Consultas());
  sucessor->Terminate();
  ASSERT_TRUE(sucessor->WaitFor(10000));
}

TEST_F(EscritorTest, ManySendersKeepTheirOwnOrder) {
  Criar(Ambiente());
  constexpr int kRemetentes = 4;
  constexpr int kMensagens = 40;
  std::vector<std::thread> remetentes;
  for (int r = 0; r < kRemetentes; ++r)
    remetentes.emplace_back([&, r] {
      for (int m = 0; m < kMensagens; ++m) escritor_->Enviar("", "T", "", "F", Format("%d:%d", {r, m}));
    });
  for (std::thread& t : remetentes) t.join();
  ASSERT_TRUE(test::Eventually([&] { return broker_->Enviados().size() == kRemetentes * kMensagens; }));
  std::vector<int> proxima(kRemetentes, 0);
  for (const std::string& corpo : broker_->CorposEnviados()) {
    const int r = corpo[0] - '0';
    EXPECT_EQ(Format("%d:%d", {r, proxima[r]}), corpo);
    ++proxima[r];
  }
}

}  // namespace
}  // namespace norvex
