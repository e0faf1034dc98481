#pragma once

// The signals that ask the program to stop (SIGTERM, SIGINT, SIGHUP) turned
// into bytes on a pipe (the self-pipe pattern): the handler only writes the
// signal's number, and the main loop reads the pipe when it becomes
// readable. One instance per process at a time; destroying it puts the
// previous handlers back.
#include <csignal>
#include <vector>

namespace norvex {

class TStopSignals {
 public:
  // Installs the handlers; raises EInOutError when the pipe cannot be made.
  TStopSignals();
  ~TStopSignals();
  TStopSignals(const TStopSignals&) = delete;
  TStopSignals& operator=(const TStopSignals&) = delete;

  // The pipe's read end: readable once a signal came. Non-blocking.
  int Descriptor() const { return leitura_; }
  // The signals that came since the last call, oldest first.
  std::vector<int> Take();

 private:
  int leitura_ = -1;
  int escrita_ = -1;
  struct sigaction anteriores_[3] = {};
};

}  // namespace norvex
