#include "TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace norvex::test {

std::string MakeTempFolder(const std::string& tag) {
  std::string pattern = (std::filesystem::temp_directory_path() / ("norvex-" + tag + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  return pattern + "/";
}

}  // namespace norvex::test
