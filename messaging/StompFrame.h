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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Exceptions.h"

namespace norvex {

// A connection or protocol failure of the broker client.
NORVEX_DECLARE_EXCEPTION(EStompError, Exception);
// A frame that cannot be read (malformed, or over a size limit) or written.
NORVEX_DECLARE_EXCEPTION(EStompFrameError, EStompError);

// The largest incoming frame, from its command to its NUL terminator.
inline constexpr std::size_t kStompMaxFrameBytes = 16u * 1024u * 1024u;
// The longest incoming command or header line, without its line end (the
// broker itself refuses longer ones).
inline constexpr std::size_t kStompMaxHeaderLineBytes = 10u * 1024u;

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
// the broker's message).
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

// Cuts a byte stream into frames. Bytes may come in pieces of any size; a
// partial frame is kept until the rest arrives. Between frames any number of
// LF or CR LF are skipped; header lines end in LF or CR LF; a frame with
// content-length takes exactly that many body bytes (NUL included) and then
// its NUL, one without runs to the first NUL.
class StompFrameDecoder {
 public:
  void Feed(std::string_view bytes);

  // The next complete frame, or nothing while it is still incomplete.
  // Raises EStompFrameError for a malformed frame, a frame over
  // kStompMaxFrameBytes or a line over kStompMaxHeaderLineBytes (found as
  // soon as the bytes at hand show it); the decoder is then empty, since the
  // stream after such a frame cannot be trusted.
  std::optional<StompFrame> Next();

  // Drops everything buffered.
  void Reset();

 private:
  enum class State { kBetweenFrames, kHead, kBody };

  [[noreturn]] void Fail(const std::string& message);
  void CheckFrameSize(std::size_t frameBytes);
  void StartBody();
  StompFrame FinishFrame(std::size_t end);

  std::string buffer_;
  State state_ = State::kBetweenFrames;
  std::size_t scan_ = 0;        // where the next search resumes
  std::size_t frameStart_ = 0;  // first byte of the current frame
  std::size_t lineStart_ = 0;   // first byte of the current head line
  std::size_t bodyStart_ = 0;
  std::optional<std::size_t> contentLength_;
  StompFrame frame_;
};

}  // namespace norvex
