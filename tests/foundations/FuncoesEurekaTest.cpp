/*
 * Checks how crash reporting is set up from the configuration file and what a real crash leaves
 * behind. The setup tests run ConfigurarEurekaLog against recorders that list the options set and
 * the keys read, in order. A real crash would end the test program, so RunChild forks: the child
 * configures reporting and crashes, and the parent examines its end status and the report file. A
 * child exits with 3 when the handlers are not in the expected state and with 4 when the crash did
 * not end it.
 */
#include "foundations/unFuncoesEureka.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "foundations/CrashReporter.h"
#include "platform/DateTime.h"
#include "platform/IniFile.h"
#include "support/TestSupport.h"

namespace norvex {
namespace {

namespace fs = std::filesystem;

// Keeps the calls as Option=value in one list, so a comparison covers their order as well as their
// values. Booleans reach the int overload of Record and appear as 0 or 1.
class RecordingReporter : public ICrashReporter {
 public:
  bool ActiveInProcess() const override { return active; }
  void SetUploadMethod(int value) override { Record("UploadMethod", value); }
  void SetUploadUrl(const std::string& value) override { Record("UploadUrl", value); }
  void SetUploadUser(const std::string& value) override { Record("UploadUser", value); }
  void SetUploadPassword(const std::string& value) override { Record("UploadPassword", value); }
  void SetUploadPort(int value) override { Record("UploadPort", value); }
  void SetDialogKind(int value) override { Record("DialogKind", value); }
  void SetBehaviourFlags(int value) override { Record("BehaviourFlags", value); }
  void SetAutoCrashAction(int value) override { Record("AutoCrashAction", value); }
  void SetSendOptions(int value) override { Record("SendOptions", value); }
  void SetAttachedFiles(const std::string& value) override { Record("AttachedFiles", value); }
  void SetOptionsActive(bool value) override { Record("OptionsActive", value); }
  void SetReportingEnabled(bool value) override { Record("ReportingEnabled", value); }

  bool active = true;
  std::vector<std::string> calls;

 private:
  void Record(const char* option, const std::string& value) { calls.push_back(std::string(option) + "=" + value); }
  void Record(const char* option, int value) { Record(option, std::to_string(value)); }
};

// The configuration file, recording every key it is asked for.
class RecordingIni : public TIniFile {
 public:
  using TIniFile::TIniFile;
  // Records the key, then reads as usual. The expected lists include number keys such as port, so
  // they hold only while the typed readers go through this method.
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view defaultValue) const override {
    keysRead.push_back(std::string(section) + "." + std::string(key));
    return TIniFile::ReadString(section, key, defaultValue);
  }
  mutable std::vector<std::string> keysRead;
};

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class FuncoesEurekaTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = test::MakeTempFolder("eureka"); }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  // Writes the configuration file; nullptr leaves it missing.
  std::string IniWith(const char* contents) {
    const std::string path = folder_ + "config.ini";
    // The old file goes first so that nullptr really leaves none. The stream below is a temporary,
    // closed at the end of its statement, so the contents are written out before the path is
    // returned. A later call replaces the file at the same path.
    fs::remove(path);
    if (contents != nullptr) std::ofstream(path, std::ios::binary) << contents;
    return path;
  }
  std::string folder_;
};

