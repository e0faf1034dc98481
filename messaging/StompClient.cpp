#include "messaging/StompClient.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/Win1252.h"

namespace norvex {

namespace {

using Clock = std::chrono::steady_clock;

// Rounded up, so that a wait of 1 ms does wait.
int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

Clock::time_point After(int ms) { return Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms); }

std::string ErrnoText(int error) { return std::strerror(error); }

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

std::string ErrorText(const StompFrame& wireFrame) {
  std::string message = wireFrame.Header("message");
  return Utf8ToWin1252(message.empty() ? wireFrame.body : message);
}

}  // namespace

StompClient::StompClient(StompTimeouts timeouts) : timeouts_(timeouts) {}

StompClient::~StompClient() { Disconnect(); }

std::string StompClient::Describe() const { return host_ + ":" + std::to_string(port_); }

void StompClient::Open(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* addresses = nullptr;
  int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &addresses);
  if (rc != 0) throw EStompError("Cannot resolve the broker host \"" + host + "\": " + gai_strerror(rc));

  auto deadline = After(timeouts_.connectMs);
  std::string failure = "no address";
  int fd = -1;
  for (addrinfo* a = addresses; a != nullptr && fd < 0; a = a->ai_next) {
    int candidate = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (candidate < 0) {
      failure = ErrnoText(errno);
      continue;
    }
    int error = 0;
    if (connect(candidate, a->ai_addr, a->ai_addrlen) != 0) {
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
  freeaddrinfo(addresses);
  if (fd < 0) throw EStompError("Cannot connect to the broker at " + Describe() + ": " + failure);

  // Lets the system notice a broker that vanished without closing.
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  std::lock_guard lock(socketMutex_);
  fd_ = fd;
}

void StompClient::CloseSocket() noexcept {
  {
    std::lock_guard lock(socketMutex_);
    connected_ = false;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  decoder_.Reset();
}

void StompClient::Connect(const std::string& host, int port, const std::string& login,
                          const std::string& passcode) {
  Disconnect();
  host_ = host;
  port_ = port;
  if (port <= 0 || port > 65535) throw EStompError("Invalid broker port " + std::to_string(port));
  Open(host, port);
  try {
    SendFrame({"CONNECT", {{"login", login}, {"passcode", passcode}}, {}});
    auto deadline = After(timeouts_.connectedMs);
    for (;;) {
      while (std::optional<StompFrame> frame = decoder_.Next()) {
        if (frame->command == "CONNECTED") {
          connected_ = true;
          return;
        }
        if (frame->command == "ERROR")
          throw EStompError("The broker at " + Describe() + " refused the connection: " + ErrorText(*frame));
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
  pollfd p{fd_, POLLIN | POLLRDHUP, 0};
  if (poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) connected_ = false;
  return connected_;
}

void StompClient::WriteAll(const std::string& bytes, int stallMs) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    int error = errno;
    if (n < 0 && error == EINTR) continue;
    if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK)) {
      pollfd p{fd_, POLLOUT, 0};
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
  if (fd_ < 0) throw EStompError("Not connected to the broker at " + Describe());
  std::string bytes = EncodeStompFrame(ToWire(frame));  // a frame refused here leaves the stream intact
  try {
    WriteAll(bytes, timeouts_.sendMs);
  } catch (...) {
    CloseSocket();
    throw;
  }
}

void StompClient::Subscribe(const std::string& destination) {
  if (!connected_) throw EStompError("Not connected to the broker at " + Describe());
  SendFrame({"SUBSCRIBE", {{"destination", destination}, {"ack", "auto"}}, {}});
}

void StompClient::Send(const std::string& destination, const std::string& body, const StompHeaders& headers) {
  if (!connected_) throw EStompError("Not connected to the broker at " + Describe());
  StompFrame frame{"SEND", {}, body};
  frame.headers.reserve(headers.size() + 1);
  frame.headers.push_back({"destination", destination});
  frame.headers.insert(frame.headers.end(), headers.begin(), headers.end());
  SendFrame(frame);
}

bool StompClient::ReadSome(int waitMs) {
  pollfd p{fd_, POLLIN, 0};
  int ready = poll(&p, 1, waitMs);
  if (ready == 0 || (ready < 0 && errno == EINTR)) return false;
  if (ready < 0) {
    int error = errno;
    CloseSocket();
    throw EStompError("Receive from the broker at " + Describe() + " failed: " + ErrnoText(error));
  }
  char buffer[64 * 1024];
  ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
  if (n > 0) {
    decoder_.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    return true;
  }
  int error = errno;
  if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK || error == EINTR)) return false;
  CloseSocket();
  if (n == 0) throw EStompError("The broker at " + Describe() + " closed the connection");
  throw EStompError("Receive from the broker at " + Describe() + " failed: " + ErrnoText(error));
}

std::optional<StompFrame> StompClient::Receive(int waitMs) {
  if (fd_ < 0) throw EStompError("Not connected to the broker at " + Describe());
  auto deadline = After(waitMs);
  bool waited = false;
  for (;;) {
    std::optional<StompFrame> frame;
    try {
      frame = decoder_.Next();
    } catch (...) {
      CloseSocket();
      throw;
    }
    if (frame) {
      if (frame->command == "MESSAGE") return FromWire(std::move(*frame));
      if (frame->command == "ERROR" && errorHandler_) errorHandler_(ErrorText(*frame));
      continue;
    }
    int remaining = RemainingMs(deadline);
    if (remaining == 0 && waited) return std::nullopt;
    waited = true;
    ReadSome(remaining);
  }
}

void StompClient::Disconnect() noexcept {
  if (fd_ < 0) return;
  if (connected_) {
    try {
      WriteAll(std::string("DISCONNECT\n\n\0", 13), 1000);
    } catch (...) {
      // Best effort: the connection is closed below in any case.
    }
  }
  CloseSocket();
}

}  // namespace norvex
