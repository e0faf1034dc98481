// Cuts of the writer's connection alone, over a broker of the test's own:
// Wexlor takes a steady flow of device messages through the cutting proxy,
// which resets only the connections that never subscribed to a topic (the
// writer's) while the reader's lives on. The broker lives on as well, so
// every report must come exactly once. The broker still takes every batch
// that had reached its side of the connection before the reset and answers
// none of them; after each cut the writer asks the broker which of the
// batches it had not seen confirmed were committed, and sends only the
// others again. The second case loses the receipts on the way back, then
// cuts the connection: nothing comes twice. The third makes that look
// impossible (the proxy refuses the connection it takes): the writer then
// sends again what it does not know to be confirmed, and a copy is the
// first frame again, byte for byte, and never a third.
//
// The flow is 1,000 device messages a second (250 under a sanitizer, which
// slows the program down several times); NORVEX_WRITER_CUTS_RATE sets
// another rate (the figures are printed either way).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/Aguardar.h"
#include "support/CuttingProxy.h"
#include "support/ProgramaTeste.h"
#include "support/RawStompClient.h"
#include "support/ScriptBroker.h"

namespace norvex::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The chaos broker's queue that keeps every report sent to the database
// services (tests/chaos/activemq.xml).
constexpr const char* kFilaRelatorios = "/queue/norvex.chaos.Relatorios";
// The two reports of the serial location/status packet below, in order.
const std::vector<std::string> kRelatorios = {"SerialAtualizarVersaoFirmware", "SerialVerificarCRCCG"};
constexpr int kCortes = 10;
// The writer's error line when it could not ask which batches the broker
// committed and sends them all again.
constexpr const char* kLinhaSemConsulta = "Erro em (ConsultarConfirmacoes[";
// The device message that shows the program's reader has subscribed; the
// flow's messages count from 0 and stay below it.
constexpr int kSonda = 99999999;
// Hang guards, for a busy machine: the program's start and end, a writer
// back from a cut with reports flowing again, and the reports still on
// their way once the flow has stopped (counted from the last report that
// came, so a slow program still draining its backlog is waited for).
constexpr int kInicioMs = 30000;
constexpr auto kVolta = 30s;
constexpr auto kEscoamento = 60s;

// The device message of index i: a location/status packet of the serial
// device with serial number "%08d" of i (firmware "h78", checksum $1234), as
// a "Processar" request of the tunnel to the program.
std::string Requisicao(const std::string& receiver, int i) {
  char serie[16];
  std::snprintf(serie, sizeof serie, "%08d", i);
  const std::string corpo = "{\"IDThread\":\"" + std::to_string(i) + "\",\"NumeroSerieAVL\":\"" + serie +
                            "\",\"NumeroSerieMobile\":\"\",\"Periferico\":14,"
                            "\"Mensagem\":\"[\\u00eeh78     \\u0012\\u0034\",\"CodigoComando\":0,"
                            "\"TunelOrigem\":\"TunelCortes\"}";
  return "SEND\ndestination:/topic/norvex.SerialPelmora\nSender:TunelCortes\nFuncao:Processar\nReceiver:" + receiver +
         "\n\n" + corpo + '\0';
}

// Publishes the device messages 0, 1, 2, ... straight to the broker at a
// steady rate, a slice every 10 ms in one write, until told to stop.
class Fluxo {
 public:
  Fluxo(const BrokerAddress& broker, std::string receiver, int porSegundo)
      : receiver_(std::move(receiver)), porFatia_(std::max(1, porSegundo / 100)) {
    cliente_.Login(broker);
    thread_ = std::thread([this] { Publicar(); });
  }
  ~Fluxo() { Parar(); }
  Fluxo(const Fluxo&) = delete;
  Fluxo& operator=(const Fluxo&) = delete;

