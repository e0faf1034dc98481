#include "platform/SystemdService.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace norvex {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// The first string becomes the unit's file name once ".service" is appended, the second the
// Description line. Several tests below spell out the resulting file name, so a change here must
// be made there too.
const TServiceUnit kWexlor{"HalvrenSerialPelmora", "Halvren - Servidor Serial Pelmora"};
const TServiceUnit kTandrel{"HalvrenAPCPelmora", "Halvren - Servidor APC Pelmora"};

// Binary mode keeps the bytes as they are, so comparisons are exact. A file that cannot be opened
// gives an empty string instead of an exception, and the comparison with the expected text then
// fails.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Turns the mode into text so that a failed comparison prints a word instead of a number.
const char* ModeName(TStartMode mode) {
  switch (mode) {
    case TStartMode::Desktop: return "Desktop";
    case TStartMode::Service: return "Service";
    case TStartMode::Install: return "Install";
    case TStartMode::Uninstall: return "Uninstall";
  }
  // Reached only by a value outside the four enumerators. With no default in the switch, a
  // compiler can warn when an enumerator is added and not named here.
  return "?";
}

// ---- Command line ----

TEST(StartMode, ArgumentsAndServiceStateChooseTheMode) {
  // One row holds the arguments, the answer of the state query and the expected choice. Without
  // arguments, 2 is the one state in the table that gives service mode; with arguments the state
  // has no influence, as the "/install" row with state 2 shows.
  struct Case {
    Strings arguments;
    int32_t state;  // what the state query answers
    const char* mode;
    bool silent;
  } cases[] = {
      // No argument: the service state decides.
      {{}, 0, "Desktop", false},
      {{}, 1, "Desktop", false},
      {{}, 2, "Service", false},
      {{}, 3, "Desktop", false},
      {{}, 4, "Desktop", false},
      // The switches, in any case, bare or after one "-", "--" or "/".
      {{"INSTALL"}, 0, "Install", false},
      {{"install"}, 0, "Install", false},
      {{"-Install"}, 0, "Install", false},
      {{"--INSTALL"}, 0, "Install", false},
      {{"/install"}, 2, "Install", false},
      {{"UNINSTALL"}, 0, "Uninstall", false},
      {{"/UnInstall"}, 0, "Uninstall", false},
      {{"--uninstall"}, 0, "Uninstall", false},
      {{"INSTALL", "SILENT"}, 0, "Install", true},
      {{"/silent", "-uninstall"}, 0, "Uninstall", true},
      {{"--Silent", "install"}, 0, "Install", true},
      // INSTALL wins, wherever it stands.
      {{"UNINSTALL", "INSTALL"}, 0, "Install", false},
      {{"INSTALL", "UNINSTALL"}, 0, "Install", false},
      {{"INSTALL", "--service"}, 0, "Install", false},
      // SILENT alone and any other argument: service mode.
      {{"SILENT"}, 0, "Service", true},
      {{"--service"}, 0, "Service", false},
      {{""}, 0, "Service", false},
      {{"-"}, 0, "Service", false},
      {{"--"}, 0, "Service", false},
      {{"/"}, 0, "Service", false},
      // Not the switches: one prefix only, the whole word.
      {{"---install"}, 0, "Service", false},
      {{"-/install"}, 0, "Service", false},
      {{"//install"}, 0, "Service", false},
      {{"installs"}, 0, "Service", false},
      {{"xinstall"}, 0, "Service", false},
      {{"in stall"}, 0, "Service", false},
      {{"INSTALL "}, 0, "Service", false},
      {{"\xC4NSTALL"}, 0, "Service", false},
      {{"silently"}, 0, "Service", false},
  };
  for (const Case& c : cases) {
    // Brackets make empty arguments visible in the trace: a single empty argument shows as "[]",
    // no argument at all as nothing. The two rows have different results, so they must be told
    // apart.
    std::string shown;
    for (const std::string& a : c.arguments) shown += "[" + a + "]";
    SCOPED_TRACE("arguments " + shown + " state " + std::to_string(c.state));
    int asked = 0;
    // The query is passed as a callable, not as a value, so that the choice can leave it uncalled.
    // The lambda counts its calls through the captured reference.
    const TStartChoice choice = ChooseStartMode(c.arguments, [&] {
      ++asked;
      return c.state;
    });
    EXPECT_STREQ(ModeName(choice.Mode), c.mode);
    EXPECT_EQ(choice.Silent, c.silent);
    // The state query costs a round trip to the service manager: only
    // without arguments is it asked, and then once.
    EXPECT_EQ(asked, c.arguments.empty() ? 1 : 0);
  }
}

// A null state source must be accepted in both branches: with no arguments there is nothing to ask
// and Desktop is the answer, while "x" leads to service mode without needing a state.
TEST(StartMode, WithoutAStateSourceNoArgumentIsDesktop) {
  EXPECT_STREQ(ModeName(ChooseStartMode({}, nullptr).Mode), "Desktop");
  EXPECT_STREQ(ModeName(ChooseStartMode({"x"}, nullptr).Mode), "Service");
}

// ---- Unit file ----

