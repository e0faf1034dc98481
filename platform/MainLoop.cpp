#include "platform/MainLoop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/System.h"

namespace norvex {

// ---------------------------------------------------------------------------
// The installed loop. The mutex is never destroyed: worker threads may still
// post while the process winds down.

namespace {

std::mutex& InstalledMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

IMainLoop* installedLoop = nullptr;  // guarded by InstalledMutex()

void UninstallIfInstalled(IMainLoop* loop) {
  std::lock_guard lock(InstalledMutex());
  if (installedLoop == loop) installedLoop = nullptr;
}

}  // namespace

IMainLoop* GetMainLoop() {
  std::lock_guard lock(InstalledMutex());
  return installedLoop;
}

void SetMainLoop(IMainLoop* loop) {
  std::lock_guard lock(InstalledMutex());
  installedLoop = loop;
}

bool IsMainThread() {
  std::lock_guard lock(InstalledMutex());
  return installedLoop != nullptr && installedLoop->IsMainThread();
}

bool PostToMainLoop(std::function<void()> task) {
  std::lock_guard lock(InstalledMutex());
  if (installedLoop == nullptr) return false;
  installedLoop->Post(std::move(task));
  return true;
}

namespace {

// The default exception handler: one line on stderr.
void WriteDefaultLine(const std::exception_ptr& error) noexcept {
  std::string line = "Excecao nao tratada no laco principal: ";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    line += ExceptionClassName(e) + ": " + ExceptionMessage(e);
  } catch (...) {
    line += "excecao desconhecida";
  }
  line += "\n";
  WriteFully(2, line.data(), line.size());
}

}  // namespace

// ---------------------------------------------------------------------------
// What both loops of our own share: the queue of posted tasks (any thread)
// and the timers (main thread only), on a clock each loop supplies.

namespace loopcore {

struct TimerSlot {
  uint32_t interval = 1000;
  bool enabled = false;
  bool inHandler = false;
  uint64_t due = 0;
  uint64_t order = 0;  // when it was armed: breaks ties between equal due times
  std::shared_ptr<const std::function<void()>> handler;
};

struct PostedTask {
  uint64_t seq;
  uint64_t due;
  uint64_t order;
  std::function<void()> run;
};

class Core {
 public:
  explicit Core(const char* loopName) : mainThread_(std::this_thread::get_id()), loopName_(loopName) {}
  virtual ~Core() = default;
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  virtual uint64_t Now() const = 0;

  bool OnMainThread() const { return std::this_thread::get_id() == mainThread_; }

  void RequireMainThread(const char* operation) const {
    if (!OnMainThread()) {
      throw EInvalidOperation(std::string(loopName_) + "." + operation + ": only on the loop's main thread");
    }
  }

  void Post(std::function<void()> task) {
    if (!task) return;  // an empty task could only fail when it runs
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back({nextTaskSeq_++, Now(), nextOrder_++, std::move(task)});
    }
    wake_.notify_all();
  }

  // The tasks posted from now on are not part of a serve that starts now.
  uint64_t TaskLimit() {
    std::lock_guard lock(mutex_);
    return nextTaskSeq_;
  }

  // The due time and order of the oldest pending task posted before limit.
  bool FrontTask(uint64_t limit, uint64_t& due, uint64_t& order) {
    std::lock_guard lock(mutex_);
    if (tasks_.empty() || tasks_.front().seq >= limit) return false;
    due = tasks_.front().due;
    order = tasks_.front().order;
    return true;
  }

