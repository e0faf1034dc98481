/*
 * Samples Linux's /proc to tell what processes and processors used over a stretch of time. Monitor
 * polls one process on a thread of its own and hands over the result in Fim. MedidorCarga instead
 * takes one reading in Comecar and another in Terminar and keeps the differences, so the two must
 * be called in that order before Resultado means anything. The kernel's counters are running
 * totals, hence the subtraction of a first reading. What cannot be read mostly counts as 0 instead
 * of raising an error.
 */
#include "DeviceRoadCost.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace norvex::bench {

namespace fs = std::filesystem;

namespace {

// User and system CPU seconds of a process's or a thread's stat file; 0
// when it cannot be read.
double CpuDoStat(const std::string& caminho) {
  std::ifstream stat(caminho);
  std::string texto((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name stands in parentheses as the second field and may itself hold spaces or a
  // ')'. Splitting from the start would shift the fields, so parsing begins after the last ')'.
  const std::size_t fim = texto.rfind(')');
  if (fim == std::string::npos) return 0;
  std::istringstream campos(texto.substr(fim + 2));
  std::string campo;
  double utime = 0, stime = 0;
  // i is the field's number in the stat line: the first one after the name is 3, which makes user
  // time 14 and system time 15. Both are in clock ticks: at 100 ticks a second, 250 and 50 give
  // 3.0 seconds.
  for (int i = 3; campos >> campo; ++i) {
    if (i == 14) utime = std::atof(campo.c_str());
    if (i == 15) {
      stime = std::atof(campo.c_str());
      break;
    }
  }
  return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The entries of a folder of /proc, which may go while it is read.
std::vector<fs::path> Entradas(const fs::path& pasta) {
  std::vector<fs::path> entradas;
  std::error_code erro;
  // The error_code forms keep a process that ends meanwhile from throwing. A folder that cannot be
  // opened gives an empty list.
  for (fs::directory_iterator it(pasta, erro); !erro && it != fs::directory_iterator(); it.increment(erro))
    entradas.push_back(it->path());
  return entradas;
}

// The busy time of the processors this process may run on (everything
// but idle and I/O wait; the time the hypervisor took, steal, is busy).
double OcupadosDoConjunto() {
  cpu_set_t conjunto;
  CPU_ZERO(&conjunto);
  if (::sched_getaffinity(0, sizeof conjunto, &conjunto) != 0) return 0;
  std::ifstream stat("/proc/stat");
  std::string linha;
  double ticks = 0;
  while (std::getline(stat, linha)) {
    // The line that starts with "cpu" and a blank is the sum over the processors. Requiring a
    // digit after "cpu" leaves it out, or the time would count twice.
    if (linha.rfind("cpu", 0) != 0 || linha.size() < 4 || linha[3] < '0' || linha[3] > '9') continue;
    std::istringstream campos(linha.substr(3));
    int cpu = 0;
    double user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    campos >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
    // idle and iowait are read just to reach the columns after them.
    if (cpu < CPU_SETSIZE && CPU_ISSET(cpu, &conjunto)) ticks += user + nice + system + irq + softirq + steal;
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace

double CpuDe(pid_t pid) { return CpuDoStat("/proc/" + std::to_string(pid) + "/stat"); }

long RssKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string linha;
  // The figure is in kB. A process that has gone, or one without this line, gives 0.
  while (std::getline(status, linha))
    if (linha.rfind("VmRSS:", 0) == 0) return std::atol(linha.c_str() + 6);
  return 0;
}

Monitor::Monitor(pid_t pid) : pid_(pid) {
  // The baseline that Fim subtracts, taken before the polling begins.
  cpuInicio_ = CpuDe(pid_);
  thread_ = std::thread([this] {
    while (!parar_) {
      Ler();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
}

Monitor::~Monitor() {
  parar_ = true;
  // Fim may have joined the thread already. When it was not called, the join is needed here, since
  // destroying a joinable std::thread ends the program.
  if (thread_.joinable()) thread_.join();
}

Custo Monitor::Fim() {
  parar_ = true;
  // Joining before the last Ler means two threads never update custo_ at once, so it needs no
  // lock. That last reading catches what changed since the final poll.
  if (thread_.joinable()) thread_.join();
  Ler();
  custo_.cpuS = CpuDe(pid_) - cpuInicio_;
  return custo_;
}

void Monitor::Ler() {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string linha;
  while (std::getline(status, linha)) {
    // VmHWM is the kernel's own high-water mark, so a memory peak between two polls is still seen.
    // The thread count has no such mark: a burst shorter than the polling interval can be missed.
    if (linha.rfind("VmHWM:", 0) == 0) custo_.picoRssKb = std::max(custo_.picoRssKb, std::atol(linha.c_str() + 6));
    if (linha.rfind("Threads:", 0) == 0)
      custo_.picoThreads = std::max(custo_.picoThreads, std::atoi(linha.c_str() + 8));
  }
}

std::string Processadores() {
  cpu_set_t conjunto;
  CPU_ZERO(&conjunto);
  if (::sched_getaffinity(0, sizeof conjunto, &conjunto) != 0) return "?";
  std::string lista;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &conjunto)) continue;
    // Stretches the run as far as the neighbours are set, and the outer loop then resumes after
    // it: processors 0, 1, 2, 3 and 6 give "0-3,6".
    int ultimo = cpu;
    while (ultimo + 1 < CPU_SETSIZE && CPU_ISSET(ultimo + 1, &conjunto)) ++ultimo;
    lista += (lista.empty() ? "" : ",") + std::to_string(cpu) + (ultimo > cpu ? "-" + std::to_string(ultimo) : "");
    cpu = ultimo;
  }
  return lista;
}

pid_t ProcessoQueEscuta(const std::string& host, int porta) {
  // Matched as text, without resolving the name: "::1" gives 0 too.
  if (host != "localhost" && host.rfind("127.", 0) != 0) return 0;
  // The listening sockets of the port, by inode.
  std::set<std::string> sockets;
  for (const char* tabela : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream entrada(tabela);
    std::string linha;
    // The first line holds the column headings.
    std::getline(entrada, linha);
    while (std::getline(entrada, linha)) {
      std::istringstream campos(linha);
      std::string sl, local, remoto, estado, filas, relogio, repeticoes, uid, espera, inode;
      campos >> sl >> local >> remoto >> estado >> filas >> relogio >> repeticoes >> uid >> espera >> inode;
      const std::size_t doisPontos = local.rfind(':');
      // 0A is the listening state. The port follows the last ':' in hexadecimal, so 61613 appears
      // as F0AD.
      if (estado != "0A" || doisPontos == std::string::npos) continue;
      if (std::strtol(local.c_str() + doisPontos + 1, nullptr, 16) == porta) sockets.insert("socket:[" + inode + "]");
    }
  }
  if (sockets.empty()) return 0;
  for (const fs::path& processo : Entradas("/proc")) {
    const std::string nome = processo.filename().string();
    if (nome.empty() || nome.find_first_not_of("0123456789") != std::string::npos) continue;
    for (const fs::path& fd : Entradas(processo / "fd")) {
      char alvo[64];
      // readlink writes no terminating zero, so the string is built from the length n. A socket's
      // link reads "socket:[inode]", the same form the set holds. A process whose fd folder may
      // not be read yields no entries and is passed over.
      const ssize_t n = ::readlink(fd.c_str(), alvo, sizeof alvo - 1);
      if (n > 0 && sockets.count(std::string(alvo, static_cast<std::size_t>(n))) > 0) return std::atoi(nome.c_str());
    }
  }
  return 0;
}

MedidorCarga::MedidorCarga(pid_t broker, pid_t servidor, std::function<double()> cpuEco)
    : broker_(broker), servidor_(servidor), cpuEco_(std::move(cpuEco)) {}

MedidorCarga::Leitura MedidorCarga::Ler() const {
  Leitura l;
  l.ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
             .count();
  l.ocupados = OcupadosDoConjunto();
  l.proprio = CpuDoStat("/proc/self/stat");
  // An absent process leaves its fields at 0 in both readings, so its differences come out as 0.
  if (broker_ > 0) {
    l.broker = CpuDe(broker_);
    for (const fs::path& tarefa : Entradas("/proc/" + std::to_string(broker_) + "/task"))
      l.threadsBroker[std::atoi(tarefa.filename().c_str())] = CpuDoStat((tarefa / "stat").string());
  }
  if (servidor_ > 0) {
    l.servidor = CpuDe(servidor_);
    l.trocasServidor = AmostrarProcesso(servidor_).trocas;
  }
  if (cpuEco_) l.eco = cpuEco_();
  return l;
}

void MedidorCarga::Comecar() { inicio_ = Ler(); }

void MedidorCarga::Terminar() {
  const Leitura fim = Ler();
  carga_.segundos = (fim.ns - inicio_.ns) / 1e9;
  carga_.servidorCpuS = fim.servidor - inicio_.servidor;
  // A thread that ended during the round takes its switches with it: the
  // figure is never below none.
  carga_.servidorTrocas = std::max(0L, fim.trocasServidor - inicio_.trocasServidor);
  carga_.ecoCpuS = fim.eco - inicio_.eco;
  // A broker that is gone by the last reading has no threads listed and counts as not found.
  carga_.comBroker = broker_ > 0 && !fim.threadsBroker.empty();
  carga_.brokerCpuS = fim.broker - inicio_.broker;
  // A thread the broker started during the round counts from nothing.
  for (const auto& [tid, cpu] : fim.threadsBroker) {
    // Threads are matched by id: one at 4.0 s before and 6.5 s after used 2.5 s. The maximum
    // starts from the value carga_ already holds, so a meter serves one round.
    const auto antes = inicio_.threadsBroker.find(tid);
    carga_.brokerTopoCpuS =
        std::max(carga_.brokerTopoCpuS, cpu - (antes == inicio_.threadsBroker.end() ? 0 : antes->second));
  }
  // An echo peer that runs as a thread of this process is already within proprio, so ecoCpuS is
  // not subtracted again.
  const double nossos = (fim.proprio - inicio_.proprio) + carga_.brokerCpuS + carga_.servidorCpuS;
  carga_.outrosCpuS = std::max(0.0, (fim.ocupados - inicio_.ocupados) - nossos);
}

Amostra AmostrarProcesso(pid_t pid) {
  Amostra a;
  const std::string base = "/proc/" + std::to_string(pid);
  std::error_code erro;
  // One folder for each thread. If the process has gone, the range is empty and the counts stay 0.
  for (const auto& tarefa : std::filesystem::directory_iterator(base + "/task", erro)) {
    ++a.threads;
    std::ifstream status(tarefa.path() / "status");
    std::string linha;
    while (std::getline(status, linha))
      if (linha.rfind("voluntary_ctxt_switches:", 0) == 0 || linha.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        a.trocas += std::atol(linha.c_str() + linha.find(':') + 1);
  }
  for (const auto& fd : std::filesystem::directory_iterator(base + "/fd", erro)) {
    (void)fd;
    ++a.fds;
  }
  return a;
}

}  // namespace norvex::bench
