// The bound on decode threads: a place beyond it waits for one to be let go,
// a wait that runs out still takes its place, and the lines of the bound
// reached, cleared and overrun.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "../messaging/StompThreadsTestSupport.h"
#include "editions/common/unProcessar.h"
#include "platform/Win1252.h"

namespace norvex::test {
namespace {

using namespace norvex::literals;

std::string A(std::string_view ansi) { return std::string(ansi); }

TEST(VagasProcessarTest, APlaceBeyondTheBoundWaitsForOneLetGo) {
  LoggerCapturado log("vagas-espera");
  TVagasProcessar vagas(2);
  ASSERT_TRUE(vagas.Ocupar(0, log.Logger().get()));
  ASSERT_TRUE(vagas.Ocupar(0, log.Logger().get()));
  std::atomic<int> resultado{-1};
  std::thread terceiro([&] { resultado = vagas.Ocupar(60000, log.Logger().get()) ? 1 : 0; });
  // The third waits: its line is written before the wait.
  ASSERT_TRUE(log.Aparece(A("AVISO: limite de [2] threads de processamento em execução atingido - aguardando o "
                            "término de uma delas"_ansi)));
  EXPECT_EQ(-1, resultado.load());
  EXPECT_EQ(2, vagas.Vivas());
  vagas.Liberar();
  terceiro.join();
  EXPECT_EQ(1, resultado.load());
  EXPECT_EQ(2, vagas.Vivas());
  // The third found the count at half as its wait ended: the bound is
  // cleared, once, until it is reached again.
  EXPECT_EQ(1, log.ContarExatas(A("AVISO: limite de threads de processamento liberado - [2] em execução"_ansi)));
  EXPECT_EQ(1, log.Contar("atingido"));
  EXPECT_EQ(0, log.Contar("nenhuma vaga"));
  vagas.Liberar();
  vagas.Liberar();
}

TEST(VagasProcessarTest, AWaitThatRunsOutStillTakesItsPlace) {
  LoggerCapturado log("vagas-excedida");
  TVagasProcessar vagas(1);
  ASSERT_TRUE(vagas.Ocupar(0, log.Logger().get()));
  EXPECT_FALSE(vagas.Ocupar(20, log.Logger().get()));
  EXPECT_EQ(2, vagas.Vivas());
  EXPECT_EQ(1, log.ContarExatas(A("AVISO: nenhuma vaga de thread de processamento em 20 ms - iniciada além do limite "
                                  "de [1]"_ansi)));
  // Without a logger nothing is written and the count is the same.
  EXPECT_FALSE(vagas.Ocupar(0, nullptr));
  EXPECT_EQ(3, vagas.Vivas());
  for (int i = 0; i < 3; ++i) vagas.Liberar();
  EXPECT_EQ(0, vagas.Vivas());
}

}  // namespace
}  // namespace norvex::test
