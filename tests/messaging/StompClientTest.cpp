// The broker client against a scripted peer on a loopback socket: what it
// writes, byte for byte, and how it takes what a broker may answer.
#include "messaging/StompClient.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Win1252.h"
#include "support/TestSupport.h"

namespace norvex {
namespace {

using namespace std::string_literals;
using namespace norvex::literals;

// Short waits keep the failure cases quick; the defaults are tested against
// the real broker.
constexpr StompTimeouts kQuick{2000, 300, 2000};

// Reads until `nuls` NUL bytes came, for at most 5 s.
std::string ReadFrames(int fd, int nuls = 1) {
  std::string data;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::count(data.begin(), data.end(), '\0') < nuls && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char chunk[4096];
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    data.append(chunk, static_cast<std::size_t>(n));
  }
  return data;
}

// One scripted broker connection on a loopback port.
class FakeBroker {
 public:
  // receiveBuffer: a small fixed receive buffer for the accepted
  // connection (0: the system's), so that a large frame stalls on the wire.
  explicit FakeBroker(int receiveBuffer = 0) {
    listener_ = test::ListenOnLoopback(4, port_);
    if (receiveBuffer > 0) setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  }

  ~FakeBroker() {
    if (thread_.joinable()) thread_.join();
    if (writer_.joinable()) writer_.join();
    Hangup();
    close(listener_);
  }

  int Port() const { return port_; }

  // In the background: accept one connection, read its CONNECT frame and
  // answer with `answer` (nothing when empty); hang up afterwards if asked.
  void Serve(std::string answer, bool hangup = false) {
    thread_ = std::thread([this, answer, hangup] {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) return;
      peer_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      connectFrame_ = ReadFrames(peer_);
      if (!answer.empty()) Write(answer);
      if (hangup) Hangup();
    });
  }

  // The CONNECT frame the client sent (waits for the background part).
  std::string ConnectFrame() {
    if (thread_.joinable()) thread_.join();
    return connectFrame_;
  }