  // Runs the oldest pending task posted before limit, outside the lock.
  bool RunOneTask(uint64_t limit) {
    std::function<void()> run;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty() || tasks_.front().seq >= limit) return false;
      run = std::move(tasks_.front().run);
      tasks_.pop_front();
    }
    Guarded(run);
    return true;
  }

  // --- exceptions (main thread) ---

  void SetExceptionHandler(IMainLoop::ExceptionHandler handler) {
    RequireMainThread("SetExceptionHandler");
    handler_ = handler ? std::make_shared<const IMainLoop::ExceptionHandler>(std::move(handler)) : nullptr;
  }

  // Runs one task or tick; what escapes it goes to the handler, never out of
  // the loop. A handler that throws itself falls back to the default line.
  void Guarded(const std::function<void()>& work) {
    try {
      work();
    } catch (...) {
      std::shared_ptr<const IMainLoop::ExceptionHandler> handler = handler_;
      std::exception_ptr error = std::current_exception();
      if (handler) {
        try {
          (*handler)(error);
          return;
        } catch (...) {
          error = std::current_exception();
        }
      }
      WriteDefaultLine(error);
    }
  }

  // Drops the pending tasks; what they hold is released outside the lock.
  void DropTasks() {
    std::deque<PostedTask> dropped;
    {
      std::lock_guard lock(mutex_);
      dropped.swap(tasks_);
    }
  }

  // --- timers (main thread) ---

  void AddTimer(const std::shared_ptr<TimerSlot>& slot) { timers_.push_back(slot); }

  void RemoveTimer(const TimerSlot* slot) {
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [slot](const auto& t) { return t.get() == slot; }),
                  timers_.end());
  }

  void Arm(TimerSlot& slot) {
    uint64_t now = Now();
    uint64_t limit = std::numeric_limits<uint64_t>::max();
    slot.due = now > limit - slot.interval ? limit : now + slot.interval;
    std::lock_guard lock(mutex_);
    slot.order = nextOrder_++;
  }

  // The earliest timer that may tick at `at`; a handler that is running is
  // never re-entered.
  std::shared_ptr<TimerSlot> EarliestDueTimer(uint64_t at) const {
    std::shared_ptr<TimerSlot> best;
    for (const auto& t : timers_) {
      if (!t->enabled || t->interval == 0 || t->inHandler || t->due > at) continue;
      if (!best || t->due < best->due || (t->due == best->due && t->order < best->order)) best = t;
    }
    return best;
  }

  // The due time of the next tick that could be delivered, if any.
  bool NextTimerDue(uint64_t& due) const {
    bool any = false;
    for (const auto& t : timers_) {
      if (!t->enabled || t->interval == 0 || t->inHandler) continue;
      if (!any || t->due < due) due = t->due;
      any = true;
    }
    return any;
  }

  // Delivers one tick. The slot and the handler are held by copies, so the
  // handler may disable or destroy its own timer.
  void Fire(std::shared_ptr<TimerSlot> slot) {
    Arm(*slot);  // the next tick is due an interval after this one ran
    std::shared_ptr<const std::function<void()>> handler = slot->handler;
    if (!handler) return;
    struct InHandler {
      TimerSlot& slot;
      explicit InHandler(TimerSlot& s) : slot(s) { slot.inHandler = true; }
      ~InHandler() { slot.inHandler = false; }
    } guard(*slot);
    Guarded(*handler);
  }

  // For RealTimeLoop::Run and RunUntil: waits until a task is pending, Quit
  // was asked for, or the duration has passed.
  template <class Duration>
  void WaitForWork(Duration duration, const bool* quit) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, duration, [&] { return !tasks_.empty() || (quit != nullptr && *quit); });
  }

  void SetQuit(bool& quit, bool value) {
    {
      std::lock_guard lock(mutex_);
      quit = value;
    }
    wake_.notify_all();
  }

  bool TakeQuit(bool& quit) {
    std::lock_guard lock(mutex_);
    bool was = quit;
    quit = false;
    return was;
  }

 private:
  const std::thread::id mainThread_;
  const char* loopName_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<PostedTask> tasks_;  // guarded by mutex_
  uint64_t nextTaskSeq_ = 0;      // guarded by mutex_
  uint64_t nextOrder_ = 0;        // guarded by mutex_
  std::vector<std::shared_ptr<TimerSlot>> timers_;  // main thread only
  std::shared_ptr<const IMainLoop::ExceptionHandler> handler_;  // main thread only
};