TEST_F(FuncoesEurekaTest, CopiesTheSettingsIntoTheReporter) {
  const std::vector<std::string> off = {"ReportingEnabled=0", "OptionsActive=0"};
  struct Case {
    const char* name;
    const char* ini;
    bool active;
    std::vector<std::string> calls;
    std::vector<std::string> keysRead;
  };
  const std::vector<std::string> everyKey = {"EurekaLog.Ativo",     "EurekaLog.EnviarFTP", "EurekaLog.url",
                                             "EurekaLog.user",      "EurekaLog.password",  "EurekaLog.port",
                                             "EurekaLog.PrintSreen", "EurekaLog.Arquivos"};
  const std::vector<std::string> onlyAtivo = {"EurekaLog.Ativo"};
  // Without EnviarFTP no UploadMethod call is made, and a missing port becomes 21. SendOptions is
  // 880 with EnviarFTP and PrintSreen both set and 832 with neither. ReportingEnabled and
  // OptionsActive are switched on last, after the other options are in place. A missing, zero or
  // non-integer Ativo sets just those two to 0 and stops the reading there, and an inactive
  // reporter gets no call and causes no read.
  const Case cases[] = {
      {"every key",
       "[EurekaLog]\r\nAtivo=1\r\nEnviarFTP=1\r\nurl=ftp.exemplo.com\r\nuser=norvex\r\npassword=segredo\r\n"
       "port=2121\r\nPrintSreen=1\r\nArquivos=  A;B  \r\n",
       true,
       {"UploadMethod=3", "UploadUrl=ftp.exemplo.com", "UploadUser=norvex", "UploadPassword=segredo",
        "UploadPort=2121", "DialogKind=0", "BehaviourFlags=88", "AutoCrashAction=0", "SendOptions=880",
        "AttachedFiles=A;B", "ReportingEnabled=1", "OptionsActive=1"},
       everyKey},
      {"defaults: no FTP, the method keeps its value",
       "[EurekaLog]\r\nAtivo=1\r\n",
       true,
       {"UploadUrl=", "UploadUser=", "UploadPassword=", "UploadPort=21", "DialogKind=0", "BehaviourFlags=88",
        "AutoCrashAction=0", "SendOptions=832", "AttachedFiles=", "ReportingEnabled=1", "OptionsActive=1"},
       everyKey},
      {"Ativo False reads nothing else",
       "[eurekalog]\r\nativo=0\r\nEnviarFTP=1\r\nurl=x\r\npassword=segredo\r\nPrintSreen=1\r\nArquivos=A\r\n",
       true, off, onlyAtivo},
      {"Ativo True is no integer", "[EurekaLog]\r\nAtivo=True\r\nurl=x\r\n", true, off, onlyAtivo},
      {"no file", nullptr, true, off, onlyAtivo},
      {"reporter not active in the process", "[EurekaLog]\r\nAtivo=1\r\nurl=x\r\n", false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingReporter reporter;
    reporter.active = c.active;
    RecordingIni ini(IniWith(c.ini));
    ConfigurarEurekaLog(ini, reporter);
    EXPECT_EQ(reporter.calls, c.calls);
    EXPECT_EQ(ini.keysRead, c.keysRead);
  }
}

TEST(CrashReportAttachedFileNames, PrefixPlusDayOfTheReport) {
  struct Case {
    std::string prefixes;
    TDateTime day;
    std::string names;
  };
  const TDateTime dec14 = EncodeDateTime(2026, 12, 14, 23, 59, 59, 999);
  // The text is split at each semicolon, and every part gets a two-digit year, month and day plus
  // .log. An empty part counts too: "A;" gives a second name that is just 261214.log. The last
  // millisecond before midnight still belongs to the 14th.
  const Case cases[] = {
      {"A;B", dec14, "A261214.log;B261214.log"},
      {"", dec14, "261214.log"},
      {"C:\\App\\Logs\\log_", dec14, "C:\\App\\Logs\\log_261214.log"},
      {"A ; B", dec14, "A 261214.log; B261214.log"},  // parts are not trimmed one by one
      {"A;", dec14, "A261214.log;261214.log"},
      {"x_", EncodeDate(2030, 1, 5), "x_300105.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefixes);
    EXPECT_EQ(CrashReportAttachedFileNames(c.prefixes, c.day), c.names);
  }
}

// Set in a child only: that child then crashes after every static object of
// the process is gone, as a crash during the process's exit may.
std::atomic<bool> gCrashAfterStaticObjects{false};

// Runs after exit has destroyed the static objects.
__attribute__((destructor, used)) void CrashAfterStaticObjects() {
  // The flag stays false in the parent, so its own exit is unaffected. It can still be read this
  // late because an atomic bool has a trivial destructor.
  if (gCrashAfterStaticObjects) raise(SIGSEGV);
}

// Runs `body` in a child process and waits (bounded) for its end status.
bool RunChild(const std::function<void()>& body, int& status) {
  std::fflush(nullptr);  // nothing buffered is written twice by a child that exits
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    body();
    _exit(4);  // the crash did not end the process
  }
  // WNOHANG returns at once while the child still runs, so 3000 rounds of 10 ms bound the wait.
  // After that the child is killed, and the blocking waitpid reaps it so that no zombie stays
  // behind.
  for (int i = 0; i < 3000; ++i) {  // 30 s at most
    if (waitpid(pid, &status, WNOHANG) == pid) return true;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return false;
}

// A child that sets reporting up from the configuration file, with its
// reports in `logs`, and then crashes; false when it did not end in time.
bool CrashInChild(const std::string& logs, const std::string& ini, const std::function<void()>& crash, int& status) {
  return RunChild(
      [&] {
        // The options are shared by the whole process, but after the fork a change stays in the
        // child's copy, so neither the parent nor the next case sees it.
        CurrentEurekaLogOptions().SetReportFolder(logs);
        ConfigurarEurekaLog(TIniFile(ini));
        // Without this check a child lacking the handlers would still die of the same signal, and
        // the cause would show only as a missing report.
        if (!CurrentEurekaLogOptions().HandlersInstalled()) _exit(3);
        crash();
      },
      status);
}

std::vector<std::string> ReportFiles(const std::string& folder) {
  std::vector<std::string> reports;
  std::error_code ec;
  // Passing an error code makes a folder that does not exist an empty range, so the result is an
  // empty list and no exception.
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.path().filename().string().rfind("CrashReport_", 0) == 0) reports.push_back(entry.path().string());
  return reports;
}

TEST_F(FuncoesEurekaTest, CrashInChildWritesReport) {
  struct Case {
    const char* name;
    std::function<void()> crash;
    int signal;            // that ends the child
    std::string reported;  // the report's signal line
  };
  // Each row must end by its signal even though a report was written first. std::terminate ends in
  // SIGABRT just as abort does, so the report's signal line is what tells them apart. The exit row
  // sets the flag in the child and lets std::exit destroy the static objects before the crash.
  const Case cases[] = {
      {"SIGSEGV", [] { raise(SIGSEGV); }, SIGSEGV, "Signal: SIGSEGV (11)"},
      {"SIGBUS", [] { raise(SIGBUS); }, SIGBUS, "Signal: SIGBUS (7)"},
      {"SIGFPE", [] { raise(SIGFPE); }, SIGFPE, "Signal: SIGFPE (8)"},
      {"SIGILL", [] { raise(SIGILL); }, SIGILL, "Signal: SIGILL (4)"},
      {"abort", [] { std::abort(); }, SIGABRT, "Signal: SIGABRT (6)"},
      {"terminate", [] { std::terminate(); }, SIGABRT, "Signal: std::terminate\n"},
      // during the exit, once the static objects are gone
      {"exit",
       [] {
         gCrashAfterStaticObjects = true;
         std::exit(0);
       },
       SIGSEGV, "Signal: SIGSEGV (11)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for each case keeps the count of one report exact. The test does not create it, so
    // the reporter has to.
    const std::string logs = folder_ + c.name + "/Logs/";
    const std::string ini = IniWith(("[EurekaLog]\r\nAtivo=1\r\nEnviarFTP=1\r\nurl=ftp.exemplo.com\r\nuser=norvex\r\n"
                                     "password=segredo\r\nArquivos=" +
                                     logs + "log_;" + logs + "Leitor/log_\r\n")
                                        .c_str());
    // The child may run across midnight, so attached names for the day before and the day after
    // the crash are both accepted.
    const TDateTime before = Date();
    int status = 0;
    ASSERT_TRUE(CrashInChild(logs, ini, c.crash, status));
    const TDateTime after = Date();
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);

    const auto reports = ReportFiles(logs);
    ASSERT_EQ(reports.size(), 1u);
    const std::string report = ReadBytes(reports[0]);
    EXPECT_NE(report.find(c.reported), std::string::npos) << report;
    const std::string prefixes = logs + "log_;" + logs + "Leitor/log_";
    const std::string attached = "Attached files: " + CrashReportAttachedFileNames(prefixes, before) + "\n";
    const std::string attachedAfter = "Attached files: " + CrashReportAttachedFileNames(prefixes, after) + "\n";
    EXPECT_TRUE(report.find(attached) != std::string::npos || report.find(attachedAfter) != std::string::npos)
        << report;
    EXPECT_NE(report.find("Backtrace:\n"), std::string::npos);
    // The password given in the configuration must not appear in the report.
    EXPECT_EQ(report.find("segredo"), std::string::npos);
  }
}

// Functions of the test program for a crash to happen in, each with the
// line the report is to name.
constexpr int kFaultLine = __LINE__ + 2;
__attribute__((noinline, no_sanitize("undefined"))) void CrashWritingThrough(volatile int* nowhere) {
  *nowhere = 1;
}
// The 2 counts lines from the constant to the raise, as kFaultLine does for the store above, so no
// line may be added between a constant and its crashing statement. noinline gives each function a
// frame of its own to be named. For the store, volatile keeps the compiler from dropping it, and
// no_sanitize keeps the undefined-behaviour check from reporting the null pointer ahead of the
// fault.
constexpr int kRaiseLine = __LINE__ + 2;
__attribute__((noinline)) void CrashRaising() {
  raise(SIGBUS);
}

// The report names each frame of the program: its function and its file
// and line, beside the raw address the backtrace shows.
TEST_F(FuncoesEurekaTest, TheReportNamesTheFunctionsOfTheProgram) {
  struct Case {
    const char* name;
    std::function<void()> crash;
    const char* function;
    int line;
  };
  const Case cases[] = {
      {"a fault: the faulting instruction", [] { CrashWritingThrough(nullptr); }, "CrashWritingThrough(int volatile*)",
       kFaultLine},
      {"a raised signal: the call", [] { CrashRaising(); }, "CrashRaising()", kRaiseLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string logs = folder_ + "names/" + std::to_string(c.line) + "/Logs/";
    const std::string ini = IniWith("[EurekaLog]\r\nAtivo=1\r\n");
    int status = 0;
    ASSERT_TRUE(CrashInChild(logs, ini, c.crash, status));
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    const auto reports = ReportFiles(logs);
    ASSERT_EQ(reports.size(), 1u);
    const std::string report = ReadBytes(reports[0]);
    EXPECT_EQ(report.find('\0'), std::string::npos) << report;

    // "+0x<offset>: <function> at <file>:<line>", the offset as the
    // backtrace's own line of that frame shows it.
    const size_t names = report.find("\nFunctions of the program:\n");
    ASSERT_NE(names, std::string::npos) << report;
    // Searching from the start of the section skips the backtrace above it, which may hold the
    // same name. The whole line around the hit is then cut out.
    const size_t function = report.find(c.function, names);
    ASSERT_NE(function, std::string::npos) << report;
    const size_t start = report.rfind('\n', function) + 1;
    const std::string line = report.substr(start, report.find('\n', function) - start);
    ASSERT_TRUE(line.starts_with("+0x")) << line;
    // From "+0x1a2: name" this keeps 0x1a2, without the plus sign and the colon. The backtrace
    // before the section must then show it as (+0x1a2).
    const std::string offset = line.substr(1, line.find(':') - 1);
    EXPECT_NE(report.substr(0, names).find("(+" + offset + ")"), std::string::npos) << report;
    const std::string place = "FuncoesEurekaTest.cpp:" + std::to_string(c.line);
    const size_t at = line.find(place);
    ASSERT_NE(at, std::string::npos) << line;
    // Rejects a longer number with the same start, such as 1204 where 120 is expected. If the
    // place ends the line, the index equals the size and yields a null character, which is no
    // digit.
    EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(line[at + place.size()]))) << line;
    std::cout << c.name << ": " << line << "\n";
  }
}

