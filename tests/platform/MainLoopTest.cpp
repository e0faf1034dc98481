#include "platform/MainLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/System.h"

namespace norvex {
namespace {

// --- Timer semantics on the virtual clock ---------------------------------

struct TimerContext {
  VirtualClockLoop& loop;
  std::unique_ptr<ITimer>& timer;
  std::vector<uint64_t>& ticks;
};

struct TimerCase {
  const char* name;
  std::function<void(TimerContext&)> onTick;  // runs inside the handler, after the tick is recorded
  std::function<void(TimerContext&)> script;  // drives the clock
  std::vector<uint64_t> expectedTicks;        // the virtual moments the handler ran at
};

class VirtualTimerTest : public ::testing::TestWithParam<TimerCase> {};

TEST_P(VirtualTimerTest, TicksAtTheExpectedMoments) {
  const TimerCase& c = GetParam();
  VirtualClockLoop loop;
  std::unique_ptr<ITimer> timer = loop.CreateTimer();
  std::vector<uint64_t> ticks;
  TimerContext context{loop, timer, ticks};
  timer->SetInterval(100);
  timer->SetOnTimer([&] {
    ticks.push_back(loop.NowMs());
    if (c.onTick) c.onTick(context);
  });
  c.script(context);
  EXPECT_EQ(ticks, c.expectedTicks);
}

void Enable(TimerContext& c) { c.timer->SetEnabled(true); }
bool First(const TimerContext& c) { return c.ticks.size() == 1; }

INSTANTIATE_TEST_SUITE_P(
    Semantics, VirtualTimerTest,
    ::testing::Values(
        TimerCase{"TicksEveryInterval", nullptr,
                  [](TimerContext& c) {
                    Enable(c);
                    c.loop.Advance(350);
                  },
                  {100, 200, 300}},
        TimerCase{"NewTimerIsDisabled", nullptr, [](TimerContext& c) { c.loop.Advance(500); }, {}},
        TimerCase{"IntervalZeroNeverTicks", nullptr,
                  [](TimerContext& c) {
                    c.timer->SetInterval(0);
                    Enable(c);
                    c.loop.Advance(500);
                  },
                  {}},
        TimerCase{"IntervalChangeWhileEnabledRestarts", nullptr,
                  [](TimerContext& c) {
                    Enable(c);
                    c.loop.Advance(50);
                    c.timer->SetInterval(200);
                    c.loop.Advance(450);
                  },
                  {250, 450}},
        TimerCase{"SameIntervalOrEnabledAgainKeepsTheCadence", nullptr,
                  [](TimerContext& c) {
                    Enable(c);
                    c.loop.Advance(50);
                    c.timer->SetInterval(100);
                    Enable(c);
                    c.loop.Advance(150);
                  },
                  {100, 200}},
        TimerCase{"EnablingAgainAfterDisableRestarts", nullptr,
                  [](TimerContext& c) {
                    Enable(c);
                    c.loop.Advance(80);
                    c.timer->SetEnabled(false);
                    c.loop.Advance(100);
                    Enable(c);
                    c.loop.Advance(220);
                  },
                  {280, 380}},
        TimerCase{"DisableInsideHandler", [](TimerContext& c) { c.timer->SetEnabled(false); },
                  [](TimerContext& c) {
                    Enable(c);
                    c.loop.Advance(500);
                  },
                  {100}},
        TimerCase{"DestroyInsideHandler", [](TimerContext& c) { c.timer.reset(); },
                  [](TimerContext& c) {
                    Enable(c);
                    c.loop.Advance(500);
                  },
                  {100}},
        TimerCase{"IntervalChangeInsideHandlerCountsFromThatTick",
                  [](TimerContext& c) {
                    if (First(c)) c.timer->SetInterval(300);
                  },
                  [](TimerContext& c) {
                    Enable(c);
                    c.loop.Advance(800);
                  },
                  {100, 400, 700}},
        // The handler serves the loop while its own ticks fall due: they are
        // not delivered inside it, and the missed ones become one late tick.
        TimerCase{"NoReentryAndALateTickIsOneTick",
                  [](TimerContext& c) {
                    if (!First(c)) return;
                    c.loop.Advance(250);
                    c.loop.ProcessMessages();
                  },
                  [](TimerContext& c) {
                    Enable(c);
                    c.loop.Advance(1000);
                  },
                  {100, 350, 450, 550, 650, 750, 850, 950}}),
    [](const ::testing::TestParamInfo<TimerCase>& info) { return std::string(info.param.name); });

TEST(VirtualClockLoopTest, TasksAndTicksRunInDueOrderEachAtItsOwnMoment) {
  VirtualClockLoop loop;
  std::vector<std::pair<std::string, uint64_t>> events;
  auto record = [&](const std::string& what) { events.emplace_back(what, loop.NowMs()); };
  auto timer = loop.CreateTimer();
  timer->SetInterval(100);
  timer->SetOnTimer([&] {
    record("tick");
    loop.Post([&] { record("posted by tick"); });
  });
  timer->SetEnabled(true);
  loop.Post([&] { record("posted first"); });

  loop.Advance(250);

  std::vector<std::pair<std::string, uint64_t>> expected{
      {"posted first", 0}, {"tick", 100}, {"posted by tick", 100}, {"tick", 200}, {"posted by tick", 200}};
  EXPECT_EQ(events, expected);
  EXPECT_EQ(loop.NowMs(), 250u);
}

TEST(VirtualClockLoopTest, AnExceptionGoesToTheHandlerAndTheLoopGoesOn) {
  VirtualClockLoop loop;
  std::vector<std::string> caught;
  loop.SetExceptionHandler([&](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      caught.push_back(ExceptionClassName(e) + ": " + e.what());
    }
  });
  int ticks = 0;
  auto timer = loop.CreateTimer();
  timer->SetInterval(100);
  timer->SetOnTimer([&] {
    if (++ticks == 1) throw EConvertError("bad tick");
  });
  timer->SetEnabled(true);
  loop.Advance(150);
  loop.Advance(100);  // the handler is not left marked as running
  EXPECT_EQ(ticks, 2);

