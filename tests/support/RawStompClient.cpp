/*
 * Connects a plain socket to a STOMP broker and cuts the bytes it receives into frames. Login and
 * Subscribe send their frames through Write and wait for the answer with ReadFrame, which copies
 * what NextFrame finds. NextFrame loops over two steps: Take cuts a frame from the buffer, and
 * Fill reads more bytes only when no whole frame is there. Both work on the same buffer and
 * offsets, so a view from Take lasts only until Fill moves or grows that buffer. In NextFrame a
 * wait that runs out gives an empty result, while a lost connection raises.
 */
#include "RawStompClient.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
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

// Held at 0 because poll takes a negative timeout as a wait without end.
int Remaining(Clock::time_point deadline) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return ms < 0 ? 0 : static_cast<int>(ms);
}

// The "content-length" header's number (0 when it holds none, as strtoul reads it).
std::size_t Length(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  // Stays 0 when from_chars finds no digits or a number too large, since it then leaves the
  // variable alone; "12x" gives 12.
  std::size_t length = 0;
  std::from_chars(text.data(), text.data() + text.size(), length);
  return length;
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
  // GTEST_SKIP returns from SetUp, so the line below runs only with a broker present.
  if (!broker) GTEST_SKIP() << "NORVEX_BROKER_PORT is not set: no broker to test against";
  broker_ = *broker;
}

RawStompClient::~RawStompClient() { Close(); }

void RawStompClient::Open(const std::string& host, int port, const RawTcpOptions& tcp) {
  Close();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0)
    throw std::runtime_error("raw client: cannot resolve " + host);
  // Tries the resolved addresses in order, for example IPv6 and then IPv4, and stops at the first
  // that connects.
  for (addrinfo* a = list; a != nullptr && fd_ < 0; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    // The segment size offered is fixed by the opening segment.
    if (tcp.maxSegment > 0) setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &tcp.maxSegment, sizeof tcp.maxSegment);
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0)
      fd_ = fd;
    else
      close(fd);
  }
  // Freed before the check below, so the list is released on the failing path too.
  freeaddrinfo(list);
  if (fd_ < 0) throw std::runtime_error("raw client: cannot connect to " + host + ":" + std::to_string(port));
  if (tcp.noDelay) {
    int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  quickAck_ = tcp.quickAck;
}

void RawStompClient::Login(const BrokerAddress& broker, const RawTcpOptions& tcp) {
  Open(broker.host, broker.port, tcp);
  // The explicit length keeps the closing NUL, which a plain C string would lose: 8 + 7 + 10 bytes
  // of lines, 1 for the empty line and 1 for the NUL make 27.
  Write(std::string("CONNECT\nlogin:\npasscode:\n\n\0", 27));
  auto frame = ReadFrame(kBrokerAnswerMs);
  if (!frame || frame->rfind("CONNECTED\n", 0) != 0)
    throw std::runtime_error("raw client: no CONNECTED, got: " + frame.value_or("nothing"));
}

void RawStompClient::Subscribe(const std::string& destination) {
  Write("SUBSCRIBE\ndestination:" + destination + "\nack:auto\nreceipt:raw-sub\n\n" + std::string(1, '\0'));
  auto deadline = Clock::now() + std::chrono::milliseconds(kBrokerAnswerMs);
  for (;;) {
    // Other frames that arrive before the RECEIPT are dropped, and all share one deadline, so a
    // steady flow of them cannot prolong the wait.
    auto frame = ReadFrame(Remaining(deadline));
    if (!frame) throw std::runtime_error("raw client: no RECEIPT for SUBSCRIBE " + destination);
    if (frame->rfind("RECEIPT\n", 0) == 0) return;
  }
}