TEST_F(FuncoesEurekaTest, SwitchedOffWritesNoReport) {
  const std::string logs = folder_ + "Logs/";
  const std::string on = IniWith("[EurekaLog]\r\nAtivo=1\r\n");
  // IniWith would overwrite config.ini, and the child needs both files, so this one gets its own
  // path.
  const std::string offPath = folder_ + "off.ini";
  std::ofstream(offPath, std::ios::binary) << "[EurekaLog]\r\nAtivo=0\r\n";
  int status = 0;
  ASSERT_TRUE(RunChild(
      [&] {
        CurrentEurekaLogOptions().SetReportFolder(logs);
        ConfigurarEurekaLog(TIniFile(on));
        // Reporting was switched on first so that this call has handlers to take away.
        ConfigurarEurekaLog(TIniFile(offPath));
        if (CurrentEurekaLogOptions().HandlersInstalled()) _exit(3);
        raise(SIGSEGV);
      },
      status));
  // Ended by whatever handled the signal before (the default action, or a
  // sanitizer's own handler), never by our report.
  EXPECT_FALSE(WIFEXITED(status) && (WEXITSTATUS(status) == 3 || WEXITSTATUS(status) == 4)) << status;
  EXPECT_TRUE(ReportFiles(logs).empty());
}

}  // namespace
}  // namespace norvex
