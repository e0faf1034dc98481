/*
 * Gives tests temporary folders, loopback sockets, temporary environment changes and child
 * processes with a time limit. Both process helpers fork, wait against a steady-clock deadline,
 * and kill and reap a child that is late. RunProgram replaces the child with another program and
 * collects its output through a pipe, while RunChild runs a function in the forked copy and
 * reports the raw wait status.
 */
#include "TestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace norvex::test {

std::string MakeTempFolder(const std::string& tag) {
  std::string pattern = (std::filesystem::temp_directory_path() / ("norvex-" + tag + "-XXXXXX")).string();
  // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  return pattern + "/";
}

int ListenOnLoopback(int backlog, int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, which asks the system to pick one; getsockname reads the choice back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("cannot listen on a loopback port");
  }
  port = ntohs(address.sin_port);
  return fd;
}

ScopedEnvironment::ScopedEnvironment(std::string name, const char* value) : name_(std::move(name)) {
  // An unset variable leaves saved_ empty, which the destructor tells apart from a variable set to
  // an empty string.
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  if (value != nullptr)
    setenv(name_.c_str(), value, 1);
  else
    unsetenv(name_.c_str());
}

ScopedEnvironment::~ScopedEnvironment() {
  if (saved_)
    setenv(name_.c_str(), saved_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

std::optional<ProgramRun> RunProgram(const std::vector<std::string>& Arguments, int MaximoMs) {
  if (Arguments.empty()) return ProgramRun{};
  std::vector<std::string> words = Arguments;
  std::vector<char*> argv;
  // The pointers lead into words, so that vector must stay unchanged until execv has used them.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return ProgramRun{};
  const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(input, 0);
    // dup2 does not copy the close-on-exec flag, so the child keeps its standard descriptors while
    // the originals close at execv.
    dup2(pipeFds[1], 1);
    dup2(pipeFds[1], 2);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and the buffered output
    // inherited from the parent.
    _exit(127);
  }
  // While the parent held its own write end, read would never report the end of the pipe.
  close(pipeFds[1]);
  if (input >= 0) close(input);
  if (pid < 0) {
    close(pipeFds[0]);
    return ProgramRun{};
  }
  ProgramRun run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(MaximoMs);
  bool ended = false;  // the pipe's end: every writer closed it
  while (!ended) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd ready{pipeFds[0], POLLIN, 0};
    // A time-out or an interrupted poll goes back to the deadline check, which decides whether to
    // go on.
    if (poll(&ready, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n > 0) run.output.append(buffer, static_cast<size_t>(n));
    ended = n == 0 || (n < 0 && errno != EINTR);
  }
  close(pipeFds[0]);
  if (!ended) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!ended) return std::nullopt;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::optional<int> RunChild(const std::function<void()>& Corpo, int MaximoMs) {
  std::fflush(nullptr);  // what this process holds in its buffers is not written twice
  const pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    Corpo();
    _exit(0);
  }
  // Where the kernel has no pidfd_open this is -1, and the loop below checks again at least every
  // 10 ms.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(MaximoMs);
  int status = 0;
  pid_t ended;
  while ((ended = waitpid(pid, &status, WNOHANG)) == 0 || (ended < 0 && errno == EINTR)) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    // The descriptor is readable once the child has ended; without one,
    // a short pause.
    pollfd ready{pidfd, POLLIN, 0};
    if (pidfd >= 0)
      poll(&ready, 1, static_cast<int>(left));
    else
      poll(nullptr, 0, static_cast<int>(std::min<int64_t>(left, 10)));
  }
  if (pidfd >= 0) close(pidfd);
  if (ended == pid) return status;
  kill(pid, SIGKILL);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return std::nullopt;
}

}  // namespace norvex::test
