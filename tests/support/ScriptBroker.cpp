/*
 * Drives a broker process through a shell script: the constructor asks the script for a port and
 * starts the broker on it, and later calls hand the printed process id back to the script. A
 * positive pid_ means running, and Start, Kill and Stop all decide by it. Every command goes
 * through Run, which raises unless the script exits with 0.
 */
#include "ScriptBroker.h"

#include <cstdio>
#include <stdexcept>
#include <sys/wait.h>

namespace norvex::test {

namespace {

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped one
  // and reopens it: a'b becomes 'a'\''b'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

ScriptBroker::ScriptBroker(std::string script, std::string configuration)
    : script_(std::move(script)), configuration_(std::move(configuration)) {
  port_ = std::stoi(Run("free-port"));
  Start();
}

ScriptBroker::~ScriptBroker() {
  try {
    Stop();
  } catch (const std::exception&) {
    // The script has said why on standard error.
  }
}

void ScriptBroker::Start() {
  if (pid_ > 0) throw std::runtime_error("broker: already running");
  pid_ = std::stol(Run("start " + std::to_string(port_) + " " + Quoted(configuration_)));
}

void ScriptBroker::Kill() {
  if (pid_ <= 0) return;
  const long pid = pid_;
  // Cleared before the script runs, so after a failed kill the destructor does not try again.
  pid_ = -1;
  Run("kill " + std::to_string(pid));
}

void ScriptBroker::Stop() {
  if (pid_ <= 0) return;
  const long pid = pid_;
  pid_ = -1;
  Run("stop " + std::to_string(pid));
}

std::string ScriptBroker::Run(const std::string& arguments) const {
  const std::string command = "bash " + Quoted(script_) + " " + arguments;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("broker: cannot run " + command);
  std::string output;
  char buffer[256];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int status = ::pclose(pipe);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("broker: '" + command + "' failed: " + output);
  while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
  return output;
}

}  // namespace norvex::test
