#include "messaging/StompFrame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norvex {
namespace {

using namespace std::string_literals;

std::vector<StompFrame> Drain(StompFrameDecoder& decoder) {
  std::vector<StompFrame> frames;
  while (auto frame = decoder.Next()) frames.push_back(std::move(*frame));
  return frames;
}

void ExpectFrames(const std::vector<StompFrame>& expected, const std::vector<StompFrame>& actual,
                  const std::string& where) {
  ASSERT_EQ(expected.size(), actual.size()) << where;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(expected[i].command, actual[i].command) << where << ", frame " << i;
    EXPECT_EQ(expected[i].headers, actual[i].headers) << where << ", frame " << i;
    EXPECT_EQ(expected[i].body, actual[i].body) << where << ", frame " << i;
  }
}

struct StreamCase {
  const char* name;
  std::string stream;
  std::vector<StompFrame> frames;
};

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
    for (std::size_t cut = 0; cut <= c.stream.size(); ++cut) {
      StompFrameDecoder decoder;
      decoder.Feed(std::string_view(c.stream).substr(0, cut));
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
  decoder.Feed("MESSAGE\nReceiver:first\nReceiver:second\ncontent-length:1\ncontent-length:9\n\nx\0"s);
  auto frame = decoder.Next();
  ASSERT_TRUE(frame);
  EXPECT_EQ("first", frame->Header("Receiver"));
  EXPECT_EQ("x", frame->body);
  EXPECT_EQ("", frame->Header("Sender"));
  EXPECT_EQ(nullptr, frame->Find("Sender"));
}

struct BadCase {
  const char* name;
  std::string stream;
};

TEST(StompFrameDecoderTest, RefusesMalformedFramesAndStartsAfresh) {
  const std::vector<BadCase> cases = {
      {"header line without colon", "MESSAGE\nno colon here\n\n\0"s},
      {"content-length not a number", "MESSAGE\ncontent-length:abc\n\nabc\0"s},
      {"negative content-length", "MESSAGE\ncontent-length:-1\n\n\0"s},
      {"empty content-length", "MESSAGE\ncontent-length:\n\n\0"s},
      {"content-length followed by no NUL", "MESSAGE\ncontent-length:2\n\nabc\0"s},
      {"NUL inside the head", "MESSAGE\nk:v\0w\n\n\0"s},
  };
  for (const BadCase& c : cases) {
    StompFrameDecoder decoder;
    decoder.Feed(c.stream);
    EXPECT_THROW(decoder.Next(), EStompFrameError) << c.name;
    // Nothing of the bad stream is left behind.
    decoder.Feed("RECEIPT\n\n\0"s);
    auto next = decoder.Next();
    ASSERT_TRUE(next) << c.name;
    EXPECT_EQ("RECEIPT", next->command) << c.name;
    EXPECT_FALSE(decoder.Next()) << c.name;
  }
}

struct LimitCase {
  const char* name;
  std::string stream;
  bool accepted;
  std::size_t cut = 0;  // also fed in two pieces cut here, when not 0
};

TEST(StompFrameDecoderTest, EnforcesLineAndFrameLimits) {
  const std::size_t line = kStompMaxHeaderLineBytes;
  const std::size_t frame = kStompMaxFrameBytes;
  const std::string head = "MESSAGE\n\n";  // 9 bytes, plus the NUL: 10 bytes of frame
  const std::string clHead = "MESSAGE\ncontent-length:" + std::to_string(frame - 34) + "\n\n";
  ASSERT_EQ(34u, clHead.size() + 1);
  const std::vector<LimitCase> cases = {
      {"header line at the limit", "MESSAGE\nk:" + std::string(line - 2, 'v') + "\n\n\0"s, true},
      {"header line at the limit with CR LF, cut after its CR",
       "MESSAGE\r\nk:" + std::string(line - 2, 'v') + "\r\n\r\n\0"s, true, 9 + line + 1},
      {"header line one byte over", "MESSAGE\nk:" + std::string(line - 1, 'v') + "\n\n\0"s, false},
      {"command line one byte over", std::string(line + 1, 'M') + "\n\n\0"s, false},
      {"header line over the limit before its LF", "MESSAGE\nk:" + std::string(line, 'v'), false},
      {"frame at the limit", head + std::string(frame - 10, 'b') + "\0"s, true},
      {"frame one byte over", head + std::string(frame - 9, 'b') + "\0"s, false},
      {"frame over the limit before its NUL", head + std::string(frame, 'b'), false},
      {"content-length frame at the limit", clHead + std::string(frame - 34, '\0') + "\0"s, true},
      {"content-length announcing too much", "MESSAGE\ncontent-length:" + std::to_string(frame) + "\n\n", false},
      {"content-length beyond any size", "MESSAGE\ncontent-length:99999999999999999999\n\n", false},
  };
  for (const LimitCase& c : cases) {
    for (std::size_t cut : {c.stream.size(), c.cut}) {
      if (cut == 0) continue;
      StompFrameDecoder decoder;
      std::optional<StompFrame> decoded;
      auto decode = [&] {
        decoder.Feed(std::string_view(c.stream).substr(0, cut));
        decoded = decoder.Next();
        decoder.Feed(std::string_view(c.stream).substr(cut));
        if (!decoded) decoded = decoder.Next();
      };
      if (c.accepted) {
        EXPECT_NO_THROW(decode()) << c.name << ", cut at " << cut;
        EXPECT_TRUE(decoded) << c.name << ", cut at " << cut;
      } else {
        EXPECT_THROW(decode(), EStompFrameError) << c.name << ", cut at " << cut;
      }
    }
  }
}

struct EncodeCase {
  const char* name;
  StompFrame frame;
  std::string bytes;
};

TEST(StompFrameEncoderTest, WritesTheExactBytes) {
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
  StompFrame frame{"SEND", {{"destination", "/topic/t"}, {"content-length", "4"}, {"k", "a:b"}}, "\0\n\0x"s};
  StompFrameDecoder decoder;
  decoder.Feed(EncodeStompFrame(frame));
  auto decoded = decoder.Next();
  ASSERT_TRUE(decoded);
  ExpectFrames({frame}, {*decoded}, "round trip");
}

}  // namespace
}  // namespace norvex
