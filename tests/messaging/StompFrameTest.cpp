/*
 * Checks the STOMP codec at the level of bytes, in both directions. The decoding tests feed
 * streams in differing pieces, take out the frames completed so far after each feed and compare
 * the joined result with the frames expected, so a result that depends on where the input was
 * split shows up. Bad frames must be reported through the skip handler without harming their
 * neighbours, and the size bounds are tried at the limit and just past it. The encoding tests
 * compare exact output bytes, list the frames that must be refused, and end with a frame written
 * by the encoder and read by the decoder.
 */
#include "messaging/StompFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace norvex {
namespace {

using namespace std::string_literals;

// Calls Next until it gives an empty optional, which means only that no complete frame is left for
// now. A partial frame stays in the decoder, so the tests call this after each Feed and join the
// results.
std::vector<StompFrame> Drain(StompFrameDecoder& decoder) {
  std::vector<StompFrame> frames;
  while (auto frame = decoder.Next()) frames.push_back(std::move(*frame));
  return frames;
}

void ExpectFrames(const std::vector<StompFrame>& expected, const std::vector<StompFrame>& actual,
                  const std::string& where) {
  // The sizes must agree before the loop, which indexes both vectors by the expected count. A
  // failed ASSERT returns from this helper only; the calling test goes on with its next step.
  ASSERT_EQ(expected.size(), actual.size()) << where;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(expected[i].command, actual[i].command) << where << ", frame " << i;
    EXPECT_EQ(expected[i].headers, actual[i].headers) << where << ", frame " << i;
    EXPECT_EQ(expected[i].body, actual[i].body) << where << ", frame " << i;
  }
}

struct StreamCase {
  const char* name;
  // Written as an s literal so that its length covers the NUL bytes inside. A plain literal
  // converted to std::string would stop at the first NUL and lose the rest of the stream.
  std::string stream;
  std::vector<StompFrame> frames;
};

// Built once on first use and shared by the test that cuts each stream in two and the one that
// feeds it byte by byte, so both must reach the same frames.
const std::vector<StreamCase>& StreamCases() {
  static const std::vector<StreamCase> cases = {
      {"as ActiveMQ sends them: NUL + LF after each frame",
       "CONNECTED\nserver:ActiveMQ/5.17.2\nheart-beat:0,0\nversion:1.0\n\n\0\n"
       "MESSAGE\ndestination:/topic/norvex.a\nFuncao:Processar\n\n{\"a\":1}\0\n"s,
       {{"CONNECTED", {{"server", "ActiveMQ/5.17.2"}, {"heart-beat", "0,0"}, {"version", "1.0"}}, ""},
        {"MESSAGE", {{"destination", "/topic/norvex.a"}, {"Funcao", "Processar"}}, "{\"a\":1}"}}},
      {"content-length bodies hold NUL, CR and LF",
       "MESSAGE\ncontent-length:6\nk:v\n\n\0a\nb\r\0\0\n"
       "MESSAGE\ncontent-length:0\n\n\0"
       "MESSAGE\n\nafter\0"s,
       {{"MESSAGE", {{"content-length", "6"}, {"k", "v"}}, "\0a\nb\r\0"s},
        {"MESSAGE", {{"content-length", "0"}}, ""},
        {"MESSAGE", {}, "after"}}},
      {"CR LF line ends and line ends between frames",
       "\r\n\nMESSAGE\r\ndestination:/topic/x\r\ncontent-length:2\r\n\r\nab\0\r\n\r\n"
       "RECEIPT\r\nreceipt-id:7\r\n\r\n\0\n\n\n"
       "ERROR\nmessage:bad\n\r\nline 1\nline 2\0"s,
       {{"MESSAGE", {{"destination", "/topic/x"}, {"content-length", "2"}}, "ab"},
        {"RECEIPT", {{"receipt-id", "7"}}, ""},
        {"ERROR", {{"message", "bad"}}, "line 1\nline 2"}}},
      {"duplicates kept in order, colons and backslashes in values taken raw",
       "MESSAGE\nReceiver:first\nReceiver:second\ntime:09:05:07.042\npath:C:\\new\\cx\nempty:\n:no name\n\n\0"s,
       {{"MESSAGE",
         {{"Receiver", "first"},
          {"Receiver", "second"},
          {"time", "09:05:07.042"},
          {"path", "C:\\new\\cx"},
          {"empty", ""},
          {"", "no name"}},
         ""}}},
  };
  return cases;
}

