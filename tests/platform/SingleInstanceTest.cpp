/*
 * Checks TSingleInstanceLock against real files and real processes: who gets the lock, what a
 * refused caller learns, which folder is used, and what happens to the lock file.
 * SingleInstanceTest gives each test a temporary folder to lock in. LockHolder forks a child that
 * takes the lock and holds it, with one pipe carrying the child's result back and another telling
 * it to end. Waits on the child are bounded, so a stuck child makes a test fail instead of hanging
 * the run.
 */
#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace norvex {
namespace {

namespace fs = std::filesystem;
using Result = TSingleInstanceLock::Result;

// Turns results into text so that a failed comparison prints names and not numbers. The final
// return covers a value outside the three enumerators.
const char* ResultName(Result r) {
  switch (r) {
    case Result::Acquired: return "Acquired";
    case Result::Held: return "Held";
    case Result::Unavailable: return "Unavailable";
  }
  return "?";
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = test::MakeTempFolder("lock"); }
  void TearDown() override {
    // The folder is kept after a failure so that the lock files can be looked at.
    if (!HasFailure()) fs::remove_all(folder_);
  }
  std::string folder_;  // ends with "/"
};

// Reads one byte from fd within a bound; -1 on time-out or end of file.
int ReadByte(int fd, std::chrono::milliseconds bound) {
  pollfd ready{fd, POLLIN, 0};
  // poll gives 1 for a byte and also for a closed pipe; in the second case the read returns 0 and
  // the result is -1, without waiting for the bound.
  if (poll(&ready, 1, static_cast<int>(bound.count())) != 1) return -1;
  // Unsigned, so a byte that was read lies in 0 to 255 and cannot be mistaken for -1.
  unsigned char byte = 0;
  return read(fd, &byte, 1) == 1 ? byte : -1;
}

// Waits for a child within a bound; its wait status, or -1.
int WaitForChild(pid_t pid, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // A pidfd becomes readable when its process ends, so poll can wait for the child with a time
  // limit, which waitpid does not offer.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  int status = -1;
  // With WNOHANG the result is 0 while the child still runs. Checking again after each poll makes
  // an early wake-up harmless.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Past the bound, or without a pidfd to wait on, a child that still runs is killed and reaped
    // so that it does not stay behind as a zombie. The status becomes -1 to tell this from an end
    // of the child's own.
    if (left.count() <= 0 || pidfd < 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      status = -1;
      break;
    }
    pollfd ready{pidfd, POLLIN, 0};
    poll(&ready, 1, static_cast<int>(left.count()));
  }
  if (pidfd >= 0) close(pidfd);
  return status;
}

