#include "platform/SystemdService.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <systemd/sd-daemon.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>

#include "platform/Exceptions.h"
#include "platform/System.h"
#include "platform/Win1252.h"

namespace norvex {

namespace {

// ---- Command line ----

bool IsSwitch(std::string_view argument, std::string_view name) {
  if (argument.starts_with("--"))
    argument.remove_prefix(2);
  else if (argument.starts_with('-') || argument.starts_with('/'))
    argument.remove_prefix(1);
  if (argument.size() != name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = argument[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != name[i]) return false;
  }
  return true;
}

// ---- Unit file ----

void AppendHex(std::string& out, unsigned char byte) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0x0F];
}

// The program of a command line in a unit file: double-quoted, C escapes
// for what the quotes alone do not protect, and specifiers ("%") doubled,
// which systemd expands even inside quotes. Variables ("$") are not expanded
// in the program's path, so "$" stays single.
std::string QuotedProgram(std::string_view word) {
  std::string out = "\"";
  for (const char c : word) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '%') {
      out += "%%";
    } else if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      AppendHex(out, byte);
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

// A value that systemd reads verbatim up to the end of the line, apart from
// its specifiers: "%" doubled, line breaks and other controls as blanks.
std::string PlainValue(std::string_view win1252) {
  std::string out;
  for (const char c : Win1252ToUtf8(win1252)) {
    if (c == '%')
      out += "%%";
    else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      out += ' ';
    else
      out += c;
  }
  return out;
}

// systemd refuses to start a program whose path is relative or holds a
// quote, a backslash or a control character, however it is escaped.
bool IsStartablePath(std::string_view path) {
  if (!path.starts_with('/')) return false;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '"' || c == '\'' || c == '\\') return false;
  }
  return true;
}

// systemd refuses a unit whose paths are no UTF-8 once unescaped.
bool IsUtf8Clean(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return IsMultibyteUtf8(text);
  return true;
}

// The folders ProtectHome= hides or makes read-only.
bool UnderHomeFolders(std::string_view folder) {
  for (const std::string_view home : {"/home/", "/root/", "/run/user/"})
    if (folder.starts_with(home) || folder == home.substr(0, home.size() - 1)) return true;
  return false;
}

bool IsPlainUserName(std::string_view name) {
  if (name.empty() || name.front() == '-') return false;
  bool digitsOnly = true;  // would be read as a user number
  for (const char c : name) {
    const bool digit = c >= '0' && c <= '9';
    if (!digit && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && c != '_' && c != '.' && c != '-')
      return false;
    digitsOnly = digitsOnly && digit;
  }
  return !digitsOnly;
}

std::string UserName(uid_t uid) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  for (;;) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    const int r = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (r == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (r == 0 && found != nullptr && IsPlainUserName(found->pw_name)) return found->pw_name;
    return std::to_string(uid);
  }
}

// ---- systemctl ----

std::string DefaultSystemctl() {
  if (::access("/usr/bin/systemctl", X_OK) == 0) return "/usr/bin/systemctl";
  if (::access("/bin/systemctl", X_OK) == 0) return "/bin/systemctl";
  return "/usr/bin/systemctl";
}

// Waits for the child until the deadline; its wait status, or nothing when
// the deadline passed first (the child is still there).
std::optional<int> WaitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono;
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      if (pidfd >= 0) ::close(pidfd);
      return status;
    }
    if (r < 0 && errno != EINTR) {
      if (pidfd >= 0) ::close(pidfd);
      return -1;  // not our child any more: nothing to wait for
    }
    const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    if (left <= 0) {
      if (pidfd >= 0) ::close(pidfd);
      return std::nullopt;
    }
    if (pidfd >= 0) {
      struct pollfd ready {pidfd, POLLIN, 0};
      (void)::poll(&ready, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    } else {
      // A kernel without process descriptors: look again shortly.
      SleepMs(static_cast<uint32_t>(std::min<long long>(left, 10)));
    }
  }
}

// ---- INSTALL and UNINSTALL ----

struct Streams {
  std::ostream& out;
  std::ostream& err;
};

Streams StreamsOf(const TServiceSetup& setup) {
  return {setup.Out != nullptr ? *setup.Out : std::cout, setup.Err != nullptr ? *setup.Err : std::cerr};
}

std::string UnitPath(const TServiceSetup& setup, const TServiceUnit& unit) {
  std::string folder = setup.UnitFolder;
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder + ServiceUnitFileName(unit.Name);
}

