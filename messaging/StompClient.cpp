/*
 * Runs one STOMP connection over a non-blocking TCP socket, with poll supplying the time bounds.
 * Connect and ConnectVersion11 go through Handshake, which opens the socket, sends the CONNECT
 * frame and waits for the answer; the other operations need that done first. Outgoing frames are
 * encoded whole into a string and leave through WriteFrames, while ReadSome feeds incoming bytes
 * to decoder_, from which the receiving methods take frames. Two fields hold the state: connected_
 * says that writing is allowed, and fd_ that there is a socket to read. They part after a failed
 * write, when connected_ is false but fd_ stays open so that earlier answers can still be read.
 */
#include "messaging/StompClient.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/Win1252.h"

namespace norvex {

namespace {

using Clock = std::chrono::steady_clock;

// Rounded up, so that a wait of 1 ms does wait.
int RemainingMs(Clock::time_point deadline) {
  // With 0.3 ms left this gives 1. A deadline already passed gives 0 and not a negative number,
  // which poll would take as a wait without end.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

Clock::time_point After(int ms) { return Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms); }

std::string ErrnoText(int error) { return std::strerror(error); }

// The largest TCP segment either side of a connection sends. On the loopback
// interface a segment may otherwise be 64 KiB, more than a broker with a
// fixed receive buffer of 128 KiB (ActiveMQ's own) ever offers as its window:
// with more than that window queued, the sender then holds it all until the
// window probe, 200 ms or more later, each time the broker fell behind. On a
// network the path's own segments are far smaller, and this changes nothing.
constexpr int kMaxSegmentBytes = 16 * 1024;

// Header texts between the program (Windows-1252) and the wire (UTF-8).
StompFrame ToWire(const StompFrame& frame) {
  StompFrame wire;
  wire.command = frame.command;
  wire.headers.reserve(frame.headers.size());
  for (const StompHeader& h : frame.headers) wire.headers.push_back({Win1252ToUtf8(h.name), Win1252ToUtf8(h.value)});
  wire.body = frame.body;
  return wire;
}

StompFrame FromWire(StompFrame wire) {
  for (StompHeader& h : wire.headers) {
    h.name = Utf8ToWin1252(h.name);
    h.value = Utf8ToWin1252(h.value);
  }
  return wire;
}

// Takes the frame as it came from the wire and converts the text itself; a frame already through
// FromWire would be converted twice.
std::string ErrorText(const StompFrame& wireFrame) {
  std::string message = wireFrame.Header("message");
  return Utf8ToWin1252(message.empty() ? wireFrame.body : message);
}

}  // namespace

StompClient::StompClient(StompTimeouts timeouts) : timeouts_(timeouts) {}

StompClient::~StompClient() { Disconnect(); }

std::string StompClient::Describe() const { return host_ + ":" + std::to_string(port_); }

std::vector<ResolvedAddress> LookUpAddresses(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The port is passed as digits, so no service name is looked up.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
  if (rc != 0) throw EStompError("Cannot resolve the broker host \"" + host + "\": " + gai_strerror(rc));
  std::vector<ResolvedAddress> addresses;
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    // Keeps the memcpy below within the sockaddr_storage it fills.
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    ResolvedAddress address;
    address.family = a->ai_family;
    address.socktype = a->ai_socktype;
    address.protocol = a->ai_protocol;
    // Copied by value, because freeaddrinfo releases the whole list before the addresses are used.
    std::memcpy(&address.address, a->ai_addr, a->ai_addrlen);
    address.length = a->ai_addrlen;
    addresses.push_back(address);
  }
  freeaddrinfo(list);
  return addresses;
}