TEST(ServiceUnit, BothProgramsGetTheSameTemplate) {
  // The unit is held by reference, which is fine because both constants live as long as the
  // program.
  struct Case {
    const TServiceUnit& unit;
    const char* file;
    const char* description;
  } cases[] = {
      {kWexlor, "HalvrenSerialPelmora.service", "Halvren - Servidor Serial Pelmora"},
      {kTandrel, "HalvrenAPCPelmora.service", "Halvren - Servidor APC Pelmora"},
  };
  // The folder "100%" appears twice in the unit, in ExecStart and in ReadWritePaths, and must be
  // doubled in both. RuntimeDirectory=%N keeps its single percent sign because systemd is meant to
  // expand that one to the unit's name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit.Name);
    EXPECT_EQ(ServiceUnitFileName(c.unit.Name), c.file);
    // "%" is a specifier even inside quotes: it is doubled in the file.
    EXPECT_EQ(ServiceUnitText(c.unit.DisplayName, "/opt/Norvex Server/100%/wexlor", "norvex"),
              std::string("[Unit]\n"
                          "Description=") +
                  c.description +
                  "\n"
                  "Wants=network-online.target\n"
                  "After=network-online.target\n"
                  "\n"
                  "[Service]\n"
                  "Type=notify\n"
                  "ExecStart=\"/opt/Norvex Server/100%%/wexlor\" --service\n"
                  "User=norvex\n"
                  "Restart=on-failure\n"
                  "TimeoutStopSec=120\n"
                  "UMask=0027\n"
                  "NoNewPrivileges=yes\n"
                  "ProtectSystem=strict\n"
                  "ReadWritePaths=\"/opt/Norvex Server/100%%\" -/run/lock\n"
                  "ProtectHome=read-only\n"
                  "PrivateTmp=yes\n"
                  "RuntimeDirectory=%N\n"
                  "RuntimeDirectoryMode=0700\n"
                  "PrivateDevices=yes\n"
                  "ProtectKernelTunables=yes\n"
                  "ProtectKernelModules=yes\n"
                  "ProtectKernelLogs=yes\n"
                  "ProtectControlGroups=yes\n"
                  "ProtectClock=yes\n"
                  "ProtectHostname=yes\n"
                  "ProtectProc=invisible\n"
                  "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\n"
                  "RestrictNamespaces=yes\n"
                  "RestrictRealtime=yes\n"
                  "RestrictSUIDSGID=yes\n"
                  "LockPersonality=yes\n"
                  "MemoryDenyWriteExecute=yes\n"
                  "SystemCallArchitectures=native\n"
                  "SystemCallFilter=@system-service\n"
                  "CapabilityBoundingSet=\n"
                  "AmbientCapabilities=\n"
                  "\n"
                  "[Install]\n"
                  "WantedBy=multi-user.target\n");
  }
}

// The ExecStart line of the unit for a path.
std::string ExecStartFor(const std::string& path) {
  // The first match is taken and cut at the next line break, so a line break left raw in the path
  // would shorten the result and fail the comparison. If the key were absent, substr would throw
  // and the test would fail too.
  const std::string text = ServiceUnitText("x", path, "u");
  const std::size_t start = text.find("ExecStart=");
  return text.substr(start, text.find('\n', start) - start);
}

// Expected lines are raw strings, so a backslash in them is a character of the file: "\x0a" there
// is four characters, while "\n" in the path column is one byte. For the specifier row,
// "/opt/%n/%%w" has three percent signs and the unit must hold six, which systemd reads back as
// three.
TEST(ServiceUnit, ThePathReachesTheProgramUnchanged) {
  struct Case {
    const char* what;
    std::string path;
    const char* line;
  } cases[] = {
      {"a blank", "/opt/a b/w", R"(ExecStart="/opt/a b/w" --service)"},
      {"a specifier", "/opt/%n/%%w", R"(ExecStart="/opt/%%n/%%%%w" --service)"},
      {"a variable (never expanded in the program's path)", "/opt/$HOME/${X}",
       R"(ExecStart="/opt/$HOME/${X}" --service)"},
      {"a double quote", "/opt/a\"b", R"(ExecStart="/opt/a\"b" --service)"},
      {"a single quote", "/opt/a'b", R"(ExecStart="/opt/a'b" --service)"},
      {"a backslash", "/opt/a\\b", R"(ExecStart="/opt/a\\b" --service)"},
      {"a line break (no second line)", "/opt/a\nExecStartPre=/bin/x", R"(ExecStart="/opt/a\x0aExecStartPre=/bin/x" --service)"},
      {"a carriage return and a tab", "/opt/\r\t", R"(ExecStart="/opt/\x0d\x09" --service)"},
      {"DEL", "/opt/\x7f", R"(ExecStart="/opt/\x7f" --service)"},
      {"bytes above ASCII, kept as bytes", "/opt/A\xC3\xA7\xFF", R"(ExecStart="/opt/A\xc3\xa7\xff" --service)"},
      {"a semicolon and a word of its own", "/opt/a ; /bin/rm", R"(ExecStart="/opt/a ; /bin/rm" --service)"},
  };
  // The helper fills in fixed values for the display name and user, so a mismatch can come only
  // from how the path was written.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ExecStartFor(c.path), c.line);
  }
}

// The lines of the unit that start with one of the keys.
std::string LinesOf(const std::string& text, std::initializer_list<const char*> keys) {
  // Lines come back in the order of the unit, not of the keys, and a key that is absent adds
  // nothing. The expected strings below therefore check order and absence as well as content.
  std::string lines;
  std::istringstream in(text);
  // The "=" joined to the key stops a match on a longer one: "RuntimeDirectory" would not pick up
  // "RuntimeDirectoryMode=0700". getline drops the line break, so it is added back.
  for (std::string line; std::getline(in, line);)
    for (const char* key : keys)
      if (line.starts_with(std::string(key) + "=")) lines += line + "\n";
  return lines;
}

