// The broker reader, writer and communication manager against the real
// ActiveMQ, checked with a raw STOMP peer that shares no code with them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "messaging/StompThreadsTestSupport.h"
#include "messaging/uGerenteComunicacao.h"
#include "messaging/uLeitorStomp.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Win1252.h"
#include "support/CuttingProxy.h"
#include "support/RawStompClient.h"
#include "support/TestSupport.h"

namespace norvex {
namespace {

using namespace std::string_literals;
using namespace norvex::literals;
std::string A(std::string_view ansi) { return std::string(ansi); }

// What the request threads of a test were given.
struct Caixa {
  struct Recebida {
    std::string sender, topico, funcao, texto;
  };
  std::mutex mutex;
  std::vector<Recebida> recebidas;

  size_t Quantas() {
    std::lock_guard lock(mutex);
    return recebidas.size();
  }
  std::vector<Recebida> Todas() {
    std::lock_guard lock(mutex);
    return recebidas;
  }
  bool TemFuncao(const std::string& funcao) {
    std::lock_guard lock(mutex);
    for (const Recebida& r : recebidas)
      if (r.funcao == funcao) return true;
    return false;
  }
};

// Records its message, then reads the body as the request handlers do: a
// body that is not a JSON object is an error, and so is a member of the
// wrong type.
class SolicitacaoRegistrada : public TProcessarSolicitacoes {
 public:
  SolicitacaoRegistrada(const std::string& s, const std::string& id, const std::string& t, const std::string& f,
                        const std::string& x, const std::shared_ptr<TNorvexLogger>& l, std::shared_ptr<Caixa> caixa)
      : TProcessarSolicitacoes(s, id, t, f, x, l), caixa_(std::move(caixa)) {}

 protected:
  void ProcessarRespostaComando() override {
    {
      std::lock_guard lock(caixa_->mutex);
      caixa_->recebidas.push_back({Sender, TopicoOrigem, Funcao, Texto});
    }
    if (!EhFuncao("Ler")) return;
    std::optional<json::Value> corpo = ObterJSON();
    if (!corpo) throw EConvertError("body is not a JSON object");
    json::ReadString(*corpo, "NumeroSerie");
  }

 private:
  std::shared_ptr<Caixa> caixa_;
};

TClasseSolicitacoes ClasseRegistrada(std::shared_ptr<Caixa> caixa) {
  return [caixa](const std::string& s, const std::string& id, const std::string& t, const std::string& f,
                 const std::string& x,
                 const std::shared_ptr<TNorvexLogger>& l) -> std::shared_ptr<TProcessarSolicitacoes> {
    return MakeThread<SolicitacaoRegistrada>(s, id, t, f, x, l, caixa);
  };
}

std::string Enviar(const std::string& destino, const std::vector<std::string>& cabecalhos, const std::string& corpo) {
  std::string frame = "SEND\ndestination:" + destino + "\n";
  for (const std::string& c : cabecalhos) frame += c + "\n";
  return frame + "\n" + corpo + '\0';
}

class StompThreadsBrokerTest : public test::BrokerTest {
 protected:
  // Request threads a reader let go end on their own; nothing of the test
  // may go before they do.
  void TearDown() override { EXPECT_TRUE(TThread::WaitForAll(10000)); }

  // Names of this test alone: the test programs share one broker.
  std::string Nome(const std::string& tag) const {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return "test.threads." + std::string(info->name()) + "." + tag + "." + std::to_string(getpid());
  }

  // Publishes probes until one reaches the reader: a subscription is only
  // known to deliver once something came through it.
  static void EsperarAssinatura(test::RawStompClient& raw, const std::string& destino, Caixa& caixa,
                                const std::string& funcao = "Sonda") {
    for (int tentativa = 0; tentativa < 50; ++tentativa) {
      raw.Write(Enviar(destino, {"Funcao:" + funcao}, "{}"));
      if (test::Eventually([&] { return caixa.TemFuncao(funcao); }, 200)) return;
    }
    FAIL() << "nothing reaches the reader on " << destino;
  }

