// The bound on command bodies running at once: the commands beyond it wait
// in arrival order, holding no OS thread, each with the reports of its own
// dialogue once its turn comes; the intake never waits for a place; a
// time-out does not start a waiting command past the bound; the stop lets the
// waiting ones go. And the figure itself, from the process's task limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ComandosTestSupport.h"
#include "controller/uVagasComandos.h"
#include "platform/Win1252.h"

namespace norvex {
namespace {

using namespace norvex::literals;
using test::Empurrados;
using test::EnvioRemoto;

std::string A(std::string_view ansi) { return std::string(ansi); }

const std::string kModelo = "T=00:02:00\rN=1\rE=1:1\rA=C\rL=0\rT=B\rV=9\r";
constexpr uint64_t kTimeOutMs = 300000;  // the test controller's 5 minutes

class VagasComandosTest : public test::ComandosTest {
 protected:
  explicit VagasComandosTest(int limite = 2) { limiteComandos_ = limite; }

  std::shared_ptr<TThreadProcessador> Thread(int32_t codigo) {
    for (const auto& t : Registro().Threads())
      if (t->CodigoComando() == codigo) return t;
    return nullptr;
  }
  // The codes of the "Solicitar" sent, in order.
  std::vector<int32_t> Solicitados() {
    std::vector<int32_t> codigos;
    for (const EnvioRemoto& e : controle_->Envios())
      if (e.Funcao == "Solicitar") codigos.push_back(e.Valor("CodigoComando").AsInteger());
    return codigos;
  }
  // Commands Primeiro .. Primeiro + n - 1 with a template, one device each.
  std::vector<test::Pendente> Comandos(int32_t Primeiro, int n) {
    std::vector<test::Pendente> comandos;
    for (int i = 0; i < n; ++i) comandos.push_back({Primeiro + i, Serie(Primeiro + i), "100", "14", kModelo});
    return comandos;
  }
  std::string Serie(int32_t codigo) { return NomeTeste() + "-" + std::to_string(codigo); }
  // The tunnel answers "Solicitar" of the command with 2: done, nothing written.
  void Concluir(int32_t codigo) { Registro().ProcessarSolicitar(codigo, Serie(codigo), "TunelA", 2, 0, false); }
};

// Five commands under a bound of two: two dialogues run, three wait without
// an OS thread and without a report; the intake does not wait for them. Each
// dialogue that ends hands its place to the first that waits, so they start
// in arrival order, and every command reports its own "E" and "X" once. A
// command that waits counts as running for its device: a second one for it
// is refused and reports the waiting one's "E", as for a running one.
TEST_F(VagasComandosTest, AlemDoLimiteAguardamNaOrdemDeChegada) {
  Registro().ProcessarComandoACT_MQ(*Empurrados(Comandos(1, 5)), true);
  EXPECT_EQ(Registro().Threads().size(), 5u);
  EXPECT_EQ(Registro().Vagas().Ocupadas(), 2);
  EXPECT_EQ(Registro().Vagas().Aguardando(), 3);
  ASSERT_TRUE(controle_->AguardarEnvios(2, "Solicitar"));
  const std::vector<int32_t> primeiros = Solicitados();
  EXPECT_EQ(std::set<int32_t>(primeiros.begin(), primeiros.end()), (std::set<int32_t>{1, 2}));
  EXPECT_EQ(TThread::LiveCount(), 2);
  for (int32_t codigo : {3, 4, 5}) {
    EXPECT_FALSE(Thread(codigo)->Started()) << codigo;
    EXPECT_EQ(ContarStatus(codigo, "E"), 0) << codigo;
  }
  EXPECT_EQ(controle_->Log().Contar(A("AVISO: limite de [2] comandos em execução atingido - novos comandos aguardando o "
                                      "término de um deles"_ansi)),
            1);

  Registro().ProcessarComandoACT_MQ(*Empurrados({{15, Serie(5), "100", "14", kModelo}}), true);
  EXPECT_EQ(controle_->Log().Contar(A("* * * TDMControleDispositivo.ProcessarComando.Thread já executando ["_ansi) +
                                    Serie(5) + ".15.100] -> " + A("Não foi adicionado para envio"_ansi)),
            1);
  EXPECT_EQ(Thread(15), nullptr);

  // Command 1 ends: command 3, not 4 or 5, takes its place; then 2 ends and 4 runs.
  Concluir(1);
  ASSERT_TRUE(controle_->AguardarEnvios(3, "Solicitar"));
  EXPECT_EQ(Solicitados().back(), 3);
  Concluir(2);
  ASSERT_TRUE(controle_->AguardarEnvios(4, "Solicitar"));
  EXPECT_EQ(Solicitados().back(), 4);
  EXPECT_FALSE(Thread(5)->Started());
  Concluir(3);
  ASSERT_TRUE(controle_->AguardarEnvios(5, "Solicitar"));
  EXPECT_EQ(Solicitados().back(), 5);
  Concluir(4);
  Concluir(5);
  // Five "Solicitar", the refusal's "E", and each command's "E" and "X".
  ASSERT_TRUE(controle_->AguardarEnvios(5 + 1 + 2 * 5));
  for (int32_t codigo = 1; codigo <= 5; ++codigo) {
    EXPECT_EQ(ContarStatus(codigo, "E"), codigo == 5 ? 2 : 1) << codigo;
    EXPECT_EQ(ContarStatus(codigo, "X"), 1) << codigo;
  }
  ASSERT_TRUE(test::Eventually([&] {
    loop_.ProcessMessages();
    return Registro().Threads().empty();
  }));
  EXPECT_EQ(Registro().Vagas().Ocupadas(), 0);
  EXPECT_EQ(controle_->Log().Contar(A("AVISO: limite de comandos em execução liberado - [1] em execução"_ansi)), 1);
}

class VagaUnica : public VagasComandosTest {
 protected:
  VagaUnica() : VagasComandosTest(1) {}
};

// The two that wait pass their deadline while the first still runs: the
// time-out check ends them without starting them past the bound; each runs
// its end once the place is free, one after the other.
TEST_F(VagaUnica, VencidosNaFilaNaoPassamDoLimite) {
  std::atomic<int> maisOcupadas{0};
  controle_->aoEnviar = [&](const EnvioRemoto&) {
    int agora = Registro().Vagas().Ocupadas();
    int antes = maisOcupadas.load();
    while (agora > antes && !maisOcupadas.compare_exchange_weak(antes, agora)) {
    }
  };
  Registro().ProcessarComandoACT_MQ(*Empurrados(Comandos(21, 3)), true);
  ASSERT_TRUE(controle_->AguardarEnvios(1, "Solicitar"));
  // The first asks again 200 s later (answer 4), which restarts its deadline.
  loop_.Advance(200000);
  Registro().ProcessarSolicitar(21, Serie(21), "TunelA", 4, 0, false);
  ASSERT_TRUE(controle_->AguardarEnvios(2, "Solicitar"));
  loop_.Advance(kTimeOutMs - 200000 + 5000);
  for (int32_t codigo : {22, 23}) {
    EXPECT_TRUE(Thread(codigo)->Abortado()) << codigo;
    EXPECT_FALSE(Thread(codigo)->Started()) << codigo;
  }
  EXPECT_FALSE(Thread(21)->Abortado());
  EXPECT_EQ(Registro().Vagas().Ocupadas(), 1);

  Concluir(21);
  // Each of the others: "E", "Solicitar" (its wait ends at once) and "X".
  ASSERT_TRUE(controle_->AguardarEnvios(4, "Solicitar"));
  ASSERT_TRUE(controle_->AguardarEnvios(2 + 2 + 3 * 2));
  EXPECT_EQ(Solicitados(), (std::vector<int32_t>{21, 21, 22, 23}));
  for (int32_t codigo = 21; codigo <= 23; ++codigo) {
    EXPECT_EQ(ContarStatus(codigo, "E"), 1) << codigo;
    EXPECT_EQ(ContarStatus(codigo, "X"), 1) << codigo;
    EXPECT_EQ(controle_->Log().Contar("Finalizando por TimeOut Thread do Comando [" + Serie(codigo) + ", " +
                                      std::to_string(codigo) + "]"),
              codigo == 21 ? 0 : 1)
        << codigo;
  }
  EXPECT_EQ(maisOcupadas.load(), 1);
}

// All three past their deadline at once: the time-out check ends the two
// that wait before it wakes the one that runs, so each runs only its end
// ("E", "Solicitar" with a wait that ends at once, "X"), one after the
// other, and none waits for the tunnel again.
TEST_F(VagaUnica, TodosVencidosDeUmaVez) {
  Registro().ProcessarComandoACT_MQ(*Empurrados(Comandos(51, 3)), true);
  ASSERT_TRUE(controle_->AguardarEnvios(1, "Solicitar"));
  loop_.Advance(kTimeOutMs + 5000);
  ASSERT_TRUE(controle_->AguardarEnvios(3 * 3));
  EXPECT_EQ(Solicitados(), (std::vector<int32_t>{51, 52, 53}));
  for (int32_t codigo = 51; codigo <= 53; ++codigo) EXPECT_EQ(ContarStatus(codigo, "X"), 1) << codigo;
}

// The stop lets the waiting commands go at once: never started, nothing
// reported, out of the registry; the running one is ended and reports "X",
// and its place goes to nobody.
TEST_F(VagaUnica, AParadaLargaOsQueAguardam) {
  Registro().ProcessarComandoACT_MQ(*Empurrados(Comandos(31, 3)), true);
  ASSERT_TRUE(controle_->AguardarEnvios(1, "Solicitar"));
  const auto primeiro = Thread(31);
  auto segundo = Thread(32);
  ASSERT_TRUE(primeiro && segundo);
  Registro().PararTodos();
  EXPECT_EQ(Registro().Threads(), (std::vector<std::shared_ptr<TThreadProcessador>>{primeiro}));
  EXPECT_EQ(Registro().Vagas().Aguardando(), 0);
  ASSERT_TRUE(AguardarFim(primeiro));
  EXPECT_EQ(ContarStatus(31, "X"), 1);
  EXPECT_FALSE(segundo->Started());
  for (int32_t codigo : {32, 33}) EXPECT_EQ(ContarStatus(codigo, "E") + ContarStatus(codigo, "X"), 0) << codigo;
  EXPECT_EQ(Solicitados(), (std::vector<int32_t>{31}));
  EXPECT_EQ(Registro().Vagas().Ocupadas(), 0);
  // A let-go command counts until it is destroyed: only the test still holds one.
  EXPECT_EQ(Registro().ComandosVivos(), 1);
  EXPECT_EQ(segundo.use_count(), 1);
  segundo.reset();
  EXPECT_EQ(Registro().ComandosVivos(), 0);
}

// A replica's pushed commands are reported "X" at once and not entered; their
// threads still run their ends, and under the same bound.
TEST_F(VagaUnica, ComandosDaReplicaTambemAguardam) {
  controle_->replicado = true;
  portao_.Fechar();  // the first one stays in its second's pause
  Registro().ProcessarComandoACT_MQ(*Empurrados({{41, Serie(41), "100", "14", kModelo},
                                                 {42, Serie(42), "100", "14", kModelo}}),
                                    true);
  EXPECT_TRUE(Registro().Threads().empty());
  ASSERT_TRUE(test::Eventually([&] { return portao_.Esperando() == 1; }));
  EXPECT_EQ(Registro().Vagas().Ocupadas(), 1);
  EXPECT_EQ(Registro().Vagas().Aguardando(), 1);
  EXPECT_EQ(ContarStatus(41, "E"), 1);
  EXPECT_EQ(ContarStatus(42, "E"), 0);
  portao_.Abrir();
  ASSERT_TRUE(controle_->AguardarEnvios(6, "AtualizarStatusPendencia"));
  for (int32_t codigo : {41, 42}) {
    EXPECT_EQ(ContarStatus(codigo, "E"), 1) << codigo;
    EXPECT_EQ(ContarStatus(codigo, "X"), 2) << codigo;
  }
}

// The figure: the process's task limit less the reserve for the other
// threads, within the floor and the ceiling; the service's unit leaves it at
// its ceiling.
TEST(LimiteComandosVivos, DoLimiteDeTarefasDoProcesso) {
  struct {
    std::optional<int64_t> tarefas;
    int limite;
  } casos[] = {
      {std::nullopt, kTetoComandosVivos},
      {1000000, kTetoComandosVivos},
      {4915, 4915 - kReservaThreads},
      {kReservaThreads + 100, 100},
      {kReservaThreads, kPisoComandosVivos},
      {0, kPisoComandosVivos},
      {kTarefasServico, kTetoComandosVivos},
  };
  for (const auto& c : casos)
    EXPECT_EQ(LimiteComandosVivos(c.tarefas), c.limite) << (c.tarefas ? std::to_string(*c.tarefas) : "none");
}

}  // namespace
}  // namespace norvex
