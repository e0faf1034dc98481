// Both programs as processes against the real broker: each test runs its
// own copy of the executable in a fresh folder with its own .dat, without a
// display, and reads the readiness notifications and the frames the
// program sends.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/SingleInstance.h"
#include "support/ProgramaTeste.h"
#include "support/RawStompClient.h"
#include "support/TestSupport.h"

namespace norvex::test {
namespace {

struct Programa {
  const char* nome;
  const char* executavel;
  const char* topicoLeitura;
  const char* logs;  // the main logger's folder below Logs/
};
const Programa kProgramas[] = {{"Wexlor", NORVEX_WEXLOR, "SerialPelmora", "Pelmora/Serial"},
                               {"Tandrel", NORVEX_TANDREL, "APCPelmora", "Pelmora/APC"}};

constexpr int kInicioMs = 30000;  // start to READY=1 on a busy machine
constexpr int kFimMs = 30000;     // SIGTERM to the process's end

// Keeps the frames on the database service's topic that one server sent.
class Ouvinte {
 public:
  Ouvinte(const BrokerAddress& broker, std::string sender) : sender_(std::move(sender)) {
    cliente_.Login(broker);
    cliente_.Subscribe("/topic/norvex.DBDispositivos");
    thread_ = std::thread([this] { Ler(); });
  }
  ~Ouvinte() {
    parar_ = true;
    thread_.join();
  }
  // Waits for a frame of that Funcao; a copy of it.
  std::optional<RawFrame> Aguardar(const std::string& funcao, int maximoMs) {
    std::unique_lock lock(mutex_);
    std::optional<RawFrame> achado;
    chegou_.wait_for(lock, std::chrono::milliseconds(maximoMs), [&] {
      for (const RawFrame& f : frames_)
        if (f.Header("Funcao") == funcao) {
          achado = f;
          return true;
        }
      return false;
    });
    return achado;
  }

 private:
  void Ler() {
    while (!parar_) {
      std::optional<std::string> frame;
      try {
        frame = cliente_.ReadFrame(100);
      } catch (const std::exception&) {
        return;
      }
      if (!frame) continue;
      RawFrame partes = SplitRawFrame(*frame);
      if (partes.Header("Sender") != sender_) continue;
      {
        std::lock_guard lock(mutex_);
        frames_.push_back(std::move(partes));
      }
      chegou_.notify_all();
    }
  }

  const std::string sender_;
  RawStompClient cliente_;
  std::atomic<bool> parar_{false};
  std::mutex mutex_;
  std::condition_variable chegou_;
  std::vector<RawFrame> frames_;
  std::thread thread_;
};

class ProgramasTest : public BrokerTest, public ::testing::WithParamInterface<Programa> {
 protected:
  void SetUp() override {
    BrokerTest::SetUp();
    if (IsSkipped()) return;
    const std::string teste = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const std::string curto = teste.substr(0, teste.find('/'));
    programa_ = std::make_unique<ProgramaTeste>(GetParam().executavel, curto);
    identificador_ = "prg-" + programa_->NomeArquivo();
  }

  // The broker of the test, this server's identifier, a short time-zone
  // wait; extra goes into [Configuracao] (and may open further sections),
  // maisActiveMQ into [ActiveMQ].
  std::string Dat(const std::string& extra = "", int porta = 0, const std::string& maisActiveMQ = "",
                  const std::string& timeOutDB = "00:00:03") const {
    return "[ActiveMQ]\r\nIP=" + broker_.host + "\r\nPorta=" + std::to_string(porta ? porta : broker_.port) +
           "\r\nIdentificador=" + identificador_ + "\r\n" + maisActiveMQ +
           "[Configuracao]\r\nTimeOutDB=" + timeOutDB + "\r\n" + extra;
  }

  // Starts the copy and waits for its readiness.
  void Iniciar() {
    ASSERT_TRUE(programa_->Iniciar());
    ASSERT_TRUE(programa_->AguardarNotificacao("READY=1", kInicioMs))
        << programa_->Erros() << programa_->Logs();
  }

  // SIGTERM: STOPPING=1, exit code 0 within the bound.
  void Parar() {
    ASSERT_TRUE(programa_->Sinal(SIGTERM));
    const std::optional<int> codigo = programa_->AguardarFim(kFimMs);
    ASSERT_TRUE(codigo.has_value()) << "still running after SIGTERM";
    EXPECT_EQ(*codigo, 0) << programa_->Erros();
    EXPECT_TRUE(programa_->AguardarNotificacao("STOPPING=1", 1000));
  }

  std::string LogPrincipal() const { return programa_->Logs(GetParam().logs); }

