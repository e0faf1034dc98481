#pragma once

// Process-level services: the executable's folder and name, a monotonic
// millisecond tick, a process-wide random source, sleeping, the open-file
// limit, writing a whole buffer to a file descriptor.
#include <cstddef>
#include <cstdint>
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
