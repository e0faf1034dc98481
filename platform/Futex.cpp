/*
 * Puts a thread to sleep on a 32-bit word and wakes it through the raw futex system call, with
 * absolute monotonic deadlines.
 */
#include "platform/Futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace norvex {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);

bool FutexWait(std::atomic<uint32_t>& word, uint32_t expected, const timespec* deadline) {
  // The bitset form reads the deadline as an absolute time; plain FUTEX_WAIT would take it as a
  // duration.
  const long r = syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG,
                         expected, deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
  return !(r != 0 && errno == ETIMEDOUT);
}

void FutexWakeOne(std::atomic<uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, nullptr, nullptr, 0);
}

timespec FutexDeadline(uint32_t milliseconds) {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  // The sum can pass one second: 2500 ms at tv_nsec 700000000 gives 1200000000, so 3 seconds and
  // 200000000 ns.
  const uint64_t nanos = static_cast<uint64_t>(deadline.tv_nsec) + static_cast<uint64_t>(milliseconds % 1000) * 1000000;
  deadline.tv_sec += static_cast<time_t>(milliseconds / 1000 + nanos / 1000000000);
  deadline.tv_nsec = static_cast<long>(nanos % 1000000000);
  return deadline;
}

}  // namespace norvex
