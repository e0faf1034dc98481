#pragma once

// Worker threads. A TThread is always held by a std::shared_ptr (create it
// with MakeThread). It is created suspended and started once with Start. A
// running thread keeps itself alive; when Execute returns, an end
// notification that holds a shared_ptr to the object is posted to the main
// loop: it joins the OS thread (which has finished its body) and then runs
// OnTerminate. No thread object is destroyed while its thread runs.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace norvex {

class TThread : public std::enable_shared_from_this<TThread> {
 public:
  TThread();
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Starts the body; a second call does nothing.
  void Start();
  bool Started() const;

  // Asks the body to stop; it polls Terminated().
  void Terminate();
  bool Terminated() const;

  // Gives the thread one permit to leave SuspendSelf (or to pass its next
  // SuspendSelf at once): a Resume is never lost.
  void Resume();

  // True once Execute has returned (or thrown).
  bool Finished() const;

  // Waits at most the bound for the body to end; true when it has ended.
  bool WaitFor(uint32_t milliseconds);

  // Runs on the main loop after the body ended (see above). Set it before Start.
  void SetOnTerminate(std::function<void(const std::shared_ptr<TThread>&)> handler);

  // The number of thread bodies started and not yet finished, process-wide.
  static int LiveCount();
  // Waits at most the bound until LiveCount() is 0; true when it is.
  static bool WaitForAll(uint32_t milliseconds);

 protected:
  virtual void Execute() = 0;
  // Blocks until a Resume permit is there, consuming it.
  void SuspendSelf();
  // As SuspendSelf, bounded; true when a permit was consumed.
  bool SuspendSelfFor(uint32_t milliseconds);

 private:
  void Run();

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::thread thread_;
  bool started_ = false;
  bool finished_ = false;
  int permits_ = 0;
  std::atomic<bool> terminated_{false};
  std::function<void(const std::shared_ptr<TThread>&)> onTerminate_;
  std::shared_ptr<TThread> self_;  // keeps the object alive while its body runs
};

template <class T, class... Args>
std::shared_ptr<T> MakeThread(Args&&... args) {
  return std::make_shared<T>(std::forward<Args>(args)...);
}

}  // namespace norvex