TEST(StompFrameDecoderTest, DecodesAStreamCutAtEveryPoint) {
  for (const StreamCase& c : StreamCases()) {
    // The bound is inclusive: at 0 the first feed is empty, at size() the second one is. The cuts
    // between fall inside names and bodies, between a CR and its LF, and between a frame's NUL and
    // the line end after it.
    for (std::size_t cut = 0; cut <= c.stream.size(); ++cut) {
      StompFrameDecoder decoder;
      decoder.Feed(std::string_view(c.stream).substr(0, cut));
      // Draining before the second feed makes the decoder act on the partial input. Without it,
      // both pieces could simply be joined before any parsing and the cut would test nothing.
      std::vector<StompFrame> frames = Drain(decoder);
      decoder.Feed(std::string_view(c.stream).substr(cut));
      for (StompFrame& f : Drain(decoder)) frames.push_back(std::move(f));
      ExpectFrames(c.frames, frames, std::string(c.name) + ", cut at " + std::to_string(cut));
    }
  }
}

TEST(StompFrameDecoderTest, DecodesAStreamFedByteByByte) {
  for (const StreamCase& c : StreamCases()) {
    StompFrameDecoder decoder;
    std::vector<StompFrame> frames;
    for (char byte : c.stream) {
      decoder.Feed(std::string_view(&byte, 1));
      for (StompFrame& f : Drain(decoder)) frames.push_back(std::move(f));
    }
    ExpectFrames(c.frames, frames, c.name);
  }
}

TEST(StompFrameDecoderTest, FirstOfDuplicateHeadersWins) {
  StompFrameDecoder decoder;
  // The first content-length, 1, makes the body "x". If the later 9 counted, the frame would still
  // be waiting for bytes, Next would return nothing and the ASSERT below would fail.
  decoder.Feed("MESSAGE\nReceiver:first\nReceiver:second\ncontent-length:1\ncontent-length:9\n\nx\0"s);
  auto frame = decoder.Next();
  ASSERT_TRUE(frame);
  EXPECT_EQ("first", frame->Header("Receiver"));
  EXPECT_EQ("x", frame->body);
  // Header gives an empty string for a missing name, the same as for a header with an empty value;
  // Find tells the two apart by returning a null pointer.
  EXPECT_EQ("", frame->Header("Sender"));
  EXPECT_EQ(nullptr, frame->Find("Sender"));
}

// A decoder that records the frames it skipped.
struct SkippingDecoder {
  SkippingDecoder() {
    // The handler captures this, so an object of this type must stay where it was built: a copy or
    // a moved one would still record into the first object's vector. The tests create it as a
    // local and use it in place.
    decoder.SetSkipHandler([this](const StompSkippedFrame& f) { skipped.push_back(f); });
  }
  StompFrameDecoder decoder;
  std::vector<StompSkippedFrame> skipped;
};

struct BadCase {
  const char* name;
  std::string frame;
  std::string reason;  // a part of the reason given
};