std::vector<ResolvedAddress> ResolveWithin(const std::string& host, int port, int waitMs,
                                           const AddressLookup& lookup) {
  // Serves only as room for the parse: in6_addr holds the 16 bytes of an IPv6 address and so also
  // the 4 of an IPv4 one. The parsed value is not used; success alone shows that the host is
  // numeric and the lookup needs no helper thread.
  in6_addr numeric;
  if (inet_pton(AF_INET, host.c_str(), &numeric) == 1 || inet_pton(AF_INET6, host.c_str(), &numeric) == 1)
    return lookup(host, port);

  // What the helper thread hands back; it outlives a caller that gave up.
  struct Lookup {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::vector<ResolvedAddress> addresses;
    std::exception_ptr error;
  };
  auto state = std::make_shared<Lookup>();
  try {
    // Everything is captured by value, since the detached thread may still run after this function
    // has returned and its arguments are gone. The shared state lives until the last of the two
    // lets go of it.
    std::thread([state, lookup, host, port] {
      std::vector<ResolvedAddress> addresses;
      std::exception_ptr error;
      try {
        addresses = lookup(host, port);
      } catch (...) {
        // An exception leaving the thread's function would end the process, so it is carried to
        // the waiting caller and raised there.
        error = std::current_exception();
      }
      // Locked only once the lookup is over. Holding the mutex during the lookup would keep the
      // caller from returning when its wait runs out, as wait_for must take the mutex again first.
      std::lock_guard lock(state->mutex);
      state->addresses = std::move(addresses);
      state->error = error;
      state->finished = true;
      state->done.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    throw EStompError("Cannot resolve the broker host \"" + host + "\": " + e.what());
  }
  std::unique_lock lock(state->mutex);
  // The predicate is tested before waiting, so a lookup that finished before the caller got here
  // is not missed.
  if (!state->done.wait_for(lock, std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs),
                            [&] { return state->finished; }))
    throw EStompError("Cannot resolve the broker host \"" + host + "\" within " + std::to_string(waitMs) + " ms");
  if (state->error) std::rethrow_exception(state->error);
  return std::move(state->addresses);
}

void StompClient::Open(const std::string& host, int port) {
  // The lookup and the connection share one bound.
  auto deadline = After(timeouts_.connectMs);
  const std::vector<ResolvedAddress> addresses = ResolveWithin(host, port, timeouts_.connectMs, lookup_);
  std::string failure = "no address";
  int fd = -1;
  // The addresses are tried in the order given until one connects. All share the deadline: with
  // 5000 ms in total and 2000 spent on the lookup, 3000 remain for every attempt together. When
  // none connects, failure holds the reason of the last one, or "no address" for an empty list.
  for (auto a = addresses.begin(); a != addresses.end() && fd < 0; ++a) {
    // Non-blocking, so that connect returns at once with EINPROGRESS and the poll below can bound
    // it. SOCK_CLOEXEC keeps the descriptor out of programs this process may start.
    int candidate = socket(a->family, a->socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->protocol);
    if (candidate < 0) {
      failure = ErrnoText(errno);
      continue;
    }
    // Before the connection is made: the size offered to the broker is
    // fixed by the opening segment.
    setsockopt(candidate, IPPROTO_TCP, TCP_MAXSEG, &kMaxSegmentBytes, sizeof kMaxSegmentBytes);
    int error = 0;
    if (connect(candidate, reinterpret_cast<const sockaddr*>(&a->address), a->length) != 0) {
      error = errno;
      if (error == EINPROGRESS) {
        pollfd p{candidate, POLLOUT, 0};
        int ready;
        do {
          ready = poll(&p, 1, RemainingMs(deadline));
        } while (ready < 0 && errno == EINTR);
        if (ready == 0) {
          error = ETIMEDOUT;
        } else if (ready < 0) {
          error = errno;
        } else {
          // The socket becomes writable when the attempt ends either way; SO_ERROR tells which,
          // with 0 for a connection made.
          socklen_t size = sizeof error;
          if (getsockopt(candidate, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
        }
      }
    }
    if (error == 0) {
      fd = candidate;
    } else {
      failure = ErrnoText(error);
      close(candidate);
    }
  }
  if (fd < 0) throw EStompError("Cannot connect to the broker at " + Describe() + ": " + failure);

  // Lets the system notice a broker host that vanished without closing
  // (powered off, or state lost on the way): after 10 s without traffic a
  // probe every 5 s, and the third unanswered one ends the connection.
  int on = 1, idle = 10, interval = 5, count = 3;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  // Every frame goes out in one send: without this a small frame behind one
  // not yet acknowledged waits for the broker's delayed acknowledgement
  // (some 40 ms), which at one message in flight paces the whole road.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // fd_ is set only for a finished connection, and under the lock because Connected() and Abort()
  // may read it from another thread.
  std::lock_guard lock(socketMutex_);
  fd_ = fd;
}

void StompClient::CloseSocket() noexcept {
  {
    // Closing and clearing fd_ are one step for other threads. Otherwise Connected() or Abort()
    // could act on a descriptor number the system has already given to something else.
    std::lock_guard lock(socketMutex_);
    connected_ = false;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // Half a frame or a remembered ERROR from this connection must not run into the next one. Frames
  // decoded but not yet taken are lost here, which is why the receiving methods empty the decoder
  // before they read again.
  decoder_.Reset();
  unnamedError_.clear();
}

void StompClient::Connect(const std::string& host, int port, const std::string& login,
                          const std::string& passcode) {
  Handshake(host, port, {"CONNECT", {{"login", login}, {"passcode", passcode}}, {}}, false);
}

bool StompClient::ConnectVersion11(const std::string& host, int port, const std::string& login,
                                   const std::string& passcode, const std::string& clientId) {
  StompFrame connect{"CONNECT",
                     {{"accept-version", "1.1"},
                      {"host", host},
                      {"heart-beat", "0,0"},
                      {"login", login},
                      {"passcode", passcode}},
                     {}};
  if (!clientId.empty()) connect.headers.push_back({"client-id", clientId});
  return Handshake(host, port, connect, true);
}

bool StompClient::Handshake(const std::string& host, int port, const StompFrame& connect, bool refusalIsFalse) {
  // Ends the earlier connection while host_ and port_ still name it. They are then set before
  // anything can fail, so that Describe names the new broker in the errors.
  Disconnect();
  host_ = host;
  port_ = port;
  session_.clear();
  if (port <= 0 || port > 65535) throw EStompError("Invalid broker port " + std::to_string(port));
  // Outside the try block because Open leaves fd_ unset when it raises; from here on, any failure
  // has a socket to close.
  Open(host, port);
  try {
    SendFrame(connect);
    auto deadline = After(timeouts_.connectedMs);
    for (;;) {
      // Frames already decoded are looked at before the deadline, so an answer that came in with
      // the last read still counts. Frames other than CONNECTED and ERROR are passed over.
      while (std::optional<StompFrame> frame = decoder_.Next()) {
        if (frame->command == "CONNECTED") {
          session_ = Utf8ToWin1252(frame->Header("session"));
          connected_ = true;
          return true;
        }
        if (frame->command == "ERROR") {
          if (refusalIsFalse) {
            CloseSocket();
            return false;
          }
          throw EStompError("The broker at " + Describe() + " refused the connection: " + ErrorText(*frame));
        }
      }
      int remaining = RemainingMs(deadline);
      if (remaining == 0)
        throw EStompError("No CONNECTED from the broker at " + Describe() + " within " +
                          std::to_string(timeouts_.connectedMs) + " ms");
      ReadSome(remaining);
    }
  } catch (...) {
    CloseSocket();
    throw;
  }
}

bool StompClient::Connected() {
  if (!connected_) return false;
  std::lock_guard lock(socketMutex_);
  if (fd_ < 0) return false;
  // A poll of 0 ms only looks. Data waiting to be read is no sign of an end; a hang-up or error
  // is. Only connected_ changes then: the socket stays open, so the owning thread can still read
  // what arrived before the end.
  pollfd p{fd_, POLLIN | POLLRDHUP, 0};
  if (poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) connected_ = false;
  return connected_;
}

void StompClient::WriteAll(const std::string& bytes, int stallMs) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // send may take only part: of 100000 bytes it may accept 60000, and the next round offers the
    // remaining 40000. MSG_NOSIGNAL turns a write to a closed connection into the error EPIPE
    // instead of a SIGPIPE, which by default ends the process.
    ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    int error = errno;
    if (n < 0 && error == EINTR) continue;
    if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK)) {
      pollfd p{fd_, POLLOUT, 0};
      // The bound applies to each wait for room and not to the whole write, so a slow broker that
      // keeps taking bytes may use far more than stallMs in total. After any other outcome of the
      // poll, the next send reports the actual error.
      int ready = poll(&p, 1, stallMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) throw EStompError("Send to the broker at " + Describe() + " stalled for " + std::to_string(stallMs) + " ms");
      if (ready < 0) throw EStompError("Send to the broker at " + Describe() + " failed: " + ErrnoText(errno));
      continue;
    }
    throw EStompError("Send to the broker at " + Describe() + " failed: " + ErrnoText(n < 0 ? error : EPIPE));
  }
}

