#pragma once

// INI files with the semantics of the Windows profile API: section and key
// names without regard to case, values trimmed and read without one pair of
// matching quotes around them ('x' and "x" read as x), a section that
// appears twice read and written in its first block only, one key read or
// written at a time while every other line and comment of the file is kept. A missing file
// reads as defaults; a write creates it (mode 0600: it can hold a password;
// an existing file keeps its mode).
// Every write replaces the file through a temporary file and a rename, so a
// reader never sees half a file.
// Names and values are program text (Windows-1252). A file that starts with
// the UTF-8 byte-order mark, or is UTF-8 holding a character beyond ASCII,
// is read as UTF-8 (a character the code page lacks reads as "?"); any other
// file as Windows-1252. A write keeps the file's form and every line it does
// not change byte for byte; a new file is Windows-1252. A Windows-1252 file
// whose bytes would read back as UTF-8 after a write is stored as UTF-8.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DateTime.h"

namespace norvex {

class TIniFile {
 public:
  explicit TIniFile(std::string fileName);
  virtual ~TIniFile() = default;
  TIniFile(const TIniFile&) = default;
  TIniFile& operator=(const TIniFile&) = default;

  const std::string& FileName() const { return fileName_; }

  // The typed reads below read through it.
  virtual std::string ReadString(std::string_view section, std::string_view key,
                                 std::string_view defaultValue) const;
  // Decimal or "$" hexadecimal; anything else gives the default.
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t defaultValue) const;
  // An integer not equal to 0 is True; a text that is no integer (even
  // "True") gives the default.
  bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;
  double ReadFloat(std::string_view section, std::string_view key, double defaultValue) const;
  // A text that is not a time gives the default.
  TDateTime ReadTime(std::string_view section, std::string_view key, TDateTime defaultValue) const;

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;
  std::vector<std::string> ReadSection(std::string_view section) const;  // the key names, in file order

  // Each write updates the key in place (or appends it to its section, or a
  // new section at the end) and stores the file at once. I/O failures raise
  // EInOutError. Section and key names are trimmed; an empty name, a line
  // break in a name or value, or a key that holds "=" or starts with ";" or
  // "[" (it could not be read back) raises EInOutError and leaves the file as
  // it is.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int32_t value);
  void WriteBool(std::string_view section, std::string_view key, bool value);  // "1" / "0"
  void WriteFloat(std::string_view section, std::string_view key, double value);
  void WriteTime(std::string_view section, std::string_view key, TDateTime value);  // "hh:nn:ss"
  // Every line of the key, in every block of the section.
  void DeleteKey(std::string_view section, std::string_view key);
  // Every block of the section.
  void EraseSection(std::string_view section);

 private:
  std::string fileName_;
};

}  // namespace norvex