void RawStompClient::Write(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // connection into an error instead of a SIGPIPE that would end the process.
    ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error(std::string("raw client: send failed: ") + std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
}

bool RawStompClient::Fill(int waitMs) {
  pollfd p{fd_, POLLIN, 0};
  int ready = poll(&p, 1, waitMs);
  // An interrupted poll also counts as nothing received; NextFrame polls again while time is left.
  if (ready <= 0) return false;
  // At least this much room for each read: what is taken goes first, then
  // the buffer grows (a frame larger than it).
  constexpr std::size_t kRead = 65536;
  if (start_ == end_) start_ = end_ = 0;
  if (buffer_.size() - end_ < kRead && start_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  // An empty buffer grows to 65536 bytes; one of 131072 with 100000 unread bytes doubles to
  // 262144. Doubling keeps the copying rare when a large frame arrives in pieces.
  if (buffer_.size() - end_ < kRead) buffer_.resize(std::max(2 * buffer_.size(), end_ + kRead));
  ssize_t n = recv(fd_, buffer_.data() + end_, buffer_.size() - end_, 0);
  if (n < 0 && errno == EINTR) return true;
  // Zero is the peer's orderly close, a negative result a reset or other error; ClosedByPeer
  // relies on both raising here.
  if (n <= 0) throw std::runtime_error("raw client: connection ended");
  end_ += static_cast<std::size_t>(n);
  if (quickAck_) {
    int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
  }
  return true;
}

std::optional<RawFrameView> RawStompClient::Take() {
  while (start_ < end_ && (buffer_[start_] == '\n' || buffer_[start_] == '\r')) ++start_;
  // All offsets below count from the frame's first byte, not from the start of the buffer. Leaving
  // early for an incomplete frame keeps its bytes for the next call.
  const std::string_view data(buffer_.data() + start_, end_ - start_);
  const std::size_t lf = data.find("\n\n");
  const std::size_t crlf = data.find("\r\n\r\n");
  if (lf == std::string_view::npos && crlf == std::string_view::npos) return std::nullopt;
  // The header block ends with its last line end; the body follows the empty line.
  std::size_t headEnd, bodyStart;
  // The earlier empty line wins, as the body may contain the other kind. In
  // "MESSAGE\r\na:1\r\n\r\n" crlf is 12, so the headers end at 14 and the body starts at 16.
  if (crlf != std::string_view::npos && (lf == std::string_view::npos || crlf < lf)) {
    headEnd = crlf + 2;
    bodyStart = crlf + 4;
  } else {
    headEnd = lf + 1;
    bodyStart = lf + 2;
  }
  RawFrameView frame;
  const std::size_t commandEnd = data.find('\n');
  frame.command = data.substr(0, commandEnd);
  if (!frame.command.empty() && frame.command.back() == '\r') frame.command.remove_suffix(1);
  // A frame without headers has commandEnd + 1 equal to headEnd, and the view stays empty.
  if (commandEnd + 1 < headEnd) frame.headers = data.substr(commandEnd + 1, headEnd - commandEnd - 1);
  std::size_t end;
  if (std::optional<std::string_view> header = frame.Header("content-length")) {
    const std::size_t length = Length(*header);
    // The extra byte is the closing NUL: with the body at 16 and a length of 5, 22 bytes must be
    // there. Counting instead of searching lets the body hold NULs.
    if (data.size() < bodyStart + length + 1) return std::nullopt;
    end = bodyStart + length + 1;
  } else {
    const std::size_t nul = data.find('\0', bodyStart);
    if (nul == std::string_view::npos) return std::nullopt;
    end = nul + 1;
  }
  frame.raw = data.substr(0, end);
  frame.body = data.substr(bodyStart, end - 1 - bodyStart);
  // Only the offset moves; the bytes stay in place, which keeps the returned views usable.
  start_ += end;
  return frame;
}

std::optional<std::string> RawStompClient::ReadFrame(int waitMs) {
  std::optional<RawFrameView> frame = NextFrame(waitMs);
  if (!frame) return std::nullopt;
  return std::string(frame->raw);
}

std::optional<RawFrameView> RawStompClient::NextFrame(int waitMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    if (std::optional<RawFrameView> frame = Take()) return frame;
    // At no time left still one look at what the socket holds.
    if (!Fill(Remaining(deadline)) && Remaining(deadline) == 0) return std::nullopt;
  }
}

// Bytes that arrive during the wait stay in the buffer, so frames among them can still be read
// afterwards.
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
  quickAck_ = false;
  buffer_.clear();
  start_ = end_ = 0;
}

std::optional<std::string_view> RawFrameView::Header(std::string_view name) const {
  std::size_t pos = 0;
  while (pos < headers.size()) {
    std::size_t end = headers.find('\n', pos);
    if (end == std::string_view::npos) end = headers.size();
    std::string_view line = headers.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The colon must follow the name directly, so "id" does not match "id2:7"; the size check
    // keeps that index inside the line.
    if (line.size() > name.size() && line.substr(0, name.size()) == name && line[name.size()] == ':')
      return line.substr(name.size() + 1);
    pos = end + 1;
  }
  return std::nullopt;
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
  // For "SEND\na:1\n\nhi" plus NUL, pos is 10 of 13 bytes, which leaves the 2 bytes "hi". A last
  // byte that is not NUL is kept.
  if (pos < raw.size()) frame.body = raw.substr(pos, raw.size() - pos - (raw.back() == '\0' ? 1 : 0));
  return frame;
}

}  // namespace norvex::test