// Each bad frame sits between two good ones: it is skipped by itself, heard
// of once with its size and first bytes, and both neighbours arrive whole,
// however the stream is cut.
TEST(StompFrameDecoderTest, SkipsABadFrameByItselfAndReadsOn) {
  // One byte over the limit by itself, for the command line case. The header case swaps its first
  // two bytes for "k:", which keeps the length at the limit plus one.
  const std::string longLine(kStompMaxHeaderLineBytes + 1, 'v');
  const std::vector<BadCase> cases = {
      {"header line without colon", "MESSAGE\nno colon here\n\nbody\0"s, "without a colon"},
      {"NUL in a header, with content-length and NUL in the body", "MESSAGE\ncontent-length:5\nk:v\0w\n\na\0b\0c\0"s,
       "NUL byte"},
      {"NUL in a header before its content-length", "MESSAGE\nk:v\0w\ncontent-length:3\n\n\0\0\0\0"s, "NUL byte"},
      {"NUL in a header, no content-length", "MESSAGE\nk:\0\n\nbody\0"s, "NUL byte"},
      {"NUL in the command line", "MESS\0AGE\nk:v\n\n\0"s, "NUL byte"},
      {"content-length not a number", "MESSAGE\ncontent-length:abc\n\nabc\0"s, "Invalid STOMP content-length"},
      {"negative content-length", "MESSAGE\ncontent-length:-1\n\nx\0"s, "Invalid STOMP content-length"},
      {"empty content-length", "MESSAGE\ncontent-length:\n\n\0"s, "Invalid STOMP content-length"},
      {"content-length beyond any size", "MESSAGE\ncontent-length:99999999999999999999\n\nx\0"s,
       "Invalid STOMP content-length"},
      {"content-length followed by no NUL", "MESSAGE\ncontent-length:2\n\nabc\0"s, "does not end in NUL"},
      {"header line one byte over the limit", "MESSAGE\nk:" + longLine.substr(2) + "\n\nx\0"s, "header line over"},
      {"command line one byte over the limit, CR LF ends", longLine + "\r\nk:v\r\n\r\nx\0"s, "header line over"},
  };
  const StompFrame before{"MESSAGE", {{"n", "1"}}, "before"};
  const StompFrame after{"RECEIPT", {{"receipt-id", "7"}}, ""};
  // The LF after this NUL and the one that opens the tail lie outside the bad frame, so neither
  // may be counted in the size reported for it.
  const std::string head = "MESSAGE\nn:1\n\nbefore\0\n"s;
  const std::string tail = "\nRECEIPT\nreceipt-id:7\n\n\0\n"s;
  for (const BadCase& c : cases) {
    const std::string stream = head + c.frame + tail;
    // The cuts fall before the bad frame's second byte, at its middle, just before its last NUL
    // and right after it, besides the uncut stream at 0.
    std::vector<std::size_t> cuts = {0, head.size() + 1, head.size() + c.frame.size() / 2,
                                     head.size() + c.frame.size() - 1, head.size() + c.frame.size()};
    for (std::size_t cut : cuts) {
      SkippingDecoder d;
      d.decoder.Feed(std::string_view(stream).substr(0, cut));
      std::vector<StompFrame> frames = Drain(d.decoder);
      d.decoder.Feed(std::string_view(stream).substr(cut));
      for (StompFrame& f : Drain(d.decoder)) frames.push_back(std::move(f));
      const std::string where = std::string(c.name) + ", cut at " + std::to_string(cut);
      ExpectFrames({before, after}, frames, where);
      ASSERT_EQ(1u, d.skipped.size()) << where;
      // The size runs from the first byte of the command through the closing NUL. For "MESSAGE",
      // "content-length:2", an empty line and "abc" that is 8 + 17 + 1 + 3 + 1 = 30 bytes: the two
      // bytes announced are not followed by NUL, so the skip goes on to the next one.
      EXPECT_EQ(c.frame.size(), d.skipped[0].size) << where;
      // The prefix is capped by the constant and leaves out the closing NUL, hence size - 1 for
      // frames shorter than the cap.
      EXPECT_EQ(c.frame.substr(0, std::min(kStompSkippedPrefixBytes, c.frame.size() - 1)), d.skipped[0].firstBytes)
          << where;
      EXPECT_NE(std::string::npos, d.skipped[0].reason.find(c.reason)) << where << ": " << d.skipped[0].reason;
      EXPECT_EQ(1u, d.decoder.Skipped()) << where;
    }
    // A fresh decoder, so that the count of skipped frames starts at zero again. Fed one byte at a
    // time, the bad frame must still be reported once and not again with each further byte.
    SkippingDecoder d;
    std::vector<StompFrame> frames;
    for (char byte : stream) {
      d.decoder.Feed(std::string_view(&byte, 1));
      for (StompFrame& f : Drain(d.decoder)) frames.push_back(std::move(f));
    }
    ExpectFrames({before, after}, frames, std::string(c.name) + ", byte by byte");
    EXPECT_EQ(1u, d.skipped.size()) << c.name << ", byte by byte";
  }
}

