#pragma once

// STOMP 1.0 frames as ActiveMQ 5.17 speaks them: a pure encoder and an
// incremental decoder. Both work on wire bytes; the text conversion of header
// values (Windows-1252 inside, UTF-8 on the wire) is the client's business.
//
// What the broker does with header values, seen on Debian's ActiveMQ 5.17.2:
// it decodes "\n", "\c" and "\\" in the values it receives, even on 1.0, and
// sends values to a 1.0 subscriber raw, without escapes. So:
//  - a raw backslash in a value must go out as "\\" (or "\n" in the text would
//    turn into a line break at every subscriber), and comes back raw;
//  - a line break cannot travel in a value at all: escaped as "\n" it reaches
//    1.0 subscribers as a real line break and injects a header there. CR, LF
//    and NUL in a value are therefore sent as a blank each;
//  - a colon needs nothing: the broker splits a header line at its first
//    colon, so the value keeps any further ones;
//  - received values are taken as they come, without unescaping.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Exceptions.h"

namespace norvex {

// A connection or protocol failure of the broker client.
NORVEX_DECLARE_EXCEPTION(EStompError, Exception);
// A stream that cannot be read on (a head with no end), or a frame that cannot be written.
NORVEX_DECLARE_EXCEPTION(EStompFrameError, EStompError);

// The largest body a frame may carry: the broker's own default limit. The
// writer sends nothing larger, and the reader takes in anything up to it.
inline constexpr std::size_t kStompMaxBodyBytes = 100u * 1024u * 1024u;
// The longest command or header line, without its line end (the broker
// itself refuses longer ones).
inline constexpr std::size_t kStompMaxHeaderLineBytes = 10u * 1024u;
// The longest head of an incoming frame (its command and header lines up to
// the empty line): the broker's 1,000 headers of the longest line, with room
// for those it adds. A head with no end within it cannot be told from the
// frames behind it.
inline constexpr std::size_t kStompMaxHeadBytes = 1024u * (kStompMaxHeaderLineBytes + 2);
// How much of a skipped frame its description keeps.
inline constexpr std::size_t kStompSkippedPrefixBytes = 48;

struct StompHeader {
  std::string name;
  std::string value;
  bool operator==(const StompHeader&) const = default;
};

// Headers in wire order; duplicates are kept, the first one counts.
using StompHeaders = std::vector<StompHeader>;

struct StompFrame {
  std::string command;
  StompHeaders headers;
  std::string body;

  // The first header of that name, or nullptr.
  const StompHeader* Find(std::string_view name) const;
  // The value of the first header of that name, empty when there is none.
  std::string Header(std::string_view name) const;
};

// The broker's answer to a frame sent with a "receipt" header: RECEIPT
// with that receipt-id, or an ERROR naming it (the frame was refused, with
// the broker's message; for a COMMIT refused because a SEND of its
// transaction was, the message of that SEND's own ERROR, which the broker
// sends ahead without a receipt-id).
struct StompReceipt {
  std::string id;
  bool refused = false;
  std::string message;
  bool operator==(const StompReceipt&) const = default;
};

// A header value as it goes on the wire: backslash doubled, CR, LF and NUL
// each replaced by a blank (see above).
std::string EscapeStompHeaderValue(std::string_view value);

// The frame's wire bytes: command LF, one "name:value" LF per header in the
// given order, LF, body, NUL. Nothing is added: a frame without a
// content-length header goes without one, so its body runs to the NUL.
// Raises EStompFrameError for a frame that cannot be written as given: an
// empty command or one with CR, LF or NUL; a header name that is empty or
// holds ":", CR, LF or NUL; a body with NUL and no content-length; a
// content-length that is not the body's size.
std::string EncodeStompFrame(const StompFrame& frame);
// The same bytes appended to Out, which is left as it was when the frame is
// refused.
void AppendStompFrame(std::string& Out, std::string_view command, const StompHeaders& headers, std::string_view body);

// One SEND of several written together: its destination, the headers after
// it and its body, each of which stays the caller's for the call.
struct StompOutgoing {
  const std::string* destination = nullptr;
  const StompHeaders* headers = nullptr;
  const std::string* body = nullptr;
};

// A frame the decoder skipped: its size on the wire (from its command to
// its NUL), its first bytes as they came (at most kStompSkippedPrefixBytes,
// without the NUL that ends it) and why it was not taken.
struct StompSkippedFrame {
  std::size_t size = 0;
  std::string firstBytes;
  std::string reason;
};

// The first bytes of a skipped frame for a log line: printable ASCII as it
// is, every other byte as \xNN.
std::string DescribeStompBytes(std::string_view bytes);

// Cuts a byte stream into frames. Bytes may come in pieces of any size; a
// partial frame is kept until the rest arrives. Between frames any number of
// LF or CR LF are skipped; head lines end in LF or CR LF; a frame with
// content-length takes exactly that many body bytes (NUL included) and then
// its NUL, one without runs to the first NUL.
//
// A frame that breaks the rules (a NUL, no colon or too many bytes in a head
// line, a content-length that is no number or does not end at a NUL, a body
// over kStompMaxBodyBytes) is skipped by itself: by its content-length when
// it has a usable one, else at its ending NUL. Its bytes are consumed as they
// come, a body over the bound without being kept, and the skip handler hears
// of it once; the frames after it are read as usual.
class StompFrameDecoder {
 public:
  using SkipHandler = std::function<void(const StompSkippedFrame&)>;

  void SetSkipHandler(SkipHandler handler) { skipHandler_ = std::move(handler); }

  void Feed(std::string_view bytes);

  // The next complete frame, or nothing while it is still incomplete.
  // Raises EStompFrameError only for a head with no end within
  // kStompMaxHeadBytes (found as soon as the bytes at hand show it); the
  // decoder is then empty, since nothing after it can be trusted.
  std::optional<StompFrame> Next();

  // Drops everything buffered.
  void Reset();

  // Frames skipped so far.
  std::size_t Skipped() const { return skipped_; }
  // The bytes held now: those buffered and the body being read.
  std::size_t Held() const { return buffer_.size() - pos_ + frame_.body.size(); }

 private:
  enum class State { kBetweenFrames, kHead, kBody };

  [[noreturn]] void Fail(const std::string& message);
  void MarkBad(std::string reason);
  void StartBody();
  // Takes the body bytes at hand; true once the frame is complete.
  bool TakeBody();
  void KeepFirstBytes(std::size_t take);
  void Compact();

  std::string buffer_;
  std::size_t pos_ = 0;         // bytes of buffer_ consumed
  State state_ = State::kBetweenFrames;
  std::size_t scan_ = 0;        // where the next search for a line end resumes
  std::size_t headStart_ = 0;   // first byte of the current frame's head
  std::size_t lineStart_ = 0;   // first byte of the current head line
  std::size_t headBytes_ = 0;
  std::size_t bodyBytes_ = 0;   // body bytes consumed so far
  std::optional<std::size_t> contentLength_;
  std::optional<std::string> bad_;  // why the current frame is skipped
  std::string firstBytes_;
  StompFrame frame_;
  SkipHandler skipHandler_;
  std::size_t skipped_ = 0;
};

}  // namespace norvex