  bool secondRan = false;
  loop.Post([] { throw std::runtime_error("bad task"); });
  loop.Post([&] { secondRan = true; });
  loop.ProcessMessages();  // the task after the one that threw runs in the same serve
  EXPECT_TRUE(secondRan);
  EXPECT_EQ(caught, (std::vector<std::string>{"EConvertError: bad tick", "std::runtime_error: bad task"}));
}

// --- What both loops of our own share -----------------------------------

template <class Loop>
class LoopTest : public ::testing::Test {
 protected:
  Loop loop;
};

using LoopTypes = ::testing::Types<RealTimeLoop, VirtualClockLoop>;
TYPED_TEST_SUITE(LoopTest, LoopTypes);

TYPED_TEST(LoopTest, TasksPostedFromSeveralThreadsKeepEachThreadsOrder) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  std::vector<std::vector<int>> seen(kThreads);
  {
    std::vector<std::jthread> posters;
    for (int t = 0; t < kThreads; ++t) {
      posters.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) this->loop.Post([&seen, t, i] { seen[t].push_back(i); });
      });
    }
  }
  this->loop.ProcessMessages();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kPerThread)) << "thread " << t;
    for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
}

TYPED_TEST(LoopTest, ProcessMessagesServesWhatIsPendingOnce) {
  int runs = 0;
  std::function<void()> again = [&] {
    ++runs;
    this->loop.Post(again);
  };
  this->loop.Post(again);
  this->loop.ProcessMessages();
  EXPECT_EQ(runs, 1);
  this->loop.ProcessMessages();
  EXPECT_EQ(runs, 2);
}

