#pragma once

// One running instance per executable: an advisory lock (flock) on the file
// "<executable file name>.lock" in the first usable folder of /run/lock,
// $XDG_RUNTIME_DIR and the temporary folder. The file is never removed: a
// lock file that is unlinked while held lets a later instance lock a new file
// of the same name next to the old holder.
#include <sys/types.h>

#include <string>
#include <vector>

namespace norvex {

class TSingleInstanceLock {
 public:
  enum class Result {
    Acquired,     // this object holds the lock now
    Held,         // another open file (another instance) holds it
    Unavailable,  // no candidate folder gave a lock file
  };

  // The folders tried, in order: /run/lock, $XDG_RUNTIME_DIR when set, the
  // temporary folder ($TMPDIR, else /tmp).
  static std::vector<std::string> DefaultFolders();

  // Locks FileName + ".lock" in the first of Folders where that file can be
  // opened or created; a folder where it cannot (missing, no permission, not
  // a regular file) passes to the next. Nothing is taken yet.
  explicit TSingleInstanceLock(std::string FileName, std::vector<std::string> Folders = DefaultFolders());
  ~TSingleInstanceLock();  // frees the lock, if held
  TSingleInstanceLock(const TSingleInstanceLock&) = delete;
  TSingleInstanceLock& operator=(const TSingleInstanceLock&) = delete;

  // Tries once, without waiting. A lock that is held stops the search: the
  // next folders are not tried. Again after Acquired: Acquired.
  Result Acquire();

  // The lock file of the last Acquire that opened one (empty before).
  const std::string& Path() const { return path_; }
  // After Held: the process that holds the lock, as the kernel's lock table
  // (/proc/locks) names it; 0 when it does not name one (a process this one
  // cannot see, or a file system that hides it). The lock file itself is
  // left as it is.
  pid_t Holder() const { return holder_; }

 private:
  std::string fileName_;
  std::vector<std::string> folders_;
  std::string path_;
  int fd_ = -1;
  pid_t holder_ = 0;
};

// The one line a refused start prints on standard error: the program's name
// (Windows-1252), the lock file and its holder, or the folders tried when no
// lock file could be had.
std::string SingleInstanceRefusal(const std::string& ProgramName, const TSingleInstanceLock& Lock,
                                  TSingleInstanceLock::Result Result, const std::vector<std::string>& Folders);

// Takes the lock of the running executable (ExecutableName() + ".lock" in the
// default folders) and keeps it until the process ends; it is never given
// back. On anything but Acquired the caller ends at once, touching nothing,
// after the one line of SingleInstanceRefusal on standard error.
TSingleInstanceLock::Result AcquireSingleInstance();

}  // namespace norvex
