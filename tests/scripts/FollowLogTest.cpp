// The log follower, scripts/follow-log, as an operator runs it on a
// program's folder: it finds the log asked for, prints each line once it is
// whole, in UTF-8, and moves on to the next day's file as soon as the
// program begins it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "support/TestSupport.h"

extern char** environ;

namespace norvex::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A hang guard only: the follower looks for new lines several times a
// second, the measured delay is printed.
constexpr int kLineMs = 20000;

const std::string kScript = std::string(NORVEX_SOURCE_DIR) + "/scripts/follow-log";

class FollowLogTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = MakeTempFolder("follow-log"); }

  void TearDown() override {
    Stop();
    std::error_code ec;
    if (!HasFailure()) fs::remove_all(folder_, ec);
  }

  // Starts the follower on the folder, its output on a pipe, in a process
  // group of its own.
  void Start(const std::vector<std::string>& arguments) {
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    std::vector<std::string> words{"/bin/bash", kScript, folder_};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    const int error = ::posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(out[1]);
    output_ = out[0];
    ASSERT_EQ(error, 0) << std::strerror(error);
  }

  void Stop() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    if (output_ >= 0) ::close(output_);
    output_ = -1;
  }

  // The follower's next line (without its line end), or nothing when none
  // came within the bound.
  std::optional<std::string> NextLine(int maxMs = kLineMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(maxMs);
    for (;;) {
      const size_t end = pending_.find('\n');
      if (end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd p{output_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(output_, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;  // the follower ended
      pending_.append(buffer, static_cast<size_t>(n));
    }
  }

  // Appends bytes to a file below the folder, making its folders.
  void Append(const std::string& path, const std::string& bytes) {
    const fs::path file = folder_ + path;
    fs::create_directories(file.parent_path());
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << file;
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }

  // Appends one line and waits for the follower to print it; the delay is
  // kept.
  void AppendAndExpect(const std::string& path, const std::string& bytes, const std::string& printed) {
    const auto written = Clock::now();
    Append(path, bytes);
    const std::optional<std::string> line = NextLine();
    ASSERT_TRUE(line.has_value()) << "nothing printed for " << path;
    EXPECT_EQ(*line, printed);
    slowest_ = std::max(slowest_, Clock::now() - written);
  }

  std::string folder_;
  pid_t pid_ = -1;
  int output_ = -1;
  std::string pending_;
  Clock::duration slowest_{};
};

// A day's file, then the next day's: each line as it is written, the bytes
// Windows-1252 leaves undefined as U+FFFD, the line ends of the files as
// plain line ends, a line printed only once it is whole.
TEST_F(FollowLogTest, PrintsEachLineAsItIsWrittenAndMovesToTheNextDaysFile) {
  const std::string day = "Logs/Pelmora/Serial/logDispositivoSerial261214.log";
  const std::string nextDay = "Logs/Pelmora/Serial/logDispositivoSerial261215.log";
  // An earlier day's file and the day's first lines are there before the
  // follower starts: it shows the day's last lines.
  Append("Logs/Pelmora/Serial/logDispositivoSerial261213.log", "13/12/26 10:00:00.000 : ontem\r\n");
  Append(day, "14/12/26 23:59:00.000 : antes\r\n");
  Start({});
  std::optional<std::string> first = NextLine();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, "14/12/26 23:59:00.000 : antes");

  struct Case {
    const char* what;
    const std::string* file;
    std::string bytes;
    std::string printed;
  };
  const Case cases[] = {
      {"accents", &day, "14/12/26 23:59:58.000 : Conex\xE3o vinda do DBDispositivos \xE0s 23:59\r\n",
       "14/12/26 23:59:58.000 : Conex\xC3\xA3o vinda do DBDispositivos \xC3\xA0s 23:59"},
      {"the bytes Windows-1252 leaves undefined and its own 80 to 9F", &day,
       "14/12/26 23:59:59.000 : \x81\x8D\x8F\x90\x9D|\x80\x9F\x8A\r\n",
       "14/12/26 23:59:59.000 : \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|"
       "\xE2\x82\xAC\xC5\xB8\xC5\xA0"},
      {"the next day's first line", &nextDay, "15/12/26 00:00:00.010 : In\xED" "cio do dia\r\n",
       "15/12/26 00:00:00.010 : In\xC3\xAD" "cio do dia"},
      {"the next day's further lines", &nextDay, "15/12/26 00:00:01.000 : depois\r\n",
       "15/12/26 00:00:01.000 : depois"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppendAndExpect(*c.file, c.bytes, c.printed);
  }

  // A line the program's writer is still writing is printed whole.
  Append(nextDay, "15/12/26 00:00:02.000 : metade");
  AppendAndExpect(nextDay, " e o resto\r\n", "15/12/26 00:00:02.000 : metade e o resto");
  EXPECT_TRUE(pending_.empty()) << pending_;

  std::cout << "slowest line from its write to the follower's output: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(slowest_).count() << " ms\n";
}

// Which file each choice follows, in either edition (told by the log
// folders the program made).
TEST_F(FollowLogTest, FollowsTheLogAskedForInEitherEdition) {
  struct Case {
    const char* edition;  // the folder that tells it
    std::vector<std::string> arguments;
    const char* file;
  };
  const Case cases[] = {
      {"Logs/Pelmora/Serial", {}, "Logs/Pelmora/Serial/logDispositivoSerial261214.log"},
      {"Logs/Pelmora/Serial", {"main"}, "Logs/Pelmora/Serial/logDispositivoSerial261214.log"},
      {"Logs/Pelmora/Serial", {"devices"}, "Logs/Pelmora/Serial/LogProcessar_261214.log"},
      {"Logs/Pelmora/Serial", {"reader"}, "Logs/ActiveMQ/Leitor/SerialPelmora/logLeitorwexlor_261214.log"},
      {"Logs/Pelmora/Serial", {"writer"}, "Logs/ActiveMQ/Escritor/SerialPelmora/logEscritorwexlor_261214.log"},
      {"Logs/Pelmora/APC", {"main"}, "Logs/Pelmora/APC/logDMControleDispositivo261214.log"},
      {"Logs/Pelmora/APC", {"devices"}, "Logs/Pelmora/APC/LogProcessar_261214.log"},
      {"Logs/Pelmora/APC", {"reader"}, "Logs/ActiveMQ/Leitor/APCPelmora/logLeitorEsta\xC3\xA7\xC3\xA3o_261214.log"},
      {"Logs/Pelmora/APC", {"writer"}, "Logs/ActiveMQ/Escritor/APCPelmora/logEscritortandrel_261214.log"},
      {"Logs/Pelmora/APC", {"1234567"}, "Logs/QuadrelAVLS/1234567/logDMDispositivo_261214.log"},
      {"Logs/Pelmora/Serial", {"AB 12/3"}, "Logs/QuadrelAVLS/AB%2012%2F3/logDMDispositivo_261214.log"},
  };
  for (const Case& c : cases) {
    std::string shown = c.edition;
    for (const std::string& a : c.arguments) shown += " " + a;
    SCOPED_TRACE(shown);
    std::error_code ec;
    fs::remove_all(folder_ + "Logs", ec);
    fs::create_directories(folder_ + c.edition);
    pending_.clear();
    Start(c.arguments);
    AppendAndExpect(c.file, "14/12/26 12:00:00.000 : linha\r\n", "14/12/26 12:00:00.000 : linha");
    Stop();
  }
}

}  // namespace
}  // namespace norvex::test
