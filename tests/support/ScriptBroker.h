#pragma once

// A broker of one test's own, started through scripts/broker with a
// configuration file of the test on a free loopback port of its own: the test
// may kill it and start it again on the same port without touching the
// broker the other tests share.
#include <string>

#include "RawStompClient.h"

namespace norvex::test {

class ScriptBroker {
 public:
  // Picks a free port and starts the broker; raises std::runtime_error when
  // the script fails.
  ScriptBroker(std::string script, std::string configuration);
  // Stops a broker still running.
  ~ScriptBroker();
  ScriptBroker(const ScriptBroker&) = delete;
  ScriptBroker& operator=(const ScriptBroker&) = delete;

  BrokerAddress Address() const { return {"127.0.0.1", port_}; }
  bool Running() const { return pid_ > 0; }

  // Starts it again on the same port (the script waits until it listens).
  void Start();
  // SIGKILL, as a crash: whatever the broker held is lost.
  void Kill();
  void Stop();

 private:
  // Runs the script with the arguments; its standard output, trimmed.
  // Raises std::runtime_error when it fails.
  std::string Run(const std::string& arguments) const;

  const std::string script_;
  const std::string configuration_;
  int port_ = 0;
  long pid_ = -1;
};

}  // namespace norvex::test