struct LimitCase {
  const char* name;
  std::string stream;
  std::size_t cut = 0;  // also fed in two pieces cut here, when not 0
};

TEST(StompFrameDecoderTest, TakesLinesAndBodiesUpToTheirBounds) {
  const std::size_t line = kStompMaxHeaderLineBytes;
  // In the second case the cut is 9 bytes for "MESSAGE" with its CR LF, the full line, and 1 for
  // the CR. The decoder then holds one byte more than the limit with no LF yet, and must not take
  // that CR for part of the line.
  const std::vector<LimitCase> cases = {
      {"header line at the limit", "MESSAGE\nk:" + std::string(line - 2, 'v') + "\n\n\0"s},
      {"header line at the limit with CR LF, cut after its CR",
       "MESSAGE\r\nk:" + std::string(line - 2, 'v') + "\r\n\r\n\0"s, 9 + line + 1},
      {"a thousand header lines at the limit",
       [&] {
         std::string frame = "MESSAGE\n";
         // Each line is exactly at its limit, since "k:" takes two of the bytes. The bound on the
         // whole head must leave room for a thousand of them.
         for (int i = 0; i < 1000; ++i) frame += "k:" + std::string(line - 2, 'v') + "\n";
         return frame + "\n\0"s;
       }()},
  };
  for (const LimitCase& c : cases) {
    // The first pass feeds the whole stream at once, with an empty second piece; the second uses
    // the case's own cut, and is left out when that is 0.
    for (std::size_t cut : {c.stream.size(), c.cut}) {
      if (cut == 0) continue;
      SkippingDecoder d;
      d.decoder.Feed(std::string_view(c.stream).substr(0, cut));
      std::optional<StompFrame> decoded = d.decoder.Next();
      d.decoder.Feed(std::string_view(c.stream).substr(cut));
      if (!decoded) decoded = d.decoder.Next();
      EXPECT_TRUE(decoded) << c.name << ", cut at " << cut;
      EXPECT_TRUE(d.skipped.empty()) << c.name << ", cut at " << cut;
    }
  }
}

// Feeds the stream in pieces as a socket hands them over, draining after
// each; the most the decoder held at once.
std::size_t FeedInPieces(StompFrameDecoder& decoder, const std::string& stream, std::vector<StompFrame>& frames) {
  constexpr std::size_t kPiece = 64 * 1024;
  std::size_t most = 0;
  for (std::size_t at = 0; at < stream.size(); at += kPiece) {
    decoder.Feed(std::string_view(stream).substr(at, kPiece));
    for (StompFrame& f : Drain(decoder)) frames.push_back(std::move(f));
    // Measured after draining, so it is what the decoder keeps between pieces, not a peak reached
    // inside Feed. substr shortens the last piece to what is left.
    most = std::max(most, decoder.Held());
  }
  return most;
}

