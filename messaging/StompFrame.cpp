/*
 * Writes and reads STOMP frames as raw bytes, with no socket of its own. The writing side checks
 * the whole frame before it appends a byte. On the reading side Feed appends to buffer_ and Next
 * runs a state machine over it: line ends between frames, the head line by line, then the body. A
 * finished frame is returned or, when bad_ holds a reason, reported to the skip handler and
 * dropped. The offsets into buffer_ must be reset together whenever it is shortened. After a Feed,
 * call Next until it returns nothing, because one piece may complete several frames.
 */
#include "messaging/StompFrame.h"

#include <algorithm>
#include <charconv>

namespace norvex {

namespace {

constexpr std::string_view kContentLength = "content-length";
constexpr std::size_t kHeadersReserved = 16;

bool HasAnyOf(std::string_view text, std::string_view bytes) {
  return text.find_first_of(bytes) != std::string_view::npos;
}

// The body size a content-length value announces; nothing when the value is
// not a plain decimal number.
std::optional<std::size_t> ParseLength(std::string_view text) {
  std::size_t value = 0;
  // Eighteen digits stay below 10^18, which fits a 64-bit size_t. Longer text is refused before
  // parsing, even when it is only leading zeros.
  if (text.empty() || text.size() > 18) return std::nullopt;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing stops at the first character that is not a digit, so end has to reach the end of the
  // text: "12a" stops after two characters and is refused.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

const StompHeader* StompFrame::Find(std::string_view name) const {
  // The result points into headers and is good only until that vector changes. Names are compared
  // byte by byte, so case matters.
  auto it = std::find_if(headers.begin(), headers.end(), [&](const StompHeader& h) { return h.name == name; });
  return it == headers.end() ? nullptr : &*it;
}

std::string StompFrame::Header(std::string_view name) const {
  // A missing header and one with an empty value look alike here; Find tells them apart.
  const StompHeader* header = Find(name);
  return header ? header->value : std::string();
}

namespace {

void AppendEscapedValue(std::string& out, std::string_view value) {
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\r':
      case '\n':
      case '\0': out += ' '; break;
      default: out += c;
    }
  }
}

}  // namespace

std::string EscapeStompHeaderValue(std::string_view value) {
  std::string out;
  // Exact unless the value holds backslashes, each of which adds a byte: C:\x has 4 bytes and
  // comes out with 5.
  out.reserve(value.size());
  AppendEscapedValue(out, value);
  return out;
}

void AppendStompFrame(std::string& out, std::string_view command, const StompHeaders& headers, std::string_view body) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the NUL in the set; as a plain C string the set would end before it.
  if (command.empty() || HasAnyOf(command, "\r\n\0"sv))
    throw EStompFrameError("Invalid STOMP command \"" + std::string(command) + "\"");
  const StompHeader* length = nullptr;
  // Counts the line ends of the command and of the empty line; each header adds its colon and line
  // end. SEND with destination:/queue/a gives 4 + 2 + 11 + 8 + 2 = 27.
  std::size_t headBytes = command.size() + 2;
  for (const StompHeader& header : headers) {
    if (header.name.empty() || HasAnyOf(header.name, ":\r\n\0"sv))
      throw EStompFrameError("Invalid STOMP header name \"" + header.name + "\"");
    if (length == nullptr && header.name == kContentLength) length = &header;
    headBytes += header.name.size() + header.value.size() + 2;
  }
  if (length != nullptr) {
    // An unreadable value gives an empty optional, which is unequal to every size, so it is
    // refused here too.
    if (ParseLength(length->value) != body.size())
      throw EStompFrameError("STOMP content-length " + length->value + " does not match a body of " +
                             std::to_string(body.size()) + " bytes");
  } else if (body.find('\0') != std::string_view::npos) {
    // Without content-length the body ends at its first NUL, and the rest
    // would be read as another frame.
    throw EStompFrameError("STOMP body holds a NUL byte and has no content-length");
  }

  // Doubled backslashes are not in headBytes, so this is a hint and not a bound; the string still
  // grows when needed.
  out.reserve(out.size() + headBytes + 16 + body.size() + 1);
  out += command;
  out += '\n';
  for (const StompHeader& header : headers) {
    out += header.name;
    out += ':';
    AppendEscapedValue(out, header.value);
    out += '\n';
  }
  out += '\n';
  out += body;
  out += '\0';
}