// Three lines depend on the program's folder. It is made writable by name, and ProtectHome is
// turned off when it lies under /home, /root or /run/user, since the program could not write there
// otherwise. The prefix counts as a whole path component: "/homes/w" keeps read-only.
TEST(ServiceUnit, TheSandboxFollowsTheExecutablesFolder) {
  struct Case {
    const char* what;
    std::string path;
    const char* lines;  // ProtectSystem, ReadWritePaths, ProtectHome
  } cases[] = {
      {"a system folder", "/opt/norvex/wexlor",
       "ProtectSystem=strict\nReadWritePaths=\"/opt/norvex\" -/run/lock\nProtectHome=read-only\n"},
      {"a home folder stays writable", "/home/op/norvex/wexlor",
       "ProtectSystem=strict\nReadWritePaths=\"/home/op/norvex\" -/run/lock\nProtectHome=no\n"},
      {"root's home", "/root/w", "ProtectSystem=strict\nReadWritePaths=\"/root\" -/run/lock\nProtectHome=no\n"},
      {"a user's runtime folder", "/run/user/1000/w",
       "ProtectSystem=strict\nReadWritePaths=\"/run/user/1000\" -/run/lock\nProtectHome=no\n"},
      {"a name that only starts like /home", "/homes/w",
       "ProtectSystem=strict\nReadWritePaths=\"/homes\" -/run/lock\nProtectHome=read-only\n"},
      {"UTF-8 and a specifier, as ExecStart has them", "/opt/A\xC3\xA7\xC3\xA3o 50%/w",
       "ProtectSystem=strict\nReadWritePaths=\"/opt/A\\xc3\\xa7\\xc3\\xa3o 50%%\" -/run/lock\nProtectHome=read-only\n"},
      {"a line break stays on its line", "/opt/a\nUser=root/w",
       "ProtectSystem=strict\nReadWritePaths=\"/opt/a\\x0aUser=root\" -/run/lock\nProtectHome=read-only\n"},
      // systemd refuses a path that is no UTF-8 once unescaped: the folder
      // cannot be named, so the system's own folders only are read-only.
      {"a folder whose name is no UTF-8", "/opt/\xFF/w", "ProtectSystem=full\nProtectHome=read-only\n"},
      {"a home folder whose name is no UTF-8", "/home/\xE7/w", "ProtectSystem=full\nProtectHome=no\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Asking for the three keys together also proves what is left out: in the rows with a name
    // that is no UTF-8, the two expected lines mean that no ReadWritePaths line was written.
    EXPECT_EQ(LinesOf(ServiceUnitText("x", c.path, "u"), {"ProtectSystem", "ReadWritePaths", "ProtectHome"}), c.lines);
  }
}

// A task bound of the program's own replaces the service manager's default
// (a share of the system's pids, 4915 on a machine of pid_max 32768).
TEST(ServiceUnit, ATaskBoundWhenTheProgramGivesOne) {
  // The optional fourth argument becomes the TasksMax line, which stands after TimeoutStopSec in
  // the unit.
  EXPECT_EQ(LinesOf(ServiceUnitText("x", "/w", "u", 5120), {"TimeoutStopSec", "TasksMax"}),
            "TimeoutStopSec=120\nTasksMax=5120\n");
  // Without that argument no line is written at all, which leaves the service manager's default in
  // force.
  EXPECT_EQ(LinesOf(ServiceUnitText("x", "/w", "u"), {"TasksMax"}), "");
}

TEST(ServiceUnit, TheDisplayNameStaysOnItsLine) {
  // Windows-1252 in, UTF-8 in the file; "%" doubled; controls as blanks.
  const std::string text = ServiceUnitText("Servi\xE7o 50%\r\nUser=root", "/w", "u");
  // The search for the line break starts after "[Unit]\n", so it finds the end of the second line
  // and the comparison covers exactly the first two. Carriage return and line feed become one
  // blank each, hence the two blanks before "User=root".
  EXPECT_EQ(text.substr(0, text.find('\n', std::strlen("[Unit]\n"))), "[Unit]\nDescription=Servi\xC3\xA7o 50%%  User=root");
  // The first "User=root" must be the one inside the description. Its expected offset is the start
  // of that line plus the length of the converted name, in which the one byte E7 has become two
  // and the percent sign has been doubled.
  EXPECT_EQ(text.find("User=root"), text.find("Description=") + std::strlen("Description=Servi\xC3\xA7o 50%%  "));
}

// Gives a test a temporary folder of its own; the fixtures for installing, for running processes
// and for notices derive from it.
class ServiceFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = test::MakeTempFolder("unit"); }
  // The folder is kept after a failure so that its files can be looked at.
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(folder_);
  }
  std::string folder_;  // ends with "/"
};

