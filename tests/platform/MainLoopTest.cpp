/*
 * Runs VirtualClockLoop and RealTimeLoop through one table of timer cases, one table of escaping
 * exceptions and a set of typed tests, then checks the installed loop and real-time running. A
 * parameterized test pairs a LoopKind with a case: the kind builds a fresh harness, the case acts
 * through it, and the test compares what was recorded. Tasks and ticks run on the thread that
 * serves the loop, so plain vectors and counters are enough for them. SetMainLoop changes state
 * that outlives a test, so a passing test leaves no loop installed, by a null call or by the
 * loop's own end.
 */
#include "platform/MainLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/System.h"
#include "platform/Thread.h"
#include "support/LoopDriver.h"

namespace norvex {
namespace {

// --- The timer table, against each loop of our own ------------------------

struct LoopKind {
  const char* name;
  std::function<std::unique_ptr<test::LoopHarness>()> make;
};
// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter; without
// it the struct would be shown as raw bytes.
void PrintTo(const LoopKind& kind, std::ostream* out) { *out << kind.name; }

const std::vector<LoopKind>& LoopKinds() {
  // A function-local static is built on first use, so the suite instantiations below can read the
  // table without depending on the order in which globals are initialized.
  static const std::vector<LoopKind> kinds = {
      {"VirtualClockLoop", [] { return std::make_unique<test::VirtualClockHarness>(); }},
      {"RealTimeLoop", [] { return std::make_unique<test::ManualClockHarness<RealTimeLoop>>(); }},
  };
  return kinds;
}

class LoopTimerTest : public ::testing::TestWithParam<std::tuple<LoopKind, test::TimerCase>> {};

TEST_P(LoopTimerTest, TicksAtTheExpectedMoments) {
  auto harness = std::get<0>(GetParam()).make();
  test::ExpectTimerCase(*harness, std::get<1>(GetParam()));
}

// Combine makes the full product, so a row added to either table is run against each row of the
// other without further code.
INSTANTIATE_TEST_SUITE_P(Semantics, LoopTimerTest,
                         ::testing::Combine(::testing::ValuesIn(LoopKinds()), ::testing::ValuesIn(test::TimerCases())),
                         [](const ::testing::TestParamInfo<LoopTimerTest::ParamType>& info) {
                           // GoogleTest accepts only letters, digits and underscores here and
                           // needs each name to be unique, so the names in both tables have to
                           // keep to that.
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

TEST(VirtualClockLoopTest, TasksAndTicksRunInDueOrderEachAtItsOwnMoment) {
  VirtualClockLoop loop;
  std::vector<std::pair<std::string, uint64_t>> events;
  // Reads the clock at the moment of the call, so each event carries the virtual time at which it
  // ran and not the time at which it was posted.
  auto record = [&](const std::string& what) { events.emplace_back(what, loop.NowMs()); };
  auto timer = loop.CreateTimer();
  timer->SetInterval(100);
  timer->SetOnTimer([&] {
    // The tick is recorded before its task is posted, and the expected list has both at the same
    // moment: a task posted by a tick runs before the clock moves on.
    record("tick");
    loop.Post([&] { record("posted by tick"); });
  });
  timer->SetEnabled(true);
  loop.Post([&] { record("posted first"); });

  // With an interval of 100 the ticks fall at 100 and 200; the next would be due at 300, past the
  // end of this step. The clock still goes on to 250 after the last event, as the final check
  // shows.
  loop.Advance(250);

  std::vector<std::pair<std::string, uint64_t>> expected{
      {"posted first", 0}, {"tick", 100}, {"posted by tick", 100}, {"tick", 200}, {"posted by tick", 200}};
  EXPECT_EQ(events, expected);
  EXPECT_EQ(loop.NowMs(), 250u);
}

// --- No exception leaves a loop, on each loop of our own ----------------

// A body that ends at once.
class EndingThread : public TThread {
 protected:
  void Execute() override {}
};

struct EscapeCase {
  const char* name;
  // Makes something on the loop throw and serves it; `events` records what
  // ran after it.
  std::function<void(test::LoopHarness&, std::vector<std::string>& events)> run;
  // What must have run by the end of the case, in order; it shows that the loop went on after the
  // throw.
  std::vector<std::string> expectedEvents;
  // The exception as "class name: message", the form used both by the recording handler and by the
  // line on stderr.
  std::string expectedCaught;
};
void PrintTo(const EscapeCase& c, std::ostream* out) { *out << c.name; }

const std::vector<EscapeCase>& EscapeCases() {
  static const std::vector<EscapeCase> cases = {
      // The tick after the one that threw still comes: the handler is not
      // left marked as running.
      {"Tick",
       [](test::LoopHarness& h, std::vector<std::string>& events) {
         auto timer = h.Loop().CreateTimer();
         timer->SetInterval(100);
         timer->SetOnTimer([&] {
           events.push_back("tick");
           // The size is 1 only during the first tick, so the tick at 100 throws and the one at
           // 200 finds a size of 2 and returns normally.
           if (events.size() == 1) throw EConvertError("bad tick");
         });
         timer->SetEnabled(true);
         h.Advance(250);
       },
       {"tick", "tick"},
       "EConvertError: bad tick"},
      // The task after the one that threw runs in the same serve.
      {"Task",
       [](test::LoopHarness& h, std::vector<std::string>& events) {
         // The throwing task is posted first, so the second one can run only if the loop survives
         // the exception within the same ProcessMessages call.
         h.Loop().Post([] { throw std::runtime_error("bad task"); });
         h.Loop().Post([&] { events.push_back("next task"); });
         h.Loop().ProcessMessages();
       },
       {"next task"},
       "std::runtime_error: bad task"},
      {"EndNotification",
       [](test::LoopHarness& h, std::vector<std::string>& events) {
         // The thread's end notification has to reach this harness's loop, so the loop is
         // installed before the thread starts.
         SetMainLoop(&h.Loop());
         auto thread = MakeThread<EndingThread>();
         thread->SetOnTerminate([](const std::shared_ptr<TThread>&) { throw EInvalidOperation("bad end"); });
         thread->Start();
         // The thread has ended before the loop is served, so the single ProcessMessages below has
         // both the notification and the next task to deal with.
         ASSERT_TRUE(TThread::WaitForAll(10000));
         h.Loop().Post([&] { events.push_back("next task"); });
         h.Loop().ProcessMessages();
         // Uninstalled here because the harness that owns the loop is destroyed when the test
         // ends.
         SetMainLoop(nullptr);
       },
       {"next task"},
       "EInvalidOperation: bad end"},
  };
  return cases;
}

class LoopEscapeTest : public ::testing::TestWithParam<std::tuple<LoopKind, EscapeCase>> {};

TEST_P(LoopEscapeTest, TheExceptionGoesToTheHandlerAndTheLoopGoesOn) {
  auto harness = std::get<0>(GetParam()).make();
  const EscapeCase& c = std::get<1>(GetParam());
  std::vector<std::string> caught;
  // An exception_ptr cannot be inspected directly, so the handler rethrows it to get at the class
  // name and the message. An exception not derived from std::exception would leave this handler as
  // well.
  harness->Loop().SetExceptionHandler([&](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      caught.push_back(ExceptionClassName(e) + ": " + e.what());
    }
  });
  std::vector<std::string> events;
  c.run(*harness, events);
  EXPECT_EQ(events, c.expectedEvents);
  // Comparing with a one-element list also catches an exception that is reported twice.
  EXPECT_EQ(caught, std::vector<std::string>{c.expectedCaught});
}

// Without a handler, or when the handler throws itself, one line goes to
// stderr and the loop goes on.
TEST_P(LoopEscapeTest, TheDefaultHandlerWritesOneLine) {
  auto harness = std::get<0>(GetParam()).make();
  const EscapeCase& c = std::get<1>(GetParam());
  // Both passes use the same harness, so the pass without a handler must come first: the handler
  // set in the second pass stays installed.
  for (bool throwingHandler : {false, true}) {
    SCOPED_TRACE(throwingHandler ? "handler that throws" : "no handler");
    // An int is not a std::exception, so no class or message can be read from it. The expected
    // line then speaks of an unknown exception and not of the one the case threw.
    if (throwingHandler) harness->Loop().SetExceptionHandler([](std::exception_ptr) { throw 42; });
    std::vector<std::string> events;
    ::testing::internal::CaptureStderr();
    // The case runs between the start and the end of the capture, so whatever else it writes to
    // stderr would also break the comparison below.
    c.run(*harness, events);
    const std::string written = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(events, c.expectedEvents);
    // The whole text is compared, so a second line or a missing line end fails. For the Tick case
    // without a handler it is "Excecao nao tratada no laco principal: EConvertError: bad tick" and
    // a line end.
    EXPECT_EQ(written, throwingHandler ? std::string("Excecao nao tratada no laco principal: excecao desconhecida\n")
                                       : "Excecao nao tratada no laco principal: " + c.expectedCaught + "\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Contained, LoopEscapeTest,
                         ::testing::Combine(::testing::ValuesIn(LoopKinds()), ::testing::ValuesIn(EscapeCases())),
                         [](const ::testing::TestParamInfo<LoopEscapeTest::ParamType>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// --- What both loops of our own share -----------------------------------

template <class Loop>
class LoopTest : public ::testing::Test {
 protected:
  // Built together with the fixture on the thread that runs the test, which is why that thread
  // counts as the loop's main thread in the tests below.
  Loop loop;
};

using LoopTypes = ::testing::Types<RealTimeLoop, VirtualClockLoop>;
TYPED_TEST_SUITE(LoopTest, LoopTypes);

TYPED_TEST(LoopTest, TasksPostedFromSeveralThreadsKeepEachThreadsOrder) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  std::vector<std::vector<int>> seen(kThreads);
  {
    // The jthreads join when this block ends, so all 4 * 500 = 2000 tasks are queued before the
    // loop is served.
    std::vector<std::jthread> posters;
    for (int t = 0; t < kThreads; ++t) {
      posters.emplace_back([&, t] {
        // The tasks take t and i by value because the posting thread's variables are gone when
        // they run. They write to `seen` without a lock since they run one after another on the
        // test's thread.
        for (int i = 0; i < kPerThread; ++i) this->loop.Post([&seen, t, i] { seen[t].push_back(i); });
      });
    }
  }
  this->loop.ProcessMessages();
  // Only the order within each thread is checked; how the four sequences interleave is left open.
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kPerThread)) << "thread " << t;
    for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
}

TYPED_TEST(LoopTest, ProcessMessagesServesWhatIsPendingOnce) {
  int runs = 0;
  // The task posts a copy of itself each time it runs. A ProcessMessages that went on until the
  // queue was empty would never return, so one call has to stop at what was pending when it began.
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
    // The nested call takes over the rest of the outer call's work: "second" and "third" run
    // inside the first task, before "first out", and the outer call then finds nothing left to
    // run.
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
  // Starts as true so that the later false can only have come from the other thread.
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
    // The timer was created on the main thread, so it is the enabling alone that must be refused,
    // and the check after the join shows that the timer stayed disabled.
    attempt([&] { timer->SetEnabled(true); });
  });
  // The join comes before the reads of `isMain` and `refused`, which are plain variables written
  // by the other thread.
  other.join();
  EXPECT_FALSE(isMain);
  EXPECT_EQ(refused, 3);
  EXPECT_FALSE(timer->Enabled());
}

TYPED_TEST(LoopTest, InstalledLoopIsReachedUntilItIsGone) {
  bool ran = false;
  {
    // A second loop beside the fixture's own, in a block of its own so that its destruction can be
    // observed while it is installed.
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

// --- The installed loop, reached from other threads ---------------------

// A loop of the test's own: Post hands the task to `onPost`.
class ScriptedLoop : public IMainLoop {
 public:
  explicit ScriptedLoop(std::function<void(std::function<void()>)> onPost) : onPost_(std::move(onPost)) {}
  void Post(std::function<void()> task) override { onPost_(std::move(task)); }
  std::unique_ptr<ITimer> CreateTimer() override { return nullptr; }
  void ProcessMessages() override {}
  bool IsMainThread() const override { return false; }
  void SetExceptionHandler(ExceptionHandler) override {}

 private:
  std::function<void(std::function<void()>)> onPost_;
};

// Asks for the main thread when it is destroyed, as a logger line would.
struct AsksOnDestroy {
  explicit AsksOnDestroy(std::atomic<int>& counter) : asked(counter) {}
  std::atomic<int>& asked;
  ~AsksOnDestroy() {
    (void)IsMainThread();
    // Counted after the call has returned, so a count of 1 also shows that asking did not block.
    ++asked;
  }
};

// A loop whose Post destroys the task at once (a quitting loop does) while
// the task's captures reach the installed loop again.
TEST(InstalledLoopTest, APostThatDestroysTheTaskMayReachTheLoopAgain) {
  std::atomic<int> asked{0};
  // Clearing the parameter destroys the captures while Post is still on the stack, which is the
  // moment the test is about.
  auto loop = std::make_unique<ScriptedLoop>([](std::function<void()> task) { task = nullptr; });
  SetMainLoop(loop.get());
  // Shared with the thread, so the promise stays alive for the poster even when the test gives up
  // on it and leaves.
  auto done = std::make_shared<std::promise<bool>>();
  std::future<bool> posted = done->get_future();
  std::thread poster([&asked, done] {
    auto guard = std::make_shared<AsksOnDestroy>(asked);
    // The guard is moved into the task, leaving no reference in the thread, so it dies with the
    // task inside Post. The shared_ptr keeps it a single object however often the std::function is
    // copied, hence the expected count of 1.
    const bool result = PostToMainLoop([g = std::move(guard)] {});
    done->set_value(result);
  });
  // Waits on the future and not on the thread, because a join has no time limit and would hang the
  // whole run on a deadlock.
  if (posted.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Stuck on the installation's lock: leave everything as it is.
    poster.detach();
    (void)loop.release();
    FAIL() << "PostToMainLoop did not return";
  }
  poster.join();
  EXPECT_TRUE(posted.get());
  EXPECT_EQ(asked.load(), 1);
  SetMainLoop(nullptr);
}

// Uninstalling waits for a post in progress, so the loop's owner may
// destroy it as soon as SetMainLoop returns.
TEST(InstalledLoopTest, UninstallingWaitsForAPostInProgress) {
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> inPost{false};
  // Holds the post open until the test releases it; `inPost` is cleared as the last step, so it is
  // true for as long as the post is in progress.
  ScriptedLoop loop([&](std::function<void()>) {
    inPost = true;
    entered.set_value();
    released.wait();
    inPost = false;
  });
  SetMainLoop(&loop);
  std::thread poster([] { PostToMainLoop([] {}); });
  // Makes sure the post is already inside the loop; otherwise the uninstall could win the race and
  // have nothing to wait for.
  entered.get_future().wait();
  std::atomic<bool> stillInPost{false};
  std::future<void> uninstalled = std::async(std::launch::async, [&] {
    SetMainLoop(nullptr);
    // Read right after SetMainLoop returns: a true here would mean that it came back with the post
    // still running.
    stillInPost = inPost.load();
  });
  // It must not return while the post is in progress.
  EXPECT_EQ(uninstalled.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // Releasing the post lets the poster finish and the uninstall return, in that order.
  release.set_value();
  ASSERT_EQ(uninstalled.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  poster.join();
  EXPECT_FALSE(stillInPost.load());
  EXPECT_EQ(GetMainLoop(), nullptr);
  EXPECT_FALSE(PostToMainLoop([] {}));
}

// --- The real-time loop --------------------------------------------------

TEST(RealTimeLoopTest, RunEndsOnQuitFromAnotherThreadOrAtItsBound) {
  RealTimeLoop loop;
  // Nobody quits here, so the 20 ms bound ends the run and the result is false.
  EXPECT_FALSE(loop.Run(20));
  // The quit may come before Run is entered below, so a quit made early has to count too; if it
  // were lost, Run would last the full minute and return false.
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
  // Three ticks at 5 ms need about 15 ms; the minute is a bound for a loop that does not tick, not
  // a time the test expects to take.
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
    // `depth` goes up on entry and down on exit, so a tick delivered inside the handler would
    // raise `deepest` to 2.
    deepest = std::max(deepest, ++depth);
    if (ticks == 1) {
      SleepMs(100);  // several intervals pass; the tick is due again
      // Gives the loop a chance to deliver the overdue tick while the handler is still running,
      // which it must not take.
      loop.ProcessMessages();
    }
    --depth;
  });
  timer->SetEnabled(true);
  // RunUntil returns after the pass in which the predicate turned true; a
  // timer that caught up on missed ticks would tick several times in it.
  EXPECT_TRUE(loop.RunUntil([&] { return ticks >= 2; }, 60000));
  // About ten intervals of 10 ms pass during the sleep, yet they add up to one late tick after the
  // first.
  EXPECT_EQ(ticks, 2);
  EXPECT_EQ(deepest, 1);
}

}  // namespace
}  // namespace norvex
