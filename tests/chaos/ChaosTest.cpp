// Chaos over the real broker: a built program takes a steady flow of device
// messages while its connections to the broker are cut, while the broker
// itself is killed and started again, or while large bodies come in between
// the messages; and a program is stopped while the broker is down. Each
// test has a broker of its own
// (tests/chaos/activemq.xml on a port of its own), whose configuration fills
// a queue from the report topics, so that the test's sink misses no report
// the broker took while the sink was away. The publisher and the sink talk
// to the broker directly; the program reaches it through a proxy of the test,
// which counts its connections and, in the cut test, cuts them.
//
// Every figure is printed; the cut test asserts that no device message the
// program logged as received lost its reports, the kill test asserts
// recovery (a non-persistent broker loses what it held when it dies), the
// large-body test every report and the program's memory bounds, the stop
// test that a stop during a braked restart does not wait the brake out.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundations/ConstantesQuadrel.h"
#include "support/EventosExemplo.h"
#include "support/Aguardar.h"
#include "support/CuttingProxy.h"
#include "support/ProgramaTeste.h"
#include "support/RawStompClient.h"
#include "support/ScriptBroker.h"

namespace norvex::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace std::string_literals;

constexpr const char* kFila = "/queue/norvex.chaos.Relatorios";
constexpr int kInicioMs = 30000;  // start to READY=1 on a busy machine
constexpr int kFimMs = 30000;     // SIGTERM to the process's end
// After a cut, or after the broker listens again: both of the program's
// connections are back and a report of a message sent after the event has
// reached the sink within this bound. The program's own rhythm is a few
// seconds (a writer that gave up is replaced at the controller's next tick,
// 3 to 10 s); the rest is room for a busy machine. It stays below the
// brake's minute, so that a braked restart is always told apart.
constexpr auto kRecuperacao = 45s;
// The manager's brake: a start within 30 s of the one before stops both
// connections and waits this long before it starts again.
constexpr auto kFreioReinicio = 60s;
// After the flow: the reports still on their way reach the sink within this.
constexpr auto kEscoamento = 60s;

// One program under chaos: its executable, its read topic and main log
// folder, the device message it is sent and the reports each one gives, and
// the size of its run.
struct Programa {
  const char* nome;
  const char* executavel;
  const char* topicoLeitura;
  const char* logs;
  // The log line that shows the program took a device message in, followed
  // by ", " and the device's serial number.
  const char* marcaRecebida;
  // The reports each device message gives, one of each, by "Funcao"; each
  // carries the device's serial number back as "NumeroSerie".
  std::vector<std::string> relatorios;
  // The packet, one character per byte, and the peripheral it comes from.
  std::string pacote;
  int periferico;
  // The cut test's flow and its cuts; the kill test's kills.
  int mensagens;
  std::chrono::microseconds intervalo;
  int cortes;
  int mortes;
};

// The serial location/status packet: firmware "h78", configuration checksum
// $1234; it reports the firmware and the checksum. About a minute of flow.
const Programa kWexlor{"Wexlor",
                       NORVEX_WEXLOR,
                       "SerialPelmora",
                       "Pelmora/Serial",
                       "-> Processar(",
                       {"SerialAtualizarVersaoFirmware", "SerialVerificarCRCCG"},
                       std::string("[\xEEh78     \x12\x34"),
                       14,
                       10000,
                       6000us,
                       10,
                       5};

// An event list of one packet (1 of 1, 49 bytes) holding the worked record
// T1; it reports the list. A shorter run: half a minute of flow, 5 cuts, 2
// kills.
const Programa kTandrel{"Tandrel",
                        NORVEX_TANDREL,
                        "APCPelmora",
                        "Pelmora/APC",
                        "-> Processar(",
                        {"APCInserirEventos"},
                        HexaParaBytes("5B1C0001000100310000" + kT1),
                        28,
                        3000,
                        10000us,
                        5,
                        2};

// Message i comes from device number i: its serial number names it in the
// log line and in the reports.
std::string Serie(int i) {
  char texto[16];
  std::snprintf(texto, sizeof texto, "%08d", i);
  return texto;
}

// A JSON string of bytes read as Windows-1252 (every byte the packet uses
// is the same code point in Unicode).
std::string TextoJson(const std::string& bytes) {
  std::string json = "\"";
  for (unsigned char c : bytes) {
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      json += escape;
    } else {
      json += static_cast<char>(c);
    }
  }
  return json + "\"";
}

// The value of a JSON string member in a body, or nothing.
std::optional<std::string> Membro(const std::string& corpo, const std::string& nome) {
  const std::string chave = "\"" + nome + "\":\"";
  const std::size_t inicio = corpo.find(chave);
  if (inicio == std::string::npos) return std::nullopt;
  const std::size_t fim = corpo.find('"', inicio + chave.size());
  if (fim == std::string::npos) return std::nullopt;
  return corpo.substr(inicio + chave.size(), fim - inicio - chave.size());
}

