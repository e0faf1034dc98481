#pragma once

// The broker client: one STOMP 1.0 connection to ActiveMQ over a TCP socket
// (or, for browsing a queue, a STOMP 1.1 one: see ConnectVersion11).
//
// Texts are Windows-1252 inside the program: command, header names and values
// go on the wire as UTF-8 and come back from it as Windows-1252. Bodies are
// bytes and pass unchanged both ways (the JSON layer hands and takes UTF-8).
//
// One thread uses a client (connect, subscribe, send, receive, disconnect);
// Connected() may also be asked from any other thread. Every wait is bounded.
// Nothing is logged here, so the passcode can never reach a log.
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "messaging/StompFrame.h"

namespace norvex {

struct StompTimeouts {
  int connectMs = 5000;    // name lookup and TCP connection together
  int connectedMs = 5000;  // the broker's CONNECTED after our CONNECT
  int sendMs = 10000;      // a write that makes no progress for this long fails
};

// One address a broker host name stands for.
struct ResolvedAddress {
  int family = 0;
  int socktype = 0;
  int protocol = 0;
  sockaddr_storage address{};
  socklen_t length = 0;
};

// Looks a host up; raises EStompError when it does not resolve.
using AddressLookup = std::function<std::vector<ResolvedAddress>(const std::string& host, int port)>;

// The system's lookup (getaddrinfo, TCP).
std::vector<ResolvedAddress> LookUpAddresses(const std::string& host, int port);

// The lookup within waitMs. A numeric address is looked up at once; a name
// goes to a helper thread, since getaddrinfo has no bound of its own, and
// when the wait runs out that thread is left to finish alone. Raises
// EStompError when the host does not resolve in time.
std::vector<ResolvedAddress> ResolveWithin(const std::string& host, int port, int waitMs,
                                           const AddressLookup& lookup = LookUpAddresses);

class StompClient {
 public:
  // Receives the text of each ERROR frame that arrives while receiving (its
  // "message" header, or its body when that header is empty).
  using ErrorHandler = std::function<void(const std::string& message)>;
  // Hears of each incoming frame that was skipped by itself (see
  // StompFrameDecoder): the connection and the frames after it are kept.
  using SkipHandler = std::function<void(const StompSkippedFrame& frame)>;

  explicit StompClient(StompTimeouts timeouts = {});
  ~StompClient();  // disconnects at best effort
  StompClient(const StompClient&) = delete;
  StompClient& operator=(const StompClient&) = delete;

  // Opens the connection and sends CONNECT with "login" and "passcode" (both
  // empty unless configured), then waits for CONNECTED. An unreachable
  // broker, a host name that does not resolve within the connect bound, an
  // ERROR answer or silence raise EStompError and leave nothing open. A
  // client that was connected is disconnected first.
  void Connect(const std::string& host, int port, const std::string& login = {},
               const std::string& passcode = {});

  // A STOMP 1.1 connection, for browsing a queue (ActiveMQ browses only for
  // 1.1 clients): CONNECT with "accept-version:1.1", "host" (the host given),
  // "heart-beat:0,0" (none either way), "login", "passcode" and, when one is
  // given, "client-id". False, with nothing left open, when the broker
  // answers ERROR: ActiveMQ does so while another connection holds that
  // client identifier, and frees it only once it has removed that
  // connection, after every frame the connection had brought in. Any other
  // failure raises as Connect does.
  bool ConnectVersion11(const std::string& host, int port, const std::string& login, const std::string& passcode,
                        const std::string& clientId);

  // The "session" header of the broker's CONNECTED, empty when it had none.
  // ActiveMQ names there the connection's client identifier (its own
  // connection id when the client gave none).
  const std::string& Session() const { return session_; }

  // True from a successful Connect until the connection is closed, fails, or
  // is seen closed or reset by the broker; the socket is looked at each time.
  bool Connected();

  // SUBSCRIBE with "ack:auto".
  void Subscribe(const std::string& destination);
  // SUBSCRIBE with "ack:client": the broker holds each MESSAGE it delivers
  // on the subscription until an ACK names it or a later one.
  void SubscribeClientAck(const std::string& destination);
  // ACK with "message-id" (on a 1.0 connection).
  void Ack(const std::string& messageId);

  // SEND with the destination first, then the given headers in their order,
  // and no content-length: the broker makes it a text message. Raises
  // EStompFrameError for a body with NUL (it would end the frame early) and
  // EStompError when the frame cannot be written; after a failed write the
  // client is no longer connected and writes nothing more, since the stream
  // may hold half a frame, while what the broker had sent can still be
  // received (its receipts, say) until the connection's end is read or
  // Disconnect closes it.
  void Send(const std::string& destination, const std::string& body, const StompHeaders& headers = {});
  // Several SENDs as one transaction, in one write: BEGIN, each SEND as Send
  // writes it with the header "transaction" after its own, and COMMIT with
  // "receipt". The broker passes the SENDs on once it takes the COMMIT, and
  // drops them when the connection ends before. With an ack (a message-id),
  // an ACK of it goes first in the same write. A frame refused raises
  // before anything is written; otherwise fails as Send does.
  void SendTransaction(const std::string& transaction, const std::vector<StompOutgoing>& frames,
                       const std::string& receipt, const std::string& ack = {});

