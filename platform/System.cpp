#include "platform/System.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <random>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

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

namespace {

// The whole of a small file, or none when it cannot be read.
std::optional<std::string> ReadSmallFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A decimal count at the start of a file ("max", or anything else, is none).
std::optional<int64_t> ReadCount(const std::string& path) {
  const std::optional<std::string> text = ReadSmallFile(path);
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  int64_t value = 0;
  if (!(in >> value) || value < 0) return std::nullopt;
  return value;
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(std::move(w));
  return words;
}

bool InCommaList(const std::string& list, std::string_view item) {
  size_t start = 0;
  while (start <= list.size()) {
    const size_t end = std::min(list.find(',', start), list.size());
    if (std::string_view(list).substr(start, end - start) == item) return true;
    start = end + 1;
  }
  return false;
}

// mountinfo writes a blank, a tab, a newline and a backslash of a path as
// octal escapes.
std::string UnescapeMountPath(const std::string& path) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    const auto octal = [&](size_t k, char last) { return k < path.size() && path[k] >= '0' && path[k] <= last; };
    if (path[i] == '\\' && octal(i + 1, '3') && octal(i + 2, '7') && octal(i + 3, '7')) {
      out += static_cast<char>((path[i + 1] - '0') * 64 + (path[i + 2] - '0') * 8 + (path[i + 3] - '0'));
      i += 3;
    } else {
      out += path[i];
    }
  }
  return out;
}

// The process's threads ("Threads:" of its status), at least 1.
int64_t OwnThreads(const std::string& root) {
  std::ifstream in(root + "/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("Threads:")) continue;
    std::istringstream value(line.substr(8));
    int64_t n = 0;
    if (value >> n && n > 0) return n;
  }
  return 1;
}

// The tasks the whole system holds: the total of /proc/loadavg's
// "running/total".
std::optional<int64_t> SystemTasks(const std::string& root) {
  const std::optional<std::string> text = ReadSmallFile(root + "/proc/loadavg");
  if (!text) return std::nullopt;
  const std::vector<std::string> words = Words(*text);
  if (words.size() < 4) return std::nullopt;
  const size_t slash = words[3].find('/');
  if (slash == std::string::npos) return std::nullopt;
  try {
    return std::stoll(words[3].substr(slash + 1));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A system-wide limit less what the system holds, plus the process's own.
std::optional<int64_t> SystemRoom(const std::string& root, const char* file, std::optional<int64_t> tasks,
                                  int64_t own) {
  const std::optional<int64_t> limit = ReadCount(root + file);
  if (!limit) return std::nullopt;
  return std::max<int64_t>(*limit - tasks.value_or(0), 0) + own;
}

// One cgroup hierarchy that holds the pids controller: where it is mounted
// and the part of the cgroup tree the mount shows.
struct PidsHierarchy {
  bool v2 = false;
  std::string mountPoint;
  std::string mountRoot;
};

std::vector<PidsHierarchy> PidsHierarchies(const std::string& root) {
  std::vector<PidsHierarchy> found;
  std::ifstream in(root + "/proc/self/mountinfo");
  for (std::string line; std::getline(in, line);) {
    const std::vector<std::string> words = Words(line);
    // id parent major:minor root mount-point options [optional...] - type source super-options
    const auto dash = std::find(words.begin(), words.end(), "-");
    if (words.size() < 5 || dash == words.end() || words.end() - dash < 4) continue;
    const std::string& type = dash[1];
    const bool v2 = type == "cgroup2";
    if (!v2 && !(type == "cgroup" && InCommaList(dash[3], "pids"))) continue;
    const bool seen = std::any_of(found.begin(), found.end(), [&](const PidsHierarchy& h) { return h.v2 == v2; });
    if (!seen) found.push_back({v2, UnescapeMountPath(words[4]), UnescapeMountPath(words[3])});
  }
  return found;
}

// The least room in pids.max less pids.current from the folder up to the
// hierarchy's mount point; none where no level has a limit.
std::optional<int64_t> LeastCgroupRoom(const std::string& root, const PidsHierarchy& h, const std::string& path) {
  std::string relative;
  if (h.mountRoot == "/") {
    relative = path;
  } else if (path == h.mountRoot || path.starts_with(h.mountRoot + "/")) {
    relative = path.substr(h.mountRoot.size());
  } else {
    return std::nullopt;  // the mount does not show the process's cgroup
  }
  while (relative.ends_with('/')) relative.pop_back();
  std::optional<int64_t> least;
  for (;;) {
    const std::string folder = root + h.mountPoint + relative;
    const std::optional<int64_t> max = ReadCount(folder + "/pids.max");
    if (max) {
      const int64_t room = std::max<int64_t>(*max - ReadCount(folder + "/pids.current").value_or(0), 0);
      least = least ? std::min(*least, room) : room;
    }
    if (relative.empty()) break;
    relative.resize(relative.rfind('/'));
  }
  return least;
}

std::optional<int64_t> CgroupPidsRoom(const std::string& root) {
  const std::vector<PidsHierarchy> hierarchies = PidsHierarchies(root);
  std::optional<int64_t> least;
  std::ifstream in(root + "/proc/self/cgroup");
  for (std::string line; std::getline(in, line);) {
    // id:controllers:path
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const bool v2 = line.compare(0, first, "0") == 0 && controllers.empty();
    if (!v2 && !InCommaList(controllers, "pids")) continue;
    for (const PidsHierarchy& h : hierarchies) {
      if (h.v2 != v2) continue;
      if (const std::optional<int64_t> room = LeastCgroupRoom(root, h, line.substr(second + 1)))
        least = least ? std::min(*least, *room) : *room;
    }
  }
  return least;
}

}  // namespace

std::optional<int64_t> TaskLimits::Least() const {
  std::optional<int64_t> least;
  for (const std::optional<int64_t>& limit : {CgroupPids, UserTasks, ThreadsMax, PidMax})
    if (limit) least = least ? std::min(*least, *limit) : *limit;
  return least;
}

TaskLimits ReadTaskLimits(const std::string& Root) {
  TaskLimits limits;
  const int64_t own = OwnThreads(Root);
  if (const std::optional<int64_t> room = CgroupPidsRoom(Root)) limits.CgroupPids = *room + own;
  struct rlimit nproc {};
  if (::getrlimit(RLIMIT_NPROC, &nproc) == 0 && nproc.rlim_cur != RLIM_INFINITY)
    limits.UserTasks = static_cast<int64_t>(std::min<rlim_t>(nproc.rlim_cur, std::numeric_limits<int64_t>::max()));
  const std::optional<int64_t> tasks = SystemTasks(Root);
  limits.ThreadsMax = SystemRoom(Root, "/proc/sys/kernel/threads-max", tasks, own);
  limits.PidMax = SystemRoom(Root, "/proc/sys/kernel/pid_max", tasks, own);
  return limits;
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