// A body at the bound is taken whole; one byte more and the frame is
// skipped, its bytes let go as they come when its content-length tells
// (the decoder holds little more than one piece), at most up to the bound
// when only its NUL does.
TEST(StompFrameDecoderTest, BodiesOverTheBoundAreSkippedWithoutBeingKept) {
  const std::size_t bound = kStompMaxBodyBytes;
  const std::string next = "MESSAGE\n\nnext\0"s;
  struct Case {
    const char* name;
    std::string frame;
    bool taken;
    // A ceiling in bytes for what is held between pieces. Taken bodies, and those ended by NUL,
    // get the bound plus two pieces of 64 KiB; the oversized one with a content-length gets only
    // four pieces, far too little if its body were being stored.
    std::size_t mostHeld;
  } cases[] = {
      {"content-length body at the bound", "MESSAGE\ncontent-length:" + std::to_string(bound) + "\n\n" +
                                               std::string(bound, '\0') + "\0"s,
       true, bound + 128 * 1024},
      {"content-length body one byte over", "MESSAGE\ncontent-length:" + std::to_string(bound + 1) + "\n\n" +
                                                std::string(bound + 1, '\0') + "\0"s,
       false, 256 * 1024},
      {"body at the bound, to its NUL", "MESSAGE\n\n" + std::string(bound, 'b') + "\0"s, true,
       bound + 128 * 1024},
      {"body one byte over, to its NUL", "MESSAGE\n\n" + std::string(bound + 1, 'b') + "\0"s, false,
       bound + 128 * 1024},
  };
  for (Case& c : cases) {
    // Read before the next line moves the frame's string away; afterwards its size could not be
    // relied on. The move avoids a second copy of a body as large as the bound.
    const std::size_t size = c.frame.size();
    const std::string stream = std::move(c.frame) + next;
    SkippingDecoder d;
    std::vector<StompFrame> frames;
    const std::size_t most = FeedInPieces(d.decoder, stream, frames);
    // The frame that follows must arrive in both outcomes, so a skipped frame leaves one and a
    // taken frame two. As an ASSERT it also keeps back() and frames[0] below valid.
    ASSERT_EQ(c.taken ? 2u : 1u, frames.size()) << c.name;
    EXPECT_EQ("next", frames.back().body) << c.name;
    if (c.taken) {
      EXPECT_EQ(bound, frames[0].body.size()) << c.name;
      EXPECT_TRUE(d.skipped.empty()) << c.name;
    } else {
      ASSERT_EQ(1u, d.skipped.size()) << c.name;
      EXPECT_EQ(size, d.skipped[0].size) << c.name;
      EXPECT_NE(std::string::npos, d.skipped[0].reason.find("over")) << c.name;
    }
    EXPECT_LE(most, c.mostHeld) << c.name;
    EXPECT_EQ(0u, d.decoder.Held()) << c.name;
  }
}

// Only a head with no end within its bound cannot be skipped: nothing tells
// where the next frame starts. The decoder then holds nothing.
TEST(StompFrameDecoderTest, AHeadWithNoEndWithinItsBoundFails) {
  // Each line is exactly at its own limit, not counting the LF, so in the second case only the
  // head as a whole goes too far.
  const std::string line = "k:" + std::string(kStompMaxHeaderLineBytes - 2, 'v') + "\n";
  struct Case {
    const char* name;
    std::string stream;
  } cases[] = {
      {"no line end at all", "MESSAGE\nk:" + std::string(kStompMaxHeadBytes, 'v')},
      {"lines without the empty one",
       [&] {
         std::string stream = "MESSAGE\n";
         while (stream.size() <= kStompMaxHeadBytes) stream += line;
         return stream;
       }()},
  };
  for (const Case& c : cases) {
    StompFrameDecoder decoder;
    std::vector<StompFrame> frames;
    // The exception may come from Feed or from the Next calls in the drain; either one ends the
    // feeding, and the rest of the stream is dropped.
    EXPECT_THROW(FeedInPieces(decoder, c.stream, frames), EStompFrameError) << c.name;
    EXPECT_EQ(0u, decoder.Held()) << c.name;
    // The same decoder must read a new frame after the exception, so nothing of the failed head
    // may linger in its state.
    decoder.Feed("RECEIPT\n\n\0"s);
    auto next = decoder.Next();
    ASSERT_TRUE(next) << c.name;
    EXPECT_EQ("RECEIPT", next->command) << c.name;
  }
}

TEST(StompFrameDecoderTest, DescribesBytesOnOneLine) {
  // LF, NUL and bytes above ASCII become \x and two upper-case hex digits, byte by byte, so a
  // two-byte UTF-8 letter gives two escapes. The backslash is escaped as well, or text that
  // already looks like an escape could not be told from a real one.
  EXPECT_EQ("MESSAGE\\x0Ak:v\\x00w\\x5C\\xC3\\xA7", DescribeStompBytes("MESSAGE\nk:v\0w\\\xC3\xA7"s));
}

