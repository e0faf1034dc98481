#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/FileSystemPath.h"
#include "platform/System.h"
#include "platform/Win1252.h"

namespace norvex {

namespace {

std::string Join(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// The lock file, opened for reading: a read-only descriptor is enough for
// flock and lets an instance of another user lock a file the first one made.
// It is opened without O_CREAT first, because fs.protected_regular refuses
// O_CREAT on another user's file in a sticky folder such as /run/lock, even
// to root; only a missing file is created, exclusively. A symbolic link, a
// FIFO or any other non-regular file in its place is refused. -1 on failure.
int OpenLockFile(const std::string& path) {
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
  // Another instance may create the file between our two opens: try again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = ::open(path.c_str(), kFlags);
    bool created = false;
    if (fd < 0) {
      if (errno != ENOENT) return -1;
      fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        return -1;
      }
      created = true;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      ::close(fd);
      return -1;
    }
    // Readable by every user whatever the umask, so that all instances meet
    // on the same file.
    if (created) (void)::fchmod(fd, 0644);
    return fd;
  }
  return -1;
}

// The process that holds the flock on the open file, from the kernel's lock
// table: lines such as "1: FLOCK  ADVISORY  WRITE 1234 fe:00:10780673 0 EOF"
// (the device's major and minor number in hexadecimal, the inode in
// decimal); a waiter's line carries "->" after the number. 0 when no line
// names the file.
pid_t FlockHolder(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return 0;
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream words(line);
    std::string number, kind, mode, access, device;
    long pid = 0;
    if (!(words >> number >> kind) || kind != "FLOCK") continue;  // "->": a waiter
    if (!(words >> mode >> access >> pid >> device)) continue;
    unsigned long majorNumber = 0, minorNumber = 0, inode = 0;
    if (std::sscanf(device.c_str(), "%lx:%lx:%lu", &majorNumber, &minorNumber, &inode) != 3) continue;
    if (majorNumber == major(info.st_dev) && minorNumber == minor(info.st_dev) && inode == info.st_ino && pid > 0)
      return static_cast<pid_t>(pid);
  }
  return 0;
}

}  // namespace

std::vector<std::string> TSingleInstanceLock::DefaultFolders() {
  std::vector<std::string> folders{"/run/lock"};
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime != '\0') folders.emplace_back(runtime);
  std::error_code error;
  std::filesystem::path temp = std::filesystem::temp_directory_path(error);
  folders.push_back(error || temp.empty() ? std::string("/tmp") : temp.string());
  return folders;
}

TSingleInstanceLock::TSingleInstanceLock(std::string FileName, std::vector<std::string> Folders)
    : fileName_(std::move(FileName)), folders_(std::move(Folders)) {}

TSingleInstanceLock::~TSingleInstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

TSingleInstanceLock::Result TSingleInstanceLock::Acquire() {
  if (fd_ >= 0) return Result::Acquired;
  holder_ = 0;
  // The folders are the file system's names already; the file's is program
  // text.
  const std::string name = FileSystemPath(fileName_ + ".lock");
  for (const std::string& folder : folders_) {
    const std::string path = Join(folder, name);
    const int fd = OpenLockFile(path);
    if (fd < 0) continue;
    path_ = path;
    int r;
    do {
      r = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r == 0) {
      fd_ = fd;
      return Result::Acquired;
    }
    const int error = errno;
    if (error == EWOULDBLOCK) holder_ = FlockHolder(fd);
    ::close(fd);
    if (error == EWOULDBLOCK) return Result::Held;
    // A file system without flock support: the next folder may have it.
  }
  return Result::Unavailable;
}

TSingleInstanceLock::Result AcquireSingleInstance() {
  std::string name;
  try {
    name = ExecutableName();
  } catch (const std::exception&) {
    return TSingleInstanceLock::Result::Unavailable;  // no name to lock
  }
  // Never destroyed: the lock lasts as long as the process.
  static auto* lock = new TSingleInstanceLock(name);
  return lock->Acquire();
}

std::string SingleInstanceRefusal(const std::string& ProgramName, const TSingleInstanceLock& Lock,
                                  TSingleInstanceLock::Result Result, const std::vector<std::string>& Folders) {
  std::string line = Win1252ToUtf8(ProgramName) + ": not started: ";
  if (Result == TSingleInstanceLock::Result::Held) {
    line += "another instance holds the lock file " + Lock.Path();
    line += Lock.Holder() > 0 ? " (process " + std::to_string(Lock.Holder()) + ")" : " (process unknown)";
    return line;
  }
  line += "no lock file can be made in";
  for (std::size_t i = 0; i < Folders.size(); ++i) line += (i == 0 ? " " : ", ") + Folders[i];
  if (Folders.empty()) line += " no folder";
  return line;
}

}  // namespace norvex
