#include "platform/IniFile.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <mutex>
#include <system_error>

#include "platform/Exceptions.h"
#include "platform/FileSystemPath.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "platform/Win1252.h"

namespace norvex {

namespace {

// One lock for every INI file of the process, as the profile API has it: a
// write reads, changes and replaces the file, and two writers must not lose
// each other's key.
std::mutex& ProfileLock() {
  static std::mutex lock;
  return lock;
}

std::string ErrnoText(int err) { return std::generic_category().message(err); }

// The file's two forms: Windows-1252, or UTF-8 (as an editor on Linux
// writes it), with or without its byte-order mark.
enum class Form { Win1252, Utf8, Utf8Bom };

constexpr std::string_view kBom = "\xEF\xBB\xBF";

struct Line {
  std::string text;  // without its line end, as program text (Windows-1252)
  std::string raw;   // the same as the file holds it: the bytes a store writes
  std::string end;   // "\r\n", "\n", or empty for a last line without one
};

bool SectionHeader(std::string_view text, std::string& name) {
  const std::string t = Trim(text);
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
  name = Trim(std::string_view(t).substr(1, t.size() - 2));
  return true;
}

// A key line is "key=value" with a key that is not empty; ";" starts a
// comment. Headers are recognised before this is asked.
bool KeyLine(std::string_view text, std::string& key, size_t& equals) {
  const std::string left = TrimLeft(text);
  if (left.empty() || left.front() == ';') return false;
  equals = text.find('=');
  if (equals == std::string_view::npos) return false;
  key = Trim(text.substr(0, equals));
  return !key.empty();
}

class Document {
 public:
  // Reads the file. A missing file is an empty document; any other failure
  // to read counts as missing for a reader and raises for a writer, which
  // must not replace a file it could not read.
  Document(const std::string& fileName, bool forWriting) {
    const int fd = ::open(FileSystemPath(fileName).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      if (forWriting && err != ENOENT) Fail(fileName, ErrnoText(err));
      return;
    }
    std::string content;
    struct stat st {};
    int err = 0;
    if (::fstat(fd, &st) != 0) {
      err = errno;
    } else if (!S_ISREG(st.st_mode)) {
      err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    }
    bool ok = err == 0;
    while (ok) {
      char buffer[8192];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        err = errno;
        ok = false;
      } else if (n == 0) {
        break;
      } else {
        content.append(buffer, static_cast<size_t>(n));
      }
    }
    ::close(fd);
    if (!ok) {
      if (forWriting) Fail(fileName, ErrnoText(err));
      return;
    }
    exists_ = true;
    mode_ = st.st_mode & 07777;
    Parse(std::move(content));
  }

  [[noreturn]] static void Fail(const std::string& fileName, const std::string& reason) {
    throw EInOutError(fmt::format("Unable to write to {} ({})", fileName, reason));
  }

  bool Exists() const { return exists_; }

  // Index of the first key line of the section, or -1. A section that
  // appears twice is its first block; the first of duplicate keys wins.
  long FindKey(std::string_view section, std::string_view key) const {
    long found = -1;
    ForEachKeyOfFirstBlock(section, [&](size_t index, const std::string& name) {
      if (found < 0 && SameText(name, key)) found = static_cast<long>(index);
    });
    return found;
  }

  bool HasSection(std::string_view section) const { return FirstHeader(section) >= 0; }

