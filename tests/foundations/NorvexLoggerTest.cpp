#include "foundations/NorvexLogger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "foundations/CrashReporter.h"
#include "platform/Clock.h"
#include "platform/Exceptions.h"
#include "platform/MainLoop.h"
#include "platform/System.h"
#include "platform/Thread.h"
#include "platform/Win1252.h"
#include "support/ScreenLines.h"
#include "support/TestSupport.h"

namespace norvex {
namespace {

using namespace norvex::literals;
namespace fs = std::filesystem;

std::string Ansi(std::string_view text) { return std::string(text); }

// What the file holds now.
std::string ReadNow(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Lines reach their files through the process's writer thread.
std::string ReadBytes(const std::string& path) {
  EXPECT_TRUE(TNorvexLogger::AguardarGravacao());
  return ReadNow(path);
}

// Polls until `done` holds, at most `limitMs`.
bool Eventually(const std::function<bool()>& done, int limitMs = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Runs `body` in a child process and waits for its end (at most 60 s);
// false when it did not end.
bool RunChild(const std::function<void()>& body, int& status) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  if (pid < 0) return false;
  for (int i = 0; i < 6000; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return true;
    ::usleep(10000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return false;
}

// The lines of a log file; every line must end in CR LF.
std::vector<std::string> ReadLines(const std::string& path) {
  const std::string bytes = ReadBytes(path);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find("\r\n", start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "line without CR LF at the end of " << path;
      break;
    }
    std::string line = bytes.substr(start, end - start);
    EXPECT_EQ(line.find('\n'), std::string::npos) << "bare LF in " << path;
    lines.push_back(std::move(line));
    start = end + 2;
  }
  return lines;
}

// The lines after the three header lines.
std::vector<std::string> Body(const std::vector<std::string>& lines) {
  if (lines.size() < 3) return {};
  return {lines.begin() + 3, lines.end()};
}


class NorvexLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = test::MakeTempFolder("logger");
    SetMainLoop(&loop_);  // the test's thread is the main thread
    clock_.SetWallTime(EncodeDateTime(2026, 6, 1, 10, 11, 12, 345));
  }
  void TearDown() override {
    SetMainLoop(nullptr);
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  std::unique_ptr<TNorvexLogger> NewLogger(std::string versao = "2.0.1.0", bool mostrarDataHora = false) {
    TNorvexLogger::Ambiente ambiente;
    ambiente.PastaExecutavel = folder_;
    ambiente.Versao = std::move(versao);
    auto logger = std::make_unique<TNorvexLogger>(std::move(ambiente));
    logger->SetDiretorio("Logs");
    logger->SetMostrarDataHora(mostrarDataHora);
    return logger;
  }

  std::string FileOf(const std::string& yymmdd, const std::string& prefixo = "log_") const {
    return folder_ + "Logs/" + prefixo + yymmdd + ".log";
  }

  std::string folder_;
  VirtualClockLoop loop_;
  ManualClock clock_;
  ScopedClock installed_{clock_};
};

TEST_F(NorvexLoggerTest, LevelFilterAndHeaderBeforeFirstAttempt) {
  struct Case {
    TLogLevel threshold;
    TLogLevel level;
    bool written;
  };
  const Case cases[] = {
      {stError, stError, true},     {stError, stWarning, false},  {stError, stDebug, false},
      {stWarning, stError, true},   {stWarning, stWarning, true}, {stWarning, stDebug, false},
      {stDebug, stError, true},     {stDebug, stWarning, true},   {stDebug, stDebug, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "threshold " << int(c.threshold) << " level " << int(c.level));
    fs::remove_all(folder_ + "Logs");
    {
      auto logger = NewLogger();
      logger->SetLogLevel(c.threshold);
      logger->Log("mensagem", false, "", c.level);
    }
    const auto lines = ReadLines(FileOf("260601"));
    // The header is there even when the first message was filtered out.
    ASSERT_EQ(lines.size(), c.written ? 4u : 3u);
    EXPECT_EQ(lines[0], std::string(40, '-'));
    if (c.written) {
      EXPECT_EQ(lines[3], "mensagem");
    }
  }
}

TEST_F(NorvexLoggerTest, HeaderIsCentredOnFortyCharacters) {
  struct Case {
    std::string versao;
    size_t dashes;  // on each side
  };
  const Case cases[] = {
      {"2.0.1.0", 8},                  // 25 characters of text, 41 in all
      {"", 11},                        // 18 characters of text
      {"1.2.3.4567890123456789", 0},   // 40 characters of text: nothing left
      {"12.34.56.7890123456789012", 0},  // longer than the line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.versao);
    fs::remove_all(folder_ + "Logs");
    {
      auto logger = NewLogger(c.versao);
      logger->Log("um", false, "", stError);
      logger->Log("dois", false, "", stError);  // one header per logger
    }
    const std::string texto = Ansi(" Início do log ("_ansi) + c.versao + ") ";
    const std::string dashes(c.dashes, '-');
    const std::vector<std::string> expected = {std::string(40, '-'), dashes + texto + dashes, std::string(40, '-'),
                                               "um", "dois"};
    EXPECT_EQ(ReadLines(FileOf("260601")), expected);
  }
  EXPECT_EQ((std::string(8, '-') + Ansi(" Início do log (2.0.1.0) "_ansi) + std::string(8, '-')).size(), 41u);
}

TEST_F(NorvexLoggerTest, FileLineFormatWin1252AndCrLf) {
  clock_.SetWallTime(EncodeDateTime(2026, 12, 14, 9, 8, 7, 6));
  {
    auto logger = NewLogger("2.0.1.0", true);
    logger->SetDiretorio("Logs\\Dispositivos");
    EXPECT_EQ(logger->Diretorio(), "Logs/Dispositivos/");
    logger->Log(Ansi("Início"_ansi), false, "", stError);
  }
  const std::string path = folder_ + "Logs/Dispositivos/log_261214.log";
  const auto lines = ReadLines(path);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3], "14/12/26 09:08:07.006 : In\xED" "cio");
  const std::string bytes = ReadBytes(path);
  EXPECT_EQ(bytes.substr(bytes.size() - 8), "In\xED" "cio\r\n");
}

// The time stamp of each line is the pattern "dd/mm/yy hh:nn:ss.zzz" as the
// process formats it, at the edges of its fields.
TEST_F(NorvexLoggerTest, TheTimeStampOfALineIsThePatternAsTheProcessFormatsIt) {
  const TDateTime instantes[] = {
      EncodeDateTime(2026, 1, 1, 0, 0, 0, 0),       EncodeDateTime(2026, 12, 31, 23, 59, 59, 999),
      EncodeDateTime(2000, 2, 29, 12, 34, 56, 789), EncodeDateTime(1999, 9, 9, 9, 9, 9, 90),
      EncodeDateTime(2099, 10, 10, 10, 10, 10, 100), EncodeDateTime(2026, 6, 1, 7, 5, 3, 1),
  };
  auto logger = NewLogger("2.0.1.0", true);
  logger->SetMaximoDias(100000);  // no day's file is purged by the next one
  for (TDateTime instante : instantes) {
    clock_.SetWallTime(instante);
    logger->Log("x", false, "", stError);
  }
  std::vector<std::string> lines;
  for (TDateTime instante : instantes) {
    const std::string path = FileOf(FormatDateTime("yymmdd", instante));
    if (lines.empty() || lines.back() != path) lines.push_back(path);
  }
  std::vector<std::string> esperadas, escritas;
  for (TDateTime instante : instantes) esperadas.push_back(FormatDateTime("dd/mm/yy hh:nn:ss.zzz", instante) + " : x");
  for (const std::string& path : lines)
    for (const std::string& line : ReadLines(path))
      if (line.size() > 3 && line.compare(line.size() - 4, 4, " : x") == 0) escritas.push_back(line);
  EXPECT_EQ(escritas, esperadas);
}

// A thread's lines within one millisecond share one time stamp; each line
// still shows its own instant across a change of millisecond, second, minute,
// day and year, with the clock set back, on two loggers, through both ways
// of writing a line and from a second thread between them.
TEST_F(NorvexLoggerTest, EachLineShowsItsOwnInstantAcrossEveryChangeOfTheClock) {
  const TDateTime instantes[] = {
      EncodeDateTime(2026, 6, 1, 10, 11, 12, 345),   EncodeDateTime(2026, 6, 1, 10, 11, 12, 345),
      EncodeDateTime(2026, 6, 1, 10, 11, 12, 346),   EncodeDateTime(2026, 6, 1, 10, 11, 12, 999),
      EncodeDateTime(2026, 6, 1, 10, 11, 13, 0),     EncodeDateTime(2026, 6, 1, 10, 11, 13, 0),
      EncodeDateTime(2026, 6, 1, 10, 59, 59, 999),   EncodeDateTime(2026, 6, 1, 11, 0, 0, 0),
      EncodeDateTime(2026, 6, 1, 23, 59, 59, 999),   EncodeDateTime(2026, 6, 2, 0, 0, 0, 0),
      EncodeDateTime(2026, 6, 2, 0, 0, 0, 0),        EncodeDateTime(2026, 12, 31, 23, 59, 59, 999),
      EncodeDateTime(2027, 1, 1, 0, 0, 0, 0),        EncodeDateTime(2026, 6, 1, 10, 11, 12, 345),
      EncodeDateTime(2026, 6, 1, 10, 11, 12, 345),
  };
  auto primeiro = NewLogger("2.0.1.0", true);
  auto segundo = NewLogger("2.0.1.0", true);
  segundo->SetPrefixo("outro_");
  for (auto* logger : {primeiro.get(), segundo.get()}) logger->SetMaximoDias(100000);
  std::map<std::string, std::vector<std::string>> esperadas;  // by file
  auto escrever = [&](TNorvexLogger& logger, TDateTime instante, const std::string& prefixo, int i) {
    const std::string texto = "linha " + std::to_string(i);
    if (i % 2 == 0)
      logger.Log(texto, false, "", stError);
    else
      logger.LogFmt("linha %d", {i}, false, stError);
    esperadas[FileOf(FormatDateTime("yymmdd", instante), prefixo)].push_back(
        FormatDateTime("dd/mm/yy hh:nn:ss.zzz", instante) + " : " + texto);
  };
  int i = 0;
  for (TDateTime instante : instantes) {
    clock_.SetWallTime(instante);
    escrever(*primeiro, instante, "log_", i++);
    escrever(*segundo, instante, "outro_", i++);
    // Another thread at the same instant, then this one again.
    std::thread([&] { escrever(*primeiro, instante, "log_", i++); }).join();
    escrever(*primeiro, instante, "log_", i++);
  }
  // The header is in the first file of each logger only.
  for (const auto& [path, linhas] : esperadas) {
    SCOPED_TRACE(path);
    std::vector<std::string> escritas;
    for (const std::string& line : ReadLines(path))
      if (line.find(" : linha ") != std::string::npos) escritas.push_back(line);
    EXPECT_EQ(escritas, linhas);
  }
}

TEST_F(NorvexLoggerTest, DiretorioAssignment) {
  struct Case {
    std::string value;
    std::string expected;
    std::string created;  // folder below the executable's, empty for none
  };
  const Case cases[] = {
      {"Logs\\ActiveMQ\\Leitor\\", "Logs/ActiveMQ/Leitor/", "Logs/ActiveMQ/Leitor"},
      {"Logs/Escritor", "Logs/Escritor/", "Logs/Escritor"},
      {"", "Logs/", ""},  // ignored: keeps the folder it had
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto logger = NewLogger();
    logger->SetDiretorio(c.value);
    EXPECT_EQ(logger->Diretorio(), c.expected);
    if (!c.created.empty()) {
      EXPECT_TRUE(fs::is_directory(folder_ + c.created));
    }
  }
}

TEST_F(NorvexLoggerTest, NeverAssignedFolderWritesToDefault) {
  TNorvexLogger::Ambiente ambiente;
  ambiente.PastaExecutavel = folder_;
  {
    TNorvexLogger logger(std::move(ambiente));
    logger.Log("linha", false, "", stError);
  }
  EXPECT_EQ(Body(ReadLines(folder_ + "Logs/log_260601.log")).size(), 1u);
}

TEST_F(NorvexLoggerTest, ReopensAndPurgesAfterHundredLines) {
  auto logger = NewLogger();
  logger->Log("linha 4", false, "", stError);  // three header lines and this one: 4 writes
  // The open handle keeps writing into the moved file; a reopen makes a new
  // one by name. The old file is the purge's marker.
  ASSERT_TRUE(TNorvexLogger::AguardarGravacao());
  fs::rename(FileOf("260601"), folder_ + "Logs/movido.txt");
  std::ofstream(FileOf("250101")).put('x');
  for (int i = 5; i <= 100; ++i) logger->LogFmt("linha %d", {i}, false, stError);
  ASSERT_TRUE(TNorvexLogger::AguardarGravacao());
  EXPECT_FALSE(fs::exists(FileOf("260601")));
  EXPECT_TRUE(fs::exists(FileOf("250101")));

  logger->Log("linha 101", false, "", stError);
  const auto moved = ReadLines(folder_ + "Logs/movido.txt");
  ASSERT_EQ(moved.size(), 100u);
  EXPECT_EQ(moved.back(), "linha 100");
  EXPECT_EQ(ReadLines(FileOf("260601")), std::vector<std::string>{"linha 101"});
  EXPECT_FALSE(fs::exists(FileOf("250101")));
}

// The day's file cannot be opened (a folder holds its name): every line
// tries again, but the folder is purged only on the reopen schedule.
TEST_F(NorvexLoggerTest, AFileThatCannotBeOpenedIsTriedAgainWithoutAPurgePerLine) {
  auto logger = NewLogger();
  fs::create_directories(FileOf("260601"));
  logger->Log("perdida 4", false, "", stError);  // the header and this line are lost
  ASSERT_TRUE(TNorvexLogger::AguardarGravacao());
  std::ofstream(FileOf("250101")).put('x');     // old enough to be purged
  for (int i = 5; i <= 50; ++i) logger->LogFmt("perdida %d", {i}, false, stError);
  ASSERT_TRUE(TNorvexLogger::AguardarGravacao());
  EXPECT_TRUE(fs::exists(FileOf("250101"))) << "purged on a line that was not a reopen";

  fs::remove(FileOf("260601"));
  for (int i = 51; i <= 100; ++i) logger->LogFmt("linha %d", {i}, false, stError);
  std::vector<std::string> expected;
  for (int i = 51; i <= 100; ++i) expected.push_back("linha " + std::to_string(i));
  EXPECT_EQ(ReadLines(FileOf("260601")), expected);
  EXPECT_TRUE(fs::exists(FileOf("250101")));

  logger->Log("linha 101", false, "", stError);  // the scheduled reopen
  ASSERT_TRUE(TNorvexLogger::AguardarGravacao());
  EXPECT_FALSE(fs::exists(FileOf("250101")));
  EXPECT_EQ(ReadLines(FileOf("260601")).back(), "linha 101");
}

// The logger's folder goes away between two lines: the next open makes it
// again, every level, and the line is in a new file there. A logger that
// holds its file opens it for the next line; one that keeps it open writes
// on its handle until its scheduled reopen.
TEST_F(NorvexLoggerTest, AFolderRemovedBetweenTwoLinesIsMadeAgainAtTheNextOpen) {
  struct Case {
    const char* name;
    bool soNaEscrita;
    int linhasAntes;  // lines written before the folder goes, the header's three included
  };
  const Case cases[] = {
      {"held only while writing", true, 4},
      {"kept open, removed at the reopen", false, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_ + "Logs");
    auto logger = NewLogger();
    logger->SetDiretorio("Logs\\Dispositivos\\Serie");
    logger->SetArquivoSoNaEscrita(c.soNaEscrita);
    const std::string file = folder_ + "Logs/Dispositivos/Serie/log_260601.log";
    for (int i = 4; i <= c.linhasAntes; ++i) logger->LogFmt("antes %d", {i}, false, stError);
    ASSERT_EQ(ReadLines(file).size(), static_cast<size_t>(c.linhasAntes));
    fs::remove_all(folder_ + "Logs");
    logger->Log("depois", false, "", stError);
    EXPECT_EQ(ReadLines(file), std::vector<std::string>{"depois"});
  }
}

TEST_F(NorvexLoggerTest, MidnightGoesToTwoFiles) {
  auto logger = NewLogger();
  clock_.SetWallTime(EncodeDateTime(2026, 1, 1, 23, 59, 59, 999));
  logger->Log("antes", false, "", stError);
  clock_.SetWallTime(EncodeDateTime(2026, 1, 2, 0, 0, 0, 0));
  logger->Log("depois", false, "", stError);
  EXPECT_EQ(Body(ReadLines(FileOf("260101"))), std::vector<std::string>{"antes"});
  EXPECT_EQ(ReadLines(FileOf("260102")), std::vector<std::string>{"depois"});
}

// The virtual-clock loop's clock, installed, is the one clock every layer
// reads: a timer's ticks, a deadline on TickCount64 and the logger's line
// times and file days all move with Advance.
TEST_F(NorvexLoggerTest, TheLoopsClockMovesLinesDaysAndDeadlinesTogether) {
  VirtualClockLoop loop(EncodeDateTime(2026, 6, 1, 23, 59, 0, 0));
  ScopedClock installed(loop.Clock());
  auto logger = NewLogger("2.0.1.0", true);
  const uint64_t deadline = TickCount64() + 90000;
  logger->LogFmt("antes, prazo vencido %d", {TickCount64() >= deadline ? 1 : 0}, false, stError);
  auto timer = loop.CreateTimer();
  timer->SetInterval(60000);
  timer->SetOnTimer([&] { logger->LogFmt("tique, prazo vencido %d", {TickCount64() >= deadline ? 1 : 0}, false, stError); });
  timer->SetEnabled(true);
  loop.Advance(120000);
  EXPECT_EQ(Body(ReadLines(FileOf("260601"))),
            std::vector<std::string>{"01/06/26 23:59:00.000 : antes, prazo vencido 0"});
  EXPECT_EQ(ReadLines(FileOf("260602")), (std::vector<std::string>{"02/06/26 00:00:00.000 : tique, prazo vencido 0",
                                                                    "02/06/26 00:01:00.000 : tique, prazo vencido 1"}));
}

TEST_F(NorvexLoggerTest, PurgeKeepsFilesUpToMaximoDias) {
  fs::create_directories(folder_ + "Logs");
  const std::vector<std::string> keptAlways = {
      "log_abcdef.log",    // prefix followed by letters
      "log_26a101.log",    // not six digits
      "log_991399.log",    // six digits that are no date
      "log_2601.log",      // four digits only
      "outro_250101.log",  // another logger's prefix
  };
  for (const auto& name : keptAlways) std::ofstream(folder_ + "Logs/" + name).put('x');

  struct Step {
    TDateTime agora;
    bool janeiroExiste;
  };
  const Step steps[] = {
      {EncodeDateTime(2026, 1, 1, 12, 0, 0, 0), true},
      {EncodeDateTime(2026, 2, 1, 0, 0, 0, 0), true},
      {EncodeDateTime(2026, 3, 2, 23, 59, 59, 999), true},  // 60 days old
      {EncodeDateTime(2026, 3, 3, 0, 0, 0, 0), false},      // 61 days old
  };
  auto logger = NewLogger();
  for (const Step& s : steps) {
    SCOPED_TRACE(FormatDateTime("dd/mm/yyyy hh:nn:ss", s.agora));
    clock_.SetWallTime(s.agora);
    logger->Log("linha", false, "", stError);  // a new day reopens and purges
    ASSERT_TRUE(TNorvexLogger::AguardarGravacao());
    EXPECT_EQ(fs::exists(FileOf("260101")), s.janeiroExiste);
  }
  clock_.SetWallTime(EncodeDateTime(2027, 6, 1, 0, 0, 0, 0));
  logger->Log("linha", false, "", stError);
  ASSERT_TRUE(TNorvexLogger::AguardarGravacao());
  EXPECT_FALSE(fs::exists(FileOf("260201")));
  for (const auto& name : keptAlways) EXPECT_TRUE(fs::exists(folder_ + "Logs/" + name)) << name;
}

TEST_F(NorvexLoggerTest, RoutinePairAndIndentation) {
  {
    auto logger = NewLogger();
    logger->IniciarRotina("A");
    logger->Log("linha");
    logger->IniciarRotinaFmt("B(%d)", {7});
    logger->Log("x");
    logger->IniciarRotina("oculta", false, false);  // names a place only
    logger->Log("y");
    logger->FinalizarRotina();  // oculta: no line, no depth
    logger->FinalizarRotina();
    logger->FinalizarRotina();
    logger->FinalizarRotina();  // empty stack
    logger->Log("fim");
  }
  const std::vector<std::string> expected = {"-> A",     " |linha", " |-> B(7)", " | |x", " | |y",
                                             " |<- B(7)", "<- A",   "<- ",       "fim"};
  EXPECT_EQ(Body(ReadLines(FileOf("260601"))), expected);
}

TEST_F(NorvexLoggerTest, LogErroRotinaNamesThePlace) {
  struct Case {
    std::vector<std::string> stack;
    bool anterior;
    bool otherLogger;  // the routines were entered on another logger
    std::string onde;
  };
  const Case cases[] = {
      {{}, false, false, "desconhecido"}, {{}, true, false, "desconhecido"}, {{"A"}, false, false, "A"},
      {{"A"}, true, false, "A"},          {{"A", "B"}, false, false, "B"},   {{"A", "B"}, true, false, "A"},
      {{"A", "B"}, false, true, "B"},
  };
  auto logger = NewLogger();
  auto other = NewLogger();
  other->SetPrefixo("outro_");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.onde);
    TNorvexLogger& entering = c.otherLogger ? *other : *logger;
    for (const auto& name : c.stack) entering.IniciarRotina(name, false, false);
    logger->LogErroRotina(nullptr, false, c.anterior);
    for (size_t i = 0; i < c.stack.size(); ++i) entering.FinalizarRotina();
    EXPECT_EQ(ReadLines(FileOf("260601")).back(), "Erro em (" + c.onde + ") = (nil)");
  }
}

