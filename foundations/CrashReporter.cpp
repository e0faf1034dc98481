#include "foundations/CrashReporter.h"

#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

#include "foundations/NorvexLogger.h"
#include "platform/FileSystemPath.h"
#include "platform/System.h"

namespace norvex {

namespace {

// Everything the handlers read, prepared beforehand: a handler allocates
// nothing and calls only async-signal-safe functions. A block is immutable
// once published and never freed, so a handler that runs while the settings
// change still reads a whole one.
struct PreparedReport {
  std::string folder;                 // with a trailing "/"
  std::vector<std::string> prefixes;  // of the attached files
  long utcOffsetSeconds = 0;          // local time minus UTC
};

std::atomic<const PreparedReport*> gPrepared{nullptr};

// Every block published so far, under the reporter's mutex. Never destroyed:
// a crash during the process's exit, after the static objects are gone,
// still reads the block it finds.
std::vector<std::unique_ptr<PreparedReport>>& KeptBlocks() {
  static auto* kept = new std::vector<std::unique_ptr<PreparedReport>>;
  return *kept;
}

std::atomic<bool> gWriting{false};

// The names of the program's frames come from a helper started with the
// handlers: addr2line (binutils) on the program's own executable, which
// reads addresses from a socket and writes back, for each, its function
// (demangled) and file and line. A crash writes the raw backtrace first,
// then hands the helper the program's addresses and copies its answer into
// the report: send, shutdown, poll and read on a socket made beforehand,
// all async-signal-safe; the helper does its work in a process of its own.
// It waits idle on the socket from the start on, and ends as soon as the
// socket closes (with the program, whatever ends it).
extern "C" char** environ;
std::atomic<int> gHelperSocket{-1};
std::atomic<bool> gHelperMissing{false};  // no helper could be started
uintptr_t gProgramBias = 0;   // where the executable is loaded
uintptr_t gProgramLow = 0;    // its executable segments, from .. to
uintptr_t gProgramHigh = 0;

// How long a crash waits at most for the names.
constexpr int kEsperaNomesMs = 10000;

// How long a crash waits at most for the log lines still pending.
constexpr uint32_t kEsperaLinhasMs = 1000;

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);
struct sigaction gPreviousActions[kSignalCount];
std::terminate_handler gPreviousTerminate = nullptr;

// A stack of its own for the handlers of the installing thread, so a stack
// overflow there can still be reported.
alignas(16) char gAltStack[64 * 1024];

std::vector<std::string> SplitPrefixes(const std::string& prefixes) {
  // Every ";"-separated part counts, empty ones included: an empty list
  // still attaches the file named by the date alone.
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = prefixes.find(';', start);
    if (end == std::string::npos) {
      parts.push_back(prefixes.substr(start));
      return parts;
    }
    parts.push_back(prefixes.substr(start, end - start));
    start = end + 1;
  }
}

struct CivilTime {
  int year, month, day, hour, minute, second;
};

// Local civil time from seconds since the epoch and a fixed UTC offset,
// without localtime (which may lock or allocate).
CivilTime ToCivil(long long epochSeconds, long utcOffsetSeconds) {
  long long t = epochSeconds + utcOffsetSeconds;
  long long days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  long long secs = t - days * 86400;
  CivilTime c{};
  CivilFromUnixDay(days, c.year, c.month, c.day);
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs / 60 % 60);
  c.second = static_cast<int>(secs % 60);
  return c;
}

// A fixed-size text built without allocation.
class SafeText {
 public:
  void Add(const char* text, size_t length) {
    for (size_t i = 0; i < length && length_ < sizeof(data_); ++i) data_[length_++] = text[i];
  }
  void Add(std::string_view text) { Add(text.data(), text.size()); }
  void AddHex(uintptr_t value) {
    char digits[2 * sizeof value];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[value % 16];
      value /= 16;
    } while (value != 0);
    Add("0x", 2);
    while (n > 0) Add(&digits[--n], 1);
  }
  void AddDigits(long long value, int width) {
    char digits[24];
    int n = 0;
    bool negative = value < 0;
    unsigned long long v = negative ? 0ULL - static_cast<unsigned long long>(value) : value;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0 && n < 20);
    while (n < width && n < 20) digits[n++] = '0';
    if (negative) Add("-", 1);
    while (n > 0) Add(&digits[--n], 1);
  }
  const char* Data() const { return data_; }
  size_t Length() const { return length_; }
  bool Full() const { return length_ >= sizeof(data_); }
  const char* CString() {  // truncates by one byte when full
    if (length_ >= sizeof(data_)) length_ = sizeof(data_) - 1;
    data_[length_] = '\0';
    return data_;
  }

 private:
  char data_[4096];
  size_t length_ = 0;
};

