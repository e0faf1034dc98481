// Both programs under pushed commands in numbers: two pushes for one device
// at the same moment from two connections, and wexlor under a backlog of tens
// of thousands of commands while device messages keep coming, then stopped
// with another backlog in. The peers count what reaches the platform's topics
// as it comes (frames of this copy only) and keep nothing else. The tests
// assert what was reported and how often; how fast the backlog drains and the
// stop ends is measured by the benchmark (scripts/bench --cases backlog).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Win1252.h"
#include "support/OuvinteRespostas.h"
#include "support/OuvinteStomp.h"
#include "support/ProgramaTeste.h"
#include "support/RawStompClient.h"

namespace norvex::test {
namespace {

using namespace norvex::literals;
using Relogio = std::chrono::steady_clock;

constexpr int kInicioMs = 30000;  // start to READY=1 on a busy machine
constexpr int kEsperaMs = 60000;  // any one outcome of the program
// SIGTERM to the process's end: the program waits at most 10 s for its
// threads; the rest is room for a machine busy with a backlog.
constexpr int kFimMs = 60000;

std::string A(std::string_view ansi) { return std::string(ansi); }

struct Programa {
  const char* nome;
  const char* executavel;
  const char* topicoLeitura;  // the program's read topic
  const char* logs;           // its main loggers' folder
  const char* dispositivo;    // IdentificadorDispositivo of its commands
};
void PrintTo(const Programa& p, std::ostream* os) { *os << p.nome; }

const Programa kWexlor{"Wexlor", NORVEX_WEXLOR, "SerialPelmora", "Pelmora/Serial", "14"};
const Programa kTandrel{"Tandrel", NORVEX_TANDREL, "APCPelmora", "Pelmora/APC", "28"};

// The value of a JSON member given as text or number, as it stands in a body.
std::string Membro(const std::string& corpo, const std::string& nome) {
  const std::string chave = "\"" + nome + "\":";
  size_t p = corpo.find(chave);
  if (p == std::string::npos) return {};
  p += chave.size();
  if (p < corpo.size() && corpo[p] == '"') {
    const size_t fim = corpo.find('"', p + 1);
    return corpo.substr(p + 1, fim == std::string::npos ? std::string::npos : fim - p - 1);
  }
  const size_t fim = corpo.find_first_of(",}", p);
  return corpo.substr(p, fim == std::string::npos ? std::string::npos : fim - p);
}

// What reached the platform's topics from this copy, counted as it comes.
class Contagem {
 public:
  // "Funcao" -> serial number -> frames.
  void Contar(const RawFrame& f) {
    const std::string funcao = f.Header("Funcao").value_or("");
    std::string chave = Membro(f.body, "NumeroSerie");
    if (funcao == "AtualizarStatusPendencia") chave = Membro(f.body, "StatusPendencia") + ":" + Membro(f.body, "CodigoPendencia");
    {
      std::lock_guard lock(mutex_);
      ++porFuncao_[funcao][chave];
      ++total_[funcao];
    }
    cv_.notify_all();
  }
  size_t Total(const std::string& funcao) const {
    std::lock_guard lock(mutex_);
    auto it = total_.find(funcao);
    return it == total_.end() ? 0 : it->second;
  }
  std::map<std::string, int> Por(const std::string& funcao) const {
    std::lock_guard lock(mutex_);
    auto it = porFuncao_.find(funcao);
    return it == porFuncao_.end() ? std::map<std::string, int>{} : it->second;
  }
  // Waits at most the bound until n frames of the function came.
  bool Aguardar(const std::string& funcao, size_t n, int maximoMs) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(maximoMs), [&] {
      auto it = total_.find(funcao);
      return it != total_.end() && it->second >= n;
    });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::map<std::string, std::map<std::string, int>> porFuncao_;
  std::map<std::string, size_t> total_;
};

class ComandosEmMassa : public BrokerTest {
 protected:
  void Preparar(const Programa& p) {
    std::string nome = std::string(p.nome) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : nome)
      if (c == '/') c = '-';
    programa_ = std::make_unique<ProgramaTeste>(p.executavel, nome);
    p_ = p;
    identificador_ = "massa-" + programa_->NomeArquivo();
    tunel_ = "Tunel-" + identificador_;
    const std::string id = identificador_;
    ouvinte_ = std::make_unique<OuvinteStomp>(
        broker_,
        std::vector<std::string>{"/topic/norvex.DBDispositivos", "/topic/norvex.DBClient",
                                 "/topic/norvex.TunelPelmora"},
        [this, id](const RawFrame& f) {
          if (f.Header("Sender") == id) contagem_.Contar(f);
          return false;
        });
    for (RawStompClient& c : envio_) c.Login(broker_);
  }