struct EncodeCase {
  const char* name;
  StompFrame frame;
  std::string bytes;
};

TEST(StompFrameEncoderTest, WritesTheExactBytes) {
  // A backslash in a value is doubled here, while the decoder takes values raw, so such a value
  // does not come back unchanged. Each line break or NUL byte becomes one blank, so CR LF gives
  // two, and "f", LF, "Receiver:other" stays a single header.
  const std::vector<EncodeCase> cases = {
      {"CONNECT with empty login and passcode",
       {"CONNECT", {{"login", ""}, {"passcode", ""}}, ""},
       "CONNECT\nlogin:\npasscode:\n\n\0"s},
      {"SEND keeps the header order and adds no content-length",
       {"SEND",
        {{"destination", "/topic/norvex.DBDispositivos"},
         {"Sender", "wexlor"},
         {"Funcao", "Gravar"},
         {"DataHoraEnvio", "03.02.2027 09:05:07.042"}},
        "{\"a\":\"b\"}"},
       "SEND\ndestination:/topic/norvex.DBDispositivos\nSender:wexlor\nFuncao:Gravar\n"
       "DataHoraEnvio:03.02.2027 09:05:07.042\n\n{\"a\":\"b\"}\0"s},
      {"empty body", {"SEND", {{"destination", "/topic/x"}}, ""}, "SEND\ndestination:/topic/x\n\n\0"s},
      {"backslash doubled, colon kept",
       {"SEND", {{"path", "C:\\new\\n"}, {"k", "v:w:"}}, ""},
       "SEND\npath:C:\\\\new\\\\n\nk:v:w:\n\n\0"s},
      {"line breaks and NUL in values become blanks",
       {"SEND", {{"Funcao", "f\nReceiver:other"}, {"a", "x\r\ny"}, {"b", "n\0ul"s}}, ""},
       "SEND\nFuncao:f Receiver:other\na:x  y\nb:n ul\n\n\0"s},
      {"body with NUL under a matching content-length",
       {"SEND", {{"content-length", "3"}}, "a\0b"s},
       "SEND\ncontent-length:3\n\na\0b\0"s},
  };
  for (const EncodeCase& c : cases) EXPECT_EQ(c.bytes, EncodeStompFrame(c.frame)) << c.name;
}

TEST(StompFrameEncoderTest, RefusesFramesThatCannotBeWritten) {
  // A line break is replaced in a value but refused in a command or name. A NUL in the body needs
  // a content-length, as a reader would otherwise end the frame after "a"; and a content-length
  // must match, unlike 2 for the three bytes of "abc".
  const std::vector<std::pair<const char*, StompFrame>> cases = {
      {"empty command", {"", {}, ""}},
      {"command with LF", {"SEND\nX", {}, ""}},
      {"empty header name", {"SEND", {{"", "v"}}, ""}},
      {"header name with colon", {"SEND", {{"a:b", "v"}}, ""}},
      {"header name with LF", {"SEND", {{"a\nb", "v"}}, ""}},
      {"body with NUL and no content-length", {"SEND", {}, "a\0b"s}},
      {"content-length other than the body's size", {"SEND", {{"content-length", "2"}}, "abc"}},
  };
  for (const auto& [name, frame] : cases) EXPECT_THROW(EncodeStompFrame(frame), EStompFrameError) << name;
}

TEST(StompFrameEncoderTest, DecoderReadsWhatTheEncoderWrites) {
  // The body is four bytes and starts with NUL, so it survives only if the decoder goes by the
  // content-length; reading to the first NUL would give an empty body. The header itself must come
  // back too, in its place.
  StompFrame frame{"SEND", {{"destination", "/topic/t"}, {"content-length", "4"}, {"k", "a:b"}}, "\0\n\0x"s};
  StompFrameDecoder decoder;
  decoder.Feed(EncodeStompFrame(frame));
  auto decoded = decoder.Next();
  ASSERT_TRUE(decoded);
  ExpectFrames({frame}, {*decoded}, "round trip");
}

}  // namespace
}  // namespace norvex
