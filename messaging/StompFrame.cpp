#include "messaging/StompFrame.h"

#include <algorithm>
#include <charconv>

namespace norvex {

namespace {

constexpr std::string_view kContentLength = "content-length";

bool HasAnyOf(std::string_view text, std::string_view bytes) {
  return text.find_first_of(bytes) != std::string_view::npos;
}

// The body size a content-length value announces; nothing when the value is
// not a plain decimal number.
std::optional<std::size_t> ParseLength(std::string_view text) {
  std::size_t value = 0;
  if (text.empty() || text.size() > 18) return std::nullopt;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

const StompHeader* StompFrame::Find(std::string_view name) const {
  auto it = std::find_if(headers.begin(), headers.end(), [&](const StompHeader& h) { return h.name == name; });
  return it == headers.end() ? nullptr : &*it;
}

std::string StompFrame::Header(std::string_view name) const {
  const StompHeader* header = Find(name);
  return header ? header->value : std::string();
}

std::string EscapeStompHeaderValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\r':
      case '\n':
      case '\0': out += ' '; break;
      default: out += c;
    }
  }
  return out;
}

std::string EncodeStompFrame(const StompFrame& frame) {
  using namespace std::string_view_literals;
  if (frame.command.empty() || HasAnyOf(frame.command, "\r\n\0"sv))
    throw EStompFrameError("Invalid STOMP command \"" + frame.command + "\"");
  for (const StompHeader& header : frame.headers) {
    if (header.name.empty() || HasAnyOf(header.name, ":\r\n\0"sv))
      throw EStompFrameError("Invalid STOMP header name \"" + header.name + "\"");
  }
  if (const StompHeader* length = frame.Find(kContentLength)) {
    if (ParseLength(length->value) != frame.body.size())
      throw EStompFrameError("STOMP content-length " + length->value + " does not match a body of " +
                             std::to_string(frame.body.size()) + " bytes");
  } else if (frame.body.find('\0') != std::string::npos) {
    // Without content-length the body ends at its first NUL, and the rest
    // would be read as another frame.
    throw EStompFrameError("STOMP body holds a NUL byte and has no content-length");
  }

  std::string out;
  out.reserve(frame.command.size() + frame.body.size() + 64 * (frame.headers.size() + 1));
  out += frame.command;
  out += '\n';
  for (const StompHeader& header : frame.headers) {
    out += header.name;
    out += ':';
    out += EscapeStompHeaderValue(header.value);
    out += '\n';
  }
  out += '\n';
  out += frame.body;
  out += '\0';
  return out;
}

void StompFrameDecoder::Feed(std::string_view bytes) { buffer_.append(bytes); }

void StompFrameDecoder::Reset() {
  buffer_.clear();
  buffer_.shrink_to_fit();
  state_ = State::kBetweenFrames;
  scan_ = frameStart_ = lineStart_ = bodyStart_ = 0;
  contentLength_.reset();
  frame_ = StompFrame();
}

void StompFrameDecoder::Fail(const std::string& message) {
  std::string command = frame_.command;
  Reset();
  throw EStompFrameError(command.empty() ? message : message + " (frame " + command + ")");
}

void StompFrameDecoder::CheckFrameSize(std::size_t frameBytes) {
  if (frameBytes > kStompMaxFrameBytes)
    Fail("STOMP frame over " + std::to_string(kStompMaxFrameBytes) + " bytes");
}

void StompFrameDecoder::StartBody() {
  state_ = State::kBody;
  bodyStart_ = scan_;
  contentLength_.reset();
  if (const StompHeader* length = frame_.Find(kContentLength)) {
    contentLength_ = ParseLength(length->value);
    if (!contentLength_) Fail("Invalid STOMP content-length \"" + length->value + "\"");
    CheckFrameSize(bodyStart_ - frameStart_ + *contentLength_ + 1);
  }
}

StompFrame StompFrameDecoder::FinishFrame(std::size_t end) {
  frame_.body.assign(buffer_, bodyStart_, end - bodyStart_);
  StompFrame frame = std::move(frame_);
  frame_ = StompFrame();
  state_ = State::kBetweenFrames;
  scan_ = end + 1;
  // Drop what was consumed once it is worth the move.
  if (scan_ == buffer_.size()) {
    buffer_.clear();
    scan_ = 0;
  } else if (scan_ >= 64 * 1024) {
    buffer_.erase(0, scan_);
    scan_ = 0;
  }
  frameStart_ = lineStart_ = bodyStart_ = scan_;
  return frame;
}

std::optional<StompFrame> StompFrameDecoder::Next() {
  for (;;) {
    switch (state_) {
      case State::kBetweenFrames: {
        while (scan_ < buffer_.size() && (buffer_[scan_] == '\n' || buffer_[scan_] == '\r')) ++scan_;
        if (scan_ == buffer_.size()) {
          buffer_.clear();
          scan_ = 0;
          return std::nullopt;
        }
        frameStart_ = lineStart_ = scan_;
        state_ = State::kHead;
        break;
      }

      case State::kHead: {
        std::size_t lf = buffer_.find('\n', scan_);
        if (lf == std::string::npos) {
          std::size_t partial = buffer_.size() - lineStart_;
          if (partial > 0 && buffer_.back() == '\r') --partial;  // its LF may follow
          if (partial > kStompMaxHeaderLineBytes)
            Fail("STOMP header line over " + std::to_string(kStompMaxHeaderLineBytes) + " bytes");
          CheckFrameSize(buffer_.size() - frameStart_ + 1);
          scan_ = buffer_.size();
          return std::nullopt;
        }
        std::string_view line(buffer_.data() + lineStart_, lf - lineStart_);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > kStompMaxHeaderLineBytes)
          Fail("STOMP header line over " + std::to_string(kStompMaxHeaderLineBytes) + " bytes");
        if (line.find('\0') != std::string_view::npos) Fail("NUL byte in a STOMP header line");
        scan_ = lineStart_ = lf + 1;
        CheckFrameSize(scan_ - frameStart_ + 1);

        if (frame_.command.empty()) {
          frame_.command.assign(line);
        } else if (line.empty()) {
          StartBody();
        } else {
          std::size_t colon = line.find(':');
          if (colon == std::string_view::npos) Fail("STOMP header line without a colon");
          frame_.headers.push_back({std::string(line.substr(0, colon)), std::string(line.substr(colon + 1))});
        }
        break;
      }

      case State::kBody: {
        if (contentLength_) {
          std::size_t end = bodyStart_ + *contentLength_;
          if (buffer_.size() <= end) return std::nullopt;
          if (buffer_[end] != '\0') Fail("STOMP frame does not end in NUL after its content-length");
          return FinishFrame(end);
        }
        std::size_t nul = buffer_.find('\0', scan_);
        if (nul == std::string::npos) {
          CheckFrameSize(buffer_.size() - frameStart_ + 1);
          scan_ = buffer_.size();
          return std::nullopt;
        }
        CheckFrameSize(nul + 1 - frameStart_);
        return FinishFrame(nul);
      }
    }
  }
}

}  // namespace norvex
