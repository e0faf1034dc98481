/*
 * Drives TIniFile against real files in a temporary folder and compares both the values it reads
 * and the exact bytes it leaves on disk. The fixture makes the folder before a test and removes it
 * afterwards; its own helpers bypass TIniFile with binary streams, so line ends and encodings show
 * as stored. Most tests walk a table and set the file up anew for each row, so rows do not depend
 * on each other. The mode and failed-write tests change process-wide settings and put them back
 * before checking results.
 */
#include "platform/IniFile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "support/TestSupport.h"
#include "platform/Exceptions.h"
#include "platform/Win1252.h"

using namespace norvex;
using namespace norvex::literals;

namespace {

// Copies the text of an _ansi literal into a std::string, as joining it to a path with + requires.
std::string A(std::string_view ansi) { return std::string(ansi); }

// Only the folder exists when a test starts. The file at path_ appears with the first Store or the
// first write, which the tests for missing and new files depend on.
class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = test::MakeTempFolder("ini");
    path_ = folder_ + "Servidor.dat";
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing, so cleaning up cannot fail a
    // test that passed.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Replaces the whole content. The stream closes on return, so the bytes are in the file before
  // the caller opens it again.
  void Store(const std::string& content) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << content;
  }
  // Gives nullopt when the file cannot be opened, which keeps a missing file apart from an empty
  // one.
  std::optional<std::string> Load() const {
    std::ifstream in(path_, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    // For an empty file this inserts nothing and sets failbit on text, yet str() still returns "".
    text << in.rdbuf();
    return text.str();
  }
  unsigned Mode() const {
    struct stat st {};
    EXPECT_EQ(::stat(path_.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100644
    // becomes 0644.
    return st.st_mode & 07777;
  }
  // Counts every entry directly in the folder, whatever its name or kind, so a temporary file left
  // behind shows without its name being known.
  size_t FilesInFolder() const {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder_)) ++count;
    return count;
  }

  // Must end in a separator, because the tests append file names to it directly.
  std::string folder_;
  std::string path_;
};

}  // namespace

