#pragma once

// Worker threads. A TThread is always held by a std::shared_ptr (create it
// with MakeThread). It is created suspended and started once with Start (or
// with its first Resume). A running thread keeps itself alive; when Execute
// returns and the thread has an OnTerminate, an end notification that holds
// a shared_ptr to the object is posted to the main loop once the OS thread
// has taken its last step for the body (a moment after the body ended, its
// OS thread back in the cache); it runs OnTerminate. No thread object is
// destroyed while its thread runs.
//
// With no main loop installed when the body ends, the end handling runs on
// the ending thread itself: OnTerminate is called there, right after
// Execute. A thread without OnTerminate posts nothing. In both cases, when
// the ending thread held the last reference, the object is destroyed there.
//
// Bodies run on OS threads of a process-wide cache: Start takes an idle one
// (or makes one when none is idle; a thread never started holds none), and
// a body that ends hands its OS thread back instead of ending it. Idle OS
// threads beyond kIdleThreadsKept end after kIdleThreadExpiryMs without a
// body. State that code keeps per OS thread and that must not pass from one
// body to the next compares ThreadBodyNumber().
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace norvex {

class TThread : public std::enable_shared_from_this<TThread> {
 public:
  TThread();
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Starts the body; a second call does nothing. Raises EInvalidOperation
  // when the object is not held by a std::shared_ptr.
  void Start();
  // Start as the calling body's last act: on a thread body, the new body is
  // started now (it counts as live at once) but runs on the caller's own OS
  // thread as soon as the caller's body has ended and its end is handled,
  // so no idle OS thread is woken and none is switched to; anywhere else,
  // or when the caller already has one waiting so, as Start. Both objects
  // keep their own lifetimes and end notifications.
  void StartAfterThisBody();
  // Start for a short body (a request of many, each done in a moment): while
  // OS threads of the cache run other such bodies, it waits in the cache's
  // queue for the first of them to end its body, which takes it up before
  // it would sleep, so that no idle OS thread is woken for it. It goes to
  // an idle OS thread (or a new one) once the queue holds two bodies for
  // each thread running one, once the queue's head has waited 5 ms (looked
  // at by HandOverdueQueued only), or at HandAllQueued. It counts as live from the call on; it keeps its own
  // object and end notification. Raises as Start when an OS thread is
  // needed and none can be made.
  void StartQueued();
  // Hands the queued bodies that have waited their bound to OS threads of
  // their own; true when bodies are still queued. A thread that starts
  // queued bodies calls it from time to time while any are, so that a
  // queue behind bodies that wait for long keeps moving; cheap when none is.
  static bool HandOverdueQueued();
  // Every queued body to an OS thread of its own (the last starter ends).
  static void HandAllQueued();
  bool Started() const;

  // True while the body cannot run on its own: not started yet, or waiting
  // in SuspendSelf for a permit.
  bool Suspended() const;

  // Asks the body to stop; it polls Terminated(). A thread told to stop never
  // waits in SuspendSelf: a wait in progress ends, later ones return at once.
  void Terminate();
  bool Terminated() const;

  // Gives the thread the permit to leave SuspendSelf (or to pass its next
  // SuspendSelf at once): a Resume is never lost, but permits are not
  // counted, so several Resumes before the next SuspendSelf let that one
  // pass and no other. On a thread that was never started, Resume starts it
  // (as the classic resume of a thread created suspended) and leaves no
  // permit.
  void Resume();

  // True once Execute has returned (or thrown).
  bool Finished() const;

  // Waits at most the bound for the body to end; true when it has ended.
  // On the thread itself it does not wait.
  bool WaitFor(uint32_t milliseconds);

  // Runs on the main loop after the body ended (see above). Set it before Start.
  void SetOnTerminate(std::function<void(const std::shared_ptr<TThread>&)> handler);

  // How the system schedules the body. A batch body (work of many short
  // threads, where throughput counts and a few milliseconds do not) never
  // takes the processor from the thread that woke it: it waits for that
  // one's turn to end, or runs on an idle processor (SCHED_BATCH). Threads
  // that pace others (the broker reader and writer) stay interactive, the
  // default. Set it before Start; where the system refuses it, the body runs
  // as an interactive one.
  enum class Scheduling { Interactive, Batch };
  void SetScheduling(Scheduling scheduling);

  // The exception that escaped Execute (caught, so the process goes on), or
  // nullptr. Without a main loop, one that escaped OnTerminate is kept here
  // too when Execute had none.
  std::exception_ptr FatalException() const;
  // Its text: "<class name>: <message>", or empty when there is none.
  std::string FatalExceptionMessage() const;

  // The number of thread bodies started and not yet finished, process-wide.
  // A thread counts from Start until its OS thread has done its last step
  // (end handling and, when it was the last owner, the object's destructor)
  // and is back in the cache.
  static int LiveCount();
  // Waits at most the bound until LiveCount() is 0; true when it is.
  static bool WaitForAll(uint32_t milliseconds);

 protected:
  virtual void Execute() = 0;
  // Blocks until a Resume permit is there, consuming it, or until the thread
  // is told to stop.
  void SuspendSelf();
  // As SuspendSelf, bounded; true when a permit was consumed.
  bool SuspendSelfFor(uint32_t milliseconds);

 private:
  struct LastStep;
  static void ThreadMain(const std::shared_ptr<TThread>& self);
  static void HandedBack(LastStep& lastStep);
  void Launch(bool asResume, bool afterThisBody = false, bool queued = false);
  void RunBody();
  // OnTerminate on the ending thread; what escapes it is kept as the fatal exception.
  void EndHere(const std::shared_ptr<TThread>& self);
  void RunOnTerminate(const std::shared_ptr<TThread>& self);
  bool WaitPermit(const uint32_t* milliseconds);

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::thread::id bodyThread_;           // the OS thread running the body; guarded by mutex_
  std::shared_ptr<LastStep> lastStep_;   // set at Start; guarded by mutex_
  bool started_ = false;
  bool finished_ = false;
  bool waitingForPermit_ = false;
  bool permit_ = false;
  std::atomic<bool> terminated_{false};
  Scheduling scheduling_ = Scheduling::Interactive;  // set before Start
  std::function<void(const std::shared_ptr<TThread>&)> onTerminate_;
  std::exception_ptr fatal_;
};

// Idle OS threads the cache keeps however long they wait, and how long the
// others wait for a body before they end.
inline constexpr int kIdleThreadsKept = 8;
inline constexpr uint32_t kIdleThreadExpiryMs = 5000;

// A number for the body running on the calling OS thread: it changes each
// time a cached OS thread takes up another body, and is 0 on a thread that
// runs no TThread body (the main thread, a std::thread).
uint64_t ThreadBodyNumber();

template <class T, class... Args>
std::shared_ptr<T> MakeThread(Args&&... args) {
  return std::make_shared<T>(std::forward<Args>(args)...);
}

}  // namespace norvex
