// The device-road benchmark run as a process against the broker, on what
// ends a run or a row honestly: a server that does not start ends the run
// at once with its cause, and a row that lost a round is not correct and
// says how many rounds it kept, the warm-up round not among them. Its
// figures are not judged here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/ProgramaTeste.h"
#include "support/RawStompClient.h"
#include "support/TestSupport.h"

namespace norvex::test {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

// The run's end, well beyond what these small runs take on a loaded machine.
constexpr int kFimMs = 240000;

struct CasoCorrida {
  const char* nome;
  // The benchmark's arguments; "{pasta}" is the test's own folder.
  std::vector<std::string> argumentos;
  // A program written to {pasta}/falso before the run (nothing when empty).
  const char* falso;
  // What its standard output and its standard error hold (regular
  // expressions), and what neither holds.
  std::vector<std::string> saida, erros, nenhuma;
  // What standard output holds as well when the broker runs on this
  // machine (its process found).
  std::vector<std::string> comBrokerLocal;
  // The last line of --summary {pasta}resumo.csv (a regular expression), when given.
  const char* resumo;
};

// A server that writes why it cannot start, and ends.
const char* const kFalso = "#!/bin/sh\necho 'cannot read its configuration' >&2\nexit 3\n";

// The smallest row: one level, ten devices, 300 messages.
std::vector<std::string> Linha(std::vector<std::string> mais) {
  std::vector<std::string> a{"--cases", "main", "--levels", "stError", "--devices", "10", "--messages", "300"};
  a.insert(a.end(), mais.begin(), mais.end());
  return a;
}

const CasoCorrida kCasos[] = {
    {"a server that ends before it is ready ends the run with what it wrote",
     {"--quick", "--wexlor", "{pasta}falso", "--summary", "{pasta}resumo.csv"},
     kFalso,
     {"stError +10 +300 \\| no round kept +\\| +0/1 NO",
      "FAILED: the run ended there, as wexlor did not start: it ended with exit code 3 before it was ready "
      ".*its standard error: cannot read its configuration"},
     {"round 1: wexlor did not start: it ended with exit code 3 before it was ready"},
     {},
     {},
     "^1,stError,10,300,(,){11}0,0,1(,|$)"},
    {"a server that does not start in the warm-up round ends the run there",
     Linha({"--rounds", "3", "--wexlor", "{pasta}falso"}),
     kFalso,
     {"FAILED: the run ended there, as wexlor did not start: it ended with exit code 3"},
     {"warm-up round: wexlor did not start: it ended with exit code 3 before it was ready"},
     {"round 1"},
     {},
     nullptr},
    {"a server that is not there ends the run",
     {"--quick", "--wexlor", "{pasta}ausente"},
     nullptr,
     {"FAILED: the run ended there, as wexlor did not start: no program at .*ausente"},
     {},
     {},
     {},
     nullptr},
    {"a row that lost a round is not correct and says how many it kept",
     Linha({"--rounds", "2", "--fail-round", "2", "--summary", "{pasta}resumo.csv"}),
     nullptr,
     {"warm-up round \\(not counted\\): echo +[0-9]+ msg/s, server +[0-9]+ msg/s\n",
      "round 1: echo +[0-9]+ msg/s, server +[0-9]+ msg/s\n", "stError +10 +300 \\|.*\\| +1/2 NO\n",
      "FAILED: see the lines above"},
     {"stError 10 devices 300 messages round 2: the round was made to fail"},
     {},
     // The kept round's echo CPU, broker CPU (server's round/echo's), top
     // thread, others, server/broker CPU.
     {"broker 127\\.[0-9.]+:[0-9]+ \\(process [0-9]+\\)",
      "\\| +[0-9]+\\.[0-9]{3} +[0-9]+\\.[0-9]{3}/[0-9]+\\.[0-9]{3} +[0-9]+%/[0-9]+% +[0-9]+\\.[0-9]/[0-9]+\\.[0-9] "
      "+[0-9]+\\.[0-9]{2} \\| +1/2 NO\n"},
     ",0,1,2(,|$)"},
};

std::string Ler(const std::string& caminho) {
  std::ifstream entrada(caminho);
  std::ostringstream texto;
  texto << entrada.rdbuf();
  return texto.str();
}

class CorridaDoBenchmark : public BrokerTest, public ::testing::WithParamInterface<CasoCorrida> {
 protected:
  void TearDown() override {
    if (!pasta_.empty() && !HasFailure()) {
      std::error_code erro;
      std::filesystem::remove_all(pasta_, erro);
    }
  }
  std::string pasta_;
};

TEST_P(CorridaDoBenchmark, TerminaComoDiz) {
  const CasoCorrida& caso = GetParam();
  pasta_ = MakeTempFolder("bench");
  if (caso.falso != nullptr) {
    std::ofstream(pasta_ + "falso") << caso.falso;
    std::filesystem::permissions(pasta_ + "falso", std::filesystem::perms::owner_all);
  }
  std::vector<std::string> argumentos;
  for (std::string a : caso.argumentos) {
    if (const std::size_t pos = a.find("{pasta}"); pos != std::string::npos) a.replace(pos, 7, pasta_);
    argumentos.push_back(a);
  }
  // The programs' folders the benchmark makes (and keeps, for a server that
  // failed) are below the test's own.
  ScopedEnvironment temporaria("TMPDIR", pasta_.c_str());
  ProgramaTeste bench(NORVEX_BENCH_DEVICE_ROAD, "teste");
  ASSERT_TRUE(bench.Iniciar(argumentos));
  std::optional<int> codigo = bench.AguardarFim(kFimMs);
  if (!codigo) {
    // Its peers and its server end with it.
    bench.Sinal(SIGTERM);
    bench.AguardarFim(30000);
  }
  ASSERT_TRUE(codigo.has_value()) << "the run did not end within " << kFimMs / 1000 << " s\n" << bench.Saida()
                                  << bench.Erros();
  EXPECT_EQ(*codigo, 1) << bench.Saida() << bench.Erros();
  const std::string saida = bench.Saida(), erros = bench.Erros();
  for (const std::string& texto : caso.saida) EXPECT_THAT(saida, ContainsRegex(texto));
  for (const std::string& texto : caso.erros) EXPECT_THAT(erros, ContainsRegex(texto));
  for (const std::string& texto : caso.nenhuma) EXPECT_THAT(saida + erros, Not(HasSubstr(texto)));
  if (broker_.host.rfind("127.", 0) == 0) {
    for (const std::string& texto : caso.comBrokerLocal) EXPECT_THAT(saida, ContainsRegex(texto));
  }
  EXPECT_THAT(saida, Not(HasSubstr("every message reported exactly once")));
  if (caso.resumo != nullptr) {
    std::string resumo = Ler(pasta_ + "resumo.csv");
    while (!resumo.empty() && resumo.back() == '\n') resumo.pop_back();
    EXPECT_THAT(resumo.substr(resumo.rfind('\n') + 1), ContainsRegex(caso.resumo)) << resumo;
  }
}

INSTANTIATE_TEST_SUITE_P(Benchmark, CorridaDoBenchmark, ::testing::ValuesIn(kCasos));

}  // namespace
}  // namespace norvex::test
