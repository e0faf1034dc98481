#pragma once

// Process-level services: the executable's folder and name, a monotonic
// millisecond tick, a process-wide random source, sleeping, the open-file
// limit, the limits on the process's threads, writing a whole buffer to a
// file descriptor.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace norvex {

// The folder of the running executable, with a trailing "/".
std::string ExecutableFolder();
// The full path of the running executable, as program text (Windows-1252,
// ProgramPath): FileSystemPath gives the file system's name back.
std::string ExecutablePath();
// The executable's file name with its extension (none on Linux, usually).
std::string ExecutableName();
// The executable's path as the file system holds it (what a service unit
// names), byte for byte.
std::string ExecutableFileSystemPath();

// Milliseconds on a monotonic clock since an arbitrary start; never jumps
// with the wall clock. GetTickCount is its low 32 bits, as the classic call.
uint64_t TickCount64();
uint32_t GetTickCount();

// Seeds the process-wide random source from the clock again. The source
// seeds itself so on first use; the program calls this once at start.
void Randomize();
// A uniformly distributed integer in [0, range); 0 when range <= 0. Safe
// from any thread.
int32_t Random(int32_t range);

void SleepMs(uint32_t milliseconds);

// Raises the soft limit of open files to the hard limit (to the kernel's
// nr_open where the hard limit is unlimited). The soft limit in effect
// afterwards; it stays as it was when it cannot be raised.
uint64_t RaiseOpenFileLimit();

// The limits on how many tasks (threads) the process may have, as they stand
// when read: each is the most the process may hold, its own threads
// included; none where nothing limits it or it cannot be read.
struct TaskLimits {
  // The pids controller of the process's cgroups (v2, and v1's pids
  // hierarchy): the least room any level up to the hierarchy's root still
  // has (pids.max less pids.current), plus the process's own threads.
  std::optional<int64_t> CgroupPids;
  // RLIMIT_NPROC's soft limit (it counts every task of the user).
  std::optional<int64_t> UserTasks;
  // kernel.threads-max and kernel.pid_max, less the tasks the system holds,
  // plus the process's own threads.
  std::optional<int64_t> ThreadsMax;
  std::optional<int64_t> PidMax;

  // The least of them; none when nothing limits the process.
  std::optional<int64_t> Least() const;
};

// Reads the limits from /proc and the cgroup file systems under Root (empty:
// the system's own; a test gives a tree of its own, RLIMIT_NPROC is always
// the process's).
TaskLimits ReadTaskLimits(const std::string& Root = {});
// Makes every block of 128 KiB or more a mapping of its own, handed back to
// the system when it is freed. The allocator otherwise raises that
// threshold to the size of the largest block freed so far (up to 32 MiB),
// and the blocks below it come from the heaps of the threads that asked for
// them: the memory of a burst of large message bodies then stays with the
// process, spread over those heaps, long after the bodies are gone. The
// program calls this once at start.
void ReturnLargeBlocksToSystem();

// Writes every byte of the buffer to the file descriptor, going on after a
// short write or a signal that interrupts the call. 0 when all was written,
// else the errno of the write that failed. Async-signal-safe.
int WriteFully(int fd, const char* data, std::size_t length);

}  // namespace norvex