  // Stops after the slice being written; the count is final then.
  void Parar() {
    parar_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int Enviadas() const { return enviadas_.load(); }
  bool Falhou() const { return falhou_.load(); }

 private:
  void Publicar() {
    Clock::time_point proxima = Clock::now();
    try {
      while (!parar_) {
        std::string fatia;
        const int primeira = enviadas_.load();
        for (int i = primeira; i < primeira + porFatia_; ++i) fatia += Requisicao(receiver_, i);
        cliente_.Write(fatia);
        enviadas_ = primeira + porFatia_;
        proxima += 10ms;
        std::this_thread::sleep_until(proxima);
      }
    } catch (const std::exception&) {
      falhou_ = true;  // the broker went away: the test fails on it
    }
  }

  const std::string receiver_;
  const int porFatia_;
  RawStompClient cliente_;
  std::atomic<bool> parar_{false};
  std::atomic<int> enviadas_{0};
  std::atomic<bool> falhou_{false};
  std::thread thread_;
};

// Reads the program's reports from the chaos queue and keeps, per device
// message and report, every copy that came: the headers the program wrote
// (the broker's own, such as its message identifier, left out) and the body.
class Relatorios {
 public:
  Relatorios(const BrokerAddress& broker, std::string sender) : sender_(std::move(sender)) {
    cliente_.Login(broker);
    cliente_.Subscribe(kFilaRelatorios);
    thread_ = std::thread([this] { Ler(); });
  }
  ~Relatorios() {
    parar_ = true;
    thread_.join();
  }
  Relatorios(const Relatorios&) = delete;
  Relatorios& operator=(const Relatorios&) = delete;

  using Copias = std::vector<std::string>;
  // By device message, the copies of each report (in the order of kRelatorios).
  std::map<int, std::vector<Copias>> Todos() const {
    std::lock_guard lock(mutex_);
    return copias_;
  }
  // The highest device message of the flow with a report; -1 before the first.
  int Maior() const { return maior_.load(); }
  // Every report of the device messages [0, n) has come at least `vezes` times.
  bool Completos(int n, size_t vezes = 1) const { return Completos(0, n, vezes); }
  bool Completos(int de, int ate, size_t vezes) const {
    std::lock_guard lock(mutex_);
    for (int i = de; i < ate; ++i) {
      auto c = copias_.find(i);
      if (c == copias_.end()) return false;
      for (const Copias& copias : c->second)
        if (copias.size() < vezes) return false;
    }
    return true;
  }
  bool Falhou() const { return falhou_.load(); }
  // The reports of the flow that came so far, copies included.
  size_t Recebidos() const { return recebidos_.load(); }

 private:
  void Ler() {
    try {
      while (!parar_)
        if (std::optional<std::string> frame = cliente_.ReadFrame(100)) Guardar(SplitRawFrame(*frame));
    } catch (const std::exception&) {
      falhou_ = true;  // the broker went away: the test fails on it
    }
  }

  void Guardar(const RawFrame& frame) {
    if (frame.Header("Sender") != sender_) return;
    const auto qual = std::find(kRelatorios.begin(), kRelatorios.end(), frame.Header("Funcao").value_or(""));
    const std::string chave = "\"NumeroSerie\":\"";
    const size_t serie = frame.body.find(chave);
    if (qual == kRelatorios.end() || serie == std::string::npos) return;
    const int indice = std::atoi(frame.body.c_str() + serie + chave.size());
    std::string copia;
    for (const std::string& linha : frame.headerLines)
      for (const char* nome : {"Sender:", "Funcao:", "Receiver:", "TopicoResposta:", "DataHoraEnvio:"})
        if (linha.rfind(nome, 0) == 0) copia += linha + "\n";
    copia += "\n" + frame.body;
    std::lock_guard lock(mutex_);
    std::vector<Copias>& relatorios = copias_[indice];
    relatorios.resize(kRelatorios.size());
    relatorios[static_cast<size_t>(qual - kRelatorios.begin())].push_back(std::move(copia));
    if (indice < kSonda && indice > maior_) maior_ = indice;
    ++recebidos_;
  }

