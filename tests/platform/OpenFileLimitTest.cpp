#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "platform/System.h"

namespace norvex {
namespace {

// Puts the process's open-file limits back as they were.
class OpenFileLimitTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved_), 0); }
  void TearDown() override { setrlimit(RLIMIT_NOFILE, &saved_); }
  // The soft limit the call is to reach.
  rlim_t Expected() const {
    if (saved_.rlim_max != RLIM_INFINITY) return saved_.rlim_max;
    unsigned long long nrOpen = 0;
    std::ifstream("/proc/sys/fs/nr_open") >> nrOpen;
    return static_cast<rlim_t>(nrOpen);
  }
  rlimit saved_{};
};

TEST_F(OpenFileLimitTest, TheSoftLimitRisesToTheHardLimit) {
  if (saved_.rlim_max != RLIM_INFINITY && saved_.rlim_max < 128) GTEST_SKIP() << "hard limit too low to lower first";
  const rlimit low{64, saved_.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);

  EXPECT_EQ(RaiseOpenFileLimit(), Expected());
  rlimit now{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, Expected());
  EXPECT_EQ(now.rlim_max, saved_.rlim_max) << "the hard limit stays";

  // More descriptors than the old soft limit can really be open.
  std::vector<int> open;
  for (int i = 0; i < 100; ++i) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    open.push_back(fd);
  }
  EXPECT_EQ(open.size(), 100u);
  for (int fd : open) close(fd);

  // Once there, a second call changes nothing.
  EXPECT_EQ(RaiseOpenFileLimit(), Expected());
}

}  // namespace
}  // namespace norvex