// "DEF" is returned only when no key is found, so a key that is present but empty reads as "" and
// not as the default. Values are trimmed first and then lose one matching pair of quotes, which is
// why blanks inside quotes survive.
TEST_F(IniFileTest, ReadStringFindsKeysAsTheProfileApiDoes) {
  struct Case {
    const char* name;
    std::string content;
    std::string section;
    std::string key;
    std::string expected;
  };
  // The length 12 in the control-byte row counts the NUL: eight bytes up to "=", then 01, v, 1F
  // and 00. Without it the string would stop before the NUL.
  const Case cases[] = {
      {"names without regard to case", "[ActiveMQ]\r\nIP=10.0.0.1\r\n", "activemq", "ip", "10.0.0.1"},
      {"value and key trimmed", "[S]\nKey \t=  value with blanks \t\n", "S", "Key", "value with blanks"},
      {"control bytes trimmed", std::string("[S]\nKey=\x01v\x1f\0", 12), "S", "Key", "v"},
      {"header with blanks, no final line end", "  [ S ]  \nKey=1", "S", "Key", "1"},
      {"first of duplicate keys", "[S]\nKey=first\nKEY=second\n", "S", "key", "first"},
      {"present but empty", "[S]\nKey=\n", "S", "Key", ""},
      {"comment line", "[S]\n;Key=x\n", "S", "Key", "DEF"},
      {"indented comment line", "[S]\n  ; Key=x\n", "S", "; Key", "DEF"},
      {"line without =", "[S]\nKey\n", "S", "Key", "DEF"},
      {"key before any section", "Key=x\n[S]\n", "S", "Key", "DEF"},
      {"key of another section", "[Other]\nKey=x\n[S]\nA=1\n", "S", "Key", "DEF"},
      {"only the first block of a section", "[S]\nA=1\n[Other]\nKey=x\n[s]\nKey=later\n", "S", "Key", "DEF"},
      {"first block of a section", "[S]\nKey=first\n[s]\nKey=later\n", "S", "Key", "first"},
      {"double quotes removed, blanks inside kept", "[S]\nKey=\"  a b \"\n", "S", "Key", "  a b "},
      {"single quotes removed", "[S]\nKey = 'x' \n", "S", "Key", "x"},
      {"empty quotes", "[S]\nKey=''\n", "S", "Key", ""},
      {"one pair only", "[S]\nKey=\"\"a\"\"\n", "S", "Key", "\"a\""},
      {"quote inside kept", "[S]\nKey=\"a\"b\"\n", "S", "Key", "a\"b"},
      {"quotes that do not match", "[S]\nKey=\"a'\n", "S", "Key", "\"a'"},
      {"a lone quote", "[S]\nKey=\"\n", "S", "Key", "\""},
      {"quote at one end only", "[S]\nKey=a\"\n", "S", "Key", "a\""},
      {"value holding =", "[S]\nKey=a=b\n", "S", "Key", "a=b"},
      {"Windows-1252 bytes kept", std::string("[S]\nKey=Início\n"_ansi), "S", "Key", std::string("Início"_ansi)},
      {"accented names", std::string("[Seção]\nLimiteMáximo=9\n"_ansi), std::string("SEÇÃO"_ansi),
       std::string("limitemáximo"_ansi), "9"},
      {"missing section", "[S]\nKey=1\n", "T", "Key", "DEF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store(c.content);
    EXPECT_EQ(TIniFile(path_).ReadString(c.section, c.key, "DEF"), c.expected);
  }
}

// The whole text must be a number that fits 32 bits, or the default is returned: "12abc" and
// "99999999999" both give 7, while "$1F" is read as hexadecimal 31. Booleans follow the same
// number, nonzero being true, so even the word "True" yields the default.
TEST_F(IniFileTest, TypedReads) {
  struct Case {
    const char* stored;  // nullptr: no such key
    int32_t integer;     // default 7
    bool boolFromTrue;   // default true
    bool boolFromFalse;  // default false
  };
  const Case cases[] = {
      {"12", 12, true, true},      {"-5", -5, true, true},        {"0", 0, false, false},
      {"$1F", 31, true, true},     {"$0", 0, false, false},       {"True", 7, true, false},
      {"False", 7, true, false},   {"abc", 7, true, false},       {"12abc", 7, true, false},
      {"", 7, true, false},        {"99999999999", 7, true, false}, {nullptr, 7, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(missing)");
    Store(c.stored ? std::string("[S]\nK=") + c.stored + "\n" : "[S]\n");
    const TIniFile ini(path_);
    EXPECT_EQ(ini.ReadInteger("S", "K", 7), c.integer);
    // Both defaults are asked for, since one call alone could not tell a value that was read from
    // a default that happens to agree.
    EXPECT_EQ(ini.ReadBool("S", "K", true), c.boolFromTrue);
    EXPECT_EQ(ini.ReadBool("S", "K", false), c.boolFromFalse);
  }
}

// Key c stands only in the second block and so does not exist for any read. Quotes are removed
// before the number is parsed, so b='2' reads as 2.
TEST_F(IniFileTest, ASectionThatAppearsTwiceIsReadFromItsFirstBlock) {
  Store("[S]\na=1\nb='2'\n[T]\nx=0\n[s]\nb=3\nc=4\n");
  const TIniFile ini(path_);
  EXPECT_EQ(ini.ReadSection("S"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ini.ReadInteger("S", "b", 0), 2);
  EXPECT_FALSE(ini.ValueExists("S", "c"));
  EXPECT_EQ(ini.ReadInteger("S", "c", -1), -1);
  EXPECT_TRUE(ini.SectionExists("s"));
}

TEST_F(IniFileTest, ReadTimeGivesTheDefaultForAnythingButATime) {
  // Times are fractions of a day, so this minute is 1/1440. It equals no time in the table, so a
  // row that falls back to it cannot pass for one that was parsed.
  const TDateTime def = EncodeTime(0, 1, 0, 0);
  struct Case {
    const char* stored;
    TDateTime expected;
  };
  const Case cases[] = {
      {"00:05:00", EncodeTime(0, 5, 0, 0)}, {"00:20:00", EncodeTime(0, 20, 0, 0)},
      {"00:00:30", EncodeTime(0, 0, 30, 0)}, {"00:00:00", 0.0},
      {"12:30", EncodeTime(12, 30, 0, 0)},   {"25:00:00", def},
      {"abc", def},                          {"", def},
      {"5", def},                            {"01/01/2024 00:05:00", def},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    Store(std::string("[Configuracao]\nTimeOutDB=") + c.stored + "\n");
    EXPECT_DOUBLE_EQ(TIniFile(path_).ReadTime("Configuracao", "TimeOutDB", def), c.expected);
  }
}

TEST_F(IniFileTest, MissingFileReadsAsDefaultsAndStaysMissing) {
  const TIniFile ini(path_);
  EXPECT_EQ(ini.ReadString("Log", "Level", "stDebug"), "stDebug");
  EXPECT_EQ(ini.ReadInteger("ActiveMQ", "Porta", 61613), 61613);
  EXPECT_FALSE(ini.ReadBool("Configuracao", "Replicado", false));
  EXPECT_DOUBLE_EQ(ini.ReadTime("Configuracao", "TimeOut", 0.25), 0.25);
  EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "F", 1.5), 1.5);
  EXPECT_FALSE(ini.SectionExists("Log"));
  EXPECT_FALSE(ini.ValueExists("Log", "Level"));
  EXPECT_TRUE(ini.ReadSection("Log").empty());
  // Deleting from a missing file must neither raise nor create it; the check below covers the
  // reads above as well.
  TIniFile writer(path_);
  writer.DeleteKey("Log", "Level");
  writer.EraseSection("Log");
  EXPECT_FALSE(Load().has_value());
}

// A changed line is rebuilt as key=value without blanks around the key, but in the spelling the
// file had. A new key goes after the last key of the section's first block, ahead of comments that
// follow. Added lines use the file's own line end, and CRLF when the file is new or empty.
TEST_F(IniFileTest, WritesChangeOneKeyAndKeepEverythingElse) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // nullopt: no file
    std::function<void(TIniFile&)> write;
    std::string after;
  };
  // Writing changes the first of duplicate keys because that is the one reads find. Deleting has
  // to remove every duplicate and erasing every block, or the next one would become the first and
  // its old value would come back.
  const Case cases[] = {
      {"in place, keeping the key's spelling, comments and other lines",
       "; settings\r\n[Log]\r\n  LEVEL = stDebug \r\nnote without equals\r\nOther=1\r\n",
       [](TIniFile& i) { i.WriteString("log", "level", "stError"); },
       "; settings\r\n[Log]\r\nLEVEL=stError\r\nnote without equals\r\nOther=1\r\n"},
      {"new key after the section's last key", "[A]\r\nx=1\r\n; about B\r\n\r\n[B]\r\ny=2\r\n",
       [](TIniFile& i) { i.WriteString("a", "z", "3"); },
       "[A]\r\nx=1\r\nz=3\r\n; about B\r\n\r\n[B]\r\ny=2\r\n"},
      {"new key in a section with no keys", "[S]\n; note\n", [](TIniFile& i) { i.WriteString("S", "k", "1"); },
       "[S]\nk=1\n; note\n"},
      {"new section at the end, LF file", "[A]\nx=1\n", [](TIniFile& i) { i.WriteString("B", "y", "2"); },
       "[A]\nx=1\n\n[B]\ny=2\n"},
      {"no final line end", "[A]\nx=1", [](TIniFile& i) { i.WriteString("A", "y", "2"); }, "[A]\nx=1\ny=2\n"},
      {"first of duplicate keys changed", "[S]\nk=1\nK=2\n", [](TIniFile& i) { i.WriteInteger("S", "k", 3); },
       "[S]\nk=3\nK=2\n"},
      {"a key of a later block of the section goes to the first", "[S]\na=1\n[T]\n[s]\nb=2\n",
       [](TIniFile& i) { i.WriteString("S", "b", "3"); }, "[S]\na=1\nb=3\n[T]\n[s]\nb=2\n"},
      {"missing file created", std::nullopt, [](TIniFile& i) { i.WriteInteger("Configuracao", "FusoHorarioPadrao", -3); },
       "[Configuracao]\r\nFusoHorarioPadrao=-3\r\n"},
      {"empty file", "", [](TIniFile& i) { i.WriteString("S", "k", "v"); }, "[S]\r\nk=v\r\n"},
      {"Windows-1252 bytes kept", std::string("; Configuração\n[S]\n"_ansi),
       [](TIniFile& i) { i.WriteString("S", "k", "Início"_ansi); },
       std::string("; Configuração\n[S]\nk=Início\n"_ansi)},
      {"names trimmed, value written as given", "[S]\n", [](TIniFile& i) { i.WriteString(" S ", " k ", " v"); },
       "[S]\nk= v\n"},
      {"Booleans as 1 and 0", "[S]\na=True\n",
       [](TIniFile& i) {
         i.WriteBool("S", "a", true);
         i.WriteBool("S", "b", false);
       },
       "[S]\na=1\nb=0\n"},
      {"times as hh:nn:ss", "[S]\n",
       [](TIniFile& i) {
         i.WriteTime("S", "TimeOut", EncodeTime(0, 5, 0, 0));
         // 29.999 s plus 0.6 ms is 29.9996 s. The expected 00:00:30 shows that the time is
         // rounded, not cut to 29 seconds.
         i.WriteTime("S", "Rounded", EncodeTime(0, 0, 29, 999) + 0.6 / kMSecsPerDay);
         // Only the fraction of the day is written: 1.5 loses its whole day and the half becomes
         // 12:00:00.
         i.WriteTime("S", "DayAndHalf", 1.5);
       },
       "[S]\nTimeOut=00:05:00\nRounded=00:00:30\nDayAndHalf=12:00:00\n"},
      {"delete every line of a key", "[S]\na=1\nA=2\nb=3\n[T]\na=4\n", [](TIniFile& i) { i.DeleteKey("s", "a"); },
       "[S]\nb=3\n[T]\na=4\n"},
      {"erase every block of a section", "; top\n[S]\na=1\n[T]\nb=2\n[s]\nc=3\n",
       [](TIniFile& i) { i.EraseSection("S"); }, "; top\n[T]\nb=2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous row's file, without which a row that starts with no file would test a
    // change to an old one. Removing a path that does not exist is no error.
    std::filesystem::remove(path_);
    if (c.before) Store(*c.before);
    TIniFile ini(path_);
    c.write(ini);
    EXPECT_EQ(Load().value_or("(no file)"), c.after);
    EXPECT_EQ(FilesInFolder(), 1u);  // no temporary file left behind
  }
}

