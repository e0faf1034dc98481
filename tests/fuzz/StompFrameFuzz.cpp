// The STOMP frame decoder on any byte stream, as the broker's socket hands
// it over in pieces of any size.
//
// Input: one byte that chooses the pieces, then the stream.
// Checks: the frames and the first refusal are the same whether the stream
// comes whole, byte by byte or in the chosen pieces; after a refusal the
// decoder holds nothing; every decoded frame the encoder accepts decodes
// back to itself, header values as the encoder escapes them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "messaging/StompFrame.h"
#include "support/FuzzSupport.h"

namespace norvex::fuzz {
namespace {

struct Decoded {
  std::vector<StompFrame> frames;
  std::optional<std::string> refusal;  // the message of the first refusal
};

// Feeds the stream in pieces of the given sizes (the last one takes the
// rest) and drains the decoder after each, up to the first refusal.
Decoded Decode(std::string_view stream, const std::vector<size_t>& pieces) {
  Decoded out;
  StompFrameDecoder decoder;
  size_t at = 0;
  for (size_t i = 0; at < stream.size() || i == 0; ++i) {
    const size_t size = i < pieces.size() ? pieces[i] : stream.size() - at;
    decoder.Feed(stream.substr(at, size));
    at += std::min(size, stream.size() - at);
    try {
      while (std::optional<StompFrame> frame = decoder.Next()) out.frames.push_back(std::move(*frame));
    } catch (const EStompFrameError& e) {
      out.refusal = e.what();
      // A refused stream leaves nothing behind.
      if (decoder.Next()) Broken("a frame after a refusal, from bytes fed before it");
      return out;
    }
  }
  return out;
}

// Piece sizes of 1 to 64 bytes from a small generator seeded by the input.
std::vector<size_t> Pieces(uint8_t seed, size_t total) {
  std::vector<size_t> pieces;
  uint32_t state = 0x9E3779B9u ^ (static_cast<uint32_t>(seed) * 0x01000193u);
  for (size_t sum = 0; sum < total;) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const size_t size = 1 + state % (seed & 0x80 ? 64 : 8);
    pieces.push_back(size);
    sum += size;
  }
  return pieces;
}

std::string Describe(const StompFrame& frame) {
  std::string text = "[" + frame.command + "]";
  for (const StompHeader& h : frame.headers) text += " [" + h.name + ":" + h.value + "]";
  return text + " body of " + std::to_string(frame.body.size()) + " bytes";
}

void Same(const Decoded& a, const Decoded& b, const char* how) {
  if (a.frames.size() != b.frames.size())
    Broken(std::string(how) + ": " + std::to_string(b.frames.size()) + " frames instead of " +
           std::to_string(a.frames.size()));
  for (size_t i = 0; i < a.frames.size(); ++i) {
    const StompFrame& x = a.frames[i];
    const StompFrame& y = b.frames[i];
    if (x.command != y.command || x.headers != y.headers || x.body != y.body)
      Broken(std::string(how) + ": frame " + std::to_string(i) + " is " + Describe(y) + " instead of " + Describe(x));
  }
  if (a.refusal != b.refusal)
    Broken(std::string(how) + ": refusal \"" + b.refusal.value_or("none") + "\" instead of \"" +
           a.refusal.value_or("none") + "\"");
}

bool HasLineOver(std::string_view head, size_t limit) {
  size_t start = 0;
  for (size_t lf = head.find('\n'); lf != std::string_view::npos; lf = head.find('\n', start)) {
    if (lf - start > limit) return true;
    start = lf + 1;
  }
  return false;
}

void RoundTrip(const StompFrame& frame) {
  std::string wire;
  try {
    wire = EncodeStompFrame(frame);
  } catch (const EStompFrameError&) {
    return;  // a frame we could not send, as the encoder says
  }
  StompFrame expected = frame;
  for (StompHeader& h : expected.headers) h.value = EscapeStompHeaderValue(h.value);
  // Escaping doubles backslashes: a line may outgrow what a reader takes.
  const size_t headEnd = wire.size() - frame.body.size() - 1;
  const bool overLimit = HasLineOver(std::string_view(wire).substr(0, headEnd), kStompMaxHeaderLineBytes);

  const Decoded back = Decode(wire, {});
  if (overLimit) {
    if (!back.refusal) Broken("a header line over the limit was read back");
    return;
  }
  Same(Decoded{{expected}, std::nullopt}, back, "encoded and decoded again");
}

}  // namespace
}  // namespace norvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norvex::fuzz;
  if (size == 0) return 0;
  const std::string_view stream = Bytes(data + 1, size - 1);

  const Decoded whole = Decode(stream, {});
  Same(whole, Decode(stream, Pieces(data[0], stream.size())), "in pieces");
  if (stream.size() <= 4096) Same(whole, Decode(stream, std::vector<size_t>(stream.size(), 1)), "byte by byte");

  for (const norvex::StompFrame& frame : whole.frames) RoundTrip(frame);
  return 0;
}
