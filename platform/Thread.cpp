#include "platform/Thread.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Futex.h"
#include "platform/MainLoop.h"

namespace norvex {

namespace {

thread_local uint64_t bodyNumber = 0;  // see ThreadBodyNumber

// The policy the calling OS thread runs under, as this code last set it
// or, on a new OS thread, as it found it (a thread takes its maker's: one
// made by a batch body starts as batch): a body of the same kind needs no
// system call.
thread_local bool runsAsBatch = false;

void ApplyScheduling(TThread::Scheduling scheduling) {
  const bool batch = scheduling == TThread::Scheduling::Batch;
  if (batch == runsAsBatch) return;
  sched_param param{};
  if (sched_setscheduler(0, batch ? SCHED_BATCH : SCHED_OTHER, &param) == 0) runsAsBatch = batch;
}

// The process-wide count of live thread bodies. Never destroyed: a detached
// thread takes its last step here while the process may be winding down.
// The count itself is atomic (every start and end changes it); the lock is
// taken only to wake those waiting for it to reach 0.
struct LiveThreads {
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<int> count{0};
};

LiveThreads& Live() {
  static auto* live = new LiveThreads;
  return *live;
}

void AddLive(int delta) {
  LiveThreads& live = Live();
  if (live.count.fetch_add(delta) + delta != 0) return;
  {
    // A waiter checks the count under the lock: taking it here means none
    // can miss this change between its check and its wait.
    std::lock_guard lock(live.mutex);
  }
  live.changed.notify_all();
}

// The process-wide cache of OS threads. Each OS thread runs one body at a
// time; between bodies it waits, idle, for the next one. Never destroyed:
// idle threads wait on it while the process winds down.
class ThreadCache {
  struct Worker;

 public:
  // What an OS thread runs: the body, then, once the thread is back among
  // the idle ones (or on to its next body), `handedBack`. Neither may throw.
  // A short job came through RunQueued.
  struct Job {
    std::function<void()> body;
    std::function<void()> handedBack;
    bool shortJob = false;
  };

  static ThreadCache& Instance() {
    static auto* cache = new ThreadCache;
    return *cache;
  }

  // Keeps the job for the calling OS thread, to run once its body has
  // ended; false when the caller is no body of ours or already keeps one.
  bool RunAfterThisBody(Job& job) {
    Worker* worker = current;
    if (worker == nullptr || worker->next.body) return false;
    worker->next = std::move(job);  // the calling thread's own: no lock
    return true;
  }

  // Wakes the idle OS thread a job was handed to, when it sleeps.
  class Wake {
   public:
    void operator()() const {
      if (worker_) FutexWakeOne(worker_->hasJob);
    }

   private:
    friend class ThreadCache;
    std::shared_ptr<Worker> worker_;
  };

  // Runs the job on an idle OS thread, or on a new one when none is idle;
  // raises std::system_error when no thread can be made. An idle thread
  // that sleeps is woken by the Wake returned, which the caller calls once
  // it let go of its own locks: the body's first step takes its object's
  // lock, and a thread woken while the caller still holds it would only
  // sleep again on it.
  [[nodiscard]] Wake Run(Job job) {
    std::shared_ptr<Worker> worker;
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        worker = std::move(idle_.back());  // the one idle the shortest time
        idle_.pop_back();
      }
    }
    return Hand(std::move(worker), job);
  }