  // Waits at most waitMs for a MESSAGE or RECEIPT frame; nothing when the
  // wait ends without one. A partial frame is kept for the next call. ERROR
  // frames go to the error handler, frames that break the rules to the skip
  // handler, other frames are dropped. Raises EStompFrameError for a stream that cannot be
  // read on (a frame head with no end within its bound) and EStompError when
  // the broker closes or resets the connection; either way the connection is
  // closed.
  std::optional<StompFrame> Receive(int waitMs);

  // Asks the broker for a receipt with frames no peer on any destination
  // can see: BEGIN and ABORT of an empty transaction named by the id, the
  // ABORT carrying "receipt". The broker answers in order, so the RECEIPT
  // (read by Receive) shows the connection carries data both ways.
  void RequestReceipt(const std::string& id);

  // Waits at most waitMs for the broker's answers to frames sent with a
  // "receipt" header and returns those that came, in order (none when the
  // wait ends without one). ERROR frames also go to the error handler;
  // MESSAGE frames go, in order, to messages when it is given (a MESSAGE
  // then ends the wait as an answer does), and are dropped otherwise. Fails
  // as Receive does.
  // The wait also ends, with what came so far, as soon as wakeFd (when not
  // -1) is readable; the caller empties it.
  std::vector<StompReceipt> ReceiveReceipts(int waitMs, int wakeFd = -1, std::vector<StompFrame>* messages = nullptr);

  // On a 1.1 connection: what the queue holds, without taking it (SUBSCRIBE
  // with "browser:true"): the MESSAGE frames the broker sends until the one
  // with "browser:end", in order, also those it has delivered to another
  // consumer and not yet had acknowledged. Header values are taken as they
  // come (1.1 escapes are left in). Raises EStompError when the broker
  // answers ERROR or the end has not come within waitMs, and fails as
  // Receive does.
  std::vector<StompFrame> Browse(const std::string& destination, int waitMs);

  // DISCONNECT at best effort, then close. Never raises.
  void Disconnect() noexcept;

  // Ends the connection at once, from any thread: a write or a wait in
  // progress fails, and nothing more is written. The owning thread still
  // closes the socket (Disconnect, or the failure it meets).
  void Abort() noexcept;

  void SetErrorHandler(ErrorHandler handler) { errorHandler_ = std::move(handler); }
  void SetSkipHandler(SkipHandler handler) { decoder_.SetSkipHandler(std::move(handler)); }
  // The host lookup Connect uses (tests slow it down).
  void SetAddressLookup(AddressLookup lookup) { lookup_ = std::move(lookup); }

 private:
  void Open(const std::string& host, int port);
  // Opens the connection, writes the CONNECT frame given and waits for
  // CONNECTED; false (closed) on an ERROR answer when refusalIsFalse, else
  // raises for it.
  bool Handshake(const std::string& host, int port, const StompFrame& connect, bool refusalIsFalse);
  void CloseSocket() noexcept;
  void WriteAll(const std::string& bytes, int stallMs);
  // The SENDs appended to Bytes, each with "transaction" when one is given.
  static void AppendSends(std::string& Bytes, const std::vector<StompOutgoing>& frames, const std::string* transaction);
  // Writes a run of whole frames; a failed write ends the writing (see Send).
  void WriteFrames(const std::string& bytes);
  void SendFrame(const StompFrame& frame);
  // Reads what the socket has within waitMs into the decoder; false when the
  // wait ended without data, or when wakeFd (when not -1) became readable
  // first (then *woken is set).
  bool ReadSome(int waitMs, int wakeFd = -1, bool* woken = nullptr);
  // The next decoded frame; a frame that cannot be read closes the connection.
  std::optional<StompFrame> NextFrame();
  std::string Describe() const;

  StompTimeouts timeouts_;
  ErrorHandler errorHandler_;
  AddressLookup lookup_ = LookUpAddresses;
  std::string host_;
  int port_ = 0;

  std::mutex socketMutex_;  // guards closing the socket against Connected() and Abort()
  int fd_ = -1;
  std::atomic<bool> connected_{false};
  StompFrameDecoder decoder_;
  std::string session_;
  // The message of an ERROR without receipt-id since the last answer to a
  // receipt, for the refusal that names the receipt next.
  std::string unnamedError_;
};

}  // namespace norvex
