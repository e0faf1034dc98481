#include "messaging/uLeitorStomp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "messaging/StompThreadsTestSupport.h"
#include "platform/Exceptions.h"
#include "platform/Win1252.h"

namespace norvex {
namespace {

using namespace norvex::literals;
std::string A(std::string_view ansi) { return std::string(ansi); }

TEST(LeitorStomp, MessageIdFormat) {
  struct Caso {
    TDateTime quando;
    int contador;
    const char* id;
  };
  const std::vector<Caso> casos = {
      {EncodeDateTime(2026, 12, 14, 9, 5, 7, 42), 42, "12/14  9:05:07.042 0042"},
      {EncodeDateTime(2026, 1, 2, 0, 0, 0, 0), 0, "01/02  0:00:00.000 0000"},
      {EncodeDateTime(2026, 7, 31, 23, 59, 59, 999), 9999, "07/31 23:59:59.999 9999"},
      {EncodeDateTime(2026, 10, 5, 10, 1, 2, 3), 7, "10/05 10:01:02.003 0007"},
  };
  for (const Caso& c : casos) EXPECT_EQ(c.id, FormatarIDMensagem(c.quando, c.contador));
}

TEST(LeitorStomp, ConverterDataHoraServidor) {
  const TDateTime agora = EncodeDateTime(2026, 6, 1, 8, 0, 0, 0);
  enum Linha { Nenhuma, Depuracao, Erro };
  struct Caso {
    std::string texto;
    TDateTime esperado;
    Linha linha;
  };
  const std::vector<Caso> casos = {
      {"14.12.2026 15:41:22.123", EncodeDateTime(2026, 12, 14, 15, 41, 22, 123), Nenhuma},
      {"01.02.2027 00:00:00.000", EncodeDateTime(2027, 2, 1, 0, 0, 0, 0), Nenhuma},
      {"", agora, Depuracao},
      {"123456", agora, Depuracao},
      {"14.12.2026 15:41:22", EncodeDateTime(2026, 12, 14, 15, 41, 22, 0), Erro},  // no milliseconds
      {"14.12.2026 15:41:22.x", EncodeDateTime(2026, 12, 14, 15, 41, 22, 0), Erro},
      {"99.99.2026 15:41:22.123", agora, Erro},
      {"lixo qualquer", agora, Erro},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.texto);
    test::LoggerCapturado log("datahora");
    EXPECT_DOUBLE_EQ(c.esperado, ConverterDataHoraServidor(c.texto, agora, *log.Logger()));
    EXPECT_EQ(c.linha == Depuracao ? 1 : 0,
              log.ContarExatas(A("NÃO FOI POSSÍVEL - Converter DataHora Servidor para DateTime: \""_ansi) + c.texto +
                               "\" - Utilizado:\"01.06.26 08:00:00\""));
    EXPECT_EQ(c.linha == Erro ? 1 : 0,
              log.Contar("Erro em (Converter DataHora Servidor para DateTime: " + c.texto + ")"));
  }
}

// A request thread the test holds until it lets it go.
struct Controle {
  std::mutex mutex;
  std::condition_variable cv;
  bool liberar = false;
  bool entrou = false;  // the thread's body runs
  void Liberar() {
    {
      std::lock_guard lock(mutex);
      liberar = true;
    }
    cv.notify_all();
  }
};

class SolicitacaoRetida : public TProcessarSolicitacoes {
 public:
  SolicitacaoRetida(const std::string& s, const std::string& id, const std::string& t, const std::string& f,
                    const std::string& x, const std::shared_ptr<TNorvexLogger>& l, std::shared_ptr<Controle> c)
      : TProcessarSolicitacoes(s, id, t, f, x, l), controle_(std::move(c)) {}

 protected:
  void ProcessarRespostaComando() override {
    std::unique_lock lock(controle_->mutex);
    controle_->entrou = true;
    controle_->cv.wait(lock, [this] { return controle_->liberar; });
  }

 private:
  std::shared_ptr<Controle> controle_;
};

// A request thread that hands its body on, as "Processar" hands its device
// message to a thread of its own: the copy of the body's room it keeps
// outlives the request thread's own body.
class SolicitacaoQueRepassa : public TProcessarSolicitacoes {
 public:
  SolicitacaoQueRepassa(const std::string& s, const std::string& id, const std::string& t, const std::string& f,
                        const std::string& x, const std::shared_ptr<TNorvexLogger>& l,
                        std::function<void(std::shared_ptr<const void>)> repassar)
      : TProcessarSolicitacoes(s, id, t, f, x, l), repassar_(std::move(repassar)) {}

 protected:
  void ProcessarRespostaComando() override { repassar_(ReservaCorpo()); }