void StompClient::SendFrame(const StompFrame& frame) {
  // Tests fd_ and not connected_, because Handshake sends the CONNECT frame through here while
  // connected_ is still false. The other callers test connected_ themselves.
  if (fd_ < 0) throw EStompError("Not connected to the broker at " + Describe());
  WriteFrames(EncodeStompFrame(ToWire(frame)));  // a frame refused here leaves the stream intact
}

void StompClient::Subscribe(const std::string& destination) {
  if (!connected_) throw EStompError("Not connected to the broker at " + Describe());
  SendFrame({"SUBSCRIBE", {{"destination", destination}, {"ack", "auto"}}, {}});
}

void StompClient::SubscribeClientAck(const std::string& destination) {
  if (!connected_) throw EStompError("Not connected to the broker at " + Describe());
  SendFrame({"SUBSCRIBE", {{"destination", destination}, {"ack", "client"}}, {}});
}

void StompClient::Ack(const std::string& messageId) {
  if (!connected_) throw EStompError("Not connected to the broker at " + Describe());
  SendFrame({"ACK", {{"message-id", messageId}}, {}});
}

void StompClient::Send(const std::string& destination, const std::string& body, const StompHeaders& headers) {
  if (!connected_ || fd_ < 0) throw EStompError("Not connected to the broker at " + Describe());
  std::string bytes;
  // The entry only points to the arguments, which outlive this call; nullptr leaves out the
  // "transaction" header.
  AppendSends(bytes, {{&destination, &headers, &body}}, nullptr);
  WriteFrames(bytes);
}

