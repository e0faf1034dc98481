#pragma once

// What every fuzz target shares: the input as bytes and lines, loggers that
// format every line and write none, a scratch folder of the process, and the
// rule for exceptions; and the test for a real date.
//
// Exceptions: our own (norvex::Exception and its descendants) are the
// answer a decoder or reader gives to bad input, and end one run quietly.
// Anything else leaves the target, so the fuzzer reports it as a crash: it
// would reach a caller that only logs it, and means the code read or
// allocated something it had not checked.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "foundations/NorvexLogger.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"

namespace norvex::fuzz {

// The fuzzer's input as a byte string.
inline std::string_view Bytes(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The text up to the first LF, and what follows it (all of it is the first
// part when there is no LF).
std::pair<std::string_view, std::string_view> FirstLine(std::string_view text);

// A folder below which nothing can be created: a logger based there does all
// its work except the write, so the fuzzer is not held up by the disk.
inline constexpr const char* kNowhere = "/dev/null/";

// A logger based in kNowhere that lets every level through.
std::shared_ptr<TNorvexLogger> SilentLogger();

// A folder of this process in memory (/dev/shm) where there is one, in the
// temporary folder otherwise, with a trailing "/"; removed at exit.
const std::string& ScratchFolder();

// Runs f; an exception of our own ends it and gives false.
template <class F>
bool RunsClean(F&& f) {
  try {
    std::forward<F>(f)();
    return true;
  } catch (const Exception&) {
    return false;
  }
}

// A date-time whose day the calendar holds.
inline bool RealDate(TDateTime value) {
  int ano, mes, dia;
  return RunsClean([&] { DecodeDate(value, ano, mes, dia); });
}

// Stops the process with a message the fuzzer shows next to its report, for
// a property the input broke.
[[noreturn]] void Broken(const std::string& what);

}  // namespace norvex::fuzz