  // A reader of this test on the shared broker, with a raw peer that has
  // seen a probe reach it.
  struct LeitorDoTeste {
    explicit LeitorDoTeste(const std::string& tag) : log(tag) {}
    // A test that stops early still ends its reader.
    ~LeitorDoTeste() {
      if (leitor) {
        leitor->Terminate();
        leitor->WaitFor(10000);
      }
    }
    test::LoggerCapturado log;
    std::shared_ptr<Caixa> caixa = std::make_shared<Caixa>();
    std::string destino;
    std::shared_ptr<TLeitorStomp> leitor;
    test::RawStompClient raw;
  };
  void IniciarLeitor(LeitorDoTeste& l) {
    const std::string topico = Nome("leitura");
    l.destino = "/topic/norvex." + topico;
    l.leitor = TLeitorStomp::Criar(ClasseRegistrada(l.caixa), "SrvTeste", topico, broker_.host, broker_.port, 60000,
                                   l.log.Logger(), {});
    l.raw.Login(broker_);
    EsperarAssinatura(l.raw, l.destino, *l.caixa);
  }
};

TEST_F(StompThreadsBrokerTest, ARawFrameReachesARequestThreadIntact) {
  LeitorDoTeste l("integracao-leitor");
  ASSERT_NO_FATAL_FAILURE(IniciarLeitor(l));
  auto& [log, caixa, destino, leitor, raw] = l;

  raw.Write(Enviar(destino, {"Sender:Tunel", "Receiver:OutroServidor", "Funcao:ParaOutro"}, "{\"x\":1}"));
  raw.Write(Enviar(destino, {"Sender:Servidor Início", "TopicoResposta:Tunel.Resposta", "Funcao:Função"},
                   "{\"Texto\":\"ação\",\"n\":1.5}"));
  raw.Write(Enviar(destino, {"Sender:Tunel", "Receiver:SrvTeste", "Funcao:ParaMim"}, ""));
  // Each frame has a request thread of its own: both records are waited for.
  ASSERT_TRUE(test::Eventually([&] { return caixa->TemFuncao("ParaMim") && caixa->TemFuncao(A("Função"_ansi)); }));

  std::vector<Caixa::Recebida> recebidas;
  for (const Caixa::Recebida& r : caixa->Todas())
    if (r.funcao != "Sonda") recebidas.push_back(r);
  // Each frame has a request thread of its own, so they record in any order.
  std::sort(recebidas.begin(), recebidas.end(),
            [](const Caixa::Recebida& a, const Caixa::Recebida& b) { return a.funcao < b.funcao; });
  ASSERT_EQ(2u, recebidas.size());
  const Caixa::Recebida& r = recebidas[0];
  EXPECT_EQ(A("Servidor Início"_ansi), r.sender);
  EXPECT_EQ("Tunel.Resposta", r.topico);
  EXPECT_EQ(A("Função"_ansi), r.funcao);
  EXPECT_EQ("{\"Texto\":\"ação\",\"n\":1.5}", r.texto);  // the body stays as it came
  EXPECT_EQ("ParaMim", recebidas[1].funcao);
  EXPECT_EQ(0, log.Contar("ParaOutro"));

  leitor->ForcarTermino();
  ASSERT_TRUE(leitor->WaitFor(10000));
}

TEST_F(StompThreadsBrokerTest, ARemoteRequestArrivesAtARawSubscriber) {
  test::LoggerCapturado logEscritor("integracao-escritor"), logLeitor("integracao-leitor");
  const std::string servico = Nome("servico");
  test::RawStompClient raw;
  raw.Login(broker_);
  raw.Subscribe("/topic/norvex." + servico);

  TAmbienteGerente ambiente;
  ambiente.Threads.Agora = [] { return EncodeDateTime(2027, 2, 3, 9, 5, 7, 42); };
  auto gerente = TGerenteComunicacao::Criar(ambiente);
  gerente->IniciarComunicacao(ClasseRegistrada(std::make_shared<Caixa>()), "SerialTeste", A("Srv Início"_ansi),
                              broker_.host, broker_.port, 60000, logEscritor.Logger(), logLeitor.Logger());
  gerente->EnviarParametros("Tunel1", servico, "InformarAlarmes", {"A", "B", "C"},
                            {Variant(5), Variant(A("São Paulo"_ansi)), Variant(true)});

  std::optional<std::string> frame = raw.ReadFrame(10000);
  ASSERT_TRUE(frame);
  test::RawFrame partes = test::SplitRawFrame(*frame);
  EXPECT_EQ("MESSAGE", partes.command);
  EXPECT_EQ("{\"A\":5,\"B\":\"São Paulo\",\"C\":true}", partes.body);
  EXPECT_FALSE(partes.Header("content-length"));
  // The writer asked a receipt; the broker keeps it to itself.
  EXPECT_FALSE(partes.Header("receipt")) << *frame;
  // The broker orders headers as it likes: each of ours is there once, as
  // sent (the order we write them in is checked against a plain listener).
  for (const std::string& linha : {"destination:/topic/norvex." + servico, "Sender:Srv Início"s,
                                   "Funcao:InformarAlarmes"s, "Receiver:Tunel1"s, "TopicoResposta:SerialTeste"s,
                                   "DataHoraEnvio:03.02.2027 09:05:07.042"s}) {
    EXPECT_EQ(1, std::count(partes.headerLines.begin(), partes.headerLines.end(), linha)) << linha;
  }
  gerente->EncerrarComunicacao();
}

// A listener that answers CONNECT with CONNECTED and every frame that asks
// a receipt with its RECEIPT, and keeps every byte each connection sends, so
// the frames our threads write can be checked exactly.
class OuvinteStomp {
 public:
  OuvinteStomp() {
    fd_ = test::ListenOnLoopback(8, porta_);
    thread_ = std::thread([this] { Servir(); });
  }
  ~OuvinteStomp() {
    parar_ = true;
    thread_.join();
    for (int fd : clientes_) close(fd);
    close(fd_);
  }
  int Porta() const { return porta_; }
  // The bytes of every connection, in the order the connections came.
  std::vector<std::string> Conexoes() {
    std::lock_guard lock(mutex_);
    return bytes_;
  }

