/*
 * Runs posted tasks and timer handlers for a loop and reports what they throw. Post and SetQuit
 * hand over state under mutex_ and wake WaitForWork; timer slots and the exception handler are
 * used without that lock and belong to the main thread. Tasks and timers both carry a due time and
 * a number from nextOrder_, so the two kinds can be merged in one order. Task and timer handlers
 * alike run through Guarded, outside the lock.
 */
#include "platform/LoopCore.h"

#include <algorithm>
#include <limits>
#include <string>

#include "platform/Exceptions.h"
#include "platform/System.h"

namespace norvex::loopcore {

// Rethrows the error to learn its type; the outer try keeps a failed allocation from ending the
// process through noexcept.
void WriteUnhandledLine(const std::exception_ptr& error) noexcept {
  try {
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
  } catch (...) {
    // Not even the line could be built (no memory): nothing more to do.
  }
}

Core::Core(const char* loopName) : mainThread_(std::this_thread::get_id()), loopName_(loopName) {}

void Core::RequireMainThread(const char* operation) const {
  if (!OnMainThread()) {
    throw EInvalidOperation(std::string(loopName_) + "." + operation + ": only on the loop's main thread");
  }
}

// --- posted tasks ------------------------------------------------------------

void Core::Post(std::function<void()> task) {
  if (!task) return;  // an empty task could only fail when it runs
  {
    std::lock_guard lock(mutex_);
    // Numbered under the lock, so queue order is also seq order and checking the front task
    // against a limit is enough.
    tasks_.push_back({nextTaskSeq_++, Now(), nextOrder_++, std::move(task)});
  }
  wake_.notify_all();
}

// The number the next post will get. With a limit of 5, tasks 3 and 4 still run, while one they
// post gets 5 or more and waits for a later pass.
uint64_t Core::TaskLimit() {
  std::lock_guard lock(mutex_);
  return nextTaskSeq_;
}

// On false, due and order are left as they were.
bool Core::FrontTask(uint64_t limit, uint64_t& due, uint64_t& order) {
  std::lock_guard lock(mutex_);
  if (tasks_.empty() || tasks_.front().seq >= limit) return false;
  due = tasks_.front().due;
  order = tasks_.front().order;
  return true;
}

bool Core::RunOneTask(uint64_t limit) {
  std::function<void()> run;
  {
    std::lock_guard lock(mutex_);
    if (tasks_.empty() || tasks_.front().seq >= limit) return false;
    // Taken off the queue before it runs, so the task can post, or run further tasks, without
    // meeting itself or the held lock.
    run = std::move(tasks_.front().run);
    tasks_.pop_front();
  }
  Guarded(run);
  return true;
}

bool Core::HasTasks() {
  std::lock_guard lock(mutex_);
  return !tasks_.empty();
}

void Core::DropTasks() {
  // Outlives the lock's scope: destroying a task may run destructors of what it captured, and one
  // that posts would deadlock on mutex_.
  std::deque<PostedTask> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(tasks_);
  }
}

// --- exceptions --------------------------------------------------------------

void Core::SetExceptionHandler(IMainLoop::ExceptionHandler handler) {
  RequireMainThread("SetExceptionHandler");
  handler_ = handler ? std::make_shared<const IMainLoop::ExceptionHandler>(std::move(handler)) : nullptr;
}

void Core::Guarded(const std::function<void()>& work) {
  try {
    work();
  } catch (...) {
    // This copy keeps the handler alive if it installs another one while it runs.
    std::shared_ptr<const IMainLoop::ExceptionHandler> handler = handler_;
    std::exception_ptr error = std::current_exception();
    if (handler) {
      try {
        (*handler)(error);
        return;
      } catch (...) {
        // An exception from the handler takes the place of the first one, and only it is written.
        error = std::current_exception();
      }
    }
    WriteUnhandledLine(error);
  }
}

// --- timers ------------------------------------------------------------------

void Core::AddTimer(const std::shared_ptr<TimerSlot>& slot) { timers_.push_back(slot); }

void Core::RemoveTimer(const TimerSlot* slot) {
  timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [slot](const auto& t) { return t.get() == slot; }),
                timers_.end());
}

