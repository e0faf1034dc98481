#include "platform/MainLoop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/LoopCore.h"

namespace norvex {

// ---------------------------------------------------------------------------
// The installed loop. Callers reach it outside the lock (a loop's Post may
// run or destroy a task whose code asks IsMainThread again), so each
// installation counts the calls in progress on it, and replacing it waits
// until none is left: after SetMainLoop returns, nothing reaches the loop it
// replaced, and its owner may destroy it. Those calls are the loops' own
// Post and IsMainThread, which take no lock but the loop's own queue lock.
// Nothing here is ever destroyed: worker threads may still post while the
// process winds down.

namespace {

struct Installation {
  IMainLoop* loop = nullptr;
  int calls = 0;  // calls in progress on the loop; guarded by the registry's mutex
};

struct Registry {
  std::mutex mutex;
  std::condition_variable callEnded;
  std::shared_ptr<Installation> current = std::make_shared<Installation>();  // guarded by mutex
};

Registry& Installed() {
  static auto* registry = new Registry;
  return *registry;
}

// The installations the calling thread is inside (a task run by a Post may
// reach the loop again); a thread never waits for its own calls.
thread_local std::vector<const Installation*> callsOfThisThread;

// Runs `call` on the installed loop outside the registry's lock; false when
// none is installed.
template <class Call>
bool WithInstalledLoop(Call&& call) {
  Registry& registry = Installed();
  std::shared_ptr<Installation> installation;
  {
    std::lock_guard lock(registry.mutex);
    if (registry.current->loop == nullptr) return false;
    installation = registry.current;
    ++installation->calls;
  }
  callsOfThisThread.push_back(installation.get());
  struct End {
    Registry& registry;
    Installation& installation;
    ~End() {
      callsOfThisThread.pop_back();
      {
        std::lock_guard lock(registry.mutex);
        --installation.calls;
      }
      registry.callEnded.notify_all();
    }
  } end{registry, *installation};
  call(*installation->loop);
  return true;
}

// Installs `loop` (when `only` is null or is the loop installed now) and
// waits until the calls on the replaced installation have ended.
void Replace(IMainLoop* loop, const IMainLoop* only) {
  Registry& registry = Installed();
  std::unique_lock lock(registry.mutex);
  if (only != nullptr && registry.current->loop != only) return;
  std::shared_ptr<Installation> replaced = std::exchange(registry.current, std::make_shared<Installation>());
  registry.current->loop = loop;
  const auto own = [&] {
    return static_cast<int>(std::count(callsOfThisThread.begin(), callsOfThisThread.end(), replaced.get()));
  };
  // Unbounded on purpose: each call it waits for is a Post or an
  // IsMainThread in progress, which never blocks, and returning earlier
  // would let the owner destroy a loop that is still being called.
  registry.callEnded.wait(lock, [&] { return replaced->calls == own(); });
}

void UninstallIfInstalled(IMainLoop* loop) { Replace(nullptr, loop); }

}  // namespace

IMainLoop* GetMainLoop() {
  Registry& registry = Installed();
  std::lock_guard lock(registry.mutex);
  return registry.current->loop;
}

void SetMainLoop(IMainLoop* loop) { Replace(loop, nullptr); }

bool IsMainThread() {
  bool isMain = false;
  WithInstalledLoop([&](IMainLoop& loop) { isMain = loop.IsMainThread(); });
  return isMain;
}

bool PostToMainLoop(std::function<void()> task) {
  return WithInstalledLoop([&](IMainLoop& loop) { loop.Post(std::move(task)); });
}

// ---------------------------------------------------------------------------
// RealTimeLoop: its timers run on the installed clock (GetClock); Run and
// RunUntil measure their bounds in real time, so a test that installs a
// clock of its own never keeps them from ending.

namespace {

using Steady = std::chrono::steady_clock;

uint64_t RealMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now().time_since_epoch()).count());
}

}  // namespace

struct RealTimeLoop::State : loopcore::Core {
  State() : Core("RealTimeLoop") {}
  uint64_t Now() const override { return GetClock().TickMs(); }
};

namespace {

// How long Run and RunUntil may sleep before they look again: until the next
// tick, the bound, and for RunUntil a short poll, since its predicate may be
// made true by another thread without a post.
std::chrono::milliseconds SleepBefore(const loopcore::Core& core, uint64_t deadline, uint64_t poll) {
  const uint64_t real = RealMs();
  uint64_t span = deadline > real ? deadline - real : 0;
  uint64_t due = 0;
  if (core.NextTimerDue(due)) {
    const uint64_t now = core.Now();
    span = std::min(span, due > now ? due - now : 0);
  }
  return std::chrono::milliseconds(std::min(span, poll));
}

uint64_t DeadlineAfter(uint32_t milliseconds) { return RealMs() + milliseconds; }

}  // namespace

RealTimeLoop::RealTimeLoop() : state_(std::make_shared<State>()) {}

RealTimeLoop::~RealTimeLoop() {
  UninstallIfInstalled(this);
  state_->DropTasks();
}

