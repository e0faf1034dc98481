#pragma once

// A 32-bit word a thread can sleep on until another changes it (Linux
// futexes, private to the process): the building block where a mutex and a
// condition variable would cost a system call more per hand-over.
#include <atomic>
#include <cstdint>
#include <ctime>

namespace norvex {

// Sleeps while the word holds `expected`, at most until `deadline` (the
// monotonic clock, absolute; none for no limit). It may return early and
// for no reason: the caller looks at the word again. False only when the
// deadline passed.
bool FutexWait(std::atomic<uint32_t>& word, uint32_t expected, const timespec* deadline);

// Wakes one thread sleeping on the word, if any.
void FutexWakeOne(std::atomic<uint32_t>& word);

// The monotonic clock's time `milliseconds` from now, for FutexWait.
timespec FutexDeadline(uint32_t milliseconds);

}  // namespace norvex
