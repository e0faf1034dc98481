#include "platform/System.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string_view>
#include <thread>

#include "platform/Clock.h"
#include "platform/Exceptions.h"
#include "platform/FileSystemPath.h"

namespace norvex {

namespace {

// The path's bytes as the file system holds them: they are handed back to
// file operations unchanged.
std::string ReadExecutablePath() {
  std::error_code error;
  std::string path = std::filesystem::read_symlink("/proc/self/exe", error).string();
  if (error || path.empty()) {
    throw EInOutError("ExecutablePath: /proc/self/exe cannot be read (" + error.message() + ")");
  }
  // The kernel marks an executable that was replaced on disk while running
  // (a package upgrade); its folder and name are still those we started from.
  constexpr std::string_view deleted = " (deleted)";
  if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
    path.resize(path.size() - deleted.size());
  }
  return path;
}

// Seeds the engine from the wall clock and the monotonic one.
void SeedFromTheClock(std::mt19937& engine) {
  const auto wall = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  const auto steady = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::seed_seq seed{static_cast<uint32_t>(wall), static_cast<uint32_t>(wall >> 32), static_cast<uint32_t>(steady),
                     static_cast<uint32_t>(steady >> 32)};
  engine.seed(seed);
}

// Seeded on first use, so the draws differ from run to run even before
// (or without) a Randomize.
struct RandomSource {
  RandomSource() { SeedFromTheClock(engine); }
  std::mutex mutex;
  std::mt19937 engine;  // guarded by mutex
};

// Never destroyed: worker threads may draw numbers while the process ends.
RandomSource& Source() {
  static auto* source = new RandomSource;
  return *source;
}

}  // namespace

std::string ExecutableFileSystemPath() {
  static const std::string path = ReadExecutablePath();
  return path;
}

std::string ExecutablePath() {
  static const std::string path = ProgramPath(ExecutableFileSystemPath());
  return path;
}

std::string ExecutableFolder() {
  std::string path = ExecutablePath();
  return path.substr(0, path.rfind('/') + 1);
}

std::string ExecutableName() {
  std::string path = ExecutablePath();
  return path.substr(path.rfind('/') + 1);
}

uint64_t TickCount64() { return GetClock().TickMs(); }

uint32_t GetTickCount() { return static_cast<uint32_t>(TickCount64()); }

void Randomize() {
  RandomSource& source = Source();
  std::lock_guard lock(source.mutex);
  SeedFromTheClock(source.engine);
}

int32_t Random(int32_t range) {
  if (range <= 0) return 0;
  RandomSource& source = Source();
  std::lock_guard lock(source.mutex);
  return std::uniform_int_distribution<int32_t>(0, range - 1)(source.engine);
}

void SleepMs(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

uint64_t RaiseOpenFileLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  rlim_t target = limit.rlim_max;
  if (target == RLIM_INFINITY) {
    // The kernel refuses an unlimited number of descriptors; nr_open is the
    // most it grants.
    unsigned long long nrOpen = 0;
    std::ifstream("/proc/sys/fs/nr_open") >> nrOpen;
    target = nrOpen > 0 ? static_cast<rlim_t>(nrOpen) : static_cast<rlim_t>(1024 * 1024);
  }
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < target) {
    const struct rlimit raised {target, limit.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit.rlim_cur = target;
  }
  return static_cast<uint64_t>(limit.rlim_cur);
}

void ReturnLargeBlocksToSystem() {
  // glibc's own starting threshold, now fixed.
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

int WriteFully(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace norvex