std::optional<int> Indice(const std::string& serie) {
  if (serie.size() != 8 || serie.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoi(serie);
}

// Waits on a flag with a bound; the threads below pace and retry with it.
class Parada {
 public:
  void Pedir() {
    {
      std::lock_guard lock(mutex_);
      pedida_ = true;
    }
    cv_.notify_all();
  }
  bool Pedida() const {
    std::lock_guard lock(mutex_);
    return pedida_;
  }
  // True when the stop was asked before the moment.
  bool AguardarAte(Clock::time_point momento) {
    std::unique_lock lock(mutex_);
    return cv_.wait_until(lock, momento, [&] { return pedida_; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool pedida_ = false;
};

// Sends message after message to the program's read topic at a steady pace,
// straight to the broker; when the broker goes away it connects again and
// sends the message it could not write. A message counts as sent once its
// frame was written whole.
class Publicador {
 public:
  Publicador(BrokerAddress broker, const Programa& programa, std::string receiver, int total)
      : broker_(std::move(broker)), programa_(programa), receiver_(std::move(receiver)), total_(total) {
    thread_ = std::thread([this] { Enviar(); });
  }
  ~Publicador() {
    parada_.Pedir();
    thread_.join();
  }
  Publicador(const Publicador&) = delete;
  Publicador& operator=(const Publicador&) = delete;

  void Parar() { parada_.Pedir(); }
  bool Terminou() const { return terminou_.load(); }
  int Enviadas() const { return enviadas_.load(); }
  int Reconexoes() const { return reconexoes_.load(); }

 private:
  std::string Frame(int i) const {
    const std::string corpo = "{\"IDThread\":\"" + std::to_string(i) + "\",\"NumeroSerieAVL\":\"" + Serie(i) +
                              "\",\"NumeroSerieMobile\":\"\",\"Periferico\":" + std::to_string(programa_.periferico) +
                              ",\"Mensagem\":" + TextoJson(programa_.pacote) +
                              ",\"CodigoComando\":0,\"TunelOrigem\":\"TunelCaos\"}";
    return std::string("SEND\ndestination:/topic/norvex.") + programa_.topicoLeitura +
           "\nSender:TunelCaos\nFuncao:Processar\nReceiver:" + receiver_ + "\n\n" + corpo + '\0';
  }

  void Enviar() {
    RawStompClient cliente;
    bool conectado = false;
    Clock::time_point proximo = Clock::now();
    for (int i = 0; i < total_ && !parada_.Pedida();) {
      if (!conectado) {
        try {
          cliente.Login(broker_);
          conectado = true;
        } catch (const std::exception&) {
          cliente.Close();
          parada_.AguardarAte(Clock::now() + 100ms);
          continue;
        }
      }
      if (parada_.AguardarAte(proximo)) break;
      try {
        cliente.Write(Frame(i));
      } catch (const std::exception&) {
        cliente.Close();
        conectado = false;
        ++reconexoes_;
        continue;
      }
      enviadas_ = ++i;
      // After a pause (the broker away) the pace goes on from now: no burst.
      proximo += programa_.intervalo;
      if (proximo < Clock::now() - 100ms) proximo = Clock::now();
    }
    terminou_ = true;
  }

  const BrokerAddress broker_;
  const Programa& programa_;
  const std::string receiver_;
  const int total_;
  Parada parada_;
  std::atomic<int> enviadas_{0};
  std::atomic<int> reconexoes_{0};
  std::atomic<bool> terminou_{false};
  std::thread thread_;
};

// Reads the reports of one program from the test's queue, straight from the
// broker; when the broker goes away it subscribes again.
class Sumidouro {
 public:
  Sumidouro(BrokerAddress broker, const Programa& programa, std::string sender)
      : broker_(std::move(broker)), programa_(programa), sender_(std::move(sender)) {
    // The first subscription is in place before the test goes on.
    cliente_.Login(broker_);
    cliente_.Subscribe(kFila);
    thread_ = std::thread([this] { Ler(); });
  }
  ~Sumidouro() {
    parada_.Pedir();
    thread_.join();
  }
  Sumidouro(const Sumidouro&) = delete;
  Sumidouro& operator=(const Sumidouro&) = delete;

  // Per message index, how often each report came (in the program's order).
  std::map<int, std::vector<int>> Relatorios() const {
    std::lock_guard lock(mutex_);
    return relatorios_;
  }
  int Total() const { return total_.load(); }
  // The highest message index with a report, -1 before the first.
  int MaiorIndice() const { return maiorIndice_.load(); }
  Clock::time_point Ultimo() const {
    std::lock_guard lock(mutex_);
    return ultimo_;
  }
  // Whether every one of the indices has each of its reports.
  bool Completos(const std::set<int>& indices) const {
    std::lock_guard lock(mutex_);
    for (int i : indices) {
      auto r = relatorios_.find(i);
      if (r == relatorios_.end()) return false;
      for (int n : r->second)
        if (n == 0) return false;
    }
    return true;
  }

 private:
  void Guardar(const RawFrame& frame) {
    if (frame.Header("Sender") != sender_) return;
    const std::optional<std::string> funcao = frame.Header("Funcao");
    auto qual = std::find(programa_.relatorios.begin(), programa_.relatorios.end(), funcao.value_or(""));
    if (qual == programa_.relatorios.end()) return;
    const std::optional<std::string> serie = Membro(frame.body, "NumeroSerie");
    const std::optional<int> indice = serie ? Indice(*serie) : std::nullopt;
    if (!indice) return;
    std::lock_guard lock(mutex_);
    auto& contagem = relatorios_[*indice];
    contagem.resize(programa_.relatorios.size());
    ++contagem[static_cast<std::size_t>(qual - programa_.relatorios.begin())];
    ultimo_ = Clock::now();
    ++total_;
    if (*indice > maiorIndice_) maiorIndice_ = *indice;
  }

  void Ler() {
    bool conectado = true;
    while (!parada_.Pedida()) {
      try {
        if (!conectado) {
          cliente_.Login(broker_);
          cliente_.Subscribe(kFila);
          conectado = true;
        }
        std::optional<std::string> frame = cliente_.ReadFrame(100);
        if (frame) Guardar(SplitRawFrame(*frame));
      } catch (const std::exception&) {
        cliente_.Close();
        conectado = false;
        parada_.AguardarAte(Clock::now() + 100ms);
      }
    }
  }

  const BrokerAddress broker_;
  const Programa& programa_;
  const std::string sender_;
  RawStompClient cliente_;
  Parada parada_;
  mutable std::mutex mutex_;
  std::map<int, std::vector<int>> relatorios_;
  Clock::time_point ultimo_{};
  std::atomic<int> total_{0};
  std::atomic<int> maiorIndice_{-1};
  std::thread thread_;
};

class ChaosTest : public BrokerTest {
 protected:
  void SetUp() override {
    // The chaos tests run with the other integration tests; they do not use
    // the shared broker but start their own.
    BrokerTest::SetUp();
    if (IsSkipped()) return;
    broker_ = std::make_unique<ScriptBroker>(NORVEX_BROKER_SCRIPT, NORVEX_CHAOS_BROKER_CONF);
  }

  // The program through the proxy, ready, with both connections open.
  void Iniciar(const Programa& programa) {
    programa_ = &programa;
    const std::string teste = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    processo_ = std::make_unique<ProgramaTeste>(programa.executavel, teste);
    identificador_ = "caos-" + processo_->NomeArquivo();
    proxy_ = std::make_unique<CuttingProxy>(broker_->Address().host, broker_->Address().port);
    sumidouro_ = std::make_unique<Sumidouro>(broker_->Address(), programa, identificador_);
    // The debug level writes the line that shows each device message taken in.
    processo_->EscreverDat("[ActiveMQ]\r\nIP=127.0.0.1\r\nPorta=" + std::to_string(proxy_->Port()) +
                           "\r\nIdentificador=" + identificador_ +
                           "\r\n[Configuracao]\r\nTimeOutDB=00:00:03\r\n[Log]\r\nLevel=stDebug\r\n");
    ASSERT_TRUE(processo_->Iniciar());
    ASSERT_TRUE(processo_->AguardarNotificacao("READY=1", kInicioMs)) << processo_->Erros();
    ASSERT_TRUE(AguardarAte(Clock::now() + kRecuperacao, [&] { return proxy_->Open() == 2; }))
        << "connections through the proxy: " << proxy_->Open();
    conectado_ = Clock::now();
  }

  // Both connections back (two new ones since `conexoesAntes`) and a report
  // of a message sent after `indice` at the sink, within the bound from
  // `desde`; the time it took. `conectado` receives the moment the
  // connections were seen back.
  std::optional<Clock::duration> AguardarRecuperacao(int conexoesAntes, int indice, Clock::time_point desde,
                                                     Clock::time_point* conectado = nullptr) {
    bool conexoes = false;
    const bool voltou = AguardarAte(desde + kRecuperacao, [&] {
      if (!conexoes && proxy_->Open() == 2 && proxy_->Connections() >= conexoesAntes + 2) {
        conexoes = true;
        if (conectado) *conectado = Clock::now();
      }
      return conexoes && sumidouro_->MaiorIndice() > indice;
    });
    if (!voltou) return std::nullopt;
    return Clock::now() - desde;
  }

  // The indices of the device messages the program logged as received.
  std::set<int> Recebidas() const {
    std::set<int> indices;
    std::istringstream entrada(processo_->Logs(programa_->logs));
    const std::string marca = programa_->marcaRecebida;
    for (std::string linha; std::getline(entrada, linha);) {
      const std::size_t p = linha.find(marca);
      if (p == std::string::npos) continue;
      const std::size_t serie = linha.find(", ", p + marca.size());
      if (serie == std::string::npos) continue;
      if (auto i = Indice(linha.substr(serie + 2, 8))) indices.insert(*i);
    }
    return indices;
  }

  // The program still reads and answers a request, then stops cleanly.
  void ResponderEParar() {
    RawStompClient envio;
    envio.Login(broker_->Address());
    envio.Write(std::string("SEND\ndestination:/topic/norvex.") + programa_->topicoLeitura +
                "\nSender:DBDispositivos\nFuncao:TestarConexao\nReceiver:" + identificador_ + "\n\n{}" + '\0');
    EXPECT_TRUE(processo_->AguardarLinhaLog("Conex\xE3o vinda do DBDispositivos as ", 1, 30000, programa_->logs))
        << "the program does not answer after the chaos";
    ASSERT_TRUE(processo_->Sinal(SIGTERM));
    const auto antes = Clock::now();
    const std::optional<int> codigo = processo_->AguardarFim(kFimMs);
    ASSERT_TRUE(codigo.has_value()) << "still running " << kFimMs << " ms after SIGTERM";
    EXPECT_EQ(*codigo, 0) << processo_->Erros();
    EXPECT_TRUE(processo_->AguardarNotificacao("STOPPING=1", 1000));
    std::cout << "[chaos] " << programa_->nome << ": stopped " << Segundos(Clock::now() - antes)
              << " s after SIGTERM" << std::endl;
  }

  struct Figuras {
    int enviadas = 0, recebidas = 0, relatorios = 0, duplicados = 0, faltando = 0;
  };
  // Counts what reached the sink against what the program logged.
  Figuras Contar(const std::set<int>& recebidas, int enviadas) const {
    Figuras f;
    f.enviadas = enviadas;
    f.recebidas = static_cast<int>(recebidas.size());
    f.relatorios = sumidouro_->Total();
    const auto relatorios = sumidouro_->Relatorios();
    for (const auto& [indice, contagem] : relatorios)
      for (int n : contagem)
        if (n > 1) f.duplicados += n - 1;
    for (int i : recebidas) {
      auto r = relatorios.find(i);
      if (r == relatorios.end() || std::count(r->second.begin(), r->second.end(), 0) > 0) ++f.faltando;
    }
    return f;
  }

  // The broker threads that have ended so far (a reader or writer whose
  // reconnection failed ends; the manager's next start replaces it).
  std::size_t Encerradas() const {
    return processo_->LinhasLog("* * * * Saindo fun\xE7\xE3o EXECUTE", "ActiveMQ").size();
  }

  // The broker threads' last error lines, for a recovery that did not come.
  std::string UltimasFalhas() const {
    std::vector<std::string> linhas = processo_->LinhasLog("Erro em (", "ActiveMQ");
    if (linhas.size() > 20) linhas.erase(linhas.begin(), linhas.end() - 20);
    std::string texto;
    for (const std::string& l : linhas) texto += l + "\n";
    return texto;
  }

  void CortarConexoes(const Programa& programa);
  void MatarBroker(const Programa& programa);
  void QuadrosHostis(const Programa& programa);
  void CorposGrandes(const Programa& programa);
  void PararNoFreio(const Programa& programa);

  void TearDown() override {
    // A failing test keeps the program's folder with its logs.
    if (HasFailure() && processo_) std::cout << "[chaos] the program's folder is kept: " << processo_->Pasta() << std::endl;
  }

  std::unique_ptr<ScriptBroker> broker_;
  const Programa* programa_ = nullptr;
  std::unique_ptr<ProgramaTeste> processo_;
  std::string identificador_;
  Clock::time_point conectado_{};  // both connections first seen open
  std::unique_ptr<CuttingProxy> proxy_;
  std::unique_ptr<Sumidouro> sumidouro_;
};

// Cuts of both connections at random moments of the flow, each in its own
// slice of it; every device message the program logged as received has its
// reports at the sink.
void ChaosTest::CortarConexoes(const Programa& programa) {
  ASSERT_NO_FATAL_FAILURE(Iniciar(programa));
  const auto fatia = programa.intervalo * programa.mensagens / programa.cortes;
  std::mt19937 sorteio(std::random_device{}());
  std::uniform_real_distribution<double> momento(0.1, 0.9);

  // The flow runs until the last cut's recovery has been shown, and at
  // least its planned length.
  Publicador publicador(broker_->Address(), programa, identificador_, 100 * programa.mensagens);
  const auto inicio = Clock::now();
  Clock::duration pior{};
  Clock::duration atraso{};  // what braked restarts added to the plan
  for (int k = 0; k < programa.cortes; ++k) {
    // A random moment in its slice of the flow, not before the program came
    // back from the cut before.
    const auto alvo =
        inicio + atraso + k * fatia + std::chrono::duration_cast<Clock::duration>(fatia * momento(sorteio));
    std::this_thread::sleep_until(alvo);
    const int conexoes = proxy_->Connections();
    const int indice = publicador.Enviadas() - 1;
    const std::size_t encerradas = Encerradas();
    const auto corte = Clock::now();
    proxy_->Cut();
    std::optional<Clock::duration> volta = AguardarRecuperacao(conexoes, indice, corte);
    if (!volta && Encerradas() > encerradas) {
      // A thread that could not reconnect by itself (a broker slow to answer
      // on a busy machine) ends, and when the manager's start that replaces
      // it comes within 30 s of the one before, it waits a minute first. The
      // bound then counts from the end of that minute.
      std::cout << "[chaos] cut " << k + 1 << ": a broker thread did not reconnect by itself and ended"
                << std::endl;
      volta = AguardarRecuperacao(conexoes, indice, corte + kFreioReinicio);
      if (volta) atraso += kFreioReinicio + *volta;
    }
    ASSERT_TRUE(volta.has_value()) << "cut " << k + 1 << ": not back within " << Segundos(kRecuperacao)
                                   << " s (connections open " << proxy_->Open() << ", reports up to message "
                                   << sumidouro_->MaiorIndice() << ", cut at message " << indice << "; the program "
                                   << (processo_->AguardarFim(0).has_value() ? "has ended" : "still runs")
                                   << ")\n" << UltimasFalhas();
    pior = std::max(pior, *volta);
  }
  ASSERT_TRUE(AguardarAte(Clock::now() + kEscoamento + programa.intervalo * programa.mensagens,
                          [&] { return publicador.Enviadas() >= programa.mensagens; }, 100ms));
  publicador.Parar();
  ASSERT_TRUE(AguardarAte(Clock::now() + 10s, [&] { return publicador.Terminou(); }, 100ms));

  // The reports still on their way.
  std::set<int> recebidas;
  AguardarAte(Clock::now() + kEscoamento, [&] {
    recebidas = Recebidas();
    return sumidouro_->Completos(recebidas);
  }, 1000ms);
  const Figuras f = Contar(recebidas, publicador.Enviadas());
  std::cout << "[chaos] " << programa.nome << ", connection cuts: messages sent " << f.enviadas
            << ", received by the server " << f.recebidas << ", reports at the sink " << f.relatorios << " ("
            << programa.relatorios.size() << " per message), duplicates " << f.duplicados << ", cuts survived "
            << proxy_->Cuts() << ", missing " << f.faltando << "; slowest recovery " << Segundos(pior) << " s (bound "
            << Segundos(kRecuperacao) << " s)" << std::endl;
  EXPECT_EQ(proxy_->Cuts(), programa.cortes);
  EXPECT_EQ(f.faltando, 0);
  EXPECT_GT(f.recebidas, 0);
  ResponderEParar();
}

// The broker killed with SIGKILL and started again on its port during the
// flow: each time both connections come back and reports flow again within
// the bound; what the broker held when it died is counted.
// The program brakes its restarts: a start within 30 s of the one before
// stops both connections and waits a minute. Each kill therefore comes at a
// random moment at least that long after the program's last start, so that
// the bound measures the recovery itself.
void ChaosTest::MatarBroker(const Programa& programa) {
  ASSERT_NO_FATAL_FAILURE(Iniciar(programa));
  constexpr auto kFreio = 31s;
  std::mt19937 sorteio(std::random_device{}());
  std::uniform_int_distribution<int> pausa(0, 3000);

  // The flow runs until the last recovery has been shown.
  Publicador publicador(broker_->Address(), programa, identificador_, 100 * programa.mensagens);
  Clock::duration pior{};
  double parado = 0;
  int sobreviveu = 0;
  Clock::time_point ultimoInicio = conectado_;
  for (int k = 0; k < programa.mortes; ++k) {
    std::this_thread::sleep_until(ultimoInicio + kFreio + std::chrono::milliseconds(pausa(sorteio)));
    const int conexoes = proxy_->Connections();
    const auto morte = Clock::now();
    broker_->Kill();
    broker_->Start();
    const auto deVolta = Clock::now();
    parado = std::max(parado, Segundos(deVolta - morte));
    const int indice = publicador.Enviadas() - 1;
    const std::optional<Clock::duration> volta = AguardarRecuperacao(conexoes, indice, deVolta, &ultimoInicio);
    ASSERT_TRUE(volta.has_value()) << "kill " << k + 1 << ": not back within " << Segundos(kRecuperacao)
                                   << " s of the broker listening again (connections open " << proxy_->Open()
                                   << ", reports up to message " << sumidouro_->MaiorIndice() << ")";
    pior = std::max(pior, *volta);
    ++sobreviveu;
  }
  // After the last recovery: a few seconds of calm flow, and its reports.
  const int calmaDesde = publicador.Enviadas();
  std::this_thread::sleep_for(3s);
  publicador.Parar();
  ASSERT_TRUE(AguardarAte(Clock::now() + 10s, [&] { return publicador.Terminou(); }, 100ms));

  std::set<int> recebidas;
  AguardarAte(Clock::now() + kEscoamento, [&] {
    recebidas = Recebidas();
    std::set<int> calma(recebidas.lower_bound(calmaDesde), recebidas.end());
    return sumidouro_->Completos(calma);
  }, 1000ms);
  const Figuras f = Contar(recebidas, publicador.Enviadas());
  std::set<int> calma(recebidas.lower_bound(calmaDesde), recebidas.end());
  std::cout << "[chaos] " << programa.nome << ", broker kills: messages sent " << f.enviadas
            << ", received by the server " << f.recebidas << " (" << f.enviadas - f.recebidas
            << " lost on the way in), reports at the sink " << f.relatorios << " (" << programa.relatorios.size()
            << " per message), duplicates " << f.duplicados << ", kills survived " << sobreviveu
            << ", messages without all their reports (lost inside the broker) " << f.faltando
            << "; broker down at most " << parado << " s, slowest recovery after it listened " << Segundos(pior)
            << " s (bound " << Segundos(kRecuperacao) << " s)" << std::endl;
  EXPECT_EQ(sobreviveu, programa.mortes);
  EXPECT_TRUE(sumidouro_->Completos(calma)) << "reports missing after the last recovery";
  ResponderEParar();
}

// A publisher on the program's read topic sends, in the middle of a flow
// of 1,000 device messages a second, frames the program cannot take as
// requests: one with a NUL in a header (the broker relays it as it carries a
// content-length), bodies of 17 MiB and 20 MiB (above the bound the reader
// once had, within the one the writer allows) and one of 101 MiB (the
// broker itself refuses it). Every device message is reported, the NUL
// frame gives its one line, and the program's connections are never made
// anew. The figures count what each event cost.
void ChaosTest::QuadrosHostis(const Programa& programa) {
  ASSERT_NO_FATAL_FAILURE(Iniciar(programa));
  Programa fluxo = programa;
  fluxo.mensagens = 16000;
  fluxo.intervalo = 1000us;
  const std::string destino = std::string("/topic/norvex.") + programa.topicoLeitura;
  const std::string cabeca = "SEND\ndestination:" + destino + "\nSender:Hostil\nFuncao:Processar\n";
  struct Evento {
    const char* nome;
    std::string frame;
    int indice = -1;  // the flow's count when it was sent
  };
  const std::size_t mib = 1024 * 1024;
  std::vector<Evento> eventos = {
      {"NUL in a header", cabeca + "content-length:2\nRuim:a\0b\n\n{}\0"s},
      {"17 MiB body", cabeca + "\n" + std::string(17 * mib, 'x') + "\0"s},
      {"20 MiB body", cabeca + "\n" + std::string(20 * mib, 'x') + "\0"s},
      {"101 MiB body", cabeca + "content-length:" + std::to_string(101 * mib) + "\n\n" + std::string(101 * mib, 'x') +
                           "\0"s},
  };
  const int conexoes = proxy_->Connections();
  Publicador publicador(broker_->Address(), fluxo, identificador_, fluxo.mensagens);
  const auto inicio = Clock::now();
  std::string recusa;
  for (std::size_t k = 0; k < eventos.size(); ++k) {
    std::this_thread::sleep_until(inicio + (k + 1) * 3s);
    RawStompClient hostil;
    hostil.Login(broker_->Address());
    eventos[k].indice = publicador.Enviadas();
    try {
      hostil.Write(eventos[k].frame);
    } catch (const std::exception&) {
      // The broker may close before it has read the whole of a frame it refuses.
    }
    if (k + 1 == eventos.size()) {
      try {
        if (std::optional<std::string> resposta = hostil.ReadFrame(10000)) recusa = SplitRawFrame(*resposta).command;
      } catch (const std::exception&) {
        recusa = "the connection closed";  // its ERROR may be lost in the reset
      }
    }
  }
  ASSERT_TRUE(AguardarAte(Clock::now() + kEscoamento + fluxo.intervalo * fluxo.mensagens,
                          [&] { return publicador.Terminou(); }, 100ms));
  const int enviadas = publicador.Enviadas();
  std::set<int> todas;
  for (int i = 0; i < enviadas; ++i) todas.insert(i);
  AguardarAte(Clock::now() + kEscoamento, [&] { return sumidouro_->Completos(todas); }, 1000ms);

  // Each message without all its reports counts against the last event sent before it.
  const auto relatorios = sumidouro_->Relatorios();
  std::vector<int> perdidas(eventos.size() + 1, 0);
  for (int i = 0; i < enviadas; ++i) {
    auto r = relatorios.find(i);
    if (r != relatorios.end() && std::count(r->second.begin(), r->second.end(), 0) == 0) continue;
    std::size_t depois = 0;
    while (depois < eventos.size() && eventos[depois].indice >= 0 && eventos[depois].indice <= i) ++depois;
    ++perdidas[depois];
  }
  int total = 0;
  std::ostringstream porEvento;
  for (std::size_t k = 0; k <= eventos.size(); ++k) {
    total += perdidas[k];
    porEvento << (k == 0 ? "before any" : eventos[k - 1].nome) << " " << perdidas[k] << (k < eventos.size() ? ", " : "");
  }
  const std::string logs = processo_->Logs();
  auto contar = [](const std::string& texto, const std::string& trecho) {
    int vezes = 0;
    for (std::size_t p = 0; (p = texto.find(trecho, p)) != std::string::npos; ++p) ++vezes;
    return vezes;
  };
  const int descartes = contar(logs, "Frame descartado do ActiveMQ");
  // The reader's own line of each connection it makes, in its own log.
  const int conexoesLeitor = contar(processo_->Logs("ActiveMQ/Leitor"), "] - T\xF3pico: /topic/norvex.");
  std::cout << "[chaos] " << programa.nome << ", frames it cannot take in a flow of 1,000 messages a second: sent "
            << enviadas << ", lost " << total << " (after the event: " << porEvento.str()
            << "); connections made anew " << proxy_->Connections() - conexoes << " (the reader's "
            << conexoesLeitor - 1 << "), skipped-frame lines "
            << descartes << ", the broker's answer to the 101 MiB frame: " << (recusa.empty() ? "none" : recusa)
            << std::endl;
  EXPECT_EQ(total, 0);
  EXPECT_EQ(conexoesLeitor, 1) << "the reader's connection was made anew";
  EXPECT_EQ(descartes, 1);
  EXPECT_TRUE(recusa == "ERROR" || recusa == "the connection closed") << recusa;
  ResponderEParar();
}

// A field of /proc/<pid>/status in kB ("VmHWM", "VmRSS"), 0 when unread.
long MemoriaKb(pid_t pid, const std::string& campo) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string linha; std::getline(status, linha);)
    if (linha.starts_with(campo + ":")) return std::atol(linha.c_str() + campo.size() + 1);
  return 0;
}

// In the middle of a flow of device messages four publishers send, at once,
// 20 valid device messages of 8 MiB each (a location/status packet padded to
// that size: each reports its firmware and checksum). Every message, large or
// small, is reported; the program's resident memory stays below the bound at
// its peak and goes back near where it was once the reports are in. The
// program runs at its default log levels, which write each device message
// in hex: while it is decoded a body costs about ten times its size, and the
// reader's budget keeps at most 32 MiB of bodies on their way; the memory of
// the bodies gone is handed back to the system.
void ChaosTest::CorposGrandes(const Programa& programa) {
  ASSERT_NO_FATAL_FAILURE(Iniciar(programa));
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  // A sanitizer makes each message many times dearer, and its program holds
  // the tool's shadow and its own heap: a quarter of the run, and the memory
  // figures printed, not bounded.
  constexpr int kGrandes = 5;
  constexpr int kMensagens = 1000;
  constexpr bool kLimitarMemoria = false;
#else
  constexpr int kGrandes = 20;
  constexpr int kMensagens = 4000;
  constexpr bool kLimitarMemoria = true;
#endif
  constexpr int kPublicadores = 4;
  constexpr std::size_t kTamanho = 8u * 1024 * 1024;
  constexpr long kPicoKb = 448l * 1024;
  constexpr long kRestoKb = 96l * 1024;      // above what the program held before the burst
  constexpr int kPrimeiraGrande = 90000000;  // their serial numbers, apart from the flow's
  Programa fluxo = programa;
  fluxo.mensagens = kMensagens;
  fluxo.intervalo = 2000us;
  {
    // The program reads its topic before the flow begins: it answers a connection test.
    RawStompClient envio;
    envio.Login(broker_->Address());
    bool ouvindo = false;
    for (const auto limite = Clock::now() + kRecuperacao; !ouvindo && Clock::now() < limite;) {
      envio.Write(std::string("SEND\ndestination:/topic/norvex.") + programa.topicoLeitura +
                  "\nSender:DBDispositivos\nFuncao:TestarConexao\nReceiver:" + identificador_ + "\n\n{}" + '\0');
      ouvindo = processo_->AguardarLinhaLog("Conex\xE3o vinda do DBDispositivos as ", 1, 1500, programa.logs);
    }
    ASSERT_TRUE(ouvindo) << "the program does not read its topic";
  }
  const long antesKb = MemoriaKb(processo_->Pid(), "VmRSS");

  Publicador publicador(broker_->Address(), fluxo, identificador_, fluxo.mensagens);
  ASSERT_TRUE(AguardarAte(Clock::now() + kRecuperacao, [&] { return publicador.Enviadas() >= kMensagens / 8; }, 10ms));
  std::atomic<int> escritas{0};
  std::vector<std::thread> publicadores;
  for (int p = 0; p < kPublicadores; ++p) {
    publicadores.emplace_back([&, p] {
      RawStompClient grande;
      grande.Login(broker_->Address());
      const std::string pacote = TextoJson(programa.pacote);
      for (int k = p; k < kGrandes; k += kPublicadores) {
        const int indice = kPrimeiraGrande + k;
        // The packet's JSON string without its closing quote, then the padding.
        const std::string inicio = "{\"IDThread\":\"" + std::to_string(indice) + "\",\"NumeroSerieAVL\":\"" +
                                   Serie(indice) + "\",\"NumeroSerieMobile\":\"\",\"Periferico\":" +
                                   std::to_string(programa.periferico) + ",\"Mensagem\":" +
                                   pacote.substr(0, pacote.size() - 1);
        const std::string fim = "\",\"CodigoComando\":0,\"TunelOrigem\":\"TunelCaos\"}";
        grande.Write(std::string("SEND\ndestination:/topic/norvex.") + programa.topicoLeitura +
                     "\nSender:TunelCaos\nFuncao:Processar\nReceiver:" + identificador_ + "\n\n" + inicio +
                     std::string(kTamanho - inicio.size() - fim.size(), 'A') + fim + '\0');
        ++escritas;
      }
    });
  }
  for (std::thread& t : publicadores) t.join();
  ASSERT_EQ(escritas.load(), kGrandes);
  ASSERT_TRUE(AguardarAte(Clock::now() + kEscoamento + fluxo.intervalo * fluxo.mensagens,
                          [&] { return publicador.Terminou(); }, 100ms));

  std::set<int> todas;
  for (int i = 0; i < publicador.Enviadas(); ++i) todas.insert(i);
  for (int k = 0; k < kGrandes; ++k) todas.insert(kPrimeiraGrande + k);
  AguardarAte(Clock::now() + kEscoamento, [&] { return sumidouro_->Completos(todas); }, 500ms);
  const long picoKb = MemoriaKb(processo_->Pid(), "VmHWM");
  const long relatadosKb = MemoriaKb(processo_->Pid(), "VmRSS");
  // The last decodings end a moment after their reports.
  long depoisKb = relatadosKb;
  if (kLimitarMemoria) AguardarAte(Clock::now() + kRecuperacao, [&] {
    depoisKb = MemoriaKb(processo_->Pid(), "VmRSS");
    return depoisKb < antesKb + kRestoKb;
  }, 100ms);
  std::vector<int> faltando;
  const auto relatorios = sumidouro_->Relatorios();
  for (int i : todas) {
    auto r = relatorios.find(i);
    if (r == relatorios.end() || std::count(r->second.begin(), r->second.end(), 0) > 0) faltando.push_back(i);
  }
  std::cout << "[chaos] " << programa.nome << ", " << kGrandes << " bodies of " << kTamanho / (1024 * 1024)
            << " MiB in a flow of " << publicador.Enviadas() << " device messages: messages without all their "
            << "reports " << faltando.size() << "; resident memory before " << antesKb / 1024 << " MB, at its peak "
            << picoKb / 1024 << " MB (bound " << kPicoKb / 1024 << " MB), once the reports were in " << relatadosKb / 1024
            << " MB, then " << depoisKb / 1024 << " MB (bound " << (antesKb + kRestoKb) / 1024 << " MB)" << std::endl;
  EXPECT_EQ(faltando, std::vector<int>{}) << "messages without all their reports";
  if (kLimitarMemoria) {
    EXPECT_LT(picoKb, kPicoKb);
    EXPECT_LT(depoisKb, antesKb + kRestoKb) << "memory the bodies held was not given back";
  }

  // The stop, without reading the logs (each large message wrote tens of MiB).
  ASSERT_TRUE(processo_->Sinal(SIGTERM));
  const std::optional<int> codigo = processo_->AguardarFim(kFimMs);
  ASSERT_TRUE(codigo.has_value()) << "still running " << kFimMs << " ms after SIGTERM";
  EXPECT_EQ(*codigo, 0) << processo_->Erros();
}

// The broker killed at once after the program's start: reader and writer end,
// and the controller's next tick starts the manager again within 30 s of its
// last start, so that start is braked for a minute. SIGTERM 15 s into the
// outage ends the program at once, and the braked start is never made.
void ChaosTest::PararNoFreio(const Programa& programa) {
  ASSERT_NO_FATAL_FAILURE(Iniciar(programa));
  ASSERT_TRUE(processo_->AguardarLinhaLog("Gerenciamento de ActiveMQ OK", 1, kInicioMs, programa.logs));
  const auto morte = Clock::now();
  broker_->Kill();
  // The start that finds both threads ended; a start later than 30 s after
  // the last one would not be braked (the connections were seen open just
  // after that start).
  ASSERT_TRUE(processo_->AguardarLinhaLog("Iniciando gerenciamento ActiveMQ", 2, 25000, programa.logs))
      << "the manager was not started again within 25 s of the kill";
  const auto reinicio = Clock::now();
  ASSERT_LT(reinicio - conectado_, 29s) << "the start came too late to be braked";
  std::this_thread::sleep_until(std::max(reinicio, morte + 15s));
  const auto sinal = Clock::now();
  ASSERT_TRUE(processo_->Sinal(SIGTERM));
  const std::optional<int> codigo = processo_->AguardarFim(kFimMs);
  const double parada = Segundos(Clock::now() - sinal);
  std::cout << "[chaos] " << programa.nome << ": manager started again " << Segundos(reinicio - morte)
            << " s after the kill, SIGTERM " << Segundos(sinal - morte) << " s into the outage, stopped "
            << parada << " s after it" << std::endl;
  ASSERT_TRUE(codigo.has_value()) << "still running " << kFimMs << " ms after SIGTERM";
  EXPECT_EQ(*codigo, 0) << processo_->Erros();
  EXPECT_TRUE(processo_->AguardarNotificacao("STOPPING=1", 1000));
  EXPECT_EQ(processo_->LinhasLog("Gerenciamento de ActiveMQ", programa.logs).size(), 1u)
      << "the braked start was made after the stop began";
}

TEST_F(ChaosTest, WexlorLosesNoReportOverTenConnectionCuts) { CortarConexoes(kWexlor); }

TEST_F(ChaosTest, WexlorComesBackAfterFiveBrokerKills) { MatarBroker(kWexlor); }

TEST_F(ChaosTest, WexlorReportsEveryMessageAroundFramesItCannotTake) { QuadrosHostis(kWexlor); }

TEST_F(ChaosTest, WexlorReportsTwentyBodiesOf8MiBWithinItsMemoryBound) { CorposGrandes(kWexlor); }

TEST_F(ChaosTest, WexlorStopsDuringABrakedRestartWithoutWaitingItOut) { PararNoFreio(kWexlor); }

// The same for Tandrel's event lists, in a shorter run.
TEST_F(ChaosTest, TandrelLosesNoReportOverFiveConnectionCuts) { CortarConexoes(kTandrel); }

TEST_F(ChaosTest, TandrelComesBackAfterTwoBrokerKills) { MatarBroker(kTandrel); }

TEST_F(ChaosTest, TandrelStopsDuringABrakedRestartWithoutWaitingItOut) { PararNoFreio(kTandrel); }

}  // namespace
}  // namespace norvex::test