// A body that leaves a routine open hands its OS thread back to the cache;
// the next body on that OS thread starts with an empty routine stack.
TEST_F(NorvexLoggerTest, TheRoutineStackDoesNotPassFromOneThreadBodyToTheNext) {
  auto logger = NewLogger();
  class Body : public TThread {
   public:
    explicit Body(std::function<void()> run) : run_(std::move(run)) {}

   protected:
    void Execute() override { run_(); }

   private:
    std::function<void()> run_;
  };
  std::thread::id first, second;
  auto opening = MakeThread<Body>([&] {
    first = std::this_thread::get_id();
    logger->IniciarRotina("Aberta", false, false);
  });
  opening->Start();
  ASSERT_TRUE(TThread::WaitForAll(10000));
  auto next = MakeThread<Body>([&] {
    second = std::this_thread::get_id();
    logger->LogErroRotina(nullptr);
  });
  next->Start();
  ASSERT_TRUE(TThread::WaitForAll(10000));
  loop_.ProcessMessages();  // the end notifications
  ASSERT_EQ(second, first) << "the cache did not hand the OS thread on";
  EXPECT_EQ(ReadLines(FileOf("260601")).back(), "Erro em (desconhecido) = (nil)");
}

TEST_F(NorvexLoggerTest, ExceptionLine) {
  struct Case {
    std::shared_ptr<std::exception> e;
    std::string onde;
    std::string file;
    std::string screen;
  };
  const std::string critico = Ansi("ERRO CRÍTICO!"_ansi);
  const Case cases[] = {
      {std::make_shared<EConvertError>("linha 1\r\nlinha 2"), "Rotina X",
       "Erro em (Rotina X) = (EConvertError) : linha 1 linha 2", critico + " [Rotina X]"},
      {std::make_shared<Exception>("a\r\n\r\nb"), "X", "Erro em (X) = (Exception) : a  b", critico + " [X]"},
      {std::make_shared<std::runtime_error>("falhou"), "X", "Erro em (X) = (std::runtime_error) : falhou",
       critico + " [X]"},
      {nullptr, "X", "Erro em (X) = (nil)", critico + " [X]"},
      {nullptr, " \t", "Erro em ( \t) = (nil)", critico},
  };
  test::ScreenLines tela;
  auto logger = NewLogger();
  logger->SetLinhasTela(&tela);
  logger->SetLogLevel(stError);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    logger->LogErro(c.e.get(), c.onde, true);
    EXPECT_EQ(ReadLines(FileOf("260601")).back(), c.file);
    ASSERT_FALSE(tela.lines.empty());
    EXPECT_EQ(tela.lines.back(), c.screen);
  }
}