void RealTimeLoop::Post(std::function<void()> task) { state_->Post(std::move(task)); }

std::unique_ptr<ITimer> RealTimeLoop::CreateTimer() {
  state_->RequireMainThread("CreateTimer");
  return std::make_unique<loopcore::Timer>(state_);
}

void RealTimeLoop::ProcessMessages() {
  state_->RequireMainThread("ProcessMessages");
  const uint64_t limit = state_->TaskLimit();
  while (state_->RunOneTask(limit)) {
  }
  state_->FireDueTimers(state_->Now());
}

bool RealTimeLoop::IsMainThread() const { return state_->OnMainThread(); }

void RealTimeLoop::SetExceptionHandler(ExceptionHandler handler) { state_->SetExceptionHandler(std::move(handler)); }

bool RealTimeLoop::Run(uint32_t maxMilliseconds) {
  state_->RequireMainThread("Run");
  const uint64_t deadline = DeadlineAfter(maxMilliseconds);
  for (;;) {
    ProcessMessages();
    if (state_->TakeQuit()) return true;
    if (RealMs() >= deadline) return false;
    state_->WaitForWork(SleepBefore(*state_, deadline, std::numeric_limits<uint64_t>::max()));
  }
}

bool RealTimeLoop::RunUntil(const std::function<bool()>& predicate, uint32_t maxMilliseconds) {
  state_->RequireMainThread("RunUntil");
  const uint64_t deadline = DeadlineAfter(maxMilliseconds);
  for (;;) {
    ProcessMessages();
    if (predicate()) return true;
    if (RealMs() >= deadline) return false;
    state_->WaitForWork(SleepBefore(*state_, deadline, 5));
  }
}

void RealTimeLoop::Quit() { state_->SetQuit(); }

// ---------------------------------------------------------------------------
// VirtualClockLoop

struct VirtualClockLoop::State : loopcore::Core {
  explicit State(TDateTime start) : Core("VirtualClockLoop"), clock(*this, start) {}
  uint64_t Now() const override { return now.load(); }

  struct LoopClock : IClock {
    LoopClock(const State& s, TDateTime start) : state(s), wallStart(start) {}
    TDateTime Now() const override { return wallStart + static_cast<double>(state.now.load()) / kMSecsPerDay; }
    uint64_t TickMs() const override { return state.now.load(); }
    const State& state;
    const TDateTime wallStart;
  };

  void MoveTo(uint64_t moment) {
    if (moment > now.load()) now.store(moment);
  }

  // Runs the earliest event that falls due by `upTo`: a task posted before
  // taskLimit or a timer tick, by due time and then by the order in which
  // they were scheduled. The clock moves to the event's own moment first.
  bool RunNextEvent(uint64_t upTo, uint64_t taskLimit) {
    uint64_t taskDue = 0, taskOrder = 0;
    bool haveTask = FrontTask(taskLimit, taskDue, taskOrder);
    std::shared_ptr<loopcore::TimerSlot> timer = EarliestDueTimer(upTo);
    if (!haveTask && !timer) return false;
    bool taskFirst = haveTask && (!timer || taskDue < timer->due || (taskDue == timer->due && taskOrder < timer->order));
    if (taskFirst) {
      MoveTo(taskDue);
      return RunOneTask(taskLimit);
    }
    MoveTo(timer->due);
    Fire(std::move(timer));
    return true;
  }

  std::atomic<uint64_t> now{0};  // written on the main thread, read by Post and the clock
  const LoopClock clock;
};

VirtualClockLoop::VirtualClockLoop(TDateTime wallStart) : state_(std::make_shared<State>(wallStart)) {}

VirtualClockLoop::~VirtualClockLoop() {
  UninstallIfInstalled(this);
  state_->DropTasks();
}

void VirtualClockLoop::Post(std::function<void()> task) { state_->Post(std::move(task)); }

std::unique_ptr<ITimer> VirtualClockLoop::CreateTimer() {
  state_->RequireMainThread("CreateTimer");
  return std::make_unique<loopcore::Timer>(state_);
}

void VirtualClockLoop::ProcessMessages() {
  state_->RequireMainThread("ProcessMessages");
  uint64_t limit = state_->TaskLimit();
  const uint64_t at = state_->Now();
  while (state_->RunNextEvent(at, limit)) {
  }
}

bool VirtualClockLoop::IsMainThread() const { return state_->OnMainThread(); }

void VirtualClockLoop::SetExceptionHandler(ExceptionHandler handler) { state_->SetExceptionHandler(std::move(handler)); }

void VirtualClockLoop::Advance(uint64_t milliseconds) {
  state_->RequireMainThread("Advance");
  uint64_t start = state_->Now();
  uint64_t max = std::numeric_limits<uint64_t>::max();
  uint64_t target = start > max - milliseconds ? max : start + milliseconds;
  while (state_->RunNextEvent(target, max)) {
  }
  state_->MoveTo(target);
}

uint64_t VirtualClockLoop::NowMs() const { return state_->Now(); }

const IClock& VirtualClockLoop::Clock() const { return state_->clock; }

}  // namespace norvex