  const std::string sender_;
  RawStompClient cliente_;
  std::atomic<bool> parar_{false};
  std::atomic<bool> falhou_{false};
  std::atomic<size_t> recebidos_{0};
  mutable std::mutex mutex_;
  std::map<int, std::vector<Copias>> copias_;
  std::atomic<int> maior_{-1};
  std::thread thread_;
};

// What came at the sink for the device messages [0, n).
struct Contagem {
  int faltando = 0;   // reports that never came
  int duplicados = 0; // copies beyond the first
  int diferentes = 0; // copies that differ from the first of their report
  int maisDeDuas = 0; // reports that came three times or more
};

Contagem Contar(const std::map<int, std::vector<Relatorios::Copias>>& todos, int n) {
  Contagem c;
  for (int i = 0; i < n; ++i) {
    auto r = todos.find(i);
    for (size_t k = 0; k < kRelatorios.size(); ++k) {
      const Relatorios::Copias* copias = r == todos.end() ? nullptr : &r->second[k];
      if (copias == nullptr || copias->empty()) {
        ++c.faltando;
        continue;
      }
      c.duplicados += static_cast<int>(copias->size()) - 1;
      c.maisDeDuas += copias->size() > 2;
      c.diferentes += static_cast<int>(std::count_if(copias->begin() + 1, copias->end(),
                                                     [&](const std::string& x) { return x != copias->front(); }));
    }
  }
  return c;
}

// Waits for the condition while the reports still come: the bound runs
// from the last one that came.
template <typename Condicao>
bool AguardarEscoamento(const Relatorios& relatorios, Condicao condicao) {
  size_t vistos = relatorios.Recebidos();
  Clock::time_point limite = Clock::now() + kEscoamento;
  for (;;) {
    if (condicao()) return true;
    if (const size_t agora = relatorios.Recebidos(); agora != vistos) {
      vistos = agora;
      limite = Clock::now() + kEscoamento;
    }
    if (Clock::now() >= limite) return false;
    std::this_thread::sleep_for(20ms);
  }
}

int Taxa() {
  const char* texto = std::getenv("NORVEX_WRITER_CUTS_RATE");
  const int taxa = texto != nullptr ? std::atoi(texto) : 0;
  if (taxa > 0) return taxa;
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  return 250;
#else
  return 1000;
#endif
}

class WriterCutsTest : public BrokerTest {
 protected:
  // Wexlor through the proxy, ready, with both connections open; the sink
  // reads its reports straight from the broker.
  void SetUp() override {
    BrokerTest::SetUp();  // run with the integration tests; the broker is the test's own
    if (IsSkipped()) return;
    broker_ = std::make_unique<ScriptBroker>(NORVEX_BROKER_SCRIPT, NORVEX_CHAOS_BROKER_CONF);
    proxy_ = std::make_unique<CuttingProxy>(broker_->Address().host, broker_->Address().port);
    const std::string teste = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    programa_ = std::make_unique<ProgramaTeste>(NORVEX_WEXLOR, teste);
    identificador_ = "cortes-" + programa_->NomeArquivo();
    relatorios_ = std::make_unique<Relatorios>(broker_->Address(), identificador_);
    programa_->EscreverDat("[ActiveMQ]\r\nIP=127.0.0.1\r\nPorta=" + std::to_string(proxy_->Port()) +
                           "\r\nIdentificador=" + identificador_ +
                           "\r\nLogLevel=stError\r\n[Configuracao]\r\nTimeOutDB=00:00:03\r\n[Log]\r\nLevel=stError\r\n");
    ASSERT_TRUE(programa_->Iniciar());
    ASSERT_TRUE(programa_->AguardarNotificacao("READY=1", kInicioMs)) << programa_->Erros();
    ASSERT_TRUE(AguardarAte(Clock::now() + kVolta, [&] { return proxy_->Open() == 2; }))
        << "connections through the proxy: " << proxy_->Open();
    // The broker hands the reader what is sent once its subscription is in
    // place: until a probe has its reports, probes go every 100 ms.
    RawStompClient tunel;
    tunel.Login(broker_->Address());
    ASSERT_TRUE(AguardarAte(Clock::now() + kVolta, [&] {
      if (relatorios_->Completos(kSonda, kSonda + 1, 1)) return true;
      tunel.Write(Requisicao(identificador_, kSonda));
      std::this_thread::sleep_for(100ms);
      return false;
    })) << "no report of the probe";
  }