// A text from outside (a serial number, a body, an exception's message)
// may hold CR or LF: each is written as "<CR>" or "<LF>", in the file line
// and in the screen line, so that one message is one line and no line can
// be forged; every other byte stays as it is, and a text without them is
// written byte for byte. The exception line still turns a CR LF pair of
// its message into one blank first.
TEST_F(NorvexLoggerTest, CrAndLfInsideALineAreWrittenEscaped) {
  const std::string forjada = "01/06/26 10:11:12.345 : Erro em (forjado)";
  const std::string critico = Ansi("ERRO CRÍTICO!"_ansi);
  struct Case {
    const char* nome;
    std::function<void(TNorvexLogger&)> escrever;
    std::string arquivo;  // the file line, after its time stamp
    std::string tela;     // after its time
  };
  const Case cases[] = {
      {"no line break", [](TNorvexLogger& l) { l.Log("a\\r b\\n \t\x85 \xFF", true); },
       "a\\r b\\n \t\x85 \xFF", "a\\r b\\n \t\x85 \xFF"},
      {"CR LF forging a line", [&](TNorvexLogger& l) { l.Log("Serie [A\r\n" + forjada + "]", true); },
       "Serie [A<CR><LF>" + forjada + "]", "Serie [A<CR><LF>" + forjada + "]"},
      {"LF alone, CR alone, at both ends", [](TNorvexLogger& l) { l.Log("\na\rb\n\nc\r", true); },
       "<LF>a<CR>b<LF><LF>c<CR>", "<LF>a<CR>b<LF><LF>c<CR>"},
      {"the file's own text", [](TNorvexLogger& l) { l.Log("tela\n", true, "arquivo\r\n"); }, "arquivo<CR><LF>",
       "tela<LF>"},
      {"a formatted argument", [](TNorvexLogger& l) { l.LogFmt("Serie [%s] %d", {"1\r\n2", 3}, true); },
       "Serie [1<CR><LF>2] 3", "Serie [1<CR><LF>2] 3"},
      {"an exception's message",
       [](TNorvexLogger& l) {
         EConvertError e("'1\r\n2\n3\r4' is not a valid integer value");
         l.LogErro(&e, "X", true);
       },
       "Erro em (X) = (EConvertError) : '1 2<LF>3<CR>4' is not a valid integer value", critico + " [X]"},
      {"the place of an exception line", [](TNorvexLogger& l) { l.LogErro(nullptr, "Serie [A\r\nB]", true); },
       "Erro em (Serie [A<CR><LF>B]) = (nil)", critico + " [Serie [A<CR><LF>B]]"},
      {"a routine's name",
       [](TNorvexLogger& l) {
         l.IniciarRotina("R\n1", true);
         l.FinalizarRotina();
       },
       "-> R<LF>1", "-> R<LF>1"},
  };
  test::ScreenLines tela;
  auto logger = NewLogger("2.0.1.0", true);
  logger->SetLinhasTela(&tela);
  size_t linhas = 3;  // the header
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nome);
    tela.Clear();
    c.escrever(*logger);
    const std::vector<std::string> lidas = ReadLines(FileOf("260601"));
    ASSERT_GT(lidas.size(), linhas);
    EXPECT_EQ(lidas[linhas], "01/06/26 10:11:12.345 : " + c.arquivo);
    linhas = lidas.size();
    ASSERT_FALSE(tela.lines.empty());
    EXPECT_EQ(tela.lines.front(), "10:11:12 : " + c.tela);
  }
}