 private:
  // The answer to one whole frame the peer sent.
  static std::string Resposta(const std::string& frame) {
    if (frame.rfind("CONNECT\n", 0) == 0) return "CONNECTED\nversion:1.0\n\n"s + '\0';
    const size_t recibo = frame.find("\nreceipt:");
    const size_t cabecalhos = frame.find("\n\n");
    if (recibo == std::string::npos || recibo > cabecalhos) return {};
    const size_t fim = frame.find('\n', recibo + 1);
    return "RECEIPT\nreceipt-id:" + frame.substr(recibo + 9, fim - recibo - 9) + "\n\n" + '\0';
  }

  void Servir() {
    std::vector<size_t> lidos;  // per connection: the bytes of whole frames answered
    while (!parar_) {
      std::vector<pollfd> fds{{fd_, POLLIN, 0}};
      for (int fd : clientes_) fds.push_back({fd, POLLIN, 0});
      if (poll(fds.data(), fds.size(), 20) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        int cliente = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (cliente >= 0) {
          clientes_.push_back(cliente);
          lidos.push_back(0);
          std::lock_guard lock(mutex_);
          bytes_.emplace_back();
        }
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        char buffer[4096];
        ssize_t n = recv(fds[i].fd, buffer, sizeof buffer, 0);
        if (n <= 0) continue;
        std::string respostas;
        {
          std::lock_guard lock(mutex_);
          std::string& recebidos = bytes_[i - 1];
          recebidos.append(buffer, static_cast<size_t>(n));
          for (size_t nul; (nul = recebidos.find('\0', lidos[i - 1])) != std::string::npos; lidos[i - 1] = nul + 1)
            respostas += Resposta(recebidos.substr(lidos[i - 1], nul - lidos[i - 1]));
        }
        if (!respostas.empty()) send(fds[i].fd, respostas.data(), respostas.size(), MSG_NOSIGNAL);
      }
    }
  }

