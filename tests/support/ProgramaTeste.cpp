/*
 * Runs a copy of a program in a temporary folder and watches it from outside: exit code, output
 * files, logs and the messages it sends to a notification socket. The constructor binds the socket
 * before anything can be launched; Lancar then forks with a cleaned environment, and Iniciar keeps
 * the process in pid_ while Executar sees its own through to the end. The waiting methods also
 * drain the socket into notificacoes_, so messages that arrive during another wait are not missed.
 */
#include "ProgramaTeste.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "TestSupport.h"

extern char** environ;

namespace norvex::test {

namespace fs = std::filesystem;

namespace {

using Relogio = std::chrono::steady_clock;

std::string Ler(const std::string& caminho) {
  std::ifstream entrada(caminho, std::ios::binary);
  std::ostringstream texto;
  texto << entrada.rdbuf();
  return texto.str();
}

// The variables a started program must not inherit: it gets no display and
// the test's own notification socket.
bool Herdada(const char* variavel) {
  // The "=" makes the whole name count: DISPLAY= is held back, DISPLAYX= would pass. The old
  // NOTIFY_SOCKET has to go because Lancar appends its own, and a lookup could find the first of
  // two.
  for (const char* nome : {"DISPLAY=", "WAYLAND_DISPLAY=", "NOTIFY_SOCKET=", "QT_QPA_PLATFORM=", "NORVEX_DESENVOLVIMENTO="})
    if (std::strncmp(variavel, nome, std::strlen(nome)) == 0) return false;
  return true;
}

}  // namespace

ProgramaTeste::ProgramaTeste(const std::string& Executavel, const std::string& Nome) {
  pasta_ = MakeTempFolder("programa");
  // The pid keeps the names of test processes running side by side apart.
  nome_ = fs::path(Executavel).filename().string() + "-" + Nome + "-" + std::to_string(getpid());
  fs::copy_file(Executavel, Caminho());
  fs::permissions(Caminho(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);

  socket_ = pasta_ + "notify";
  fdSocket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un endereco{};
  endereco.sun_family = AF_UNIX;
  // The >= leaves room for the closing NUL that the memcpy below takes along.
  if (fdSocket_ < 0 || socket_.size() >= sizeof endereco.sun_path)
    throw std::runtime_error("no notification socket for " + socket_);
  std::memcpy(endereco.sun_path, socket_.c_str(), socket_.size() + 1);
  if (::bind(fdSocket_, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) != 0)
    throw std::runtime_error("cannot bind " + socket_);
}

ProgramaTeste::~ProgramaTeste() {
  // Still set only when the end was not collected by AguardarFim. The waitpid after the kill keeps
  // a zombie from staying behind and makes sure the program no longer writes to the folder being
  // removed.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int estado = 0;
    ::waitpid(pid_, &estado, 0);
  }
  if (fdSocket_ >= 0) ::close(fdSocket_);
  // After a failed test the folder stays, with its logs and output, for inspection.
  if (!manter_ && !::testing::Test::HasFailure()) {
    std::error_code erro;
    fs::remove_all(pasta_, erro);
  }
}

void ProgramaTeste::EscreverDat(const std::string& Conteudo) const {
  std::ofstream saida(Dat(), std::ios::binary | std::ios::trunc);
  saida << Conteudo;
}

std::string ProgramaTeste::LerDat() const { return Ler(Dat()); }

// True means that the fork worked, not that the program runs. Only one process is tracked, so the
// previous one should have been collected with AguardarFim before a new start.
bool ProgramaTeste::Iniciar(const std::vector<std::string>& Argumentos) {
  pid_ = Lancar(Argumentos);
  return pid_ > 0;
}

// Leaves pid_ alone, so it can run beside a program started with Iniciar. No value means either a
// failed fork or a timeout, after which the process is killed and reaped.
std::optional<int> ProgramaTeste::Executar(const std::vector<std::string>& Argumentos, int MaximoMs) {
  const pid_t pid = Lancar(Argumentos);
  if (pid <= 0) return std::nullopt;
  std::optional<int> codigo = Esperar(pid, MaximoMs);
  if (!codigo) {
    ::kill(pid, SIGKILL);
    int estado = 0;
    ::waitpid(pid, &estado, 0);
  }
  return codigo;
}

pid_t ProgramaTeste::Lancar(const std::vector<std::string>& Argumentos) {
  std::vector<std::string> ambiente;
  for (char** v = environ; *v != nullptr; ++v)
    if (Herdada(*v)) ambiente.emplace_back(*v);
  ambiente.push_back("NOTIFY_SOCKET=" + socket_);
  std::vector<std::string> argumentos{Caminho()};
  argumentos.insert(argumentos.end(), Argumentos.begin(), Argumentos.end());
  std::vector<char*> argv, envp;
  // These pointers lead into the strings of argumentos and ambiente, so neither vector may change
  // from here to the execve. All of it is built before the fork to keep the child's work small.
  for (auto& a : argumentos) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : ambiente) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string saida = pasta_ + "stdout.txt";
  const std::string erros = pasta_ + "stderr.txt";

  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // Appending means that a second run adds to the same files: Saida and Erros return the output
    // of all runs so far.
    const int fdSaida = ::open(saida.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int fdErros = ::open(erros.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int fdNulo = ::open("/dev/null", O_RDONLY);
    if (fdSaida < 0 || fdErros < 0 || fdNulo < 0) ::_exit(126);
    ::dup2(fdNulo, 0);
    ::dup2(fdSaida, 1);
    ::dup2(fdErros, 2);
    // Runs in the child only, with the output already redirected and the folder not yet changed.
    // Failures here reach the test as exit codes: 125 for this hook, 126 for the files or the
    // folder, 127 when execve fails. _exit skips the exit handlers and buffers inherited from the
    // test.
    if (preparo_ && preparo_() != 0) ::_exit(125);
    if (::chdir(pasta_.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

// The guard matters: kill with -1 would signal all processes the user may reach, and with 0 the
// test's own group.
bool ProgramaTeste::Sinal(int Numero) const { return pid_ > 0 && ::kill(pid_, Numero) == 0; }

std::optional<int> ProgramaTeste::AguardarFim(int MaximoMs) {
  if (pid_ <= 0) return std::nullopt;
  std::optional<int> codigo = Esperar(pid_, MaximoMs);
  // Forgets the reaped pid, which the system may give to another process. After a timeout it is
  // kept, so the caller can wait again and the destructor can still kill.
  if (codigo) pid_ = -1;
  return codigo;
}

void ProgramaTeste::PararComSigterm(int MaximoMs) {
  ASSERT_TRUE(Sinal(SIGTERM));
  const std::optional<int> codigo = AguardarFim(MaximoMs);
  ASSERT_TRUE(codigo.has_value()) << "still running after SIGTERM";
  EXPECT_EQ(*codigo, 0) << Erros();
  // Messages stay queued in the socket after their sender has ended, so this can be checked last.
  EXPECT_TRUE(AguardarNotificacao("STOPPING=1", 1000));
}

// Polls instead of blocking, to keep to the bound and read notifications between looks. The state
// is looked at before the time, so a bound of 0 still gives one look.
std::optional<int> ProgramaTeste::Esperar(pid_t Pid, int MaximoMs) {
  const auto limite = Relogio::now() + std::chrono::milliseconds(MaximoMs);
  for (;;) {
    int estado = 0;
    const pid_t fim = ::waitpid(Pid, &estado, WNOHANG);
    if (fim == Pid) {
      if (WIFEXITED(estado)) return WEXITSTATUS(estado);
      // The shell's convention: SIGKILL, 9, gives 137, the same value as a plain exit with 137.
      if (WIFSIGNALED(estado)) return 128 + WTERMSIG(estado);
      return -1;
    }
    if (Relogio::now() >= limite) return std::nullopt;
    // The notifications keep coming meanwhile.
    LerNotificacoes(10);
  }
}

// Waits for the first datagram only, then takes what is queued without blocking. One datagram may
// carry several lines: "READY=1\nSTATUS=x" becomes two entries.
void ProgramaTeste::LerNotificacoes(int MaximoMs) {
  pollfd espera{fdSocket_, POLLIN, 0};
  if (::poll(&espera, 1, MaximoMs) <= 0) return;
  char buffer[4096];
  for (;;) {
    const ssize_t lidos = ::recv(fdSocket_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (lidos <= 0) return;
    std::istringstream linhas(std::string(buffer, static_cast<size_t>(lidos)));
    for (std::string linha; std::getline(linhas, linha);)
      if (!linha.empty()) notificacoes_.push_back(linha);
  }
}

bool ProgramaTeste::AguardarNotificacao(const std::string& Texto, int MaximoMs) {
  const auto limite = Relogio::now() + std::chrono::milliseconds(MaximoMs);
  for (;;) {
    // Compares whole lines, and finds those received before the call too; a match is not removed,
    // so it satisfies later calls as well.
    if (std::find(notificacoes_.begin(), notificacoes_.end(), Texto) != notificacoes_.end()) return true;
    const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(limite - Relogio::now()).count();
    if (resta <= 0) return false;
    LerNotificacoes(static_cast<int>(std::min<long long>(resta, 100)));
  }
}

std::string ProgramaTeste::Saida() const { return Ler(pasta_ + "stdout.txt"); }
std::string ProgramaTeste::Erros() const { return Ler(pasta_ + "stderr.txt"); }

std::string ProgramaTeste::Logs(const std::string& Subpasta) const {
  const fs::path raiz = fs::path(pasta_) / "Logs" / Subpasta;
  std::vector<fs::path> arquivos;
  std::error_code erro;
  // The program may not have logged yet; that reads as an empty log.
  if (!fs::exists(raiz, erro)) return {};
  for (const auto& entrada : fs::recursive_directory_iterator(raiz, erro))
    if (entrada.is_regular_file()) arquivos.push_back(entrada.path());
  // Directory order is unspecified; sorting by path makes the joined text repeatable.
  std::sort(arquivos.begin(), arquivos.end());
  std::string tudo;
  for (const auto& a : arquivos) tudo += Ler(a.string());
  return tudo;
}

std::vector<std::string> ProgramaTeste::LinhasLog(const std::string& Texto, const std::string& Subpasta) const {
  std::vector<std::string> linhas;
  std::istringstream entrada(Logs(Subpasta));
  for (std::string linha; std::getline(entrada, linha);)
    if (linha.find(Texto) != std::string::npos) linhas.push_back(linha);
  return linhas;
}

bool ProgramaTeste::AguardarLinhaLog(const std::string& Texto, size_t Quantidade, int MaximoMs,
                                     const std::string& Subpasta) const {
  const auto limite = Relogio::now() + std::chrono::milliseconds(MaximoMs);
  for (;;) {
    // Counts the matching lines in total, not the new ones: with one already there, waiting for
    // another takes a Quantidade of 2.
    if (LinhasLog(Texto, Subpasta).size() >= Quantidade) return true;
    if (Relogio::now() >= limite) return false;
    // A log file cannot be waited on: look again shortly.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::vector<std::pair<std::string, std::string>> ProgramaTeste::Arquivos() const {
  std::vector<std::pair<std::string, std::string>> arquivos;
  std::error_code erro;
  for (const auto& entrada : fs::recursive_directory_iterator(pasta_, erro)) {
    // Leaves out the program's copy; the notification socket is no regular file and drops out too,
    // while stdout.txt and stderr.txt are included.
    if (!entrada.is_regular_file() || entrada.path() == fs::path(Caminho())) continue;
    arquivos.emplace_back(entrada.path().string(), Ler(entrada.path().string()));
  }
  std::sort(arquivos.begin(), arquivos.end());
  return arquivos;
}

}  // namespace norvex::test