TEST_F(NorvexLoggerTest, ScreenLinesOnlyOnTheMainThread) {
  struct Case {
    bool tela;
    bool mainThread;
    bool mostrarDataHora;
    std::string textoArquivo;
    std::vector<std::string> screen;
    std::string fileText;  // without the date-time
  };
  const Case cases[] = {
      {true, true, true, "", {"10:11:12 : msg"}, "msg"},
      {true, true, false, "arquivo", {"msg"}, "arquivo"},
      {false, true, false, "", {}, "msg"},
      {true, false, false, "", {}, "msg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tela << c.mainThread << c.mostrarDataHora << c.textoArquivo);
    fs::remove_all(folder_ + "Logs");
    test::ScreenLines tela;
    {
      auto logger = NewLogger("2.0.1.0", c.mostrarDataHora);
      logger->SetLinhasTela(&tela);
      if (c.mainThread) {
        logger->Log("msg", c.tela, c.textoArquivo, stError);
      } else {
        std::thread worker([&] { logger->Log("msg", c.tela, c.textoArquivo, stError); });
        worker.join();
      }
    }
    EXPECT_EQ(tela.lines, c.screen);
    const std::string last = ReadLines(FileOf("260601")).back();
    const std::string prefix = c.mostrarDataHora ? "01/06/26 10:11:12.345 : " : "";
    EXPECT_EQ(last, prefix + c.fileText);
  }
}

TEST_F(NorvexLoggerTest, ScreenListClearedWhenOverMaximum) {
  struct Case {
    int preloaded;
    size_t after;
  };
  const Case cases[] = {{5, 6}, {6, 1}};  // MaximoLinhasTela 5
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preloaded);
    test::ScreenLines tela;
    tela.lines.assign(c.preloaded, "antiga");
    auto logger = NewLogger();
    logger->SetMaximoLinhasTela(5);
    logger->SetLinhasTela(&tela);
    logger->Log("nova", true, "", stError);
    ASSERT_EQ(tela.lines.size(), c.after);
    EXPECT_EQ(tela.lines.back(), "nova");
  }
}

