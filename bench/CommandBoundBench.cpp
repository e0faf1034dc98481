// Pushed commands in bulk against a task limit: how many threads the built
// wexlor holds, how many commands end with their "X", how late its device
// messages are reported meanwhile, and how long its stop takes.
//
//   silent  N commands with a template, pushed in lists of 100, for a tunnel
//           that never answers: each waits for its "Solicitar" until its
//           time-out ([Configuracao] TimeOut, 1 minute here)
//   burst   N commands without a template (they end at once) in one
//           "ReceberComandos" frame
//
// Meanwhile a device message (firmware version and checksum, a serial number
// of its own each time) goes every 250 ms; its report is
// "SerialVerificarCRCCG". The program runs in a pids cgroup of its own
// (--tasks-max; cgroup v1's pids hierarchy or cgroup v2, as root), the way
// systemd's TasksMax bounds a service. Figures are printed as "name value"
// lines. A measurement, not a test: it never fails on a figure.
//
// The broker comes from NORVEX_BROKER_HOST / NORVEX_BROKER_PORT. Arguments:
//   --case silent|burst   (default silent)
//   --commands N          (default 20000)
//   --tasks-max T         the cgroup's pids.max (default 4915; 0: no cgroup)
//   --wexlor PATH         the program (default: the one built with us)
//   --wait-s S            longest wait for every "X" (default 600)
//   --cpus LIST           the program's processors (sched_setaffinity), e.g. 0,1
//   --keep 1              keep the program's folder (its logs) and print it
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/OuvinteRespostas.h"
#include "support/OuvinteStomp.h"
#include "support/ProgramaTeste.h"
#include "support/RawStompClient.h"

