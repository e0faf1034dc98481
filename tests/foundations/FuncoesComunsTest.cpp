/*
 * Checks shared helpers of two kinds. Text, version, minute and date conversions are called
 * directly over tables. Aguardar and PosicionarFormulario depend on the process-wide main loop, so
 * their fixture installs a virtual-clock loop before each test and removes it afterwards; a task
 * posted beforehand shows by its flag whether pending events were served. A separate loop class
 * covers the main loop being uninstalled while a worker thread is still asking about it.
 */
#include "foundations/FuncoesComuns.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "ProjectVersion.h"
#include "platform/DateTime.h"
#include "platform/MainLoop.h"
#include "platform/Win1252.h"

namespace norvex {
namespace {

using namespace norvex::literals;

TEST(FuncoesComunsTest, StrToLogLevel) {
  struct Case {
    std::string text;
    TLogLevel level;
  };
  // Letter case is ignored but nothing is trimmed or guessed: a blank on either side, a cut-off
  // name or empty text falls back to stDebug without an error.
  const Case cases[] = {
      {"stError", stError},   {"STERROR", stError},     {"stwarning", stWarning}, {"stWarning", stWarning},
      {"stDebug", stDebug},   {"", stDebug},            {"stErro", stDebug},      {" stError", stDebug},
      {"stError ", stDebug},  {"qualquer", stDebug},
  };
  for (const Case& c : cases) EXPECT_EQ(StrToLogLevel(c.text), c.level) << "'" << c.text << "'";
}

TEST(FuncoesComunsTest, LogLevelToStr) {
  struct Case {
    TLogLevel level;
    const char* text;
  };
  const Case cases[] = {
      {stWarning, "stWarning"},
      {stError, "stError"},
      {stDebug, "stDebug"},
      {static_cast<TLogLevel>(7), "stDebug"},
  };
  for (const Case& c : cases) EXPECT_EQ(LogLevelToStr(c.level), c.text);
}

TEST(FuncoesComunsTest, MesmoTextoIgnoresCaseOfAccentedLetters) {
  struct Case {
    std::string_view a, b;
    bool same;
  };
  const Case cases[] = {
      {"Início"_ansi, "INÍCIO"_ansi, true},
      {"ação"_ansi, "AÇÃO"_ansi, true},
      {"abc", "ABC", true},
      {"", "", true},
      {"abc", "abd", false},
      {"abc", "abc ", false},
  };
  for (const Case& c : cases) EXPECT_EQ(MesmoTexto(c.a, c.b), c.same) << c.a << " / " << c.b;
}

TEST(FuncoesComunsTest, VersaoSistemaShowsBuildOnlyWhenNotZero) {
  struct Case {
    int major, minor, release, build;
    const char* text;
  };
  const Case cases[] = {
      {1, 4, 2, 0, "[ActiveMQ] 1.4.2"},
      {1, 4, 2, 7, "[ActiveMQ] 1.4.2.7"},
      {10, 0, 0, 123, "[ActiveMQ] 10.0.0.123"},
  };
  for (const Case& c : cases) EXPECT_EQ(VersaoSistema(c.major, c.minor, c.release, c.build), c.text);
  EXPECT_EQ(VersaoSistema(), VersaoSistema(kVersionMajor, kVersionMinor, kVersionRelease, kVersionBuild));
}

TEST(FuncoesComunsTest, MinutesAndDays) {
  struct Case {
    double minutes, days;
  };
  // A day has 1440 minutes, so 90 becomes 0.0625; the loop runs each row in both directions.
  const Case cases[] = {{1440, 1.0}, {720, 0.5}, {0, 0}, {90, 0.0625}, {-2880, -2.0}};
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(MinutosParaDias(c.minutes), c.days);
    EXPECT_DOUBLE_EQ(DiasParaMinutos(c.days), c.minutes);
  }
}

TEST(FuncoesComunsTest, AplicarWeekNumberRollover) {
  struct Case {
    const char* name;
    TDateTime before;
    TDateTime after;
  };
  const TDateTime noon = EncodeTime(12, 30, 15, 0);
  // Zero and negative values stay as they are. The others work out as 100 years on and then 7167
  // days back: 2000-01-01 goes by way of 2100-01-01 to 2080-05-18. 2100 is no leap year, so 29
  // February 2000 goes by way of the 28th, while 2104 keeps the 29th. The time of day survives the
  // shift.
  const Case cases[] = {
      {"no date", 0, 0},
      {"negative", -1.25, -1.25},
      {"plain day", EncodeDate(2000, 1, 1), EncodeDate(2080, 5, 18)},
      {"29 February into 28 February 2100", EncodeDate(2000, 2, 29) + noon, EncodeDate(2080, 7, 15) + noon},
      {"29 February kept in 2104", EncodeDate(2004, 2, 29), EncodeDate(2084, 7, 15)},
  };
  for (const Case& c : cases) {
    TDateTime value = c.before;
    AplicarWeekNumberRollover(value);
    EXPECT_NEAR(value, c.after, 1e-9) << c.name;
  }
}

TEST(FuncoesComunsTest, AmbienteDesenvolvimentoAtivoFollowsTheVariable) {
  struct Case {
    const char* value;  // nullptr: unset
    bool active;
  };
  const Case cases[] = {
      {nullptr, false}, {"1", true}, {"0", false}, {"", false}, {" 1", false}, {"11", false}, {"true", false},
  };
  for (const Case& c : cases) {
    if (c.value == nullptr)
      unsetenv("NORVEX_DESENVOLVIMENTO");
    else
      setenv("NORVEX_DESENVOLVIMENTO", c.value, 1);
    EXPECT_EQ(AmbienteDesenvolvimentoAtivo(), c.active) << (c.value ? c.value : "(unset)");
  }
  // The variable belongs to the whole process, so later tests would otherwise inherit the last
  // value.
  unsetenv("NORVEX_DESENVOLVIMENTO");
}

// Installs a virtual-clock loop as the process's main loop for one test.
class WithMainLoop : public ::testing::Test {
 protected:
  void SetUp() override { SetMainLoop(&loop_); }
  // loop_ is destroyed with the fixture soon after this, so leaving it installed would keep a
  // dangling pointer as the main loop.
  void TearDown() override { SetMainLoop(nullptr); }
  VirtualClockLoop loop_;
};

using AguardarTest = WithMainLoop;

TEST_F(AguardarTest, ServesPendingEventsOnlyOnTheMainThread) {
  struct Case {
    const char* name;
    bool onMainThread;
  };
  const Case cases[] = {{"main thread", true}, {"worker thread", false}};
  for (const Case& c : cases) {
    bool served = false;
    // The task holds a reference to a local of this iteration, so it must run before the iteration
    // ends; the ProcessMessages call below sees to that when Aguardar did not.
    loop_.Post([&served] { served = true; });
    if (c.onMainThread)
      Aguardar(1);
    else
      std::thread([] { Aguardar(1); }).join();
    EXPECT_EQ(served, c.onMainThread) << c.name;
    loop_.ProcessMessages();  // leaves no task behind for the next case
  }
}

// A loop that, asked by a worker whether it runs on the main thread, has
// another thread uninstall it meanwhile. The uninstall must wait for that
// answer: otherwise a worker could still be calling into a loop that the
// main thread has uninstalled and destroyed.
class UninstalledWhileAskedLoop : public IMainLoop {
 public:
  ~UninstalledWhileAskedLoop() override { SetMainLoop(nullptr); }
  void Post(std::function<void()>) override {}
  std::unique_ptr<ITimer> CreateTimer() override { return nullptr; }
  void ProcessMessages() override { ++served; }
  void SetExceptionHandler(ExceptionHandler) override {}
  bool IsMainThread() const override {
    if (std::this_thread::get_id() == mainThread) return true;
    // Starts the uninstall once, on the first question from a worker. It gets a thread of its own
    // because it has to wait until this very call has returned.
    if (!uninstall.valid()) {
      uninstall = std::async(std::launch::async, [] { SetMainLoop(nullptr); });
      // Held off as it must be, the uninstall cannot end within this wait.
      uninstalledWhileAsked = uninstall.wait_for(std::chrono::milliseconds(200)) == std::future_status::ready;
    }
    return false;
  }