 private:
  std::function<void(std::shared_ptr<const void>)> repassar_;
};

// What a created request thread was given.
struct Recebida {
  std::string sender, id, topico, funcao, texto;
};

class LeitorTest : public ::testing::Test {
 protected:
  void SetUp() override { broker_ = std::make_shared<test::BrokerFalso>(); }
  void TearDown() override {
    for (auto& c : controles_) c->Liberar();
    if (leitor_) {
      leitor_->Terminate();
      EXPECT_TRUE(leitor_->WaitFor(10000));
    }
    // The request threads the reader let go end on their own; nothing of
    // the test may go before they do.
    EXPECT_TRUE(TThread::WaitForAll(10000));
  }

  TAmbienteStomp Ambiente() {
    TAmbienteStomp ambiente;
    ambiente.Agora = [this] { return relogio_.Agora(); };
    ambiente.Ticks = [this] { return relogio_.Ticks(); };
    ambiente.Dormir = [](uint32_t) {};
    ambiente.CriarCliente = broker_->Fabrica();
    ambiente.EsperaFimSolicitacaoMs = 50;
    ambiente.ContadorMensagensInicial = contadorInicial_;
    ambiente.LimiteSolicitacoes = limiteSolicitacoes_;
    ambiente.LimiteBytesSolicitacoes = limiteBytes_;
    return ambiente;
  }

