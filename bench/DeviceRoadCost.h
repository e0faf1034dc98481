#pragma once

// What a process costs while a case runs, read from /proc: CPU time, peak
// resident memory and threads, context switches and open descriptors.
#include <sys/types.h>

#include <atomic>
#include <thread>

namespace norvex::bench {

struct Custo {
  long picoRssKb = 0;
  int picoThreads = 0;
  double cpuS = 0;
};

// CPU seconds the process used so far, user and system.
double CpuDe(pid_t pid);
// Its resident memory now.
long RssKb(pid_t pid);

// Polls /proc for the process's peak resident memory and thread count.
class Monitor {
 public:
  explicit Monitor(pid_t pid);
  ~Monitor();
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;
  // The peaks so far and the CPU since the monitor began; it stops.
  Custo Fim();

 private:
  void Ler();

  const pid_t pid_;
  double cpuInicio_ = 0;
  Custo custo_;
  std::atomic<bool> parar_{false};
  std::thread thread_;
};

struct Amostra {
  long trocas = 0;
  int fds = 0, threads = 0;
};
// Context switches summed over the process's threads, open descriptors, threads.
Amostra AmostrarProcesso(pid_t pid);

}  // namespace norvex::bench