// Threads log while another changes the prefix, the folder and the level:
// no line is lost or torn, and the shared indentation comes back to zero.
TEST_F(NorvexLoggerTest, SettingsChangeWhileThreadsLog) {
  constexpr int kWriters = 4;
  constexpr int kLines = 250;
  constexpr int kRoutines = 50;
  auto logger = NewLogger();
  logger->SetMultiThread(true);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kWriters; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) logger->LogFmt("T%d-%d", {t, i}, false, stError);
    });
  threads.emplace_back([&] {
    for (int i = 0; i < kRoutines; ++i) {
      logger->IniciarRotina("R", false, true, stError);
      logger->FinalizarRotina(false, stError);
    }
  });
  std::thread changer([&] {
    for (int i = 0; !stop; ++i) {
      logger->SetPrefixo(i % 2 ? "a_" : "b_");
      logger->SetDiretorio(i % 2 ? "Logs\\A" : "Logs\\B");
      logger->SetLogLevel(i % 2 ? stWarning : stDebug);
      (void)logger->Prefixo();
      std::this_thread::yield();
    }
  });
  for (auto& thread : threads) thread.join();
  stop = true;
  changer.join();
  logger->SetPrefixo("log_");
  logger->SetDiretorio("Logs");
  logger->Log("fim", false, "", stError);
  logger.reset();
  EXPECT_EQ(ReadLines(FileOf("260601")).back(), "fim");  // no indentation left over

  std::map<std::string, int> counts;
  int total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder_ + "Logs")) {
    if (!entry.is_regular_file()) continue;
    for (std::string line : ReadLines(entry.path().string())) {
      while (line.rfind(" |", 0) == 0) line.erase(0, 2);
      ++counts[line];
      ++total;
    }
  }
  EXPECT_EQ(total, 3 + kWriters * kLines + 2 * kRoutines + 1);
  for (int t = 0; t < kWriters; ++t)
    for (int i = 0; i < kLines; ++i) EXPECT_EQ(counts["T" + std::to_string(t) + "-" + std::to_string(i)], 1);
  EXPECT_EQ(counts["-> R"], kRoutines);
  EXPECT_EQ(counts["<- R"], kRoutines);
  EXPECT_EQ(counts["fim"], 1);
}