  int fd_ = -1;
  int porta_ = 0;
  std::atomic<bool> parar_{false};
  std::thread thread_;
  std::vector<int> clientes_;  // the serving thread's own
  std::mutex mutex_;
  std::vector<std::string> bytes_;
};

TEST(StompThreadsWire, TheFramesWeWriteByteForByte) {
  OuvinteStomp ouvinte;
  test::LoggerCapturado logEscritor("fio-escritor"), logLeitor("fio-leitor");
  TAmbienteGerente ambiente;
  ambiente.Threads.Agora = [] { return EncodeDateTime(2027, 2, 3, 9, 5, 7, 42); };
  auto gerente = TGerenteComunicacao::Criar(ambiente);
  gerente->IniciarComunicacao(ClasseRegistrada(std::make_shared<Caixa>()), "SerialTeste", "SrvTeste", "127.0.0.1",
                              ouvinte.Porta(), 60000, logEscritor.Logger(), logLeitor.Logger(),
                              TCredenciaisStomp{"usuario", "segredo"});
  gerente->EnviarParametros("Tunel1", "DBDispositivos", "InformarAlarmes", {"A", "B"}, {Variant(5), Variant("x")});

  const std::string connect = "CONNECT\nlogin:usuario\npasscode:segredo\n\n"s + '\0';
  const std::string leitor = connect + "SUBSCRIBE\ndestination:/topic/norvex.SerialTeste\nack:auto\n\n"s + '\0';
  // The writer's connection takes the confirmations of its batches from a
  // queue of its own, acknowledging them itself.
  const std::string confirmacoes = "/queue/norvex.SrvTeste.Confirmacoes";
  const std::string assinatura = "SUBSCRIBE\ndestination:" + confirmacoes + "\nack:client\n\n"s + '\0';
  // Each message goes in a transaction of the writer's naming: BEGIN, its
  // SEND with the transaction header last, the batch's confirmation naming
  // the transaction, COMMIT asking the receipt.
  auto transacao = [&](const std::string& id, const std::string& cabecalhos, const std::string& corpo,
                       const std::string& recibo) {
    return "BEGIN\ntransaction:" + id + "\n\n"s + '\0' + "SEND\ndestination:/topic/norvex.DBDispositivos\n" +
           cabecalhos + "transaction:" + id + "\n\n" + corpo + '\0' + "SEND\ndestination:" + confirmacoes +
           "\nTransacao:" + id + "\ntransaction:" + id + "\n\n"s + '\0' + "COMMIT\ntransaction:" + id +
           "\nreceipt:" + recibo + "\n\n"s + '\0';
  };
  auto nomes = [](const std::string& bytes) {
    const std::string begin = "BEGIN\ntransaction:";
    std::vector<std::string> ids;
    for (size_t p = 0; (p = bytes.find(begin, p)) != std::string::npos; p += begin.size())
      ids.push_back(bytes.substr(p + begin.size(), bytes.find('\n', p + begin.size()) - p - begin.size()));
    return ids;
  };
  auto escritor = [&](const std::vector<std::string>& ids) {
    std::string esperado = connect + assinatura + transacao(ids.at(0),
                                               "Sender:SrvTeste\nFuncao:InformarAlarmes\nReceiver:Tunel1\n"
                                               "TopicoResposta:SerialTeste\nDataHoraEnvio:03.02.2027 09:05:07.042\n",
                                               "{\"A\":5,\"B\":\"x\"}", "1");
    if (ids.size() > 1)
      esperado += transacao(ids[1],
                            "Sender:SrvTeste\nFuncao:Vazia\nTopicoResposta:SerialTeste\n"
                            "DataHoraEnvio:03.02.2027 09:05:07.042\n",
                            "", "2");
    return esperado;
  };
  // The second is queued once the first is on the wire: each goes in a
  // transaction of its own.
  ASSERT_TRUE(test::Eventually([&] {
    std::vector<std::string> conexoes = ouvinte.Conexoes();
    return conexoes.size() == 2 && nomes(conexoes[1]).size() == 1 && conexoes[1] == escritor(nomes(conexoes[1]));
  })) << ::testing::PrintToString(ouvinte.Conexoes());
  gerente->EnviarMensagem("", "DBDispositivos", "Vazia", "");
  ASSERT_TRUE(test::Eventually([&] {
    std::vector<std::string> conexoes = ouvinte.Conexoes();
    return conexoes.size() == 2 && nomes(conexoes[1]).size() == 2 && conexoes[1] == escritor(nomes(conexoes[1]));
  })) << ::testing::PrintToString(ouvinte.Conexoes());
  const std::vector<std::string> ids = nomes(ouvinte.Conexoes()[1]);
  // Named apart from those of any other process.
  EXPECT_EQ(0u, ids[0].rfind("escritor-" + std::to_string(getpid()) + "-", 0)) << ids[0];
  EXPECT_NE(ids[0], ids[1]);
  // After its subscription the reader writes only the receipts it asks of a
  // quiet connection (a slow run may reach one).
  const std::string lido = ouvinte.Conexoes()[0];
  ASSERT_EQ(leitor, lido.substr(0, leitor.size()));
  for (size_t p = leitor.size(), n = 1; p < lido.size(); ++n) {
    const std::string id = "leitor-" + std::to_string(n);
    const std::string sonda = "BEGIN\ntransaction:" + id + "\n\n"s + '\0' + "ABORT\ntransaction:" + id + "\nreceipt:" + id +
                              "\n\n"s + '\0';
    ASSERT_EQ(sonda, lido.substr(p, sonda.size()));
    p += sonda.size();
  }
  // Both were confirmed by their receipts.
  EXPECT_TRUE(test::Eventually([&] { return gerente->MensagensPendentes() == 0; }));
  gerente->EncerrarComunicacao();
  EXPECT_EQ(0, logEscritor.Contar("segredo") + logLeitor.Contar("segredo"));
}

TEST_F(StompThreadsBrokerTest, MalformedInputGivesItsLineAndTheReaderGoesOn) {
  struct Caso {
    const char* nome;
    std::string corpo;
    std::string linha;  // a part of the error line it gives
  };
  const std::string naoObjeto = "(EConvertError) : body is not a JSON object";
  const std::vector<Caso> casos = {
      {"not JSON", "isto n\xC3\xA3o \xC3\xA9 JSON", naoObjeto},
      {"deep nesting", "{\"NumeroSerie\":" + std::string(100, '[') + std::string(100, ']') + "}", naoObjeto},
      {"wrong member type", "{\"NumeroSerie\":5}", "(EInvalidCast) : Invalid class typecast"},
      {"JSON list", "[1,2,3]", "(EInvalidCast) : Invalid class typecast"},
      {"a body above the old 16 MiB bound", std::string(17 * 1024 * 1024, 'x'), naoObjeto},
      {"NUL in a header", "{}", A("Frame descartado do ActiveMQ: NUL byte in a STOMP header line - [")},
  };
  LeitorDoTeste l("integracao-malformado");
  ASSERT_NO_FATAL_FAILURE(IniciarLeitor(l));
  auto& [log, caixa, destino, leitor, raw] = l;

  int caso = 0;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const int antes = log.Contar(c.linha);
    std::vector<std::string> cabecalhos = {"Funcao:Ler", "Sender:Caso" + std::to_string(caso)};
    // The broker relays a NUL in a header when the frame has a content-length.
    if (c.linha.find("NUL") != std::string::npos)
      cabecalhos.insert(cabecalhos.end(), {"content-length:" + std::to_string(c.corpo.size()), "Ruim:a\0b"s});
    raw.Write(Enviar(destino, cabecalhos, c.corpo));
    ASSERT_TRUE(log.Aparece(c.linha, antes + 1, 60000));
    // Still receiving, on the same connection.
    ASSERT_NO_FATAL_FAILURE(EsperarAssinatura(raw, destino, *caixa, "Depois" + std::to_string(caso)));
    ++caso;
  }
  EXPECT_FALSE(leitor->Terminated());
  // Nothing of it cost the connection.
  EXPECT_EQ(1, log.ContarExatas(A("Conexão estabelecida com sucesso!"_ansi)));
  EXPECT_EQ(1, log.Contar(A("Frame descartado do ActiveMQ"_ansi)));
  leitor->ForcarTermino();
  ASSERT_TRUE(leitor->WaitFor(10000));
}

// A broker of this test alone, so it can be stopped, killed and started again.
class BrokerPrivado {
 public:
  BrokerPrivado() { porta_ = std::stoi(Rodar("free-port")); }
  ~BrokerPrivado() {
    try {
      Parar();
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
  void Iniciar() { pid_ = Rodar("start " + std::to_string(porta_)); }
  void Parar() {
    if (!pid_.empty()) Rodar("stop " + pid_);
    pid_.clear();
  }
  // SIGKILL, as a crash: nothing is closed in order. Its data folder, which
  // the script removes on a stop, is removed here.
  void Matar() {
    if (pid_.empty()) return;
    const pid_t pid = static_cast<pid_t>(std::stol(pid_));
    std::string base;
    {
      std::ifstream cmdline("/proc/" + pid_ + "/cmdline", std::ios::binary);
      for (std::string arg; std::getline(cmdline, arg, '\0');)
        if (arg.rfind("-Dactivemq.base=", 0) == 0) base = arg.substr(16);
    }
    ASSERT_EQ(0, kill(pid, SIGKILL));
    ASSERT_TRUE(test::Eventually([&] { return !Vivo(pid_); }, 30000));
    pid_.clear();
    if (std::filesystem::path(base).filename().string().rfind("norvex-broker.", 0) == 0) {
      std::error_code ec;
      std::filesystem::remove_all(base, ec);
    }
  }
  int Porta() const { return porta_; }

 private:
  static bool Vivo(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string texto;
    if (!std::getline(stat, texto)) return false;
    const size_t fim = texto.rfind(')');
    return fim != std::string::npos && fim + 2 < texto.size() && texto[fim + 2] != 'Z';
  }
  static std::string Rodar(const std::string& argumentos) {
    const std::string script =
        (std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "scripts" / "broker").string();
    FILE* saida = popen(("bash '" + script + "' " + argumentos).c_str(), "r");
    if (saida == nullptr) throw std::runtime_error("cannot run " + script);
    std::string texto;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, saida) != nullptr) texto += buffer;
    if (pclose(saida) != 0) throw std::runtime_error(script + " " + argumentos + " failed");
    while (!texto.empty() && (texto.back() == '\n' || texto.back() == '\r')) texto.pop_back();
    return texto;
  }