std::string ErrnoText(int error) { return std::strerror(error); }

// Writes the file whole or leaves what was there: a temporary file in the
// same folder, synced, then renamed over it. Empty on success, else why not.
std::string WriteWhole(const std::string& path, const std::string& text) {
  const std::size_t slash = path.rfind('/');
  std::string temp = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return ErrnoText(errno);
  int error = WriteFully(fd, text.data(), text.size());
  if (error == 0 && ::fchmod(fd, 0644) != 0) error = errno;
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return ErrnoText(error);
  }
  return {};
}

// Runs one systemctl step: empty when it worked, else the step and its
// error ("systemctl --quiet enable x.service failed with exit status 1").
std::string Step(ISystemctl& systemctl, const std::vector<std::string>& arguments) {
  const int status = systemctl.Run(arguments);
  if (status == 0) return {};
  std::string text = "systemctl";
  for (const std::string& argument : arguments) text += " " + argument;
  if (status < 0) return text + " could not be run or did not end";
  return text + " failed with exit status " + std::to_string(status);
}

// The unit file as it was before INSTALL wrote it: none, its bytes, or the
// target of a symbolic link (a unit linked in from elsewhere).
struct EarlierUnit {
  bool present = false;
  bool link = false;
  std::string content;  // the file's bytes, or the link's target
  std::string error;    // it cannot be kept for an undo
};

EarlierUnit ReadEarlierUnit(const std::string& path) {
  EarlierUnit earlier;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) earlier.error = ErrnoText(errno);
    return earlier;
  }
  earlier.present = true;
  if (S_ISLNK(info.st_mode)) {
    std::error_code error;
    earlier.link = true;
    earlier.content = std::filesystem::read_symlink(path, error).string();
    if (error) earlier.error = error.message();
    return earlier;
  }
  if (!S_ISREG(info.st_mode)) {
    earlier.error = "not a regular file";
    return earlier;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    earlier.error = ErrnoText(errno);
    return earlier;
  }
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) earlier.error = ErrnoText(errno);
    if (n <= 0) break;
    earlier.content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return earlier;
}

// Takes back a unit file INSTALL wrote: the earlier one again, or none.
// What was done, for the failure's line.
std::string UndoUnitFile(const std::string& path, const EarlierUnit& earlier) {
  if (!earlier.present) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      return "not undone: " + path + " cannot be removed: " + ErrnoText(errno);
    return "undone: " + path + " removed";
  }
  std::string failure;
  if (earlier.link) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) failure = ErrnoText(errno);
    if (failure.empty() && ::symlink(earlier.content.c_str(), path.c_str()) != 0) failure = ErrnoText(errno);
  } else {
    failure = WriteWhole(path, earlier.content);
  }
  if (!failure.empty()) return "not undone: the earlier " + path + " cannot be put back: " + failure;
  return "undone: the earlier " + path + " put back";
}

}  // namespace

// ---- Command line ----

TStartChoice ChooseStartMode(const std::vector<std::string>& Arguments, const std::function<int32_t()>& ServiceState) {
  TStartChoice choice;
  bool install = false;
  bool uninstall = false;
  for (const std::string& argument : Arguments) {
    install = install || IsSwitch(argument, "INSTALL");
    uninstall = uninstall || IsSwitch(argument, "UNINSTALL");
    choice.Silent = choice.Silent || IsSwitch(argument, "SILENT");
  }
  if (install)
    choice.Mode = TStartMode::Install;
  else if (uninstall)
    choice.Mode = TStartMode::Uninstall;
  else if (!Arguments.empty() || (ServiceState && ServiceState() == 2))
    choice.Mode = TStartMode::Service;
  return choice;
}

// ---- Unit file ----

std::string ServiceUnitFileName(std::string_view Name) { return std::string(Name) + ".service"; }