  // A short job: while OS threads run short bodies, it waits in the queue
  // for the first of them to end its body (which takes it up before it
  // would sleep), so that no idle thread is woken for it; it goes to an
  // idle thread (or a new one) when the queue already holds kQueuedPerBusy
  // jobs for each thread running a short body. A head that has waited
  // kQueuedWaitMaxNs is handed out by HandQueued alone, so that the number
  // of jobs queued, not the moment of the call, decides here. Raises
  // std::system_error when a thread was needed and none can be made (the
  // job is then not queued).
  [[nodiscard]] Wake RunQueued(Job job) {
    job.shortJob = true;
    std::shared_ptr<Worker> worker;
    uint64_t mine, handed;
    int64_t since;
    {
      std::lock_guard lock(mutex_);
      mine = ++queuedNumber_;
      queued_.push_back({std::move(job), NowNs(), mine});
      queuedCount_.store(queued_.size(), std::memory_order_relaxed);
      if (queued_.size() <= kQueuedPerBusy * busyShort_) return {};
      if (!idle_.empty()) {
        worker = std::move(idle_.back());
        idle_.pop_back();
      }
      handed = queued_.front().number;
      since = queued_.front().since;
      job = TakeQueuedHead();
      ++busyShort_;
    }
    try {
      return Hand(std::move(worker), job);
    } catch (...) {
      // No thread could be made. The caller's own job leaves the queue and
      // the error reaches it; an older one handed instead goes back to the
      // queue's head.
      std::lock_guard lock(mutex_);
      --busyShort_;
      if (handed != mine) {
        queued_.push_front({std::move(job), since, handed});
        const auto it = std::find_if(queued_.begin(), queued_.end(), [&](const Queued& q) { return q.number == mine; });
        // Already taken up by a thread that ended its body: it runs.
        if (it == queued_.end()) return {};
        queued_.erase(it);
      }
      queuedCount_.store(queued_.size(), std::memory_order_relaxed);
      throw;
    }
  }

  // Hands the queue's overdue jobs to idle threads (or new ones), and every
  // queued job when `all`; true when jobs are still queued.
  bool HandQueued(bool all) {
    for (;;) {
      std::shared_ptr<Worker> worker;
      Job job;
      uint64_t number;
      {
        std::lock_guard lock(mutex_);
        if (queued_.empty()) return false;
        if (!all && NowNs() - queued_.front().since < kQueuedWaitMaxNs) return true;
        if (!idle_.empty()) {
          worker = std::move(idle_.back());
          idle_.pop_back();
        }
        number = queued_.front().number;
        job = TakeQueuedHead();
        ++busyShort_;
      }
      Wake wake;
      try {
        wake = Hand(std::move(worker), job);
      } catch (...) {
        // No thread now: the job goes back to the queue's head, for the
        // next thread that ends a body or the next try.
        std::lock_guard lock(mutex_);
        --busyShort_;
        queued_.push_front({std::move(job), NowNs() - kQueuedWaitMaxNs, number});
        queuedCount_.store(queued_.size(), std::memory_order_relaxed);
        return true;
      }
      wake();
    }
  }

  bool HasQueued() const { return queuedCount_.load(std::memory_order_relaxed) > 0; }

 private:
  // Jobs waiting in the queue for each OS thread running a short body
  // before an idle one is woken, and how long the queue's head may wait.
  static constexpr size_t kQueuedPerBusy = 2;
  static constexpr int64_t kQueuedWaitMaxNs = 5'000'000;

  struct Queued {
    Job job;
    int64_t since;    // NowNs
    uint64_t number;  // in the order they came
  };

  static int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  // Caller holds mutex_.
  Job TakeQueuedHead() {
    Job job = std::move(queued_.front().job);
    queued_.pop_front();
    queuedCount_.store(queued_.size(), std::memory_order_relaxed);
    return job;
  }

  // The job to the worker taken out of the idle list, or to a new OS
  // thread when there is none; a job no thread could be made for is left
  // to the caller as it was.
  Wake Hand(std::shared_ptr<Worker> worker, Job& job) {
    if (worker) {
      // Out of the idle list, the worker is ours, and its job slot with it
      // until the flag says the job is there. It sleeps on that flag, so
      // waking it never makes it queue for a lock; one not yet asleep
      // needs no wake-up. The flag is set before the sleeping mark is read,
      // and the worker sets that mark before it reads the flag: one of the
      // two sees the other's step.
      worker->job = std::move(job);
      worker->hasJob.store(1);
      Wake wake;
      if (worker->sleeping.load()) wake.worker_ = std::move(worker);
      return wake;
    }
    worker = std::make_shared<Worker>();
    worker->job = std::move(job);
    worker->hasJob.store(1);
    try {
      std::thread(&ThreadCache::Serve, this, worker).detach();
    } catch (...) {
      job = std::move(worker->job);
      throw;
    }
    return {};
  }

  struct Worker {
    // 1 once a job is in `job`; the word the idle thread sleeps on. Whoever
    // took the worker out of the idle list writes `job`, then this flag;
    // the thread reads `job` once it saw the flag.
    std::atomic<uint32_t> hasJob{0};
    std::atomic<bool> sleeping{false};  // about to sleep, or asleep, on hasJob
    Job job;
    Job next;  // the body's successor on this OS thread; its own thread's
  };

