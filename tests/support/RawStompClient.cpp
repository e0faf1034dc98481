#include "RawStompClient.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace norvex::test {

namespace {

using Clock = std::chrono::steady_clock;

// The wait for the broker's CONNECTED and RECEIPT: generous, since a broker
// shared by tests running in parallel on a busy machine may be slow.
constexpr int kBrokerAnswerMs = 30000;

int Remaining(Clock::time_point deadline) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return ms < 0 ? 0 : static_cast<int>(ms);
}

// The end (one past the NUL) of the first whole frame in `data` starting at
// `start`, or npos.
std::size_t FrameEnd(const std::string& data, std::size_t start) {
  std::size_t headEnd = data.find("\n\n", start);
  std::size_t crlfEnd = data.find("\r\n\r\n", start);
  std::size_t bodyStart;
  if (headEnd == std::string::npos && crlfEnd == std::string::npos) return std::string::npos;
  if (crlfEnd != std::string::npos && (headEnd == std::string::npos || crlfEnd < headEnd))
    bodyStart = crlfEnd + 4;
  else
    bodyStart = headEnd + 2;
  std::string head = "\n" + data.substr(start, bodyStart - start);
  std::size_t cl = head.find("\ncontent-length:");
  if (cl != std::string::npos) {
    std::size_t length = std::strtoul(head.c_str() + cl + 16, nullptr, 10);
    if (data.size() < bodyStart + length + 1) return std::string::npos;
    return bodyStart + length + 1;
  }
  std::size_t nul = data.find('\0', bodyStart);
  return nul == std::string::npos ? std::string::npos : nul + 1;
}

}  // namespace

std::optional<BrokerAddress> BrokerFromEnvironment() {
  const char* port = std::getenv("NORVEX_BROKER_PORT");
  if (port == nullptr || *port == '\0') return std::nullopt;
  const char* host = std::getenv("NORVEX_BROKER_HOST");
  return BrokerAddress{host != nullptr && *host != '\0' ? host : "127.0.0.1", std::atoi(port)};
}

void BrokerTest::SetUp() {
  auto broker = BrokerFromEnvironment();
  if (!broker) GTEST_SKIP() << "NORVEX_BROKER_PORT is not set: no broker to test against";
  broker_ = *broker;
}

RawStompClient::~RawStompClient() { Close(); }

void RawStompClient::Open(const std::string& host, int port) {
  Close();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0)
    throw std::runtime_error("raw client: cannot resolve " + host);
  for (addrinfo* a = list; a != nullptr && fd_ < 0; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0)
      fd_ = fd;
    else
      close(fd);
  }
  freeaddrinfo(list);
  if (fd_ < 0) throw std::runtime_error("raw client: cannot connect to " + host + ":" + std::to_string(port));
}

void RawStompClient::Login(const BrokerAddress& broker) {
  Open(broker.host, broker.port);
  Write(std::string("CONNECT\nlogin:\npasscode:\n\n\0", 27));
  auto frame = ReadFrame(kBrokerAnswerMs);
  if (!frame || frame->rfind("CONNECTED\n", 0) != 0)
    throw std::runtime_error("raw client: no CONNECTED, got: " + frame.value_or("nothing"));
}

void RawStompClient::Subscribe(const std::string& destination) {
  Write("SUBSCRIBE\ndestination:" + destination + "\nack:auto\nreceipt:raw-sub\n\n" + std::string(1, '\0'));
  auto deadline = Clock::now() + std::chrono::milliseconds(kBrokerAnswerMs);
  for (;;) {
    auto frame = ReadFrame(Remaining(deadline));
    if (!frame) throw std::runtime_error("raw client: no RECEIPT for SUBSCRIBE " + destination);
    if (frame->rfind("RECEIPT\n", 0) == 0) return;
  }
}

void RawStompClient::Write(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error(std::string("raw client: send failed: ") + std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
}

bool RawStompClient::Fill(int waitMs) {
  pollfd p{fd_, POLLIN, 0};
  int ready = poll(&p, 1, waitMs);
  if (ready <= 0) return false;
  char chunk[65536];
  ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) throw std::runtime_error("raw client: connection ended");
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

std::optional<std::string> RawStompClient::ReadFrame(int waitMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    std::size_t start = buffer_.find_first_not_of("\r\n");
    if (start != std::string::npos) {
      std::size_t end = FrameEnd(buffer_, start);
      if (end != std::string::npos) {
        std::string frame = buffer_.substr(start, end - start);
        buffer_.erase(0, end);
        return frame;
      }
    }
    int left = Remaining(deadline);
    if (left == 0 || !Fill(left)) {
      if (Remaining(deadline) == 0) return std::nullopt;
    }
  }
}

bool RawStompClient::ClosedByPeer(int waitMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  try {
    while (Remaining(deadline) > 0) Fill(Remaining(deadline));
  } catch (const std::runtime_error&) {
    return true;
  }
  return false;
}

void RawStompClient::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  buffer_.clear();
}

std::optional<std::string> RawFrame::Header(std::string_view name) const {
  std::string prefix = std::string(name) + ":";
  for (const std::string& line : headerLines)
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  return std::nullopt;
}

RawFrame SplitRawFrame(const std::string& raw) {
  RawFrame frame;
  std::size_t pos = 0;
  bool first = true;
  for (;;) {
    std::size_t lf = raw.find('\n', pos);
    if (lf == std::string::npos) break;
    std::string line = raw.substr(pos, lf - pos);
    pos = lf + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (first) {
      frame.command = line;
      first = false;
    } else if (line.empty()) {
      break;
    } else {
      frame.headerLines.push_back(line);
    }
  }
  if (pos < raw.size()) frame.body = raw.substr(pos, raw.size() - pos - (raw.back() == '\0' ? 1 : 0));
  return frame;
}

}  // namespace norvex::test
