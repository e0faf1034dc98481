// Every text inside the program is Windows-1252, and an accented literal
// gets there only through _ansi: without it the compiler keeps the source's
// UTF-8 bytes, which then reach log files and devices as two characters.
// So a product source (the program's folders and the generated contract
// code) holds bytes above 127 only in comments and in _ansi literals.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Bytes above 127 count as letters, so an accented word in UTF-8 stays one token and is reported
// whole. The cast is needed because char may be signed, which would make such bytes negative.
bool IdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) > 127;
}

bool Digit(char c) { return c >= '0' && c <= '9'; }

bool HasNonAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) > 127) return true;
  return false;
}

// A light C++ scanner: comments, string and character literals (raw ones
// included, with their prefixes and suffixes), numbers with digit
// separators, everything else. Adjacent string literals are one literal,
// as the compiler joins them: the suffix of any of them applies to all.
class Scanner {
 public:
  // Keeps a view and no copy, so the text has to outlive the scanner.
  explicit Scanner(std::string_view text) : text_(text) {}

  // "line: excerpt" for each byte above 127 outside comments and _ansi literals.
  std::vector<std::string> Findings() {
    while (pos_ < text_.size()) Next();
    // A group is judged when something follows it, so one that reaches the end of the text has to
    // be closed here or it would be lost.
    CloseLiteralGroup();
    return findings_;
  }

 private:
  // Takes one token and moves past it. Comments and white space leave an open literal group alone,
  // so literals separated by them still join; any other token closes the group.
  void Next() {
    const char c = text_[pos_];
    if (c == '/' && Peek(1) == '/') return SkipLineComment();
    if (c == '/' && Peek(1) == '*') return SkipBlockComment();
    if (c == '"') return StringLiteral(pos_, false);
    if (c == '\'') return CharLiteral(pos_);
    // Has to come before the identifier test, which also accepts digits; the apostrophe in 1'000
    // would otherwise be taken for the start of a character literal.
    if (Digit(c) || (c == '.' && Digit(Peek(1)))) return Number();
    if (IdentifierChar(c)) return Identifier();
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') CloseLiteralGroup();
    ++pos_;
  }