  void TearDown() override {
    if (HasFailure() && programa_) {
      programa_->KeepFolder();
      std::cout << "[writer cuts] the program's folder is kept: " << programa_->Pasta() << std::endl;
    }
    if (programa_ && programa_->Rodando()) programa_->PararComSigterm(30000);
  }

  // The writer connected again since a cut (a new connection, both open)
  // and a report of a device message sent after the cut at the sink.
  bool Voltou(int conexoesAntes, int enviadasNoCorte) const {
    return AguardarAte(Clock::now() + kVolta, [&] {
      return proxy_->Connections() > conexoesAntes && proxy_->Open() == 2 && relatorios_->Maior() >= enviadasNoCorte;
    });
  }

  void ConfirmacoesPerdidasECorte(bool consultaPossivel);

  std::unique_ptr<ScriptBroker> broker_;
  std::unique_ptr<CuttingProxy> proxy_;
  std::unique_ptr<ProgramaTeste> programa_;
  std::string identificador_;
  std::unique_ptr<Relatorios> relatorios_;
};

TEST_F(WriterCutsTest, EveryReportComesExactlyOnceOverTenWriterCuts) {
  const int taxa = Taxa();
  std::mt19937 sorteio(std::random_device{}());
  std::uniform_int_distribution<int> pausa(300, 1500);  // ms of flow before each cut
  Fluxo fluxo(broker_->Address(), identificador_, taxa);
  Clock::duration pior{};
  for (int k = 0; k < kCortes; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pausa(sorteio)));
    const int conexoes = proxy_->Connections();
    const int enviadas = fluxo.Enviadas();
    const auto corte = Clock::now();
    ASSERT_EQ(1, proxy_->CutPublishers()) << "cut " << k + 1 << ": the writer's connection was not there";
    ASSERT_TRUE(Voltou(conexoes, enviadas))
        << "cut " << k + 1 << ": not back within " << Segundos(kVolta) << " s (connections open " << proxy_->Open()
        << ", reports up to message " << relatorios_->Maior() << ", cut at message " << enviadas << ")";
    pior = std::max(pior, Clock::now() - corte);
  }
  // Some flow after the last cut, so that its copies, if any, come before
  // the reports of the last messages.
  std::this_thread::sleep_for(1s);
  fluxo.Parar();
  ASSERT_FALSE(fluxo.Falhou());
  const int enviadas = fluxo.Enviadas();
  AguardarEscoamento(*relatorios_, [&] { return relatorios_->Completos(enviadas); });
  ASSERT_FALSE(relatorios_->Falhou());
  const Contagem c = Contar(relatorios_->Todos(), enviadas);
  std::cout << "[writer cuts] Wexlor at " << taxa << " device messages a second: sent " << enviadas << " ("
            << kRelatorios.size() << " reports each), cuts of the writer's connection " << proxy_->Cuts()
            << ", reports lost " << c.faltando << ", doubled " << c.duplicados << " (differing from the first "
            << c.diferentes << ", three times or more " << c.maisDeDuas << "); slowest recovery " << Segundos(pior)
            << " s" << std::endl;
  EXPECT_EQ(kCortes, proxy_->Cuts());
  EXPECT_EQ(0, c.faltando);
  EXPECT_EQ(0, c.duplicados);
  EXPECT_EQ(0, c.diferentes);
  EXPECT_EQ(0, c.maisDeDuas);
  EXPECT_EQ(0u, programa_->LinhasLog(kLinhaSemConsulta, "ActiveMQ").size());
}