  const std::thread::id mainThread = std::this_thread::get_id();
  mutable std::future<void> uninstall;
  mutable bool uninstalledWhileAsked = false;
  int served = 0;
};

TEST(AguardarOnAWorkerTest, NeverReachesALoopBeingUninstalled) {
  UninstalledWhileAskedLoop loop;
  SetMainLoop(&loop);
  std::thread([] { Aguardar(0); }).join();
  // Proves that the worker did ask; otherwise the checks below could pass on a loop nobody
  // reached. The get that follows waits for the uninstall to end, so the global pointer is read in
  // its final state.
  ASSERT_TRUE(loop.uninstall.valid());
  loop.uninstall.get();
  EXPECT_FALSE(loop.uninstalledWhileAsked);
  EXPECT_EQ(loop.served, 0);
  EXPECT_EQ(GetMainLoop(), nullptr);
}

class FakeForm : public IFormulario {
 public:
  void SetTop(int32_t top) override { top_ = top; }
  void SetLeft(int32_t left) override { left_ = left; }
  std::optional<int32_t> top_, left_;
};

using PosicionarFormularioTest = WithMainLoop;

TEST_F(PosicionarFormularioTest, ClampsAndServesEvents) {
  struct Case {
    int32_t top, left;
    std::optional<int32_t> newTop, newLeft;  // nullopt: not touched
  };
  // When both values are -1 the form is not touched and no events are served. Otherwise each
  // negative value becomes 0 on its own: -1, 300 gives 0, 300.
  const Case cases[] = {
      {-1, -1, std::nullopt, std::nullopt},
      {-1, 300, 0, 300},
      {200, -1, 200, 0},
      {0, 0, 0, 0},
      {-50, -7, 0, 0},
      {120, 640, 120, 640},
  };
  for (const Case& c : cases) {
    FakeForm form;
    bool served = false;
    loop_.Post([&served] { served = true; });
    PosicionarFormulario(form, c.top, c.left);
    EXPECT_EQ(form.top_, c.newTop) << c.top << "," << c.left;
    EXPECT_EQ(form.left_, c.newLeft) << c.top << "," << c.left;
    EXPECT_EQ(served, c.newTop.has_value()) << c.top << "," << c.left;
    loop_.ProcessMessages();
  }
}

}  // namespace
}  // namespace norvex
