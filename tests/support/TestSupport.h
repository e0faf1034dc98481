#pragma once

// Shared helpers for the test programs.
#include <string>

namespace norvex::test {

// A fresh empty folder under the system's temporary folder, removed by the
// caller when it no longer needs it (or left for inspection on failure).
std::string MakeTempFolder(const std::string& tag);

}  // namespace norvex::test