  // The value, trimmed, without one pair of matching quotes (single or
  // double) around it.
  std::string Value(size_t index) const {
    std::string key;
    size_t equals = 0;
    KeyLine(lines_[index].text, key, equals);
    std::string value = Trim(std::string_view(lines_[index].text).substr(equals + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }

  std::vector<std::string> Keys(std::string_view section) const {
    std::vector<std::string> keys;
    ForEachKeyOfFirstBlock(section, [&](size_t, const std::string& name) {
      for (const auto& k : keys) {
        if (SameText(k, name)) return;
      }
      keys.push_back(name);
    });
    return keys;
  }

  void Set(std::string_view section, std::string_view key, std::string_view value) {
    const long found = FindKey(section, key);
    if (found >= 0) {
      // The key keeps the spelling it has in the file.
      std::string name;
      size_t equals = 0;
      KeyLine(lines_[found].text, name, equals);
      lines_[found].text = name + "=" + std::string(value);
      // The key's own bytes stay, also where the program's text of it
      // lost a character the code page lacks.
      std::string rawName;
      KeyLine(lines_[found].raw, rawName, equals);
      lines_[found].raw = rawName + "=" + Encode(value);
      return;
    }
    const std::string line = std::string(key) + "=" + std::string(value);
    const long header = FirstHeader(section);
    if (header >= 0) {
      // After the last key of the section's first block, or its header.
      size_t after = static_cast<size_t>(header);
      for (size_t i = after + 1; i < lines_.size(); ++i) {
        std::string name;
        if (SectionHeader(lines_[i].text, name)) break;
        size_t equals = 0;
        if (KeyLine(lines_[i].text, name, equals)) after = i;
      }
      InsertAfter(after, line);
      return;
    }
    if (!lines_.empty() && !Trim(lines_.back().text).empty()) Append("");
    Append("[" + std::string(section) + "]");
    Append(line);
  }

  // Every line of the key, in every block of the section: none is left to
  // come to light later.
  bool RemoveKey(std::string_view section, std::string_view key) {
    std::vector<size_t> doomed;
    ForEachKey(section, [&](size_t index, const std::string& name) {
      if (SameText(name, key)) doomed.push_back(index);
    });
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) lines_.erase(lines_.begin() + static_cast<long>(*it));
    return !doomed.empty();
  }

  bool RemoveSection(std::string_view section) {
    std::vector<Line> kept;
    bool inside = false, removed = false;
    for (auto& line : lines_) {
      std::string name;
      if (SectionHeader(line.text, name)) inside = SameText(name, section);
      if (inside) {
        removed = true;
      } else {
        kept.push_back(std::move(line));
      }
    }
    lines_ = std::move(kept);
    return removed;
  }

  // Writes the document to a temporary file in the same folder and renames
  // it over the file, so the file is either the old one or the new one.
  void Store(const std::string& fileName) const {
    if (fileName.empty()) Fail(fileName, "no file name");
    std::string content;
    for (const auto& line : lines_) {
      content += line.raw;
      content += line.end;
    }
    if (form_ == Form::Win1252 && IsMultibyteUtf8(content)) {
      // These Windows-1252 bytes would read back as UTF-8: the file becomes
      // UTF-8, which reads back as the same text.
      content = Win1252ToUtf8(content);
    }
    if (form_ == Form::Utf8Bom) content.insert(0, kBom);
    const std::string name = FileSystemPath(fileName);
    std::string temp = name + ".tmpXXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) Fail(fileName, ErrnoText(errno));
    int err = WriteFully(fd, content.data(), content.size());
    // A file the program creates may hold a password: owner only. An
    // existing file keeps its mode.
    if (err == 0 && ::fchmod(fd, exists_ ? mode_ : 0600) != 0) err = errno;
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(temp.c_str(), name.c_str()) != 0) err = errno;
    if (err != 0) {
      ::unlink(temp.c_str());
      Fail(fileName, ErrnoText(err));
    }
    SyncFolder(name);
  }

 private:
  // UTF-8 when the file starts with the byte-order mark or is UTF-8 with at
  // least one character beyond ASCII; Windows-1252 otherwise.
  void Parse(std::string content) {
    if (content.starts_with(kBom)) {
      form_ = Form::Utf8Bom;
      content.erase(0, kBom.size());
    } else if (IsMultibyteUtf8(content)) {
      form_ = Form::Utf8;
    }
    size_t start = 0;
    while (start < content.size()) {
      const size_t lf = content.find('\n', start);
      Line line;
      if (lf == std::string::npos) {
        line.text = content.substr(start);
        start = content.size();
      } else {
        size_t stop = lf;
        if (stop > start && content[stop - 1] == '\r') --stop;
        line.text = content.substr(start, stop - start);
        line.end = content.substr(stop, lf + 1 - stop);
        start = lf + 1;
      }
      line.raw = line.text;
      if (form_ != Form::Win1252) line.text = Utf8ToWin1252(line.raw);
      lines_.push_back(std::move(line));
    }
  }

  // Program text in the file's form.
  std::string Encode(std::string_view text) const {
    return form_ == Form::Win1252 ? std::string(text) : Win1252ToUtf8(text);
  }

  Line NewLine(const std::string& text, const std::string& end) const { return Line{text, Encode(text), end}; }

  // New lines follow the file's own line ends; a new file gets CR LF, as the
  // profile API writes them.
  std::string NewLineEnd() const {
    if (!lines_.empty() && !lines_.front().end.empty()) return lines_.front().end;
    return "\r\n";
  }

  void InsertAfter(size_t index, const std::string& text) {
    const std::string end = NewLineEnd();
    if (lines_[index].end.empty()) lines_[index].end = end;
    lines_.insert(lines_.begin() + static_cast<long>(index) + 1, NewLine(text, end));
  }

  void Append(const std::string& text) {
    const std::string end = NewLineEnd();
    if (!lines_.empty() && lines_.back().end.empty()) lines_.back().end = end;
    lines_.push_back(NewLine(text, end));
  }

  long FirstHeader(std::string_view section) const {
    for (size_t i = 0; i < lines_.size(); ++i) {
      std::string name;
      if (SectionHeader(lines_[i].text, name) && SameText(name, section)) return static_cast<long>(i);
    }
    return -1;
  }

