#include "platform/FileSystemPath.h"

#include <exception>

#include "platform/System.h"
#include "platform/Win1252.h"

namespace norvex {

namespace {

// The executable's path and folder in both forms, when the program's text
// of them does not lead back to the file system's bytes.
struct Executable {
  bool exact = true;  // FileSystemPath(program text) is the real path
  std::string programPath, programFolder;
  std::string fileSystemPath, fileSystemFolder;
};

const Executable& TheExecutable() {
  static const Executable executable = [] {
    Executable e;
    try {
      e.fileSystemPath = ExecutableFileSystemPath();
    } catch (const std::exception&) {
      return e;  // no path to keep
    }
    e.programPath = ProgramPath(e.fileSystemPath);
    e.exact = Win1252ToUtf8(e.programPath) == e.fileSystemPath;
    e.fileSystemFolder = e.fileSystemPath.substr(0, e.fileSystemPath.rfind('/') + 1);
    e.programFolder = e.programPath.substr(0, e.programPath.rfind('/') + 1);
    return e;
  }();
  return executable;
}

}  // namespace

std::string FileSystemPath(std::string_view ProgramText) {
  const Executable& e = TheExecutable();
  if (!e.exact) {
    if (ProgramText.starts_with(e.programPath))
      return e.fileSystemPath + Win1252ToUtf8(ProgramText.substr(e.programPath.size()));
    if (ProgramText.starts_with(e.programFolder))
      return e.fileSystemFolder + Win1252ToUtf8(ProgramText.substr(e.programFolder.size()));
  }
  return Win1252ToUtf8(ProgramText);
}

std::string ProgramPath(std::string_view FileSystemName) { return Utf8ToWin1252(FileSystemName); }

}  // namespace norvex
