#pragma once

// The one clock every layer reads: local wall time as a TDateTime and a
// monotonic millisecond tick. The process uses the system clock; a test
// installs another (a ManualClock, or the clock of a VirtualClockLoop), so
// deadlines, ages, header times and log-file days move together.
//
// Now() (DateTime.h) and TickCount64() (System.h) read the installed clock.
// Components that take a clock function in their surroundings default to it.
#include <atomic>
#include <cstdint>

#include "platform/DateTime.h"

namespace norvex {

class IClock {
 public:
  virtual ~IClock() = default;
  // Local wall time, to the millisecond.
  virtual TDateTime Now() const = 0;
  // Milliseconds on a monotonic clock since an arbitrary start.
  virtual uint64_t TickMs() const = 0;
};

// The system's clocks (system_clock and steady_clock).
const IClock& SystemClock();

// The installed clock; the system clock unless a test installed another.
// Safe from any thread.
const IClock& GetClock();

// Installs a clock (nullptr: the system clock again) and hands back the one
// installed before. The clock stays owned by the caller and must outlive its
// installation and every thread that may still read it.
const IClock* SetClock(const IClock* clock);

// Installs a clock for the lifetime of the object, then puts back the previous one.
class ScopedClock {
 public:
  explicit ScopedClock(const IClock& clock) : previous_(SetClock(&clock)) {}
  ~ScopedClock() { SetClock(previous_); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  const IClock* previous_;
};

// A clock a test moves by hand: Advance moves wall time and ticks together;
// SetWallTime sets the wall time alone, as a change of the system's clock
// does (deadlines and ages on the ticks do not move). Safe from any thread.
class ManualClock : public IClock {
 public:
  explicit ManualClock(TDateTime start = 46188.5, uint64_t startTicks = 1000000)
      : wallAtTicksStart_(start), ticksStart_(startTicks), ticks_(startTicks) {}
  TDateTime Now() const override { return wallAtTicksStart_.load() + Elapsed(ticks_.load()); }
  uint64_t TickMs() const override { return ticks_.load(); }
  void Advance(uint64_t milliseconds) { ticks_.fetch_add(milliseconds); }
  void SetWallTime(TDateTime now) { wallAtTicksStart_.store(now - Elapsed(ticks_.load())); }

 private:
  double Elapsed(uint64_t ticks) const { return static_cast<double>(ticks - ticksStart_) / kMSecsPerDay; }

  std::atomic<TDateTime> wallAtTicksStart_;
  const uint64_t ticksStart_;
  std::atomic<uint64_t> ticks_;
};

}  // namespace norvex