// Another process that takes the lock, reports the result and holds the lock
// until it is told to go (its release pipe closed) or killed.
class LockHolder {
 public:
  // If a pipe or the fork fails, `pid_` is not positive and Started() returns false, so callers
  // check it before they go on.
  LockHolder(const std::string& name, const std::string& folder) {
    int result[2];
    int release[2];
    if (pipe2(result, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(result[0]);
      // The child must give up its own copy of the release pipe's write end; with it open, the
      // read below would never see end of file when the parent closes its copy.
      close(release[1]);
      TSingleInstanceLock lock(name, {folder});
      const auto r = static_cast<unsigned char>(lock.Acquire());
      (void)!write(result[1], &r, 1);
      unsigned char ignored;
      // Nothing is written to this pipe: the read blocks until the parent closes its end, then
      // returns 0 and the loop ends.
      while (read(release[0], &ignored, 1) > 0) {
      }
      // Leaves without running destructors or exit handlers inherited from the test program, so
      // the lock goes with the process and not through the lock object's destructor.
      _exit(0);
    }
    // With the parent's copy closed, a child that dies before reporting gives end of file at once,
    // and ResultOfAcquire returns -1 without using up its ten seconds.
    close(result[1]);
    close(release[0]);
    result_ = result[0];
    release_ = release[1];
  }
  ~LockHolder() {
    // Does nothing if the test has already ended the holder, since `pid_` is then -1.
    End();
    if (result_ >= 0) close(result_);
  }
  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  // What the holder got, within a bound; -1 when it did not tell.
  int ResultOfAcquire() { return ReadByte(result_, std::chrono::seconds(10)); }
  // Ends the holder and waits for its end: normally, or by SIGKILL.
  int End(bool kill = false) {
    if (pid_ <= 0) return -1;
    // The parameter hides the system call's name, hence the leading colons.
    if (kill) ::kill(pid_, SIGKILL);
    // Closing the pipe is the normal signal to go; after SIGKILL it merely frees the descriptor.
    if (release_ >= 0) close(release_);
    release_ = -1;
    const int status = WaitForChild(pid_, std::chrono::seconds(10));
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int result_ = -1;
  int release_ = -1;
};

TEST_F(SingleInstanceTest, ASecondProcessIsRefusedUntilTheFirstEnds) {
  struct Case {
    const char* how;
    bool killed;
  } cases[] = {{"ends normally", false}, {"is killed", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    // Each case has a lock name of its own, so the second starts from a file the first has not
    // touched.
    const std::string name = std::string("instance-") + (c.killed ? "killed" : "normal");
    LockHolder first(name, folder_);
    ASSERT_TRUE(first.Started());
    ASSERT_EQ(first.ResultOfAcquire(), static_cast<int>(Result::Acquired));

    TSingleInstanceLock second(name, {folder_});
    EXPECT_STREQ(ResultName(second.Acquire()), "Held");
    EXPECT_EQ(second.Holder(), first.Pid()) << "the kernel's lock table names the holder";
    EXPECT_STREQ(ResultName(second.Acquire()), "Held") << "a refused try changes nothing";
    EXPECT_EQ(second.Holder(), first.Pid());

    // After SIGKILL the status is still a real wait status and not -1, so the check below holds
    // for both ways of ending.
    const int status = first.End(c.killed);
    ASSERT_NE(status, -1) << "the holder did not end";
    // The object that was refused twice tries again and gets the lock, so a refusal does not have
    // to be followed by a new object.
    EXPECT_STREQ(ResultName(second.Acquire()), "Acquired");
    EXPECT_EQ(second.Holder(), 0);
    EXPECT_EQ(second.Path(), folder_ + name + ".lock");
    EXPECT_TRUE(fs::is_regular_file(second.Path())) << "the lock file is never removed";
  }
}

TEST_F(SingleInstanceTest, ASecondOpenFileInTheSameProcessIsRefusedWhileTheFirstLives) {
  // Held through a pointer so that the lock can be let go in the middle of the test by destroying
  // its object.
  auto first = std::make_unique<TSingleInstanceLock>("same-process", std::vector<std::string>{folder_});
  ASSERT_STREQ(ResultName(first->Acquire()), "Acquired");
  EXPECT_STREQ(ResultName(first->Acquire()), "Acquired") << "the holder asking again";
  {
    TSingleInstanceLock second("same-process", {folder_});
    EXPECT_STREQ(ResultName(second.Acquire()), "Held");
  }
  // The refused object's end does not free the holder's lock.
  TSingleInstanceLock third("same-process", {folder_});
  // Without this check, a release caused by the second object's destructor would go unnoticed.
  EXPECT_STREQ(ResultName(third.Acquire()), "Held");
  first.reset();
  EXPECT_STREQ(ResultName(third.Acquire()), "Acquired");
}

TEST_F(SingleInstanceTest, AFolderWithoutAUsableLockFilePassesToTheNext) {
  // What stands at <first>/name.lock (or in place of the first folder).
  enum class Obstacle { MissingFolder, FolderIsAFile, LockIsAFolder, LockIsASymlink, LockIsAFifo };
  struct Case {
    const char* what;
    Obstacle obstacle;
  } cases[] = {
      {"the folder is missing", Obstacle::MissingFolder},
      {"a file stands in place of the folder", Obstacle::FolderIsAFile},
      {"a folder stands in place of the lock file", Obstacle::LockIsAFolder},
      {"a symbolic link stands in place of the lock file", Obstacle::LockIsASymlink},
      {"a FIFO stands in place of the lock file (no hang)", Obstacle::LockIsAFifo},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string base = folder_ + "case" + std::to_string(index++) + "/";
    const std::string first = base + "first";
    const std::string second = base + "second";
    // Only the second folder is prepared for every case; what happens at the first depends on the
    // obstacle.
    fs::create_directories(second);
    const std::string lockName = "fallback";
    const std::string target = base + "target";
    switch (c.obstacle) {
      case Obstacle::MissingFolder: break;
      // With a regular file at this path, no lock file can be opened below it.
      case Obstacle::FolderIsAFile: std::ofstream(first) << "x"; break;
      case Obstacle::LockIsAFolder: fs::create_directories(first + "/" + lockName + ".lock"); break;
      case Obstacle::LockIsASymlink:
        fs::create_directories(first);
        std::ofstream(target) << "target";
        fs::create_symlink(target, first + "/" + lockName + ".lock");
        break;
      case Obstacle::LockIsAFifo:
        fs::create_directories(first);
        // Opening a FIFO in the ordinary blocking way can wait for a peer that never comes, so a
        // wrong open would hang here.
        ASSERT_EQ(mkfifo((first + "/" + lockName + ".lock").c_str(), 0644), 0);
        break;
    }
    TSingleInstanceLock lock(lockName, {first, second});
    EXPECT_STREQ(ResultName(lock.Acquire()), "Acquired");
    // The folders are given here without a final slash and elsewhere with one; the path has
    // exactly one slash before the name in both cases.
    EXPECT_EQ(lock.Path(), second + "/" + lockName + ".lock");
    if (c.obstacle == Obstacle::LockIsASymlink) {
      // The link was not followed: its target is not locked.
      const int fd = open(target.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      // A non-blocking exclusive lock succeeds only if nobody holds one on the target, so it would
      // fail if the link had been followed and its target locked.
      EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
      close(fd);
    }
  }
}

TEST_F(SingleInstanceTest, AHeldLockStopsTheSearch) {
  const std::string first = folder_ + "first/";
  const std::string second = folder_ + "second/";
  fs::create_directories(first);
  fs::create_directories(second);
  TSingleInstanceLock holder("stop", {first});
  ASSERT_STREQ(ResultName(holder.Acquire()), "Acquired");

  TSingleInstanceLock other("stop", {first, second});
  // A held lock is a final answer, unlike an unusable folder. Going on to the second folder would
  // let two instances run, each with a lock of its own.
  EXPECT_STREQ(ResultName(other.Acquire()), "Held");
  EXPECT_FALSE(fs::exists(second + "stop.lock")) << "a second instance must not lock elsewhere";
}

TEST_F(SingleInstanceTest, NoUsableFolderIsUnavailable) {
  TSingleInstanceLock lock("nowhere", {folder_ + "missing-a", folder_ + "missing-b"});
  EXPECT_STREQ(ResultName(lock.Acquire()), "Unavailable");
  // An empty list gives the same answer as a list in which no folder can be used.
  TSingleInstanceLock none("nowhere", {});
  EXPECT_STREQ(ResultName(none.Acquire()), "Unavailable");
}

TEST_F(SingleInstanceTest, AnExistingLockFileIsUsedAsItIs) {
  struct Case {
    const char* what;
    mode_t mode;
  } cases[] = {{"readable by all", 0644}, {"read-only", 0444}, {"readable by its owner only", 0400}};
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "existing" + std::to_string(index++);
    const std::string path = folder_ + name + ".lock";
    std::ofstream(path) << "kept";
    // Set with chmod after the file is written, so the mode is exact whatever the umask, and the
    // read-only cases can still get their content first.
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    {
      // The lock lives in a block of its own, so the checks below see the file after both the
      // taking and the release.
      TSingleInstanceLock lock(name, {folder_});
      EXPECT_STREQ(ResultName(lock.Acquire()), "Acquired");
    }
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    // The same inode number shows that the file was opened in place and not deleted and created
    // again.
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
    // The mask drops the file type bits and leaves the permission bits to compare.
    EXPECT_EQ(after.st_mode & 07777, c.mode);
    std::ifstream in(path);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "kept");
  }
}

TEST_F(SingleInstanceTest, ACreatedLockFileIsReadableByAllWhateverTheUmask) {
  // This umask would cut a plain creation with 0644 down to 0600, so the expected 0644 shows that
  // the mode does not depend on it.
  const mode_t old = umask(077);
  TSingleInstanceLock lock("created", {folder_});
  const Result r = lock.Acquire();
  // Put back before the first assertion, which could otherwise leave the test with the strict
  // umask still set for the whole process.
  umask(old);
  ASSERT_STREQ(ResultName(r), "Acquired");
  struct stat info {};
  ASSERT_EQ(stat(lock.Path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  EXPECT_EQ(info.st_size, 0);
}

TEST(SingleInstanceFolders, RunLockThenTheRuntimeFolderThenTheTemporaryFolder) {
  struct Case {
    const char* runtime;  // $XDG_RUNTIME_DIR, nullptr: unset
    const char* tmpdir;   // $TMPDIR, nullptr: unset
    // An empty runtime variable counts as unset, and a temporary folder that does not exist gives
    // way to /tmp. The order matters, since Acquire takes the first usable folder.
    std::vector<std::string> expected;
  } cases[] = {
      {nullptr, nullptr, {"/run/lock", "/tmp"}},
      {"", nullptr, {"/run/lock", "/tmp"}},
      {"/run/user/1000", nullptr, {"/run/lock", "/run/user/1000", "/tmp"}},
      {"/run/user/1000", "/", {"/run/lock", "/run/user/1000", "/"}},
      {nullptr, "/no/such/folder", {"/run/lock", "/tmp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("XDG_RUNTIME_DIR=") + (c.runtime ? c.runtime : "(unset)") +
                 " TMPDIR=" + (c.tmpdir ? c.tmpdir : "(unset)"));
    test::ScopedEnvironment runtime("XDG_RUNTIME_DIR", c.runtime);
    test::ScopedEnvironment tmpdir("TMPDIR", c.tmpdir);
    // The other names the library's temporary folder reads.
    test::ScopedEnvironment tmp("TMP", nullptr), temp("TEMP", nullptr), tempdir("TEMPDIR", nullptr);
    EXPECT_EQ(TSingleInstanceLock::DefaultFolders(), c.expected);
  }
}

}  // namespace
}  // namespace norvex
