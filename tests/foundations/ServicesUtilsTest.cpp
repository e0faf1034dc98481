/*
 * Checks how a systemd unit's load and active states become a numeric service status. Most checks
 * pass a fake source into ObterStatusServico, so the result depends on a canned answer, and then
 * read back which unit name was asked for. The last test goes through the real source instead.
 */
#include "foundations/ServicesUtils.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace norvex {
namespace {

// Answers every query with one fixed result and records the unit asked for.
class FakeSource : public IServiceStateSource {
 public:
  explicit FakeSource(std::optional<TEstadoUnidade> answer, bool raises = false)
      : answer_(std::move(answer)), raises_(raises) {}
  std::optional<TEstadoUnidade> Consultar(const std::string& unit) override {
    // Recorded before the throw, so the unit name can be checked even when the query fails.
    asked_ = unit;
    if (raises_) throw std::runtime_error("bus gone");
    return answer_;
  }
  std::string asked_;

 private:
  std::optional<TEstadoUnidade> answer_;
  bool raises_;
};

TEST(ServicesUtilsTest, MapsTheUnitStateToTheServiceState) {
  struct Case {
    const char* name;
    std::optional<TEstadoUnidade> answer;
    bool raises;
    int32_t state;
  };
  // The load state outranks the active state: "inactive" gives 1 when loaded but 0 when
  // "not-found".
  const Case cases[] = {
      {"inactive", TEstadoUnidade{"loaded", "inactive"}, false, 1},
      {"failed", TEstadoUnidade{"loaded", "failed"}, false, 1},
      {"activating", TEstadoUnidade{"loaded", "activating"}, false, 2},
      {"deactivating", TEstadoUnidade{"loaded", "deactivating"}, false, 3},
      {"active", TEstadoUnidade{"loaded", "active"}, false, 4},
      {"reloading", TEstadoUnidade{"loaded", "reloading"}, false, 4},
      {"unknown state", TEstadoUnidade{"loaded", "maintenance"}, false, 0},
      {"no unit", TEstadoUnidade{"not-found", "inactive"}, false, 0},
      {"no answer", std::nullopt, false, 0},
      {"source raises", TEstadoUnidade{"loaded", "active"}, true, 0},
  };
  for (const Case& c : cases) {
    FakeSource source(c.answer, c.raises);
    EXPECT_EQ(ObterStatusServico(source, "Wexlor", ""), c.state) << c.name;
    EXPECT_EQ(source.asked_, "Wexlor.service") << c.name;
  }
}

TEST(ServicesUtilsTest, RemoteMachineGivesZeroWithoutAsking) {
  // A loaded, active unit would map to 4, so a result of 0 cannot have come from this answer.
  FakeSource source(TEstadoUnidade{"loaded", "active"});
  EXPECT_EQ(ObterStatusServico(source, "Wexlor", "outra-maquina"), 0);
  EXPECT_EQ(source.asked_, "");
}

TEST(ServicesUtilsTest, RealQueryOfAMadeUpUnitGivesZero) {
  // Holds whether or not a system bus runs here.
  EXPECT_EQ(ObterStatusServico("norvex-servico-inexistente-7f3a9c", ""), 0);
  // Consultar takes the full unit name, suffix included. With no answer, value_or supplies
  // "not-found", so both outcomes pass.
  EXPECT_EQ(CriarFonteSystemd()->Consultar("norvex-servico-inexistente-7f3a9c.service").value_or(
                TEstadoUnidade{"not-found", ""}).LoadState,
            "not-found");
}

}  // namespace
}  // namespace norvex
