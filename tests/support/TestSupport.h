#pragma once

// Shared helpers for the test programs.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace norvex::test {

// A fresh empty folder under the system's temporary folder, removed by the
// caller when it no longer needs it (or left for inspection on failure).
std::string MakeTempFolder(const std::string& tag);

// A listening TCP socket on 127.0.0.1 and a port the system picked; raises
// std::runtime_error when the system refuses. The caller closes it.
int ListenOnLoopback(int backlog, int& port);

// Sets (a value) or removes (nullptr) one environment variable for the
// lifetime of the object and puts the old state back afterwards.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, const char* value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// What a program run to its end wrote on standard output and error (in one
// stream, in the order written) and how it ended.
struct ProgramRun {
  int exitCode = -1;  // -1: killed by a signal, or it could not be started
  std::string output;
};

// Runs Arguments[0] (an absolute path) with the rest as its arguments, not
// through a shell, reading /dev/null; nothing when it did not end within
// MaximoMs (it is killed then).
std::optional<ProgramRun> RunProgram(const std::vector<std::string>& Arguments, int MaximoMs);

// Runs Corpo in a child process, a fork of this one (a body that returns
// ends it with exit code 0), and waits at most MaximoMs for its end: its
// wait status, or nothing when it did not end (it is killed then).
std::optional<int> RunChild(const std::function<void()>& Corpo, int MaximoMs);

}  // namespace norvex::test
