#pragma once

// The benchmark's peers on the broker, all on the tests' raw STOMP client:
// the publishers and the sink of a measured round (Corrida), the echo peer
// that plays the road's limit (Eco), the database peer that answers the
// server's registration (Banco) and the tunnel peer of the command cases
// (Tunel).
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "DeviceRoadCost.h"
#include "DeviceRoadMessages.h"
#include "support/RawStompClient.h"

namespace norvex::bench {

using norvex::test::BrokerAddress;
using norvex::test::RawFrameView;
using norvex::test::RawStompClient;
using norvex::test::RawTcpOptions;

// The benchmark's own connections (publishers, sinks) carry Ethernet-sized
// segments and acknowledge at once: on the loopback interface a
// publisher's 64 KiB segments against the broker's fixed 128 KiB buffer
// wait for the 200 ms window probe whenever the broker is behind, and the
// broker holds a small frame to a connection that only receives until the
// delayed acknowledgement (40 ms). Both roads would measure those stops of
// the benchmark's own connections.
inline constexpr RawTcpOptions kTcpBench{1448, true, true};
// The programs' own connections (messaging/StompClient.cpp): no delay,
// segments of at most 16 KiB, acknowledgements as the system makes them.
// The echo peer's take them, so that its road and the server's differ only
// in the server.
inline constexpr RawTcpOptions kTcpServidor{16 * 1024, true, false};

// Answers the sink gives to the server's other frames (the database peer).
using Respostas = std::function<void(const RawFrameView&, RawStompClient&)>;

// Where a round sends and where its reports come back.
struct Alvo {
  std::string destino;     // where the publisher sends
  std::string receiver;    // the Receiver header, empty for none
  std::string assinatura;  // where the sink listens
  std::string sender;      // the Sender header of the reports
  Respostas outros;
  const Edicao* edicao = &kWexlor;  // the packets the publisher sends
};

struct Resultado {
  double taxa = 0;  // messages per second, first publish to last report
  double p50Us = 0, p99Us = 0, maxUs = 0;
  uint32_t faltando = 0, duplicados = 0, estranhos = 0;
  std::vector<uint32_t> perdidos;  // the first missing sequence numbers
  Carga carga;                     // what the processors did meanwhile
  bool Correto() const { return faltando == 0 && duplicados == 0 && estranhos == 0; }
};

// One measured round: publisher threads send the messages with a bounded
// number in flight, and the sink matches the reports to them: every message
// must be reported exactly once.
class Corrida {
 public:
  // The sink listens once this returns.
  Corrida(const BrokerAddress& broker, const Alvo& alvo, uint32_t mensagens, uint32_t dispositivos, int janela);
  ~Corrida();
  Corrida(const Corrida&) = delete;
  Corrida& operator=(const Corrida&) = delete;

  // Sends probes (firmware messages of a device of their own) until a
  // report of one comes back, then lets the stragglers drain.
  bool Sondar(int maximoMs);

  // Sends every message and waits for their reports; gives up when nothing
  // arrives for semProgressoMs. The load is taken from the first request
  // to the last report (or the wait's end).
  Resultado Medir(int remetentes, int semProgressoMs, MedidorCarga carga);

 private:
  static uint8_t Esperado(uint32_t seq) { return RelatoriosDe(seq) == 2 ? 3 : 1; }
  void PrepararCrc();
  static uint64_t Chave(uint64_t dispositivo, uint64_t crc) { return (dispositivo << 16) | crc; }
  void Marcar(uint32_t seq, uint8_t bit, int64_t agora);
  void Receber();
  void Contar(Relatorio tipo, std::string_view corpo, int64_t agora);

  const BrokerAddress broker_;
  const Alvo alvo_;
  const uint32_t mensagens_;
  const uint32_t dispositivos_;
  std::counting_semaphore<> vagas_;
  std::vector<std::atomic<int64_t>> envio_;
  // Written by the sink's thread only, read after it ended.
  std::vector<int64_t> chegada_;
  std::vector<uint8_t> visto_;
  std::map<uint64_t, std::vector<uint32_t>> crc_;
  uint32_t duplicados_ = 0, estranhos_ = 0;
  std::atomic<int64_t> ultimoNs_{0};
  std::atomic<uint32_t> completos_{0};
  std::atomic<uint64_t> quadros_{0};
  std::atomic<uint32_t> sondas_{0};
  std::atomic<bool> medindo_{false};
  std::atomic<bool> recebendo_{true};  // the sink goes on
  std::atomic<bool> parar_{false};     // the publishers stop
  RawStompClient sink_;
  std::thread leitor_;
};

// The echo peer: one connection receives the requests, another sends, for
// each, reports of the server's kinds and sizes with the same fields. Its
// reports leave as the server's writer sends its frames: those made one
// behind another in one write, of as many frames and bytes at most.
class Eco {
 public:
  Eco(const BrokerAddress& broker, const std::string& entrada, const std::string& saida);
  ~Eco();
  Eco(const Eco&) = delete;
  Eco& operator=(const Eco&) = delete;

  // The CPU seconds its thread used so far.
  double CpuS() const;

 private:
  void Enviar(const char* funcao, std::string corpo, std::size_t tamanho);
  void Escrever();
  void Executar();

  const std::string saida_;
  RawStompClient entrada_, envio_;
  std::string lote_;  // the reports not yet written
  int quadrosLote_ = 0;
  std::atomic<bool> parar_{false};
  std::thread thread_;
  clockid_t relogio_{};  // the thread's CPU clock
};

// The database peer: the registration's lists. The time-zone list holds
// the probes' device and each of the first `dispositivos` devices, as a
// server in production finds its vehicles there (each by its own rule, -3
// hours). The ignore list is empty.
Respostas Banco(const std::string& identificador, uint32_t dispositivos = 0);

// What the server sent to the tunnel, the database service or the database
// client, as received.
struct Recebido {
  std::string funcao, serie;
  std::string corpo;
  int64_t ns = 0;
};

// A raw tunnel peer: plays the tunnel service and the database client of
// one server, and keeps what the server sends them.
class Tunel {
 public:
  // Subscribes before the server starts (its registration is answered here).
  Tunel(const BrokerAddress& broker, const std::string& identificador, const Edicao& edicao = kWexlor);
  ~Tunel();
  Tunel(const Tunel&) = delete;
  Tunel& operator=(const Tunel&) = delete;

  // Called on the reader's thread for each frame, before it is kept.
  void AoReceber(std::function<void(const Recebido&)> f);

  // A request to this server on its read topic, from the sender given.
  void Pedir(const std::string& funcao, const std::string& corpo, const std::string& sender = "TunelBench");
  void Enviar(std::string_view quadro);

  // Waits until `quantos` frames of that function (and device, when given)
  // came; the first of them.
  std::optional<Recebido> Aguardar(const std::string& funcao, const std::string& serie, std::size_t quantos,
                                   int maximoMs);

  // Firmware probes of a device of their own until one is reported: the
  // server's reader takes this peer's requests.
  bool Sondar(int maximoMs);

 private:
  void Receber();

  const std::string identificador_;
  const Edicao& edicao_;
  const Respostas banco_;
  RawStompClient escuta_, envio_;
  std::mutex envioMutex_;
  std::mutex mutex_;
  std::condition_variable chegou_;
  std::vector<Recebido> recebidos_;
  std::function<void(const Recebido&)> aoReceber_;
  std::atomic<bool> parar_{false};
  std::thread thread_;
};

}  // namespace norvex::bench
