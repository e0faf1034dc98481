#pragma once

// What a process costs while a case runs, read from /proc: CPU time, peak
// resident memory and threads, context switches and open descriptors; and
// what a round costs the broker and the processors the benchmark runs on.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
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

// The process that listens on the port of a broker on this machine (host
// 127.x or localhost), when this user may see its descriptors; 0 when none
// is found.
pid_t ProcessoQueEscuta(const std::string& host, int porta);

// The processors this process may run on, as taskset writes them ("0-7").
std::string Processadores();

// What the processors did over a round, beside what its road carried.
struct Carga {
  double segundos = 0;        // the round's time
  double servidorCpuS = 0;    // the server's process (none on the echo's road)
  double ecoCpuS = 0;         // the echo peer's thread (none on the server's road)
  bool comBroker = false;     // the broker's process was found
  double brokerCpuS = 0;      // its process
  double brokerTopoCpuS = 0;  // its busiest thread
  double outrosCpuS = 0;      // every other process on the benchmark's processors
  long servidorTrocas = 0;    // the server's context switches, voluntary and not, over its threads
  // The busiest broker thread's share of one processor.
  double BrokerTopo() const { return segundos > 0 ? brokerTopoCpuS / segundos : 0; }
  // The other processes' load, in processors.
  double Outros() const { return segundos > 0 ? outrosCpuS / segundos : 0; }
};

// Takes a round's Carga: the CPU time the broker's process and each of its
// threads, the server's process, the echo peer's thread, this process and
// the processors it may run on (its affinity) used from Comecar to
// Terminar. The other load is the processors' busy time (steal included)
// less that of this process, the broker and the server, never below none
// (a broker on other processors would take it there).
class MedidorCarga {
 public:
  // No broker (0), no server (0) or no echo (empty) each reads as none.
  MedidorCarga(pid_t broker, pid_t servidor, std::function<double()> cpuEco);
  void Comecar();
  void Terminar();
  const Carga& Resultado() const { return carga_; }

 private:
  struct Leitura {
    int64_t ns = 0;
    double ocupados = 0;  // the processors' busy time
    double proprio = 0, broker = 0, servidor = 0, eco = 0;
    long trocasServidor = 0;
    std::map<int, double> threadsBroker;  // by thread id
  };
  Leitura Ler() const;

  const pid_t broker_, servidor_;
  const std::function<double()> cpuEco_;
  Leitura inicio_;
  Carga carga_;
};

}  // namespace norvex::bench