TYPED_TEST(LoopTest, ProcessMessagesIsReentrant) {
  std::vector<std::string> order;
  this->loop.Post([&] {
    order.push_back("first in");
    this->loop.ProcessMessages();
    order.push_back("first out");
  });
  this->loop.Post([&] { order.push_back("second"); });
  this->loop.Post([&] { order.push_back("third"); });
  this->loop.ProcessMessages();
  EXPECT_EQ(order, (std::vector<std::string>{"first in", "second", "third", "first out"}));
}

TYPED_TEST(LoopTest, MainThreadOperationsRefuseOtherThreads) {
  EXPECT_TRUE(this->loop.IsMainThread());
  auto timer = this->loop.CreateTimer();
  bool isMain = true;
  int refused = 0;
  std::thread other([&] {
    isMain = this->loop.IsMainThread();
    auto attempt = [&](const std::function<void()>& operation) {
      try {
        operation();
      } catch (const EInvalidOperation&) {
        ++refused;
      }
    };
    attempt([&] { this->loop.CreateTimer(); });
    attempt([&] { this->loop.ProcessMessages(); });
    attempt([&] { timer->SetEnabled(true); });
  });
  other.join();
  EXPECT_FALSE(isMain);
  EXPECT_EQ(refused, 3);
  EXPECT_FALSE(timer->Enabled());
}

TYPED_TEST(LoopTest, InstalledLoopIsReachedUntilItIsGone) {
  bool ran = false;
  {
    TypeParam other;
    SetMainLoop(&other);
    EXPECT_TRUE(IsMainThread());
    bool elsewhere = true;
    std::thread([&] { elsewhere = IsMainThread(); }).join();
    EXPECT_FALSE(elsewhere);
    EXPECT_TRUE(PostToMainLoop([&] { ran = true; }));
    other.ProcessMessages();
  }  // destroyed while installed: it uninstalls itself
  EXPECT_TRUE(ran);
  EXPECT_EQ(GetMainLoop(), nullptr);
  EXPECT_FALSE(IsMainThread());
  EXPECT_FALSE(PostToMainLoop([] {}));
}

// --- The real-time loop --------------------------------------------------

TEST(RealTimeLoopTest, RunEndsOnQuitFromAnotherThreadOrAtItsBound) {
  RealTimeLoop loop;
  EXPECT_FALSE(loop.Run(20));
  std::thread quitter([&] { loop.Quit(); });
  EXPECT_TRUE(loop.Run(60000));
  quitter.join();
}

TEST(RealTimeLoopTest, TimerTicksWhileTheLoopRuns) {
  RealTimeLoop loop;
  int ticks = 0;
  auto timer = loop.CreateTimer();
  timer->SetInterval(5);
  timer->SetOnTimer([&] { ++ticks; });
  timer->SetEnabled(true);
  EXPECT_TRUE(loop.RunUntil([&] { return ticks >= 3; }, 60000));
}

TEST(RealTimeLoopTest, HandlerThatKeepsTheLoopBusyIsNotReenteredAndGetsOneLateTick) {
  RealTimeLoop loop;
  int ticks = 0;
  int depth = 0;
  int deepest = 0;
  auto timer = loop.CreateTimer();
  timer->SetInterval(10);
  timer->SetOnTimer([&] {
    ++ticks;
    deepest = std::max(deepest, ++depth);
    if (ticks == 1) {
      SleepMs(100);  // several intervals pass; the tick is due again
      loop.ProcessMessages();
    }
    --depth;
  });
  timer->SetEnabled(true);
  // RunUntil returns after the pass in which the predicate turned true; a
  // timer that caught up on missed ticks would tick several times in it.
  EXPECT_TRUE(loop.RunUntil([&] { return ticks >= 2; }, 60000));
  EXPECT_EQ(ticks, 2);
  EXPECT_EQ(deepest, 1);
}

}  // namespace
}  // namespace norvex
