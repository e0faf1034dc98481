#pragma once

// The host window's list of screen lines, as the tests see it.
#include <string>
#include <vector>

#include "foundations/NorvexLogger.h"

namespace norvex::test {

class ScreenLines : public ILinhasTela {
 public:
  int Count() const override { return static_cast<int>(lines.size()); }
  void Clear() override { lines.clear(); }
  void Add(const std::string& line) override { lines.push_back(line); }
  std::vector<std::string> lines;
};

}  // namespace norvex::test
