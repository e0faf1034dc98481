#pragma once

// Shared helpers for the test programs.
#include <string>

namespace norvex::test {

// A fresh empty folder under the system's temporary folder, removed by the
// caller when it no longer needs it (or left for inspection on failure).
std::string MakeTempFolder(const std::string& tag);

// A listening TCP socket on 127.0.0.1 and a port the system picked; raises
// std::runtime_error when the system refuses. The caller closes it.
int ListenOnLoopback(int backlog, int& port);

}  // namespace norvex::test
