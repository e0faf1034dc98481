#pragma once

// The program as a systemd service: its command line (INSTALL, UNINSTALL,
// SILENT), the unit file that INSTALL writes and UNINSTALL removes, and the
// readiness notifications of a Type=notify service.
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace norvex {

// ---- Command line ---------------------------------------------------------

enum class TStartMode {
  Desktop,    // no argument and the service is not start pending
  Service,    // run as the service
  Install,    // write and enable the unit, then end
  Uninstall,  // disable and remove the unit, then end
};

struct TStartChoice {
  TStartMode Mode = TStartMode::Desktop;
  bool Silent = false;  // SILENT given: no confirmation line
};

// The switches INSTALL, UNINSTALL and SILENT are matched without regard to
// case, bare or after one leading "-", "--" or "/". INSTALL wins over
// UNINSTALL. Any other argument, or SILENT alone, selects service mode; with
// no argument at all, service mode when ServiceState() gives 2 (start
// pending), else desktop mode. ServiceState is called only then.
TStartChoice ChooseStartMode(const std::vector<std::string>& Arguments, const std::function<int32_t()>& ServiceState);

// ---- Unit file ------------------------------------------------------------

// "<Name>.service".
std::string ServiceUnitFileName(std::string_view Name);

// The unit of a Type=notify service that runs ExecutablePath with
// "--service" as User, restarts it on failure and gives it 120 s to stop,
// once the network is online. DisplayName (Windows-1252) becomes
// Description; the path is quoted, with "%" doubled and backslash, the
// double quote and every byte outside printable ASCII escaped, so that
// systemd reads it back unchanged and no byte of it can end its line.
// The service runs sandboxed: no capabilities, no new privileges, a
// read-only system where only the executable's folder and /run/lock are
// writable (the whole system but /usr, /boot and /etc when the folder's name
// is no UTF-8, which systemd cannot name), home folders read-only unless
// the executable lives in one, private /tmp and devices, the kernel, clock,
// host name, cgroups and other processes out of reach, Unix and IP sockets
// only, the system calls of an ordinary service, no memory both writable
// and executable, and files created group-readable only (umask 0027).
// ExecutablePath is the file system's name (ExecutableFileSystemPath).
// TasksMax, when not 0, bounds the service's tasks (threads) in place of the
// service manager's default.
std::string ServiceUnitText(std::string_view DisplayName, std::string_view ExecutablePath, std::string_view User,
                            uint64_t TasksMax = 0);

// The user that owns the folder of Path: its name, or its number when the
// name is unknown or not a plain user name. Empty when the folder cannot be
// read.
std::string FolderOwner(const std::string& Path);

// ---- systemctl ------------------------------------------------------------

class ISystemctl {
 public:
  virtual ~ISystemctl() = default;
  // Runs systemctl with these arguments (not through a shell); its exit
  // status, or -1 when it could not be started, was killed or overran its
  // time limit.
  virtual int Run(const std::vector<std::string>& Arguments) = 0;
};

// Runs the program at Program (an absolute path) by fork and exec; the child
// inherits standard output and error, reads /dev/null and is killed once
// Limit has passed.
class TSystemctlProcess : public ISystemctl {
 public:
  // Program empty: /usr/bin/systemctl, or /bin/systemctl where only it exists.
  explicit TSystemctlProcess(std::string Program = {}, std::chrono::milliseconds Limit = std::chrono::seconds(90));
  int Run(const std::vector<std::string>& Arguments) override;

 private:
  std::string program_;
  std::chrono::milliseconds limit_;
};

// ---- INSTALL and UNINSTALL ------------------------------------------------

struct TServiceUnit {
  std::string Name;         // "HalvrenSerialPelmora"
  std::string DisplayName;  // "Halvren - Servidor Serial Pelmora"
  uint64_t TasksMax = 0;    // the unit's TasksMax; 0: the service manager's default
};

// Where and how INSTALL and UNINSTALL work; the defaults are the real ones.
struct TServiceSetup {
  std::string UnitFolder = "/etc/systemd/system";
  ISystemctl* Systemctl = nullptr;  // nullptr: a TSystemctlProcess
  std::string ExecutablePath;       // as the file system names it; empty: the running executable
  uid_t EffectiveUser = ::geteuid();
  std::ostream* Out = nullptr;  // nullptr: std::cout (the confirmation)
  std::ostream* Err = nullptr;  // nullptr: std::cerr (failures)
};

// INSTALL: as root, for an executable path that systemd can start (absolute,
// no quote, backslash or control character), writes the unit file (whole or
// not at all), then runs "daemon-reload" and "enable". When a systemctl step
// fails, INSTALL takes back what it did: the unit file it wrote (an earlier
// one is put back, else the file is removed), then, when "daemon-reload" had
// worked, "daemon-reload" again. UNINSTALL: as root, runs "disable" on an
// installed unit, removes its file, then "daemon-reload". The exit code of
// the process: 0 with one confirmation line on Out unless Silent; 1 with one
// line on Err that names the failing step, its error and, for INSTALL, the
// undo (for UNINSTALL, what was done before the step).
int InstallService(const TServiceUnit& Unit, bool Silent, const TServiceSetup& Setup = {});
int UninstallService(const TServiceUnit& Unit, bool Silent, const TServiceSetup& Setup = {});

// ---- Readiness ------------------------------------------------------------

// "READY=1" and "STOPPING=1" to the service manager; nothing without
// NOTIFY_SOCKET. True when the message was sent.
bool NotifyReady();
bool NotifyStopping();

}  // namespace norvex
