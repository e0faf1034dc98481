/*
 * Relays TCP bytes between accepted clients and one upstream server, and breaks or mutes chosen
 * connections when a test asks. One thread, running Serve, owns the connection pairs and does
 * their reading, writing and closing, so the pairs need no lock. Callers reach it by raising a
 * counter under the mutex and writing a byte to the wake pipe. They then wait on a condition
 * variable until the matching "done" counter catches up. Clients are told apart by what they send:
 * one seen subscribing to a topic is a subscriber, the others count as publishers.
 */
#include "CuttingProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "TestSupport.h"

namespace norvex::test {

namespace {

// Bytes read from one side and held for the other at most; beyond it the
// proxy stops reading that side until the other takes some.
constexpr std::size_t kHeldBytes = 1024 * 1024;

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Closes with a reset: the peer sees the connection broken, not ended.
void Reset(int fd) {
  // Linger switched on with a time of zero makes close discard unsent data and send a reset
  // instead of the normal end of stream.
  linger hard{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(fd);
}

int ConnectUpstream(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) return -1;
  int fd = -1;
  // Tries the resolved addresses in order and stops at the first that connects; -1 is left when
  // none does.
  for (addrinfo* a = list; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(list);
  // Set only after connect, which therefore blocks and gives its final result at once; the relay
  // loop needs the socket non-blocking from here on.
  if (fd >= 0) SetNonBlocking(fd);
  return fd;
}

// Has no destructor that closes the descriptors: whoever erases a pair must call closePair first.
struct Pair {
  int fd[2];                     // 0: the accepted side, 1: upstream
  std::string held[2];           // read from side i, to be written to the other
  bool mute[2] = {false, false}; // what side i sends is dropped
  bool subscriber = false;       // the client has subscribed to a topic
  bool first = true;             // nothing read from the client yet
};

// Reads what side i has; false when it closed or failed, or (refuseVersioned)
// when the client's first bytes ask for a protocol version.
bool ReadSide(Pair& p, int i, bool refuseVersioned, bool& refused) {
  char buffer[64 * 1024];
  ssize_t n = recv(p.fd[i], buffer, sizeof buffer, 0);
  if (n > 0) {
    const std::string_view bytes(buffer, static_cast<std::size_t>(n));
    if (i == 0) {
      // Only the client's first successful read is examined for a version request; the flag is
      // cleared whether or not refusal is on.
      const bool first = std::exchange(p.first, false);
      if (first && refuseVersioned && bytes.find("\naccept-version:") != std::string_view::npos) {
        refused = true;
        return false;
      }
      if (bytes.find("SUBSCRIBE\ndestination:/topic/") != std::string_view::npos) p.subscriber = true;
    }
    // A muted side is still read and its bytes thrown away, so its sender does not stall on a full
    // socket buffer.
    if (!p.mute[i]) p.held[i].append(bytes);
    return true;
  }
  // A count of zero is the peer's orderly close and gives false; the three errno values only mean
  // that nothing could be read now.
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

// Writes what is held for side i (read from the other); false when it failed.
bool WriteSide(Pair& p, int i) {
  std::string& out = p.held[1 - i];
  // May take only part of the data; the rest stays held for a later POLLOUT. Without MSG_NOSIGNAL,
  // writing to a closed connection would raise SIGPIPE and by default end the test process.
  ssize_t n = send(p.fd[i], out.data(), out.size(), MSG_NOSIGNAL);
  if (n > 0) {
    out.erase(0, static_cast<std::size_t>(n));
    return true;
  }
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

}  // namespace

CuttingProxy::CuttingProxy(std::string upstreamHost, int upstreamPort)
    : upstreamHost_(std::move(upstreamHost)), upstreamPort_(upstreamPort) {
  listener_ = ListenOnLoopback(16, port_);
  SetNonBlocking(listener_);
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    // The destructor does not run when the constructor throws, so the listener is closed here.
    close(listener_);
    throw std::runtime_error("proxy: no pipe");
  }
  thread_ = std::thread([this] { Serve(); });
}

CuttingProxy::~CuttingProxy() {
  stop_ = true;
  char byte = 0;
  (void)!write(wake_[1], &byte, 1);
  // The descriptors are closed only after the join, since Serve polls them until it returns.
  thread_.join();
  close(wake_[0]);
  close(wake_[1]);
  close(listener_);
}

bool CuttingProxy::Chosen(Target target, bool subscriber) {
  // For kPublishers the first comparison is false, so a pair matches when subscriber is false too;
  // a client that has sent nothing yet therefore matches.
  return target == Target::kAll || (target == Target::kSubscribers) == subscriber;
}

int CuttingProxy::AskCut(Target target) {
  std::unique_lock lock(mutex_);
  // The new count serves as a ticket: if it becomes 3, the wait ends once cutsDone_ reaches 3. The
  // wait releases the mutex, which Serve needs to carry out the cut.
  const int asked = ++cutsAsked_;
  cutTarget_ = target;
  char byte = 0;
  (void)!write(wake_[1], &byte, 1);
  cutDone_.wait_for(lock, std::chrono::seconds(10), [&] { return cutsDone_.load() >= asked; });
  return cut_;
}

int CuttingProxy::AskSilence(Target target, Direction direction) {
  std::unique_lock lock(mutex_);
  const int asked = ++silencesAsked_;
  silenceTarget_ = target;
  silenceDirection_ = direction;
  char byte = 0;
  (void)!write(wake_[1], &byte, 1);
  cutDone_.wait_for(lock, std::chrono::seconds(10), [&] { return silencesDone_.load() >= asked; });
  return silenced_;
}

void CuttingProxy::Cut() { AskCut(Target::kAll); }

int CuttingProxy::CutPublishers() { return AskCut(Target::kPublishers); }

int CuttingProxy::SilenceSubscribers(Direction direction) { return AskSilence(Target::kSubscribers, direction); }

int CuttingProxy::SilencePublishers(Direction direction) { return AskSilence(Target::kPublishers, direction); }

void CuttingProxy::Serve() {
  std::vector<std::unique_ptr<Pair>> pairs;
  auto closePair = [](Pair& p, bool reset) {
    for (int fd : p.fd) reset ? Reset(fd) : static_cast<void>(close(fd));
  };
  while (!stop_) {
    std::vector<pollfd> fds{{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (const auto& p : pairs)
      for (int i = 0; i < 2; ++i) {
        short events = 0;
        // Tested before a read of up to 64 KiB, so a side holding 1048575 bytes can still grow to
        // 1114111 before its reading pauses.
        if (p->held[i].size() < kHeldBytes) events |= POLLIN;
        if (!p->held[1 - i].empty()) events |= POLLOUT;
        fds.push_back({p->fd[i], events, 0});
      }
    if (poll(fds.data(), fds.size(), 100) < 0 && errno != EINTR) break;

    if (fds[1].revents & POLLIN) {
      char drain[64];
      // Emptied before the counters are looked at: a request arriving in between leaves its byte
      // in the pipe and causes one more pass, not a lost wake-up.
      while (read(wake_[0], drain, sizeof drain) > 0) {
      }
      std::lock_guard lock(mutex_);
      if (silencesDone_.load() < silencesAsked_) {
        silenced_ = 0;
        for (auto& p : pairs) {
          if (!Chosen(silenceTarget_, p->subscriber)) continue;
          for (int i = 0; i < 2; ++i) {
            const bool fromUpstream = i == 1;
            // With kToClient only side 1, the upstream, matches, so the client stops receiving
            // while its own bytes still go up.
            if (silenceDirection_ == Direction::kBoth || (silenceDirection_ == Direction::kToClient) == fromUpstream) {
              p->mute[i] = true;
              p->held[i].clear();
            }
          }
          ++silenced_;
        }
        silencesDone_ = silencesAsked_;
        cutDone_.notify_all();
      }
      if (cutsDone_.load() < cutsAsked_) {
        // Everything in flight goes with the connections.
        cut_ = 0;
        // Walks backwards so that an erase does not shift the pairs still to be visited.
        for (std::size_t k = pairs.size(); k-- > 0;) {
          if (!Chosen(cutTarget_, pairs[k]->subscriber)) continue;
          closePair(*pairs[k], true);
          pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(k));
          ++cut_;
        }
        open_ = static_cast<int>(pairs.size());
        // Counts requests, not connections: with 5 asked and 3 done it adds 2, which is why it
        // comes before cutsDone_ is updated.
        cuts_ += cutsAsked_ - cutsDone_.load();
        cutsDone_ = cutsAsked_;
        cutDone_.notify_all();
        // The erased pairs no longer line up with the entries in fds, so the poll set must be
        // rebuilt before it is used.
        continue;
      }
    }

    std::vector<bool> broken(pairs.size(), false);
    std::vector<bool> refused(pairs.size(), false);
    const bool refuseVersioned = refuseVersioned_.load();
    for (std::size_t k = 0; k < pairs.size(); ++k)
      for (int i = 0; i < 2; ++i) {
        // Entries 0 and 1 are the listener and the wake pipe; pair 2's upstream side, for example,
        // is entry 2 + 4 + 1 = 7.
        const pollfd& f = fds[2 + 2 * k + static_cast<std::size_t>(i)];
        Pair& p = *pairs[k];
        bool refusedNow = false;
        if ((f.revents & POLLIN) && !ReadSide(p, i, refuseVersioned, refusedNow)) broken[k] = true;
        if (refusedNow) refused[k] = true;
        // While POLLIN is also set, the remaining bytes are read first and the end is noticed by a
        // later read.
        if ((f.revents & (POLLHUP | POLLERR)) && !(f.revents & POLLIN)) broken[k] = true;
        if ((f.revents & POLLOUT) && !WriteSide(p, i)) broken[k] = true;
      }
    for (std::size_t k = pairs.size(); k-- > 0;)
      if (broken[k]) {
        closePair(*pairs[k], refused[k]);
        if (refused[k]) ++refused_;
        pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(k));
      }
    open_ = static_cast<int>(pairs.size());

    if (fds[0].revents & POLLIN) {
      // Takes every waiting client until the non-blocking listener has none left; new pairs are
      // first polled on the next pass.
      for (;;) {
        int accepted = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (accepted < 0) break;
        int upstream = ConnectUpstream(upstreamHost_, upstreamPort_);
        if (upstream < 0) {
          Reset(accepted);
          continue;
        }
        auto pair = std::make_unique<Pair>();
        pair->fd[0] = accepted;
        pair->fd[1] = upstream;
        pairs.push_back(std::move(pair));
        open_ = static_cast<int>(pairs.size());
        ++connections_;
      }
    }
  }
  for (auto& p : pairs) closePair(*p, false);
  open_ = 0;
}

}  // namespace norvex::test