namespace {

using namespace norvex::test;
using Relogio = std::chrono::steady_clock;
namespace fs = std::filesystem;

struct Opcoes {
  std::string caso = "silent";
  int comandos = 20000;
  int64_t tarefas = 4915;
  std::string wexlor = NORVEX_WEXLOR;
  int esperaS = 600;
  std::string cpus;
  bool manter = false;
};

int64_t Ms(Relogio::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

std::string LerArquivo(const std::string& caminho) {
  std::ifstream in(caminho);
  std::ostringstream texto;
  texto << in.rdbuf();
  return texto.str();
}

// A pids cgroup of the run's own: v1's pids hierarchy where it is mounted,
// else cgroup v2 (the pids controller enabled below its root).
class Cgroup {
 public:
  explicit Cgroup(int64_t tarefas) {
    const std::string nome = "norvex-command-bound-" + std::to_string(getpid());
    if (fs::exists("/sys/fs/cgroup/pids/cgroup.procs")) {
      pasta_ = "/sys/fs/cgroup/pids/" + nome;
    } else {
      std::ofstream("/sys/fs/cgroup/cgroup.subtree_control") << "+pids";
      pasta_ = "/sys/fs/cgroup/" + nome;
    }
    fs::create_directory(pasta_);
    std::ofstream(pasta_ + "/pids.max") << tarefas;
    procs_ = ::open((pasta_ + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
    if (procs_ < 0) throw std::runtime_error("cannot open " + pasta_ + "/cgroup.procs (root needed)");
  }
  ~Cgroup() {
    if (procs_ >= 0) ::close(procs_);
    std::error_code erro;
    fs::remove(pasta_, erro);
  }
  // In the child before exec: moves it into the cgroup (async-signal-safe).
  int Entrar() const { return ::write(procs_, "0\n", 2) == 2 ? 0 : 1; }
  std::string Ler(const std::string& arquivo) const { return LerArquivo(pasta_ + "/" + arquivo); }

 private:
  std::string pasta_;
  int procs_ = -1;
};

// What reached the platform's topics from this copy.
class Contagem {
 public:
  void Contar(const RawFrame& f) {
    const std::string funcao = f.Header("Funcao").value_or("");
    std::lock_guard lock(mutex_);
    if (funcao == "AtualizarStatusPendencia") {
      const int codigo = std::atoi(MembroJson(f.body, "CodigoPendencia").c_str());
      if (MembroJson(f.body, "StatusPendencia") == "X")
        xs_.insert(codigo);
      else
        ++es_;
    } else if (funcao == "Solicitar") {
      ++solicitar_;
    } else if (funcao == "SerialVerificarCRCCG") {
      relatados_.emplace(MembroJson(f.body, "NumeroSerie"), Relogio::now());
    }
    mudou_.notify_all();
  }
  size_t Xs() const {
    std::lock_guard lock(mutex_);
    return xs_.size();
  }
  size_t Es() const {
    std::lock_guard lock(mutex_);
    return es_;
  }
  size_t Solicitar() const {
    std::lock_guard lock(mutex_);
    return solicitar_;
  }
  std::map<std::string, Relogio::time_point> Relatados() const {
    std::lock_guard lock(mutex_);
    return relatados_;
  }
  bool AguardarXs(size_t n, Relogio::time_point ate) const {
    std::unique_lock lock(mutex_);
    return mudou_.wait_until(lock, ate, [&] { return xs_.size() >= n; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable mudou_;
  std::set<int> xs_;
  size_t es_ = 0;
  size_t solicitar_ = 0;
  std::map<std::string, Relogio::time_point> relatados_;  // first report of each device message
};

Opcoes LerOpcoes(int argc, char** argv) {
  Opcoes o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--case") o.caso = v;
    else if (a == "--commands") o.comandos = std::atoi(v.c_str());
    else if (a == "--tasks-max") o.tarefas = std::atoll(v.c_str());
    else if (a == "--wexlor") o.wexlor = v;
    else if (a == "--wait-s") o.esperaS = std::atoi(v.c_str());
    else if (a == "--cpus") o.cpus = v;
    else if (a == "--keep") o.manter = v == "1";
    else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      std::exit(2);
    }
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Opcoes o = LerOpcoes(argc, argv);
  const std::optional<BrokerAddress> broker = BrokerFromEnvironment();
  if (!broker) {
    std::fprintf(stderr, "no broker: set NORVEX_BROKER_PORT\n");
    return 77;
  }
  std::optional<Cgroup> cgroup;
  if (o.tarefas > 0) cgroup.emplace(o.tarefas);
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  for (std::stringstream lista(o.cpus); lista.good();) {
    std::string cpu;
    std::getline(lista, cpu, ',');
    if (!cpu.empty()) CPU_SET(std::atoi(cpu.c_str()), &cpus);
  }

  ProgramaTeste programa(o.wexlor, "bound-" + o.caso);
  programa.AntesDoExec([&]() -> int {
    if (cgroup && cgroup->Entrar() != 0) return 1;
    if (!o.cpus.empty() && sched_setaffinity(0, sizeof cpus, &cpus) != 0) return 1;
    return 0;
  });
  const std::string id = "bound-" + programa.NomeArquivo();
  const std::string base = std::to_string(getpid()) + "-" + o.caso;
  programa.EscreverDat("[ActiveMQ]\r\nIP=" + broker->host + "\r\nPorta=" + std::to_string(broker->port) +
                       "\r\nIdentificador=" + id + "\r\nLogLevel=stError\r\n"
                       "[Configuracao]\r\nFusoHorarioPadrao=-3\r\nTimeOutDB=00:00:01\r\nTimeOut=00:01:00\r\n"
                       "[Log]\r\nLevel=stWarning\r\n");
  Contagem contagem;
  OuvinteStomp ouvinte(*broker,
                       {"/topic/norvex.DBDispositivos", "/topic/norvex.DBClient", "/topic/norvex.TunelPelmora"},
                       [&](const RawFrame& f) {
                         if (f.Header("Sender") == id) contagem.Contar(f);
                         return false;
                       });
  RawStompClient envio[2];
  for (RawStompClient& c : envio) c.Login(*broker);
  auto pedir = [&](int conexao, const std::string& funcao, const std::string& corpo, const std::string& sender) {
    envio[conexao].Write(FrameSend("/topic/norvex.SerialPelmora",
                                   {"Sender:" + sender, "Funcao:" + funcao, "Receiver:" + id}, corpo));
  };

  if (!programa.Iniciar() || !programa.AguardarNotificacao("READY=1", 60000)) {
    std::fprintf(stderr, "the program did not start: %s\n", programa.Erros().c_str());
    return 1;
  }
  // Its reader takes requests once a connection test is answered in its log.
  bool pronto = false;
  for (int i = 0; i < 120 && !pronto; ++i) {
    pedir(0, "TestarConexao", "{}", "Tunel-" + id);
    pronto = programa.AguardarLinhaLog("Conex\xE3o vinda do DBDispositivos as ", 1, 500, "Pelmora/Serial");
  }
  if (!pronto) {
    std::fprintf(stderr, "the program's reader never answered\n");
    return 1;
  }

  // Threads: sampled every 20 ms from the process's status.
  std::atomic<bool> parar{false};
  std::atomic<int> picoThreads{0};
  const pid_t pid = programa.Pid();
  std::thread amostras([&] {
    while (!parar.load()) {
      std::ifstream status("/proc/" + std::to_string(pid) + "/status");
      for (std::string linha; std::getline(status, linha);)
        if (linha.rfind("Threads:", 0) == 0) picoThreads = std::max(picoThreads.load(), std::atoi(linha.c_str() + 8));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  // Device messages, one every 250 ms.
  std::mutex enviadasMutex;
  std::vector<std::pair<std::string, Relogio::time_point>> enviadas;
  std::thread mensagens([&] {
    for (int k = 0; !parar.load(); ++k) {
      const std::string serie = base + "-m" + std::to_string(k);
      {
        std::lock_guard lock(enviadasMutex);
        enviadas.emplace_back(serie, Relogio::now());
      }
      // Firmware version and checksum (bytes 5B EE 68 37 38, five blanks, 12 34).
      pedir(1, "Processar",
            R"({"IDThread":"123","NumeroSerieAVL":")" + serie + R"(","NumeroSerieMobile":"","Periferico":14,)" +
                R"("Mensagem":"[\u00eeh78     \u00124","CodigoComando":0,"TunelOrigem":"00"})",
            "Tunel-" + id);
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  });

  const bool comModelo = o.caso == "silent";
  const std::string parametros = comModelo ? R"("T=00:05:00\rN=1\rE=1:1\rA=C\rL=0\rT=S\rV=7\r")" : R"("")";
  auto comando = [&](int codigo) {
    return R"({"Codigo":)" + std::to_string(codigo) + R"(,"NumeroSerie":")" + base + "-" + std::to_string(codigo) +
           R"(","IdentificadorComando":"100","IdentificadorDispositivo":"14","CodigoUsuario":7,"TunelOrigem":"",)" +
           R"("Parametros":)" + parametros + R"(,"InformacaoAdicional":""})";
  };
  const int porLista = comModelo ? 100 : o.comandos;
  const auto inicio = Relogio::now();
  for (int primeiro = 1; primeiro <= o.comandos; primeiro += porLista) {
    std::string lista;
    for (int c = primeiro; c < primeiro + porLista && c <= o.comandos; ++c)
      lista += (lista.empty() ? "" : ",") + comando(c);
    pedir(0, "ReceberComandos", R"({"Comandos":[)" + lista + "]}", "DBClient-" + id);
  }
  const auto empurrados = Relogio::now();
  std::printf("pushed_ms %lld\n", static_cast<long long>(Ms(empurrados - inicio)));
  std::fflush(stdout);

  // Every "X", or the bound; the count every 10 s.
  const auto limite = empurrados + std::chrono::seconds(o.esperaS);
  bool todos = false;
  while (!todos && Relogio::now() < limite) {
    todos = contagem.AguardarXs(static_cast<size_t>(o.comandos),
                                std::min(limite, Relogio::now() + std::chrono::seconds(10)));
    std::printf("progress_s %lld x %zu e %zu solicitar %zu threads_peak %d\n",
                static_cast<long long>(Ms(Relogio::now() - inicio) / 1000), contagem.Xs(), contagem.Es(),
                contagem.Solicitar(), picoThreads.load());
    std::fflush(stdout);
  }
  const auto fimX = Relogio::now();
  // The device messages sent until then get 10 s more for their reports.
  std::vector<std::pair<std::string, Relogio::time_point>> todas;
  {
    std::lock_guard lock(enviadasMutex);
    todas = enviadas;
  }
  std::this_thread::sleep_for(std::chrono::seconds(10));
  parar = true;
  mensagens.join();
  amostras.join();

  const std::map<std::string, Relogio::time_point> relatados = contagem.Relatados();
  int64_t piorMs = 0;
  size_t perdidas = 0;
  std::vector<int64_t> atrasos;
  for (const auto& [serie, quando] : todas) {
    auto it = relatados.find(serie);
    if (it == relatados.end()) {
      ++perdidas;
      continue;
    }
    atrasos.push_back(Ms(it->second - quando));
  }
  std::sort(atrasos.begin(), atrasos.end());
  if (!atrasos.empty()) piorMs = atrasos.back();

  const auto parada = Relogio::now();
  programa.Sinal(SIGTERM);
  const std::optional<int> codigo = programa.AguardarFim(120000);
  const int64_t paradaMs = Ms(Relogio::now() - parada);

  std::printf("case %s\ncommands %d\ntasks_max %lld\n", o.caso.c_str(), o.comandos, static_cast<long long>(o.tarefas));
  std::printf("x_received %zu\ne_received %zu\nsolicitar_received %zu\n", contagem.Xs(), contagem.Es(),
              contagem.Solicitar());
  std::printf("all_x_ms %lld\n", todos ? static_cast<long long>(Ms(fimX - inicio)) : -1LL);
  std::printf("threads_peak_sampled %d\n", picoThreads.load());
  if (cgroup) {
    std::printf("cgroup_pids_peak %s", cgroup->Ler("pids.peak").c_str());
    std::printf("cgroup_pids_events %s", cgroup->Ler("pids.events").c_str());
  }
  std::printf("device_messages %zu\ndevice_messages_unreported %zu\n", todas.size(), perdidas);
  std::printf("device_delay_p50_ms %lld\ndevice_delay_max_ms %lld\n",
              static_cast<long long>(atrasos.empty() ? -1 : atrasos[atrasos.size() / 2]),
              static_cast<long long>(piorMs));
  std::printf("stop_ms %lld exit %d\n", static_cast<long long>(paradaMs), codigo ? *codigo : -1);
  const std::string logs = programa.Logs("Pelmora/Serial");
  size_t falhas = 0;
  for (size_t p = logs.find("N\xE3o foi possivel criar thread"); p != std::string::npos;
       p = logs.find("N\xE3o foi possivel criar thread", p + 1))
    ++falhas;
  std::printf("log_thread_creation_failures %zu\n", falhas);
  if (o.manter) {
    programa.KeepFolder();
    std::printf("folder %s\n", programa.Pasta().c_str());
  }
  return 0;
}