// Many threads log at once, so their lines go to the file in batches: each
// line is whole and once in the file, each thread's lines in their order,
// and a line is in the file once the writer has caught up. With the day's file
// moved away again and again, each moved file holds what handles wrote
// into it, 100 lines each: a batch is cut where the file is reopened.
TEST_F(NorvexLoggerTest, LinesOfThreadsLoggingTogetherKeepTheirOrderAndTheReopenSchedule) {
  struct Case {
    const char* name;
    bool moving;  // a thread moves the day's file away whenever it is there
    int lines;    // per thread
  };
  const Case cases[] = {{"written once the writer caught up", false, 150}, {"moved files", true, 200}};
  constexpr int kThreads = 32;  // more than the cores: lines wait together for the file
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_ + "Logs");
    auto logger = NewLogger();
    logger->Log("primeira", false, "", stError);
    std::atomic<int> missing{0};
    std::atomic<int> writing{kThreads};
    std::atomic<int> moves{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < c.lines; ++i) {
          const std::string line = "T" + std::to_string(t) + "-" + std::to_string(i);
          logger->Log(line, false, "", stError);
          if (c.moving) {
            // The callers keep pace with the mover: every 50 lines each waits
            // (bounded) until a file is moved away after its last look, so
            // files are moved all the while lines are written.
            if (i % 50 == 49) {
              const int seen = moves.load();
              (void)Eventually([&] { return moves.load() > seen; }, 2000);
            }
            continue;
          }
          if (i % 50 != 49) continue;
          if (ReadBytes(FileOf("260601")).find(line + "\r\n") == std::string::npos) ++missing;
        }
        --writing;
      });
    int moved = 0;
    if (c.moving) {
      // Until the callers are done and the writer has caught up with them.
      while (writing.load() > 0 || !TNorvexLogger::AguardarGravacao(0)) {
        std::error_code ec;
        fs::rename(FileOf("260601"), folder_ + "Logs/movido" + std::to_string(moved) + ".txt", ec);
        if (!ec) moves = ++moved;
        std::this_thread::yield();
      }
    }
    for (auto& thread : threads) thread.join();
    // A last hundred lines of one thread: the handle open now reaches its
    // reopen, so the day's file is there again.
    for (int i = 0; i < 100; ++i) logger->LogFmt("T%d-%d", {kThreads, i}, false, stError);
    logger.reset();
    EXPECT_EQ(missing.load(), 0);

    std::vector<std::string> lines;
    for (int m = 0; m < moved; ++m) {
      const auto part = ReadLines(folder_ + "Logs/movido" + std::to_string(m) + ".txt");
      EXPECT_EQ(part.size() % 100, 0u) << "moved file " << m << " holds " << part.size();
      lines.insert(lines.end(), part.begin(), part.end());
    }
    const auto rest = ReadLines(FileOf("260601"));
    lines.insert(lines.end(), rest.begin(), rest.end());
    if (c.moving) {
      EXPECT_GT(moved, 1);
    }
    lines = Body(lines);
    ASSERT_EQ(lines.size(), 1u + kThreads * c.lines + 100);
    EXPECT_EQ(lines[0], "primeira");
    std::vector<int> next(kThreads + 1, 0);
    for (size_t k = 1; k < lines.size(); ++k) {
      int t = -1, i = -1;
      ASSERT_EQ(std::sscanf(lines[k].c_str(), "T%d-%d", &t, &i), 2) << lines[k];
      ASSERT_TRUE(t >= 0 && t <= kThreads) << lines[k];
      EXPECT_EQ(i, next[t]) << "thread " << t << " out of order";
      next[t] = i + 1;
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], c.lines) << t;
    EXPECT_EQ(next[kThreads], 100);
  }
}