  static thread_local Worker* current;  // the worker of the calling OS thread, if any

  ThreadCache() {
    // A child of fork has none of the parent's threads: it forgets the idle
    // ones and the queued jobs (their memory stays with the parent's image).
    pthread_atfork([] { Instance().mutex_.lock(); }, [] { Instance().mutex_.unlock(); },
                   [] {
                     ThreadCache& cache = Instance();
                     for (std::shared_ptr<Worker>& w : cache.idle_) new std::shared_ptr<Worker>(std::move(w));
                     cache.idle_.clear();
                     new std::deque<Queued>(std::move(cache.queued_));
                     cache.queued_.clear();
                     cache.queuedCount_.store(0);
                     cache.busyShort_ = 0;
                     cache.mutex_.unlock();
                   });
  }

  void Serve(std::shared_ptr<Worker> worker) {
    current = worker.get();
    runsAsBatch = sched_getscheduler(0) == SCHED_BATCH;
    for (;;) {
      Job job = std::move(worker->job);
      worker->hasJob.store(0, std::memory_order_relaxed);  // published by the idle list's lock
      for (;;) {
        ++bodyNumber;
        job.body();
        job.body = nullptr;  // what the body held goes before the thread is idle
        if (worker->next.body) {
          // A successor the body left: it runs here at once, the thread
          // never idle between the two (a short body's successor is part
          // of its turn).
          const bool shortJob = job.shortJob;
          job.handedBack();
          job = std::move(worker->next);
          job.shortJob = shortJob;
          worker->next = {};
          continue;
        }
        // A queued short job is taken up before the thread would sleep.
        Job queued;
        {
          std::lock_guard lock(mutex_);
          if (!queued_.empty()) {
            queued = TakeQueuedHead();
            if (!job.shortJob) ++busyShort_;
          } else {
            if (job.shortJob) --busyShort_;
            idle_.push_back(worker);
          }
        }
        if (!queued.body) break;
        job.handedBack();
        job = std::move(queued);
      }
      job.handedBack();
      job.handedBack = nullptr;
      timespec deadline = FutexDeadline(kIdleThreadExpiryMs);
      while (worker->hasJob.load(std::memory_order_acquire) == 0) {
        // Marked before the flag is read again: a job handed over after
        // that read finds the mark and wakes the sleep.
        worker->sleeping.store(true);
        const bool expired = worker->hasJob.load() == 0 && !FutexWait(worker->hasJob, 0, &deadline);
        worker->sleeping.store(false, std::memory_order_relaxed);
        if (!expired || worker->hasJob.load(std::memory_order_acquire) != 0) continue;
        // Still in the idle list, it may leave; taken out of it meanwhile,
        // its next body is on the way.
        {
          std::lock_guard lock(mutex_);
          const auto it = std::find(idle_.begin(), idle_.end(), worker);
          if (it != idle_.end() && idle_.size() > static_cast<size_t>(kIdleThreadsKept)) {
            idle_.erase(it);
            return;
          }
        }
        deadline = FutexDeadline(kIdleThreadExpiryMs);
      }
    }
  }

  std::mutex mutex_;  // the idle list and the queue; never held across a wait
  std::vector<std::shared_ptr<Worker>> idle_;  // guarded by mutex_; the most recently idle last
  std::deque<Queued> queued_;                  // guarded by mutex_; oldest first
  size_t busyShort_ = 0;                       // guarded by mutex_: threads running a short job
  uint64_t queuedNumber_ = 0;                  // guarded by mutex_
  std::atomic<size_t> queuedCount_{0};         // queued_.size(), for a look without the lock
};

thread_local ThreadCache::Worker* ThreadCache::current = nullptr;

}  // namespace

uint64_t ThreadBodyNumber() { return bodyNumber; }

// What the body's OS thread does once it has taken its last step for the
// body: the end notification is posted only then, so the main loop never
// waits for that thread. Only that OS thread touches it.
struct TThread::LastStep {
  std::shared_ptr<TThread> endNotice;  // the thread whose end notification goes to the main loop
};

TThread::TThread() = default;