void StompClient::AppendSends(std::string& bytes, const std::vector<StompOutgoing>& frames,
                              const std::string* transaction) {
  StompHeaders wire;
  for (const StompOutgoing& frame : frames) {
    wire.clear();
    wire.push_back({"destination", Win1252ToUtf8(*frame.destination)});
    for (const StompHeader& h : *frame.headers) wire.push_back({Win1252ToUtf8(h.name), Win1252ToUtf8(h.value)});
    // Already in UTF-8: SendTransaction converts the name once and uses the same bytes in BEGIN,
    // each SEND and COMMIT. Converting it here again would spoil names with characters beyond
    // ASCII.
    if (transaction != nullptr) wire.push_back({"transaction", *transaction});
    // A frame refused here leaves the stream intact: nothing is written yet.
    AppendStompFrame(bytes, "SEND", wire, frame.body != nullptr ? std::string_view(*frame.body) : std::string_view());
  }
}

void StompClient::WriteFrames(const std::string& bytes) {
  try {
    WriteAll(bytes, timeouts_.sendMs);
  } catch (...) {
    // The stream may hold half a frame: nothing more is written on it. What
    // the broker sent before stays readable until the socket is closed.
    std::lock_guard lock(socketMutex_);
    connected_ = false;
    if (fd_ >= 0) shutdown(fd_, SHUT_WR);
    throw;
  }
}

