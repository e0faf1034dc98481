#pragma once

// Shared helpers for the test programs.
#include <optional>
#include <string>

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

}  // namespace norvex::test
