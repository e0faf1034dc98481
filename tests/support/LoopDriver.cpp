/*
 * Holds one table of timer scripts with the moments their ticks are due, and the code that runs a
 * row against a main loop. ExpectTimerCase makes a timer, records the time of its ticks and lets
 * the row's script move the harness; the handler and the script share one TimerContext, so either
 * can change or destroy the timer. StepAndServe is what moves time for loops that read a
 * ManualClock.
 */
#include "LoopDriver.h"

namespace norvex::test {

// The target is fixed on entry, so a handler that advances the clock itself uses up part of this
// step: with a step of 1000 and a handler that spends 250, the clock still ends at 1000, not 1250.
void StepAndServe(IMainLoop& loop, ManualClock& clock, uint64_t milliseconds) {
  const uint64_t target = clock.TickMs() + milliseconds;
  for (;;) {
    const uint64_t before = clock.TickMs();
    loop.ProcessMessages();
    if (clock.TickMs() != before) continue;  // a handler moved the clock: serve that moment too
    // Tested after serving, so a tick due exactly at the target still runs; a nested call may have
    // left the clock past it.
    if (before >= target) return;
    clock.Advance(1);
  }
}

namespace {

void Enable(TimerContext& c) { c.timer->SetEnabled(true); }
// Relies on the tick being recorded before onTick runs.
bool First(const TimerContext& c) { return c.ticks.size() == 1; }

}  // namespace

const std::vector<TimerCase>& TimerCases() {
  static const std::vector<TimerCase> cases = {
      {"TicksEveryInterval", nullptr,
       [](TimerContext& c) {
         Enable(c);
         c.harness.Advance(350);
       },
       {100, 200, 300}},
      {"NewTimerIsDisabled", nullptr, [](TimerContext& c) { c.harness.Advance(500); }, {}},
      {"IntervalZeroNeverTicks", nullptr,
       [](TimerContext& c) {
         c.timer->SetInterval(0);
         Enable(c);
         c.harness.Advance(500);
       },
       {}},
      {"IntervalChangeWhileEnabledRestarts", nullptr,
       [](TimerContext& c) {
         Enable(c);
         c.harness.Advance(50);
         // A changed interval counts from the change: 50 + 200 = 250, then 450.
         c.timer->SetInterval(200);
         c.harness.Advance(450);
       },
       {250, 450}},
      {"SameIntervalOrEnabledAgainKeepsTheCadence", nullptr,
       [](TimerContext& c) {
         Enable(c);
         c.harness.Advance(50);
         c.timer->SetInterval(100);
         Enable(c);
         c.harness.Advance(150);
       },
       {100, 200}},
      {"EnablingAgainAfterDisableRestarts", nullptr,
       [](TimerContext& c) {
         Enable(c);
         c.harness.Advance(80);
         c.timer->SetEnabled(false);
         c.harness.Advance(100);
         // The 80 ms served before the disabling are forgotten: enabled again at 180, it ticks at
         // 280 and 380.
         Enable(c);
         c.harness.Advance(220);
       },
       {280, 380}},
      // As the classic timer: a new handler on an enabled timer starts a
      // fresh interval; on a disabled one it changes nothing else.
      {"HandlerAssignedWhileEnabledRestarts", nullptr,
       [](TimerContext& c) {
         Enable(c);
         c.harness.Advance(50);
         // The added 10000 shows which handler ran: 10150 is the new one at 150, a full interval
         // after its assignment at 50.
         c.timer->SetOnTimer([&c] { c.ticks.push_back(c.harness.NowMs() + 10000); });
         c.harness.Advance(200);
       },
       {10150, 10250}},
      {"HandlerAssignedWhileDisabledKeepsItDisabled", nullptr,
       [](TimerContext& c) {
         c.timer->SetOnTimer([&c] { c.ticks.push_back(c.harness.NowMs() + 10000); });
         c.harness.Advance(150);
         Enable(c);
         c.harness.Advance(150);
       },
       {10250}},
      {"DisableInsideHandler", [](TimerContext& c) { c.timer->SetEnabled(false); },
       [](TimerContext& c) {
         Enable(c);
         c.harness.Advance(500);
       },
       {100}},
      {"DestroyInsideHandler", [](TimerContext& c) { c.timer.reset(); },
       [](TimerContext& c) {
         Enable(c);
         c.harness.Advance(500);
       },
       {100}},
      {"IntervalChangeInsideHandlerCountsFromThatTick",
       [](TimerContext& c) {
         if (First(c)) c.timer->SetInterval(300);
       },
       [](TimerContext& c) {
         Enable(c);
         c.harness.Advance(800);
       },
       {100, 400, 700}},
      // The handler serves the loop while its own ticks fall due: they are
      // not delivered inside it, and the missed ones become one late tick.
      {"NoReentryAndALateTickIsOneTick",
       [](TimerContext& c) {
         if (!First(c)) return;
         // Moves the time from 100 to 350 inside the handler. The ticks due at 200 and 300 are
         // held back and come as a single one at 350, from which the cadence goes on: 450, 550 and
         // so on.
         c.harness.Advance(250);
         c.harness.Loop().ProcessMessages();
       },
       [](TimerContext& c) {
         Enable(c);
         c.harness.Advance(1000);
       },
       {100, 350, 450, 550, 650, 750, 850, 950}},
  };
  return cases;
}

std::string TimerCaseName(const ::testing::TestParamInfo<TimerCase>& info) { return info.param.name; }

void ExpectTimerCase(LoopHarness& harness, const TimerCase& c) {
  std::unique_ptr<ITimer> timer = harness.Loop().CreateTimer();
  std::vector<uint64_t> ticks;
  TimerContext context{harness, timer, ticks};
  timer->SetInterval(100);
  timer->SetOnTimer([&] {
    // Recorded first because First counts this tick, and because onTick may destroy the timer:
    // nothing may follow that call.
    ticks.push_back(harness.NowMs());
    if (c.onTick) c.onTick(context);
  });
  c.script(context);
  EXPECT_EQ(ticks, c.expectedTicks) << c.name;
}

}  // namespace norvex::test
