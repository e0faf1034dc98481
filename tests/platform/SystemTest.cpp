#include "platform/System.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace norvex {
namespace {

TEST(SystemTest, ExecutablePathSplitsIntoFolderAndName) {
  std::string folder = ExecutableFolder();
  std::string name = ExecutableName();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.front(), '/');
  EXPECT_EQ(folder.back(), '/');
  EXPECT_FALSE(name.empty());
  EXPECT_EQ(name.find('/'), std::string::npos);
  EXPECT_EQ(folder + name, ExecutablePath());
  EXPECT_TRUE(std::filesystem::is_regular_file(ExecutablePath()));
}

TEST(SystemTest, TickCountIsMonotonicAndGetTickCountIsItsLowWord) {
  uint64_t before = TickCount64();
  uint32_t low = GetTickCount();
  uint64_t after = TickCount64();
  EXPECT_LE(before, after);
  EXPECT_LE(static_cast<uint32_t>(low - static_cast<uint32_t>(before)), after - before);
}

TEST(SystemTest, RandomOfAnEmptyRangeIsZero) {
  for (int32_t range : {INT32_MIN, -5, 0, 1}) EXPECT_EQ(Random(range), 0) << "range " << range;
}

TEST(SystemTest, RandomFromSeveralThreadsStaysInRangeAndCoversIt) {
  Randomize();
  std::mutex mutex;
  std::set<int32_t> seen;
  bool outside = false;
  {
    std::vector<std::jthread> drawers;
    for (int t = 0; t < 4; ++t) {
      drawers.emplace_back([&] {
        for (int i = 0; i < 1000; ++i) {
          int32_t value = Random(10);
          std::lock_guard lock(mutex);
          if (value < 0 || value >= 10) outside = true;
          seen.insert(value);
        }
      });
    }
  }
  EXPECT_FALSE(outside);
  EXPECT_EQ(seen.size(), 10u);
}

}  // namespace
}  // namespace norvex
