// The start routine with a fake application object: INSTALL and UNINSTALL
// end before anything else, a held lock ends the start at once, the mode and
// the window's visibility, a stop signal ends the run and the controller
// stops before the window goes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ControllerTestSupport.h"
#include "support/ScreenLines.h"
#include "controller/ProgramaServidor.h"
#include "controller/uVagasComandos.h"
#include "editions/apc/APCServices.h"
#include "editions/serial/SerialServices.h"
#include "platform/IniFile.h"
#include "platform/MainLoop.h"
#include "platform/SingleInstance.h"
#include "platform/Thread.h"
#include "support/TestSupport.h"

namespace norvex::test {
namespace {

// Answers 0 to every call and keeps the argument lists in call order, so install and uninstall run
// without reaching the machine's service manager and the test can compare the whole sequence,
// repeats included.
class SystemctlGravador : public ISystemctl {
 public:
  int Run(const std::vector<std::string>& Arguments) override {
    chamadas.push_back(Arguments);
    return 0;
  }
  std::vector<std::vector<std::string>> chamadas;
};

// What the start did with the application, in order.
struct Registro {
  // Window and application hold a reference to the same Registro, so their steps land in one list
  // and their order relative to each other can be checked.
  std::vector<std::string> passos;
  bool modoServico = false;
  // Stays empty until SetVisivel is called: a start that never makes the call differs from one
  // that hides the window with false.
  std::optional<bool> visivel;
};

class JanelaFalsa : public IJanelaServidor {
 public:
  explicit JanelaFalsa(Registro& r) : registro_(r) {}
  int32_t Top() const override { return 12; }
  int32_t Left() const override { return 34; }
  void RestaurarConfiguracao() override { registro_.passos.push_back("RestaurarConfiguracao"); }
  ILinhasTela& LinhasTela() override { return linhas_; }
  void SetVisivel(bool Visivel) override { registro_.visivel = Visivel; }

 private:
  Registro& registro_;
  ScreenLines linhas_;
};

// Runs until Parar; raising a stop signal from inside the run is the test's
// way to ask for the stop.
class AplicacaoFalsa : public IAplicacaoServidor {
 public:
  AplicacaoFalsa(Registro& r, int sinal) : registro_(r), sinal_(sinal) {}
  ~AplicacaoFalsa() override { registro_.passos.push_back("~Aplicacao"); }
  IMainLoop& Loop() override { return loop_; }
  IJanelaServidor& CriarJanela(const TDescricaoJanela&, const std::string&, bool ModoServico,
                               std::function<void()>) override {
    registro_.passos.push_back("CriarJanela");
    registro_.modoServico = ModoServico;
    janela_ = std::make_unique<JanelaFalsa>(registro_);
    return *janela_;
  }
  void DestruirJanela() override {
    registro_.passos.push_back("DestruirJanela");
    janela_.reset();
  }
  // Nothing is watched here. Executar polls the stored descriptor, so this must be called before
  // it: descritor_ starts at -1, which select cannot use.
  void VigiarDescritor(int Descritor, std::function<void()> AoSinal) override {
    descritor_ = Descritor;
    aoSinal_ = std::move(AoSinal);
  }
  void Executar() override {
    registro_.passos.push_back("Executar");
    if (sinal_ != 0) ::raise(sinal_);
    // The pipe is readable at once: the signal came before raise returned.
    loop_.RunUntil(
        [&] {
          // select overwrites the set it is given, so it is filled again on every pass; the zero
          // time makes it a poll that leaves the loop free to run.
          fd_set leitura;
          FD_ZERO(&leitura);
          FD_SET(descritor_, &leitura);
          timeval zero{};
          if (::select(descritor_ + 1, &leitura, nullptr, nullptr, &zero) > 0) aoSinal_();
          return parar_;
        },
        10000);
  }
  void Parar() override {
    registro_.passos.push_back("Parar");
    parar_ = true;
  }