  // Starts the copy (the time-zone wait short, commands given a minute) and
  // waits until its reader takes this test's requests.
  void Iniciar() {
    programa_->EscreverDat("[ActiveMQ]\r\nIP=" + broker_.host + "\r\nPorta=" + std::to_string(broker_.port) +
                           "\r\nIdentificador=" + identificador_ +
                           "\r\n[Configuracao]\r\nFusoHorarioPadrao=-3\r\nTimeOutDB=00:00:01\r\nTimeOut=00:01:00\r\n"
                           "[Log]\r\nLevel=stWarning\r\n");
    ASSERT_TRUE(programa_->Iniciar());
    ASSERT_TRUE(programa_->AguardarNotificacao("READY=1", kInicioMs)) << programa_->Erros();
    bool assinado = false;
    for (int tentativa = 1; tentativa <= 60 && !assinado; ++tentativa) {
      Pedir(0, "TestarConexao", "{}");
      assinado = programa_->AguardarLinhaLog(A("Conexão vinda do DBDispositivos as "_ansi), 1, 500, p_.logs);
    }
    ASSERT_TRUE(assinado) << programa_->Logs(p_.logs);
  }

  void TearDown() override {
    if (programa_ && HasFailure()) programa_->KeepFolder();
  }

  // One request to this copy on its read topic, from one of the two connections.
  void Pedir(int conexao, const std::string& Funcao, const std::string& Corpo, const std::string& Sender = "") {
    envio_[conexao].Write(FrameSend(std::string("/topic/norvex.") + p_.topicoLeitura,
                                    {"Sender:" + (Sender.empty() ? tunel_ : Sender), "Funcao:" + Funcao,
                                     "Receiver:" + identificador_},
                                    Corpo));
  }
  // A "ReceberComandos" of the given (code, serial) pairs; with a template
  // the command asks the tunnel, without one it ends at once.
  std::string Comandos(const std::vector<std::pair<int, std::string>>& comandos, bool comModelo) const {
    const std::string parametros = comModelo ? R"("T=00:05:00\rN=1\rE=1:1\rA=C\rL=0\rT=S\rV=7\r")" : R"("")";
    std::string lista;
    for (const auto& [codigo, serie] : comandos)
      lista += std::string(lista.empty() ? "" : ",") + R"({"Codigo":)" + std::to_string(codigo) +
               R"(,"NumeroSerie":")" + serie + R"(","IdentificadorComando":"100","IdentificadorDispositivo":")" +
               p_.dispositivo + R"(","CodigoUsuario":7,"TunelOrigem":"","Parametros":)" + parametros +
               R"(,"InformacaoAdicional":""})";
    return R"({"Comandos":[)" + lista + "]}";
  }
  void Empurrar(int conexao, const std::vector<std::pair<int, std::string>>& comandos, bool comModelo) {
    Pedir(conexao, "ReceberComandos", Comandos(comandos, comModelo), "DBClient-" + identificador_);
  }

  // SIGTERM: the program ends with exit code 0.
  void Parar() {
    EXPECT_TRUE(programa_->Sinal(SIGTERM));
    const std::optional<int> codigo = programa_->AguardarFim(kFimMs);
    EXPECT_TRUE(codigo.has_value()) << "still running " << kFimMs << " ms after SIGTERM";
    if (codigo) {
      EXPECT_EQ(*codigo, 0) << programa_->Erros();
    }
  }

  Programa p_{};
  std::unique_ptr<ProgramaTeste> programa_;
  std::string identificador_, tunel_;
  Contagem contagem_;
  std::unique_ptr<OuvinteStomp> ouvinte_;
  RawStompClient envio_[2];
};

