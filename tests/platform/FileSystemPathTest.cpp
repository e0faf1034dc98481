#include "platform/FileSystemPath.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/System.h"
#include "platform/Win1252.h"

namespace norvex {
namespace {

using namespace norvex::literals;

TEST(FileSystemPath, ProgramTextBecomesUtf8NamesAndBack) {
  EXPECT_EQ(FileSystemPath("/opt/Servidor Ação/Logs/logLeitorEstação-7_"_ansi),
            "/opt/Servidor Ação/Logs/logLeitorEstação-7_");
  EXPECT_EQ(FileSystemPath("/tmp/a b/%x"), "/tmp/a b/%x");
  EXPECT_EQ(ProgramPath("/opt/Servidor Ação/wexlor"), std::string("/opt/Servidor Ação/wexlor"_ansi));
  // Every byte has its name, and the name leads back to it.
  std::string bytes;
  for (int b = 1; b < 256; ++b)
    if (b != '/') bytes += static_cast<char>(b);
  EXPECT_EQ(ProgramPath(FileSystemPath(bytes)), bytes);
  // A name Windows-1252 cannot hold, or bytes that are no UTF-8.
  EXPECT_EQ(ProgramPath("/opt/\xE6\x9D\xB1/\xFF"), "/opt/?/?");
}

TEST(FileSystemPath, TheExecutablesOwnPathLeadsBackToItsFile) {
  EXPECT_EQ(FileSystemPath(ExecutablePath()), ExecutableFileSystemPath());
  EXPECT_EQ(FileSystemPath(ExecutableFolder() + "x.dat"),
            ExecutableFileSystemPath().substr(0, ExecutableFileSystemPath().rfind('/') + 1) + "x.dat");
}

}  // namespace
}  // namespace norvex