 private:
  Registro& registro_;
  const int sinal_;
  RealTimeLoop loop_;
  std::unique_ptr<JanelaFalsa> janela_;
  int descritor_ = -1;
  std::function<void()> aoSinal_;
  bool parar_ = false;
};

struct Edicao {
  const char* nome;
  TProgramaServidor (*programa)();
  const char* servico;
  const char* exibicao;
};
const Edicao kEdicoes[] = {
    {"Wexlor", serial::ProgramaWexlor, "HalvrenSerialPelmora", "Halvren - Servidor Serial Pelmora"},
    {"Tandrel", apc::ProgramaTandrel, "HalvrenAPCPelmora", "Halvren - Servidor APC Pelmora"}};

class ProgramaServidorTest : public ::testing::TestWithParam<Edicao> {
 protected:
  void SetUp() override {
    pasta_ = MakeTempFolder("programa-servidor");
    std::filesystem::create_directories(pasta_ + "units");
    std::filesystem::create_directories(pasta_ + "lock");
    // Edition and process id go into the name, for example srv-Wexlor-4711, so lock, settings file
    // and messages carry a name that differs between editions and between test processes running
    // at once.
    nome_ = std::string("srv-") + GetParam().nome + "-" + std::to_string(::getpid());
    ambiente_.PastasTrava = std::vector<std::string>{pasta_ + "lock"};
    // Records the name asked for before answering with estado_, so a test can prove that a start
    // did not ask at all.
    ambiente_.EstadoServico = [this](const std::string& nome) {
      consultas_.push_back(nome);
      return estado_;
    };
    ambiente_.Servico.UnitFolder = pasta_ + "units";
    ambiente_.Servico.Systemctl = &systemctl_;
    ambiente_.Servico.ExecutablePath = pasta_ + nome_;
    ambiente_.Servico.EffectiveUser = 0;
    ambiente_.Servico.Out = &saida_;
    ambiente_.Servico.Err = &erros_;
    ambiente_.Controle.PastaExecutavel = pasta_;
    ambiente_.Controle.NomeExecutavel = nome_;
    ambiente_.Controle.Gerente = gerente_;
    ambiente_.Controle.RelatorioFalhas = &relatorio_;
    // The hook for the forced exit turns into a test failure here; the test of the stuck stop
    // replaces it with its own.
    ambiente_.SairImediatamente = [] { FAIL() << "a thread outlived the stop"; };
  }
  void TearDown() override {
    // The global pointer is cleared first, then threads are waited for, then log writing; the
    // folder goes last because threads and log writing may still use its files.
    SetDMPrincipal(nullptr);
    EXPECT_TRUE(TThread::WaitForAll(10000));
    (void)TNorvexLogger::AguardarGravacao();  // no line of ours is written into the folder after it goes
    if (!HasFailure()) std::filesystem::remove_all(pasta_);
  }

  // Runs one whole start and gives its exit code. The default SIGTERM makes the run end by itself.
  // Only fabricadas_ is reset here; consultas_, registro_ and the output streams keep growing, so
  // a test with several starts clears what it compares.
  int Executar(const std::vector<std::string>& argumentos, int sinal = SIGTERM) {
    fabricadas_ = 0;
    TFabricaAplicacao fabrica = [this, sinal](const TOpcoesAplicacao& opcoes) -> std::unique_ptr<IAplicacaoServidor> {
      ++fabricadas_;
      telaReal_ = opcoes.TelaReal;
      return std::make_unique<AplicacaoFalsa>(registro_, sinal);
    };
    return ExecutarPrograma(GetParam().programa(), argumentos, fabrica, ambiente_);
  }
  std::string Dat() const { return pasta_ + nome_ + ".dat"; }

