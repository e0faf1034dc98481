// Both programs under the sandbox of their service unit, as far as one can
// have it without systemd as PID 1: a mount namespace of their own in which
// everything but the program's folder, /run/lock and a private /tmp is
// read-only, an empty capability bounding set (so not even root has a
// capability), no new privileges, and no memory that is both writable and
// executable. Each connects, registers, logs and stops as it does outside.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/OuvinteStomp.h"
#include "support/ProgramaTeste.h"
#include "support/RawStompClient.h"
#include "support/TestSupport.h"

#ifndef PR_SET_MDWE
#define PR_SET_MDWE 65
#define PR_MDWE_REFUSE_EXEC_GAIN 1
#endif

namespace norvex::test {
namespace {

// What Restringir needs, made before the fork: the child may not allocate.
struct Restricao {
  std::string pasta;                 // the program's folder, writable
  std::vector<std::string> criadas;  // the folders to make again in the private /tmp
};

Restricao RestricaoPara(const std::string& pasta) {
  Restricao r;
  r.pasta = pasta.substr(0, pasta.size() - 1);  // without its trailing "/"
  if (r.pasta.starts_with("/tmp/"))
    for (size_t barra = r.pasta.find('/', 5); ; barra = r.pasta.find('/', barra + 1)) {
      r.criadas.push_back(r.pasta.substr(0, barra));
      if (barra == std::string::npos) break;
    }
  return r;
}

// Applies the sandbox to the calling process (a child after fork):
// async-signal-safe system calls only. 0, else the number of the step that
// failed (the child's errno tells why).
int Restringir(const Restricao& r) {
  if (::unshare(CLONE_NEWNS) != 0) return 1;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 2;
  // The folder's mount, kept aside while a private /tmp takes the place of
  // the real one, then put back at its path.
  const int pasta = static_cast<int>(::syscall(SYS_open_tree, AT_FDCWD, r.pasta.c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC));
  if (pasta < 0) return 3;
  if (::mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) return 4;
  for (const std::string& criada : r.criadas)
    if (::mkdir(criada.c_str(), 0700) != 0 && errno != EEXIST) return 5;
  if (::syscall(SYS_move_mount, pasta, "", AT_FDCWD, r.pasta.c_str(), MOVE_MOUNT_F_EMPTY_PATH) != 0) return 6;
  ::close(pasta);
  if (::mount("/run/lock", "/run/lock", nullptr, MS_BIND, nullptr) != 0) return 7;
  // Everything read-only, then the writable places writable again; /dev
  // stays as it is, as systemd leaves it.
  mount_attr somenteLeitura{};
  somenteLeitura.attr_set = MOUNT_ATTR_RDONLY;
  if (::syscall(SYS_mount_setattr, AT_FDCWD, "/", AT_RECURSIVE, &somenteLeitura, sizeof somenteLeitura) != 0) return 8;
  mount_attr escrita{};
  escrita.attr_clr = MOUNT_ATTR_RDONLY;
  if (::syscall(SYS_mount_setattr, AT_FDCWD, "/dev", AT_RECURSIVE, &escrita, sizeof escrita) != 0) return 9;
  for (const char* caminho : {r.pasta.c_str(), "/run/lock", "/tmp"})
    if (::syscall(SYS_mount_setattr, AT_FDCWD, caminho, 0, &escrita, sizeof escrita) != 0) return 10;
  // No capability, now or after the exec, and no way to gain one.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return 11;
  if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0) return 12;
  for (int capacidade = 0; capacidade <= 63; ++capacidade)
    if (::prctl(PR_CAPBSET_DROP, capacidade, 0, 0, 0) != 0 && errno != EINVAL) return 13;
  __user_cap_header_struct cabecalho{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct nenhuma[2]{};
  if (::syscall(SYS_capset, &cabecalho, nenhuma) != 0) return 14;
  // MemoryDenyWriteExecute=yes; a kernel before 6.3 does not have it.
  if (::prctl(PR_SET_MDWE, PR_MDWE_REFUSE_EXEC_GAIN, 0, 0, 0) != 0 && errno != EINVAL) return 15;
  return 0;
}

// A process under the sandbox that tries what it may and may not do; its
// exit code: 0 as expected, 77 when the sandbox cannot be had here (no
// root, or a container that refuses namespaces), another code for what
// went wrong.
int Sondar(const Restricao& r, const std::string& dentro, const std::string& fora, const std::string& trava) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int passo = Restringir(r);
    if (passo != 0) ::_exit(passo <= 4 && (errno == EPERM || errno == ENOSYS) ? 77 : 20 + passo);
    int fd = ::open(dentro.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) ::_exit(50);
    ::close(fd);
    fd = ::open(trava.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) ::_exit(51);
    ::close(fd);
    ::unlink(trava.c_str());
    fd = ::open(fora.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EROFS) ::_exit(52);
    fd = ::open("/tmp/norvex-sonda", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) ::_exit(53);
    ::close(fd);
    ::_exit(0);
  }
  int estado = 0;
  if (pid < 0 || ::waitpid(pid, &estado, 0) != pid) return -1;
  return WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
}