std::string ServiceUnitText(std::string_view DisplayName, std::string_view ExecutablePath, std::string_view User,
                            uint64_t TasksMax) {
  const std::size_t slash = ExecutablePath.rfind('/');
  const std::string_view folder =
      slash == std::string_view::npos ? std::string_view() : ExecutablePath.substr(0, slash == 0 ? 1 : slash);
  std::string text;
  text += "[Unit]\n";
  text += "Description=" + PlainValue(DisplayName) + "\n";
  // The broker's address is reached through the network, at boot too.
  text += "Wants=network-online.target\n";
  text += "After=network-online.target\n";
  text += "\n";
  text += "[Service]\n";
  text += "Type=notify\n";
  text += "ExecStart=" + QuotedProgram(ExecutablePath) + " --service\n";
  text += "User=" + PlainValue(User) + "\n";
  text += "Restart=on-failure\n";
  text += "TimeoutStopSec=120\n";
  if (TasksMax != 0) text += "TasksMax=" + std::to_string(TasksMax) + "\n";
  // The sandbox: what the program needs is write access to its own folder
  // (Logs/, the .dat, the crash report) and to /run/lock (the one-instance
  // lock, shared with a start outside the service), its sockets to the
  // broker and to the service manager; nothing else.
  text += "UMask=0027\n";
  text += "NoNewPrivileges=yes\n";
  if (IsUtf8Clean(folder)) {
    text += "ProtectSystem=strict\n";
    text += "ReadWritePaths=" + QuotedProgram(folder) + " -/run/lock\n";
  } else {
    // A folder whose name is no UTF-8 cannot be named to systemd: the
    // system's own folders are read-only, the rest stays writable.
    text += "ProtectSystem=full\n";
  }
  text += std::string("ProtectHome=") + (UnderHomeFolders(folder) ? "no" : "read-only") + "\n";
  text += "PrivateTmp=yes\n";
  // The program's runtime folder (/run/<unit name>, mode 0700, gone with
  // the service): Qt's, which a login session would give.
  text += "RuntimeDirectory=%N\n";
  text += "RuntimeDirectoryMode=0700\n";
  text += "PrivateDevices=yes\n";
  text += "ProtectKernelTunables=yes\n";
  text += "ProtectKernelModules=yes\n";
  text += "ProtectKernelLogs=yes\n";
  text += "ProtectControlGroups=yes\n";
  text += "ProtectClock=yes\n";
  text += "ProtectHostname=yes\n";
  text += "ProtectProc=invisible\n";
  text += "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\n";
  text += "RestrictNamespaces=yes\n";
  text += "RestrictRealtime=yes\n";
  text += "RestrictSUIDSGID=yes\n";
  text += "LockPersonality=yes\n";
  text += "MemoryDenyWriteExecute=yes\n";
  text += "SystemCallArchitectures=native\n";
  text += "SystemCallFilter=@system-service\n";
  text += "CapabilityBoundingSet=\n";
  text += "AmbientCapabilities=\n";
  text += "\n";
  text += "[Install]\n";
  text += "WantedBy=multi-user.target\n";
  return text;
}

std::string FolderOwner(const std::string& Path) {
  const std::size_t slash = Path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : Path.substr(0, slash);
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return {};
  return UserName(info.st_uid);
}

// ---- systemctl ----

TSystemctlProcess::TSystemctlProcess(std::string Program, std::chrono::milliseconds Limit)
    : program_(Program.empty() ? DefaultSystemctl() : std::move(Program)), limit_(Limit) {}

int TSystemctlProcess::Run(const std::vector<std::string>& Arguments) {
  const auto deadline = std::chrono::steady_clock::now() + limit_;
  // Everything the child needs is made before fork: after it, in a process
  // with threads, the child may only call async-signal-safe functions.
  std::vector<std::string> words;
  words.reserve(Arguments.size() + 1);
  words.push_back(program_);
  words.insert(words.end(), Arguments.begin(), Arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (input < 0) return -1;
  // Carries the errno of a failed exec; closed by a successful one.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    ::close(input);
    return -1;
  }
  sigset_t none;
  sigemptyset(&none);

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(input, STDIN_FILENO);
    ::execv(argv[0], argv.data());
    const int error = errno;
    (void)WriteFully(report[1], reinterpret_cast<const char*>(&error), sizeof error);
    ::_exit(127);
  }
  ::close(input);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return -1;
  }
  int execError = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &execError, sizeof execError);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);

  std::optional<int> status = WaitUntil(pid, deadline);
  if (!status) {
    ::kill(pid, SIGKILL);
    (void)WaitUntil(pid, std::chrono::steady_clock::now() + std::chrono::seconds(10));
    return -1;
  }
  if (n > 0) return -1;  // exec failed
  if (*status >= 0 && WIFEXITED(*status)) return WEXITSTATUS(*status);
  return -1;
}

// ---- INSTALL and UNINSTALL ----