// A uid without a passwd entry is given as its decimal number, for example "54321". The name is
// copied into a string at once because getpwuid returns storage that a later call may overwrite.
std::string NameOf(uid_t uid) {
  const passwd* entry = getpwuid(uid);
  return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

// The owner is read from the folder, not from the program file, which need not exist. A missing
// folder gives an empty string, which a caller can tell from a name or a number.
TEST_F(ServiceFolderTest, TheUserIsTheOwnerOfTheExecutablesFolder) {
  const std::string bin = folder_ + "bin dir/";
  fs::create_directories(bin);
  EXPECT_EQ(FolderOwner(bin + "wexlor"), NameOf(geteuid())) << "the file itself need not exist";
  EXPECT_EQ(FolderOwner(folder_ + "missing/wexlor"), "");
  EXPECT_EQ(FolderOwner("/wexlor"), NameOf(0)) << "the root folder";

  // The checks above have already run for an ordinary user at this point; only the rows that
  // change the owner are skipped.
  if (geteuid() != 0) GTEST_SKIP() << "changing the owner needs root";
  struct Case {
    const char* what;
    uid_t owner;
  } cases[] = {{"a user with a name", 65534}, {"a user without a name", 54321}};
  // The two rows cover both forms of the answer: an account name where the machine has one for the
  // uid, and the bare number where it has none.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.owner == 54321 && getpwuid(c.owner) != nullptr) continue;  // the machine knows that number
    ASSERT_EQ(chown(bin.c_str(), c.owner, 0), 0);
    EXPECT_EQ(FolderOwner(bin + "wexlor"), NameOf(c.owner));
  }
}

// systemd's own reading of the unit: "systemd-analyze verify" fails unless
// ExecStart names an executable file, so each path must come back whole.
TEST_F(ServiceFolderTest, SystemdFindsTheProgramThroughTheUnit) {
  const std::string analyze = fs::exists("/usr/bin/systemd-analyze") ? "/usr/bin/systemd-analyze" : "/bin/systemd-analyze";
  if (!fs::exists(analyze)) GTEST_SKIP() << "systemd-analyze is not installed";
  // The runner takes the program's path and a time limit, so the class that runs systemctl can run
  // systemd-analyze here as well.
  TSystemctlProcess verify(analyze, std::chrono::seconds(60));
  // These names hold characters with a meaning in a unit file: a blank, specifiers, variables, a
  // semicolon, and bytes above ASCII, the last of which form no UTF-8. If one were written
  // wrongly, systemd would look for a different path and fail to find the program.
  const char* folders[] = {"Norvex Server", "100%", "%n%%", "$HOME", "${HOME}x", "a;b", "A\xC3\xA7\xC3\xA3o", "\xFF"};
  // One run for all of them; systemd-analyze names the unit that fails.
  Strings arguments{"verify"};
  std::string first;
  for (const char* name : folders) {
    const std::string program = folder_ + name + "/wexlor";
    fs::create_directories(folder_ + name);
    // A real executable is needed because the check looks at the file that ExecStart names; an
    // empty file would be refused whatever the path looked like.
    fs::copy_file("/bin/true", program);
    // The list already holds "verify", so its size starts at 1 and the units are named
    // probe1.service to probe8.service, without a counter of their own.
    const std::string unit = folder_ + "probe" + std::to_string(arguments.size()) + ".service";
    // The temporary stream is closed at the end of this statement, so the unit is complete on disk
    // before systemd-analyze reads it.
    std::ofstream(unit) << ServiceUnitText(kWexlor.DisplayName, program, NameOf(geteuid()));
    arguments.push_back(unit);
    if (first.empty()) first = program;
  }
  EXPECT_EQ(verify.Run(arguments), 0);
  // A unit whose program is not there is refused: the check bites.
  fs::remove(first);
  // Element 1 is the first unit, whose program has just been deleted; element 0 is the verb.
  EXPECT_NE(verify.Run({"verify", arguments[1]}), 0);
}

// ---- INSTALL and UNINSTALL ----

// Records every systemctl call with whether the unit file existed then, and
// answers with the status set for that call or for its verb (0 otherwise).
class RecordingSystemctl : public ISystemctl {
 public:
  // The call is recorded before the answer is chosen, so failing calls appear in the list too. A
  // status set for the call's number comes before one set for its verb, which lets a test fail the
  // second of two equal calls.
  int Run(const Strings& arguments) override {
    calls.push_back(arguments);
    // symlink_status looks at the link itself, so a link whose target is gone still counts as a
    // present unit.
    unitPresent.push_back(fs::exists(fs::symlink_status(unitPath)));
    // The call has just been appended, so the size is its number counted from 1.
    if (auto it = failingCall.find(calls.size()); it != failingCall.end()) return it->second;
    // The verb may stand behind options, as in "--quiet enable", so each argument is looked up and
    // the first match decides.
    for (const std::string& a : arguments) {
      auto it = failing.find(a);
      if (it != failing.end()) return it->second;
    }
    return 0;
  }
  // This list and the next run in parallel: entry i of one belongs to entry i of the other, so
  // tests clear both together.
  std::vector<Strings> calls;
  std::vector<bool> unitPresent;
  std::map<std::string, int> failing;  // verb -> status
  std::map<size_t, int> failingCall;   // call number (1, 2, ...) -> status
  std::string unitPath;                // the file whose presence is recorded
};