void StompClient::SendTransaction(const std::string& transaction, const std::vector<StompOutgoing>& frames,
                                  const std::string& receipt, const std::string& ack) {
  if (!connected_ || fd_ < 0) throw EStompError("Not connected to the broker at " + Describe());
  const std::string id = Win1252ToUtf8(transaction);
  std::string bytes;
  // Carries no "transaction" header, so the acknowledgement stands outside the transaction that
  // follows it.
  if (!ack.empty()) AppendStompFrame(bytes, "ACK", {{"message-id", Win1252ToUtf8(ack)}}, {});
  AppendStompFrame(bytes, "BEGIN", {{"transaction", id}}, {});
  AppendSends(bytes, frames, &id);
  // Only the COMMIT asks for a receipt, so one answer covers all the SENDs.
  AppendStompFrame(bytes, "COMMIT", {{"transaction", id}, {"receipt", Win1252ToUtf8(receipt)}}, {});
  WriteFrames(bytes);
}

bool StompClient::ReadSome(int waitMs, int wakeFd, bool* woken) {
  pollfd p[2] = {{fd_, POLLIN, 0}, {wakeFd, POLLIN, 0}};
  int ready = poll(p, wakeFd >= 0 ? 2 : 1, waitMs);
  if (ready == 0 || (ready < 0 && errno == EINTR)) return false;
  // Something is ready and it is not the socket, so it is wakeFd. When both are ready the socket
  // is read and woken stays false; wakeFd, still readable, ends a later wait.
  if (ready > 0 && p[0].revents == 0) {
    if (woken != nullptr) *woken = true;
    return false;
  }
  if (ready < 0) {
    // Kept before CloseSocket, whose own calls may change errno.
    int error = errno;
    CloseSocket();
    throw EStompError("Receive from the broker at " + Describe() + " failed: " + ErrnoText(error));
  }
  // One call reads at most 64 KiB; the rest waits in the socket for the next call.
  char buffer[64 * 1024];
  ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
  if (n > 0) {
    decoder_.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    return true;
  }
  int error = errno;
  // Readiness that came to nothing is no failure; the caller goes on waiting until its deadline.
  if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK || error == EINTR)) return false;
  CloseSocket();
  if (n == 0) throw EStompError("The broker at " + Describe() + " closed the connection");
  throw EStompError("Receive from the broker at " + Describe() + " failed: " + ErrnoText(error));
}

std::optional<StompFrame> StompClient::NextFrame() {
  try {
    return decoder_.Next();
  } catch (...) {
    CloseSocket();
    throw;
  }
}

std::optional<StompFrame> StompClient::Receive(int waitMs) {
  if (fd_ < 0) throw EStompError("Not connected to the broker at " + Describe());
  auto deadline = After(waitMs);
  bool waited = false;
  for (;;) {
    if (std::optional<StompFrame> frame = NextFrame()) {
      if (frame->command == "MESSAGE" || frame->command == "RECEIPT") return FromWire(std::move(*frame));
      if (frame->command == "ERROR" && errorHandler_) errorHandler_(ErrorText(*frame));
      continue;
    }
    int remaining = RemainingMs(deadline);
    // Together with waited this makes even a wait of 0 look at the socket once: the first round
    // reads with 0 ms, the decoder is asked again, and only then does the call return empty.
    // Without it, Receive(0) would never read.
    if (remaining == 0 && waited) return std::nullopt;
    waited = true;
    ReadSome(remaining);
  }
}

void StompClient::RequestReceipt(const std::string& id) {
  if (!connected_) throw EStompError("Not connected to the broker at " + Describe());
  // The id names both the transaction and the receipt, so the RECEIPT that Receive returns can be
  // matched to this request.
  SendFrame({"BEGIN", {{"transaction", id}}, {}});
  SendFrame({"ABORT", {{"transaction", id}, {"receipt", id}}, {}});
}

