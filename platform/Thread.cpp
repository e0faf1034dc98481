#include "platform/Thread.h"

#include <chrono>

#include "platform/Exceptions.h"
#include "platform/MainLoop.h"

namespace norvex {

namespace {

// The process-wide count of live thread bodies. Never destroyed: a detached
// thread takes its last step here while the process may be winding down.
struct LiveThreads {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
};

LiveThreads& Live() {
  static auto* live = new LiveThreads;
  return *live;
}

void AddLive(int delta) {
  LiveThreads& live = Live();
  {
    std::lock_guard lock(live.mutex);
    live.count += delta;
  }
  live.changed.notify_all();
}

}  // namespace

TThread::TThread() = default;

TThread::~TThread() {
  // No other owner is left, so nothing else touches thread_. The body has
  // ended: ThreadMain holds a reference until then.
  std::thread thread = std::move(thread_);
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
  } else {
    thread.join();
  }
}

void TThread::Start() { Launch(false); }

void TThread::Resume() { Launch(true); }

void TThread::Launch(bool asResume) {
  std::shared_ptr<TThread> self = weak_from_this().lock();
  std::lock_guard lock(mutex_);
  if (started_) {
    if (asResume) {
      permit_ = true;
      cv_.notify_all();
    }
    return;
  }
  if (!self) throw EInvalidOperation("TThread.Start: the thread object is not held by a std::shared_ptr");
  AddLive(1);
  try {
    thread_ = std::thread(&TThread::ThreadMain, std::move(self));
  } catch (...) {
    AddLive(-1);
    throw;
  }
  started_ = true;
}

bool TThread::Started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

bool TThread::Suspended() const {
  std::lock_guard lock(mutex_);
  return !started_ || waitingForPermit_;
}

void TThread::Terminate() {
  {
    std::lock_guard lock(mutex_);
    terminated_ = true;
  }
  cv_.notify_all();
}

bool TThread::Terminated() const { return terminated_.load(); }

bool TThread::Finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

bool TThread::WaitFor(uint32_t milliseconds) {
  std::unique_lock lock(mutex_);
  if (thread_.get_id() == std::this_thread::get_id()) return finished_;
  return cv_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return finished_; });
}

void TThread::SetOnTerminate(std::function<void(const std::shared_ptr<TThread>&)> handler) {
  std::lock_guard lock(mutex_);
  onTerminate_ = std::move(handler);
}

std::exception_ptr TThread::FatalException() const {
  std::lock_guard lock(mutex_);
  return fatal_;
}

std::string TThread::FatalExceptionMessage() const {
  std::exception_ptr fatal = FatalException();
  if (!fatal) return {};
  try {
    std::rethrow_exception(fatal);
  } catch (const std::exception& e) {
    return ExceptionClassName(e) + ": " + ExceptionMessage(e);
  } catch (...) {
    return "unknown exception";
  }
}

int TThread::LiveCount() {
  LiveThreads& live = Live();
  std::lock_guard lock(live.mutex);
  return live.count;
}

bool TThread::WaitForAll(uint32_t milliseconds) {
  LiveThreads& live = Live();
  std::unique_lock lock(live.mutex);
  return live.changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return live.count == 0; });
}

void TThread::SuspendSelf() { WaitPermit(nullptr); }

bool TThread::SuspendSelfFor(uint32_t milliseconds) { return WaitPermit(&milliseconds); }

bool TThread::WaitPermit(const uint32_t* milliseconds) {
  std::unique_lock lock(mutex_);
  auto released = [this] { return permit_ || terminated_.load(); };
  waitingForPermit_ = true;
  if (milliseconds == nullptr) {
    cv_.wait(lock, released);
  } else {
    cv_.wait_for(lock, std::chrono::milliseconds(*milliseconds), released);
  }
  waitingForPermit_ = false;
  if (!permit_) return false;
  permit_ = false;
  return true;
}

void TThread::ThreadMain(std::shared_ptr<TThread> self) {
  self->RunBody();
  bool posted = false;
  try {
    posted = PostToMainLoop([self] { self->EndOnMainThread(self); });
  } catch (...) {
    posted = false;  // the loop could not take it: end here, as with no loop
  }
  if (!posted) {
    try {
      self->RunOnTerminate(self);
    } catch (...) {
      std::lock_guard lock(self->mutex_);
      if (!self->fatal_) self->fatal_ = std::current_exception();
    }
  }
  self.reset();  // may destroy the object here (its destructor then detaches)
  AddLive(-1);
}

void TThread::RunBody() {
  try {
    Execute();
  } catch (...) {
    std::lock_guard lock(mutex_);
    fatal_ = std::current_exception();
  }
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  cv_.notify_all();
}

void TThread::EndOnMainThread(const std::shared_ptr<TThread>& self) {
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    thread = std::move(thread_);
  }
  // The body has ended; this waits only for the thread's last few steps.
  if (thread.joinable()) thread.join();
  RunOnTerminate(self);
}

void TThread::RunOnTerminate(const std::shared_ptr<TThread>& self) {
  std::function<void(const std::shared_ptr<TThread>&)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = onTerminate_;
  }
  if (handler) handler(self);
}

}  // namespace norvex
