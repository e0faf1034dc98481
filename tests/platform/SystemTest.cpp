#include "platform/System.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <future>
#include <string>
#include <mutex>
#include <random>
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

// Without a Randomize the draws must still differ from run to run: not the
// sequence of the engine's fixed default seed. (Each test runs in a process
// of its own, so this is the process's first use of the source.)
TEST(SystemTest, RandomSeedsItselfOnFirstUse) {
  std::mt19937 unseeded;
  std::vector<int32_t> fixed, drawn;
  for (int i = 0; i < 4; ++i) {
    fixed.push_back(std::uniform_int_distribution<int32_t>(0, INT32_MAX - 1)(unseeded));
    drawn.push_back(Random(INT32_MAX));
  }
  EXPECT_NE(drawn, fixed);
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

// Through a pipe, a buffer larger than the pipe holds arrives in several
// short writes; every byte must get there, in order.
TEST(SystemTest, WriteFullyWritesEveryByte) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1} << 20}) {
    SCOPED_TRACE(size);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7 + i / 251);
    auto received = std::async(std::launch::async, [fd = fds[0]] {
      std::string bytes;
      char buffer[4096];
      for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
      return bytes;
    });
    EXPECT_EQ(WriteFully(fds[1], data.data(), data.size()), 0);
    close(fds[1]);
    EXPECT_TRUE(received.get() == data);
    close(fds[0]);
  }
}

TEST(SystemTest, WriteFullyTellsTheErrorOfAFailedWrite) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[1]);
  EXPECT_EQ(WriteFully(-1, "x", 1), EBADF);      // no descriptor
  EXPECT_EQ(WriteFully(fds[0], "x", 1), EBADF);  // open for reading only
  close(fds[0]);
}

}  // namespace
}  // namespace norvex