// The body has ended (ThreadMain holds a reference until then) and the OS
// thread belongs to the cache: there is nothing to join.
TThread::~TThread() = default;

void TThread::Start() { Launch(false); }

void TThread::StartAfterThisBody() { Launch(false, true); }

void TThread::StartQueued() { Launch(false, false, true); }

bool TThread::HandOverdueQueued() {
  ThreadCache& cache = ThreadCache::Instance();
  return cache.HasQueued() && cache.HandQueued(false);
}

void TThread::HandAllQueued() {
  ThreadCache& cache = ThreadCache::Instance();
  if (cache.HasQueued()) (void)cache.HandQueued(true);
}

void TThread::Resume() { Launch(true); }

void TThread::Launch(bool asResume, bool afterThisBody, bool queued) {
  std::shared_ptr<TThread> self = weak_from_this().lock();
  ThreadCache::Wake wake;
  {
    std::lock_guard lock(mutex_);
    if (started_) {
      if (asResume) {
        permit_ = true;
        cv_.notify_all();
      }
      return;
    }
    if (!self) throw EInvalidOperation("TThread.Start: the thread object is not held by a std::shared_ptr");
    auto lastStep = std::make_shared<LastStep>();
    AddLive(1);
    try {
      ThreadCache::Job job{[self] { ThreadMain(self); }, [lastStep] { HandedBack(*lastStep); }};
      if (queued)
        wake = ThreadCache::Instance().RunQueued(std::move(job));
      else if (!afterThisBody || !ThreadCache::Instance().RunAfterThisBody(job))
        wake = ThreadCache::Instance().Run(std::move(job));
    } catch (...) {
      AddLive(-1);
      throw;
    }
    lastStep_ = std::move(lastStep);
    started_ = true;
  }
  // The body's OS thread is woken once the lock it takes first is free.
  wake();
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
  if (bodyThread_ == std::this_thread::get_id()) return finished_;
  return cv_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return finished_; });
}

void TThread::SetScheduling(Scheduling scheduling) {
  std::lock_guard lock(mutex_);
  scheduling_ = scheduling;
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

int TThread::LiveCount() { return Live().count.load(); }

bool TThread::WaitForAll(uint32_t milliseconds) {
  LiveThreads& live = Live();
  std::unique_lock lock(live.mutex);
  return live.changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return live.count.load() == 0; });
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

// The body's job on its OS thread. The reference it is given belongs to the
// job, which the cache drops right after this returns: when it is the last
// one, the object is destroyed here, on the ending thread.
void TThread::ThreadMain(const std::shared_ptr<TThread>& self) {
  Scheduling scheduling;
  std::shared_ptr<LastStep> lastStep;
  {
    std::lock_guard lock(self->mutex_);
    self->bodyThread_ = std::this_thread::get_id();
    scheduling = self->scheduling_;
    lastStep = self->lastStep_;
  }
  ApplyScheduling(scheduling);
  self->RunBody();
  bool hasHandler;
  {
    std::lock_guard lock(self->mutex_);
    hasHandler = static_cast<bool>(self->onTerminate_);
  }
  // With no OnTerminate there is nothing for the main loop to do; with a
  // loop, the notification is posted once this OS thread is done.
  if (!hasHandler) return;
  if (GetMainLoop() != nullptr) {
    lastStep->endNotice = self;
    return;
  }
  self->EndHere(self);
}

void TThread::EndHere(const std::shared_ptr<TThread>& self) {
  try {
    RunOnTerminate(self);
  } catch (...) {
    std::lock_guard lock(mutex_);
    if (!fatal_) fatal_ = std::current_exception();
  }
}

// The OS thread is idle again and touches nothing of the object any more
// but the end notification it posts.
void TThread::HandedBack(LastStep& lastStep) {
  if (std::shared_ptr<TThread> self = std::move(lastStep.endNotice)) {
    bool posted = false;
    try {
      posted = PostToMainLoop([self] { self->RunOnTerminate(self); });
    } catch (...) {
      posted = false;  // the loop could not take it: end here, as with no loop
    }
    if (!posted) self->EndHere(self);
  }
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

void TThread::RunOnTerminate(const std::shared_ptr<TThread>& self) {
  std::function<void(const std::shared_ptr<TThread>&)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = onTerminate_;
  }
  if (handler) handler(self);
}

}  // namespace norvex