// Writing and reading use separate objects, so the values must have passed through the file. The
// names are also looked up in another case than they were written.
TEST_F(IniFileTest, WrittenValuesReadBack) {
  TIniFile ini(path_);
  ini.WriteBool("Configuracao", "Replicado", true);
  ini.WriteTime("Configuracao", "TimeOut", EncodeTime(0, 15, 0, 0));
  ini.WriteInteger("ActiveMQ", "Porta", -61613);
  ini.WriteFloat("S", "F", 0.1);
  ini.WriteString("ActiveMQ", "Identificador", "Wexlor");

  const TIniFile reader(path_);
  EXPECT_TRUE(reader.ReadBool("CONFIGURACAO", "replicado", false));
  EXPECT_DOUBLE_EQ(reader.ReadTime("Configuracao", "TimeOut", 0), EncodeTime(0, 15, 0, 0));
  EXPECT_EQ(reader.ReadInteger("ActiveMQ", "Porta", 0), -61613);
  EXPECT_DOUBLE_EQ(reader.ReadFloat("S", "F", 0), 0.1);
  EXPECT_EQ(reader.ReadString("ActiveMQ", "Identificador", ""), "Wexlor");
  EXPECT_TRUE(reader.SectionExists("activemq"));
  EXPECT_TRUE(reader.ValueExists("ActiveMQ", "PORTA"));
  EXPECT_FALSE(reader.ValueExists("ActiveMQ", "IP"));
  // Keys come back in file order, which here is the order of the writes, although a write to
  // another section came between them.
  EXPECT_EQ(reader.ReadSection("ActiveMQ"), (std::vector<std::string>{"Porta", "Identificador"}));

  // The reader was constructed before this content was stored and still has to see it, so its
  // reads cannot rest on a copy taken earlier.
  Store("[S]\nF=1,5\nG=inf\n");
  EXPECT_DOUBLE_EQ(reader.ReadFloat("S", "F", 2), 2);  // only "." separates decimals
  // "inf" counts as no number and gives the default, just like the decimal comma.
  EXPECT_DOUBLE_EQ(reader.ReadFloat("S", "G", 2), 2);
}