class PushesConcorrentes : public ComandosEmMassa, public ::testing::WithParamInterface<Programa> {};

// Two pushes per device for 100 devices, sent at the same moment from two
// connections: each device gets exactly one dialogue with the tunnel; the
// other command is refused with its line, and the running one reported "E" again.
TEST_P(PushesConcorrentes, UmDialogoPorDispositivo) {
  Preparar(GetParam());
  Iniciar();
  if (HasFatalFailure()) return;
  constexpr int kDispositivos = 100;
  auto serie = [&](int i) { return identificador_.substr(identificador_.size() - 8) + "-" + std::to_string(i); };
  std::thread outra([&] {
    for (int i = 0; i < kDispositivos; ++i) Empurrar(1, {{20000 + i, serie(i)}}, true);
  });
  for (int i = 0; i < kDispositivos; ++i) Empurrar(0, {{10000 + i, serie(i)}}, true);
  outra.join();

  const std::string recusa = A("ProcessarComando.Thread já executando ["_ansi);
  ASSERT_TRUE(contagem_.Aguardar("Solicitar", kDispositivos, kEsperaMs)) << contagem_.Total("Solicitar");
  ASSERT_TRUE(programa_->AguardarLinhaLog(recusa, kDispositivos, kEsperaMs, p_.logs))
      << programa_->LinhasLog(recusa, p_.logs).size() << " refusals";
  // 200 "E": each admitted command's own and the one for its refused twin.
  ASSERT_TRUE(contagem_.Aguardar("AtualizarStatusPendencia", 2 * kDispositivos, kEsperaMs));

  const std::map<std::string, int> dialogos = contagem_.Por("Solicitar");
  EXPECT_EQ(dialogos.size(), static_cast<size_t>(kDispositivos));
  for (int i = 0; i < kDispositivos; ++i) {
    auto it = dialogos.find(serie(i));
    EXPECT_EQ(it == dialogos.end() ? 0 : it->second, 1) << serie(i);
  }
  // The program writes its log lines shortly after it sends what follows them.
  EXPECT_TRUE(programa_->AguardarLinhaLog(recusa, kDispositivos, kEsperaMs, p_.logs));
  EXPECT_EQ(programa_->LinhasLog(recusa, p_.logs).size(), static_cast<size_t>(kDispositivos));
  for (const auto& [chave, n] : contagem_.Por("AtualizarStatusPendencia")) EXPECT_EQ(n, 2) << chave;
  Parar();
}

INSTANTIATE_TEST_SUITE_P(Programas, PushesConcorrentes, ::testing::Values(kWexlor, kTandrel),
                         [](const ::testing::TestParamInfo<Programa>& info) { return info.param.nome; });

// A device packet as the JSON text of "Mensagem": its bytes as Windows-1252
// characters in UTF-8, control bytes escaped.
std::string MensagemJson(const std::string& Hexa) {
  std::string bytes;
  for (size_t i = 0; i + 1 < Hexa.size(); i += 2)
    bytes += static_cast<char>(std::stoi(Hexa.substr(i, 2), nullptr, 16));
  static const char kHexa[] = "0123456789ABCDEF";
  std::string texto;
  for (unsigned char c : Win1252ToUtf8(bytes)) {
    if (c < 0x20 || c == '"' || c == '\\') {
      texto += "\\u00";
      texto += kHexa[c >> 4];
      texto += kHexa[c & 0x0F];
    } else {
      texto += static_cast<char>(c);
    }
  }
  return texto;
}