// Builds a complete setup that points at the temporary folder, so INSTALL and UNINSTALL run
// without touching the machine's own units or its service manager.
class ServiceInstallTest : public ServiceFolderTest {
 protected:
  void SetUp() override {
    ServiceFolderTest::SetUp();
    units_ = folder_ + "system/";
    fs::create_directories(units_);
    // The blank and the percent sign in the folder name make the install tests pass through the
    // quoting and doubling rules too.
    executable_ = folder_ + "Norvex Server 100%/wexlor";
    fs::create_directories(folder_ + "Norvex Server 100%");
    std::ofstream(executable_) << "";
    // UnitPath starts from units_, so this must follow its assignment above.
    systemctl_.unitPath = UnitPath();
    setup_.UnitFolder = units_;
    // The setup holds pointers to members of the fixture. A copy of it, as one test makes for each
    // row, still records into the same lists and prints to the same streams.
    setup_.Systemctl = &systemctl_;
    setup_.ExecutablePath = executable_;
    // Claims to be root, so the success paths can be tested by an ordinary user; the real uid is
    // not what INSTALL judges here.
    setup_.EffectiveUser = 0;
    setup_.Out = &out_;
    setup_.Err = &err_;
  }
  std::string UnitPath() const { return units_ + "HalvrenSerialPelmora.service"; }
  // Files of the unit folder other than the unit (left-over temporary files).
  Strings Strays() const {
    // Several tests require this list to be empty, which shows that a temporary file used for
    // writing the unit does not remain, whether the command succeeded or failed.
    Strings strays;
    for (const auto& entry : fs::directory_iterator(units_))
      if (entry.path().string() != UnitPath()) strays.push_back(entry.path().filename().string());
    return strays;
  }
  std::string units_;
  std::string executable_;
  RecordingSystemctl systemctl_;
  std::ostringstream out_, err_;
  TServiceSetup setup_;
};