class Timer : public ITimer {
 public:
  explicit Timer(std::shared_ptr<Core> core) : core_(std::move(core)), slot_(std::make_shared<TimerSlot>()) {
    core_->AddTimer(slot_);
  }

  ~Timer() override {
    slot_->enabled = false;
    core_->RemoveTimer(slot_.get());
  }

  void SetInterval(uint32_t milliseconds) override {
    core_->RequireMainThread("Timer.SetInterval");
    if (milliseconds == slot_->interval) return;
    slot_->interval = milliseconds;
    if (slot_->enabled) core_->Arm(*slot_);
  }

  uint32_t Interval() const override { return slot_->interval; }

  void SetEnabled(bool enabled) override {
    core_->RequireMainThread("Timer.SetEnabled");
    if (enabled == slot_->enabled) return;
    slot_->enabled = enabled;
    if (enabled) core_->Arm(*slot_);
  }

  bool Enabled() const override { return slot_->enabled; }

  void SetOnTimer(std::function<void()> handler) override {
    core_->RequireMainThread("Timer.SetOnTimer");
    slot_->handler = handler ? std::make_shared<const std::function<void()>>(std::move(handler)) : nullptr;
  }

 private:
  std::shared_ptr<Core> core_;
  std::shared_ptr<TimerSlot> slot_;
};

}  // namespace loopcore

// ---------------------------------------------------------------------------
// RealTimeLoop

struct RealTimeLoop::State : loopcore::Core {
  State() : Core("RealTimeLoop") {}
  uint64_t Now() const override {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
  }
  bool quit = false;  // guarded by the core's mutex (SetQuit / TakeQuit / WaitForWork)
};

namespace {

// How long Run and RunUntil may sleep before they look again: until the next
// tick, the bound, and for RunUntil a short poll, since its predicate may be
// made true by another thread without a post.
std::chrono::milliseconds SleepBefore(const loopcore::Core& core, uint64_t now, uint64_t deadline, uint64_t poll) {
  uint64_t until = deadline;
  uint64_t due = 0;
  if (core.NextTimerDue(due)) until = std::min(until, std::max(due, now));
  uint64_t span = until > now ? until - now : 0;
  return std::chrono::milliseconds(std::min(span, poll));
}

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
  uint64_t limit = state_->TaskLimit();
  while (state_->RunOneTask(limit)) {
  }
  uint64_t at = state_->Now();
  while (auto timer = state_->EarliestDueTimer(at)) state_->Fire(std::move(timer));
}

bool RealTimeLoop::IsMainThread() const { return state_->OnMainThread(); }

void RealTimeLoop::SetExceptionHandler(ExceptionHandler handler) { state_->SetExceptionHandler(std::move(handler)); }

bool RealTimeLoop::Run(uint32_t maxMilliseconds) {
  state_->RequireMainThread("Run");
  uint64_t deadline = state_->Now() + maxMilliseconds;
  for (;;) {
    ProcessMessages();
    if (state_->TakeQuit(state_->quit)) return true;
    uint64_t now = state_->Now();
    if (now >= deadline) return false;
    state_->WaitForWork(SleepBefore(*state_, now, deadline, std::numeric_limits<uint64_t>::max()), &state_->quit);
  }
}

bool RealTimeLoop::RunUntil(const std::function<bool()>& predicate, uint32_t maxMilliseconds) {
  state_->RequireMainThread("RunUntil");
  uint64_t deadline = state_->Now() + maxMilliseconds;
  for (;;) {
    ProcessMessages();
    if (predicate()) return true;
    uint64_t now = state_->Now();
    if (now >= deadline) return false;
    state_->WaitForWork(SleepBefore(*state_, now, deadline, 5), nullptr);
  }
}

void RealTimeLoop::Quit() { state_->SetQuit(state_->quit, true); }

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
  uint64_t at = state_->Now();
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
