#include "messaging/uConexaoStomp.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ((StompHeaders{{"Sender", "Srv"}, {"Funcao", "Dois"}, {"Receiver", "Tunel"},
                          {"DataHoraEnvio", "03.02.2027 09:05:07.042"}}),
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

TEST_F(EscritorTest, AMessageOnTheWireIsNotHandedOverAsWell) {
  // "1" is held on the wire while the queue is taken over: it must reach the
  // broker once, from this writer; "2" is either sent by it or taken over,
  // never both.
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
  EXPECT_TRUE(test::Eventually([&] { return escritor_->QuantidadeItens() == 0; }));
  std::vector<std::string> todas = broker_->CorposEnviados();
  ASSERT_FALSE(todas.empty());
  EXPECT_EQ("1", todas[0]);
  for (const auto& item : itens) todas.push_back(item->Mensagem);
  EXPECT_EQ((std::vector<std::string>{"1", "2"}), todas);
}

TEST_F(EscritorTest, AMessageThatCanNeverBeWrittenIsDroppedWithItsLine) {
  ReterCiclos();
  Criar(Ambiente());
  escritor_->Enviar("", "T", "", "F", std::string("a\0b", 3));
  escritor_->Enviar("", "T", "", "F", "depois");
  AbrirCiclos();
  ASSERT_TRUE(test::Eventually([&] { return broker_->Enviados().size() == 1; }));
  EXPECT_EQ((std::vector<std::string>{"depois"}), broker_->CorposEnviados());
  EXPECT_EQ(1, log_.Contar("(EStompFrameError) : a body with NUL cannot be sent"));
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
    TAmbienteStomp ambiente = Ambiente();
    ambiente.CriarCliente = broker->Fabrica();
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