// A line reaches its file with no further call: a reader that follows the
// file sees it (within milliseconds; waited for here with a wide bound).
TEST_F(NorvexLoggerTest, ALineReachesItsFileWithNoFurtherCall) {
  auto logger = NewLogger();
  logger->Log("sozinha", false, "", stDebug);
  EXPECT_TRUE(Eventually([&] { return ReadNow(FileOf("260601")).find("sozinha\r\n") != std::string::npos; }));
}

// A line logged by one of a thread's own objects as the thread ends.
struct AoFimDaThread {
  TNorvexLogger* logger = nullptr;
  ~AoFimDaThread() {
    if (logger != nullptr) logger->Log("ao fim da thread", false, "", stDebug);
  }
};
thread_local AoFimDaThread aoFimDaThread;

// Each thread builds its lines in a buffer it keeps: a line far longer than
// the rest, the short lines after it, and a line logged by one of the
// thread's own objects as the thread ends (its buffer already gone) all
// reach the file whole and in order.
TEST_F(NorvexLoggerTest, LinesOfEveryLengthAndFromTheThreadsEndReachTheFile) {
  auto logger = NewLogger();
  const std::string longa(200 * 1024, 'x');
  std::thread([&] {
    // Made before the thread's first line, so destroyed after its buffer.
    aoFimDaThread.logger = logger.get();
    logger->Log("curta 1", false, "", stDebug);
    logger->Log(longa, false, "", stDebug);
    logger->Log("curta 2", false, "", stDebug);
  }).join();
  EXPECT_EQ(Body(ReadLines(FileOf("260601"))),
            (std::vector<std::string>{"curta 1", longa, "curta 2", "ao fim da thread"}));
}

// The exception line, and every line before it, is in the file when the
// call returns: the handler that goes on after an error finds it there.
TEST_F(NorvexLoggerTest, TheExceptionLineIsInItsFileWhenTheCallReturns) {
  auto logger = NewLogger();
  for (int i = 0; i < 500; ++i) logger->LogFmt("antes %d", {i});
  const std::runtime_error erro("falhou");
  logger->LogErro(&erro, "Lugar");
  const std::string bytes = ReadNow(FileOf("260601"));
  EXPECT_NE(bytes.find("antes 499\r\nErro em (Lugar) = (std::runtime_error) : falhou\r\n"), std::string::npos);
}

