// The broker client against the real ActiveMQ, checked with a raw STOMP peer
// that shares no code with it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "messaging/StompClient.h"
#include "platform/Win1252.h"
#include "support/RawStompClient.h"

namespace norvex {
namespace {

using namespace std::string_literals;
using namespace norvex::literals;

class StompClientBrokerTest : public test::BrokerTest {
 protected:
  // A topic of this test alone: the test programs share one broker.
  std::string Topic(const std::string& tag) const {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return "/topic/norvex.test." + std::string(info->name()) + "." + tag + "." + std::to_string(getpid());
  }

  void ConnectClient(StompClient& client) { client.Connect(broker_.host, broker_.port); }

  // Subscribes and returns once the subscription delivers: the broker takes
  // one connection's frames in order, so our own probe coming back proves it.
  void SubscribeClient(StompClient& client, const std::string& destination) {
    client.Subscribe(destination);
    client.Send(destination, "probe", {{"probe", "1"}});
    for (int i = 0; i < 10; ++i) {
      auto frame = client.Receive(1000);
      if (frame && frame->Header("probe") == "1") return;
    }
    FAIL() << "the subscription to " << destination << " delivers nothing";
  }
};

TEST_F(StompClientBrokerTest, RawFramesReachOurClientIntact) {
  const std::string topic = Topic("in");
  StompClient client;
  ConnectClient(client);
  ASSERT_NO_FATAL_FAILURE(SubscribeClient(client, topic));

  test::RawStompClient raw;
  raw.Login(broker_);
  raw.Write("SEND\ndestination:" + topic +
            "\nSender:Servidor Início\nTopicoResposta:Resposta\nFuncao:Processar\n\n{\"Texto\":\"ação\"}\0"s);
  raw.Write("SEND\ndestination:" + topic + "\nFuncao:Bytes\ncontent-length:5\n\na\0b\nc\0"s);

  auto text = client.Receive(5000);
  ASSERT_TRUE(text);
  EXPECT_EQ(std::string("Servidor Início"_ansi), text->Header("Sender"));
  EXPECT_EQ("Resposta", text->Header("TopicoResposta"));
  EXPECT_EQ("Processar", text->Header("Funcao"));
  EXPECT_EQ("", text->Header("Receiver"));
  EXPECT_EQ("{\"Texto\":\"ação\"}", text->body);  // the body stays UTF-8

  auto bytes = client.Receive(5000);
  ASSERT_TRUE(bytes);
  EXPECT_EQ("Bytes", bytes->Header("Funcao"));
  EXPECT_EQ("a\0b\nc"s, bytes->body);
}

TEST_F(StompClientBrokerTest, OurSendArrivesByteForByteWithoutContentLength) {
  const std::string topic = Topic("out");
  test::RawStompClient raw;
  raw.Login(broker_);
  raw.Subscribe(topic);

  StompClient client;
  ConnectClient(client);
  const std::string body = "{\"Funcao\":\"Gravar\",\"Texto\":\"S\xC3\xA3o Paulo\",\"n\":1.5}";
  client.Send(topic, body,
              {{"Sender", std::string("Servidor Início"_ansi)},
               {"Funcao", "Gravar"},
               {"Receiver", "tunel-01"},
               {"TopicoResposta", "Wexlor"},
               {"DataHoraEnvio", "03.02.2027 09:05:07.042"}});

  auto frame = raw.ReadFrame();
  ASSERT_TRUE(frame);
  EXPECT_EQ('\0', frame->back());
  test::RawFrame parts = test::SplitRawFrame(*frame);
  EXPECT_EQ("MESSAGE", parts.command);
  EXPECT_EQ(body, parts.body);
  EXPECT_FALSE(parts.Header("content-length"));
  // The broker orders headers as it likes; each of ours is there once, as sent.
  for (const std::string& line : {"destination:" + topic, "Sender:Servidor In\xC3\xAD" "cio"s, "Funcao:Gravar"s,
                                 "Receiver:tunel-01"s, "TopicoResposta:Wexlor"s,
                                 "DataHoraEnvio:03.02.2027 09:05:07.042"s}) {
    EXPECT_EQ(1, std::count(parts.headerLines.begin(), parts.headerLines.end(), line)) << line;
  }
}

TEST_F(StompClientBrokerTest, HeaderValuesCannotInjectHeaders) {
  struct Case {
    const char* name;
    std::string funcao;     // what a caller hands in
    std::string arrives;    // the "Funcao" value every subscriber sees
  };
  const std::vector<Case> cases = {
      {"line feed", "Gravar\nReceiver:outro", "Gravar Receiver:outro"},
      {"CR LF", "Gravar\r\nReceiver:outro", "Gravar  Receiver:outro"},
      {"escaped line feed as text", "Gravar\\nReceiver:outro", "Gravar\\nReceiver:outro"},
      {"escaped colon as text", "Gravar\\cReceiver", "Gravar\\cReceiver"},
      {"NUL", "Gravar\0Receiver:outro"s, "Gravar Receiver:outro"},
  };
  const std::string topic = Topic("inject");
  StompClient reader;
  ConnectClient(reader);
  ASSERT_NO_FATAL_FAILURE(SubscribeClient(reader, topic));
  test::RawStompClient raw;
  raw.Login(broker_);
  raw.Subscribe(topic);
  StompClient writer;
  ConnectClient(writer);

  for (const Case& c : cases) {
    writer.Send(topic, "corpo", {{"Sender", "wexlor"}, {"Funcao", c.funcao}});

    auto frame = raw.ReadFrame();
    ASSERT_TRUE(frame) << c.name;
    test::RawFrame parts = test::SplitRawFrame(*frame);
    EXPECT_EQ(c.arrives, parts.Header("Funcao").value_or("(none)")) << c.name;
    EXPECT_FALSE(parts.Header("Receiver")) << c.name;
    EXPECT_EQ("corpo", parts.body) << c.name;

    auto message = reader.Receive(5000);
    ASSERT_TRUE(message) << c.name;
    EXPECT_EQ(c.arrives, message->Header("Funcao")) << c.name;
    EXPECT_EQ(nullptr, message->Find("Receiver")) << c.name;
  }
}

TEST_F(StompClientBrokerTest, ShortReceiveWaitsKeepALargeFrameTogether) {
  const std::string topic = Topic("large");
  StompClient client;
  ConnectClient(client);
  ASSERT_NO_FATAL_FAILURE(SubscribeClient(client, topic));

  std::string body(8 * 1024 * 1024, 'x');
  for (std::size_t i = 0; i < body.size(); i += 4099) body[i] = static_cast<char>('a' + i % 26);
  test::RawStompClient raw;
  raw.Login(broker_);
  raw.Write("SEND\ndestination:" + topic + "\n\n" + body + "\0"s);

  std::optional<StompFrame> frame;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!frame && std::chrono::steady_clock::now() < deadline) frame = client.Receive(1);
  ASSERT_TRUE(frame);
  EXPECT_EQ(body, frame->body);
  EXPECT_TRUE(client.Connected());
}

// What a publisher on the topic can make the broker relay: a frame with a
// NUL in a header (it carries a content-length) is skipped by itself, and a
// large body up to the bound the writer allows arrives whole; the
// connection and the frames behind them are kept.
TEST_F(StompClientBrokerTest, AFrameTheClientCannotTakeIsSkippedAndTheRestArrives) {
  const std::string topic = Topic("hostile");
  StompClient client;
  std::vector<StompSkippedFrame> skipped;
  client.SetSkipHandler([&](const StompSkippedFrame& f) { skipped.push_back(f); });
  ConnectClient(client);
  ASSERT_NO_FATAL_FAILURE(SubscribeClient(client, topic));

  test::RawStompClient raw;
  raw.Login(broker_);
  const std::size_t large = 17u * 1024 * 1024;
  raw.Write("SEND\ndestination:" + topic + "\ncontent-length:5\nbad:a\0b\n\nnul\0h\0"s);
  raw.Write("SEND\ndestination:" + topic + "\n\n" + std::string(large, 'x') + "\0"s);
  raw.Write("SEND\ndestination:" + topic + "\n\ndepois\0"s);
  std::vector<std::string> bodies;
  for (int i = 0; i < 60 && bodies.size() < 2; ++i)
    if (auto frame = client.Receive(1000)) bodies.push_back(std::move(frame->body));
  ASSERT_EQ(2u, bodies.size());
  EXPECT_EQ(large, bodies[0].size());
  EXPECT_EQ("depois", bodies[1]);
  ASSERT_EQ(1u, skipped.size());
  EXPECT_NE(std::string::npos, skipped[0].reason.find("NUL")) << skipped[0].reason;
  EXPECT_TRUE(client.Connected());
}

// The receipt a quiet reader asks comes back on its own connection, beside
// the messages of its subscription (the broker hands those on from its own
// dispatch, so either may come first), and nothing of it reaches the topic's
// other subscribers.
TEST_F(StompClientBrokerTest, AReceiptAskedOnTheConnectionIsAnsweredThereAndSeenByNoPeer) {
  const std::string topic = Topic("receipt");
  StompClient client;
  ConnectClient(client);
  ASSERT_NO_FATAL_FAILURE(SubscribeClient(client, topic));
  test::RawStompClient peer;
  peer.Login(broker_);
  peer.Subscribe(topic);

  for (const std::string id : {"leitor-1", "leitor-2"}) {
    client.Send(topic, "before " + id);
    client.RequestReceipt(id);
    std::vector<std::string> seen;
    for (int i = 0; i < 10 && seen.size() < 2; ++i)
      if (auto frame = client.Receive(1000))
        seen.push_back(frame->command + " " + (frame->command == "RECEIPT" ? frame->Header("receipt-id") : frame->body));
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ((std::vector<std::string>{"MESSAGE before " + id, "RECEIPT " + id}), seen);
  }
  // The peer sees the two messages and nothing else, up to a last one.
  client.Send(topic, "last");
  std::vector<std::string> bodies;
  while (bodies.empty() || bodies.back() != "last") {
    std::optional<std::string> frame = peer.ReadFrame(5000);
    ASSERT_TRUE(frame);
    const test::RawFrame parts = test::SplitRawFrame(*frame);
    ASSERT_EQ("MESSAGE", parts.command);
    bodies.push_back(parts.body);
  }
  EXPECT_EQ((std::vector<std::string>{"before leitor-1", "before leitor-2", "last"}), bodies);
  EXPECT_TRUE(client.Connected());
}

// What the writer's look at its confirmations relies on, on ActiveMQ 5.17:
// a queue is browsed only on a STOMP 1.1 connection, and the browse shows
// what another connection's client-ack subscription holds unacknowledged;
// a 1.1 connection that asks for the client identifier of a live
// connection (the session of its CONNECTED) is refused until the broker
// has removed that connection.
TEST_F(StompClientBrokerTest, ABrowseSeesWhatAnotherConnectionHoldsAndItsIdentifierWaitsForItsEnd) {
  const std::string queue =
      "/queue/norvex.test.browse." + std::to_string(getpid()) + "." +
      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  StompClient holder;
  ConnectClient(holder);
  const std::string session = holder.Session();
  EXPECT_EQ(0u, session.rfind("ID:", 0)) << session;
  holder.SubscribeClientAck(queue);
  const std::string empty;
  std::vector<StompHeaders> marks;
  for (int i = 1; i <= 3; ++i) marks.push_back({{"Transacao", "t" + std::to_string(i)}});
  for (int i = 0; i < 3; ++i)
    holder.SendTransaction("t" + std::to_string(i + 1), {{&queue, &marks[i], &empty}}, std::to_string(i + 1));
  std::vector<StompFrame> held;
  std::vector<StompReceipt> receipts;
  for (int i = 0; i < 50 && (held.size() < 3 || receipts.size() < 3); ++i) {
    std::vector<StompReceipt> more = holder.ReceiveReceipts(100, -1, &held);
    receipts.insert(receipts.end(), more.begin(), more.end());
  }
  ASSERT_EQ(3u, held.size());
  ASSERT_EQ(3u, receipts.size());

  auto browse = [&] {
    StompClient browser;
    EXPECT_TRUE(browser.ConnectVersion11(broker_.host, broker_.port, "", "", ""));
    std::vector<std::string> seen;
    for (const StompFrame& f : browser.Browse(queue, 10000)) seen.push_back(f.Header("Transacao"));
    return seen;
  };
  StompClient fence;
  EXPECT_FALSE(fence.ConnectVersion11(broker_.host, broker_.port, "", "", session));
  EXPECT_FALSE(fence.Connected());
  EXPECT_EQ((std::vector<std::string>{"t1", "t2", "t3"}), browse());
  // An ACK takes the message it names and those before it.
  holder.Ack(held[1].Header("message-id"));
  std::vector<std::string> left;
  for (int i = 0; i < 100 && (left = browse()).size() != 1; ++i) usleep(20000);
  EXPECT_EQ((std::vector<std::string>{"t3"}), left);
  // A 1.0 connection cannot browse.
  EXPECT_THROW(holder.Browse(queue, 5000), EStompError);

  // Once the holder is gone, its identifier is free and what it held is
  // still there.
  holder.Disconnect();
  bool accepted = false;
  for (int i = 0; i < 250 && !accepted; ++i) {
    accepted = fence.ConnectVersion11(broker_.host, broker_.port, "", "", session);
    if (!accepted) usleep(20000);
  }
  ASSERT_TRUE(accepted);
  EXPECT_EQ(session, fence.Session());
  std::vector<std::string> after;
  for (const StompFrame& f : fence.Browse(queue, 10000)) after.push_back(f.Header("Transacao"));
  EXPECT_EQ((std::vector<std::string>{"t3"}), after);
}

TEST_F(StompClientBrokerTest, ConnectionClosedByTheBrokerIsSeen) {
  // The broker answers a header line over its limit with ERROR and closes.
  StompClient client;
  std::vector<std::string> errors;
  client.SetErrorHandler([&](const std::string& message) { errors.push_back(message); });
  client.Connect(broker_.host, broker_.port, "usuario", "senha");
  ASSERT_TRUE(client.Connected());
  client.Send(Topic("closed"), "x", {{"grande", std::string(kStompMaxHeaderLineBytes + 100, 'v')}});

  bool connected = true;
  for (int i = 0; i < 500 && connected; ++i) {
    connected = client.Connected();
    if (connected) usleep(10000);
  }
  EXPECT_FALSE(connected);
  EXPECT_THROW(client.Send(Topic("closed"), "y"), EStompError);
  // What the broker said before closing is still read (it also takes the
  // rest of the line for a command), then the end.
  EXPECT_THROW(
      {
        for (int i = 0; i < 10; ++i) client.Receive(1000);
      },
      EStompError);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ("The maximum header length was exceeded", errors[0]);
}

TEST_F(StompClientBrokerTest, DisconnectEndsTheConnectionCleanly) {
  StompClient client;
  ConnectClient(client);
  client.Disconnect();
  EXPECT_FALSE(client.Connected());
  EXPECT_THROW(client.Receive(0), EStompError);
  // The same object connects again.
  ConnectClient(client);
  EXPECT_TRUE(client.Connected());
}

}  // namespace
}  // namespace norvex