void AddYyMmDd(SafeText& text, const CivilTime& c) {
  text.AddDigits(c.year % 100, 2);
  text.AddDigits(c.month, 2);
  text.AddDigits(c.day, 2);
}

// The time of day, two digits each, with `separator` between them.
void AddHhNnSs(SafeText& text, const CivilTime& c, std::string_view separator) {
  text.AddDigits(c.hour, 2);
  text.Add(separator);
  text.AddDigits(c.minute, 2);
  text.Add(separator);
  text.AddDigits(c.second, 2);
}

// The attached-file list: each prefix + "yymmdd" + ".log", joined by ";".
// Written piece by piece through `out`, so the handlers need no buffer for it.
template <class Out>
void WriteAttachedNames(const std::vector<std::string>& prefixes, const CivilTime& day, Out&& out) {
  SafeText date;
  AddYyMmDd(date, day);
  for (size_t i = 0; i < prefixes.size(); ++i) {
    if (i > 0) out(";", 1);
    out(prefixes[i].data(), prefixes[i].size());
    out(date.Data(), date.Length());
    out(".log", 4);
  }
}

const char* SignalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
  }
  return "unknown signal";
}

template <size_t N>
void WriteLiteral(int fd, const char (&text)[N]) {
  WriteFully(fd, text, N - 1);
}

// The program's frames, named by the helper: "+0x<offset>: <function> at
// <file>:<line>", the offset as the backtrace's line of that frame shows
// it, and "  (inlined by) ..." lines below a frame that inlined others.
// `pc` is the faulting instruction (0 when unknown): every other frame is a
// return address, and the call before it is what the frame was doing.
void WriteFrameNames(int fd, void* const* frames, int count, uintptr_t pc) {
  const int helper = gHelperSocket.load();
  if (helper < 0) {
    if (gHelperMissing) WriteLiteral(fd, "Functions of the program: not named (no addr2line)\n");
    return;
  }
  uintptr_t offsets[64];
  int named = 0;
  for (int i = 0; i < count && named < 64; ++i) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(frames[i]);
    if (address < gProgramLow || address >= gProgramHigh) continue;
    offsets[named++] = address - gProgramBias;
    SafeText query;
    query.AddHex(address - gProgramBias - (address == pc ? 0 : 1));
    query.Add("\n", 1);
    if (::send(helper, query.Data(), query.Length(), MSG_NOSIGNAL) != static_cast<ssize_t>(query.Length())) return;
  }
  ::shutdown(helper, SHUT_WR);  // the helper answers all and ends
  WriteLiteral(fd, "Functions of the program:\n");

  // The helper's lines: "0x<address>: ..." for each address in turn, and
  // " (inlined by) ..." below it.
  SafeText out;
  enum { kLineStart, kAddress, kText } state = kLineStart;
  int record = 0;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long long deadline = now.tv_sec * 1000LL + now.tv_nsec / 1000000 + kEsperaNomesMs;
  for (;;) {
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long left = deadline - (now.tv_sec * 1000LL + now.tv_nsec / 1000000);
    pollfd ready{helper, POLLIN, 0};
    if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) <= 0) break;
    char chunk[512];
    const ssize_t n = ::read(helper, chunk, sizeof chunk);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      const char c = chunk[i];
      if (state == kLineStart) {
        if (c == '0' && record < named) {
          out.Add("+", 1);
          out.AddHex(offsets[record++]);
          state = kAddress;
          continue;
        }
        out.Add(" ", 1);
        state = kText;
      }
      if (state == kAddress) {
        if (c == ':') state = kText;  // the address the helper was asked
        if (state == kAddress) continue;
      }
      out.Add(&c, 1);
      if (c == '\n') state = kLineStart;
      if (out.Length() > sizeof chunk * 6) {
        WriteFully(fd, out.Data(), out.Length());
        out = SafeText();
      }
    }
  }
  WriteFully(fd, out.Data(), out.Length());
}