  void Write(const std::string& bytes) const {
    if (send(peer_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
      ADD_FAILURE() << "fake broker: write failed";
  }

  // For more than the socket buffers hold: written while the client reads,
  // and cut short without complaint when the client hangs up.
  void WriteInBackground(std::string bytes) {
    writer_ = std::thread([this, bytes = std::move(bytes)] {
      std::size_t done = 0;
      while (done < bytes.size()) {
        ssize_t n = send(peer_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
      }
    });
  }

  std::string Read(int frames = 1) const { return ReadFrames(peer_, frames); }

  // The largest segment this side sends the client: what the client
  // offered when it connected.
  int SegmentSize() const {
    int bytes = 0;
    socklen_t size = sizeof bytes;
    return getsockopt(peer_, IPPROTO_TCP, TCP_MAXSEG, &bytes, &size) == 0 ? bytes : 0;
  }

  // Bytes the client has written that this side has not read yet.
  int Unread() const {
    int bytes = 0;
    return ioctl(peer_, FIONREAD, &bytes) == 0 ? bytes : 0;
  }

  // Ends the connection with a reset rather than an orderly close.
  void Reset() {
    linger off{1, 0};
    setsockopt(peer_, SOL_SOCKET, SO_LINGER, &off, sizeof off);
    Hangup();
  }

  void Hangup() {
    if (writer_.joinable() && writer_.get_id() != std::this_thread::get_id()) writer_.join();
    if (peer_ >= 0) close(peer_);
    peer_ = -1;
  }

 private:
  int listener_ = -1;
  int port_ = 0;
  int peer_ = -1;
  std::thread thread_;
  std::thread writer_;
  std::string connectFrame_;
};

const std::string kConnected = "CONNECTED\nserver:ActiveMQ/5.17.2\nheart-beat:0,0\nversion:1.0\n\n\0\n"s;

// A connected client and its fake broker.
struct Connection {
  FakeBroker broker;
  StompClient client{kQuick};
  Connection() {
    broker.Serve(kConnected);
    client.Connect("127.0.0.1", broker.Port());
    broker.ConnectFrame();
  }
};

TEST(StompClientTest, ConnectSendsLoginAndPasscodeAndWaitsForConnected) {
  struct Case {
    std::string login, passcode, frame;
  };
  const std::vector<Case> cases = {
      {"", "", "CONNECT\nlogin:\npasscode:\n\n\0"s},
      {"operador", "s3n\\ha:x", "CONNECT\nlogin:operador\npasscode:s3n\\\\ha:x\n\n\0"s},
  };
  for (const Case& c : cases) {
    FakeBroker broker;
    broker.Serve(kConnected);
    StompClient client(kQuick);
    client.Connect("127.0.0.1", broker.Port(), c.login, c.passcode);
    EXPECT_EQ(c.frame, broker.ConnectFrame());
    EXPECT_TRUE(client.Connected());
  }
}

TEST(StompClientTest, ConnectFailsOnErrorSilenceOrNoBroker) {
  struct Case {
    const char* name;
    std::string answer;
    bool hangup;
    bool listening;
    std::string message;
  };
  const std::string invalido("Usuário inválido"_ansi);
  const std::vector<Case> cases = {
      {"ERROR answer", "ERROR\nmessage:Usuário inválido\n\n\0"s, false, true, "refused the connection: " + invalido},
      {"ERROR answer without message header", "ERROR\n\nsem acesso\0"s, false, true,
       "refused the connection: sem acesso"},
      {"silence", "", false, true, "No CONNECTED"},
      {"hang-up", "", true, true, "closed the connection"},
      {"nobody listening", "", false, false, "Cannot connect"},
  };
  for (const Case& c : cases) {
    int port;
    std::optional<FakeBroker> broker;
    if (c.listening) {
      broker.emplace();
      broker->Serve(c.answer, c.hangup);
      port = broker->Port();
    } else {
      FakeBroker closed;  // a port that was free a moment ago
      port = closed.Port();
    }
    StompClient client(kQuick);
    try {
      client.Connect("127.0.0.1", port);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const EStompError& e) {
      EXPECT_NE(std::string::npos, e.Message().find(c.message)) << c.name << ": " << e.Message();
    }
    EXPECT_FALSE(client.Connected()) << c.name;
    EXPECT_THROW(client.Send("/topic/x", "body"), EStompError) << c.name;
    EXPECT_THROW(client.Receive(0), EStompError) << c.name;
  }
}

// The connection for browsing asks for STOMP 1.1 (ActiveMQ browses only for
// 1.1 clients), with the client identifier when one is given; an ERROR
// answer (ActiveMQ's, while another connection holds that identifier) is a
// refusal, not an error.
TEST(StompClientTest, AVersion11ConnectionAsksItsClientIdentifierAndTakesARefusal) {
  struct Case {
    const char* name;
    std::string clientId;
    std::string answer;
    std::string frame;
    bool accepted;
    std::string session;
  };
  const std::string pedido = "CONNECT\naccept-version:1.1\nhost:127.0.0.1\nheart-beat:0,0\nlogin:op\npasscode:s\n";
  const std::vector<Case> cases = {
      {"no identifier", "", "CONNECTED\nversion:1.1\nsession:ID:vm-1:7\n\n\0"s, pedido + "\n\0"s, true, "ID:vm-1:7"},
      {"the identifier of another connection", "ID:vm-1:5", "CONNECTED\nversion:1.1\n\n\0"s,
       pedido + "client-id:ID:vm-1:5\n\n\0"s, true, ""},
      {"refused", "ID:vm-1:5",
       "ERROR\nmessage:Broker: norvex - Client: ID:vm-1:5 already connected from tcp://127.0.0.1:40000\n\n\0"s,
       pedido + "client-id:ID:vm-1:5\n\n\0"s, false, ""},
  };
  for (const Case& c : cases) {
    FakeBroker broker;
    broker.Serve(c.answer);
    StompClient client(kQuick);
    EXPECT_EQ(c.accepted, client.ConnectVersion11("127.0.0.1", broker.Port(), "op", "s", c.clientId)) << c.name;
    EXPECT_EQ(c.frame, broker.ConnectFrame()) << c.name;
    EXPECT_EQ(c.accepted, client.Connected()) << c.name;
    EXPECT_EQ(c.session, client.Session()) << c.name;
  }
  // The session of a 1.0 connection is the broker's name of it too.
  FakeBroker broker;
  broker.Serve(
      "CONNECTED\nserver:ActiveMQ/5.17.2\nheart-beat:0,0\nsession:ID:vm-38413-1797571087972-1:5\nversion:1.0\n\n\0"s);
  StompClient client(kQuick);
  client.Connect("127.0.0.1", broker.Port());
  EXPECT_EQ("ID:vm-38413-1797571087972-1:5", client.Session());
  // Failures other than a refusal raise, as Connect's do.
  FakeBroker silent;
  silent.Serve("");
  StompClient other(kQuick);
  EXPECT_THROW(other.ConnectVersion11("127.0.0.1", silent.Port(), "", "", "x"), EStompError);
}

// A browse takes the MESSAGE frames up to the broker's end mark; an ERROR
// or an end that does not come raises.
TEST(StompClientTest, ABrowseTakesTheMessagesUpToItsEnd) {
  {
    Connection c;
    c.broker.Write(
        "MESSAGE\ndestination:/queue/norvex.Srv.Confirmacoes\nmessage-id:m1\nTransacao:escritor-1\n\n\0\n"
        "RECEIPT\nreceipt-id:outro\n\n\0"
        "MESSAGE\ndestination:/queue/norvex.Srv.Confirmacoes\nmessage-id:m2\nTransacao:escritor-2\n\n\0\n"
        "MESSAGE\nbrowser:end\ndestination:/queue/norvex.Srv.Confirmacoes\nmessage-id:0\nsubscription:1\n\n\0"
        "MESSAGE\ndestination:/queue/norvex.Srv.Confirmacoes\nmessage-id:m3\nTransacao:escritor-3\n\n\0\n"s);
    const std::vector<StompFrame> vistas = c.client.Browse("/queue/norvex.Srv.Confirmacoes", 5000);
    ASSERT_EQ(2u, vistas.size());
    EXPECT_EQ("escritor-1", vistas[0].Header("Transacao"));
    EXPECT_EQ("escritor-2", vistas[1].Header("Transacao"));
    EXPECT_EQ("SUBSCRIBE\ndestination:/queue/norvex.Srv.Confirmacoes\nid:1\nbrowser:true\n\n\0"s, c.broker.Read());
  }
  struct Case {
    const char* name;
    std::string answer;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"refused", "ERROR\nmessage:Queue Browser feature only valid for Stomp v1.1+ clients!\n\n\0"s,
       "refused the browse of /queue/q: Queue Browser feature only valid for Stomp v1.1+ clients!"},
      {"no end", "MESSAGE\nmessage-id:m1\nTransacao:escritor-1\n\n\0"s, "did not end within 100 ms"},
  };
  for (const Case& c : cases) {
    Connection conexao;
    conexao.broker.Write(c.answer);
    try {
      conexao.client.Browse("/queue/q", 100);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const EStompError& e) {
      EXPECT_NE(std::string::npos, e.Message().find(c.message)) << c.name << ": " << e.Message();
    }
  }
}

TEST(StompClientTest, ReceiveKeepsAPartialFrameAcrossTimeOuts) {
  Connection c;
  const std::string frame =
      "MESSAGE\ndestination:/topic/norvex.a\nSender:Início\ncontent-length:4\n\n{\"\0\"\0\n"s;
  EXPECT_FALSE(c.client.Receive(0));
  c.broker.Write(frame.substr(0, 30));
  EXPECT_FALSE(c.client.Receive(50));
  c.broker.Write(frame.substr(30));
  auto message = c.client.Receive(5000);
  ASSERT_TRUE(message);
  EXPECT_EQ(std::string("Início"_ansi), message->Header("Sender"));
  EXPECT_EQ("{\"\0\""s, message->body);
  EXPECT_TRUE(c.client.Connected());
}

TEST(StompClientTest, ReceiveReturnsMessagesAndReceiptsAndHandsErrorsToTheHandler) {
  Connection c;
  std::vector<std::string> errors;
  c.client.SetErrorHandler([&](const std::string& message) { errors.push_back(message); });
  c.broker.Write(
      "RECEIPT\nreceipt-id:1\n\n\0\n"
      "ERROR\nmessage:Destino inválido\n\ndetalhes\0\n"
      "CONNECTED\nversion:1.0\n\n\0\n"
      "MESSAGE\nFuncao:Processar\n\nCorpo em UTF-8: ção\0\n"s);
  auto receipt = c.client.Receive(5000);
  ASSERT_TRUE(receipt);
  EXPECT_EQ("RECEIPT", receipt->command);
  EXPECT_EQ("1", receipt->Header("receipt-id"));
  auto message = c.client.Receive(5000);
  ASSERT_TRUE(message);
  EXPECT_EQ("MESSAGE", message->command);
  EXPECT_EQ("Processar", message->Header("Funcao"));
  EXPECT_EQ("Corpo em UTF-8: ção", message->body);  // bodies pass unchanged
  EXPECT_EQ(std::vector<std::string>{std::string("Destino inválido"_ansi)}, errors);
}

TEST(StompClientTest, ReceiveFailureClosesTheConnection) {
  struct Case {
    const char* name;
    std::string bytes;
    bool hangup;
    bool frameError;
  };
  const std::vector<Case> cases = {
      {"frame head with no end", "MESSAGE\nk:" + std::string(kStompMaxHeadBytes, 'v'), false, true},
      {"broker hangs up", "", true, false},
      {"broker hangs up in a frame", "MESSAGE\nk:v\n\nhalf", true, false},
  };
  for (const Case& k : cases) {
    Connection c;
    if (!k.bytes.empty()) c.broker.WriteInBackground(k.bytes);
    if (k.hangup) c.broker.Hangup();
    try {
      // A wait that ends without a frame is no error: the bytes may still be coming.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (std::chrono::steady_clock::now() < deadline) c.client.Receive(1000);
      ADD_FAILURE() << k.name << ": no error";
    } catch (const EStompFrameError&) {
      EXPECT_TRUE(k.frameError) << k.name;
    } catch (const EStompError&) {
      EXPECT_FALSE(k.frameError) << k.name;
    }
    EXPECT_FALSE(c.client.Connected()) << k.name;
    EXPECT_THROW(c.client.Receive(0), EStompError) << k.name;
  }
}

// A frame that breaks the rules costs only itself: the skip handler hears
// of it, the connection stays and the frames around it arrive.
TEST(StompClientTest, ABadFrameIsSkippedAndTheConnectionKept) {
  Connection c;
  std::vector<StompSkippedFrame> skipped;
  c.client.SetSkipHandler([&](const StompSkippedFrame& f) { skipped.push_back(f); });
  const std::string bad = "MESSAGE\ncontent-length:3\nk:v\0w\n\na\0b\0\n"s;
  c.broker.WriteInBackground("MESSAGE\nn:1\n\nfirst\0\n"s + bad + "MESSAGE\nno colon\n\nx\0\nMESSAGE\nn:2\n\nsecond\0\n"s);
  auto first = c.client.Receive(5000);
  ASSERT_TRUE(first);
  EXPECT_EQ("first", first->body);
  auto second = c.client.Receive(5000);
  ASSERT_TRUE(second);
  EXPECT_EQ("second", second->body);
  ASSERT_EQ(2u, skipped.size());
  EXPECT_EQ(bad.size() - 1, skipped[0].size);
  EXPECT_EQ(bad.substr(0, bad.size() - 2), skipped[0].firstBytes);
  EXPECT_TRUE(c.client.Connected());
}

TEST(StompClientTest, ConnectedSeesTheBrokerHangUpWithoutReceiving) {
  Connection c;
  EXPECT_TRUE(c.client.Connected());
  c.broker.Hangup();
  bool connected = true;
  for (int i = 0; i < 500 && connected; ++i) {
    connected = c.client.Connected();
    if (connected) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(connected);
  EXPECT_THROW(c.client.Send("/topic/x", "body"), EStompError);
}

TEST(StompClientTest, TheBrokerSendsSegmentsOfAtMost16KiB) {
  // On the loopback interface a segment could be 64 KiB, more than a broker
  // with a fixed 128 KiB buffer ever offers as its window.
  Connection c;
  const int segment = c.broker.SegmentSize();
  EXPECT_GT(segment, 0);
  EXPECT_LE(segment, 16 * 1024);
}

TEST(StompClientTest, WritesSubscribeSendAndDisconnectAsGiven) {
  Connection c;
  c.client.Subscribe("/topic/norvex.Wexlor");
  c.client.RequestReceipt("leitor-1");
  c.client.Send("/topic/norvex.DBDispositivos", "{\"Nome\":\"Jo\xC3\xA3o\"}",
                {{"Sender", std::string("Início"_ansi)}, {"Funcao", "Gravar\nReceiver:outro"}, {"Receiver", "C:\\new"}});
  // A body that would end the frame early is refused before anything is written.
  EXPECT_THROW(c.client.Send("/topic/x", "a\0b"s), EStompFrameError);
  // Several at once, as one transaction: all written, or, when one is refused, none.
  const std::string a = "/topic/a", b = "/topic/b", x = "/topic/x", um = "1", dois = "2", nul = "a\0b"s;
  const StompHeaders nenhum, funcao = {{"Funcao", "Um"}};
  EXPECT_THROW(c.client.SendTransaction("t0", {{&a, &nenhum, &um}, {&x, &nenhum, &nul}}, "9"), EStompFrameError);
  c.client.SendTransaction(std::string("escritor-1ª"_ansi), {{&a, &funcao, &um}, {&b, &nenhum, &dois}}, "10");
  // A subscription whose messages wait for their ACK; an ACK alone, and one
  // ahead of a transaction in the same write.
  c.client.SubscribeClientAck("/queue/norvex.Srv.Confirmacoes");
  c.client.Ack("ID:vm-1:2:-1:1:5");
  c.client.SendTransaction("escritor-2", {{&a, &nenhum, &um}}, "11", "ID:vm-1:2:-1:1:6");
  EXPECT_TRUE(c.client.Connected());
  c.client.Disconnect();
  EXPECT_FALSE(c.client.Connected());
  EXPECT_EQ(
      "SUBSCRIBE\ndestination:/topic/norvex.Wexlor\nack:auto\n\n\0"
      "BEGIN\ntransaction:leitor-1\n\n\0ABORT\ntransaction:leitor-1\nreceipt:leitor-1\n\n\0"
      "SEND\ndestination:/topic/norvex.DBDispositivos\nSender:In\xC3\xAD"
      "cio\nFuncao:Gravar Receiver:outro\nReceiver:C:\\\\new\n\n{\"Nome\":\"Jo\xC3\xA3o\"}\0"
      "BEGIN\ntransaction:escritor-1\xC2\xAA\n\n\0"
      "SEND\ndestination:/topic/a\nFuncao:Um\ntransaction:escritor-1\xC2\xAA\n\n1\0"
      "SEND\ndestination:/topic/b\ntransaction:escritor-1\xC2\xAA\n\n2\0"
      "COMMIT\ntransaction:escritor-1\xC2\xAA\nreceipt:10\n\n\0"
      "SUBSCRIBE\ndestination:/queue/norvex.Srv.Confirmacoes\nack:client\n\n\0"
      "ACK\nmessage-id:ID:vm-1:2:-1:1:5\n\n\0"
      "ACK\nmessage-id:ID:vm-1:2:-1:1:6\n\n\0"
      "BEGIN\ntransaction:escritor-2\n\n\0"
      "SEND\ndestination:/topic/a\ntransaction:escritor-2\n\n1\0"
      "COMMIT\ntransaction:escritor-2\nreceipt:11\n\n\0"
      "DISCONNECT\n\n\0"s,
      c.broker.Read(16));
}

TEST(StompClientTest, ReceiveReceiptsTakesEachAnswerInOrder) {
  Connection c;
  std::vector<std::string> errors;
  c.client.SetErrorHandler([&](const std::string& message) { errors.push_back(message); });
  EXPECT_TRUE(c.client.ReceiveReceipts(0).empty());
  c.broker.Write(
      "RECEIPT\nreceipt-id:1\n\n\0\n"
      "MESSAGE\nFuncao:Outra\n\nnot ours\0\n"
      "ERROR\nreceipt-id:2\nmessage:Destino inválido\n\n\0\n"
      "ERROR\nmessage:sem recibo\n\n\0\n"
      "RECEIPT\nreceipt-id:3\n\n\0"
      // A SEND refused in a transaction, then its COMMIT: the refusal keeps
      // the SEND's reason.
      "ERROR\nmessage:not authorized to write\n\nbody\0\n"
      "ERROR\nreceipt-id:4\nmessage:COMMIT FAILED: Transaction marked rollback only\n\n\0"s);
  std::vector<StompReceipt> receipts;
  for (int i = 0; i < 50 && receipts.size() < 4; ++i) {
    std::vector<StompReceipt> more = c.client.ReceiveReceipts(100);
    receipts.insert(receipts.end(), more.begin(), more.end());
  }
  EXPECT_EQ((std::vector<StompReceipt>{{"1", false, ""},
                                       {"2", true, std::string("Destino inválido"_ansi)},
                                       {"3", false, ""},
                                       {"4", true, "not authorized to write"}}),
            receipts);
  EXPECT_EQ((std::vector<std::string>{std::string("Destino inválido"_ansi), "sem recibo", "not authorized to write",
                                      "COMMIT FAILED: Transaction marked rollback only"}),
            errors);
  EXPECT_TRUE(c.client.Connected());
  // A wait that ends without an answer is no error.
  EXPECT_TRUE(c.client.ReceiveReceipts(20).empty());
  // Asked for, the MESSAGE frames come with the answers, in order, and end
  // a wait as an answer does.
  c.broker.Write(
      "MESSAGE\nmessage-id:m1\nTransacao:escritor-1\n\n\0\n"
      "RECEIPT\nreceipt-id:5\n\n\0"
      "MESSAGE\nmessage-id:m2\nTransacao:escritor-2\n\n\0\n"s);
  std::vector<StompFrame> messages;
  receipts.clear();
  for (int i = 0; i < 50 && (messages.size() < 2 || receipts.empty()); ++i) {
    std::vector<StompReceipt> more = c.client.ReceiveReceipts(100, -1, &messages);
    receipts.insert(receipts.end(), more.begin(), more.end());
  }
  EXPECT_EQ((std::vector<StompReceipt>{{"5", false, ""}}), receipts);
  ASSERT_EQ(2u, messages.size());
  EXPECT_EQ("m1", messages[0].Header("message-id"));
  EXPECT_EQ("escritor-2", messages[1].Header("Transacao"));
  c.broker.Write("MESSAGE\nmessage-id:m3\n\n\0"s);
  messages.clear();
  for (int i = 0; i < 50 && messages.empty(); ++i) EXPECT_TRUE(c.client.ReceiveReceipts(5000, -1, &messages).empty());
  ASSERT_EQ(1u, messages.size());
  EXPECT_EQ("m3", messages[0].Header("message-id"));
  c.broker.Hangup();
  EXPECT_THROW(
      {
        for (int i = 0; i < 50; ++i) c.client.ReceiveReceipts(100);
      },
      EStompError);
  EXPECT_FALSE(c.client.Connected());
}

// A receipt the broker sent just before it reset the connection still
// counts: the write that meets the reset fails, and the answer that came
// before it can be read until the connection's end is.
TEST(StompClientTest, AfterAFailedWriteTheAnswersThatCameCanStillBeRead) {
  Connection c;
  c.broker.Write("RECEIPT\nreceipt-id:7\n\n\0\n"s);
  c.broker.Reset();
  bool failed = false;
  for (int i = 0; i < 500 && !failed; ++i) {
    try {
      c.client.Send("/topic/x", "depois");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } catch (const EStompError&) {
      failed = true;
    }
  }
  ASSERT_TRUE(failed);
  EXPECT_FALSE(c.client.Connected());
  EXPECT_THROW(c.client.Send("/topic/x", "mais"), EStompError);
  EXPECT_EQ((std::vector<StompReceipt>{{"7", false, ""}}), c.client.ReceiveReceipts(0));
  EXPECT_THROW(c.client.ReceiveReceipts(0), EStompError);
}

TEST(StompClientTest, AbortEndsAWriteInProgressAtOnce) {
  // The fake broker reads nothing and takes little, so a large frame stalls
  // on the wire; only the abort can end the write before the long stall bound.
  FakeBroker broker(64 * 1024);
  broker.Serve(kConnected);
  StompClient client(StompTimeouts{2000, 2000, 120000});
  client.Connect("127.0.0.1", broker.Port());
  broker.ConnectFrame();
  std::atomic<bool> failed{false};
  std::thread writer([&] {
    try {
      client.Send("/topic/x", std::string(16 * 1024 * 1024, 'x'));
    } catch (const EStompError&) {
      failed = true;
    }
  });
  // Once the frame is on its way, cut it off.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (broker.Unread() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GT(broker.Unread(), 0);
  const auto start = std::chrono::steady_clock::now();
  client.Abort();
  writer.join();
  EXPECT_TRUE(failed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_FALSE(client.Connected());
  EXPECT_THROW(client.Send("/topic/x", "depois"), EStompError);
}

TEST(StompClientTest, HostNamesResolveWithinTheConnectBound) {
  // A lookup the test holds until it lets it go; it then reports its end.
  struct Lookup {
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
    bool ended = false;
  };
  auto state = std::make_shared<Lookup>();
  AddressLookup slow = [state](const std::string& host, int port) {
    std::unique_lock lock(state->mutex);
    state->cv.wait(lock, [&] { return state->released; });
    std::vector<ResolvedAddress> addresses = LookUpAddresses("127.0.0.1", port);
    (void)host;
    state->ended = true;
    state->cv.notify_all();
    return addresses;
  };
  auto release = [state] {
    {
      std::lock_guard lock(state->mutex);
      state->released = true;
    }
    state->cv.notify_all();
  };

  const auto start = std::chrono::steady_clock::now();
  try {
    ResolveWithin("broker.example", 61613, 100, slow);
    ADD_FAILURE() << "no error";
  } catch (const EStompError& e) {
    EXPECT_EQ("Cannot resolve the broker host \"broker.example\" within 100 ms", e.Message());
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));

  // Connect spends its one bound on the lookup as well.
  StompClient client(StompTimeouts{300, 300, 300});
  client.SetAddressLookup(slow);
  EXPECT_THROW(client.Connect("broker.example", 61613), EStompError);
  EXPECT_FALSE(client.Connected());
  release();
  {
    std::unique_lock lock(state->mutex);
    EXPECT_TRUE(state->cv.wait_for(lock, std::chrono::seconds(10), [&] { return state->ended; }));
  }

  // Names and numbers that resolve, and a name that does not.
  EXPECT_FALSE(ResolveWithin("localhost", 61613, 5000).empty());
  EXPECT_FALSE(ResolveWithin("127.0.0.1", 61613, 0).empty());
  EXPECT_THROW(ResolveWithin("no-such-host.invalid", 61613, 5000), EStompError);
}

}  // namespace
}  // namespace norvex