  std::string pasta_, nome_;
  TAmbientePrograma ambiente_;
  SystemctlGravador systemctl_;
  std::ostringstream saida_, erros_;
  std::shared_ptr<GerenteGravador> gerente_ = std::make_shared<GerenteGravador>();
  RelatorioInativo relatorio_;
  int32_t estado_ = 1;
  std::vector<std::string> consultas_;
  Registro registro_;
  int fabricadas_ = 0;
  bool telaReal_ = false;
};

TEST_P(ProgramaServidorTest, InstallAndUninstallUseTheEditionsServiceAndEndBeforeTheLock) {
  // Holding the program's own lock is the point: an install that tried to take it would end with
  // 1, as the next test shows.
  TSingleInstanceLock outro(nome_, {pasta_ + "lock"});
  ASSERT_EQ(outro.Acquire(), TSingleInstanceLock::Result::Acquired);
  const std::string unidade = pasta_ + "units/" + GetParam().servico + ".service";

  // Slash and double dash, mixed and upper case: both spellings must be recognised. The extra word
  // silent keeps the output empty.
  EXPECT_EQ(Executar({"/Install", "silent"}), 0) << erros_.str();
  const std::string texto = LerArquivo(unidade);
  EXPECT_NE(texto.find(std::string("Description=") + GetParam().exibicao + "\n"), std::string::npos) << texto;
  // Room for the command threads' bound at its ceiling.
  EXPECT_NE(texto.find("\nTasksMax=" + std::to_string(kTarefasServico) + "\n"), std::string::npos) << texto;
  EXPECT_EQ(saida_.str(), "");
  EXPECT_EQ(Executar({"--UNINSTALL"}), 0) << erros_.str();
  EXPECT_FALSE(std::filesystem::exists(unidade));
  EXPECT_NE(saida_.str().find(GetParam().servico), std::string::npos);

  const std::string servico = std::string(GetParam().servico) + ".service";
  EXPECT_EQ(systemctl_.chamadas, (std::vector<std::vector<std::string>>{{"--quiet", "daemon-reload"},
                                                                          {"--quiet", "enable", servico},
                                                                          {"--quiet", "disable", servico},
                                                                          {"--quiet", "daemon-reload"}}));
  EXPECT_EQ(fabricadas_, 0);
  EXPECT_TRUE(consultas_.empty());
}

TEST_P(ProgramaServidorTest, AHeldLockEndsTheStartAtOnceAndTheNextStartRuns) {
  // These bytes must survive the refused start: it may not rewrite or complete the settings file.
  test::EscreverArquivo(Dat(), "[ActiveMQ]\r\nIP=10.9.9.9\r\n");
  std::ostringstream recusa;
  ambiente_.Erros = &recusa;
  {
    // The lock lives as long as outro: the closing brace lets it go, so the second start meets the
    // same folder without a holder.
    TSingleInstanceLock outro(nome_, {pasta_ + "lock"});
    ASSERT_EQ(outro.Acquire(), TSingleInstanceLock::Result::Acquired);
    EXPECT_EQ(Executar({}), 1);
    EXPECT_EQ(fabricadas_, 0);
    EXPECT_TRUE(consultas_.empty());
    EXPECT_EQ(LerArquivo(Dat()), "[ActiveMQ]\r\nIP=10.9.9.9\r\n");
    EXPECT_FALSE(std::filesystem::exists(pasta_ + "Logs"));
    // One line names the lock file and its holder (this process here).
    EXPECT_EQ(recusa.str(), nome_ + ": not started: another instance holds the lock file " + pasta_ + "lock/" + nome_ +
                                ".lock (process " + std::to_string(::getpid()) + ")\n");
  }
  recusa.str("");
  EXPECT_EQ(Executar({}), 0);
  EXPECT_EQ(fabricadas_, 1);
  EXPECT_EQ(recusa.str(), "");
}

TEST_P(ProgramaServidorTest, NoLockFileAnywhereEndsTheStartWithTheFoldersTried) {
  std::ostringstream recusa;
  ambiente_.Erros = &recusa;
  // Neither folder exists and the start may not create them; the message lists both in the order
  // given.
  ambiente_.PastasTrava = std::vector<std::string>{pasta_ + "missing-a", pasta_ + "missing-b"};
  EXPECT_EQ(Executar({}), 1);
  EXPECT_EQ(fabricadas_, 0);
  EXPECT_EQ(recusa.str(), nome_ + ": not started: no lock file can be made in " + pasta_ + "missing-a, " + pasta_ +
                              "missing-b\n");
  EXPECT_FALSE(std::filesystem::exists(Dat()));
}

TEST_P(ProgramaServidorTest, TheModeAndTheWindowsVisibility) {
  struct Caso {
    const char* nome;
    std::vector<std::string> argumentos;
    int32_t estado;
    const char* utilizar;  // [Interface] Utilizar, or none
    bool servico, visivel, consulta;
  };
  // In these rows only lower-case "true" hides the window; "True" and "false" leave it visible.
  // Without arguments the service state decides the mode: 2 gives the service, 4 the desktop. An
  // argument gives the service without asking for the state.
  const Caso casos[] = {
      {"NoArgumentIsTheDesktop", {}, 4, "false", false, true, true},
      {"StartPendingIsTheService", {}, 2, nullptr, true, true, true},
      {"AnyArgumentIsTheService", {"--service"}, 1, nullptr, true, true, false},
      {"SilentAloneIsTheService", {"SILENT"}, 1, "True", true, true, false},
      {"UtilizarInLowerCaseHides", {"x"}, 1, "true", true, false, false},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    // Written anew for each case, because the run before saved the window position into the same
    // file.
    test::EscreverArquivo(Dat(), caso.utilizar ? std::string("[Interface]\r\nUtilizar=") + caso.utilizar + "\r\n" : "");
    estado_ = caso.estado;
    consultas_.clear();
    registro_ = {};
    EXPECT_EQ(Executar(caso.argumentos), 0);
    EXPECT_EQ(registro_.modoServico, caso.servico);
    EXPECT_EQ(registro_.visivel, std::optional<bool>(caso.visivel));
    EXPECT_EQ(telaReal_, caso.visivel);
    EXPECT_EQ(consultas_, caso.consulta ? std::vector<std::string>{GetParam().servico} : std::vector<std::string>{});
  }
}

TEST_P(ProgramaServidorTest, EachStopSignalEndsTheRunAndTheControllerStopsBeforeTheWindowGoes) {
  // Three starts in one process with the same folder: the second and third can run only if the
  // stop before them gave back the lock.
  for (int sinal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sinal);
    registro_ = {};
    EXPECT_EQ(Executar({}, sinal), 0);
    EXPECT_EQ(registro_.passos, (std::vector<std::string>{"CriarJanela", "RestaurarConfiguracao", "Executar", "Parar",
                                                          "DestruirJanela", "~Aplicacao"}));
    // 12 and 34 come from JanelaFalsa, so the position was read while the window was still alive.
    const TIniFile ini(Dat());
    EXPECT_EQ(ini.ReadInteger("POSICIONAMENTO", "TOP", -1), 12);
    EXPECT_EQ(ini.ReadInteger("POSICIONAMENTO", "LEFT", -1), 34);
    EXPECT_EQ(DMPrincipal(), nullptr);
    EXPECT_EQ(GetMainLoop(), nullptr);
  }
}

// A body that never ends: nothing tells it to stop.
class ThreadPresa : public TThread {
 protected:
  // Nothing resumes the thread, so it is still there when the stop looks for threads that have not
  // ended.
  void Execute() override { SuspendSelf(); }
};

// A stop that a thread outlives ends the process at once, and what was
// logged up to that moment is in its file first: those lines say why.
TEST_P(ProgramaServidorTest, TheForcedExitAtAStuckStopKeepsTheLinesLoggedBeforeIt) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer starts no thread in a child of a process with threads";
#endif
  constexpr int kLinhas = 1000;
  // The forced exit ends the process, so it is tried in a child; estado is empty when the child
  // does not end within the limit.
  const std::optional<int> estado = RunChild(
      [this] {
        MakeThread<ThreadPresa>()->Start();
        // No destructor takes part in writing the lines: the exit itself has to get them into the
        // file.
        auto* logger = new TNorvexLogger(TNorvexLogger::Ambiente{pasta_, ""});  // never destroyed
        logger->SetDiretorio("Parada");
        logger->SetPrefixo("parada_");
        ambiente_.EsperaThreadsMs = 0;
        // The lines are logged in the last hook before the exit, which is the worst moment. The
        // hook returns instead of ending the process, so the exit status 0 has to come from the
        // code that called it.
        ambiente_.SairImediatamente = [logger] {
          for (int i = 0; i < kLinhas; ++i) logger->LogFmt("linha %d", {i});
        };
        Executar({});
        ::_exit(3);  // the stop went on as if every thread had ended
      },
      60000);
  ASSERT_TRUE(estado.has_value()) << "the child did not end";
  ASSERT_TRUE(WIFEXITED(*estado)) << *estado;
  ASSERT_EQ(WEXITSTATUS(*estado), 0);
  std::vector<std::string> arquivos;
  std::error_code erro;
  // With an error code a missing folder gives an empty loop instead of an exception, and the size
  // check below reports it.
  for (const auto& entrada : std::filesystem::directory_iterator(pasta_ + "Parada", erro))
    arquivos.push_back(entrada.path().string());
  ASSERT_EQ(arquivos.size(), 1u);
  const std::string texto = LerArquivo(arquivos[0]);
  int linhas = 0;
  for (size_t p = 0; (p = texto.find(" : linha ", p)) != std::string::npos; ++p) ++linhas;
  EXPECT_EQ(linhas, kLinhas);
  // The last line, linha 999, must be there up to its CR LF: a file cut in the middle of the final
  // write would fail here.
  EXPECT_NE(texto.find(Format(" : linha %d\r\n", {kLinhas - 1})), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Edicoes, ProgramaServidorTest, ::testing::ValuesIn(kEdicoes),
                         [](const auto& info) { return std::string(info.param.nome); });

}  // namespace
}  // namespace norvex::test
