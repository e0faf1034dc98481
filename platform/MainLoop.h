#pragma once

// The main thread's event loop behind a small interface. The programs use
// Qt's loop; the tests use RealTimeLoop or VirtualClockLoop.
//
// Timers have the classic form-timer semantics: a timer ticks every Interval
// ms while Enabled; enabling it, or changing its interval or its handler
// while enabled, starts a fresh interval from now; a handler is never re-entered (a tick
// that falls due while the handler runs, for example inside
// ProcessMessages, is not delivered then); a tick that is late by several
// intervals is one tick, and the next one is due an interval after it ran.
// Disabling a timer, or destroying it, inside its own handler is allowed.
// An interval of 0 never ticks. Timers are made and changed on the main
// thread only; RealTimeLoop and VirtualClockLoop raise EInvalidOperation
// when one of their main-thread operations is called from another thread.
//
// Every loop builds on one timer core (platform/LoopCore.h), and one table
// of timer cases runs against each (tests/support/LoopDriver.h).
//
// No exception leaves a loop: each posted task and each tick runs under a
// catch that hands what escaped it to the loop's exception handler, and the
// loop goes on with the next event. The default handler writes one line to
// stderr; the controller installs its exception sink in its place.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

#include "platform/Clock.h"

namespace norvex {

class ITimer {
 public:
  virtual ~ITimer() = default;
  virtual void SetInterval(uint32_t milliseconds) = 0;
  virtual uint32_t Interval() const = 0;
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool Enabled() const = 0;
  virtual void SetOnTimer(std::function<void()> handler) = 0;
};

class IMainLoop {
 public:
  virtual ~IMainLoop() = default;
  // Queues a task to run on the main thread; safe from any thread. Tasks run
  // in the order they were posted.
  virtual void Post(std::function<void()> task) = 0;
  // A new timer, disabled, interval 1000 ms. Main thread only.
  virtual std::unique_ptr<ITimer> CreateTimer() = 0;
  // Serves the events pending right now (posted tasks, due timers) once and
  // returns; re-entrant. Main thread only.
  virtual void ProcessMessages() = 0;
  virtual bool IsMainThread() const = 0;

  using ExceptionHandler = std::function<void(std::exception_ptr)>;
  // Replaces the handler that receives what escapes a task or a tick;
  // an empty handler restores the default. Main thread only.
  virtual void SetExceptionHandler(ExceptionHandler handler) = 0;
};

// The process's main loop; nullptr until one is installed. The loop itself
// stays owned by whoever installed it.
IMainLoop* GetMainLoop();
void SetMainLoop(IMainLoop* loop);

// True on the thread of the installed main loop; false when none is installed.
bool IsMainThread();

// Posts to the installed loop; false (and the task dropped) when none is
// installed. The loop's Post runs outside every lock of the installation, so
// a Post that runs or destroys the task may reach the installed loop again.
// SetMainLoop, and a loop that uninstalls itself when it is destroyed while
// installed, wait until the posts and IsMainThread calls in progress on the
// loop they replace have returned: a loop is never reached once it is gone.
bool PostToMainLoop(std::function<void()> task);

// A real-time loop: the thread that constructs it is its main thread. Its
// timers run on the installed clock (GetClock), so a test that installs a
// ManualClock moves them by hand; the bounds of Run and RunUntil are real time.
class RealTimeLoop : public IMainLoop {
 public:
  RealTimeLoop();
  ~RealTimeLoop() override;
  void Post(std::function<void()> task) override;
  std::unique_ptr<ITimer> CreateTimer() override;
  void ProcessMessages() override;
  bool IsMainThread() const override;
  void SetExceptionHandler(ExceptionHandler handler) override;

  // Serves events until Quit (from any thread, or a task) or until the bound
  // has passed; returns true when Quit ended it.
  bool Run(uint32_t maxMilliseconds = UINT32_MAX);
  // Serves events until the predicate holds or the bound passes; returns the
  // predicate's last value.
  bool RunUntil(const std::function<bool()>& predicate, uint32_t maxMilliseconds);
  void Quit();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// A loop on a virtual clock for deterministic tests: nothing happens until
// Advance moves the clock; due timers and posted tasks then run in order of
// their due time (posted tasks are due at once).
class VirtualClockLoop : public IMainLoop {
 public:
  // The wall time of the loop's clock at NowMs() 0 (default 15/06/2026 12:00).
  explicit VirtualClockLoop(TDateTime wallStart = 46188.5);
  ~VirtualClockLoop() override;
  void Post(std::function<void()> task) override;
  std::unique_ptr<ITimer> CreateTimer() override;
  void ProcessMessages() override;
  bool IsMainThread() const override;
  void SetExceptionHandler(ExceptionHandler handler) override;

  // Moves the virtual clock forward, running everything that falls due on
  // the way at its own moment. Tasks posted meanwhile are due at once, so a
  // task that keeps posting itself keeps the clock where it is.
  void Advance(uint64_t milliseconds);
  uint64_t NowMs() const;

  // The loop's clock: its ticks are NowMs(), its wall time moves with them.
  // Install it (ScopedClock) so every layer reads the loop's time.
  const IClock& Clock() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace norvex
