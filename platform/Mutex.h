#pragma once

// TMutex: a std::mutex that Clang's thread-safety analysis knows as a lock
// (platform/ThreadAnnotations.h), so that the members it guards and the
// functions that need it held say so and the clang tree checks them. It is
// taken for one scope with TMutexLock. Code that waits on a condition
// variable keeps its std::mutex.
#include <mutex>

#include "platform/ThreadAnnotations.h"

namespace norvex {

class NORVEX_CAPABILITY("mutex") TMutex {
 public:
  TMutex() = default;
  TMutex(const TMutex&) = delete;
  TMutex& operator=(const TMutex&) = delete;

  void Lock() NORVEX_ACQUIRE() { mutex_.lock(); }
  void Unlock() NORVEX_RELEASE() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

// Holds a TMutex from its construction to the end of its scope.
class NORVEX_SCOPED_CAPABILITY TMutexLock {
 public:
  explicit TMutexLock(TMutex& Mutex) NORVEX_ACQUIRE(Mutex) : mutex_(Mutex) { mutex_.Lock(); }
  ~TMutexLock() NORVEX_RELEASE() { mutex_.Unlock(); }
  TMutexLock(const TMutexLock&) = delete;
  TMutexLock& operator=(const TMutexLock&) = delete;

 private:
  TMutex& mutex_;
};

}  // namespace norvex