// A .dat edited with nano or vim is UTF-8; one written on Windows or by the
// program itself is Windows-1252. Each is read as the program's text and
// written back in its own form, every line a write does not change kept
// byte for byte (also one whose character Windows-1252 lacks).
TEST_F(IniFileTest, Utf8AndWindows1252FilesAreReadAndWrittenInTheirOwnForm) {
  const std::string bom = "\xEF\xBB\xBF";
  // Windows-1252 has no Ō, so Nome reads as "?saka". The write touches other lines only, so the
  // file keeps the real character; storing the text as read would replace it with "?".
  const std::string utf8 = "[ActiveMQ]\r\nIdentificador=Estação-7\r\n[Configuracao]\r\n; Ōsaka\r\nNome=Ōsaka\r\n";
  const std::string utf8After =
      "[ActiveMQ]\r\nIdentificador=São Paulo\r\nPorta=61613\r\n[Configuracao]\r\n; Ōsaka\r\nNome=Ōsaka\r\n";
  struct Case {
    const char* what;
    std::optional<std::string> before;  // nothing: no file
    std::string identificador;          // [ActiveMQ] Identificador as read
    std::string nome;                   // [Configuracao] Nome as read
    std::string after;                  // the file after the writes
  } cases[] = {
      {"UTF-8 with its byte-order mark", bom + utf8, A("Estação-7"_ansi), "?saka", bom + utf8After},
      {"UTF-8 without it", utf8, A("Estação-7"_ansi), "?saka", utf8After},
      {"Windows-1252", "[ActiveMQ]\r\nIdentificador=Esta\xE7\xE3o-7\r\n[Configuracao]\r\nNome=\xC3\xA7\xFF\r\n",
       A("Estação-7"_ansi), "\xC3\xA7\xFF",
       "[ActiveMQ]\r\nIdentificador=S\xE3o Paulo\r\nPorta=61613\r\n[Configuracao]\r\nNome=\xC3\xA7\xFF\r\n"},
      {"ASCII only, with LF line ends: Windows-1252", "[ActiveMQ]\nIdentificador=Estacao-7\n", "Estacao-7", "",
       "[ActiveMQ]\nIdentificador=S\xE3o Paulo\nPorta=61613\n"},
      {"bytes that are no UTF-8 after the mark read as \"?\" and stay", bom + "[ActiveMQ]\r\nIdentificador=x\xFFy\r\n[Configuracao]\r\nNome=\xC3\r\n",
       "x?y", "?", bom + "[ActiveMQ]\r\nIdentificador=São Paulo\r\nPorta=61613\r\n[Configuracao]\r\nNome=\xC3\r\n"},
      {"a new file: Windows-1252", std::nullopt, "", "", "[ActiveMQ]\r\nIdentificador=S\xE3o Paulo\r\nPorta=61613\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(path_);
    if (c.before) Store(*c.before);
    TIniFile ini(path_);
    EXPECT_EQ(ini.ReadString("activemq", "IDENTIFICADOR", ""), c.identificador);
    EXPECT_EQ(ini.ReadString("Configuracao", "Nome", ""), c.nome);
    // The text arrives with ã as the single byte E3. In the UTF-8 rows it has to be stored as C3
    // A3, in the others as it is.
    ini.WriteString("ActiveMQ", "Identificador", "São Paulo"_ansi);
    ini.WriteInteger("ActiveMQ", "Porta", 61613);
    EXPECT_EQ(Load().value_or("(none)"), c.after);
    // Reading again after the writes shows that the new bytes are still recognised as the same
    // form.
    EXPECT_EQ(ini.ReadString("ActiveMQ", "Identificador", ""), A("São Paulo"_ansi));
    EXPECT_EQ(ini.ReadInteger("ActiveMQ", "Porta", 0), 61613);
    EXPECT_EQ(ini.ReadString("Configuracao", "Nome", ""), c.nome);
  }
}

TEST_F(IniFileTest, AWindows1252FileThatAWriteWouldTurnIntoUtf8IsStoredAsUtf8) {
  // Only the byte FF keeps these bytes from reading as UTF-8: once a write
  // replaces it, the file is stored as UTF-8 and reads back the same.
  Store("[ActiveMQ]\r\nIdentificador=\xFF\r\n[Configuracao]\r\nNome=\xC3\xA7\r\n");
  TIniFile ini(path_);
  // The rest has a meaning only if the file is first read as Windows-1252, so a failure here ends
  // the test.
  ASSERT_EQ(ini.ReadString("Configuracao", "Nome", ""), "\xC3\xA7");
  ini.WriteString("ActiveMQ", "Identificador", "Servidor-1");
  // The expected Nome is four bytes, C3 83 C2 A7, the UTF-8 form of the two characters C3 and A7.
  // Left as the two raw bytes in a file that is now valid UTF-8, they would next be read as a
  // single ç.
  EXPECT_EQ(Load().value_or(""), "[ActiveMQ]\r\nIdentificador=Servidor-1\r\n[Configuracao]\r\nNome=Ã§\r\n");
  EXPECT_EQ(ini.ReadString("Configuracao", "Nome", ""), "\xC3\xA7");
  EXPECT_EQ(ini.ReadString("ActiveMQ", "Identificador", ""), "Servidor-1");
}

TEST_F(IniFileTest, TheFileSystemHoldsTheNameInUtf8) {
  const std::string nome = folder_ + A("Estação-7.dat"_ansi);  // program text
  TIniFile ini(nome);
  ini.WriteString("ActiveMQ", "IP", "10.0.0.1");
  // The literal without _ansi is UTF-8, so this looks for the name as the disk must hold it.
  EXPECT_TRUE(std::filesystem::is_regular_file(folder_ + "Estação-7.dat"));
  EXPECT_EQ(FilesInFolder(), 1u) << "no file of Windows-1252 bytes, no temporary file left";
  EXPECT_EQ(ini.ReadString("ActiveMQ", "IP", ""), "10.0.0.1");
}

TEST_F(IniFileTest, CreatedFileIsOwnerOnlyAndExistingFileKeepsItsMode) {
  const mode_t oldMask = ::umask(0);  // the mode must not depend on the umask
  TIniFile(path_).WriteString("EurekaLog", "password", "secret");
  ::umask(oldMask);
  EXPECT_EQ(Mode(), 0600u);

  // Sets a mode different from the 0600 of a new file, so the check after the next write can tell
  // a kept mode from a fresh one.
  ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
  TIniFile(path_).WriteString("EurekaLog", "user", "me");
  EXPECT_EQ(Mode(), 0644u);
}

// These inputs would not read back as written, or would change other entries. Key "a=b" would
// return as key a with value "b=v", value "a\nb=c" would add a key b, and key "[k" with value "]"
// would form the header line "[k=]". The section " " is empty once trimmed.
TEST_F(IniFileTest, RejectedWritesLeaveTheFileAsItWas) {
  struct Case {
    const char* name;
    std::string section, key, value;
  };
  const Case cases[] = {
      {"empty section", " ", "k", "v"},        {"empty key", "S", "", "v"},
      {"key holding =", "S", "a=b", "v"},      {"key starting a comment", "S", ";k", "v"},
      {"key starting a header", "S", "[k", "]"}, {"line feed in value", "S", "k", "a\nb=c"},
      {"carriage return in value", "S", "k", "a\rb"}, {"line feed in section", "S]\n[T", "k", "v"},
      {"line feed in key", "S", "k\nx", "v"},
  };
  const std::string before = "; keep\n[S]\nk=old\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store(before);
    TIniFile ini(path_);
    EXPECT_THROW(ini.WriteString(c.section, c.key, c.value), EInOutError);
    EXPECT_EQ(Load().value_or(""), before);
  }
  TIniFile ini(path_);
  // NaN needs a call of its own, since the table holds only text. The file still has the content
  // stored for the last row.
  EXPECT_THROW(ini.WriteFloat("S", "k", NAN), EInOutError);
  EXPECT_EQ(Load().value_or(""), before);
}

