#pragma once

// Names of files and folders at the file system's edge. Inside the program a
// path is Windows-1252 text like every other text; the file system holds
// UTF-8 names. A path is converted where it is handed to the file system
// (open, create a folder, list, remove, rename, a name compared with a
// listed one) and where one is read from it, as Windows converts a
// program's ANSI names to its Unicode names and back.
#include <string>
#include <string_view>

namespace norvex {

// The file system's name of a program path: Windows-1252 to UTF-8. A path
// inside the executable's own folder keeps that folder's bytes as the file
// system holds them, also when they are no Windows-1252 text (a name with
// other characters, or bytes that are no UTF-8).
std::string FileSystemPath(std::string_view ProgramText);

// The program's text of a name read from the file system: UTF-8 to
// Windows-1252, "?" for what the code page cannot hold.
std::string ProgramPath(std::string_view FileSystemName);

}  // namespace norvex
