// Throughput of the broker road against a running ActiveMQ, side by side
// with a raw STOMP relay on the same broker:
//
//   relay   a bare socket client takes each frame from one topic and sends
//           it on to another; a sink counts what arrives there
//   reader  frames per second the broker reader turns into request threads
//           (counted as the handlers run)
//   writer  requests per second the communication manager's writer delivers
//           to a raw sink (every one confirmed by the broker before the
//           writer lets it go)
//
// The broker comes from NORVEX_BROKER_HOST / NORVEX_BROKER_PORT, as for the
// integration tests (scripts/broker starts one). Arguments:
//   --messages N   frames per round (default 20000)
//   --rounds R     rounds of each measure (default 3)
// Loggers run at stError, as the broker threads are meant to run under load.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundations/NorvexLogger.h"
#include "messaging/StompClient.h"
#include "messaging/uGerenteComunicacao.h"
#include "messaging/uLeitorStomp.h"
#include "messaging/uProcessarSolicitacoes.h"
#include "platform/Thread.h"

namespace {

using namespace norvex;
using Clock = std::chrono::steady_clock;

struct Broker {
  std::string host = "127.0.0.1";
  int port = 0;
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string UniqueTopic(const std::string& tag, int round) {
  return "bench." + tag + "." + std::to_string(getpid()) + "." + std::to_string(round);
}

// A logger below a temporary folder of its own, at stError.
struct BenchLogger {
  explicit BenchLogger(const std::string& tag) {
    folder = (std::filesystem::temp_directory_path() / ("norvex-bench-" + tag + "-" + std::to_string(getpid())))
                 .string() +
             "/";
    std::filesystem::create_directories(folder);
    TNorvexLogger::Ambiente ambiente;
    ambiente.PastaExecutavel = folder;
    ambiente.Versao = "";
    logger = std::make_shared<TNorvexLogger>(ambiente);
    logger->SetMultiThread(true);
    logger->SetLogLevel(stError);
  }
  ~BenchLogger() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  std::string folder;
  std::shared_ptr<TNorvexLogger> logger;
};

// Counts arrivals and lets a waiter block until a number is reached.
class Counter {
 public:
  void Add() {
    std::lock_guard lock(mutex_);
    ++count_;
    if (count_ >= target_) reached_.notify_all();
  }
  int Count() {
    std::lock_guard lock(mutex_);
    return count_;
  }
  // True when the count reached n within the bound.
  bool WaitFor(int n, int boundMs) {
    std::unique_lock lock(mutex_);
    target_ = n;
    return reached_.wait_for(lock, std::chrono::milliseconds(boundMs), [&] { return count_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable reached_;
  int count_ = 0;
  int target_ = 0;
};

// Sends probes until the predicate holds: a subscription is only known to
// deliver once something came through it.
bool Probe(StompClient& producer, const std::string& destination, const std::function<bool()>& arrived) {
  for (int i = 0; i < 100; ++i) {
    producer.Send(destination, "probe", {{"Funcao", "Probe"}});
    const auto until = Clock::now() + std::chrono::milliseconds(100);
    while (Clock::now() < until) {
      if (arrived()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return false;
}

void ProbeOrExit(const char* measure, StompClient& producer, const std::string& destination,
                 const std::function<bool()>& arrived) {
  if (Probe(producer, destination, arrived)) return;
  std::fprintf(stderr, "%s: nothing came through\n", measure);
  std::exit(1);
}

// Sends the round's frames and waits (at most boundMs) until the counter has
// them all: the rate from the first send to the last arrival.
double Timed(const char* measure, Counter& counter, int messages, int boundMs, const std::function<void()>& sendOne) {
  // Let stray probes drain before counting.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int base = counter.Count();
  const auto start = Clock::now();
  for (int i = 0; i < messages; ++i) sendOne();
  const bool all = counter.WaitFor(base + messages, boundMs);
  const double rate = (counter.Count() - base) / Seconds(Clock::now() - start);
  if (!all) std::fprintf(stderr, "%s: only %d of %d came through\n", measure, counter.Count() - base, messages);
  return rate;
}

StompHeaders FrameHeaders() {
  return {{"Sender", "bench"}, {"Funcao", "Bench"}, {"DataHoraEnvio", "03.02.2027 09:05:07.042"}};
}

const std::string kBody = "{\"NumeroSerie\":\"123456\",\"Dados\":\"0102030405060708090A\"}";

// A raw relay: one client receives from "in" and sends each frame on to
// "out"; a sink counts what reaches "out".
double MeasureRelay(const Broker& broker, int messages, int round) {
  const std::string in = "/topic/norvex." + UniqueTopic("relay-in", round);
  const std::string out = "/topic/norvex." + UniqueTopic("relay-out", round);
  StompClient sink, relayIn, relayOut, producer;
  sink.Connect(broker.host, broker.port);
  sink.Subscribe(out);
  relayIn.Connect(broker.host, broker.port);
  relayIn.Subscribe(in);
  relayOut.Connect(broker.host, broker.port);
  producer.Connect(broker.host, broker.port);

  Counter arrived;
  std::atomic<bool> stop{false};
  std::thread relay([&] {
    while (!stop) {
      std::optional<StompFrame> frame = relayIn.Receive(50);
      if (frame) relayOut.Send(out, frame->body, FrameHeaders());
    }
  });
  std::thread counting([&] {
    while (!stop) {
      std::optional<StompFrame> frame = sink.Receive(50);
      if (frame) arrived.Add();
    }
  });
  ProbeOrExit("relay", producer, in, [&] { return arrived.Count() > 0; });
  const double rate = Timed("relay", arrived, messages, 120000, [&] { producer.Send(in, kBody, FrameHeaders()); });
  stop = true;
  relay.join();
  counting.join();
  return rate;
}

class CountingRequest : public TProcessarSolicitacoes {
 public:
  CountingRequest(const std::string& s, const std::string& id, const std::string& t, const std::string& f,
                  const std::string& x, const std::shared_ptr<TNorvexLogger>& l, Counter* counter)
      : TProcessarSolicitacoes(s, id, t, f, x, l), counter_(counter) {}

 protected:
  void ProcessarRespostaComando() override { counter_->Add(); }

 private:
  Counter* counter_;
};

double MeasureReader(const Broker& broker, int messages, int round) {
  BenchLogger log("reader");
  Counter handled;
  const std::string topic = UniqueTopic("reader", round);
  TClasseSolicitacoes requests = [&handled](const std::string& s, const std::string& id, const std::string& t,
                                            const std::string& f, const std::string& x,
                                            const std::shared_ptr<TNorvexLogger>& l)
      -> std::shared_ptr<TProcessarSolicitacoes> { return MakeThread<CountingRequest>(s, id, t, f, x, l, &handled); };
  std::shared_ptr<TLeitorStomp> reader =
      TLeitorStomp::Criar(requests, "Bench", topic, broker.host, broker.port, 60000, log.logger, {});
  StompClient producer;
  producer.Connect(broker.host, broker.port);
  const std::string destination = DestinoStomp(topic);
  ProbeOrExit("reader", producer, destination, [&] { return handled.Count() > 0; });
  const double rate =
      Timed("reader", handled, messages, 300000, [&] { producer.Send(destination, kBody, FrameHeaders()); });
  reader->ForcarTermino();
  reader->WaitFor(10000);
  TThread::WaitForAll(30000);
  return rate;
}

double MeasureWriter(const Broker& broker, int messages, int round) {
  BenchLogger logWriter("writer"), logReader("writer-reader");
  const std::string service = UniqueTopic("writer", round);
  const std::string destination = DestinoStomp(service);
  StompClient sink;
  sink.Connect(broker.host, broker.port);
  sink.Subscribe(destination);
  Counter arrived;
  std::atomic<bool> stop{false};
  std::thread counting([&] {
    while (!stop) {
      std::optional<StompFrame> frame = sink.Receive(50);
      if (frame) arrived.Add();
    }
  });
  StompClient prober;
  prober.Connect(broker.host, broker.port);
  ProbeOrExit("writer", prober, destination, [&] { return arrived.Count() > 0; });
  std::shared_ptr<TGerenteComunicacao> manager = TGerenteComunicacao::Criar();
  manager->IniciarComunicacao({}, "BenchRead", "Bench", broker.host, broker.port, 60000, logWriter.logger,
                              logReader.logger);
  const double rate =
      Timed("writer", arrived, messages, 300000, [&] { manager->EnviarTexto("", service, "Bench", kBody); });
  manager->EncerrarComunicacao();
  stop = true;
  counting.join();
  TThread::WaitForAll(30000);
  return rate;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  Broker broker;
  if (const char* host = std::getenv("NORVEX_BROKER_HOST"); host != nullptr && *host != '\0') broker.host = host;
  if (const char* port = std::getenv("NORVEX_BROKER_PORT"); port != nullptr) broker.port = std::atoi(port);
  int messages = 20000;
  int rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--messages") messages = std::max(1, std::atoi(argv[i + 1]));
    if (name == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  if (broker.port <= 0) {
    std::fprintf(stderr, "NORVEX_BROKER_PORT is not set (start a broker with scripts/broker start <port>)\n");
    return 2;
  }
  std::printf("broker %s:%d, %d frames per round, %d rounds\n", broker.host.c_str(), broker.port, messages, rounds);
  std::vector<double> relay, reader, writer;
  for (int r = 0; r < rounds; ++r) {
    relay.push_back(MeasureRelay(broker, messages, r));
    reader.push_back(MeasureReader(broker, messages, r));
    writer.push_back(MeasureWriter(broker, messages, r));
    std::printf("round %d: relay %.0f msg/s, reader %.0f frames/s, writer %.0f requests/s\n", r + 1, relay.back(),
                reader.back(), writer.back());
    std::fflush(stdout);
  }
  const double relayMedian = Median(relay);
  std::printf("median: relay %.0f msg/s, reader %.0f frames/s (%.2f of the relay), writer %.0f requests/s "
              "(%.2f of the relay)\n",
              relayMedian, Median(reader), Median(reader) / relayMedian, Median(writer),
              Median(writer) / relayMedian);
  return 0;
}