  // Past the end it gives a null character, which matches none of the tests made on it, so callers
  // need no bounds check.
  char Peek(size_t ahead) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }

  size_t LineOf(size_t at) const {
    size_t line = 1;
    for (size_t i = 0; i < at && i < text_.size(); ++i)
      if (text_[i] == '\n') ++line;
    return line;
  }

  void Report(size_t at, size_t length) {
    // The excerpt is cut at 60 bytes, not characters, and begins at the token's first byte, so a
    // group over several lines is reported under its first line.
    findings_.push_back(std::to_string(LineOf(at)) + ": " + std::string(text_.substr(at, std::min<size_t>(length, 60))));
  }

  void SkipLineComment() {
    while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
  }

  void SkipBlockComment() {
    const size_t end = text_.find("*/", pos_ + 2);
    pos_ = end == std::string_view::npos ? text_.size() : end + 2;
  }

  void Number() {
    CloseLiteralGroup();
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      // A sign belongs to the number only right after an exponent letter: 1e-5 is one token, while
      // in 1-5 the number ends before the minus.
      if ((c == '+' || c == '-') && pos_ > 0 && std::string_view("eEpP").find(text_[pos_ - 1]) != std::string_view::npos) {
        ++pos_;
      } else if (c == '\'' && IdentifierChar(Peek(1))) {
        ++pos_;  // a digit separator
      } else if (IdentifierChar(c) || c == '.') {
        if (static_cast<unsigned char>(c) > 127) Report(pos_, 1);
        ++pos_;
      } else {
        break;
      }
    }
  }

  void Identifier() {
    const size_t start = pos_;
    while (pos_ < text_.size() && IdentifierChar(text_[pos_])) ++pos_;
    const std::string_view word = text_.substr(start, pos_ - start);
    const bool prefix = word == "u8" || word == "u" || word == "U" || word == "L";
    const bool rawPrefix = word == "R" || word == "u8R" || word == "uR" || word == "UR" || word == "LR";
    // A prefix counts only when the quote follows directly. Passing `start` makes the excerpt
    // begin at the prefix, as in u8"é"; `pos_` stays on the quote.
    if (pos_ < text_.size() && text_[pos_] == '"' && (prefix || rawPrefix)) return StringLiteral(start, rawPrefix);
    if (pos_ < text_.size() && text_[pos_] == '\'' && prefix) return CharLiteral(start);
    CloseLiteralGroup();
    if (HasNonAscii(word)) Report(start, word.size());
  }

  // From `start` (the prefix, if any) through the closing quote and suffix.
  void StringLiteral(size_t start, bool raw) {
    size_t end;
    if (raw) {
      const size_t open = text_.find('(', pos_ + 1);
      // The text between the quote and the parenthesis is the delimiter: R"x(Início " )x" closes
      // at )x", so the quote inside does not end it.
      const std::string closing = ")" + std::string(text_.substr(pos_ + 1, open - pos_ - 1)) + "\"";
      const size_t close = open == std::string_view::npos ? std::string_view::npos : text_.find(closing, open + 1);
      end = close == std::string_view::npos ? text_.size() : close + closing.size();
    } else {
      end = QuotedEnd(pos_, '"');
    }
    pos_ = end;
    const std::string_view suffix = Suffix();
    // The first literal of a group fixes where the excerpt starts; those that follow add to the
    // two flags and move the end.
    if (!inGroup_) {
      inGroup_ = true;
      groupStart_ = start;
      groupAnsi_ = false;
      groupNonAscii_ = false;
    }
    // One _ansi is enough for the group, whichever literal carries it.
    groupAnsi_ = groupAnsi_ || suffix == "_ansi";
    groupNonAscii_ = groupNonAscii_ || HasNonAscii(text_.substr(start, end - start));
    groupEnd_ = pos_;
  }

  void CharLiteral(size_t start) {
    // Character literals do not join, so an open string group ends here and the character is
    // judged on its own.
    CloseLiteralGroup();
    pos_ = QuotedEnd(pos_, '\'');
    const std::string_view suffix = Suffix();
    if (HasNonAscii(text_.substr(start, pos_ - start)) && suffix != "_ansi") Report(start, pos_ - start);
  }

  // Past the closing quote of the literal whose opening quote is at `open`.
  size_t QuotedEnd(size_t open, char quote) const {
    size_t i = open + 1;
    while (i < text_.size() && text_[i] != quote && text_[i] != '\n') i += text_[i] == '\\' ? 2 : 1;
    // A backslash skips two characters, so an escaped quote does not end the literal, but one at
    // the very end of the text can carry the index past it, hence the limit. A literal left open
    // ends with its line.
    return std::min(i + 1, text_.size());
  }

  // The ud-suffix right after a literal, consumed.
  std::string_view Suffix() {
    const size_t start = pos_;
    while (pos_ < text_.size() && IdentifierChar(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }

  void CloseLiteralGroup() {
    if (!inGroup_) return;
    inGroup_ = false;
    // Judged only now, because the suffix may come on a later literal: "a" followed by "Início" is
    // reported as one finding, while _ansi on the second would clear both.
    if (groupNonAscii_ && !groupAnsi_) Report(groupStart_, groupEnd_ - groupStart_);
  }

  std::string_view text_;
  size_t pos_ = 0;
  bool inGroup_ = false;
  size_t groupStart_ = 0, groupEnd_ = 0;
  bool groupAnsi_ = false, groupNonAscii_ = false;
  std::vector<std::string> findings_;
};

std::vector<std::string> Scan(std::string_view text) { return Scanner(text).Findings(); }

TEST(SourceText, TheScannerFindsWhatTheCompilerWouldKeepAsUtf8) {
  struct Case {
    const char* name;
    std::string source;
    std::vector<std::string> findings;
  };
  // The expected strings hold the line number and the exact source excerpt, quotes and prefix
  // included.
  const Case cases[] = {
      {"plain literal", "auto s = \"Início\";", {"1: \"Início\""}},
      {"_ansi literal", "auto s = \"Início\"_ansi;", {}},
      {"joined literals with one _ansi", "auto s = \"ação \"\n  /* x */ \"Início\"_ansi;", {}},
      {"joined literals without _ansi", "auto s = \"a\"\n\"Início\";", {"1: \"a\"\n\"Início\""}},
      {"a literal after an _ansi one", "f(\"a\"_ansi, \"é\");", {"1: \"é\""}},
      {"comments", "// Início\n/* ação\n é */ int x; // fim", {}},
      {"raw literal", "auto s = R\"x(Início \" )x\";", {"1: R\"x(Início \" )x\""}},
      {"raw _ansi literal", "auto s = R\"(Início)\"_ansi;", {}},
      {"prefixed literal", "auto s = u8\"é\";", {"1: u8\"é\""}},
      {"character literal", "char c = 'é';", {"1: 'é'"}},
      {"escaped quote", "auto s = \"\\\"é\";", {"1: \"\\\"é\""}},
      {"digit separators", "int n = 1'000; // é\nchar c = 'x';", {}},
      {"identifier", "int ação = 0;", {"1: ação"}},
      {"line numbers", "int a;\n\n// é\nauto s = \"é\";", {"4: \"é\""}},
      {"ASCII only", "auto s = \"Inicio\" \"x\";", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Scan(c.source), c.findings);
  }
}

std::string ReadFile(const fs::path& path) {
  // Binary mode hands the scanner the bytes as they stand in the file, with no line-end
  // conversion.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool IsSource(const fs::path& path) {
  const std::string ext = path.extension().string();
  return ext == ".h" || ext == ".hpp" || ext == ".cpp" || ext == ".cc" || ext == ".inl";
}

TEST(SourceText, ProductSourcesHoldNonAsciiBytesOnlyInCommentsAndAnsiLiterals) {
  const fs::path root = NORVEX_SOURCE_DIR;
  std::vector<fs::path> folders;
  for (const char* folder :
       {"platform", "foundations", "contracts", "messaging", "controller", "editions", "programs", "bench", "tools"}) {
    folders.push_back(root / folder);
  }
  folders.emplace_back(NORVEX_GENERATED_DIR);
  size_t scanned = 0;
  std::vector<std::string> findings;
  for (const fs::path& folder : folders) {
    // With an error code the check does not throw, and a folder that is absent is passed over.
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file() || !IsSource(entry.path())) continue;
      ++scanned;
      for (const std::string& finding : Scan(ReadFile(entry.path()))) {
        findings.push_back(entry.path().string() + ":" + finding);
      }
    }
  }
  // Guards against a pass with nothing scanned: with a wrong root every folder would be skipped
  // and the list of findings would be empty.
  EXPECT_GT(scanned, 50u) << "the sources were not found under " << root;
  EXPECT_EQ(findings, std::vector<std::string>{});
}

}  // namespace