  int porta_ = 0;
  std::string pid_;
};

// What arrives at a raw subscriber, message by message ("m<n>" bodies).
class Chegadas {
 public:
  ~Chegadas() { Parar(); }
  // (Re)connects, subscribes (the broker delivers from then on) and reads
  // in the background.
  void Assinar(const test::BrokerAddress& endereco, const std::string& destino) {
    Parar();
    raw_.Close();
    raw_.Login(endereco);
    raw_.Subscribe(destino);
    parar_ = false;
    leitura_ = std::thread([this] {
      try {
        while (!parar_) {
          std::optional<std::string> frame = raw_.ReadFrame(100);
          if (!frame) continue;
          const std::string corpo = test::SplitRawFrame(*frame).body;
          if (corpo.size() < 2 || corpo[0] != 'm') continue;
          std::lock_guard lock(mutex_);
          ++vezes_[std::stoi(corpo.substr(1))];
        }
      } catch (const std::runtime_error&) {
        // The broker went away; the test subscribes again.
      }
    });
  }
  void Parar() {
    parar_ = true;
    if (leitura_.joinable()) leitura_.join();
  }
  int Distintas() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(vezes_.size());
  }
  int Duplicadas() {
    std::lock_guard lock(mutex_);
    int duplicadas = 0;
    for (const auto& [numero, vezes] : vezes_) duplicadas += vezes - 1;
    return duplicadas;
  }
  // The numbers in [de, ate) that never arrived.
  std::vector<int> Faltando(int de, int ate) {
    std::lock_guard lock(mutex_);
    std::vector<int> faltando;
    for (int n = de; n < ate; ++n)
      if (!vezes_.count(n)) faltando.push_back(n);
    return faltando;
  }