// Writes one report file. Async-signal-safe: clock_gettime, open, write,
// backtrace_symbols_fd, close and the helper's socket calls only, on data
// prepared beforehand.
void WriteReport(const char* what, int signal, uintptr_t pc) {
  if (gWriting.exchange(true)) return;  // a fault inside the report: no second one
  // The lines logged before the crash reach their files first (the writer
  // thread writes them; a crash that holds it up costs this bound).
  TNorvexLogger::AguardarGravacaoNaQueda(kEsperaLinhasMs);
  const PreparedReport* prepared = gPrepared.load();
  if (prepared == nullptr) return;

  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const CivilTime c = ToCivil(now.tv_sec, prepared->utcOffsetSeconds);

  SafeText path;
  path.Add(prepared->folder);
  path.Add("CrashReport_");
  AddYyMmDd(path, c);
  path.Add("_");
  AddHhNnSs(path, c, "");
  path.Add("_");
  path.AddDigits(getpid(), 1);
  path.Add(".txt");
  if (path.Full()) return;
  int fd = ::open(path.CString(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;

  SafeText head;
  head.Add("Crash report\nTime: ");
  head.AddDigits(c.day, 2);
  head.Add("/");
  head.AddDigits(c.month, 2);
  head.Add("/");
  head.AddDigits(c.year, 4);
  head.Add(" ");
  AddHhNnSs(head, c, ":");
  head.Add("\nSignal: ");
  head.Add(what, std::strlen(what));
  if (signal != 0) {
    head.Add(" (");
    head.AddDigits(signal, 1);
    head.Add(")");
  }
  head.Add("\nProcess: ");
  head.AddDigits(getpid(), 1);
  head.Add("\nAttached files: ");
  // A failed write leaves the report as far as it got.
  WriteFully(fd, head.Data(), head.Length());
  WriteAttachedNames(prepared->prefixes, c, [fd](const char* data, size_t length) { WriteFully(fd, data, length); });
  WriteFully(fd, "\nBacktrace:\n", 12);
  void* frames[64];
  int count = backtrace(frames, 64);
  backtrace_symbols_fd(frames, count, fd);
  WriteFrameNames(fd, frames, count, pc);
  ::close(fd);
}

void RestoreDefault(int signal) {
  struct sigaction action{};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

// The instruction the signal interrupted.
uintptr_t InterruptedInstruction(void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#else
  (void)uc;
  return 0;
#endif
}

void OnFatalSignal(int signal, siginfo_t*, void* context) {
  WriteReport(SignalName(signal), signal, InterruptedInstruction(context));
  // SA_RESETHAND has restored the default action and SA_NODEFER leaves the
  // signal unblocked: raising it again ends the process as it would have
  // ended without us (a core dump where the system makes one).
  RestoreDefault(signal);
  raise(signal);
}

void OnTerminate() {
  WriteReport("std::terminate", 0, 0);
  RestoreDefault(SIGABRT);
  std::abort();
}

// The executable's load address and its executable segments.
int FindProgram(dl_phdr_info* info, size_t, void*) {
  // The first module listed is the executable itself.
  gProgramBias = info->dlpi_addr;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
    const uintptr_t low = info->dlpi_addr + segment.p_vaddr;
    if (gProgramLow == 0 || low < gProgramLow) gProgramLow = low;
    gProgramHigh = std::max<uintptr_t>(gProgramHigh, low + segment.p_memsz);
  }
  return 1;
}

// Starts the helper once, on the executable as it was started (also when
// the file was replaced since). Nothing in the report depends on it but
// the names.
void StartSymbolHelper() {
  if (gHelperSocket.load() >= 0 || gHelperMissing.load()) return;
  dl_iterate_phdr(FindProgram, nullptr);
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    gHelperMissing = true;
    return;
  }
  std::string executable = "/proc/" + std::to_string(getpid()) + "/exe";
  char name[] = "addr2line", address[] = "-a", function[] = "-f", demangle[] = "-C", inlines[] = "-i",
       pretty[] = "-p", file[] = "-e";
  char* argv[] = {name, address, function, demangle, inlines, pretty, file, executable.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // A process group of its own: Ctrl+C on the program's terminal is the
  // program's to handle, and leaves the helper waiting.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int error = posix_spawnp(&pid, name, &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(ends[1]);
  if (error != 0) {
    ::close(ends[0]);
    gHelperMissing = true;
    return;
  }
  gHelperSocket.store(ends[0]);
}

long CurrentUtcOffset() {
  time_t now = time(nullptr);
  tm local{};
  if (localtime_r(&now, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

}  // namespace

CrashReporter::CrashReporter() : folder_(ExecutableFolder() + "Logs/") {}

CrashReporter& CurrentEurekaLogOptions() {
  // Never destroyed: the handlers may run during the process's exit.
  static CrashReporter* reporter = new CrashReporter();
  return *reporter;
}

template <class T, class V>
void CrashReporter::Keep(T CrashReportOptions::*option, V&& value) {
  std::lock_guard guard(mutex_);
  options_.*option = std::forward<V>(value);
}

void CrashReporter::SetUploadMethod(int value) { Keep(&CrashReportOptions::uploadMethod, value); }
void CrashReporter::SetUploadUrl(const std::string& value) { Keep(&CrashReportOptions::uploadUrl, value); }
void CrashReporter::SetUploadUser(const std::string& value) { Keep(&CrashReportOptions::uploadUser, value); }
void CrashReporter::SetUploadPassword(const std::string& value) { Keep(&CrashReportOptions::uploadPassword, value); }
void CrashReporter::SetUploadPort(int value) { Keep(&CrashReportOptions::uploadPort, value); }
void CrashReporter::SetDialogKind(int value) { Keep(&CrashReportOptions::dialogKind, value); }
void CrashReporter::SetBehaviourFlags(int value) { Keep(&CrashReportOptions::behaviourFlags, value); }
void CrashReporter::SetAutoCrashAction(int value) { Keep(&CrashReportOptions::autoCrashAction, value); }
void CrashReporter::SetSendOptions(int value) { Keep(&CrashReportOptions::sendOptions, value); }
void CrashReporter::SetAttachedFiles(const std::string& prefixes) {
  std::lock_guard guard(mutex_);
  options_.attachedFiles = prefixes;
  if (installed_) PrepareLocked();
}
void CrashReporter::SetOptionsActive(bool value) {
  std::lock_guard guard(mutex_);
  options_.optionsActive = value;
  UpdateHandlersLocked();
}
void CrashReporter::SetReportingEnabled(bool value) {
  std::lock_guard guard(mutex_);
  options_.reportingEnabled = value;
  UpdateHandlersLocked();
}
void CrashReporter::SetReportFolder(std::string folder) {
  std::lock_guard guard(mutex_);
  if (!folder.empty() && folder.back() != '/') folder += '/';
  folder_ = std::move(folder);
  if (installed_) PrepareLocked();
}
bool CrashReporter::HandlersInstalled() const {
  std::lock_guard guard(mutex_);
  return installed_;
}

void CrashReporter::PrepareLocked() {
  auto block = std::make_unique<PreparedReport>();
  block->folder = FileSystemPath(folder_);  // the file system's name: the crash has no time to convert
  block->prefixes = SplitPrefixes(options_.attachedFiles);
  // Taken now, not at the crash: a change of daylight saving time after
  // this point shifts the report's clock by that hour, and with it the date
  // of the attached names only within that hour of midnight.
  block->utcOffsetSeconds = CurrentUtcOffset();
  std::error_code ec;
  if (!block->folder.empty()) std::filesystem::create_directories(block->folder, ec);
  gPrepared.store(block.get());
  KeptBlocks().push_back(std::move(block));
}

void CrashReporter::UpdateHandlersLocked() {
  const bool wanted = options_.reportingEnabled && options_.optionsActive;
  if (wanted == installed_) return;
  if (wanted) {
    PrepareLocked();
    void* warmUp[1];
    backtrace(warmUp, 1);  // loads the unwinder now: its first call may allocate
    StartSymbolHelper();

    stack_t stack{};
    stack.ss_sp = gAltStack;
    stack.ss_size = sizeof(gAltStack);
    sigaltstack(&stack, nullptr);

    struct sigaction action{};
    action.sa_sigaction = OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &action, &gPreviousActions[i]);
    gPreviousTerminate = std::set_terminate(OnTerminate);
  } else {
    for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &gPreviousActions[i], nullptr);
    std::set_terminate(gPreviousTerminate);
  }
  installed_ = wanted;
}

std::string CrashReportAttachedFileNames(const std::string& prefixes, TDateTime day) {
  int year, month, dayOfMonth;
  DecodeDate(day, year, month, dayOfMonth);
  CivilTime c{year, month, dayOfMonth, 0, 0, 0};
  std::string names;
  WriteAttachedNames(SplitPrefixes(prefixes), c, [&names](const char* data, size_t length) {
    names.append(data, length);
  });
  return names;
}

}  // namespace norvex