// 30,000 commands that end at once, for distinct devices, in 300
// "ReceberComandos", while a device message of a serial of its own comes
// every second: every code gets exactly one "X" and every device message is
// reported exactly once. Then another 30,000 and SIGTERM while they come in:
// the program ends with code 0, whatever of them it still held.
TEST_F(ComandosEmMassa, BacklogDeTrintaMilEParada) {
  Preparar(kWexlor);
  Iniciar();
  if (HasFatalFailure()) return;
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer makes each command many times dearer: a tenth of the
  // backlog still runs the intake, the drain and the stop under it.
  constexpr int kListas = 30;
#else
  constexpr int kListas = 300;
#endif
  constexpr int kPorLista = 100;
  constexpr int kComandos = kListas * kPorLista;
  // Hang guards: the drain, from the last push (two processors drain the
  // backlog in a few seconds), and then the device messages' reports.
  constexpr int kDrenagemMs = 90000;
  constexpr int kRelatosMs = 30000;
  const std::string base = identificador_.substr(identificador_.size() - 8);
  // Firmware version and checksum: one "SerialVerificarCRCCG" per message.
  const std::string mensagem = MensagemJson("5BEE68373820202020201234");

  std::atomic<bool> pararMensagens{false};
  std::mutex enviadasMutex;
  std::vector<std::string> enviadas;
  std::thread mensagens([&] {
    for (int k = 0; !pararMensagens.load(); ++k) {
      const std::string serie = base + "-m" + std::to_string(k);
      {
        std::lock_guard lock(enviadasMutex);
        enviadas.push_back(serie);
      }
      Pedir(1, "Processar",
            R"({"IDThread":"123","NumeroSerieAVL":")" + serie +
                R"(","NumeroSerieMobile":"","Periferico":14,"Mensagem":")" + mensagem +
                R"(","CodigoComando":0,"TunelOrigem":"00"})");
      const auto proxima = Relogio::now() + std::chrono::seconds(1);
      while (!pararMensagens.load() && Relogio::now() < proxima)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  // The codes from Primeiro on, one device each.
  auto empurrar = [&](int Primeiro) {
    for (int l = 0; l < kListas; ++l) {
      std::vector<std::pair<int, std::string>> lista;
      for (int i = 0; i < kPorLista; ++i) {
        const int codigo = Primeiro + l * kPorLista + i;
        lista.emplace_back(codigo, base + "-" + std::to_string(codigo));
      }
      Empurrar(0, lista, false);
    }
  };

  empurrar(1);
  const bool drenado = contagem_.Aguardar("AtualizarStatusPendencia", kComandos, kDrenagemMs);
  pararMensagens = true;
  mensagens.join();
  EXPECT_TRUE(drenado) << contagem_.Total("AtualizarStatusPendencia") << " of " << kComandos << " still "
                       << kDrenagemMs << " ms after the push";
  const std::map<std::string, int> estados = contagem_.Por("AtualizarStatusPendencia");
  EXPECT_EQ(estados.size(), static_cast<size_t>(kComandos));
  for (int codigo = 1; codigo <= kComandos; ++codigo) {
    auto it = estados.find("X:" + std::to_string(codigo));
    if (it == estados.end() || it->second != 1) {
      ADD_FAILURE() << "code " << codigo << ": " << (it == estados.end() ? 0 : it->second) << " X";
      break;
    }
  }

  std::vector<std::string> todas;
  {
    std::lock_guard lock(enviadasMutex);
    todas = enviadas;
  }
  ASSERT_FALSE(todas.empty());
  EXPECT_TRUE(contagem_.Aguardar("SerialVerificarCRCCG", todas.size(), kRelatosMs))
      << contagem_.Total("SerialVerificarCRCCG") << " of " << todas.size() << " device messages reported";
  const std::map<std::string, int> relatos = contagem_.Por("SerialVerificarCRCCG");
  EXPECT_EQ(relatos.size(), todas.size());
  for (const std::string& serie : todas) {
    auto it = relatos.find(serie);
    EXPECT_EQ(it == relatos.end() ? 0 : it->second, 1) << serie;
  }

  // The stop with a backlog in: SIGTERM once a tenth of the second push has
  // ended, the rest still on its way in.
  empurrar(kComandos + 1);
  ASSERT_TRUE(contagem_.Aguardar("AtualizarStatusPendencia", kComandos + kComandos / 10, kEsperaMs));
  Parar();
}

}  // namespace
}  // namespace norvex::test