// A logger destroyed right after its callers returned has every line in
// its file, each thread's in order, with no other wait.
TEST_F(NorvexLoggerTest, NothingIsLostWhenTheLoggerGoes) {
  constexpr int kThreads = 8;
  constexpr int kLines = 2000;
  for (bool soNaEscrita : {false, true}) {
    SCOPED_TRACE(soNaEscrita ? "file held only while writing" : "file kept open");
    fs::remove_all(folder_ + "Logs");
    auto logger = NewLogger();
    logger->SetArquivoSoNaEscrita(soNaEscrita);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i) logger->LogFmt("T%d-%d", {t, i});
      });
    for (auto& thread : threads) thread.join();
    logger.reset();
    const std::string bytes = ReadNow(FileOf("260601"));
    std::vector<int> next(kThreads, 0);
    size_t start = 0;
    int lines = 0;
    for (size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2, ++lines) {
      int t = -1, i = -1;
      if (lines < 3 || std::sscanf(bytes.c_str() + start, "T%d-%d", &t, &i) != 2) continue;
      ASSERT_TRUE(t >= 0 && t < kThreads);
      EXPECT_EQ(i, next[t]) << "thread " << t << " out of order";
      next[t] = i + 1;
    }
    EXPECT_EQ(lines, 3 + kThreads * kLines);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines) << t;
  }
}

// The disk cannot keep up (the day's file is a pipe nobody reads yet): the
// logger holds at most its bound of pending bytes and the caller waits;
// once the pipe is read, every line arrives, in order.
TEST_F(NorvexLoggerTest, ASlowFileMakesTheCallerWaitWithBoundedMemory) {
  constexpr int kLines = 8000;
  const std::string texto(500, 'x');
  const size_t linhaBytes = texto.size() + 6 + 2;  // "nnnnn " + text + CR LF
  ASSERT_GT(kLines * linhaBytes, 3 * TNorvexLogger::kLimiteBytesPendentes);
  fs::create_directories(folder_ + "Logs");
  ASSERT_EQ(::mkfifo(FileOf("260601").c_str(), 0600), 0);
  const int leitor = ::open(FileOf("260601").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(leitor, 0);
  auto logger = NewLogger();
  std::atomic<int> logged{0};
  std::thread caller([&] {
    for (int i = 0; i < kLines; ++i) {
      logger->LogFmt("%.5d %s", {i, texto});
      ++logged;
    }
  });
  // The writer is stuck on the full pipe: the pending lines grow to the bound.
  ASSERT_TRUE(Eventually([&] {
    return logger->BytesPendentes() + linhaBytes > TNorvexLogger::kLimiteBytesPendentes;
  }));
  EXPECT_LE(logger->BytesPendentes(), TNorvexLogger::kLimiteBytesPendentes);
  EXPECT_LT(logged.load(), kLines) << "the caller went on past the bound";

  std::string lido;
  constexpr size_t kCabecalho = 42 + 43 + 42;  // 40 dashes, the centred line of 41, 40 dashes
  const size_t esperado = kCabecalho + kLines * linhaBytes;
  char buffer[65536];
  EXPECT_TRUE(Eventually([&] {
    for (;;) {
      EXPECT_LE(logger->BytesPendentes(), TNorvexLogger::kLimiteBytesPendentes);
      const ssize_t n = ::read(leitor, buffer, sizeof buffer);
      if (n <= 0) break;
      lido.append(buffer, static_cast<size_t>(n));
    }
    return lido.size() >= esperado;
  }, 60000));
  caller.join();
  logger.reset();
  ::close(leitor);
  ASSERT_EQ(lido.size(), esperado);
  for (int i = 0; i < kLines; i += 997) {
    const std::string linha = Format("%.5d ", {i}) + texto + "\r\n";
    EXPECT_EQ(lido.compare(kCabecalho + i * linhaBytes, linhaBytes, linha), 0) << "line " << i;
  }
}

// Lines still pending when the process ends reach their file: at exit (a
// logger never destroyed), and on a crash the crash reporter handles.
TEST_F(NorvexLoggerTest, PendingLinesReachTheFileWhenTheProcessEnds) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer starts no thread in a child of a process with threads";
#endif
  struct Case {
    const char* name;
    std::function<void()> end;
    bool signaled;
  };
  const Case cases[] = {
      {"exit", [] { std::exit(0); }, false},
      {"crash", [] { raise(SIGSEGV); }, true},
      {"terminate", [] { std::terminate(); }, true},
  };
  constexpr int kLines = 20000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_ + "Logs");
    int status = 0;
    ASSERT_TRUE(RunChild(
        [&] {
          if (c.signaled) {
            CurrentEurekaLogOptions().SetReportFolder(folder_ + "Relatorios");
            CurrentEurekaLogOptions().SetReportingEnabled(true);
            CurrentEurekaLogOptions().SetOptionsActive(true);
            if (!CurrentEurekaLogOptions().HandlersInstalled()) ::_exit(3);
          }
          TNorvexLogger* logger = NewLogger().release();  // never destroyed
          for (int i = 0; i < kLines; ++i) logger->LogFmt("linha %d", {i});
          c.end();
        },
        status));
    EXPECT_EQ(WIFSIGNALED(status), c.signaled) << status;
    const std::string bytes = ReadNow(FileOf("260601"));
    size_t lines = 0;
    for (size_t p = 0; (p = bytes.find("\r\n", p)) != std::string::npos; p += 2) ++lines;
    EXPECT_EQ(lines, 3u + kLines);
    EXPECT_NE(bytes.find(Format("linha %d\r\n", {kLines - 1})), std::string::npos);
  }
}

}  // namespace
}  // namespace norvex