std::string EncodeStompFrame(const StompFrame& frame) {
  std::string out;
  AppendStompFrame(out, frame.command, frame.headers, frame.body);
  return out;
}

std::string DescribeStompBytes(std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  // Unsigned, so that bytes from 0x80 up give a table index of 8 to 15 below instead of a negative
  // one.
  for (unsigned char c : bytes) {
    // The backslash is written as \x5C, so one in the result always starts an escape.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

void StompFrameDecoder::Feed(std::string_view bytes) { buffer_.append(bytes); }

// skipped_ and skipHandler_ are left alone: the count and the handler outlast a reset.
void StompFrameDecoder::Reset() {
  buffer_.clear();
  buffer_.shrink_to_fit();
  pos_ = scan_ = headStart_ = lineStart_ = headBytes_ = bodyBytes_ = 0;
  state_ = State::kBetweenFrames;
  contentLength_.reset();
  bad_.reset();
  firstBytes_.clear();
  frame_ = StompFrame();
}

void StompFrameDecoder::Fail(const std::string& message) {
  // Copied first, because Reset empties frame_.
  std::string command = frame_.command;
  Reset();
  throw EStompFrameError(command.empty() ? message : message + " (frame " + command + ")");
}

void StompFrameDecoder::MarkBad(std::string reason) {
  // The first reason stays; later ones are often only its consequences.
  if (!bad_) bad_ = std::move(reason);
}

// Drops what was consumed once it is worth the move; only between frames
// and in a body, where nothing before pos_ is looked at again.
void StompFrameDecoder::Compact() {
  if (pos_ == buffer_.size()) {
    buffer_.clear();
  } else if (pos_ >= 64 * 1024) {
    buffer_.erase(0, pos_);
  } else {
    return;
  }
  // The first unread byte is now at the front of buffer_, so every offset starts again from 0.
  // Next sets the head offsets anew before it reads another head.
  pos_ = scan_ = headStart_ = lineStart_ = 0;
}

void StompFrameDecoder::StartBody() {
  state_ = State::kBody;
  headBytes_ = scan_ - headStart_;
  // Taken for good frames too, since a fault may show only in the body, when the head may have
  // left buffer_.
  firstBytes_.assign(buffer_, headStart_, std::min(headBytes_, kStompSkippedPrefixBytes));
  pos_ = scan_;  // the head is in frame_ now
  bodyBytes_ = 0;
  contentLength_.reset();
  if (const StompHeader* length = frame_.Find(kContentLength)) {
    contentLength_ = ParseLength(length->value);
    if (!contentLength_) {
      MarkBad("Invalid STOMP content-length \"" + DescribeStompBytes(length->value.substr(0, 32)) + "\"");
    } else if (*contentLength_ > kStompMaxBodyBytes) {
      // contentLength_ stays set, so the oversized body is still skipped by count and a NUL inside
      // it does not end the frame early.
      MarkBad("STOMP body of " + std::to_string(*contentLength_) + " bytes over " +
              std::to_string(kStompMaxBodyBytes));
    } else if (!bad_) {
      frame_.body.reserve(*contentLength_);
    }
  }
}

void StompFrameDecoder::KeepFirstBytes(std::size_t take) {
  // Reads at pos_, so it has to run before pos_ moves on. After a 40-byte head there is room for 8
  // body bytes.
  if (firstBytes_.size() < kStompSkippedPrefixBytes)
    firstBytes_.append(buffer_, pos_, std::min(take, kStompSkippedPrefixBytes - firstBytes_.size()));
}

bool StompFrameDecoder::TakeBody() {
  const std::size_t available = buffer_.size() - pos_;
  if (contentLength_) {
    // With a length of 5 and "hel" at hand, take is 3; when "lo" and the NUL arrive, it is 2 and
    // the frame ends. If only the NUL is outstanding, the next call takes 0 bytes and goes on to
    // check it.
    const std::size_t take = std::min(*contentLength_ - bodyBytes_, available);
    KeepFirstBytes(take);
    if (!bad_) frame_.body.append(buffer_, pos_, take);
    bodyBytes_ += take;
    pos_ += take;
    if (bodyBytes_ < *contentLength_ || pos_ == buffer_.size()) return false;  // more body, or its NUL, to come
    if (buffer_[pos_] != '\0') {
      // The frame's end is not where it says: it ends at the next NUL.
      MarkBad("STOMP frame does not end in NUL after its content-length");
      // Without a length the second call searches for the NUL from pos_, and does not come back to
      // this branch.
      contentLength_.reset();
      return TakeBody();
    }
    ++pos_;
    return true;
  }
  const std::size_t nul = buffer_.find('\0', pos_);
  const std::size_t take = (nul == std::string::npos ? buffer_.size() : nul) - pos_;
  if (!bad_ && bodyBytes_ + take > kStompMaxBodyBytes) {
    MarkBad("STOMP body over " + std::to_string(kStompMaxBodyBytes) + " bytes");
    // The part kept so far is dropped; with bad_ set, the append below is passed over for this
    // piece and the later ones.
    frame_.body = std::string();
  }
  KeepFirstBytes(take);
  if (!bad_) frame_.body.append(buffer_, pos_, take);
  bodyBytes_ += take;
  pos_ += take;
  if (nul == std::string::npos) return false;
  ++pos_;
  return true;
}

std::optional<StompFrame> StompFrameDecoder::Next() {
  for (;;) {
    switch (state_) {
      case State::kBetweenFrames: {
        while (pos_ < buffer_.size() && (buffer_[pos_] == '\n' || buffer_[pos_] == '\r')) ++pos_;
        Compact();
        if (pos_ == buffer_.size()) return std::nullopt;
        headStart_ = lineStart_ = scan_ = pos_;
        state_ = State::kHead;
        break;
      }

      case State::kHead: {
        const std::size_t lf = buffer_.find('\n', scan_);
        if (lf == std::string::npos || lf - headStart_ >= kStompMaxHeadBytes) {
          // A line end found beyond the limit always gets here with more than kStompMaxHeadBytes
          // buffered, so only a head still waiting for a line end goes on to the return below.
          if (buffer_.size() - headStart_ > kStompMaxHeadBytes)
            Fail("STOMP frame head with no end within " + std::to_string(kStompMaxHeadBytes) + " bytes");
          scan_ = buffer_.size();
          return std::nullopt;
        }
        const bool first = lineStart_ == headStart_;
        std::string_view line(buffer_.data() + lineStart_, lf - lineStart_);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        scan_ = lineStart_ = lf + 1;
        // A bad line does not stop the head: the following lines may hold the content-length
        // needed to skip the body.
        if (line.size() > kStompMaxHeaderLineBytes)
          MarkBad("STOMP header line over " + std::to_string(kStompMaxHeaderLineBytes) + " bytes");
        if (line.find('\0') != std::string_view::npos) MarkBad("NUL byte in a STOMP header line");

        // The command line cannot be empty, because line ends before it were skipped; an empty
        // line therefore ends the head only after it.
        if (first) {
          frame_.command.assign(line);
          // A broker's MESSAGE carries about ten headers: room for them at once.
          frame_.headers.reserve(kHeadersReserved);
        } else if (line.empty()) {
          StartBody();
        } else {
          const std::size_t colon = line.find(':');
          if (colon == std::string_view::npos) {
            MarkBad("STOMP header line without a colon");
          } else {
            frame_.headers.push_back({std::string(line.substr(0, colon)), std::string(line.substr(colon + 1))});
          }
        }
        break;
      }

      case State::kBody: {
        if (!TakeBody()) {
          Compact();
          return std::nullopt;
        }
        StompFrame frame = std::move(frame_);
        frame_ = StompFrame();
        // State, frame_, bad_ and firstBytes_ are all ready for the next frame before the handler
        // runs, so a handler that throws does not leave the decoder inside this one.
        state_ = State::kBetweenFrames;
        if (!bad_) return frame;
        ++skipped_;
        // The 1 is the ending NUL. SEND, a line "abc" without a colon, the empty line and the body
        // "hi" give 5 + 4 + 1 + 2 + 1 = 13.
        StompSkippedFrame skipped{headBytes_ + bodyBytes_ + 1, std::move(firstBytes_), std::move(*bad_)};
        bad_.reset();
        firstBytes_.clear();
        if (skipHandler_) skipHandler_(skipped);
        break;
      }
    }
  }
}

}  // namespace norvex
