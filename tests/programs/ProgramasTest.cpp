// Both programs as processes against the real broker: each test runs its
// own copy of the executable in a fresh folder with its own .dat, without a
// display, and reads the readiness notifications and the frames the
// program sends.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/SingleInstance.h"
#include "platform/Win1252.h"
#include "support/OuvinteStomp.h"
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

// The frames on the database service's topic that one server sent.
class Ouvinte : public OuvinteStomp {
 public:
  Ouvinte(const BrokerAddress& broker, const std::string& sender)
      : OuvinteStomp(broker, "/topic/norvex.DBDispositivos",
                     [sender](const RawFrame& f) { return f.Header("Sender") == sender; }) {}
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

  // SIGTERM: exit code 0 within the bound.
  void Parar() { programa_->PararComSigterm(kFimMs); }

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
  // The first instance's broker threads log what other tests send to the
  // shared read topic: of their files only the names count. Standard error
  // is looked at on its own.
  const std::string erros = programa_->Pasta() + "stderr.txt";
  auto estado = [&] {
    std::vector<std::pair<std::string, std::string>> arquivos = programa_->Arquivos();
    std::erase_if(arquivos, [&](const auto& arquivo) { return arquivo.first == erros; });
    for (auto& [caminho, bytes] : arquivos)
      if (caminho.find("/Logs/ActiveMQ/") != std::string::npos) bytes.clear();
    return arquivos;
  };
  const auto antes = estado();
  const std::string errosAntes = programa_->Erros();
  // A refused start does less than a start: the same bound.
  const std::optional<int> codigo = programa_->Executar({}, kInicioMs);
  ASSERT_TRUE(codigo.has_value());
  EXPECT_EQ(*codigo, 1);
  EXPECT_EQ(estado(), antes) << "no output, no log line, the .dat untouched";
  // One line on standard error: the lock file and the process that holds it.
  TSingleInstanceLock trava(programa_->NomeArquivo());
  ASSERT_EQ(trava.Acquire(), TSingleInstanceLock::Result::Held);
  EXPECT_EQ(trava.Holder(), programa_->Pid());
  const std::string linha = programa_->NomeArquivo() + ": not started: another instance holds the lock file " +
                            trava.Path() + " (process " + std::to_string(programa_->Pid()) + ")\n";
  EXPECT_EQ(programa_->Erros(), errosAntes + linha);
  std::cout << "a refused second start: " << linha;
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

// An operator's editor writes the .dat in UTF-8; Windows and the program
// itself write it in Windows-1252. Either way the identifier is the same
// text: the same Sender header on the wire (UTF-8) and the same UTF-8 name
// of the broker logs' files.
TEST_P(ProgramasTest, AnIdentifierWithAccentsIsTheSameFromAUtf8AndAWindows1252Dat) {
  struct Forma {
    const char* nome;
    std::string (*codificar)(const std::string& utf8);
  } formas[] = {{"UTF-8", [](const std::string& utf8) { return utf8; }},
                {"Windows-1252", [](const std::string& utf8) { return Utf8ToWin1252(utf8); }}};
  for (const Forma& forma : formas) {
    SCOPED_TRACE(forma.nome);
    ProgramaTeste programa(GetParam().executavel, std::string("Acentos-") + forma.nome);
    const std::string identificador = "Estação-7-" + programa.NomeArquivo();
    programa.EscreverDat(forma.codificar("[ActiveMQ]\r\nIP=" + broker_.host + "\r\nPorta=" +
                                          std::to_string(broker_.port) + "\r\nIdentificador=" + identificador +
                                          "\r\n[Configuracao]\r\nTimeOutDB=00:00:03\r\n"));
    Ouvinte ouvinte(broker_, identificador);
    ASSERT_TRUE(programa.Iniciar());
    ASSERT_TRUE(programa.AguardarNotificacao("READY=1", kInicioMs)) << programa.Erros();
    const std::optional<RawFrame> frame = ouvinte.Aguardar("getListaHorarioGMT", 30000);
    ASSERT_TRUE(frame.has_value()) << programa.Logs(GetParam().logs);
    std::cout << forma.nome << " .dat: Sender:" << frame->Header("Sender").value_or("(none)") << "\n";

    // The reader's log, in the folder of the read topic.
    const std::filesystem::path pasta =
        std::filesystem::path(programa.Pasta()) / "Logs/ActiveMQ/Leitor" / GetParam().topicoLeitura;
    const std::string inicio = "logLeitor" + identificador + "_";
    std::string arquivo;
    for (int espera = 0; arquivo.empty() && espera < 600; ++espera) {
      std::error_code erro;
      for (const auto& entrada : std::filesystem::directory_iterator(pasta, erro))
        if (entrada.path().filename().string().starts_with(inicio)) arquivo = entrada.path().filename().string();
      // A folder cannot be waited on: look again shortly.
      if (arquivo.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_FALSE(arquivo.empty()) << "no " << inicio << "*.log in " << pasta;
    std::cout << forma.nome << " .dat: Logs/ActiveMQ/Leitor/" << GetParam().topicoLeitura << "/" << arquivo << "\n";
    programa.PararComSigterm(kFimMs);
    // The .dat keeps its form when the stop writes the window's position.
    const std::string dat = programa.LerDat();
    EXPECT_NE(dat.find(forma.codificar("Identificador=" + identificador)), std::string::npos) << dat;
    EXPECT_NE(dat.find("[POSICIONAMENTO]"), std::string::npos) << dat;
  }
}

// A start outside a login session (no XDG_RUNTIME_DIR, as under a service
// or su) prints nothing: Qt finds a runtime folder of the program's own,
// made in the temporary folder and gone after the stop.
TEST_P(ProgramasTest, AStartWithoutARuntimeFolderPrintsNothing) {
  const std::string temporaria = programa_->Pasta() + "tmp";
  std::filesystem::create_directory(temporaria);
  ScopedEnvironment semSessao("XDG_RUNTIME_DIR", nullptr);
  ScopedEnvironment tmp("TMPDIR", temporaria.c_str());
  programa_->EscreverDat(Dat());
  Iniciar();
  ASSERT_TRUE(programa_->AguardarLinhaLog("Gerenciamento de ActiveMQ OK", 1, 30000, GetParam().logs))
      << LogPrincipal();
  Parar();
  EXPECT_EQ(programa_->Erros(), "");
  EXPECT_EQ(programa_->Saida(), "");
  EXPECT_TRUE(std::filesystem::is_empty(temporaria));
}

// Makes the program's Logs/ read-only in a mount namespace of the process
// (after fork, async-signal-safe calls only); 0, or the step that failed.
int LogsSomenteLeitura(const char* logs) {
  if (::unshare(CLONE_NEWNS) != 0) return 1;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 2;
  if (::mount(logs, logs, nullptr, MS_BIND, nullptr) != 0) return 3;
  if (::mount(nullptr, logs, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) return 4;
  return 0;
}

// A folder that cannot hold the logs: the program runs as before, with no
// log, and says so once on standard error, naming the folder and the error.
TEST_P(ProgramasTest, LogsThatCannotBeWrittenAreNamedOnceOnStandardError) {
  struct Caso {
    const char* nome;
    const char* erro;
    bool somenteLeitura;  // else a file named Logs stands in the way
  };
  const Caso casos[] = {{"a read-only folder", "Read-only file system", true},
                        {"a file where the folder goes", "Not a directory", false}};
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    ProgramaTeste programa(GetParam().executavel, std::string("SemLogs-") + (caso.somenteLeitura ? "ro" : "file"));
    const std::string logs = programa.Pasta() + "Logs";
    if (caso.somenteLeitura) {
      std::filesystem::create_directory(logs);
      const pid_t sonda = ::fork();
      if (sonda == 0) ::_exit(LogsSomenteLeitura(logs.c_str()));
      int estado = 0;
      ASSERT_EQ(::waitpid(sonda, &estado, 0), sonda);
      if (!WIFEXITED(estado) || WEXITSTATUS(estado) != 0) {
        std::cout << "no mount namespace here (not root, or a container that refuses it): case left out\n";
        continue;
      }
      programa.AntesDoExec([logs = logs.c_str()] { return LogsSomenteLeitura(logs); });
    } else {
      std::ofstream(logs) << "";
    }
    programa.EscreverDat("[ActiveMQ]\r\nIP=" + broker_.host + "\r\nPorta=" + std::to_string(broker_.port) +
                         "\r\nIdentificador=" + identificador_ + "-" + caso.nome +
                         "\r\n[Configuracao]\r\nTimeOutDB=00:00:03\r\n");
    Ouvinte ouvinte(broker_, identificador_ + "-" + caso.nome);
    ASSERT_TRUE(programa.Iniciar());
    ASSERT_TRUE(programa.AguardarNotificacao("READY=1", kInicioMs)) << programa.Erros();
    ASSERT_TRUE(ouvinte.Aguardar("getListaHorarioGMT", 30000).has_value()) << "the program runs";
    for (int espera = 0; programa.Erros().find('\n') == std::string::npos && espera < 600; ++espera)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a file cannot be waited on
    programa.PararComSigterm(kFimMs);
    const std::string erros = programa.Erros();
    const std::string inicio = programa.NomeArquivo() + ": the logs cannot be written in " + logs + "/";
    EXPECT_TRUE(erros.starts_with(inicio)) << erros;
    EXPECT_TRUE(erros.ends_with(std::string(": ") + caso.erro + "\n")) << erros;
    EXPECT_EQ(std::count(erros.begin(), erros.end(), '\n'), 1) << erros;
    std::cout << caso.nome << ": " << erros;
  }
}

INSTANTIATE_TEST_SUITE_P(Programas, ProgramasTest, ::testing::ValuesIn(kProgramas),
                         [](const auto& info) { return std::string(info.param.nome); });

}  // namespace
}  // namespace norvex::test