int InstallService(const TServiceUnit& Unit, bool Silent, const TServiceSetup& Setup) {
  Streams streams = StreamsOf(Setup);
  if (Setup.EffectiveUser != 0) {
    streams.err << "INSTALL: only root may install the service " << Unit.Name << "\n";
    return 1;
  }
  std::string executable = Setup.ExecutablePath;
  if (executable.empty()) {
    try {
      executable = ExecutableFileSystemPath();
    } catch (const std::exception& e) {
      streams.err << "INSTALL: " << ExceptionMessage(e) << "\n";
      return 1;
    }
  }
  if (!IsStartablePath(executable)) {
    streams.err << "INSTALL: systemd cannot start a program whose path is relative or holds quotes, backslashes "
                   "or control characters: "
                << QuotedProgram(executable) << "\n";
    return 1;
  }
  const std::string user = FolderOwner(executable);
  if (user.empty()) {
    streams.err << "INSTALL: the owner of the folder of " << executable << " cannot be read\n";
    return 1;
  }
  const std::string path = UnitPath(Setup, Unit);
  // An earlier unit that cannot be kept for the undo is not replaced.
  const EarlierUnit earlier = ReadEarlierUnit(path);
  if (!earlier.error.empty()) {
    streams.err << "INSTALL: the earlier " << path << " cannot be read: " << earlier.error << "\n";
    return 1;
  }
  const std::string failure = WriteWhole(path, ServiceUnitText(Unit.DisplayName, executable, user, Unit.TasksMax));
  if (!failure.empty()) {
    streams.err << "INSTALL: " << path << " cannot be written: " << failure << "\n";
    return 1;
  }
  TSystemctlProcess real;
  ISystemctl& systemctl = Setup.Systemctl != nullptr ? *Setup.Systemctl : real;
  const std::vector<std::string> reload{"--quiet", "daemon-reload"};
  // A failed step takes back what INSTALL did: the unit file, then, when
  // systemd had read it already, systemd's reading of it.
  std::string failed = Step(systemctl, reload);
  bool reloaded = failed.empty();
  if (reloaded) failed = Step(systemctl, {"--quiet", "enable", ServiceUnitFileName(Unit.Name)});
  if (!failed.empty()) {
    std::string undone = UndoUnitFile(path, earlier);
    if (reloaded) {
      const std::string again = Step(systemctl, reload);
      undone += again.empty() ? ", systemctl --quiet daemon-reload run" : ", but " + again;
    }
    streams.err << "INSTALL: " << failed << "; " << undone << "\n";
    return 1;
  }
  if (!Silent) streams.out << "Service " << Unit.Name << " installed and enabled (" << path << ")\n";
  return 0;
}

int UninstallService(const TServiceUnit& Unit, bool Silent, const TServiceSetup& Setup) {
  Streams streams = StreamsOf(Setup);
  if (Setup.EffectiveUser != 0) {
    streams.err << "UNINSTALL: only root may remove the service " << Unit.Name << "\n";
    return 1;
  }
  const std::string path = UnitPath(Setup, Unit);
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT)
      streams.err << "UNINSTALL: the service " << Unit.Name << " is not installed (no " << path << ")\n";
    else
      streams.err << "UNINSTALL: " << path << " cannot be read: " << ErrnoText(errno) << "\n";
    return 1;
  }
  TSystemctlProcess real;
  ISystemctl& systemctl = Setup.Systemctl != nullptr ? *Setup.Systemctl : real;
  // Each failure names its step and what was done before it.
  if (const std::string failed = Step(systemctl, {"--quiet", "disable", ServiceUnitFileName(Unit.Name)});
      !failed.empty()) {
    streams.err << "UNINSTALL: " << failed << "; nothing changed\n";
    return 1;
  }
  if (::unlink(path.c_str()) != 0) {
    streams.err << "UNINSTALL: " << path << " cannot be removed: " << ErrnoText(errno)
                << "; the service is disabled, its unit file stays\n";
    return 1;
  }
  if (const std::string failed = Step(systemctl, {"--quiet", "daemon-reload"}); !failed.empty()) {
    streams.err << "UNINSTALL: " << failed << "; the service is disabled and " << path
                << " removed, systemd still knows the unit until its next reload\n";
    return 1;
  }
  if (!Silent) streams.out << "Service " << Unit.Name << " disabled and removed (" << path << ")\n";
  return 0;
}

// ---- Readiness ----

bool NotifyReady() { return ::sd_notify(0, "READY=1") > 0; }

bool NotifyStopping() { return ::sd_notify(0, "STOPPING=1") > 0; }

}  // namespace norvex