TEST_F(IniFileTest, FailedWriteLeavesTheOldFileIntact) {
  const std::string before = "[S]\nk=old\n";
  Store(before);

  // The temporary file cannot grow past a few bytes, so writing it fails
  // half-way; the limit holds for root too.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default, passing the limit raises a signal that ends the process. Ignored, the write call
  // fails with an error instead, which TIniFile can report.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // The old content is 10 bytes and the new one 107, so 16 stops the write part way. Only the soft
  // limit is lowered, so it can be raised again without privileges.
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The outcome is only noted here and checked once the limit is back, because test output sent to
  // a file would fall under the same limit.
  bool raised = false;
  try {
    TIniFile(path_).WriteString("S", "k", std::string(100, 'x'));
  } catch (const EInOutError& e) {
    // Position 0 means that the message starts with this text; more may follow the path.
    raised = std::string(e.Message()).find("Unable to write to " + path_) == 0;
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_TRUE(raised);
  EXPECT_EQ(Load().value_or(""), before);
  EXPECT_EQ(FilesInFolder(), 1u);

  // A folder that does not exist, and a directory in place of the file.
  EXPECT_THROW(TIniFile(folder_ + "missing/x.dat").WriteString("S", "k", "v"), EInOutError);
  std::filesystem::create_directory(folder_ + "dir.dat");
  EXPECT_THROW(TIniFile(folder_ + "dir.dat").WriteString("S", "k", "v"), EInOutError);
  EXPECT_TRUE(std::filesystem::is_directory(folder_ + "dir.dat"));
  // Reading a directory gives the default, just as a missing file does, while writing to it
  // raises.
  EXPECT_EQ(TIniFile(folder_ + "dir.dat").ReadString("S", "k", "DEF"), "DEF");
}

// A write keeps all other lines, so reading the old content and storing the new must be one step
// for every writer. Otherwise a thread could store content read before the other's last write and
// lose that key.
TEST_F(IniFileTest, ConcurrentWritersLoseNoKey) {
  constexpr int kKeys = 40;
  auto writer = [this](const char* section) {
    // Each thread has its own object for the same path, so exclusion held inside one object would
    // not be enough.
    TIniFile ini(path_);
    for (int i = 0; i < kKeys; ++i) ini.WriteInteger(section, "k" + std::to_string(i), i);
  };
  std::thread a(writer, "A"), b(writer, "B");
  a.join();
  b.join();
  const TIniFile ini(path_);
  // The 40 names in a section are distinct, so a smaller count means a lost key and a larger one a
  // key written twice.
  EXPECT_EQ(ini.ReadSection("A").size(), static_cast<size_t>(kKeys));
  EXPECT_EQ(ini.ReadSection("B").size(), static_cast<size_t>(kKeys));
}
