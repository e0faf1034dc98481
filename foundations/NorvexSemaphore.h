#pragma once

// TNorvexSemaphore: the cross-thread lock of the system. It has one count and
// no owner thread, so any thread may release it and a thread that enters it
// twice waits on itself until Tempo runs out. Instances are found by their
// full name: two instances created under one full name share one count.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace norvex {

class TNorvexSemaphore {
 public:
  // The wait that never runs out (the all-bits-set value of a 32-bit count).
  static constexpr int32_t INFINITE = -1;

  // Gives the number 0..99999 that makes the full name unique.
  using SuffixSource = std::function<int32_t()>;

  // Full name := Nome + "_" + a random 0..99999 with five digits.
  TNorvexSemaphore(const std::string& Nome, int32_t Tempo);
  // The same, with the suffix taken from Sufixo (tests use it to make two
  // instances meet under one full name).
  TNorvexSemaphore(const std::string& Nome, int32_t Tempo, const SuffixSource& Sufixo);
  ~TNorvexSemaphore();

  TNorvexSemaphore(const TNorvexSemaphore&) = delete;
  TNorvexSemaphore& operator=(const TNorvexSemaphore&) = delete;

  // Waits at most Tempo ms for the count; raises EExternalException
  // "TNorvexSemaphore[<name>].Enter[WAIT_TIMEOUT].Tempo(<Tempo>)" when it
  // runs out. A failed wait leaves the count untouched.
  void Enter();
  // Gives the count back; false (and nothing else) when it was already there.
  bool Leave();

  const std::string& Name() const { return name_; }
  int32_t Tempo() const { return tempo_; }

  struct Shared;

 private:
  std::string name_;
  int32_t tempo_;
  std::shared_ptr<Shared> shared_;
};

// Holds a semaphore for a scope: entered when made, left at the scope's end.
class TNorvexSemaphoreLock {
 public:
  explicit TNorvexSemaphoreLock(TNorvexSemaphore& Semaforo) : semaforo_(Semaforo) { semaforo_.Enter(); }
  ~TNorvexSemaphoreLock() { semaforo_.Leave(); }
  TNorvexSemaphoreLock(const TNorvexSemaphoreLock&) = delete;
  TNorvexSemaphoreLock& operator=(const TNorvexSemaphoreLock&) = delete;

 private:
  TNorvexSemaphore& semaforo_;
};

}  // namespace norvex
