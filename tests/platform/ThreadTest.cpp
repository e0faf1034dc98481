#include "platform/Thread.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/MainLoop.h"

namespace norvex {
namespace {

constexpr uint32_t kBound = 10000;  // generous: reaching it means a fault, not a slow machine

// A thread whose body is a lambda; it exposes the protected waits to it.
class LambdaThread : public TThread {
 public:
  explicit LambdaThread(std::function<void(LambdaThread&)> body, std::function<void()> onDestroy = nullptr)
      : body_(std::move(body)), onDestroy_(std::move(onDestroy)) {}
  ~LambdaThread() override {
    if (onDestroy_) onDestroy_();
  }
  using TThread::SuspendSelf;
  using TThread::SuspendSelfFor;

 protected:
  void Execute() override { body_(*this); }

 private:
  std::function<void(LambdaThread&)> body_;
  std::function<void()> onDestroy_;
};

// Waits, bounded, until the started thread sits in SuspendSelf.
bool ReachesSuspend(const TThread& thread) {
  for (int i = 0; i < 100000; ++i) {
    if (thread.Started() && thread.Suspended()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return false;
}

// Every test leaves no loop installed and no thread running behind it.
class ThreadTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SetMainLoop(nullptr);
    EXPECT_TRUE(TThread::WaitForAll(kBound));
  }
};

// How a thread that suspends itself is let go again.
struct ReleaseCase {
  const char* name;
  std::function<void(LambdaThread&, std::atomic<bool>& gate)> release;
  bool expectPermit;  // what SuspendSelfFor reports
};

class ThreadReleaseTest : public ThreadTest, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(ThreadReleaseTest, SuspendedBodyIsReleased) {
  const ReleaseCase& c = GetParam();
  std::atomic<bool> gate{false};  // held shut until the case lets the body reach its wait
  std::atomic<int> permitted{-1};
  auto thread = MakeThread<LambdaThread>([&](LambdaThread& self) {
    while (!gate.load()) std::this_thread::yield();
    permitted = self.SuspendSelfFor(kBound) ? 1 : 0;
  });
  EXPECT_TRUE(thread->Suspended());  // created suspended
  c.release(*thread, gate);
  ASSERT_TRUE(thread->WaitFor(kBound));
  EXPECT_EQ(permitted.load(), c.expectPermit ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    NoLostResume, ThreadReleaseTest,
    ::testing::Values(
        ReleaseCase{"ResumeBeforeTheBodyWaits",
                    [](LambdaThread& t, std::atomic<bool>& gate) {
                      t.Start();
                      t.Resume();
                      gate = true;
                    },
                    true},
        ReleaseCase{"ResumeWhileTheBodyWaits",
                    [](LambdaThread& t, std::atomic<bool>& gate) {
                      t.Start();
                      gate = true;
                      ASSERT_TRUE(ReachesSuspend(t));
                      t.Resume();
                    },
                    true},
        // The first Resume of a thread never started starts it; the second
        // is the permit.
        ReleaseCase{"FirstResumeStartsTheThread",
                    [](LambdaThread& t, std::atomic<bool>& gate) {
                      t.Resume();
                      EXPECT_TRUE(t.Started());
                      t.Resume();
                      gate = true;
                    },
                    true},
        ReleaseCase{"TerminateEndsTheWait",
                    [](LambdaThread& t, std::atomic<bool>& gate) {
                      t.Start();
                      gate = true;
                      ASSERT_TRUE(ReachesSuspend(t));
                      t.Terminate();
                    },
                    false}),
    [](const ::testing::TestParamInfo<ReleaseCase>& info) { return std::string(info.param.name); });

// Resumes of a running thread are not counted: however many came while the
// body ran, they let one SuspendSelf pass.
TEST_F(ThreadTest, ResumesOfARunningThreadKeepOnePermit) {
  for (int resumes : {1, 2, 5}) {
    SCOPED_TRACE(resumes);
    std::atomic<bool> gate{false};
    std::vector<bool> passes;
    auto thread = MakeThread<LambdaThread>([&](LambdaThread& self) {
      while (!gate.load()) std::this_thread::yield();
      passes.push_back(self.SuspendSelfFor(kBound));
      passes.push_back(self.SuspendSelfFor(1));
    });
    thread->Start();
    for (int i = 0; i < resumes; ++i) thread->Resume();
    gate = true;
    ASSERT_TRUE(thread->WaitFor(kBound));
    EXPECT_EQ(passes, (std::vector<bool>{true, false}));
  }
}

TEST_F(ThreadTest, StartRunsTheBodyOnceAndNeedsASharedOwner) {
  std::atomic<int> runs{0};
  auto thread = MakeThread<LambdaThread>([&](LambdaThread&) { ++runs; });
  thread->Start();
  thread->Start();
  ASSERT_TRUE(thread->WaitFor(kBound));
  thread->Start();
  EXPECT_TRUE(TThread::WaitForAll(kBound));
  EXPECT_EQ(runs.load(), 1);

  LambdaThread unowned([&](LambdaThread&) { ++runs; });
  EXPECT_THROW(unowned.Start(), EInvalidOperation);
  EXPECT_FALSE(unowned.Started());
  EXPECT_EQ(TThread::LiveCount(), 0);
}

TEST_F(ThreadTest, EndNotificationRunsOnTheMainLoopAfterTheBodyAndHoldsTheObject) {
  VirtualClockLoop loop;
  SetMainLoop(&loop);
  std::atomic<bool> bodyDone{false};
  bool onMain = false, sawFinished = false, sameObject = false, bodyEnded = false;
  bool destroyedOnMain = false;
  std::thread::id mainId = std::this_thread::get_id();
  TThread* raw = nullptr;

  auto thread = MakeThread<LambdaThread>([&](LambdaThread&) { bodyDone = true; },
                                         [&] { destroyedOnMain = std::this_thread::get_id() == mainId; });
  raw = thread.get();
  thread->SetOnTerminate([&](const std::shared_ptr<TThread>& ended) {
    onMain = IsMainThread();
    sawFinished = ended->Finished();
    sameObject = ended.get() == raw;
    bodyEnded = bodyDone.load();
  });
  std::weak_ptr<TThread> watch = thread;
  thread->Start();
  thread.reset();  // the creator lets go at once: the running thread keeps itself

  ASSERT_TRUE(TThread::WaitForAll(kBound));
  EXPECT_FALSE(watch.expired()) << "the pending end notification holds the object";
  loop.ProcessMessages();

  EXPECT_TRUE(onMain);
  EXPECT_TRUE(sawFinished);
  EXPECT_TRUE(sameObject);
  EXPECT_TRUE(bodyEnded);
  EXPECT_TRUE(watch.expired());
  EXPECT_TRUE(destroyedOnMain);
}

TEST_F(ThreadTest, WithoutAMainLoopTheEndRunsOnTheThreadThatMayFreeItself) {
  std::thread::id handlerThread, destroyThread;
  std::atomic<bool> destroyed{false};
  std::atomic<bool> released{false};  // the body ends only after the creator has let go
  auto thread = MakeThread<LambdaThread>([&](LambdaThread&) {
                                           while (!released.load()) std::this_thread::yield();
                                         },
                                         [&] {
                                           destroyThread = std::this_thread::get_id();
                                           destroyed = true;
                                         });
  thread->SetOnTerminate([&](const std::shared_ptr<TThread>&) { handlerThread = std::this_thread::get_id(); });
  thread->Start();
  thread.reset();
  released = true;
  ASSERT_TRUE(TThread::WaitForAll(kBound));
  EXPECT_TRUE(destroyed.load());
  EXPECT_NE(handlerThread, std::this_thread::get_id());
  EXPECT_EQ(destroyThread, handlerThread) << "the last owner was the thread itself, which must not join itself";
}

TEST_F(ThreadTest, LiveCountAndBoundedWaitForAll) {
  std::vector<std::shared_ptr<LambdaThread>> threads;
  for (int i = 0; i < 3; ++i) {
    threads.push_back(MakeThread<LambdaThread>([](LambdaThread& self) { self.SuspendSelf(); }));
  }
  EXPECT_EQ(TThread::LiveCount(), 0);  // created, not started
  for (auto& t : threads) t->Start();
  EXPECT_EQ(TThread::LiveCount(), 3);
  EXPECT_FALSE(TThread::WaitForAll(10));
  for (auto& t : threads) EXPECT_FALSE(t->WaitFor(0));
  for (auto& t : threads) t->Resume();
  EXPECT_TRUE(TThread::WaitForAll(kBound));
  EXPECT_EQ(TThread::LiveCount(), 0);
  for (auto& t : threads) EXPECT_TRUE(t->Finished());
}

struct FatalCase {
  const char* name;
  std::function<void()> raise;
  std::string expectedMessage;
};

class ThreadFatalTest : public ThreadTest, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(ThreadFatalTest, ExceptionFromExecuteIsContainedAndKept) {
  const FatalCase& c = GetParam();
  VirtualClockLoop loop;
  SetMainLoop(&loop);
  bool notified = false;
  auto thread = MakeThread<LambdaThread>([&](LambdaThread&) { c.raise(); });
  thread->SetOnTerminate([&](const std::shared_ptr<TThread>&) { notified = true; });
  thread->Start();
  ASSERT_TRUE(TThread::WaitForAll(kBound));
  loop.ProcessMessages();
  EXPECT_TRUE(thread->Finished());
  EXPECT_TRUE(notified);
  EXPECT_EQ(thread->FatalException() != nullptr, !c.expectedMessage.empty());
  EXPECT_EQ(thread->FatalExceptionMessage(), c.expectedMessage);
}

INSTANTIATE_TEST_SUITE_P(
    Contained, ThreadFatalTest,
    ::testing::Values(FatalCase{"NoException", [] {}, ""},
                      FatalCase{"OwnException", [] { throw EConvertError("bad value"); },
                                "EConvertError: bad value"},
                      FatalCase{"StandardException", [] { throw std::out_of_range("index 7"); },
                                "std::out_of_range: index 7"},
                      FatalCase{"AnythingElse", [] { throw 42; }, "unknown exception"}),
    [](const ::testing::TestParamInfo<FatalCase>& info) { return std::string(info.param.name); });

// --- The cache of OS threads ------------------------------------------------

// The threads of the process, as the kernel counts them.
size_t OsThreads() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

struct BodyTrace {
  pid_t tid = 0;  // the kernel's id: a new OS thread gets a new one
  uint64_t number = 0;
};

TEST_F(ThreadTest, ABodyThatEndsHandsItsOSThreadToTheNext) {
  std::vector<BodyTrace> traces(3);
  for (BodyTrace& trace : traces) {
    auto thread = MakeThread<LambdaThread>([&trace](LambdaThread&) { trace = {gettid(), ThreadBodyNumber()}; });
    thread->Start();
    ASSERT_TRUE(TThread::WaitForAll(kBound));  // the OS thread is idle again
  }
  for (size_t i = 1; i < traces.size(); ++i) {
    EXPECT_EQ(traces[i].tid, traces[0].tid) << "body " << i;
    EXPECT_NE(traces[i].number, traces[i - 1].number) << "body " << i;
  }
  EXPECT_EQ(ThreadBodyNumber(), 0u);  // the test's own thread runs no body
}

// Each body runs under the policy it asked for, also on an OS thread that
// ran a body of the other kind just before.
TEST_F(ThreadTest, EachBodyRunsUnderItsOwnSchedulingPolicy) {
  const TThread::Scheduling kinds[] = {TThread::Scheduling::Batch, TThread::Scheduling::Interactive,
                                       TThread::Scheduling::Interactive, TThread::Scheduling::Batch};
  std::vector<int> policies;
  std::set<pid_t> tids;
  for (TThread::Scheduling kind : kinds) {
    int policy = -1;
    pid_t tid = 0;
    auto thread = MakeThread<LambdaThread>([&](LambdaThread&) {
      policy = sched_getscheduler(0);
      tid = gettid();
    });
    thread->SetScheduling(kind);
    thread->Start();
    ASSERT_TRUE(TThread::WaitForAll(kBound));
    policies.push_back(policy);
    tids.insert(tid);
  }
  EXPECT_EQ((std::vector<int>{SCHED_BATCH, SCHED_OTHER, SCHED_OTHER, SCHED_BATCH}), policies);
  EXPECT_EQ(1u, tids.size()) << "one OS thread served them all";
}

// An OS thread made while a batch body runs (none idle to take) starts
// with that body's policy, as a new thread takes its maker's; an
// interactive body on it still runs as an interactive one.
TEST_F(ThreadTest, AnInteractiveBodyOnAnOSThreadMadeByABatchBodyRunsAsInteractive) {
  struct Seen {
    std::atomic<int> policy{-1};
    std::atomic<uint64_t> number{0};  // the body's ThreadBodyNumber: 1 on an OS thread made for it
  };
  int batchPolicy = -1;
  std::vector<std::shared_ptr<LambdaThread>> held;
  std::shared_ptr<Seen> fresh;
  auto batch = MakeThread<LambdaThread>([&](LambdaThread&) {
    batchPolicy = sched_getscheduler(0);
    // Idle OS threads left by earlier bodies are taken first: each body
    // holds its OS thread until the end, and they go on until one runs on
    // an OS thread made for it.
    for (int i = 0; i < 1000 && !fresh; ++i) {
      auto seen = std::make_shared<Seen>();
      auto body = MakeThread<LambdaThread>([seen](LambdaThread& self) {
        seen->policy = sched_getscheduler(0);
        seen->number = ThreadBodyNumber();
        self.SuspendSelf();
      });
      body->Start();
      held.push_back(body);
      for (int wait = 0; wait < 100000 && seen->number.load() == 0; ++wait)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      if (seen->number.load() == 0) return;  // a hang: fresh stays unset
      if (seen->number.load() == 1) fresh = seen;
    }
  });
  batch->SetScheduling(TThread::Scheduling::Batch);
  batch->Start();
  ASSERT_TRUE(batch->WaitFor(kBound));
  for (const std::shared_ptr<LambdaThread>& body : held) body->Resume();
  if (batchPolicy != SCHED_BATCH) GTEST_SKIP() << "the system refuses SCHED_BATCH";
  ASSERT_NE(nullptr, fresh) << "no OS thread was made for a body";
  EXPECT_EQ(SCHED_OTHER, fresh->policy.load());
}

// A body's last act starts its successor on its own OS thread: the
// successor counts as live at once, runs only once the first body has
// ended, and each keeps its end notification. Called where no body runs,
// or a second time in one body, it starts as Start does.
TEST_F(ThreadTest, ABodyStartsItsSuccessorOnItsOwnOSThreadAfterItEnds) {
  struct Case {
    const char* name;
    int successors;    // started by the first body with StartAfterThisBody
    bool fromOutside;  // the first one is started so by the test's thread
  };
  const Case cases[] = {{"one successor", 1, false}, {"two: the second as Start", 2, false}, {"from no body", 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualClockLoop loop;
    SetMainLoop(&loop);
    std::atomic<bool> release{false};
    std::atomic<bool> firstEnded{false};
    std::vector<BodyTrace> traces(3);
    std::vector<std::atomic<bool>> startedBeforeFirstEnded(3);
    std::vector<std::atomic<bool>> traced(3);  // its trace is written
    std::vector<int> ends;
    std::vector<std::shared_ptr<LambdaThread>> successors;
    for (int i = 1; i <= 2; ++i) {
      successors.push_back(MakeThread<LambdaThread>([&, i](LambdaThread&) {
        traces[i] = {gettid(), ThreadBodyNumber()};
        traced[i] = true;
        startedBeforeFirstEnded[i] = !firstEnded.load();
        while (!release.load()) std::this_thread::yield();
      }));
      successors.back()->SetOnTerminate([&ends, i](const std::shared_ptr<TThread>&) { ends.push_back(i); });
    }
    auto first = MakeThread<LambdaThread>([&](LambdaThread&) {
      traces[0] = {gettid(), ThreadBodyNumber()};
      for (int i = 0; i < c.successors; ++i) successors[i]->StartAfterThisBody();
      EXPECT_EQ(TThread::LiveCount(), 1 + c.successors + (c.fromOutside ? 1 : 0));
      firstEnded = true;  // the body's last step
    });
    first->SetOnTerminate([&ends](const std::shared_ptr<TThread>&) { ends.push_back(0); });
    if (c.fromOutside) {
      successors[0]->StartAfterThisBody();  // as Start: runs at once, beside the test
      for (int i = 0; i < 100000 && !traced[1].load(); ++i) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    first->Start();
    ASSERT_TRUE(first->WaitFor(kBound));
    release = true;
    ASSERT_TRUE(TThread::WaitForAll(kBound));
    loop.ProcessMessages();
    const int started = c.fromOutside ? 1 : c.successors;
    ASSERT_EQ(ends.size(), static_cast<size_t>(1 + started));
    EXPECT_EQ(std::count(ends.begin(), ends.end(), 0), 1);
    for (int i = 1; i <= started; ++i) EXPECT_EQ(std::count(ends.begin(), ends.end(), i), 1) << i;
    if (c.fromOutside) {
      EXPECT_NE(traces[1].tid, traces[0].tid);
      EXPECT_TRUE(startedBeforeFirstEnded[1].load());
    } else {
      EXPECT_EQ(traces[1].tid, traces[0].tid) << "the successor ran on the first body's OS thread";
      EXPECT_NE(traces[1].number, traces[0].number);
      EXPECT_FALSE(startedBeforeFirstEnded[1].load()) << "it ran only after the first body ended";
    }
    if (c.successors == 2) {
      EXPECT_NE(traces[2].tid, traces[0].tid) << "the second started as Start does";
    }
    SetMainLoop(nullptr);
  }
}

// Short bodies started queued from one thread: each keeps its own object,
// OS thread turn and end notification. While one runs, the next two wait
// for it and run on its OS thread after it, in their order; a third beyond
// two per running body sends the queue's head to an OS thread of its own.
TEST_F(ThreadTest, QueuedBodiesWaitForTheRunningOneAndRunOnItsOSThreadAfterIt) {
  for (const int queued : {2, 3}) {
    SCOPED_TRACE(queued);
    VirtualClockLoop loop;
    SetMainLoop(&loop);
    std::atomic<bool> release{false};
    std::atomic<bool> firstEnded{false};
    const int bodies = 1 + queued;
    std::vector<BodyTrace> traces(static_cast<size_t>(bodies));
    std::vector<std::atomic<bool>> traced(static_cast<size_t>(bodies));
    std::vector<std::atomic<bool>> beforeFirstEnded(static_cast<size_t>(bodies));
    std::vector<std::pair<int, TThread*>> ends;
    std::vector<std::shared_ptr<LambdaThread>> threads;
    for (int i = 0; i < bodies; ++i) {
      threads.push_back(MakeThread<LambdaThread>([&, i](LambdaThread&) {
        traces[static_cast<size_t>(i)] = {gettid(), ThreadBodyNumber()};
        beforeFirstEnded[static_cast<size_t>(i)] = !firstEnded.load();
        traced[static_cast<size_t>(i)] = true;
        if (i == 0) {
          while (!release.load()) std::this_thread::yield();
          firstEnded = true;
        }
      }));
      threads.back()->SetOnTerminate(
          [&ends, i](const std::shared_ptr<TThread>& ended) { ends.emplace_back(i, ended.get()); });
    }
    threads[0]->StartQueued();  // none running: an OS thread of its own
    for (int i = 0; i < 100000 && !traced[0].load(); ++i) std::this_thread::sleep_for(std::chrono::microseconds(100));
    ASSERT_TRUE(traced[0].load());
    // Two wait for the first: nothing can end before it is released.
    threads[1]->StartQueued();
    threads[2]->StartQueued();
    EXPECT_EQ(TThread::LiveCount(), 3) << "queued bodies count as live";
    if (queued == 3) {
      threads[3]->StartQueued();
      // The head went to an OS thread of its own and runs beside the first.
      for (int i = 0; i < 100000 && !traced[1].load(); ++i) std::this_thread::sleep_for(std::chrono::microseconds(100));
      ASSERT_TRUE(traced[1].load());
      // And the other two after it, on its OS thread, before the first ends.
      for (int i = 0; i < 100000 && TThread::LiveCount() > 1; ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      ASSERT_EQ(TThread::LiveCount(), 1);
    }
    release = true;
    ASSERT_TRUE(TThread::WaitForAll(kBound));
    loop.ProcessMessages();
    // A turn is its OS thread's and that thread's body number: the numbers
    // of different OS threads may well be the same.
    std::set<std::pair<pid_t, uint64_t>> turns;
    for (const BodyTrace& trace : traces) turns.insert({trace.tid, trace.number});
    EXPECT_EQ(turns.size(), static_cast<size_t>(bodies)) << "each body a turn of its own";
    std::vector<int> order;
    for (const auto& [i, object] : ends) order.push_back(i);
    if (queued == 2) {
      // Both waited for the first and ran on its OS thread after it.
      for (int i = 1; i < bodies; ++i) {
        EXPECT_FALSE(beforeFirstEnded[static_cast<size_t>(i)].load()) << i << " ran only after the first ended";
        EXPECT_EQ(traces[static_cast<size_t>(i)].tid, traces[0].tid) << i << " ran on the first body's OS thread";
      }
      EXPECT_EQ(order, (std::vector<int>{0, 1, 2})) << "one OS thread ended them in their order";
    } else {
      // The head ran beside the first; the other two on the OS thread that
      // ended a body first: the head's, while the first still ran.
      EXPECT_NE(traces[1].tid, traces[0].tid);
      EXPECT_TRUE(beforeFirstEnded[1].load());
      EXPECT_EQ(traces[2].tid, traces[1].tid);
      EXPECT_EQ(traces[3].tid, traces[1].tid);
      EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 0}));
    }
    ASSERT_EQ(ends.size(), static_cast<size_t>(bodies));
    for (const auto& [i, object] : ends) EXPECT_EQ(object, threads[static_cast<size_t>(i)].get()) << i;
    std::set<int> ended;
    for (const auto& [i, object] : ends) ended.insert(i);
    EXPECT_EQ(ended.size(), static_cast<size_t>(bodies)) << "each end notification once";
    SetMainLoop(nullptr);
  }
}

// A queued body behind one that does not end goes to an OS thread of its
// own once it waited its bound (at the next look) or at HandAllQueued.
TEST_F(ThreadTest, AQueueBehindABodyThatWaitsLongKeepsMoving) {
  std::atomic<bool> release{false};
  std::vector<std::atomic<bool>> traced(3);
  std::vector<pid_t> tids(3);
  std::vector<std::shared_ptr<LambdaThread>> threads;
  for (int i = 0; i < 3; ++i) {
    threads.push_back(MakeThread<LambdaThread>([&, i](LambdaThread&) {
      tids[static_cast<size_t>(i)] = gettid();
      traced[static_cast<size_t>(i)] = true;
      if (i == 0)
        while (!release.load()) std::this_thread::yield();
    }));
  }
  threads[0]->StartQueued();
  for (int i = 0; i < 100000 && !traced[0].load(); ++i) std::this_thread::sleep_for(std::chrono::microseconds(100));
  ASSERT_TRUE(traced[0].load());
  threads[1]->StartQueued();
  bool stillQueued = true;
  for (int i = 0; i < 100000 && !traced[1].load(); ++i) {
    stillQueued = TThread::HandOverdueQueued();
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  EXPECT_TRUE(traced[1].load()) << "handed over once overdue";
  EXPECT_FALSE(stillQueued);
  threads[2]->StartQueued();
  TThread::HandAllQueued();
  for (int i = 0; i < 100000 && !traced[2].load(); ++i) std::this_thread::sleep_for(std::chrono::microseconds(100));
  EXPECT_TRUE(traced[2].load()) << "handed over at once";
  EXPECT_FALSE(TThread::HandOverdueQueued());
  release = true;
  ASSERT_TRUE(TThread::WaitForAll(kBound));
  EXPECT_NE(tids[1], tids[0]);
  EXPECT_NE(tids[2], tids[0]);
}

TEST_F(ThreadTest, BodiesThatRunTogetherHaveOSThreadsOfTheirOwn) {
  constexpr int kBodies = 4;
  std::atomic<bool> gate{false};
  std::atomic<int> running{0};
  std::vector<pid_t> tids(kBodies);
  std::vector<std::shared_ptr<LambdaThread>> threads;
  for (int i = 0; i < kBodies; ++i) {
    threads.push_back(MakeThread<LambdaThread>([&, i](LambdaThread&) {
      tids[i] = gettid();
      ++running;
      while (!gate.load()) std::this_thread::yield();
    }));
    threads.back()->Start();
  }
  for (int i = 0; i < 100000 && running.load() < kBodies; ++i) std::this_thread::sleep_for(std::chrono::microseconds(100));
  gate = true;
  ASSERT_TRUE(TThread::WaitForAll(kBound));
  EXPECT_EQ(running.load(), kBodies);
  EXPECT_EQ(std::set<pid_t>(tids.begin(), tids.end()).size(), static_cast<size_t>(kBodies));
}

TEST_F(ThreadTest, AThreadNeverStartedHoldsNoOSThread) {
  const size_t before = OsThreads();
  std::vector<std::shared_ptr<LambdaThread>> threads;
  for (int i = 0; i < 50; ++i) threads.push_back(MakeThread<LambdaThread>([](LambdaThread&) {}));
  EXPECT_EQ(OsThreads(), before);
  EXPECT_EQ(TThread::LiveCount(), 0);
}

// More idle OS threads than the cache keeps: the others end after their
// idle time.
TEST_F(ThreadTest, IdleOSThreadsAboveTheKeptNumberExpire) {
  constexpr int kBodies = kIdleThreadsKept + 12;
  std::atomic<bool> gate{false};
  std::atomic<int> running{0};
  std::vector<std::shared_ptr<LambdaThread>> threads;
  for (int i = 0; i < kBodies; ++i) {
    threads.push_back(MakeThread<LambdaThread>([&](LambdaThread&) {
      ++running;
      while (!gate.load()) std::this_thread::yield();
    }));
    threads.back()->Start();
  }
  for (int i = 0; i < 100000 && running.load() < kBodies; ++i) std::this_thread::sleep_for(std::chrono::microseconds(100));
  ASSERT_EQ(running.load(), kBodies);
  const size_t peak = OsThreads();  // every body on an OS thread of its own
  gate = true;
  ASSERT_TRUE(TThread::WaitForAll(kBound));
  const size_t expected = peak - (kBodies - kIdleThreadsKept);
  size_t now = OsThreads();
  for (int i = 0; i < 1200 && now > expected; ++i) {  // 60 s at most
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    now = OsThreads();
  }
  EXPECT_LE(now, expected);
}

TEST_F(ThreadTest, TerminateIsSeenByTheBody) {
  auto thread = MakeThread<LambdaThread>([](LambdaThread& self) {
    while (!self.Terminated()) std::this_thread::yield();
  });
  thread->Start();
  EXPECT_FALSE(thread->WaitFor(1));
  thread->Terminate();
  EXPECT_TRUE(thread->Terminated());
  EXPECT_TRUE(thread->WaitFor(kBound));
}

}  // namespace
}  // namespace norvex
