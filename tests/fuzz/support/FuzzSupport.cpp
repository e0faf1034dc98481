/*
 * Holds what the fuzz targets share beyond inline helpers: cutting the input at its first line,
 * loggers that cannot write, and one temporary folder, made at first request and reused until
 * exit.
 */
#include "FuzzSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace norvex::fuzz {

// Both parts are views into text, not copies: "a\nb" gives "a" and "b", "a\n" gives "a" and an
// empty rest.
std::pair<std::string_view, std::string_view> FirstLine(std::string_view text) {
  const size_t lf = text.find('\n');
  if (lf == std::string_view::npos) return {text, {}};
  return {text.substr(0, lf), text.substr(lf + 1)};
}

std::shared_ptr<TNorvexLogger> SilentLogger() {
  TNorvexLogger::Ambiente ambiente;
  ambiente.PastaExecutavel = kNowhere;
  ambiente.Versao = "1.0.0.0";
  auto logger = std::make_shared<TNorvexLogger>(std::move(ambiente));
  logger->SetLogLevel(stDebug);
  return logger;
}

namespace {

std::string* scratch = nullptr;

void RemoveScratch() {
  std::error_code ignored;
  if (scratch != nullptr) std::filesystem::remove_all(*scratch, ignored);
}

}  // namespace

const std::string& ScratchFolder() {
  if (scratch == nullptr) {
    std::error_code erro;
    std::filesystem::path base = "/dev/shm";
    if (!std::filesystem::is_directory(base, erro)) base = std::filesystem::temp_directory_path();
    std::string pattern = (base / ("norvex-fuzz-" + std::to_string(getpid()) + "-XXXXXX")).string();
    // mkdtemp replaces the six X in place, so pattern then holds the folder's real name.
    if (mkdtemp(pattern.data()) == nullptr) Broken("no scratch folder under " + base.string());
    // Never freed: the removal at exit reads it.
    scratch = new std::string(pattern + "/");
    std::atexit(RemoveScratch);
  }
  return *scratch;
}

void Broken(const std::string& what) {
  std::fprintf(stderr, "\n== property broken: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace norvex::fuzz