  // The key lines of every block of the section, in file order.
  template <typename F>
  void ForEachKey(std::string_view section, F&& visit) const {
    bool inside = false;
    for (size_t i = 0; i < lines_.size(); ++i) {
      std::string name;
      if (SectionHeader(lines_[i].text, name)) {
        inside = SameText(name, section);
        continue;
      }
      size_t equals = 0;
      if (inside && KeyLine(lines_[i].text, name, equals)) visit(i, name);
    }
  }

  // The key lines of the section's first block: what the section holds.
  template <typename F>
  void ForEachKeyOfFirstBlock(std::string_view section, F&& visit) const {
    const long header = FirstHeader(section);
    if (header < 0) return;
    for (size_t i = static_cast<size_t>(header) + 1; i < lines_.size(); ++i) {
      std::string name;
      if (SectionHeader(lines_[i].text, name)) return;
      size_t equals = 0;
      if (KeyLine(lines_[i].text, name, equals)) visit(i, name);
    }
  }

  // The file system's name of the file.
  static void SyncFolder(const std::string& fileName) {
    const size_t slash = fileName.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : fileName.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      ::fsync(fd);  // best effort: the rename is done either way
      ::close(fd);
    }
  }

  std::vector<Line> lines_;
  Form form_ = Form::Win1252;  // a new file: Windows-1252
  bool exists_ = false;
  mode_t mode_ = 0600;
};

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

TIniFile::TIniFile(std::string fileName) : fileName_(std::move(fileName)) {}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view defaultValue) const {
  const std::string s = Trim(section), k = Trim(key);
  std::lock_guard<std::mutex> guard(ProfileLock());
  const Document doc(fileName_, false);
  const long index = doc.FindKey(s, k);
  return index >= 0 ? doc.Value(static_cast<size_t>(index)) : std::string(defaultValue);
}

int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key, int32_t defaultValue) const {
  return StrToIntDef(ReadString(section, key, ""), defaultValue);
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const {
  return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

double TIniFile::ReadFloat(std::string_view section, std::string_view key, double defaultValue) const {
  const std::string text = ReadString(section, key, "");
  double value = 0;
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  if (text.empty() || result.ec != std::errc() || result.ptr != end || !std::isfinite(value)) return defaultValue;
  return value;
}

TDateTime TIniFile::ReadTime(std::string_view section, std::string_view key, TDateTime defaultValue) const {
  TDateTime value;
  return TryStrToTime(ReadString(section, key, ""), value) ? value : defaultValue;
}

bool TIniFile::SectionExists(std::string_view section) const {
  const std::string s = Trim(section);
  std::lock_guard<std::mutex> guard(ProfileLock());
  return Document(fileName_, false).HasSection(s);
}

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
  const std::string s = Trim(section), k = Trim(key);
  std::lock_guard<std::mutex> guard(ProfileLock());
  return Document(fileName_, false).FindKey(s, k) >= 0;
}

std::vector<std::string> TIniFile::ReadSection(std::string_view section) const {
  const std::string s = Trim(section);
  std::lock_guard<std::mutex> guard(ProfileLock());
  return Document(fileName_, false).Keys(s);
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  const std::string s = Trim(section), k = Trim(key);
  // A line break would add lines of its own to the file; a key that starts
  // a comment or a header, or holds "=", could not be read back.
  if (s.empty() || HasLineBreak(s)) Document::Fail(fileName_, "invalid section name");
  if (k.empty() || HasLineBreak(k) || k.find('=') != std::string::npos || k.front() == ';' || k.front() == '[') {
    Document::Fail(fileName_, "invalid key name");
  }
  if (HasLineBreak(value)) Document::Fail(fileName_, "the value holds a line break");
  std::lock_guard<std::mutex> guard(ProfileLock());
  Document doc(fileName_, true);
  doc.Set(s, k, value);
  doc.Store(fileName_);
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
  WriteString(section, key, fmt::format("{}", value));
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

void TIniFile::WriteFloat(std::string_view section, std::string_view key, double value) {
  if (!std::isfinite(value)) Document::Fail(fileName_, "the value is not a finite number");
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  WriteString(section, key, std::string_view(buffer, static_cast<size_t>(result.ptr - buffer)));
}

void TIniFile::WriteTime(std::string_view section, std::string_view key, TDateTime value) {
  WriteString(section, key, FormatDateTime(kLongTimeFormat, value));
}

void TIniFile::DeleteKey(std::string_view section, std::string_view key) {
  const std::string s = Trim(section), k = Trim(key);
  std::lock_guard<std::mutex> guard(ProfileLock());
  Document doc(fileName_, true);
  if (doc.Exists() && doc.RemoveKey(s, k)) doc.Store(fileName_);
}

void TIniFile::EraseSection(std::string_view section) {
  const std::string s = Trim(section);
  std::lock_guard<std::mutex> guard(ProfileLock());
  Document doc(fileName_, true);
  if (doc.Exists() && doc.RemoveSection(s)) doc.Store(fileName_);
}

}  // namespace norvex
