#pragma once

// A STOMP peer for the integration tests and the benchmarks that shares no
// code with the program's client: a plain socket that writes bytes exactly
// as given and reads frames as raw bytes, so tests can check frames byte for
// byte, and a benchmark can read them in place at the broker's rate.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvex::test {

// The broker the test script started: NORVEX_BROKER_HOST (127.0.0.1 when
// unset) and NORVEX_BROKER_PORT; nothing when the port is unset.
struct BrokerAddress {
  std::string host;
  int port = 0;
};
std::optional<BrokerAddress> BrokerFromEnvironment();

// Base of the tests that need the broker: they are skipped when none is
// configured.
class BrokerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  BrokerAddress broker_;
};

// What a connection asks of TCP; by default nothing, the system's choices.
struct RawTcpOptions {
  int maxSegment = 0;     // TCP_MAXSEG, set before connecting (0: the system's)
  bool noDelay = false;   // TCP_NODELAY
  bool quickAck = false;  // TCP_QUICKACK, set again after every read (the system leaves it by itself)
};

// A frame read in place: views into the client's buffer, valid until its
// next read or Close.
struct RawFrameView {
  std::string_view raw;      // from its command up to and including its NUL
  std::string_view command;
  std::string_view headers;  // the header lines, each with its line end
  std::string_view body;     // without the NUL
  // The value of the first "name:" line, or nothing.
  std::optional<std::string_view> Header(std::string_view name) const;
};

class RawStompClient {
 public:
  RawStompClient() = default;
  ~RawStompClient();
  RawStompClient(const RawStompClient&) = delete;
  RawStompClient& operator=(const RawStompClient&) = delete;

  // TCP only; raises std::runtime_error when the connection fails.
  void Open(const std::string& host, int port, const RawTcpOptions& tcp = {});
  // Open, CONNECT with empty login and passcode, and wait (30 s at most) for CONNECTED.
  void Login(const BrokerAddress& broker, const RawTcpOptions& tcp = {});
  // SUBSCRIBE with ack auto and a receipt, and wait for the RECEIPT: once it
  // returns, the broker delivers what is sent to the destination.
  void Subscribe(const std::string& destination);

  // Writes the bytes exactly as given; raises std::runtime_error on failure.
  void Write(std::string_view bytes);

  // The next frame as raw bytes, from its command up to and including its
  // NUL (line ends between frames are skipped); a frame with content-length
  // takes that many body bytes. Nothing when no whole frame came within
  // waitMs; the bytes read so far are kept. Raises std::runtime_error when
  // the connection ends.
  std::optional<std::string> ReadFrame(int waitMs = 5000);
  // The same frame in place, without a copy.
  std::optional<RawFrameView> NextFrame(int waitMs = 5000);

  // True when the peer closes or resets the connection within waitMs.
  bool ClosedByPeer(int waitMs);

  void Close();

 private:
  // Reads into the buffer; false when nothing came within waitMs.
  bool Fill(int waitMs);
  // The first whole frame of the bytes read, taken from them; nothing when
  // none has come whole yet.
  std::optional<RawFrameView> Take();

  int fd_ = -1;
  bool quickAck_ = false;
  // The bytes read and not yet taken are [start_, end_) of buffer_, whose
  // size is its capacity.
  std::string buffer_;
  std::size_t start_ = 0, end_ = 0;
};

// Splits a raw frame (as ReadFrame returns it) into its command line, its
// header lines in order and its body (without the NUL).
struct RawFrame {
  std::string command;
  std::vector<std::string> headerLines;
  std::string body;
  // The value of the first "name:" line, or nothing.
  std::optional<std::string> Header(std::string_view name) const;
};
RawFrame SplitRawFrame(const std::string& raw);

}  // namespace norvex::test