TEST_F(ServiceInstallTest, InstallWritesTheUnitThenReloadsAndEnables) {
  ASSERT_EQ(InstallService(kWexlor, false, setup_), 0) << err_.str();
  EXPECT_EQ(ReadFile(UnitPath()), ServiceUnitText(kWexlor.DisplayName, executable_, FolderOwner(executable_)));
  EXPECT_NE(ReadFile(UnitPath()).find("Norvex Server 100%%/wexlor\" --service\n"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(stat(UnitPath().c_str(), &info), 0);
  // The mask removes the file type and keeps the permission and set-id bits, so the mode must be
  // exactly 0644: writable by its owner, readable by the rest.
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  EXPECT_EQ(Strays(), Strings{});
  // The reload comes first because systemd must have read the new unit file before the service is
  // enabled.
  EXPECT_EQ(systemctl_.calls,
            (std::vector<Strings>{{"--quiet", "daemon-reload"}, {"--quiet", "enable", "HalvrenSerialPelmora.service"}}));
  // The file was present at both calls, which proves that it was written before the first one.
  EXPECT_EQ(systemctl_.unitPresent, (std::vector<bool>{true, true}));
  EXPECT_EQ(out_.str(), "Service HalvrenSerialPelmora installed and enabled (" + UnitPath() + ")\n");
  EXPECT_EQ(err_.str(), "");
}

TEST_F(ServiceInstallTest, InstallWritesTheUnitsTaskBound) {
  // Works on a copy because the shared constant has no task bound and other tests rely on that.
  TServiceUnit unit = kWexlor;
  unit.TasksMax = 5120;
  ASSERT_EQ(InstallService(unit, true, setup_), 0) << err_.str();
  EXPECT_EQ(ReadFile(UnitPath()), ServiceUnitText(kWexlor.DisplayName, executable_, FolderOwner(executable_), 5120));
}

TEST_F(ServiceInstallTest, InstallReplacesAnOlderUnitWhole) {
  // The old text is far longer than a generated unit. Writing over it without truncating would
  // leave its tail, with the old ExecStart line, and the comparison would fail.
  std::ofstream(UnitPath()) << std::string(10000, '#') << "\nExecStart=/old/path\n";
  ASSERT_EQ(InstallService(kWexlor, true, setup_), 0) << err_.str();
  EXPECT_EQ(ReadFile(UnitPath()), ServiceUnitText(kWexlor.DisplayName, executable_, FolderOwner(executable_)));
  EXPECT_EQ(Strays(), Strings{});
}

TEST_F(ServiceInstallTest, UninstallDisablesThenRemovesThenReloads) {
  ASSERT_EQ(InstallService(kWexlor, true, setup_), 0) << err_.str();
  // Drops the two calls made by INSTALL, so that the lists below hold those of UNINSTALL alone.
  systemctl_.calls.clear();
  systemctl_.unitPresent.clear();
  ASSERT_EQ(UninstallService(kWexlor, false, setup_), 0) << err_.str();
  EXPECT_FALSE(fs::exists(UnitPath()));
  EXPECT_EQ(systemctl_.calls,
            (std::vector<Strings>{{"--quiet", "disable", "HalvrenSerialPelmora.service"}, {"--quiet", "daemon-reload"}}));
  // The unit must still exist when it is disabled, since systemctl reads its [Install] section to
  // know which links to remove, and must be gone at the reload, so that systemd forgets it.
  EXPECT_EQ(systemctl_.unitPresent, (std::vector<bool>{true, false}));
  EXPECT_EQ(out_.str(), "Service HalvrenSerialPelmora disabled and removed (" + UnitPath() + ")\n");
  EXPECT_EQ(err_.str(), "");
}

TEST_F(ServiceInstallTest, SilentPrintsNothingOnSuccess) {
  EXPECT_EQ(InstallService(kWexlor, true, setup_), 0);
  EXPECT_EQ(UninstallService(kWexlor, true, setup_), 0);
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(), "");
}

TEST_F(ServiceInstallTest, AFailureEndsWithCode1AndItsReasonOnStandardError) {
  enum class Command { Install, Uninstall };
  const Strings reload{"--quiet", "daemon-reload"};
  const Strings enable{"--quiet", "enable", "HalvrenSerialPelmora.service"};
  const Strings disable{"--quiet", "disable", "HalvrenSerialPelmora.service"};
  // The defaults describe a failure that comes before any change: run as root, no earlier unit, no
  // systemctl call, no unit afterwards. A row names just what differs, and its designators must
  // follow the order of the members.
  struct Case {
    const char* what;
    Command command;
    bool installedBefore = false;
    uid_t user = 0;
    const char* failingVerb = nullptr;  // nullptr: systemctl succeeds
    int status = 0;
    std::string unitFolder = {};  // under the test's folder; empty: the test's own
    std::string executable = {};  // under the test's folder; empty: the test's own
    std::vector<Strings> calls = {};
    bool unitAfter = false;
    const char* reason = "";  // a part of the text on stderr
  } cases[] = {
      {.what = "INSTALL without root", .command = Command::Install, .user = 1000, .reason = "only root"},
      {.what = "INSTALL into a missing folder", .command = Command::Install, .unitFolder = "missing/",
       .reason = "cannot be written"},
      {.what = "INSTALL of a path systemd refuses", .command = Command::Install, .executable = "it's/wexlor",
       .reason = "systemd cannot start"},
      // A failed step takes back the unit file, and systemd's reading of it
      // when that had happened.
      {.what = "INSTALL when daemon-reload fails", .command = Command::Install, .failingVerb = "daemon-reload",
       .status = 1, .calls = {reload},
       .reason = "INSTALL: systemctl --quiet daemon-reload failed with exit status 1; undone: "},
      {.what = "INSTALL when enable fails", .command = Command::Install, .failingVerb = "enable", .status = 4,
       .calls = {reload, enable, reload},
       .reason = "INSTALL: systemctl --quiet enable HalvrenSerialPelmora.service failed with exit status 4; undone: "},
      {.what = "INSTALL when systemctl cannot run", .command = Command::Install, .failingVerb = "enable",
       .status = -1, .calls = {reload, enable, reload}, .reason = "could not be run or did not end; undone: "},
      {.what = "UNINSTALL without root", .command = Command::Uninstall, .installedBefore = true, .user = 1000,
       .unitAfter = true, .reason = "only root"},
      {.what = "UNINSTALL of a service not installed", .command = Command::Uninstall, .reason = "not installed"},
      {.what = "UNINSTALL when disable fails", .command = Command::Uninstall, .installedBefore = true,
       .failingVerb = "disable", .status = 1, .calls = {disable}, .unitAfter = true,
       .reason = "UNINSTALL: systemctl --quiet disable HalvrenSerialPelmora.service failed with exit status 1; "
                 "nothing changed"},
      {.what = "UNINSTALL when daemon-reload fails", .command = Command::Uninstall, .installedBefore = true,
       .failingVerb = "daemon-reload", .status = 1, .calls = {disable, reload},
       .reason = "UNINSTALL: systemctl --quiet daemon-reload failed with exit status 1; the service is disabled and "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All rows share one fixture, so the file, the recorded calls, the failing verbs and both
    // streams are reset here; a missing file is no error for fs::remove.
    fs::remove(UnitPath());
    if (c.installedBefore) std::ofstream(UnitPath()) << "[Unit]\n";
    systemctl_.calls.clear();
    systemctl_.unitPresent.clear();
    systemctl_.failing.clear();
    if (c.failingVerb != nullptr) systemctl_.failing[c.failingVerb] = c.status;
    out_.str("");
    err_.str("");
    // The row's changes go into a copy, so the next row starts from the fixture's setup again.
    TServiceSetup setup = setup_;
    setup.EffectiveUser = c.user;
    if (!c.unitFolder.empty()) setup.UnitFolder = folder_ + c.unitFolder;
    if (!c.executable.empty()) setup.ExecutablePath = folder_ + c.executable;

    const int code = c.command == Command::Install ? InstallService(kWexlor, false, setup)
                                                   : UninstallService(kWexlor, false, setup);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(systemctl_.calls, c.calls);
    // This looks in the fixture's own unit folder even when the row used a different one, so the
    // row with the missing folder also shows that nothing was written here instead.
    EXPECT_EQ(fs::exists(UnitPath()), c.unitAfter);
    EXPECT_EQ(out_.str(), "") << "no confirmation after a failure";
    const std::string err = err_.str();
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    // Exactly one line break means that the whole reason, including what was undone, stands on a
    // single line.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(Strays(), Strings{});
  }
}

// Compares the whole message and the restored file, where the test above looks for a part of the
// text. The undo must bring back the same kind of entry: a file as a file, a link as a link.
TEST_F(ServiceInstallTest, AFailedInstallNamesItsStepAndPutsBackWhatWasThere) {
  const std::string earlierText = "[Unit]\nDescription=earlier\n";
  // Placed outside the unit folder, so that it does not count as a stray file.
  const std::string target = folder_ + "elsewhere.service";
  std::ofstream(target) << earlierText;
  const Strings reload{"--quiet", "daemon-reload"};
  const Strings enable{"--quiet", "enable", "HalvrenSerialPelmora.service"};
  enum class Earlier { None, File, Link };
  struct Case {
    const char* what;
    Earlier earlier;
    // Counted from 1 within a row: 1 is the reload, 2 the enable and 3 the reload of the undo.
    // When call 1 fails there is no third, because systemd has not taken in the new unit and needs
    // no second reading.
    size_t failingCall;  // the systemctl call that fails
    int status;
    std::vector<Strings> calls;
    std::string line;  // the whole of stderr
  } cases[] = {
      {"an earlier unit file is put back", Earlier::File, 2, 1, {reload, enable, reload},
       "INSTALL: systemctl --quiet enable HalvrenSerialPelmora.service failed with exit status 1; undone: the earlier " +
           UnitPath() + " put back, systemctl --quiet daemon-reload run\n"},
      {"an earlier link is put back", Earlier::Link, 1, 1, {reload},
       "INSTALL: systemctl --quiet daemon-reload failed with exit status 1; undone: the earlier " + UnitPath() +
           " put back\n"},
      {"a reload of the undo that fails is named too", Earlier::None, 2, 1, {reload, enable, reload},
       "INSTALL: systemctl --quiet enable HalvrenSerialPelmora.service failed with exit status 1; undone: " +
           UnitPath() + " removed, but systemctl --quiet daemon-reload failed with exit status 5\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes a link itself and leaves its target alone, which matters for the last row, as the
    // row before it leaves a link behind.
    fs::remove(UnitPath());
    if (c.earlier == Earlier::File) std::ofstream(UnitPath()) << earlierText;
    if (c.earlier == Earlier::Link) fs::create_symlink(target, UnitPath());
    systemctl_.calls.clear();
    // The assignment replaces the whole map, so no failure set by an earlier row remains.
    systemctl_.failingCall = {{c.failingCall, c.status}};
    // With nothing to put back, the undo's own reload is made to fail with status 5, and the
    // message must then name both failures.
    if (c.earlier == Earlier::None) systemctl_.failingCall[3] = 5;
    err_.str("");
    EXPECT_EQ(InstallService(kWexlor, false, setup_), 1);
    EXPECT_EQ(systemctl_.calls, c.calls);
    EXPECT_EQ(err_.str(), c.line);
    switch (c.earlier) {
      // The link's own status is asked for, so a dangling link would not pass as an absent unit.
      case Earlier::None: EXPECT_FALSE(fs::exists(fs::symlink_status(UnitPath()))); break;
      case Earlier::File: EXPECT_EQ(ReadFile(UnitPath()), earlierText); break;
      case Earlier::Link:
        EXPECT_TRUE(fs::is_symlink(UnitPath()));
        EXPECT_EQ(fs::read_symlink(UnitPath()), target);
        break;
    }
    EXPECT_EQ(ReadFile(target), earlierText) << "a link's target is never written";
    EXPECT_EQ(Strays(), Strings{});
  }
}

// systemd's own judgement of the unit INSTALL writes for each program: its
// checks read it clean, and its exposure rating stays at 3.0 or below.
TEST_F(ServiceInstallTest, TheInstalledUnitIsCleanAndSandboxed) {
  const std::string analyze = fs::exists("/usr/bin/systemd-analyze") ? "/usr/bin/systemd-analyze" : "/bin/systemd-analyze";
  if (!fs::exists(analyze)) GTEST_SKIP() << "systemd-analyze is not installed (scripts/setup installs it)";
  // A program systemd can start in place of the empty stand-in.
  fs::remove(executable_);
  // copy_file refuses to overwrite by default, so the empty file had to be removed first.
  fs::copy_file("/bin/true", executable_);
  for (const TServiceUnit& unit : {kWexlor, kTandrel}) {
    SCOPED_TRACE(unit.Name);
    const std::string path = units_ + unit.Name + ".service";
    ASSERT_EQ(InstallService(unit, true, setup_), 0) << err_.str();

    const std::optional<test::ProgramRun> verify = test::RunProgram({analyze, "verify", path}, 60000);
    ASSERT_TRUE(verify.has_value());
    EXPECT_EQ(verify->exitCode, 0) << verify->output;
    // systemd-analyze can print a warning and still exit with 0, so the output is checked beside
    // the status.
    EXPECT_EQ(verify->output, "") << "no warning either";

    // The offline mode rates the unit file itself, so the service need not be loaded in a running
    // service manager.
    const std::optional<test::ProgramRun> security =
        test::RunProgram({analyze, "security", "--offline=yes", "--no-pager", path}, 60000);
    ASSERT_TRUE(security.has_value());
    EXPECT_EQ(security->exitCode, 0) << security->output;
    const std::string label = "Overall exposure level for " + unit.Name + ".service: ";
    const std::size_t at = security->output.find(label);
    // Must stop the test here: if the label were not found, the position used below would be
    // meaningless.
    ASSERT_NE(at, std::string::npos) << security->output;
    // stod reads the leading number and ignores the text after it, so "2.4 OK" would give 2.4.
    const double exposure = std::stod(security->output.substr(at + label.size()));
    // Prints the rating on success too, so that a slow rise towards the limit can be seen in the
    // test log.
    std::cout << unit.Name << ".service: systemd-analyze security exposure " << exposure << "\n";
    EXPECT_LE(exposure, 3.0) << security->output;
  }
}

// ---- The real runner, on a stand-in program ----

class SystemctlProcessTest : public ServiceFolderTest {
 protected:
  // An executable shell script in the test's folder.
  std::string Script(const std::string& name, const std::string& body) {
    const std::string path = folder_ + name;
    {
      // The inner block closes the stream before the script is run. Linux refuses to execute a
      // file that is still open for writing.
      std::ofstream out(path);
      out << "#!/bin/sh\n" << body;
    }
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
};

TEST_F(SystemctlProcessTest, ArgumentsArriveOneByOneWithoutAShell) {
  const std::string record = folder_ + "args";
  // The script writes each argument in brackets on a line of its own, then tries to read a line
  // from standard input. It adds a marker line only if there was one, so the record shows both the
  // arguments and whether input was empty.
  const std::string program = Script("record", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" + record +
                                                   "'\nread line && echo stdin-not-empty >> '" + record + "'\nexit 0\n");
  TSystemctlProcess runner(program, std::chrono::seconds(30));
  // This file would appear only if a shell had interpreted one of the two arguments that contain a
  // touch command.
  const std::string marker = folder_ + "injected";
  const Strings arguments{"--quiet", "enable", "a b.service", "$(touch " + marker + ")", "; touch " + marker, ""};
  EXPECT_EQ(runner.Run(arguments), 0);
  // The last "[]" shows that an empty argument is passed on, not dropped. As the whole record is
  // compared, a line about standard input would fail the test.
  EXPECT_EQ(ReadFile(record), "[--quiet]\n[enable]\n[a b.service]\n[$(touch " + marker + ")]\n[; touch " + marker +
                                  "]\n[]\n");
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(SystemctlProcessTest, TheResultIsTheExitStatusOrMinusOne) {
  // An exit status is passed on as it is, while the cases that have none, such as death by a
  // signal, a missing program or a time-out, share -1. In the last row "exec" makes sleep replace
  // the shell, so ending that one process leaves no child behind.
  struct Case {
    const char* what;
    std::string body;  // empty: no such program
    std::chrono::milliseconds limit;
    int expected;
  } cases[] = {
      {"success", "exit 0\n", std::chrono::seconds(30), 0},
      {"a failure status", "exit 3\n", std::chrono::seconds(30), 3},
      {"killed by a signal", "kill -9 $$\n", std::chrono::seconds(30), -1},
      {"no such program", "", std::chrono::seconds(30), -1},
      {"over its time limit", "exec sleep 60\n", std::chrono::milliseconds(200), -1},
  };
  // Gives each row a file name of its own. For the row without a body no file is created, so that
  // path names nothing.
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "program" + std::to_string(index++);
    const std::string program = c.body.empty() ? folder_ + name : Script(name, c.body);
    TSystemctlProcess runner(program, c.limit);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(runner.Run({"daemon-reload"}), c.expected);
    // The bound lies well under the 60 seconds of the sleeping script, so it can be met there only
    // if the runner gives up at its 200 ms limit and does not wait for the program to end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "the wait has a bound";
  }
}

// ---- Readiness ----

class NotifyTest : public ServiceFolderTest {
 protected:
  void SetUp() override {
    ServiceFolderTest::SetUp();
    socket_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(socket_, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path_ = folder_ + "notify";
    // sun_path is a small fixed array. Strictly less leaves room for the terminating zero that
    // strcpy writes below, so a long temporary folder name fails here instead of overrunning it.
    ASSERT_LT(path_.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path_.c_str());
    // Binding creates the socket's file, so the path exists before a test puts it into the
    // environment.
    ASSERT_EQ(bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  void TearDown() override {
    // TearDown runs even when an assertion ended SetUp early, so the descriptor may still be -1.
    if (socket_ >= 0) close(socket_);
    ServiceFolderTest::TearDown();
  }
  // The next message on the socket within a bound; empty on time-out.
  std::string Receive() {
    // The wait of up to 10 seconds keeps a missing notice from hanging the test; the empty result
    // then fails the comparison.
    pollfd ready{socket_, POLLIN, 0};
    if (poll(&ready, 1, 10000) != 1) return {};
    char buffer[256];
    // One call takes one datagram, so two notices cannot run together in the result. The buffer is
    // far larger than the texts expected here, such as the 7 bytes of "READY=1".
    const ssize_t n = recv(socket_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }
  int socket_ = -1;
  std::string path_;
};

TEST_F(NotifyTest, ReadyAndStoppingReachTheServiceManager) {
  // Ties the variable to the test's scope, so it must stay alive until both notices have been
  // sent.
  test::ScopedEnvironment notify("NOTIFY_SOCKET", path_.c_str());
  EXPECT_TRUE(NotifyReady());
  EXPECT_EQ(Receive(), "READY=1");
  EXPECT_TRUE(NotifyStopping());
  EXPECT_EQ(Receive(), "STOPPING=1");
  EXPECT_STREQ(std::getenv("NOTIFY_SOCKET"), path_.c_str()) << "the variable stays for later notices";
}

TEST_F(NotifyTest, WithoutANotifySocketNothingIsSent) {
  test::ScopedEnvironment notify("NOTIFY_SOCKET", nullptr);
  EXPECT_FALSE(NotifyReady());
  EXPECT_FALSE(NotifyStopping());
  // The socket is still bound and listening, so silence here means that nothing was sent. A zero
  // time-out is enough, as a local datagram is already queued when its send returns.
  pollfd ready{socket_, POLLIN, 0};
  EXPECT_EQ(poll(&ready, 1, 0), 0);
}

}  // namespace
}  // namespace norvex