void Core::Arm(TimerSlot& slot) {
  const uint64_t now = Now();
  const uint64_t limit = std::numeric_limits<uint64_t>::max();
  // Stops at the maximum instead of wrapping round, which would make the timer due at once.
  slot.due = now > limit - slot.interval ? limit : now + slot.interval;
  {
    // Other threads draw from the same counter in Post.
    std::lock_guard lock(mutex_);
    slot.order = nextOrder_++;
  }
  TimersChanged();
}

// The earliest due time wins, then the lower order: of two timers due at 100, the one armed first.
// A slot whose handler is running is passed over.
std::shared_ptr<TimerSlot> Core::EarliestDueTimer(uint64_t at) const {
  std::shared_ptr<TimerSlot> best;
  for (const auto& t : timers_) {
    if (!t->enabled || t->interval == 0 || t->inHandler || t->due > at) continue;
    if (!best || t->due < best->due || (t->due == best->due && t->order < best->order)) best = t;
  }
  return best;
}

bool Core::NextTimerDue(uint64_t& due) const {
  bool any = false;
  for (const auto& t : timers_) {
    if (!t->enabled || t->interval == 0 || t->inHandler) continue;
    if (!any || t->due < due) due = t->due;
    any = true;
  }
  return any;
}

// The slot is held by value, so a handler may destroy its own Timer.
void Core::Fire(std::shared_ptr<TimerSlot> slot) {
  Arm(*slot);  // the next tick is due an interval after this one ran
  std::shared_ptr<const std::function<void()>> handler = slot->handler;
  if (!handler) return;
  // Keeps a loop run from inside the handler from firing the same timer again; the destructor
  // clears the mark on every way out.
  struct InHandler {
    TimerSlot& slot;
    explicit InHandler(TimerSlot& s) : slot(s) { slot.inHandler = true; }
    ~InHandler() { slot.inHandler = false; }
  } guard(*slot);
  Guarded(*handler);
}

// Ends because each firing re-arms its timer past the fixed time, given that Now() has reached it.
void Core::FireDueTimers(uint64_t at) {
  while (auto timer = EarliestDueTimer(at)) Fire(std::move(timer));
}

// --- blocking ----------------------------------------------------------------

void Core::WaitForWork(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  // The condition is checked before sleeping, so a post or quit that came earlier is not missed.
  wake_.wait_for(lock, duration, [&] { return !tasks_.empty() || quit_; });
}

void Core::SetQuit() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
}

// Reading clears the request, so one SetQuit is seen by one caller.
bool Core::TakeQuit() {
  std::lock_guard lock(mutex_);
  const bool was = quit_;
  quit_ = false;
  return was;
}

// --- Timer -------------------------------------------------------------------

Timer::Timer(std::shared_ptr<Core> core) : core_(std::move(core)), slot_(std::make_shared<TimerSlot>()) {
  core_->AddTimer(slot_);
}

Timer::~Timer() {
  // Fire may still hold the slot after this object is gone.
  slot_->enabled = false;
  core_->RemoveTimer(slot_.get());
}

void Timer::SetInterval(uint32_t milliseconds) {
  core_->RequireMainThread("Timer.SetInterval");
  // Setting the same interval again leaves the running countdown alone.
  if (milliseconds == slot_->interval) return;
  slot_->interval = milliseconds;
  if (slot_->enabled) core_->Arm(*slot_);
}

uint32_t Timer::Interval() const { return slot_->interval; }

void Timer::SetEnabled(bool enabled) {
  core_->RequireMainThread("Timer.SetEnabled");
  if (enabled == slot_->enabled) return;
  slot_->enabled = enabled;
  if (enabled) core_->Arm(*slot_);
}

bool Timer::Enabled() const { return slot_->enabled; }

void Timer::SetOnTimer(std::function<void()> handler) {
  core_->RequireMainThread("Timer.SetOnTimer");
  slot_->handler = handler ? std::make_shared<const std::function<void()>>(std::move(handler)) : nullptr;
  // A new handler waits a full interval, even if the old one was nearly due.
  if (slot_->enabled) core_->Arm(*slot_);
}

}  // namespace norvex::loopcore