std::vector<StompReceipt> StompClient::ReceiveReceipts(int waitMs, int wakeFd, std::vector<StompFrame>* messages) {
  if (fd_ < 0) throw EStompError("Not connected to the broker at " + Describe());
  auto deadline = After(waitMs);
  bool waited = false;
  std::vector<StompReceipt> receipts;
  int taken = 0;  // MESSAGE frames handed over
  for (;;) {
    if (std::optional<StompFrame> frame = NextFrame()) {
      if (frame->command == "RECEIPT") {
        receipts.push_back({Utf8ToWin1252(frame->Header("receipt-id")), false, {}});
        // An answer that succeeded closes the matter: an ERROR remembered before it must not
        // become the reason of a later refusal.
        unnamedError_.clear();
      } else if (frame->command == "ERROR") {
        const std::string message = ErrorText(*frame);
        if (const StompHeader* id = frame->Find("receipt-id")) {
          // A SEND refused inside a transaction has an ERROR of its own,
          // without receipt-id, and its COMMIT is refused next: the refusal
          // keeps the first one's reason.
          receipts.push_back({Utf8ToWin1252(id->value), true, unnamedError_.empty() ? message : unnamedError_});
          unnamedError_.clear();
        } else if (unnamedError_.empty()) {
          unnamedError_ = message;
        }
        if (errorHandler_) errorHandler_(message);
      } else if (frame->command == "MESSAGE" && messages != nullptr) {
        messages->push_back(FromWire(std::move(*frame)));
        // Counted apart, because the caller's list may already hold messages from earlier calls
        // and its size says nothing about this one.
        ++taken;
      }
      continue;
    }
    // Everything decoded so far is taken; more is only waited for while none came.
    if (!receipts.empty() || taken > 0) return receipts;
    int remaining = RemainingMs(deadline);
    if (remaining == 0 && waited) return receipts;
    waited = true;
    bool woken = false;
    ReadSome(remaining, wakeFd, &woken);
    if (woken) return receipts;
  }
}

std::vector<StompFrame> StompClient::Browse(const std::string& destination, int waitMs) {
  if (!connected_) throw EStompError("Not connected to the broker at " + Describe());
  SendFrame({"SUBSCRIBE", {{"destination", destination}, {"id", "1"}, {"browser", "true"}}, {}});
  // Bounds the whole browse; messages arriving do not extend it. When the time runs out or the
  // broker refuses, the messages gathered so far are dropped with the exception.
  auto deadline = After(waitMs);
  std::vector<StompFrame> messages;
  for (;;) {
    while (std::optional<StompFrame> frame = NextFrame()) {
      if (frame->command == "ERROR")
        throw EStompError("The broker at " + Describe() + " refused the browse of " + destination + ": " +
                          ErrorText(*frame));
      if (frame->command != "MESSAGE") continue;
      // The closing frame is a mark and not a message of the queue, so it is left out of the
      // result. An empty queue gives an empty list.
      if (frame->Header("browser") == "end") return messages;
      messages.push_back(FromWire(std::move(*frame)));
    }
    int remaining = RemainingMs(deadline);
    if (remaining == 0)
      throw EStompError("The browse of " + destination + " at " + Describe() + " did not end within " +
                        std::to_string(waitMs) + " ms");
    ReadSome(remaining);
  }
}

void StompClient::Disconnect() noexcept {
  if (fd_ < 0) return;
  // After a failed write or an Abort this is false and no DISCONNECT is sent, since the stream may
  // end in half a frame.
  if (connected_) {
    try {
      // The length is given because the text holds the NUL that ends the frame: 10 letters, 2 line
      // feeds and the NUL make 13. Built without it, the string would stop before the NUL. The
      // stall bound is 1000 ms instead of sendMs, to keep closing short.
      WriteAll(std::string("DISCONNECT\n\n\0", 13), 1000);
    } catch (...) {
      // Best effort: the connection is closed below in any case.
    }
  }
  CloseSocket();
}

void StompClient::Abort() noexcept {
  std::lock_guard lock(socketMutex_);
  connected_ = false;
  // Shuts down without closing, so the descriptor stays valid for the owning thread, which may be
  // inside poll or send with it. That thread wakes, meets the end of the connection and closes the
  // socket itself; fd_ is left set for that.
  if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
}

}  // namespace norvex
