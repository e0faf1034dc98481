#pragma once

// A TCP proxy for the integration tests: it listens on a loopback port of
// its own, opens a connection to the upstream address for each one it
// accepts and relays bytes both ways. Cut() ends every connection it holds
// at once, with a reset to both sides, and throws away the bytes it had read
// and not passed on: a connection that breaks in the middle of the traffic
// while the broker behind it lives on. SilenceSubscribers() makes a
// connection go silent instead: its bytes are dropped in one direction or
// both while its TCP connections stay open, as when state is lost on the
// way or a broker hangs with its sockets open. CutPublishers() and
// SilencePublishers() do the same to the connections whose client has not
// subscribed to a topic: a program's writer (which subscribes to a queue of
// its own) and whatever short connection it opens, while its reader's
// connection lives on. RefuseVersioned() keeps the clients that ask for a
// protocol version (a STOMP 1.1 CONNECT, as a queue's browser makes) from
// the broker.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace norvex::test {

class CuttingProxy {
 public:
  // Raises std::runtime_error when it cannot listen.
  CuttingProxy(std::string upstreamHost, int upstreamPort);
  ~CuttingProxy();
  CuttingProxy(const CuttingProxy&) = delete;
  CuttingProxy& operator=(const CuttingProxy&) = delete;

  int Port() const { return port_; }

  enum class Direction { kToClient, kToUpstream, kBoth };

  // Ends every current connection; returns once they are gone. New
  // connections are taken as before.
  void Cut();

  // From now on the bytes of every current connection whose client has
  // subscribed to a topic (sent a SUBSCRIBE frame whose destination, its
  // first header, is a topic) are dropped in the given direction; returns,
  // once that holds, how many connections went silent. Later connections
  // are relayed as usual.
  int SilenceSubscribers(Direction direction);

  // Cut and SilenceSubscribers for the connections whose client has not
  // subscribed to a topic; each returns how many it ended or silenced.
  int CutPublishers();
  int SilencePublishers(Direction direction);

  // While on, a connection whose client's CONNECT asks for a protocol
  // version ("accept-version") is reset as soon as that is seen, before any
  // of its bytes reaches the broker; Refused() counts them.
  void RefuseVersioned(bool on) { refuseVersioned_ = on; }
  int Refused() const { return refused_.load(); }

  // Connections accepted so far, those relayed now, and cuts done.
  int Connections() const { return connections_.load(); }
  int Open() const { return open_.load(); }
  int Cuts() const { return cuts_.load(); }

 private:
  // Which connections a cut or a silence is for.
  enum class Target { kAll, kSubscribers, kPublishers };
  static bool Chosen(Target target, bool subscriber);
  int AskCut(Target target);
  int AskSilence(Target target, Direction direction);
  void Serve();

  const std::string upstreamHost_;
  const int upstreamPort_;
  int listener_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};  // a pipe that wakes the serving thread

  std::mutex mutex_;
  std::condition_variable cutDone_;
  int cutsAsked_ = 0;  // under mutex_, as the two below
  Target cutTarget_ = Target::kAll;
  int cut_ = 0;
  int silencesAsked_ = 0;  // under mutex_, as the three below
  Target silenceTarget_ = Target::kSubscribers;
  Direction silenceDirection_ = Direction::kBoth;
  int silenced_ = 0;
  std::atomic<int> silencesDone_{0};
  std::atomic<int> cutsDone_{0};
  std::atomic<int> connections_{0};
  std::atomic<int> open_{0};
  std::atomic<int> cuts_{0};
  std::atomic<bool> refuseVersioned_{false};
  std::atomic<int> refused_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace norvex::test