// One line of /proc/<pid>/status ("CapEff:\t0000000000000000"), without its name.
std::string Estado(pid_t pid, const std::string& campo) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string linha; std::getline(status, linha);)
    if (linha.starts_with(campo + ":")) return linha.substr(linha.find_first_not_of(" \t", campo.size() + 1));
  return {};
}

// The mount options of a mount point as the process sees it ("ro,relatime").
std::string OpcoesMontagem(pid_t pid, const std::string& ponto) {
  std::ifstream info("/proc/" + std::to_string(pid) + "/mountinfo");
  std::string opcoes;
  for (std::string linha; std::getline(info, linha);) {
    std::istringstream campos(linha);
    std::string id, pai, dispositivo, raiz, montagem, estas;
    if (campos >> id >> pai >> dispositivo >> raiz >> montagem >> estas && montagem == ponto) opcoes = estas;
  }
  return opcoes;  // the last one: the mount on top
}

struct Programa {
  const char* nome;
  const char* executavel;
  const char* logs;  // the main logger's folder below Logs/
};
const Programa kProgramas[] = {{"Wexlor", NORVEX_WEXLOR, "Pelmora/Serial"}, {"Tandrel", NORVEX_TANDREL, "Pelmora/APC"}};

class ServicoRestritoTest : public BrokerTest, public ::testing::WithParamInterface<Programa> {};

TEST_P(ServicoRestritoTest, ConnectsRegistersLogsAndStopsWithoutCapabilitiesInAReadOnlySystem) {
  if (IsSkipped()) return;
  ProgramaTeste programa(GetParam().executavel, "restrito");
  const Restricao restricao = RestricaoPara(programa.Pasta());
  const std::string fora = "/var/tmp/norvex-sonda-" + programa.NomeArquivo();
  const int sonda = Sondar(restricao, programa.Pasta() + "sonda", fora, "/run/lock/" + programa.NomeArquivo() + ".sonda");
  std::filesystem::remove(fora);
  if (sonda == 77) GTEST_SKIP() << "no mount namespace here (it needs root)";
  ASSERT_EQ(sonda, 0) << "the sandbox does not hold: folder, /run/lock and /tmp writable, the rest not";

  const std::string identificador = "restrito-" + programa.NomeArquivo();
  programa.EscreverDat("[ActiveMQ]\r\nIP=" + broker_.host + "\r\nPorta=" + std::to_string(broker_.port) +
                       "\r\nIdentificador=" + identificador + "\r\n[Configuracao]\r\nTimeOutDB=00:00:03\r\n");
  OuvinteStomp ouvinte(broker_, "/topic/norvex.DBDispositivos",
                       [identificador](const RawFrame& f) { return f.Header("Sender") == identificador; });
  programa.AntesDoExec([&restricao] { return Restringir(restricao); });
  ASSERT_TRUE(programa.Iniciar({"--service"}));
  ASSERT_TRUE(programa.AguardarNotificacao("READY=1", 30000)) << programa.Erros() << programa.Logs();

  // Root, but no capability at all, and no way to gain one.
  EXPECT_EQ(Estado(programa.Pid(), "CapEff"), "0000000000000000");
  EXPECT_EQ(Estado(programa.Pid(), "CapPrm"), "0000000000000000");
  EXPECT_EQ(Estado(programa.Pid(), "CapBnd"), "0000000000000000");
  EXPECT_EQ(Estado(programa.Pid(), "NoNewPrivs"), "1");
  EXPECT_TRUE(OpcoesMontagem(programa.Pid(), "/").starts_with("ro")) << OpcoesMontagem(programa.Pid(), "/");
  EXPECT_TRUE(OpcoesMontagem(programa.Pid(), restricao.pasta).starts_with("rw"));

  for (const char* funcao : {"getListaHorarioGMT", "SolicitarListaIgnorados"}) {
    SCOPED_TRACE(funcao);
    EXPECT_TRUE(ouvinte.Aguardar(funcao, 30000).has_value()) << programa.Erros() << programa.Logs(GetParam().logs);
  }
  EXPECT_TRUE(programa.AguardarLinhaLog("Gerenciamento de ActiveMQ OK", 1, 30000, GetParam().logs))
      << programa.Erros() << programa.Logs(GetParam().logs);
  programa.PararComSigterm(30000);
  EXPECT_NE(programa.LerDat().find("[POSICIONAMENTO]"), std::string::npos) << "the .dat is written in the folder";
}

INSTANTIATE_TEST_SUITE_P(Programas, ServicoRestritoTest, ::testing::ValuesIn(kProgramas),
                         [](const auto& info) { return std::string(info.param.nome); });

}  // namespace
}  // namespace norvex::test
