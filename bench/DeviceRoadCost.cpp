#include "DeviceRoadCost.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace norvex::bench {

double CpuDe(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string texto((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t fim = texto.rfind(')');
  if (fim == std::string::npos) return 0;
  std::istringstream campos(texto.substr(fim + 2));
  std::string campo;
  double utime = 0, stime = 0;
  for (int i = 3; campos >> campo; ++i) {
    if (i == 14) utime = std::atof(campo.c_str());
    if (i == 15) {
      stime = std::atof(campo.c_str());
      break;
    }
  }
  return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

long RssKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string linha;
  while (std::getline(status, linha))
    if (linha.rfind("VmRSS:", 0) == 0) return std::atol(linha.c_str() + 6);
  return 0;
}

Monitor::Monitor(pid_t pid) : pid_(pid) {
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
  if (thread_.joinable()) thread_.join();
}

Custo Monitor::Fim() {
  parar_ = true;
  if (thread_.joinable()) thread_.join();
  Ler();
  custo_.cpuS = CpuDe(pid_) - cpuInicio_;
  return custo_;
}

void Monitor::Ler() {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string linha;
  while (std::getline(status, linha)) {
    if (linha.rfind("VmHWM:", 0) == 0) custo_.picoRssKb = std::max(custo_.picoRssKb, std::atol(linha.c_str() + 6));
    if (linha.rfind("Threads:", 0) == 0)
      custo_.picoThreads = std::max(custo_.picoThreads, std::atoi(linha.c_str() + 8));
  }
}

Amostra AmostrarProcesso(pid_t pid) {
  Amostra a;
  const std::string base = "/proc/" + std::to_string(pid);
  std::error_code erro;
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
