#include "platform/Clock.h"

#include <chrono>

namespace norvex {

namespace {

class TSystemClock final : public IClock {
 public:
  TDateTime Now() const override { return FromSystemClockCached(std::chrono::system_clock::now()); }
  uint64_t TickMs() const override {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
  }
};

std::atomic<const IClock*>& Installed() {
  static std::atomic<const IClock*> installed{nullptr};
  return installed;
}

}  // namespace

// Never destroyed: worker threads may still read the time while the process
// ends and its static objects go.
const IClock& SystemClock() {
  static const auto* clock = new TSystemClock;
  return *clock;
}

const IClock& GetClock() {
  const IClock* clock = Installed().load(std::memory_order_acquire);
  return clock != nullptr ? *clock : SystemClock();
}

const IClock* SetClock(const IClock* clock) { return Installed().exchange(clock, std::memory_order_acq_rel); }

}  // namespace norvex
