// The limits on the process's tasks, read from trees of /proc and cgroup
// files laid out as the systems the program runs on lay them out.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "platform/System.h"
#include "support/TestSupport.h"

namespace norvex {
namespace {

using Arquivos = std::map<std::string, std::string>;

// A tree of files under a folder of the test's own.
class Arvore {
 public:
  explicit Arvore(const Arquivos& arquivos) : raiz_(test::MakeTempFolder("task-limits")) {
    for (const auto& [caminho, texto] : arquivos) {
      const std::filesystem::path p = raiz_ + caminho;
      std::filesystem::create_directories(p.parent_path());
      std::ofstream(p) << texto;
    }
  }
  ~Arvore() { std::filesystem::remove_all(raiz_); }
  const std::string& Raiz() const { return raiz_; }

 private:
  std::string raiz_;
};

// The process's own threads in every case.
const Arquivos kProcesso = {{"/proc/self/status", "Name:\tx\nThreads:\t7\nVmRSS:\t1 kB\n"}};

Arquivos Com(Arquivos arquivos) {
  arquivos.insert(kProcesso.begin(), kProcesso.end());
  return arquivos;
}

struct CasoCgroup {
  const char* nome;
  Arquivos arquivos;
  std::optional<int64_t> pids;
};

TEST(TaskLimits, ThePidsLimitOfTheProcesssCgroups) {
  const CasoCgroup casos[] = {
      // cgroup v1 beside an empty v2 (Debian's hybrid layout): the least room
      // of every level counts, here the parent's.
      {"v1 pids hierarchy",
       Com({{"/proc/self/mountinfo",
             "25 1 0:24 / /sys/fs/cgroup rw - tmpfs tmpfs rw\n"
             "30 25 0:26 / /sys/fs/cgroup/pids rw,relatime shared:9 - cgroup cgroup rw,pids\n"
             "31 25 0:27 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"
             "32 25 0:28 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n"},
            {"/proc/self/cgroup", "8:pids:/svc/x\n4:memory:/m\n0::/svc/x\n"},
            {"/sys/fs/cgroup/pids/svc/x/pids.max", "4915\n"},
            {"/sys/fs/cgroup/pids/svc/x/pids.current", "100\n"},
            {"/sys/fs/cgroup/pids/svc/pids.max", "10000\n"},
            {"/sys/fs/cgroup/pids/svc/pids.current", "9500\n"},
            {"/sys/fs/cgroup/memory/m/pids.max", "1\n"}}),
       500 + 7},
      // cgroup v2 (a systemd service's TasksMax): a level without a limit
      // does not count.
      {"v2 service",
       Com({{"/proc/self/mountinfo", "40 1 0:30 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n"},
            {"/proc/self/cgroup", "0::/system.slice/norvex.service\n"},
            {"/sys/fs/cgroup/system.slice/norvex.service/pids.max", "5120\n"},
            {"/sys/fs/cgroup/system.slice/norvex.service/pids.current", "20\n"},
            {"/sys/fs/cgroup/system.slice/pids.max", "max\n"},
            {"/sys/fs/cgroup/system.slice/pids.current", "300\n"}}),
       5100 + 7},
      {"v2 without a limit",
       Com({{"/proc/self/mountinfo", "40 1 0:30 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
            {"/proc/self/cgroup", "0::/a\n"},
            {"/sys/fs/cgroup/a/pids.max", "max\n"},
            {"/sys/fs/cgroup/a/pids.current", "3\n"}}),
       std::nullopt},
      // A container's mount shows its own part of the tree: its root is the
      // mount point, and the level above it cannot be seen.
      {"mount of a part of the tree",
       Com({{"/proc/self/mountinfo", "50 1 0:31 /docker/c1 /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n"},
            {"/proc/self/cgroup", "0::/docker/c1/sub\n"},
            {"/sys/fs/cgroup/sub/pids.max", "800\n"},
            {"/sys/fs/cgroup/sub/pids.current", "50\n"},
            {"/sys/fs/cgroup/pids.max", "900\n"},
            {"/sys/fs/cgroup/pids.current", "60\n"}}),
       750 + 7},
      {"cgroup outside the mount",
       Com({{"/proc/self/mountinfo", "50 1 0:31 /docker/c1 /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n"},
            {"/proc/self/cgroup", "0::/other\n"},
            {"/sys/fs/cgroup/pids.max", "900\n"}}),
       std::nullopt},
      {"mount point with a blank",
       Com({{"/proc/self/mountinfo", "40 1 0:30 / /cg\\040x rw - cgroup2 cgroup2 rw\n"},
            {"/proc/self/cgroup", "0::/\n"},
            {"/cg x/pids.max", "64\n"},
            {"/cg x/pids.current", "70\n"}}),
       0 + 7},
      {"nothing to read", Com({}), std::nullopt},
  };
  for (const CasoCgroup& c : casos) {
    SCOPED_TRACE(c.nome);
    const Arvore arvore(c.arquivos);
    EXPECT_EQ(ReadTaskLimits(arvore.Raiz()).CgroupPids, c.pids);
  }
}

TEST(TaskLimits, TheSystemsLimitsLessItsTasks) {
  const Arvore arvore(Com({{"/proc/loadavg", "0.50 0.40 0.30 3/367 1306\n"},
                           {"/proc/sys/kernel/threads-max", "192679\n"},
                           {"/proc/sys/kernel/pid_max", "32768\n"}}));
  const TaskLimits limites = ReadTaskLimits(arvore.Raiz());
  EXPECT_EQ(limites.ThreadsMax, 192679 - 367 + 7);
  EXPECT_EQ(limites.PidMax, 32768 - 367 + 7);
  EXPECT_EQ(limites.CgroupPids, std::nullopt);

  const Arvore vazia(Com({}));
  EXPECT_EQ(ReadTaskLimits(vazia.Raiz()).ThreadsMax, std::nullopt);
  EXPECT_EQ(ReadTaskLimits(vazia.Raiz()).PidMax, std::nullopt);
}

// RLIMIT_NPROC is the process's own; the test lowers its soft limit by one a
// moment.
TEST(TaskLimits, TheUsersTaskLimit) {
  rlimit salvo{};
  ASSERT_EQ(getrlimit(RLIMIT_NPROC, &salvo), 0);
  // One below the limit in force (or a figure of its own under none).
  const rlim_t alvo = salvo.rlim_cur != RLIM_INFINITY ? salvo.rlim_cur - 1
                      : salvo.rlim_max != RLIM_INFINITY ? salvo.rlim_max - 1
                                                        : 100000;
  const rlimit baixo{alvo, salvo.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NPROC, &baixo), 0);
  const std::optional<int64_t> lido = ReadTaskLimits().UserTasks;
  ASSERT_EQ(setrlimit(RLIMIT_NPROC, &salvo), 0);
  EXPECT_EQ(lido, static_cast<int64_t>(alvo));
}

TEST(TaskLimits, TheLeastOfThemCounts) {
  struct {
    TaskLimits limites;
    std::optional<int64_t> menor;
  } casos[] = {
      {{}, std::nullopt},
      {{4915, 63000, 192000, 32000}, 4915},
      {{std::nullopt, std::nullopt, 192000, 32000}, 32000},
      {{std::nullopt, 900, std::nullopt, std::nullopt}, 900},
  };
  for (const auto& c : casos) EXPECT_EQ(c.limites.Least(), c.menor);
}

}  // namespace
}  // namespace norvex