  std::unique_ptr<ProgramaTeste> programa_;
  std::string identificador_;
};

TEST_P(ProgramasTest, StartsRegistersAnswersAConnectionTestAndStopsCleanly) {
  programa_->EscreverDat(Dat());
  Ouvinte ouvinte(broker_, identificador_);
  Iniciar();

  for (const char* funcao : {"getListaHorarioGMT", "SolicitarListaIgnorados"}) {
    SCOPED_TRACE(funcao);
    const std::optional<RawFrame> frame = ouvinte.Aguardar(funcao, 30000);
    ASSERT_TRUE(frame.has_value()) << LogPrincipal();
    EXPECT_EQ(frame->Header("TopicoResposta"), std::string(GetParam().topicoLeitura));
  }

  // Other tests share the read topic: the Receiver header picks this server.
  RawStompClient envio;
  envio.Login(broker_);
  envio.Write(std::string("SEND\ndestination:/topic/norvex.") + GetParam().topicoLeitura +
              "\nSender:DBDispositivos\nFuncao:TestarConexao\nReceiver:" + identificador_ + "\n\n{}" + '\0');
  EXPECT_TRUE(programa_->AguardarLinhaLog("Conex\xE3o vinda do DBDispositivos as ", 1, 30000, GetParam().logs))
      << LogPrincipal();

  Parar();
  EXPECT_NE(programa_->LerDat().find("[POSICIONAMENTO]"), std::string::npos) << programa_->LerDat();
  // The lock went with the process.
  TSingleInstanceLock trava(programa_->NomeArquivo());
  EXPECT_EQ(trava.Acquire(), TSingleInstanceLock::Result::Acquired);
}

TEST_P(ProgramasTest, SigtermInsideALongTimeZoneWaitStopsAtOnce) {
  programa_->EscreverDat(Dat("", 0, "", "00:05:00"));
  Ouvinte ouvinte(broker_, identificador_);
  Iniciar();
  ASSERT_TRUE(ouvinte.Aguardar("getListaHorarioGMT", 30000).has_value()) << LogPrincipal();
  Parar();
}

TEST_P(ProgramasTest, ASecondStartEndsAtOnceAndTouchesNothing) {
  // Quiet logs and a long time-zone wait: the first instance writes
  // nothing while the second one runs.
  programa_->EscreverDat(Dat("[Log]\r\nLevel=stError\r\n", 0, "LogLevel=stError\r\n", "00:05:00"));
  Iniciar();
  ASSERT_TRUE(programa_->AguardarLinhaLog("Gerenciamento de ActiveMQ OK", 1, 30000, GetParam().logs))
      << LogPrincipal();
  const auto antes = programa_->Arquivos();
  const std::optional<int> codigo = programa_->Executar({}, 10000);
  ASSERT_TRUE(codigo.has_value());
  EXPECT_EQ(*codigo, 1);
  EXPECT_EQ(programa_->Arquivos(), antes) << "no output, no log line, the .dat untouched";
  EXPECT_EQ(::kill(programa_->Pid(), 0), 0) << "the first instance runs on";
  Parar();
}

TEST_P(ProgramasTest, WithNothingOnTheBrokerPortItKeepsTryingAndStillStops) {
  int porta = 0;
  const int fd = ListenOnLoopback(1, porta);
  ::close(fd);  // nothing listens there now
  programa_->EscreverDat(Dat("", porta));
  Iniciar();
  EXPECT_TRUE(programa_->AguardarLinhaLog("Gerenciamento de ActiveMQ FALHOU", 2, 30000, GetParam().logs))
      << LogPrincipal();
  Parar();
}

TEST_P(ProgramasTest, AGarbledConfigurationFileIsKept) {
  const std::string lixo = "isto nao e uma chave\r\n\x01\x02\xFF\xFE=\r\nPorta=abc\r\n";
  programa_->EscreverDat(Dat() + "[Lixo]\r\n" + lixo);
  Iniciar();
  Parar();
  const std::string dat = programa_->LerDat();
  EXPECT_NE(dat.find(lixo), std::string::npos) << dat;
  EXPECT_NE(dat.find("Identificador=" + identificador_), std::string::npos);
}

TEST_P(ProgramasTest, AFolderInPlaceOfTheConfigurationFileIsLoggedAndTheProgramStillStops) {
  std::filesystem::create_directory(programa_->Dat());
  Iniciar();
  Parar();
  EXPECT_TRUE(std::filesystem::is_directory(programa_->Dat()));
  EXPECT_FALSE(programa_->LinhasLog("Erro em (", GetParam().logs).empty()) << LogPrincipal();
}

INSTANTIATE_TEST_SUITE_P(Programas, ProgramasTest, ::testing::ValuesIn(kProgramas),
                         [](const auto& info) { return std::string(info.param.nome); });

}  // namespace
}  // namespace norvex::test
