#pragma once

// What every main loop shares: the queue of posted tasks (any thread), the
// timers with their form-timer semantics (main thread only) and the catch
// that hands what escapes a task or a tick to the loop's exception handler.
// A loop derives its state from Core, supplies the clock its timers run on
// (Now) and decides when to serve: RealTimeLoop and VirtualClockLoop do, and
// a loop over another event loop (Qt's) does the same with Core's parts.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/MainLoop.h"

namespace norvex::loopcore {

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

// The default exception handler: one line on stderr.
void WriteUnhandledLine(const std::exception_ptr& error) noexcept;

class Core {
 public:
  // The thread that constructs the core is the loop's main thread.
  explicit Core(const char* loopName);
  virtual ~Core() = default;
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // The loop's clock in milliseconds; timers and task due times run on it.
  virtual uint64_t Now() const = 0;

  // Called on the main thread whenever a timer's next due time changed, so
  // a loop that sleeps until the next tick can wake up earlier.
  virtual void TimersChanged() {}

  bool OnMainThread() const { return std::this_thread::get_id() == mainThread_; }
  // Raises EInvalidOperation "<loop>.<operation>: only on the loop's main thread".
  void RequireMainThread(const char* operation) const;

  // --- posted tasks (any thread) ---

  // Queues a task, due now; an empty task is dropped.
  void Post(std::function<void()> task);
  // The tasks posted from now on are not part of a serve that starts now.
  uint64_t TaskLimit();
  // The due time and order of the oldest pending task posted before limit.
  bool FrontTask(uint64_t limit, uint64_t& due, uint64_t& order);
  // Runs the oldest pending task posted before limit, outside the lock.
  bool RunOneTask(uint64_t limit);
  bool HasTasks();
  // Drops the pending tasks; what they hold is released outside the lock.
  void DropTasks();

  // --- exceptions (main thread) ---

  void SetExceptionHandler(IMainLoop::ExceptionHandler handler);
  // Runs one task or tick; what escapes it goes to the handler, never out
  // of the loop. A handler that throws itself falls back to the default line.
  void Guarded(const std::function<void()>& work);

  // --- timers (main thread) ---

  void AddTimer(const std::shared_ptr<TimerSlot>& slot);
  void RemoveTimer(const TimerSlot* slot);
  // The next tick is due an interval from now.
  void Arm(TimerSlot& slot);
  // The earliest timer that may tick at `at`; a handler that is running is
  // never re-entered.
  std::shared_ptr<TimerSlot> EarliestDueTimer(uint64_t at) const;
  // The due time of the next tick that could be delivered, if any.
  bool NextTimerDue(uint64_t& due) const;
  // Delivers one tick. The slot and the handler are held by copies, so the
  // handler may disable or destroy its own timer.
  void Fire(std::shared_ptr<TimerSlot> slot);
  // Every tick due at `at`, earliest first.
  void FireDueTimers(uint64_t at);

  // --- blocking (for a loop that owns its thread's waiting) ---

  // Waits until a task is pending, the quit flag is set, or the duration
  // has passed.
  void WaitForWork(std::chrono::milliseconds duration);
  void SetQuit();
  // The quit flag, cleared.
  bool TakeQuit();

 private:
  const std::thread::id mainThread_;
  const char* loopName_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool quit_ = false;             // guarded by mutex_
  std::deque<PostedTask> tasks_;  // guarded by mutex_
  uint64_t nextTaskSeq_ = 0;      // guarded by mutex_
  uint64_t nextOrder_ = 0;        // guarded by mutex_
  std::vector<std::shared_ptr<TimerSlot>> timers_;              // main thread only
  std::shared_ptr<const IMainLoop::ExceptionHandler> handler_;  // main thread only
};

// The ITimer a Core hands out.
class Timer : public ITimer {
 public:
  explicit Timer(std::shared_ptr<Core> core);
  ~Timer() override;

  void SetInterval(uint32_t milliseconds) override;
  uint32_t Interval() const override;
  void SetEnabled(bool enabled) override;
  bool Enabled() const override;
  // On an enabled timer this starts a fresh interval, as the classic timer does.
  void SetOnTimer(std::function<void()> handler) override;

 private:
  std::shared_ptr<Core> core_;
  std::shared_ptr<TimerSlot> slot_;
};

}  // namespace norvex::loopcore