 private:
  test::RawStompClient raw_;
  std::thread leitura_;
  std::atomic<bool> parar_{false};
  std::mutex mutex_;
  std::map<int, int> vezes_;
};

// Sends "m0", "m1", ... through the manager, one every 2 ms, counting what
// it has handed over.
class Produtor {
 public:
  Produtor(TGerenteComunicacao& gerente, std::string servico, int limite = std::numeric_limits<int>::max())
      : thread_([this, &gerente, servico, limite] {
          while (!parar_ && enviadas_ < limite) {
            gerente.EnviarTexto("", servico, "F", "m" + std::to_string(enviadas_.load()));
            ++enviadas_;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
        }) {}
  ~Produtor() { Parar(); }
  void Parar() {
    parar_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int Enviadas() const { return enviadas_.load(); }

 private:
  std::atomic<bool> parar_{false};
  std::atomic<int> enviadas_{0};
  std::thread thread_;
};

// The manager as the controller drives it: its clock runs ahead as the test
// says, so the restart brake does not make the test wait a minute for each
// start, and Tique does what the registration tick does.
struct GerenteDoTeste {
  GerenteDoTeste(test::BrokerAddress endereco_, std::string topico_, std::shared_ptr<Caixa> caixa_)
      : endereco(std::move(endereco_)), topico(std::move(topico_)), caixa(std::move(caixa_)) {
    TAmbienteGerente ambiente;
    ambiente.Agora = [this] { return IncMilliSecond(Now(), adiantamentoMs.load()); };
    gerente = TGerenteComunicacao::Criar(ambiente);
  }
  void Iniciar() {
    adiantamentoMs += 31000;
    gerente->IniciarComunicacao(ClasseRegistrada(caixa), topico, "SrvTeste", endereco.host, endereco.port, 60000,
                                logEscritor.Logger(), logLeitor.Logger());
  }
  // The registration tick: a start whenever communication is not up.
  bool Tique() {
    if (gerente->ComunicacaoAtiva()) return true;
    try {
      Iniciar();
    } catch (const std::exception&) {
    }
    return gerente->ComunicacaoAtiva();
  }

  test::BrokerAddress endereco;
  std::string topico;
  std::shared_ptr<Caixa> caixa;
  std::atomic<int64_t> adiantamentoMs{0};
  test::LoggerCapturado logEscritor{"reinicio-escritor"}, logLeitor{"reinicio-leitor"};
  std::shared_ptr<TGerenteComunicacao> gerente;
};

TEST_F(StompThreadsBrokerTest, ThroughACuttingProxyEveryMessageArrives) {
  // The writer (and the reader) reach the broker through a proxy that cuts
  // their connections three times while the writer is busy. The broker
  // lives on, so every message must arrive; a resent frame may arrive twice.
  constexpr int kMensagens = 1500;
  constexpr int kCortes = 3;
  test::CuttingProxy proxy(broker_.host, broker_.port);
  const std::string servico = Nome("destino");
  Chegadas chegadas;
  chegadas.Assinar(broker_, "/topic/norvex." + servico);
  GerenteDoTeste g({"127.0.0.1", proxy.Port()}, Nome("leitura"), std::make_shared<Caixa>());
  g.Iniciar();
  Produtor produtor(*g.gerente, servico, kMensagens);
  const bool todas = test::Eventually(
      [&] {
        const int chegou = chegadas.Distintas();
        if (proxy.Cuts() < kCortes && chegou >= (proxy.Cuts() + 1) * kMensagens / (kCortes + 1)) proxy.Cut();
        g.Tique();
        return produtor.Enviadas() == kMensagens && chegadas.Faltando(0, kMensagens).empty();
      },
      120000);
  std::printf("[ figures  ] cutting proxy: %d sent, %d arrived, %d twice or more, %d cuts, %d connections\n",
              produtor.Enviadas(), chegadas.Distintas(), chegadas.Duplicadas(), proxy.Cuts(), proxy.Connections());
  EXPECT_TRUE(todas);
  EXPECT_EQ(kCortes, proxy.Cuts());
  EXPECT_EQ(std::vector<int>{}, chegadas.Faltando(0, kMensagens));
  g.gerente->EncerrarComunicacao();
}

struct Silencio {
  const char* nome;
  test::CuttingProxy::Direction direcao;
};

class StompThreadsSilenceTest : public StompThreadsBrokerTest, public ::testing::WithParamInterface<Silencio> {};

TEST_P(StompThreadsSilenceTest, ASilentReaderLinkIsNoticedAndTheReaderComesBack) {
  // The reader reaches the broker through a proxy that keeps its TCP
  // connections open but drops what goes one way, or both: nothing resets
  // the link. The reader notices by its own probe (a receipt asked after
  // 10 s of silence and not answered within 10 s more), connects anew, and
  // what is sent after that reaches its request threads. The bound leaves a
  // busy machine room beyond those 20 s.
  constexpr int kNotarSilencioMs = 45000;
  test::CuttingProxy proxy(broker_.host, broker_.port);
  test::LoggerCapturado log("integracao-silencio");
  auto caixa = std::make_shared<Caixa>();
  const std::string topico = Nome("leitura");
  const std::string destino = "/topic/norvex." + topico;
  auto leitor = TLeitorStomp::Criar(ClasseRegistrada(caixa), "SrvTeste", topico, "127.0.0.1", proxy.Port(), 60000,
                                    log.Logger(), {});
  test::RawStompClient raw;
  raw.Login(broker_);
  ASSERT_NO_FATAL_FAILURE(EsperarAssinatura(raw, destino, *caixa));
  ASSERT_EQ(1, proxy.Connections());

  const auto silencio = std::chrono::steady_clock::now();
  ASSERT_EQ(1, proxy.SilenceSubscribers(GetParam().direcao));
  // Frames go on being published; those of the silent time are lost.
  int durante = 0;
  const bool notou = test::Eventually(
      [&] {
        if (proxy.Connections() >= 2) return true;
        raw.Write(Enviar(destino, {"Funcao:Durante"}, "d" + std::to_string(durante++)));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return false;
      },
      kNotarSilencioMs);
  const double segundos =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - silencio).count();
  std::printf("[ figures  ] silent reader link (%s): noticed and connected anew after %.1f s\n", GetParam().nome,
              segundos);
  ASSERT_TRUE(notou) << "the reader did not notice the silent link within " << kNotarSilencioMs << " ms";
  ASSERT_TRUE(log.Aparece(A("Erro em (Verificar Recibo - Tentar Reconectar AMQ) = (EStompError) : Recibo [leitor-"_ansi)));

  // Once one frame reaches the new subscription, every later one on the
  // same connection does.
  ASSERT_NO_FATAL_FAILURE(EsperarAssinatura(raw, destino, *caixa, "Depois"));
  constexpr int kDepois = 200;
  for (int i = 0; i < kDepois; ++i) raw.Write(Enviar(destino, {"Funcao:Fim"}, "f" + std::to_string(i)));
  ASSERT_TRUE(test::Eventually([&] {
    int fim = 0;
    for (const Caixa::Recebida& r : caixa->Todas()) fim += r.funcao == "Fim";
    return fim == kDepois;
  }));
  EXPECT_FALSE(leitor->Terminated());
  EXPECT_EQ(2, proxy.Connections());
  EXPECT_EQ(2, log.ContarExatas(A("Conexão estabelecida com sucesso!"_ansi)));
  leitor->ForcarTermino();
  ASSERT_TRUE(leitor->WaitFor(10000));
}

INSTANTIATE_TEST_SUITE_P(Silencio, StompThreadsSilenceTest,
                         ::testing::Values(Silencio{"ToTheReader", test::CuttingProxy::Direction::kToClient},
                                           Silencio{"BothWays", test::CuttingProxy::Direction::kBoth}),
                         [](const ::testing::TestParamInfo<Silencio>& info) { return std::string(info.param.nome); });

struct Queda {
  const char* nome;
  bool matar;  // SIGKILL, else a clean stop
};

class StompThreadsRestartTest : public StompThreadsBrokerTest, public ::testing::WithParamInterface<Queda> {};

TEST_P(StompThreadsRestartTest, ReaderAndWriterComeBackAfterTheBrokerGoesAndReturns) {
  // A non-persistent broker may lose what it had confirmed when it goes (at
  // most once, its own promise): what was sent after it had gone must all
  // arrive, and the figures are printed.
  BrokerPrivado broker;
  broker.Iniciar();
  const test::BrokerAddress endereco{"127.0.0.1", broker.Porta()};
  const std::string servico = Nome("destino");
  Chegadas chegadas;
  chegadas.Assinar(endereco, "/topic/norvex." + servico);
  auto caixa = std::make_shared<Caixa>();
  GerenteDoTeste g(endereco, Nome("leitura"), caixa);
  g.Iniciar();
  ASSERT_TRUE(g.gerente->ComunicacaoAtiva());

  Produtor produtor(*g.gerente, servico);
  ASSERT_TRUE(test::Eventually([&] { return chegadas.Distintas() >= 200; }, 30000));
  if (GetParam().matar) {
    ASSERT_NO_FATAL_FAILURE(broker.Matar());
  } else {
    broker.Parar();
  }
  const int naQueda = produtor.Enviadas();
  // Nobody to talk to: both threads end, and what is sent meanwhile is held.
  ASSERT_TRUE(test::Eventually([&] { return !g.gerente->Escritor() && !g.gerente->Leitor(); }, 30000));
  EXPECT_FALSE(g.gerente->ComunicacaoAtiva());

  broker.Iniciar();
  chegadas.Assinar(endereco, "/topic/norvex." + servico);
  ASSERT_TRUE(test::Eventually([&] { return g.Tique(); }, 30000));
  const int naVolta = produtor.Enviadas();
  ASSERT_TRUE(test::Eventually([&] { return chegadas.Faltando(naQueda, naVolta + 200).empty(); }, 60000));
  produtor.Parar();
  const int enviadas = produtor.Enviadas();
  const bool todas = test::Eventually([&] { return chegadas.Faltando(naQueda, enviadas).empty(); }, 60000);
  const std::vector<int> perdidas = chegadas.Faltando(0, naQueda);
  std::printf("[ figures  ] %s: %d sent (%d before the broker went, %d while it was away), %d arrived, %d twice or "
              "more, %zu lost (all confirmed before it went)\n",
              GetParam().nome, enviadas, naQueda, naVolta - naQueda, chegadas.Distintas(), chegadas.Duplicadas(),
              perdidas.size());
  EXPECT_TRUE(todas);
  EXPECT_EQ(std::vector<int>{}, chegadas.Faltando(naQueda, enviadas));

  // The reader is back as well.
  test::RawStompClient raw;
  raw.Login(endereco);
  ASSERT_NO_FATAL_FAILURE(EsperarAssinatura(raw, "/topic/norvex." + g.topico, *caixa));
  g.gerente->EncerrarComunicacao();
}

INSTANTIATE_TEST_SUITE_P(Queda, StompThreadsRestartTest,
                         ::testing::Values(Queda{"CleanStop", false}, Queda{"Sigkill", true}),
                         [](const ::testing::TestParamInfo<Queda>& info) { return std::string(info.param.nome); });

}  // namespace
}  // namespace norvex