// The receipts lost on the way back, then a cut: what the writer sends still
// reaches the broker, which passes it on, but neither the receipts nor the
// writer's own confirmations come back. After the cut the writer asks the
// broker which batches it committed; with the question made impossible, it
// sends them again, and each copy is the first frame again.
void WriterCutsTest::ConfirmacoesPerdidasECorte(bool consultaPossivel) {
  // From the start: a writer that gives up waiting for its receipts before
  // the cut (a slow run) connects again and looks as well.
  proxy_->RefuseVersioned(!consultaPossivel);
  ASSERT_EQ(1, proxy_->SilencePublishers(CuttingProxy::Direction::kToClient));
  constexpr int kMensagens = 50;
  RawStompClient tunel;
  tunel.Login(broker_->Address());
  {
    std::string todas;
    for (int i = 0; i < kMensagens; ++i) todas += Requisicao(identificador_, i);
    tunel.Write(todas);
  }
  ASSERT_TRUE(AguardarAte(Clock::now() + kEscoamento, [&] { return relatorios_->Completos(kMensagens); }));
  const int conexoes = proxy_->Connections();
  ASSERT_EQ(1, proxy_->CutPublishers());
  // On the new connection the writer's frames are confirmed again; a device
  // message sent after the cut has its reports once whatever went again
  // before them.
  ASSERT_TRUE(AguardarAte(Clock::now() + kVolta, [&] { return proxy_->Connections() > conexoes; }));
  constexpr int kDepois = 1000;
  tunel.Write(Requisicao(identificador_, kDepois));
  ASSERT_TRUE(
      AguardarAte(Clock::now() + kEscoamento, [&] { return relatorios_->Completos(kDepois, kDepois + 1, 1); }));
  const Contagem c = Contar(relatorios_->Todos(), kMensagens);
  // The line is written before the frames go again; the log's own thread
  // may still hold it.
  if (!consultaPossivel) programa_->AguardarLinhaLog(kLinhaSemConsulta, 1, kInicioMs, "ActiveMQ");
  const size_t semConsulta = programa_->LinhasLog(kLinhaSemConsulta, "ActiveMQ").size();
  std::cout << "[writer cuts] receipts lost, then a cut" << (consultaPossivel ? "" : ", no look at the confirmations")
            << ": " << kMensagens * kRelatorios.size() << " reports, copies " << c.duplicados
            << " (differing from the first " << c.diferentes << ", three times or more " << c.maisDeDuas
            << "); looks refused " << proxy_->Refused() << ", lines of the sending again " << semConsulta << std::endl;
  EXPECT_EQ(0, c.faltando);
  EXPECT_EQ(0, c.diferentes);
  EXPECT_EQ(0, c.maisDeDuas);
  if (consultaPossivel) {
    EXPECT_EQ(0, c.duplicados);
    EXPECT_EQ(0u, semConsulta);
  } else {
    // The first batch goes again before anything more is read on the new
    // connection; what its subscription then brings may spare the rest.
    EXPECT_GE(c.duplicados, 1);
    EXPECT_LE(1, proxy_->Refused());
    EXPECT_LE(1u, semConsulta);
  }
}

TEST_F(WriterCutsTest, ABatchWhoseConfirmationWasLostIsNotSentAgain) { ConfirmacoesPerdidasECorte(true); }

TEST_F(WriterCutsTest, WithoutALookAtItsConfirmationsTheWriterSendsTheSameFramesAgain) {
  ConfirmacoesPerdidasECorte(false);
}

}  // namespace
}  // namespace norvex::test
