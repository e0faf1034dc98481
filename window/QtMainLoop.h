#pragma once

// The main loop of the programs: the shared timer core and task queue
// (platform/LoopCore.h) served from Qt's event loop. Qt only wakes the core:
// one precise single-shot QTimer stands for the next tick of all the core's
// timers, and one posted event stands for a batch of posted tasks (a Post
// that finds the queue's wake-up already on its way adds none). The timers
// keep the core's form-timer semantics and run on the installed clock.
//
// The thread that makes the loop is its main thread; a QCoreApplication must
// exist then and outlive the loop. Destroying the loop uninstalls it (when
// installed), stops its Qt objects and drops the pending tasks; a task
// posted afterwards is dropped.
#include <functional>
#include <memory>

#include "platform/MainLoop.h"

namespace norvex::janela {

class TQtMainLoop : public IMainLoop {
 public:
  TQtMainLoop();
  ~TQtMainLoop() override;
  TQtMainLoop(const TQtMainLoop&) = delete;
  TQtMainLoop& operator=(const TQtMainLoop&) = delete;

  void Post(std::function<void()> task) override;
  std::unique_ptr<ITimer> CreateTimer() override;
  // The posted tasks and due ticks of this moment, and Qt's pending events
  // (input, painting, a modal box's buttons); re-entrant, a running timer
  // handler is not entered again.
  void ProcessMessages() override;
  bool IsMainThread() const override;
  void SetExceptionHandler(ExceptionHandler handler) override;

  // Runs a widget handler under the loop's catch: what escapes it goes to
  // the exception handler, never into Qt. Main thread.
  void Guardado(const std::function<void()>& trabalho);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace norvex::janela
