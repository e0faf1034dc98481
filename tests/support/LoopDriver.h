#pragma once

// One table of timer cases for every main loop. A loop takes part through a
// LoopHarness: the loop itself and a way to move its time. The table runs
// unchanged against each loop, so all loops keep the same form-timer
// semantics:
//
//   class MyLoopTimerTest : public ::testing::TestWithParam<norvex::test::TimerCase> {};
//   TEST_P(MyLoopTimerTest, TicksAtTheExpectedMoments) {
//     norvex::test::ManualClockHarness<MyLoop> harness;
//     norvex::test::ExpectTimerCase(harness, GetParam());
//   }
//   INSTANTIATE_TEST_SUITE_P(Semantics, MyLoopTimerTest, ::testing::ValuesIn(norvex::test::TimerCases()),
//                            norvex::test::TimerCaseName);
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "platform/MainLoop.h"

namespace norvex::test {

class LoopHarness {
 public:
  virtual ~LoopHarness() = default;
  virtual IMainLoop& Loop() = 0;
  // Moves the loop's time forward, running what falls due on the way, each
  // at its own moment. It may be called from inside a handler.
  virtual void Advance(uint64_t milliseconds) = 0;
  // The loop's time in milliseconds since the harness was made.
  virtual uint64_t NowMs() const = 0;
};

// A VirtualClockLoop, moved by its own Advance.
class VirtualClockHarness : public LoopHarness {
 public:
  IMainLoop& Loop() override { return loop_; }
  void Advance(uint64_t milliseconds) override { loop_.Advance(milliseconds); }
  uint64_t NowMs() const override { return loop_.NowMs(); }

 private:
  VirtualClockLoop loop_;
};

// Moves `clock` one millisecond at a time up to `milliseconds` from now,
// serving `loop` at every moment (again when a handler moved the clock
// itself, so what fell due meanwhile runs at the moment the handler left).
void StepAndServe(IMainLoop& loop, ManualClock& clock, uint64_t milliseconds);

// A loop whose timers run on the installed clock (RealTimeLoop, a loop over
// Qt's): a ManualClock, installed for the harness's lifetime, moved by
// StepAndServe. The loop is made after the clock is installed.
template <class LoopType>
class ManualClockHarness : public LoopHarness {
 public:
  template <class... Args>
  explicit ManualClockHarness(Args&&... args) : installed_(clock_), loop_(std::forward<Args>(args)...) {}
  IMainLoop& Loop() override { return loop_; }
  void Advance(uint64_t milliseconds) override { StepAndServe(loop_, clock_, milliseconds); }
  uint64_t NowMs() const override { return clock_.TickMs(); }

 private:
  ManualClock clock_{46188.5, 0};
  ScopedClock installed_;
  LoopType loop_;
};

// One row of the timer table: the timer starts disabled with interval 100
// and a handler that records the moment it ran, then calls onTick.
struct TimerContext {
  LoopHarness& harness;
  std::unique_ptr<ITimer>& timer;
  std::vector<uint64_t>& ticks;
};

struct TimerCase {
  const char* name;
  std::function<void(TimerContext&)> onTick;  // runs inside the handler, after the tick is recorded
  std::function<void(TimerContext&)> script;  // drives the loop's time
  std::vector<uint64_t> expectedTicks;        // the moments the handler ran at
};

inline void PrintTo(const TimerCase& c, std::ostream* out) { *out << c.name; }

const std::vector<TimerCase>& TimerCases();
std::string TimerCaseName(const ::testing::TestParamInfo<TimerCase>& info);

// Runs one row against the harness's loop and checks the moments.
void ExpectTimerCase(LoopHarness& harness, const TimerCase& c);

}  // namespace norvex::test
