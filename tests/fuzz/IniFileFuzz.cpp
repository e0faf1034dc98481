// The INI reader and writer on any file.
//
// Input: a section name, LF, a key name, LF, a value, LF, the file's bytes.
// Checks: reading never raises; every key a section lists exists; a write
// that is refused leaves the file byte for byte, one that is taken reads
// back as the value (trimmed, one pair of quotes off) and leaves the
// section's other keys as they were; a deleted key and an erased section
// are gone.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/IniFile.h"
#include "platform/Text.h"
#include "support/FuzzSupport.h"

namespace norvex::fuzz {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// What a value written reads back as.
std::string AsRead(std::string_view value) {
  std::string text = Trim(value);
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front())
    text = text.substr(1, text.size() - 2);
  return text;
}

using Values = std::vector<std::pair<std::string, std::string>>;

Values SectionValues(const TIniFile& ini, const std::string& section) {
  Values values;
  for (const std::string& key : ini.ReadSection(section)) {
    if (!ini.ValueExists(section, key)) Broken("listed key [" + section + "] " + key + " does not exist");
    values.emplace_back(key, ini.ReadString(section, key, "\x01"));
  }
  return values;
}

// The keys of `before` other than `changed` keep their values in `after`.
void OthersKept(const Values& before, const Values& after, const std::string& changed, const char* what) {
  for (const auto& [key, value] : before) {
    if (SameText(key, Trim(changed))) continue;
    bool found = false;
    for (const auto& [keyAfter, valueAfter] : after) {
      if (!SameText(key, keyAfter)) continue;
      if (valueAfter != value) Broken(std::string(what) + " changed key " + key + " to \"" + valueAfter + "\"");
      found = true;
      break;
    }
    if (!found) Broken(std::string(what) + " lost key " + key);
  }
}

}  // namespace
}  // namespace norvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norvex;
  using namespace norvex::fuzz;
  const auto [section, rest1] = FirstLine(Bytes(data, size));
  const auto [key, rest2] = FirstLine(rest1);
  const auto [valueLine, content] = FirstLine(rest2);
  // A named copy: a lambda cannot capture a structured binding in clang 14.
  const std::string_view value = valueLine;
  const std::string s(section), k(key);

  static const std::string path = ScratchFolder() + "arquivo.ini";
  WriteFile(path, content);
  TIniFile ini(path);

  (void)ini.ReadString(s, k, "");
  (void)ini.ReadInteger(s, k, 7);
  (void)ini.ReadBool(s, k, true);
  (void)ini.ReadFloat(s, k, 1.5);
  (void)ini.ReadTime(s, k, 0.25);
  (void)ini.SectionExists(s);
  const Values before = SectionValues(ini, s);

  if (!RunsClean([&] { ini.WriteString(s, k, value); })) {
    if (ReadFile(path) != content) Broken("a refused write changed the file");
  } else {
    if (!ini.ValueExists(s, k)) Broken("a key written does not exist");
    const std::string read = ini.ReadString(s, k, "\x01");
    if (read != AsRead(value)) Broken("a value written reads back as \"" + read + "\"");
    OthersKept(before, SectionValues(ini, s), k, "a write");
  }

  const Values written = SectionValues(ini, s);
  if (RunsClean([&] { ini.DeleteKey(s, k); })) {
    if (ini.ValueExists(s, k)) Broken("a deleted key exists");
    OthersKept(written, SectionValues(ini, s), k, "a delete");
  }
  if (RunsClean([&] { ini.EraseSection(s); }) && ini.SectionExists(s)) Broken("an erased section exists");
  return 0;
}