  // Records every message and creates the threads the test chose.
  TClasseSolicitacoes Classe() {
    return [this](const std::string& s, const std::string& id, const std::string& t, const std::string& f,
                  const std::string& x,
                  const std::shared_ptr<TNorvexLogger>& l) -> std::shared_ptr<TProcessarSolicitacoes> {
      std::lock_guard lock(mutex_);
      recebidas_.push_back({s, id, t, f, x});
      if (falharCriacoes_ > 0) {
        --falharCriacoes_;
        throw EInvalidOperation(A("sem memória"_ansi));
      }
      if (recusasSistema_ > 0) {
        --recusasSistema_;
        if (recusaPorMemoria_) throw std::bad_alloc();
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      if (repassar_) {
        return MakeThread<SolicitacaoQueRepassa>(s, id, t, f, x, l, [this](std::shared_ptr<const void> reserva) {
          std::lock_guard lock(mutex_);
          repassadas_.push_back(std::move(reserva));
        });
      }
      if (retidas_ > 0) {
        --retidas_;
        auto controle = std::make_shared<Controle>();
        controles_.push_back(controle);
        auto thread = MakeThread<SolicitacaoRetida>(s, id, t, f, x, l, controle);
        threads_.push_back(thread);
        return thread;
      }
      return MakeThread<TProcessarSolicitacoes>(s, id, t, f, x, l);
    };
  }

  void FalharCriacoes(int n) {
    std::lock_guard lock(mutex_);
    falharCriacoes_ = n;
  }

  void Criar(const std::string& nome = "Srv") {
    leitor_ = TLeitorStomp::Criar(Classe(), nome, "SerialTeste", "host", 61613, 60000, log_.Logger(),
                                  [this](TThread*) { finalizacoes_++; }, {}, Ambiente());
  }

  size_t QuantasRecebidas() {
    std::lock_guard lock(mutex_);
    return recebidas_.size();
  }
  std::vector<Recebida> Recebidas() {
    std::lock_guard lock(mutex_);
    return recebidas_;
  }
  // Delivers a frame and waits until the reader has handed it on and a held
  // thread made for it runs (bodies are unique within a test): the reader
  // enters a thread with its creation time after the hand-off and before
  // the start, so a clock moved before that would date the entry later.
  void EntregarEEsperar(test::BrokerFalso& broker, StompFrame frame) {
    const std::string corpo = frame.body;
    broker.Entregar(std::move(frame));
    ASSERT_TRUE(test::Eventually([&] {
      std::lock_guard lock(mutex_);
      for (const Recebida& r : recebidas_)
        if (r.texto == corpo) return true;
      return false;
    }));
    ASSERT_TRUE(test::Eventually([&] {
      std::lock_guard lock(mutex_);
      for (const auto& c : controles_) {
        std::lock_guard estado(c->mutex);
        if (!c->entrou) return false;
      }
      return true;
    }));
  }
  // Moves the clock and waits for the reader to pass its loop once more.
  void Avancar(int64_t ms) {
    const size_t antes = broker_->EsperasRecepcao().size();
    relogio_.Avancar(ms);
    broker_->Acordar();
    ASSERT_TRUE(test::Eventually([&] { return broker_->EsperasRecepcao().size() >= antes + 2; }));
  }

  std::shared_ptr<test::BrokerFalso> broker_;
  test::RelogioManual relogio_;
  test::LoggerCapturado log_{"leitor"};
  std::shared_ptr<TLeitorStomp> leitor_;
  std::atomic<int> finalizacoes_{0};

  std::mutex mutex_;
  std::vector<Recebida> recebidas_;
  std::vector<std::shared_ptr<TProcessarSolicitacoes>> threads_;
  std::vector<std::shared_ptr<Controle>> controles_;
  int retidas_ = 0;
  int falharCriacoes_ = 0;
  int recusasSistema_ = 0;  // creations the system refuses
  bool recusaPorMemoria_ = false;
  int limiteSolicitacoes_ = 0;
  int64_t limiteBytes_ = 0;
  bool repassar_ = false;
  std::vector<std::shared_ptr<const void>> repassadas_;  // what the handed-on bodies keep
  int contadorInicial_ = 0;
};

TEST_F(LeitorTest, ConnectsSubscribesAndHandsTheMessageOnIntact) {
  Criar();
  EXPECT_EQ("/topic/norvex.SerialTeste", leitor_->Destino());
  EXPECT_EQ(1, broker_->Assinaturas());
  EXPECT_EQ("logLeitorSrv_", log_.Logger()->Prefixo());
  EntregarEEsperar(*broker_, test::Mensagem("{\"a\":\"b\"}", {{"Sender", "Tunel"},
                                                                {"Funcao", "Processar"},
                                                                {"TopicoResposta", "Tunel.Resp"},
                                                                {"DataHoraEnvio", "14.12.2026 09:05:06.042"}}));
  const Recebida r = Recebidas().at(0);
  EXPECT_EQ("Tunel", r.sender);
  EXPECT_EQ("12/14  9:05:07.042 0000", r.id);
  EXPECT_EQ("Tunel.Resp", r.topico);
  EXPECT_EQ("Processar", r.funcao);
  EXPECT_EQ("{\"a\":\"b\"}", r.texto);
  EXPECT_TRUE(log_.Aparece("Msg: Sender[Tunel] ID[12/14  9:05:07.042 0000] TempoLeituraStomp["));
  EXPECT_EQ(1, log_.Contar("] TopicoResposta[Tunel.Resp] Funcao[Processar] DataHora[14.12.2026 09:05:06.042] - "
                           "Texto[{\"a\":\"b\"}]"));
  EXPECT_TRUE(test::Eventually([&] { return leitor_->AtrasoEntregaMs() == 1000; }));
  EXPECT_EQ(1, leitor_->MensagensUltimoPeriodo());
  // The receive wait stays 1200 ms.
  for (int espera : broker_->EsperasRecepcao()) EXPECT_EQ(1200, espera);
}

// The body comes in UTF-8; its message line is in the log's code page, as
// every other text of the line: a character Windows-1252 holds is its byte
// there, one it lacks (or a broken sequence) "?", and a line break inside
// is written escaped. The request thread gets the body as it came.
TEST_F(LeitorTest, TheMessageLineWritesTheBodyInTheLogsCodePage) {
  Criar();
  const std::string corpo =
      "{\"NumeroSerie\":\"ESTA\xC3\x87\xC3\x83O\",\"Dado\":\"\xE2\x82\xAC\xC2\x81\xC5\x82\xE2\x98\x83\xFF\"}\r\n";
  EntregarEEsperar(*broker_, test::Mensagem(corpo, {{"Sender", "Tunel"}, {"Funcao", "Processar"}}));
  EXPECT_EQ(corpo, Recebidas().at(0).texto);
  const std::vector<std::string> linhas = log_.Com("Msg: Sender[Tunel]");
  ASSERT_EQ(1u, linhas.size());
  const std::string texto = "] - Texto[{\"NumeroSerie\":\"ESTA\xC7\xC3O\",\"Dado\":\"\x80\x81???\"}<CR><LF>]";
  ASSERT_GE(linhas[0].size(), texto.size());
  EXPECT_EQ(texto, linhas[0].substr(linhas[0].size() - texto.size()));
}

TEST_F(LeitorTest, FramesForAnotherServerAreDropped) {
  struct Caso {
    const char* receiver;  // nullptr: no header
    bool aceito;
  };
  const std::vector<Caso> casos = {{nullptr, true}, {"", true}, {"Srv", true}, {"Outro", false}, {"srv", false}};
  Criar();
  for (const Caso& c : casos) {
    StompHeaders cabecalhos = {{"Funcao", "F"}};
    if (c.receiver) cabecalhos.push_back({"Receiver", c.receiver});
    broker_->Entregar(test::Mensagem(c.receiver ? c.receiver : "(none)", cabecalhos));
  }
  // A last frame shows that everything before it was looked at.
  EntregarEEsperar(*broker_, test::Mensagem("fim", {{"Funcao", "F"}}));
  std::vector<std::string> textos;
  for (const Recebida& r : Recebidas()) textos.push_back(r.texto);
  EXPECT_EQ((std::vector<std::string>{"(none)", "", "Srv", "fim"}), textos);
  // Only accepted frames take a number.
  EXPECT_EQ("12/14  9:05:07.042 0003", Recebidas().back().id);
}

TEST_F(LeitorTest, OneMessageLineIn15SecondsIsPromotedToError) {
  log_.Logger()->SetLogLevel(stError);
  Criar();
  struct Passo {
    int64_t avancarMs;  // before the frame
    bool promovida;
  };
  const std::vector<Passo> passos = {{0, true}, {10000, false}, {6000, true}, {14999, false}, {1, true}};
  std::vector<std::string> esperadas;
  int i = 0;
  for (const Passo& p : passos) {
    relogio_.Avancar(p.avancarMs);
    const std::string corpo = "m" + std::to_string(i++);
    EntregarEEsperar(*broker_, test::Mensagem(corpo, {{"Funcao", "F"}}));
    if (p.promovida) esperadas.push_back(corpo);
  }
  ASSERT_TRUE(test::Eventually([&] { return log_.Contar("Msg: Sender[") == static_cast<int>(esperadas.size()); }));
  std::vector<std::string> linhas = log_.Com("Msg: Sender[");
  for (size_t k = 0; k < esperadas.size(); ++k)
    EXPECT_NE(std::string::npos, linhas[k].find("Texto[" + esperadas[k] + "]")) << linhas[k];
  EXPECT_EQ(2, leitor_->MensagensUltimoPeriodo());  // m3 and m4
}

TEST_F(LeitorTest, CounterWrapsFrom9999To0000) {
  contadorInicial_ = 9998;  // as after 9998 accepted frames
  Criar();
  const std::vector<std::string> esperados = {"9998", "9999", "0000", "0001"};
  for (size_t i = 0; i < esperados.size(); ++i)
    EntregarEEsperar(*broker_, test::Mensagem("m" + std::to_string(i), {{"Funcao", "F"}}));
  std::vector<Recebida> recebidas = Recebidas();
  ASSERT_EQ(esperados.size(), recebidas.size());
  for (size_t i = 0; i < esperados.size(); ++i)
    EXPECT_EQ("12/14  9:05:07.042 " + esperados[i], recebidas[i].id) << i;
}

TEST_F(LeitorTest, ReaperAsksToStopAt8SecondsAndLetsGoAt16) {
  // Both keep running when asked to stop; the test lets the first one end
  // after the reap that asked them, so no reap can find it ended earlier.
  retidas_ = 2;
  Criar();
  EntregarEEsperar(*broker_, test::Mensagem("cooperativa", {{"Funcao", "Lenta"}}));
  EntregarEEsperar(*broker_, test::Mensagem("teimosa", {{"Funcao", "Lenta"}}));
  const std::string id0 = Recebidas()[0].id, id1 = Recebidas()[1].id;
  std::shared_ptr<TProcessarSolicitacoes> cooperativa, teimosa;
  {
    std::lock_guard lock(mutex_);
    cooperativa = threads_[0];
    teimosa = threads_[1];
    threads_.clear();
  }

  Avancar(7999);  // 7 whole seconds: nothing yet
  EXPECT_EQ(0, log_.Contar("TIMEOUT"));
  Avancar(1001);  // 9 s
  ASSERT_TRUE(log_.Aparece("[" + id1 + "] Setando TERMINATE por TIMEOUT 01 de 02 - Criado em ["));
  EXPECT_EQ(1, log_.Contar("[" + id0 + "] Setando TERMINATE por TIMEOUT 00 de 02 - Criado em ["));
  EXPECT_EQ(2, log_.Contar("] TopicoOrigem[] Funcao[Lenta] UltimoLog["));
  EXPECT_TRUE(teimosa->Terminated());
  // The cooperative one ends and is let go at the next reap.
  controles_[0]->Liberar();
  ASSERT_TRUE(test::Eventually([&] { return cooperativa->Finalizado(); }));
  cooperativa.reset();
  Avancar(1001);  // 10 s
  ASSERT_TRUE(log_.Aparece("[" + id0 + "] Removendo item EXECUTADO 00 de 02"));
  EXPECT_EQ(1, log_.Contar("01 Threads removidas em "));
  EXPECT_EQ(1, log_.Contar("Setando TERMINATE por TIMEOUT 01 de 02"));  // asked once only
  EXPECT_EQ(0, log_.Contar("Setando TERMINATE por TIMEOUT 00 de 01"));

  Avancar(4999);  // 15 s
  EXPECT_EQ(0, log_.Contar(A("FORÇAR TERMINO"_ansi)));
  Avancar(1001);  // 16 s
  ASSERT_TRUE(log_.Aparece("[" + id1 + A("] FORÇAR TERMINO item TIMEOUT 00 de 01 - Criado em ["_ansi)));
  ASSERT_TRUE(log_.Aparece(" Threads removidas em ", 2));
  EXPECT_EQ(1, log_.Contar("restam: 00"));
  // The reader goes on receiving while the stubborn thread still runs.
  EXPECT_FALSE(teimosa->Finished());
  EntregarEEsperar(*broker_, test::Mensagem("depois", {{"Funcao", "X"}}));
  for (auto& c : controles_) c->Liberar();
  ASSERT_TRUE(teimosa->WaitFor(10000));
  EXPECT_TRUE(test::Eventually([&] {
    relogio_.Avancar(1001);
    broker_->Acordar();
    return leitor_->QuantidadeSolicitacoes() == 0;
  }));
}

TEST_F(LeitorTest, ReceiveLineAtStartThenEvery30Minutes) {
  Criar();
  ASSERT_TRUE(log_.Aparece("fStompReceber.Receive - OK"));
  Avancar(29 * 60 * 1000);
  EXPECT_EQ(1, log_.ContarExatas("fStompReceber.Receive - OK"));
  Avancar(60 * 1000);
  EXPECT_TRUE(log_.Aparece("fStompReceber.Receive - OK", 2));
}

TEST_F(LeitorTest, ReceiveErrorReconnectsOrEndsTheReader) {
  struct Caso {
    const char* nome;
    bool fecha;  // the failed receive closes the connection
  };
  for (const Caso& c : {Caso{"connection closed: reconnect", true}, Caso{"connection still open: end", false}}) {
    SCOPED_TRACE(c.nome);
    test::LoggerCapturado log("recepcao");
    auto broker = std::make_shared<test::BrokerFalso>();
    TAmbienteStomp ambiente = Ambiente();
    ambiente.CriarCliente = broker->Fabrica();
    std::atomic<int> finalizacoes{0};
    auto leitor = TLeitorStomp::Criar(Classe(), "Srv", "SerialTeste", "host", 1, 0, log.Logger(),
                                      [&](TThread*) { finalizacoes++; }, {}, ambiente);
    broker->fecharAoFalhar = c.fecha;
    broker->falharRecepcao = true;
    ASSERT_TRUE(log.Aparece("Erro em (Ler Stopm - Tentar Reconectar AMQ) = (EStompError) : fake receive failed"));
    if (c.fecha) {
      ASSERT_TRUE(test::Eventually([&] { return broker->Assinaturas() == 2; }));
      EntregarEEsperar(*broker, test::Mensagem("depois", {{"Funcao", "F"}}));
      EXPECT_FALSE(leitor->Terminated());
      leitor->Terminate();
    } else {
      ASSERT_TRUE(log.Aparece(A("Não recriado o serviço! - TERMINATE"_ansi)));
    }
    ASSERT_TRUE(leitor->WaitFor(10000));
    EXPECT_EQ(1, finalizacoes.load());
    EXPECT_EQ(1, log.ContarExatas(A("* * * * Saindo função EXECUTE"_ansi)));
    EXPECT_EQ(1, log.ContarExatas("INICIANDO DESTROY - [0] ITENS NA LISTA"));
    EXPECT_EQ(1, log.ContarExatas("FINALIZADO DESTROY"));
  }
}

// A connection quiet for 10 s is asked a receipt; one that answers stays.
// One whose receipt has not come 10 s later, while nothing else comes
// either, is dropped and made anew through the receive error's path.
TEST_F(LeitorTest, AQuietConnectionIsAskedAReceiptAndASilentOneIsMadeAnew) {
  Criar();
  ASSERT_TRUE(log_.Aparece("fStompReceber.Receive - OK"));
  Avancar(kSilencioSondaLeitorMs - 1);
  EXPECT_EQ(0, broker_->SondasPedidas());
  Avancar(1);
  ASSERT_TRUE(test::Eventually([&] { return broker_->SondasPedidas() == 1; }));
  Avancar(kSilencioSondaLeitorMs);  // answered: asked again 10 s after the answer
  ASSERT_TRUE(test::Eventually([&] { return broker_->SondasPedidas() == 2; }));
  EXPECT_EQ(1, broker_->Conexoes());

  broker_->silenciarSondas = true;
  Avancar(kSilencioSondaLeitorMs);
  ASSERT_TRUE(test::Eventually([&] { return broker_->SondasPedidas() == 3; }));
  Avancar(kTempoReciboSondaLeitorMs);  // at the bound: not yet
  EXPECT_EQ(1, broker_->Conexoes());
  EXPECT_EQ(0, log_.Contar("Verificar Recibo"));

  Avancar(1);
  ASSERT_TRUE(log_.Aparece(A("Erro em (Verificar Recibo - Tentar Reconectar AMQ) = (EStompError) : Recibo [leitor-3] "
                             "não recebido do ActiveMQ em 10000 ms"_ansi)));
  ASSERT_TRUE(test::Eventually([&] { return broker_->Assinaturas() == 2; }));
  EXPECT_EQ(2, broker_->Conexoes());
  EXPECT_EQ(0, log_.Contar(A("Não recriado o serviço!"_ansi)));
  broker_->silenciarSondas = false;
  EntregarEEsperar(*broker_, test::Mensagem("depois", {{"Funcao", "F"}}));
  EXPECT_FALSE(leitor_->Terminated());
  // The new connection starts quiet time afresh.
  EXPECT_EQ(3, broker_->SondasPedidas());
}

TEST_F(LeitorTest, AFailedReconnectionEndsTheReader) {
  Criar();
  broker_->falharConexoes = -1;
  broker_->Derrubar();
  ASSERT_TRUE(leitor_->WaitFor(10000));
  EXPECT_EQ(1, log_.Contar("Erro em (CriarServico) = (EStompError) : fake broker refused the connection"));
  EXPECT_EQ(1, log_.Contar("Erro em (TLeitorStomp.Execute.TLeitorStomp.Execute.CriarServico na tentativa: 1 - ID[])"));
  EXPECT_EQ(1, finalizacoes_.load());
}

TEST_F(LeitorTest, ThreeFailedFramesInARowEndTheReader) {
  FalharCriacoes(2);
  Criar();
  for (int i = 0; i < 2; ++i) EntregarEEsperar(*broker_, test::Mensagem("x" + std::to_string(i), {{"Funcao", "F"}}));
  // A good frame in between starts the count again.
  EntregarEEsperar(*broker_, test::Mensagem("ok", {{"Funcao", "F"}}));
  FalharCriacoes(3);
  for (int i = 0; i < 3; ++i) broker_->Entregar(test::Mensagem("x", {{"Funcao", "F"}}));
  ASSERT_TRUE(leitor_->WaitFor(10000));
  std::vector<std::string> linhas = log_.Com("Erro em (TLeitorStomp.Execute.Processar Solicitacoes na tentativa: ");
  ASSERT_EQ(5u, linhas.size());
  EXPECT_EQ(A("Erro em (TLeitorStomp.Execute.Processar Solicitacoes na tentativa: 1 - ID[12/14  9:05:07.042 0000]) = "
              "(EInvalidOperation) : sem memória"_ansi),
            linhas[0]);
  const std::vector<std::string> tentativas = {"1", "2", "1", "2", "3"};
  for (size_t i = 0; i < linhas.size(); ++i)
    EXPECT_NE(std::string::npos, linhas[i].find("tentativa: " + tentativas[i] + " - ID[")) << linhas[i];
  EXPECT_EQ(1, finalizacoes_.load());
}

TEST_F(LeitorTest, AtTheBoundOfLiveRequestThreadsTheReaderWaitsThenGoesOn) {
  limiteSolicitacoes_ = 4;
  retidas_ = 5;
  Criar();
  for (const char* corpo : {"a", "b", "c", "d"}) EntregarEEsperar(*broker_, test::Mensagem(corpo, {{"Funcao", "F"}}));
  broker_->Entregar(test::Mensagem("e", {{"Funcao", "F"}}));
  const std::string atingido =
      A("AVISO: limite de [4] threads de solicitação em execução atingido - leitura aguardando o término de uma delas"_ansi);
  const std::string liberado = A("AVISO: limite de threads de solicitação liberado - ["_ansi);
  ASSERT_TRUE(log_.Aparece(atingido));
  // The reader reads nothing more, though it still reaps: the broker holds "e".
  const size_t esperas = broker_->EsperasRecepcao().size();
  relogio_.Avancar(9000);
  ASSERT_TRUE(log_.Aparece("Setando TERMINATE por TIMEOUT", 4));
  EXPECT_EQ(esperas, broker_->EsperasRecepcao().size());
  EXPECT_EQ(1u, broker_->Pendentes());
  EXPECT_EQ(4u, QuantasRecebidas());
  EXPECT_EQ(4, leitor_->SolicitacoesVivas());

  // One ends: the next frame is read; the reader is at the bound again,
  // without a second line, and has not cleared it (half the bound).
  controles_[0]->Liberar();
  ASSERT_TRUE(test::Eventually([&] { return QuantasRecebidas() == 5; }));
  EXPECT_EQ(0u, broker_->Pendentes());
  EXPECT_EQ(1, log_.ContarExatas(atingido));
  EXPECT_EQ(0, log_.Contar(liberado));
  for (auto& c : controles_) c->Liberar();
  ASSERT_TRUE(test::Eventually([&] {
    broker_->Acordar();
    return log_.Contar(liberado) == 1;
  }));
  EntregarEEsperar(*broker_, test::Mensagem("f", {{"Funcao", "F"}}));
  EXPECT_EQ(1, log_.ContarExatas(atingido));
  EXPECT_FALSE(leitor_->Terminated());
}

TEST_F(LeitorTest, ABodyBeyondTheByteBudgetWaitsInTheReaderAndOneLargerThanItGoesAlone) {
  limiteBytes_ = 100;
  retidas_ = 10;
  Criar();
  const std::string a(40, 'a'), b(40, 'b'), c(40, 'c'), d(40, 'd'), grande(150, 'g'), e(10, 'e');
  for (const std::string& corpo : {a, b}) EntregarEEsperar(*broker_, test::Mensagem(corpo, {{"Funcao", "F"}}));
  EXPECT_EQ(80, leitor_->BytesSolicitacoes());
  const std::string atingido =
      A("AVISO: limite de [100] bytes de mensagens em execução atingido - leitura aguardando o término de uma delas"_ansi);
  const std::string liberado = A("AVISO: limite de bytes de mensagens liberado - ["_ansi);

  // "c" does not fit: the reader holds it, reads nothing more (the broker
  // holds "d"), and still reaps.
  broker_->Entregar(test::Mensagem(c, {{"Funcao", "F"}}));
  ASSERT_TRUE(log_.Aparece(atingido));
  broker_->Entregar(test::Mensagem(d, {{"Funcao", "F"}}));
  relogio_.Avancar(9000);
  ASSERT_TRUE(log_.Aparece("Setando TERMINATE por TIMEOUT", 2));
  EXPECT_EQ(2u, QuantasRecebidas());
  EXPECT_EQ(1u, broker_->Pendentes());

  // "a" ends: "c" takes its room; "d" waits in turn, with no second line.
  controles_[0]->Liberar();
  ASSERT_TRUE(test::Eventually([&] { return QuantasRecebidas() == 3; }));
  ASSERT_TRUE(test::Eventually([&] { return broker_->Pendentes() == 0; }));
  EXPECT_EQ(c, Recebidas()[2].texto);
  EXPECT_EQ(80, leitor_->BytesSolicitacoes());
  EXPECT_EQ(1, log_.ContarExatas(atingido));
  EXPECT_EQ(0, log_.Contar(liberado));

  // A body larger than the budget waits until nothing else is held, then
  // goes alone; the one behind it waits until it has ended.
  broker_->Entregar(test::Mensagem(grande, {{"Funcao", "F"}}));
  broker_->Entregar(test::Mensagem(e, {{"Funcao", "F"}}));
  controles_[1]->Liberar();  // "b": "d" goes
  ASSERT_TRUE(test::Eventually([&] { return QuantasRecebidas() == 4; }));
  EXPECT_EQ(d, Recebidas()[3].texto);
  controles_[2]->Liberar();  // "c"
  EXPECT_EQ(4u, QuantasRecebidas());
  controles_[3]->Liberar();  // "d": nothing held, the large one goes
  ASSERT_TRUE(test::Eventually([&] { return QuantasRecebidas() == 5; }));
  EXPECT_EQ(grande, Recebidas()[4].texto);
  EXPECT_EQ(150, leitor_->BytesSolicitacoes());
  EXPECT_EQ(5u, QuantasRecebidas());
  controles_[4]->Liberar();
  ASSERT_TRUE(test::Eventually([&] { return QuantasRecebidas() == 6; }));
  EXPECT_EQ(e, Recebidas()[5].texto);
  ASSERT_TRUE(log_.Aparece(liberado));
  EXPECT_EQ(1, log_.ContarExatas(atingido));
  for (auto& controle : controles_) controle->Liberar();
  ASSERT_TRUE(test::Eventually([&] { return leitor_->BytesSolicitacoes() == 0; }));
  EXPECT_FALSE(leitor_->Terminated());
}

TEST_F(LeitorTest, ABodyHandedOnKeepsItsRoomInTheBudgetUntilItsLastHolderLetsItGo) {
  limiteBytes_ = 100;
  repassar_ = true;
  Criar();
  const std::string a(60, 'a'), b(60, 'b');
  EntregarEEsperar(*broker_, test::Mensagem(a, {{"Funcao", "F"}}));
  ASSERT_TRUE(test::Eventually([&] {
    std::lock_guard lock(mutex_);
    return repassadas_.size() == 1;
  }));
  // The request thread's body has ended; what it handed the body on to has not.
  ASSERT_TRUE(test::Eventually([&] { return leitor_->SolicitacoesVivas() == 0; }));
  EXPECT_EQ(60, leitor_->BytesSolicitacoes());
  broker_->Entregar(test::Mensagem(b, {{"Funcao", "F"}}));
  ASSERT_TRUE(log_.Aparece(A("AVISO: limite de [100] bytes de mensagens em execução atingido"_ansi)));
  EXPECT_EQ(1u, QuantasRecebidas());
  {
    std::lock_guard lock(mutex_);
    repassadas_.clear();
  }
  ASSERT_TRUE(test::Eventually([&] { return QuantasRecebidas() == 2; }));
  ASSERT_TRUE(test::Eventually([&] {
    std::lock_guard lock(mutex_);
    return repassadas_.size() == 1;
  }));
  {
    std::lock_guard lock(mutex_);
    repassadas_.clear();
  }
  EXPECT_TRUE(test::Eventually([&] { return leitor_->BytesSolicitacoes() == 0; }));
}

TEST_F(LeitorTest, ARequestThreadTheSystemCannotCreateIsTriedAgainAndEndsNothing) {
  struct Caso {
    const char* nome;
    bool memoria;
    std::string classe;
  };
  for (const Caso& c : {Caso{"no thread", false, "(std::system_error)"}, Caso{"no memory", true, "(std::bad_alloc)"}}) {
    SCOPED_TRACE(c.nome);
    {
      std::lock_guard lock(mutex_);
      recusasSistema_ = 4;  // more failures in a row than end a reader
      recusaPorMemoria_ = c.memoria;
      recebidas_.clear();
    }
    test::LoggerCapturado log("criacao");
    auto broker = std::make_shared<test::BrokerFalso>();
    TAmbienteStomp ambiente = Ambiente();
    ambiente.CriarCliente = broker->Fabrica();
    auto leitor = TLeitorStomp::Criar(Classe(), "Srv", "SerialTeste", "host", 1, 0, log.Logger(), {}, {}, ambiente);
    EntregarEEsperar(*broker, test::Mensagem("primeira", {{"Funcao", "F"}}));
    EntregarEEsperar(*broker, test::Mensagem("segunda", {{"Funcao", "F"}}));
    // Five tries for the first frame, one for the second.
    ASSERT_TRUE(test::Eventually([&] { return QuantasRecebidas() == 6; }));
    EXPECT_FALSE(leitor->Terminated());
    const std::vector<std::string> erros = log.Com("Erro em (");
    ASSERT_EQ(1u, erros.size());
    EXPECT_EQ(0u, erros[0].find(A("Erro em ([12/14  9:05:07.042 0000] Criar thread de solicitação - nova tentativa a "
                                  "cada 100 ms) = "_ansi) + c.classe))
        << erros[0];
    EXPECT_TRUE(log.Aparece(A("[12/14  9:05:07.042 0000] Thread de solicitação criada após 5 tentativas"_ansi)));
    EXPECT_EQ(0, log.Contar("na tentativa"));
    leitor->Terminate();
    ASSERT_TRUE(leitor->WaitFor(10000));
  }
}

TEST_F(LeitorTest, FirstSettingsUpdateReconnectsOnceAndKeepsTheReceiveWait) {
  Criar();
  TConfigServidoresStomp config;
  config.Identificador = "Srv";
  config.IP = "host";
  config.Porta = 61613;
  config.TempoLimite = 60000;
  leitor_->AtualizarConfiguracao(config, stWarning);
  ASSERT_TRUE(test::Eventually([&] { return broker_->Assinaturas() == 2; }));
  EXPECT_EQ(1, log_.ContarExatas(A("Aplicar atualização"_ansi)));
  leitor_->AtualizarConfiguracao(config, stWarning);
  config.Identificador = "Novo";
  leitor_->AtualizarConfiguracao(config, stError);
  ASSERT_TRUE(test::Eventually([&] { return broker_->Assinaturas() == 3; }));
  EXPECT_EQ("logLeitorNovo_", log_.Logger()->Prefixo());
  EXPECT_EQ(stError, log_.Logger()->LogLevel());
  // Frames for the new name are taken, for the old one dropped.
  broker_->Entregar(test::Mensagem("velho", {{"Receiver", "Srv"}}));
  EntregarEEsperar(*broker_, test::Mensagem("novo", {{"Receiver", "Novo"}}));
  EXPECT_EQ("novo", Recebidas().back().texto);
  EXPECT_EQ(1u, Recebidas().size());
  for (int espera : broker_->EsperasRecepcao()) EXPECT_EQ(1200, espera);
}

TEST_F(LeitorTest, AFailedConnectionAtCreationRaises) {
  broker_->falharConexoes = 1;
  EXPECT_THROW(Criar(), EStompError);
  EXPECT_EQ(1, log_.ContarExatas("CREATE: CriarServico"));
  EXPECT_EQ(1, log_.ContarExatas(A("Tentar conexão com ActiveMQ [host:61613] - Tópico: /topic/norvex.SerialTeste"_ansi)));
  EXPECT_EQ(1, finalizacoes_.load());
}

}  // namespace
}  // namespace norvex
