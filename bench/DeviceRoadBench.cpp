// Device messages end to end through the broker, side by side with the
// road's limit on the same broker in the same run:
//
//   echo    a bare peer of our own takes each request from one topic and
//           sends reports of the server's size to another: the rate the
//           broker road itself allows here
//   server  the built wexlor, started with a .dat of its own, fed the same
//           requests on its read topic; its reports are counted on the
//           database service's topic
//
// A publisher plays the platform's tunnel service: "Processar" requests,
// one connection per sender thread, with a bounded number of messages in
// flight (the same bound for both). The device packets are the serial
// devices' alarm list, statistics record and firmware version, in turn; each
// carries its sequence number in a field its report carries back (the alarm's
// and the record's odometer, the firmware version text and, in part, its
// checksum), so the sink matches reports to messages: every message must be
// reported exactly once, or the run fails with the missing numbers listed.
//
// The broker comes from NORVEX_BROKER_HOST / NORVEX_BROKER_PORT (scripts/bench
// starts one). Arguments:
//   --quick             one small case, once (a correctness check)
//   --wexlor PATH       the program under test (default: the one built with us)
//   --csv PATH          every run as one CSV line
//   --summary PATH      the table's figures as CSV (for the chart)
//   --rounds R          repetitions of each case (default 3)
//   --messages LIST     message counts, comma separated (default 10000,100000)
//   --devices LIST      device counts (default 1,100,10000)
//   --levels LIST       log levels (default stDebug,stError)
//   --window W          messages in flight at most (default 1000)
//   --senders S         publisher threads (default 4)
//   --tandrel PATH      the other program (default: the one built with us)
//   --cases LIST        main (the table above), downloads, commands, tandrel,
//                       backlog (default all; --quick: main only)
//   --others PATH       the figures of the cases after the table as CSV
//   --records N         records of the statistics download (default 5000)
//   --commands N        commands pending at once (default 1000)
// Exit code: 0 when every run reported every message once, 1 otherwise,
// 77 when no broker is configured.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/Win1252.h"
#include "support/EventosExemplo.h"
#include "support/PacotesSerial.h"
#include "support/ProgramaTeste.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t AgoraNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

std::atomic<bool> gInterrompido{false};

// ---------------------------------------------------------------------------
// A raw STOMP connection: bytes written as given, frames read in place.

struct Quadro {
  std::string_view comando;
  std::string_view cabecalhos;  // the header lines, each ending in LF
  std::string_view corpo;
  std::string_view Cabecalho(std::string_view nome) const {
    std::size_t pos = 0;
    while (pos < cabecalhos.size()) {
      std::size_t fim = cabecalhos.find('\n', pos);
      if (fim == std::string_view::npos) fim = cabecalhos.size();
      std::string_view linha = cabecalhos.substr(pos, fim - pos);
      if (linha.size() > nome.size() && linha.substr(0, nome.size()) == nome && linha[nome.size()] == ':')
        return linha.substr(nome.size() + 1);
      pos = fim + 1;
    }
    return {};
  }
};

class Conexao {
 public:
  Conexao() = default;
  ~Conexao() {
    if (fd_ >= 0) ::close(fd_);
  }
  Conexao(const Conexao&) = delete;
  Conexao& operator=(const Conexao&) = delete;

  void Entrar(const std::string& host, int porta) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in endereco{};
    endereco.sin_family = AF_INET;
    endereco.sin_port = htons(static_cast<uint16_t>(porta));
    if (::inet_pton(AF_INET, host.c_str(), &endereco.sin_addr) != 1) throw std::runtime_error("not an address: " + host);
    // Ethernet-sized segments, and acknowledgements at once (see Encher):
    // on the loopback interface a publisher's 64 KiB segments against the
    // broker's fixed 128 KiB buffer wait for the 200 ms window probe
    // whenever the broker is behind, and the broker holds a small frame to
    // a connection that only receives until the delayed acknowledgement
    // (40 ms). Both peers would measure those stops of the benchmark's own
    // connections.
    const int segmento = 1448;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_MAXSEG, &segmento, sizeof segmento);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) != 0)
      throw std::runtime_error("cannot connect to " + host + ":" + std::to_string(porta));
    int um = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &um, sizeof um);
    Escrever(std::string("CONNECT\nlogin:\npasscode:\n\n") + '\0');
    Esperar("CONNECTED", 30000);
  }

  void Assinar(const std::string& destino) {
    Escrever("SUBSCRIBE\ndestination:" + destino + "\nack:auto\nreceipt:assinatura\n\n" + '\0');
    Esperar("RECEIPT", 30000);
  }

  void Escrever(std::string_view bytes) {
    std::size_t feito = 0;
    while (feito < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + feito, bytes.size() - feito, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::runtime_error(std::string("send failed: ") + std::strerror(errno));
      feito += static_cast<std::size_t>(n);
    }
  }

  // The next frame, valid until the next call; nothing when none came
  // within the wait.
  std::optional<Quadro> Ler(int esperaMs) {
    const auto limite = Clock::now() + std::chrono::milliseconds(esperaMs);
    for (;;) {
      if (std::optional<Quadro> q = Separar()) return q;
      const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(limite - Clock::now()).count();
      if (resta <= 0 || !Encher(static_cast<int>(resta))) return std::nullopt;
    }
  }

 private:
  void Esperar(std::string_view comando, int esperaMs) {
    const auto limite = Clock::now() + std::chrono::milliseconds(esperaMs);
    while (Clock::now() < limite) {
      std::optional<Quadro> q = Ler(100);
      if (q && q->comando == comando) return;
      if (q && q->comando == "ERROR") throw std::runtime_error("broker: " + std::string(q->corpo));
    }
    throw std::runtime_error("no " + std::string(comando) + " from the broker");
  }

  bool Encher(int esperaMs) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, esperaMs) <= 0) return false;
    if (inicio_ > 0 && inicio_ * 2 >= buffer_.size()) {
      buffer_.erase(0, inicio_);
      inicio_ = 0;
    }
    const std::size_t antes = buffer_.size();
    buffer_.resize(antes + 65536);
    const ssize_t n = ::recv(fd_, buffer_.data() + antes, 65536, 0);
    buffer_.resize(antes + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n <= 0) throw std::runtime_error("the broker closed the connection");
    // Set again after each read: the system leaves this mode by itself.
    int um = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &um, sizeof um);
    return true;
  }

  std::optional<Quadro> Separar() {
    while (inicio_ < buffer_.size() && (buffer_[inicio_] == '\n' || buffer_[inicio_] == '\r')) ++inicio_;
    const std::string_view resto(buffer_.data() + inicio_, buffer_.size() - inicio_);
    const std::size_t fimCabecalhos = resto.find("\n\n");
    if (fimCabecalhos == std::string_view::npos) return std::nullopt;
    Quadro q;
    const std::size_t fimComando = resto.find('\n');
    q.comando = resto.substr(0, fimComando);
    q.cabecalhos = fimComando < fimCabecalhos ? resto.substr(fimComando + 1, fimCabecalhos - fimComando) : "";
    const std::size_t inicioCorpo = fimCabecalhos + 2;
    std::size_t fimCorpo;
    if (std::string_view tamanho = q.Cabecalho("content-length"); !tamanho.empty()) {
      fimCorpo = inicioCorpo + std::strtoul(std::string(tamanho).c_str(), nullptr, 10);
      if (fimCorpo >= resto.size()) return std::nullopt;
    } else {
      fimCorpo = resto.find('\0', inicioCorpo);
      if (fimCorpo == std::string_view::npos) return std::nullopt;
    }
    q.corpo = resto.substr(inicioCorpo, fimCorpo - inicioCorpo);
    inicio_ += fimCorpo + 1;
    return q;
  }

  int fd_ = -1;
  std::string buffer_;
  std::size_t inicio_ = 0;
};

// ---------------------------------------------------------------------------
// The device messages.

enum class Tipo { Alarme, Estatistico, Firmware };
Tipo TipoDe(uint32_t seq) { return static_cast<Tipo>(seq % 3); }
int RelatoriosDe(uint32_t seq) { return TipoDe(seq) == Tipo::Firmware ? 2 : 1; }
uint16_t CrcDe(uint32_t seq) { return static_cast<uint16_t>(seq & 0xFFFF); }

std::string Bytes(std::string_view hexa) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hexa.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(std::string(hexa.substr(i, 2)), nullptr, 16)));
  return bytes;
}

// A one-packet alarm list with one alarm (odometer 123456 at kPosOdometroAlarme).
const std::string kAlarme = Bytes(
    "5B660001000100300000"
    "002E002A00070A141E0C031A01AAF0E000D726203C050210097856341200000000FF040001E2400203E8020201000105");
// A type 03 statistics record of 15/06/2026 (odometer 1234500 at kPosOdometroEstatistico).
const std::string kEstatistico = Bytes(
    "5B64"
    "03AE0F061A2D0012D644312C525807A3105C3402403C01201E03040571005A106420C8312C41F45258600A7014A01EB028C032003C060B08"
    "21000952000A012C017856341200000000FF0C00780D00F001AAF0E000D726200000000000000000");
const std::size_t kPosOdometroAlarme = kAlarme.find(Bytes("0001E240"));
const std::size_t kPosOdometroEstatistico = 2 + 6;

void Gravar32(std::string& pacote, std::size_t pos, uint32_t valor) {
  for (int i = 0; i < 4; ++i) pacote[pos + i] = static_cast<char>((valor >> (24 - 8 * i)) & 0xFF);
}

// Tandrel's event list of one record (the passenger counters' T1, odometer
// 123456 at kPosOdometroEvento).
const std::string kEvento = Bytes("5B1C000100010031" "0000" + norvex::test::kT1);
const std::size_t kPosOdometroEvento = kEvento.find(Bytes("0001E240"));

// What differs between the two programs on the device-message road.
struct Edicao {
  const char* nome;
  const char* leitura;  // its read topic
  const char* logs;     // its main loggers' folder
  int periferico;
  bool apc;             // tandrel: event lists for alarms and statistics, its firmware header
};
const Edicao kWexlor{"wexlor", "/topic/norvex.SerialPelmora", "Pelmora/Serial", 14, false};
const Edicao kTandrel{"tandrel", "/topic/norvex.APCPelmora", "Pelmora/APC", 28, true};

// The kind a message is sent and reported as: tandrel has no statistics
// records, its message of that turn is an event list like the alarm's.
Tipo TipoEnviado(uint32_t seq, bool apc) {
  return apc && TipoDe(seq) == Tipo::Estatistico ? Tipo::Alarme : TipoDe(seq);
}

std::string Pacote(uint32_t seq, bool apc) {
  if (apc && TipoEnviado(seq, apc) == Tipo::Alarme) {
    std::string p = kEvento;
    Gravar32(p, kPosOdometroEvento, seq);
    return p;
  }
  switch (TipoDe(seq)) {
    case Tipo::Alarme: {
      std::string p = kAlarme;
      Gravar32(p, kPosOdometroAlarme, seq);
      return p;
    }
    case Tipo::Estatistico: {
      std::string p = kEstatistico;
      Gravar32(p, kPosOdometroEstatistico, seq);
      return p;
    }
    case Tipo::Firmware:
      break;
  }
  char versao[16];
  std::snprintf(versao, sizeof versao, "%08" PRIu32, seq % 100000000u);
  std::string p = apc ? "\x5B\x0A" : "\x5B\xEE";
  p += versao;
  p.push_back(static_cast<char>(CrcDe(seq) >> 8));
  p.push_back(static_cast<char>(CrcDe(seq) & 0xFF));
  return p;
}

// The device of the probes, outside the devices of any case.
const char* const kSerieSonda = "99999999";

std::string Dispositivo(uint32_t indice) {
  char texto[16];
  std::snprintf(texto, sizeof texto, "%08" PRIu32, indice);
  return texto;
}

// A JSON string of Windows-1252 bytes, as UTF-8.
void AcrescentarJson(std::string& saida, std::string_view texto) {
  static const std::vector<std::string> tabela = [] {
    std::vector<std::string> t(256);
    for (int b = 0; b < 256; ++b) {
      const char c = static_cast<char>(b);
      if (c == '"' || c == '\\') {
        t[b] = std::string("\\") + c;
      } else if (b < 0x20) {
        char u[8];
        std::snprintf(u, sizeof u, "\\u%04x", b);
        t[b] = u;
      } else {
        t[b] = norvex::Win1252ToUtf8(std::string(1, c));
      }
    }
    return t;
  }();
  for (char c : texto) saida += tabela[static_cast<unsigned char>(c)];
}

std::string DataHoraEnvio() {
  const auto agora = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(agora);
  const int ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(agora.time_since_epoch()).count() % 1000);
  std::tm local{};
  ::localtime_r(&t, &local);
  char texto[80];
  std::snprintf(texto, sizeof texto, "%02d.%02d.%04d %02d:%02d:%02d.%03d", local.tm_mday, local.tm_mon + 1,
                local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec, ms);
  return texto;
}

// The "Processar" request the tunnel service sends for one device message
// (a command's code when the device sends it while it gets that command).
std::string Processar(const std::string& destino, const std::string& receiver, uint32_t idThread,
                      const std::string& serie, std::string_view pacote, int codigoComando, int periferico = 14) {
  std::string quadro = "SEND\ndestination:" + destino + "\nSender:TunelBench\nFuncao:Processar\n";
  if (!receiver.empty()) quadro += "Receiver:" + receiver + "\n";
  quadro += "TopicoResposta:TunelBench\nDataHoraEnvio:" + DataHoraEnvio() + "\n\n";
  quadro += "{\"IDThread\":\"" + std::to_string(idThread) + "\",\"NumeroSerieAVL\":\"" + serie +
            "\",\"NumeroSerieMobile\":\"\",\"Periferico\":" + std::to_string(periferico) + ",\"Mensagem\":\"";
  AcrescentarJson(quadro, pacote);
  quadro += "\",\"CodigoComando\":" + std::to_string(codigoComando) + ",\"TunelOrigem\":\"TunelBench\"}";
  quadro.push_back('\0');
  return quadro;
}

std::string Pedido(const std::string& destino, const std::string& receiver, uint32_t seq, const std::string& serie,
                   const Edicao& edicao = kWexlor) {
  return Processar(destino, receiver, seq, serie, Pacote(seq, edicao.apc), 0, edicao.periferico);
}

// ---------------------------------------------------------------------------
// Reading the reports.

// The number after "name": (quoted or not); nothing when absent.
std::optional<uint64_t> Numero(std::string_view corpo, std::string_view nome) {
  std::string chave = "\"" + std::string(nome) + "\":";
  std::size_t pos = corpo.find(chave);
  if (pos == std::string_view::npos) return std::nullopt;
  pos += chave.size();
  if (pos < corpo.size() && corpo[pos] == '"') ++pos;
  if (pos >= corpo.size() || corpo[pos] < '0' || corpo[pos] > '9') return std::nullopt;
  uint64_t valor = 0;
  while (pos < corpo.size() && corpo[pos] >= '0' && corpo[pos] <= '9') valor = valor * 10 + (corpo[pos++] - '0');
  return valor;
}

std::string_view Texto(std::string_view corpo, std::string_view nome) {
  std::string chave = "\"" + std::string(nome) + "\":\"";
  std::size_t pos = corpo.find(chave);
  if (pos == std::string_view::npos) return {};
  pos += chave.size();
  const std::size_t fim = corpo.find('"', pos);
  return fim == std::string_view::npos ? std::string_view{} : corpo.substr(pos, fim - pos);
}

// The report kinds: the field that carries the sequence number back.
enum class Relatorio { Nenhum, Alarme, Estatistico, Versao, Crc };
Relatorio RelatorioDe(std::string_view funcao) {
  // Tandrel's event list carries the odometer as the alarm does.
  if (funcao == "InserirBaixaAlarmes" || funcao == "APCInserirEventos") return Relatorio::Alarme;
  if (funcao == "InformarDadosEstatisticos") return Relatorio::Estatistico;
  if (funcao == "SerialAtualizarVersaoFirmware" || funcao == "APCAtualizarVersaoFirmware") return Relatorio::Versao;
  if (funcao == "SerialVerificarCRCCG" || funcao == "APCVerificarCRCCG") return Relatorio::Crc;
  return Relatorio::Nenhum;
}
const char* const kCampoOdometroAlarme = "Hodometro";
const char* const kCampoOdometroEstatistico = "HodometroAcumulado";

// ---------------------------------------------------------------------------
// One measured run.

struct Alvo {
  std::string destino;            // where the publisher sends
  std::string receiver;           // the Receiver header, empty for none
  std::string assinatura;         // where the sink listens
  std::string sender;             // the Sender header of the reports
  // Answers the sink gives to other frames of the sender (the database peer).
  std::function<void(const Quadro&, Conexao&)> outros;
  const Edicao* edicao = &kWexlor;  // the packets the publisher sends
};

struct Resultado {
  double taxa = 0;  // messages per second, first publish to last report
  double p50Us = 0, p99Us = 0, maxUs = 0;
  uint32_t faltando = 0, duplicados = 0, estranhos = 0;
  std::vector<uint32_t> perdidos;  // the first missing sequence numbers
  bool Correto() const { return faltando == 0 && duplicados == 0 && estranhos == 0; }
};

struct Broker {
  std::string host = "127.0.0.1";
  int porta = 0;
};

class Corrida {
 public:
  Corrida(const Broker& broker, const Alvo& alvo, uint32_t mensagens, uint32_t dispositivos, int janela)
      : broker_(broker), alvo_(alvo), mensagens_(mensagens), dispositivos_(dispositivos), vagas_(janela),
        envio_(mensagens), chegada_(mensagens, 0), visto_(mensagens, 0) {
    sink_.Entrar(broker.host, broker.porta);
    sink_.Assinar(alvo.assinatura);
    leitor_ = std::thread([this] { Receber(); });
  }
  ~Corrida() {
    parar_ = true;
    if (leitor_.joinable()) leitor_.join();
  }

  // Sends probes (firmware messages of a device of their own) until a
  // report of one comes back, then lets the stragglers drain.
  bool Sondar(int maximoMs) {
    Conexao c;
    c.Entrar(broker_.host, broker_.porta);
    const auto limite = Clock::now() + std::chrono::milliseconds(maximoMs);
    uint32_t n = 0;
    while (Clock::now() < limite && !gInterrompido) {
      c.Escrever(Pedido(alvo_.destino, alvo_.receiver, 99000000 + 3 * n + 2, kSerieSonda, *alvo_.edicao));
      ++n;
      const auto ate = Clock::now() + std::chrono::milliseconds(200);
      while (Clock::now() < ate && sondas_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (sondas_ > 0) break;
    }
    if (sondas_ == 0) return false;
    // Quiet for 300 ms: no probe still on its way.
    for (int i = 0; i < 100; ++i) {
      const uint64_t antes = quadros_;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      if (quadros_ == antes) break;
    }
    return true;
  }

  // Sends every message and waits for their reports; gives up when nothing
  // arrives for semProgressoMs.
  Resultado Medir(int remetentes, int semProgressoMs) {
    PrepararCrc();
    medindo_ = true;
    const int64_t inicio = AgoraNs();
    std::atomic<uint32_t> proximo{0};
    std::vector<std::thread> threads;
    std::atomic<bool> falhou{false};
    for (int r = 0; r < remetentes; ++r) {
      threads.emplace_back([&] {
        try {
          Conexao c;
          c.Entrar(broker_.host, broker_.porta);
          for (;;) {
            while (!vagas_.try_acquire_for(std::chrono::milliseconds(100)))
              if (parar_ || gInterrompido) return;
            const uint32_t seq = proximo.fetch_add(1);
            if (seq >= mensagens_) {
              vagas_.release();
              return;
            }
            const std::string quadro = Pedido(alvo_.destino, alvo_.receiver, seq, Dispositivo(seq % dispositivos_), *alvo_.edicao);
            envio_[seq].store(AgoraNs(), std::memory_order_release);
            c.Escrever(quadro);
          }
        } catch (const std::exception& e) {
          std::fprintf(stderr, "publisher: %s\n", e.what());
          falhou = true;
        }
      });
    }
    // Wait for every report, as long as reports keep coming.
    uint32_t ultimo = 0;
    auto progresso = Clock::now();
    while (completos_ < mensagens_ && !gInterrompido && !falhou) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const uint32_t agora = completos_;
      if (agora != ultimo) {
        ultimo = agora;
        progresso = Clock::now();
      } else if (Clock::now() - progresso > std::chrono::milliseconds(semProgressoMs)) {
        break;
      }
    }
    const int64_t fim = ultimoNs_;
    parar_ = true;
    vagas_.release(mensagens_ + 1);
    for (auto& t : threads) t.join();
    // A duplicate comes soon after its first report: watch a little longer.
    if (completos_ == mensagens_) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    recebendo_ = false;
    if (leitor_.joinable()) leitor_.join();

    Resultado r;
    std::vector<int64_t> latencias;
    latencias.reserve(mensagens_);
    for (uint32_t s = 0; s < mensagens_; ++s) {
      if (visto_[s] != Esperado(s)) {
        ++r.faltando;
        if (r.perdidos.size() < 20) r.perdidos.push_back(s);
      } else {
        latencias.push_back(chegada_[s] - envio_[s].load(std::memory_order_acquire));
      }
    }
    r.duplicados = duplicados_;
    r.estranhos = estranhos_;
    if (!latencias.empty()) {
      std::sort(latencias.begin(), latencias.end());
      auto q = [&](double f) { return latencias[std::min(latencias.size() - 1, size_t(f * latencias.size()))] / 1e3; };
      r.p50Us = q(0.50);
      r.p99Us = q(0.99);
      r.maxUs = latencias.back() / 1e3;
      r.taxa = latencias.size() / ((fim - inicio) / 1e9);
    }
    return r;
  }

 private:
  static uint8_t Esperado(uint32_t seq) { return RelatoriosDe(seq) == 2 ? 3 : 1; }

  // The checksum reports carry only the device and 16 bits of the number:
  // each is matched to the next firmware message of that pair.
  void PrepararCrc() {
    for (uint32_t s = 0; s < mensagens_; ++s)
      if (TipoDe(s) == Tipo::Firmware) crc_[Chave(s % dispositivos_, CrcDe(s))].push_back(s);
  }
  static uint64_t Chave(uint64_t dispositivo, uint64_t crc) { return (dispositivo << 16) | crc; }

  void Marcar(uint32_t seq, uint8_t bit, int64_t agora) {
    if ((visto_[seq] & bit) != 0) {
      ++duplicados_;
      return;
    }
    visto_[seq] |= bit;
    if (visto_[seq] == Esperado(seq)) {
      chegada_[seq] = agora;
      ultimoNs_ = agora;
      ++completos_;
      vagas_.release();
    }
  }

  void Receber() {
    try {
      while (recebendo_ && !gInterrompido) {
        std::optional<Quadro> q = sink_.Ler(50);
        if (!q || q->comando != "MESSAGE") continue;
        if (q->Cabecalho("Sender") != alvo_.sender) continue;
        const Relatorio tipo = RelatorioDe(q->Cabecalho("Funcao"));
        if (tipo == Relatorio::Nenhum) {
          if (alvo_.outros) alvo_.outros(*q, sink_);
          continue;
        }
        ++quadros_;
        const int64_t agora = AgoraNs();
        if (Texto(q->corpo, "NumeroSerie") == kSerieSonda) {
          ++sondas_;
          continue;
        }
        if (medindo_) Contar(tipo, q->corpo, agora);
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "sink: %s\n", e.what());
    }
  }

  void Contar(Relatorio tipo, std::string_view corpo, int64_t agora) {
    std::optional<uint64_t> seq;
    switch (tipo) {
      case Relatorio::Alarme: seq = Numero(corpo, kCampoOdometroAlarme); break;
      case Relatorio::Estatistico: seq = Numero(corpo, kCampoOdometroEstatistico); break;
      case Relatorio::Versao: seq = Numero(corpo, "Versao"); break;
      case Relatorio::Crc: {
        const std::optional<uint64_t> dispositivo = Numero(corpo, "NumeroSerie");
        std::optional<uint64_t> crc = Numero(corpo, "CRC_Serial");
        if (!crc) crc = Numero(corpo, "CRC_APC");
        if (!dispositivo || !crc) break;
        auto it = crc_.find(Chave(*dispositivo, *crc));
        if (it == crc_.end() || it->second.empty()) {
          ++duplicados_;
          return;
        }
        const uint32_t s = it->second.front();
        it->second.erase(it->second.begin());
        Marcar(s, 2, agora);
        return;
      }
      case Relatorio::Nenhum: break;
    }
    const Tipo esperado = tipo == Relatorio::Alarme ? Tipo::Alarme
                          : tipo == Relatorio::Estatistico ? Tipo::Estatistico
                                                           : Tipo::Firmware;
    if (!seq || *seq >= mensagens_ || TipoEnviado(static_cast<uint32_t>(*seq), alvo_.edicao->apc) != esperado) {
      ++estranhos_;
      return;
    }
    Marcar(static_cast<uint32_t>(*seq), 1, agora);
  }

  const Broker broker_;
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
  std::atomic<bool> recebendo_{true};
  std::atomic<bool> parar_{false};
  Conexao sink_;
  std::thread leitor_;
};

// ---------------------------------------------------------------------------
// The echo peer: one connection receives the requests, another sends, for
// each, reports of the server's kinds and sizes with the same fields.

// Report bodies of about the server's sizes (measured on its reports).
constexpr std::size_t kTamanhoAlarme = 454;
constexpr std::size_t kTamanhoEstatistico = 1734;
constexpr std::size_t kTamanhoVersao = 58;
constexpr std::size_t kTamanhoCrc = 63;

class Eco {
 public:
  Eco(const Broker& broker, const std::string& entrada, const std::string& saida) : saida_(saida) {
    entrada_.Entrar(broker.host, broker.porta);
    entrada_.Assinar(entrada);
    envio_.Entrar(broker.host, broker.porta);
    thread_ = std::thread([this] { Executar(); });
  }
  ~Eco() {
    parar_ = true;
    thread_.join();
  }

 private:
  void Enviar(const char* funcao, std::string corpo, std::size_t tamanho) {
    if (corpo.size() + 14 < tamanho) corpo += ",\"Recheio\":\"" + std::string(tamanho - corpo.size() - 14, 'x') + "\"";
    corpo += "}";
    envio_.Escrever("SEND\ndestination:" + saida_ + "\nSender:bench-echo\nFuncao:" + funcao +
                    "\nDataHoraEnvio:" + DataHoraEnvio() + "\n\n" + corpo + '\0');
  }

  void Executar() {
    try {
      while (!parar_ && !gInterrompido) {
        std::optional<Quadro> q = entrada_.Ler(50);
        if (!q || q->comando != "MESSAGE") continue;
        const std::optional<uint64_t> seq = Numero(q->corpo, "IDThread");
        const std::string serie(Texto(q->corpo, "NumeroSerieAVL"));
        if (!seq) continue;
        const uint32_t s = static_cast<uint32_t>(*seq);
        const std::string inicio = "{\"NumeroSerie\":\"" + serie + "\",";
        switch (TipoDe(s)) {
          case Tipo::Alarme:
            Enviar("InserirBaixaAlarmes", inicio + "\"" + kCampoOdometroAlarme + "\":\"" + std::to_string(s) + "\"",
                   kTamanhoAlarme);
            break;
          case Tipo::Estatistico:
            Enviar("InformarDadosEstatisticos", inicio + "\"" + kCampoOdometroEstatistico + "\":" + std::to_string(s),
                   kTamanhoEstatistico);
            break;
          case Tipo::Firmware:
            Enviar("SerialAtualizarVersaoFirmware", inicio + "\"Versao\":\"" + std::to_string(s) + "\"", kTamanhoVersao);
            Enviar("SerialVerificarCRCCG", inicio + "\"Tecnologia\":\"10\",\"CRC_Serial\":" + std::to_string(CrcDe(s)),
                   kTamanhoCrc);
            break;
        }
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "echo peer: %s\n", e.what());
    }
  }

  const std::string saida_;
  Conexao entrada_, envio_;
  std::atomic<bool> parar_{false};
  std::thread thread_;
};

// ---------------------------------------------------------------------------
// The server under test and what it costs.

struct Custo {
  long picoRssKb = 0;
  int picoThreads = 0;
  double cpuS = 0;
};

// CPU seconds the process used so far, user and system.
double CpuDe(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string texto((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t fim = texto.rfind(')');
  if (fim == std::string::npos) return 0;
  std::istringstream campos(texto.substr(fim + 2));
  std::string campo;
  double utime = 0, stime = 0;
  for (int i = 3; campos >> campo; ++i) {
    if (i == 14) utime = std::atof(campo.c_str());
    if (i == 15) {
      stime = std::atof(campo.c_str());
      break;
    }
  }
  return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Polls /proc for the process's peak resident memory and thread count.
class Monitor {
 public:
  explicit Monitor(pid_t pid) : pid_(pid) {
    cpuInicio_ = Cpu();
    thread_ = std::thread([this] {
      while (!parar_) {
        Ler();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  Custo Fim() {
    parar_ = true;
    thread_.join();
    Ler();
    custo_.cpuS = Cpu() - cpuInicio_;
    return custo_;
  }

 private:
  void Ler() {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string linha;
    while (std::getline(status, linha)) {
      if (linha.rfind("VmHWM:", 0) == 0) custo_.picoRssKb = std::max(custo_.picoRssKb, std::atol(linha.c_str() + 6));
      if (linha.rfind("Threads:", 0) == 0) custo_.picoThreads = std::max(custo_.picoThreads, std::atoi(linha.c_str() + 8));
    }
  }
  double Cpu() const { return CpuDe(pid_); }

  const pid_t pid_;
  double cpuInicio_ = 0;
  Custo custo_;
  std::atomic<bool> parar_{false};
  std::thread thread_;
};

std::string RespostaBanco(const std::string& destino, const std::string& receiver, const std::string& funcao,
                    const std::string& corpo) {
  return "SEND\ndestination:" + destino + "\nSender:DBDispositivos\nFuncao:" + funcao + "\nReceiver:" + receiver +
         "\nDataHoraEnvio:" + DataHoraEnvio() + "\n\n" + corpo + '\0';
}

struct Caso {
  std::string nivel;
  uint32_t dispositivos = 1;
  uint32_t mensagens = 1000;
};

struct Opcoes {
  Broker broker;
  std::string wexlor = NORVEX_WEXLOR;
  std::string tandrel = NORVEX_TANDREL;
  std::string csv, resumo;
  int rodadas = 3;
  int janela = 1000;
  int remetentes = 4;
  std::vector<std::string> niveis{"stDebug", "stError"};
  std::vector<uint32_t> dispositivos{1, 100, 10000};
  std::vector<uint32_t> mensagens{10000, 100000};
  bool rapido = false;
  std::vector<std::string> casos{"main", "downloads", "commands", "tandrel", "backlog"};
  std::string outros;
  uint32_t registros = 5000;
  uint32_t comandos = 1000;
};

constexpr int kSemProgressoMs = 60000;  // no report for this long: the run failed

Resultado MedirEco(const Opcoes& o, const Caso& c, int rodada) {
  const std::string tag = std::to_string(::getpid()) + "." + std::to_string(rodada) + "." + c.nivel + "." +
                          std::to_string(c.dispositivos) + "." + std::to_string(c.mensagens);
  Alvo alvo;
  alvo.destino = "/topic/norvex.bench.echo-in." + tag;
  alvo.assinatura = "/topic/norvex.bench.echo-out." + tag;
  alvo.sender = "bench-echo";
  Eco eco(o.broker, alvo.destino, alvo.assinatura);
  Corrida corrida(o.broker, alvo, c.mensagens, c.dispositivos, o.janela);
  if (!corrida.Sondar(30000)) throw std::runtime_error("the echo peer answered no probe");
  return corrida.Medir(o.remetentes, kSemProgressoMs);
}

// A .dat of the copy's own: the broker's port, no replica, no window.
std::string PrepararServidor(norvex::test::ProgramaTeste& programa, const Broker& broker, const std::string& nivel) {
  const std::string identificador = "bench-" + programa.NomeArquivo();
  programa.EscreverDat("[ActiveMQ]\r\nIP=" + broker.host + "\r\nPorta=" + std::to_string(broker.porta) +
                       "\r\nIdentificador=" + identificador + "\r\nLogLevel=" + nivel +
                       "\r\n[Configuracao]\r\nReplicado=0\r\nTimeOutDB=00:00:30\r\nFusoHorarioPadrao=-3\r\n"
                       "[Log]\r\nLevel=" + nivel + "\r\n[Interface]\r\nUtilizar=False\r\n");
  return identificador;
}

// The database peer: the registration's lists. The time-zone list holds
// the probes' device and each of the case's devices, as a server in
// production finds its vehicles there (each by its own rule, -3 hours).
// The ignore list is empty.
std::function<void(const Quadro&, Conexao&)> Banco(const std::string& identificador, uint32_t dispositivos = 0) {
  auto veiculo = [](const std::string& serie) {
    return R"({"NumeroSerie":")" + serie + R"(","UsarGMTOperacao":"True","FusoHorarioOficial":-3,"FusoHorarioVerao":-3})";
  };
  std::string lista = R"({"Mensagem":{"ListaVeiculos":[)" + veiculo(kSerieSonda);
  for (uint32_t d = 0; d < dispositivos; ++d) lista += "," + veiculo(Dispositivo(d));
  lista += R"(],"ListaEmpresas":[]}})";
  return [identificador, lista = std::move(lista)](const Quadro& q, Conexao& conexao) {
    const std::string resposta = "/topic/norvex." + std::string(q.Cabecalho("TopicoResposta"));
    if (q.Cabecalho("Funcao") == "getListaHorarioGMT")
      conexao.Escrever(RespostaBanco(resposta, identificador, "getListaHorarioGMT", lista));
    else if (q.Cabecalho("Funcao") == "SolicitarListaIgnorados")
      conexao.Escrever(RespostaBanco(resposta, identificador, "ListaIgnorados", R"({"Mensagem":[]})"));
  };
}

// Service mode without the window, as the server runs in production; ready
// once it took the time-zone list (the database peer must be listening).
void IniciarServidor(norvex::test::ProgramaTeste& programa, const Edicao& edicao = kWexlor) {
  if (!programa.Iniciar({"--service"}) || !programa.AguardarNotificacao("READY=1", 60000))
    throw std::runtime_error(std::string(edicao.nome) + " did not start: " + programa.Erros());
  // Device times are resolved once the time-zone list is in place (before,
  // every look-up pauses): the line that says so is written at any level.
  if (!programa.AguardarLinhaLog("de GMT OK [", 1, 60000, edicao.logs)) {
    programa.KeepFolder();
    throw std::runtime_error(std::string(edicao.nome) + " did not take the time-zone list; its folder is kept: " +
                             programa.Pasta());
  }
}

Resultado MedirServidor(const Opcoes& o, const Caso& c, int rodada, Custo& custo, const Edicao& edicao = kWexlor) {
  const std::string nome = "bench" + std::to_string(rodada) + c.nivel + std::to_string(c.dispositivos) + "x" +
                           std::to_string(c.mensagens);
  norvex::test::ProgramaTeste programa(edicao.apc ? o.tandrel : o.wexlor, nome);
  const std::string identificador = PrepararServidor(programa, o.broker, c.nivel);
  Alvo alvo;
  alvo.destino = edicao.leitura;
  alvo.edicao = &edicao;
  alvo.receiver = identificador;
  alvo.assinatura = "/topic/norvex.DBDispositivos";
  alvo.sender = identificador;
  alvo.outros = Banco(identificador, c.dispositivos);
  Corrida corrida(o.broker, alvo, c.mensagens, c.dispositivos, o.janela);
  IniciarServidor(programa, edicao);
  if (!corrida.Sondar(60000)) {
    programa.KeepFolder();
    throw std::runtime_error(std::string(edicao.nome) + " answered no probe; its folder is kept: " + programa.Pasta());
  }
  Monitor monitor(programa.Pid());
  Resultado r = corrida.Medir(o.remetentes, kSemProgressoMs);
  custo = monitor.Fim();
  programa.Sinal(SIGTERM);
  if (!programa.AguardarFim(30000))
    std::fprintf(stderr, "%s did not end within 30 s of SIGTERM\n", edicao.nome);
  if (!r.Correto()) programa.KeepFolder();
  return r;
}

// ---------------------------------------------------------------------------
// Commands and downloads: the built wexlor beside a raw tunnel peer of our
// own, which plays the tunnel service and the database client.

// What the server sent to the tunnel, the database service or the database
// client, as received.
struct Recebido {
  std::string funcao, serie;
  std::string corpo;
  int64_t ns = 0;
};

class Tunel {
 public:
  // Subscribes before the server starts (its registration is answered here).
  Tunel(const Broker& broker, const std::string& identificador, const Edicao& edicao = kWexlor)
      : identificador_(identificador), edicao_(edicao), banco_(Banco(identificador)) {
    escuta_.Entrar(broker.host, broker.porta);
    for (const char* destino : {"/topic/norvex.TunelPelmora", "/topic/norvex.DBDispositivos", "/topic/norvex.DBClient"})
      escuta_.Assinar(destino);
    envio_.Entrar(broker.host, broker.porta);
    thread_ = std::thread([this] { Receber(); });
  }
  ~Tunel() {
    parar_ = true;
    thread_.join();
  }

  // Called on the reader's thread for each frame, before it is kept.
  void AoReceber(std::function<void(const Recebido&)> f) {
    std::lock_guard<std::mutex> trava(mutex_);
    aoReceber_ = std::move(f);
  }

  // A request to this server on its read topic, from the sender given.
  void Pedir(const std::string& funcao, const std::string& corpo, const std::string& sender = "TunelBench") {
    Enviar("SEND\ndestination:" + std::string(edicao_.leitura) + "\nSender:" + sender + "\nFuncao:" + funcao +
           "\nReceiver:" + identificador_ + "\nTopicoResposta:TunelBench\nDataHoraEnvio:" + DataHoraEnvio() + "\n\n" +
           corpo + '\0');
  }
  void Enviar(std::string_view quadro) {
    std::lock_guard<std::mutex> trava(envioMutex_);
    envio_.Escrever(quadro);
  }

  // Waits until `quantos` frames of that function (and device, when given)
  // came; the first of them.
  std::optional<Recebido> Aguardar(const std::string& funcao, const std::string& serie, std::size_t quantos,
                                   int maximoMs) {
    std::unique_lock<std::mutex> trava(mutex_);
    std::optional<Recebido> primeiro;
    auto pronto = [&] {
      std::size_t n = 0;
      primeiro.reset();
      for (const Recebido& r : recebidos_)
        if (r.funcao == funcao && (serie.empty() || r.serie == serie)) {
          if (!primeiro) primeiro = r;
          ++n;
        }
      return n >= quantos || gInterrompido;
    };
    if (!chegou_.wait_for(trava, std::chrono::milliseconds(maximoMs), pronto) || gInterrompido) return std::nullopt;
    return primeiro;
  }

  std::size_t Contar(const std::string& funcao, std::string_view trecho = {}) {
    std::lock_guard<std::mutex> trava(mutex_);
    return static_cast<std::size_t>(std::count_if(recebidos_.begin(), recebidos_.end(), [&](const Recebido& r) {
      return r.funcao == funcao && r.corpo.find(trecho) != std::string::npos;
    }));
  }

  // Firmware probes of a device of their own until one is reported: the
  // server's reader takes this peer's requests.
  bool Sondar(int maximoMs) {
    const auto limite = Clock::now() + std::chrono::milliseconds(maximoMs);
    for (uint32_t n = 0; Clock::now() < limite && !gInterrompido; ++n) {
      Enviar(Pedido(edicao_.leitura, identificador_, 99000000 + 3 * n + 2, kSerieSonda, edicao_));
      if (Aguardar(edicao_.apc ? "APCAtualizarVersaoFirmware" : "SerialAtualizarVersaoFirmware", kSerieSonda, 1, 200))
        return true;
    }
    return false;
  }

 private:
  void Receber() {
    try {
      while (!parar_ && !gInterrompido) {
        std::optional<Quadro> q = escuta_.Ler(50);
        if (!q || q->comando != "MESSAGE" || q->Cabecalho("Sender") != identificador_) continue;
        const std::string_view funcao = q->Cabecalho("Funcao");
        if (funcao == "getListaHorarioGMT" || funcao == "SolicitarListaIgnorados") {
          banco_(*q, escuta_);
          continue;
        }
        Recebido r{std::string(funcao), std::string(Texto(q->corpo, "NumeroSerie")), std::string(q->corpo), AgoraNs()};
        std::function<void(const Recebido&)> f;
        {
          std::lock_guard<std::mutex> trava(mutex_);
          f = aoReceber_;
        }
        if (f) f(r);
        {
          std::lock_guard<std::mutex> trava(mutex_);
          recebidos_.push_back(std::move(r));
        }
        chegou_.notify_all();
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tunnel peer: %s\n", e.what());
    }
  }

  const std::string identificador_;
  const Edicao& edicao_;
  const std::function<void(const Quadro&, Conexao&)> banco_;
  Conexao escuta_, envio_;
  std::mutex envioMutex_;
  std::mutex mutex_;
  std::condition_variable chegou_;
  std::vector<Recebido> recebidos_;
  std::function<void(const Recebido&)> aoReceber_;
  std::atomic<bool> parar_{false};
  std::thread thread_;
};

// A fresh program at stError beside a raw tunnel peer, started once the
// peer listens and ready once its reader took the peer's probe.
struct ServidorComTunel {
  ServidorComTunel(const Opcoes& o, const std::string& nome, const Edicao& edicao = kWexlor)
      : programa(edicao.apc ? o.tandrel : o.wexlor, nome),
        identificador(PrepararServidor(programa, o.broker, "stError")),
        tunel(o.broker, identificador, edicao) {
    IniciarServidor(programa, edicao);
    if (!tunel.Sondar(60000)) throw std::runtime_error(std::string(edicao.nome) + " answered no probe");
  }
  norvex::test::ProgramaTeste programa;
  const std::string identificador;
  Tunel tunel;
};

// One pending command as the database client pushes it; without a
// template header it has no template, and the server ends it at once.
std::string ComandoJson(int codigo, const std::string& serie, const std::string& identificador,
                        const std::string& cabecalho, const std::string& informacao, int periferico = 14) {
  std::string json = R"({"Codigo":)" + std::to_string(codigo) + R"(,"NumeroSerie":")" + serie +
                     R"(","IdentificadorComando":")" + identificador + R"(","IdentificadorDispositivo":")" +
                     std::to_string(periferico) + R"(","CodigoUsuario":0,"TunelOrigem":"","Parametros":")";
  if (!cabecalho.empty()) AcrescentarJson(json, "T=00:05:00\rN=1\rE=1:1\rA=C\rL=0\rT=S\rV=" + cabecalho + "\r");
  json += R"(","InformacaoAdicional":")";
  AcrescentarJson(json, informacao);
  return json + "\"}";
}

// The tunnel's answer to the server's "Solicitar" or "Escrever" of a command.
std::string RespostaTunel(const std::string& serie, int codigo, const std::string& resto) {
  return R"({"NumeroSerie":")" + serie + R"(","CodigoComando":)" + std::to_string(codigo) + R"(,"Resultado":0)" + resto +
         "}";
}
const char* const kRestoSolicitar = R"(,"TimeOut":0,"WeekNumberRollover":false)";

// A download command: the device sends its records in packets while it
// gets the command; the server reports them at once when the tunnel answers
// the write.
struct Baixa {
  uint32_t registros = 0, relatados = 0, duplicados = 0;
  double segundos = 0;      // first packet to the report
  double aposEscrita = 0;   // the write's answer to the report
  double recepcao = 0;      // last packet sent to the server at rest
  long rssAntesKb = 0;      // resident memory before the command
  Custo custo;              // peak resident memory (the process's), CPU
  bool Correto() const { return relatados == registros && duplicados == 0; }
};

// What a download is made of, per program.
struct TipoBaixa {
  const Edicao& edicao;
  const char* identificador;  // the command's
  const char* cabecalho;      // its template's header
  std::string informacao;
  char cabecalhoPacote;       // the packets' header byte
  std::string registro;       // one record, its odometer at posOdometro
  std::size_t posOdometro;
  const char* relatorio;      // the report's function
  const char* campoOdometro;  // and the field of each record's odometer
};

// Wexlor's statistics download ("244"): 96-byte records of type 03 in "e" packets.
TipoBaixa BaixaEstatisticos() {
  return {kWexlor, "244", "D244", "Versao=h78\rDataInicial=15/06/2026 13:45:30\r", '\x65',
          Bytes(norvex::test::kR03), 6, "InformarDadosEstatisticos", kCampoOdometroEstatistico};
}
// Tandrel's event download ("247"): the passenger counters' T1 records in event packets.
TipoBaixa BaixaEventos(uint32_t registros) {
  return {kTandrel, "247", "G247", "Qtde=" + std::to_string(registros) + "\r", '\x1C',
          kEvento.substr(10), kPosOdometroEvento - 10, "APCInserirEventos", kCampoOdometroAlarme};
}

long RssKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string linha;
  while (std::getline(status, linha))
    if (linha.rfind("VmRSS:", 0) == 0) return std::atol(linha.c_str() + 6);
  return 0;
}

Baixa MedirBaixa(const Opcoes& o, const TipoBaixa& t, uint32_t registros, uint32_t porPacote) {
  const Edicao& e = t.edicao;
  ServidorComTunel servidor(o, "bench-download", e);
  norvex::test::ProgramaTeste& programa = servidor.programa;
  const std::string& identificador = servidor.identificador;
  Tunel& tunel = servidor.tunel;

  // Each record carries its number (from 1) as its odometer.
  const std::string serie = "00000001";
  const int codigo = 1;
  tunel.Pedir("ReceberComandos",
              "{\"Comandos\":[" +
                  ComandoJson(codigo, serie, t.identificador, t.cabecalho, t.informacao, e.periferico) + "]}",
              "DBClient-" + identificador);
  if (!tunel.Aguardar("Solicitar", serie, 1, 30000)) throw std::runtime_error("no Solicitar for the download");
  tunel.Pedir("Solicitar", RespostaTunel(serie, codigo, kRestoSolicitar));
  if (!tunel.Aguardar("Escrever", serie, 1, 30000)) throw std::runtime_error("no Escrever for the download");

  Baixa b;
  b.registros = registros;
  b.rssAntesKb = RssKb(programa.Pid());
  Monitor monitor(programa.Pid());
  const uint32_t pacotes = (registros + porPacote - 1) / porPacote;
  const int64_t inicio = AgoraNs();
  for (uint32_t p = 0; p < pacotes; ++p) {
    std::string dados;
    for (uint32_t i = p * porPacote; i < std::min(registros, (p + 1) * porPacote); ++i) {
      std::string r = t.registro;
      Gravar32(r, t.posOdometro, i + 1);
      dados += r;
    }
    std::string pacote = {'\x5B', t.cabecalhoPacote};
    for (uint32_t campo : {p + 1, pacotes, static_cast<uint32_t>(dados.size()), 0u}) {
      pacote.push_back(static_cast<char>((campo >> 8) & 0xFF));
      pacote.push_back(static_cast<char>(campo & 0xFF));
    }
    tunel.Enviar(Processar(e.leitura, identificador, 1000 + p, serie, pacote + dados, codigo, e.periferico));
  }
  // The device acknowledges the write once it sent everything: the answer
  // goes when the server took every packet in (its CPU at rest for 300 ms;
  // a download still incomplete at the answer is dropped).
  const int64_t enviados = AgoraNs();
  for (int quietos = 0; quietos < 3 && !gInterrompido;) {
    const double antes = CpuDe(programa.Pid());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    quietos = CpuDe(programa.Pid()) == antes ? quietos + 1 : 0;
  }
  b.recepcao = (AgoraNs() - enviados) / 1e9;
  const int64_t escrita = AgoraNs();
  tunel.Pedir("Escrever", RespostaTunel(serie, codigo, ""));
  const std::optional<Recebido> relatorio = tunel.Aguardar(t.relatorio, serie, 1, 120000);
  b.custo = monitor.Fim();
  if (relatorio) {
    b.segundos = (relatorio->ns - inicio) / 1e9;
    b.aposEscrita = (relatorio->ns - escrita) / 1e9;
    std::vector<uint8_t> visto(registros + 1, 0);
    const std::string chave = std::string("\"") + t.campoOdometro + "\":";
    for (std::size_t pos = relatorio->corpo.find(chave); pos != std::string::npos;
         pos = relatorio->corpo.find(chave, pos + 1)) {
      const std::optional<uint64_t> n = Numero(std::string_view(relatorio->corpo).substr(pos), t.campoOdometro);
      if (!n || *n == 0 || *n > registros) continue;
      if (visto[*n]++ != 0) ++b.duplicados;
      else ++b.relatados;
    }
  }
  programa.Sinal(SIGTERM);
  if (!programa.AguardarFim(30000)) std::fprintf(stderr, "%s did not end within 30 s of SIGTERM\n", e.nome);
  if (!b.Correto()) programa.KeepFolder();
  return b;
}

// Pending commands at once: the server asks the tunnel for each device
// ("Solicitar") and waits; then the tunnel answers them all, the server
// writes each command and the tunnel answers the writes.
struct Comandos {
  uint32_t comandos = 0, escritos = 0, concluidos = 0;
  double esperaS = 0;             // how long the commands were left waiting
  double cpuEspera = 0;           // CPU seconds of the server over that time
  long trocasEspera = 0;          // its context switches over that time
  long rssAntesKb = 0, rssKb = 0; // resident memory before and while they wait
  int fdsAntes = 0, fds = 0;      // open descriptors before and while they wait
  int threadsAntes = 0, threads = 0;
  double p50Us = 0, p99Us = 0;    // the Solicitar's answer to the write
  double porSegundo = 0;          // first answer to the last command's end
  bool Correto() const { return escritos == comandos && concluidos == comandos; }
};

struct Amostra {
  long trocas = 0;
  int fds = 0, threads = 0;
};

// Context switches summed over the process's threads, open descriptors, threads.
Amostra AmostrarProcesso(pid_t pid) {
  Amostra a;
  const std::string base = "/proc/" + std::to_string(pid);
  std::error_code erro;
  for (const auto& tarefa : std::filesystem::directory_iterator(base + "/task", erro)) {
    ++a.threads;
    std::ifstream status(tarefa.path() / "status");
    std::string linha;
    while (std::getline(status, linha))
      if (linha.rfind("voluntary_ctxt_switches:", 0) == 0 || linha.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        a.trocas += std::atol(linha.c_str() + linha.find(':') + 1);
  }
  for (const auto& fd : std::filesystem::directory_iterator(base + "/fd", erro)) {
    (void)fd;
    ++a.fds;
  }
  return a;
}

Comandos MedirComandos(const Opcoes& o, uint32_t quantos, int esperaMs) {
  ServidorComTunel servidor(o, "bench-commands");
  norvex::test::ProgramaTeste& programa = servidor.programa;
  const std::string& identificador = servidor.identificador;
  Tunel& tunel = servidor.tunel;
  const pid_t pid = programa.Pid();

  Comandos c;
  c.comandos = quantos;
  const Amostra antes = AmostrarProcesso(pid);
  c.rssAntesKb = RssKb(pid);
  c.fdsAntes = antes.fds;
  c.threadsAntes = antes.threads;

  // Devices 10000001...; the command's code is the device's index.
  auto serieDe = [](uint32_t i) { return Dispositivo(10000001 + i); };
  std::string lista;
  for (uint32_t i = 0; i < quantos; ++i)
    lista += (i == 0 ? "" : ",") + ComandoJson(static_cast<int>(i + 1), serieDe(i), "1", "D1", "");
  tunel.Pedir("ReceberComandos", "{\"Comandos\":[" + lista + "]}", "DBClient-" + identificador);
  if (!tunel.Aguardar("Solicitar", "", quantos, 120000))
    throw std::runtime_error("not every command asked the tunnel within 120 s");

  // Left waiting for the tunnel: what they cost while nothing happens.
  const double cpu0 = CpuDe(pid);
  const Amostra a0 = AmostrarProcesso(pid);
  const int64_t t0 = AgoraNs();
  std::this_thread::sleep_for(std::chrono::milliseconds(esperaMs));
  const Amostra a1 = AmostrarProcesso(pid);
  c.esperaS = (AgoraNs() - t0) / 1e9;
  c.cpuEspera = CpuDe(pid) - cpu0;
  c.trocasEspera = a1.trocas - a0.trocas;
  c.rssKb = RssKb(pid);
  c.fds = a1.fds;
  c.threads = a1.threads;

  // The answers: each write is answered as it comes.
  std::vector<std::atomic<int64_t>> respondido(quantos);
  std::vector<int64_t> latencias;
  std::atomic<int64_t> ultimoFim{0};
  std::atomic<uint32_t> escritos{0}, concluidos{0};
  std::mutex latenciasMutex;
  tunel.AoReceber([&](const Recebido& r) {
    const uint32_t i = static_cast<uint32_t>(std::atol(r.serie.c_str()) - 10000001);
    if (r.serie.empty() || i >= quantos) return;
    if (r.funcao == "Escrever") {
      {
        std::lock_guard<std::mutex> trava(latenciasMutex);
        latencias.push_back(r.ns - respondido[i].load(std::memory_order_acquire));
      }
      ++escritos;
      tunel.Pedir("Escrever", RespostaTunel(r.serie, static_cast<int>(i + 1), ""));
    } else if (r.funcao == "AtualizarStatusPendencia" && r.corpo.find(R"("StatusPendencia":"X")") != std::string::npos) {
      ++concluidos;
      ultimoFim = r.ns;
    }
  });
  const int64_t inicio = AgoraNs();
  for (uint32_t i = 0; i < quantos; ++i) {
    respondido[i].store(AgoraNs(), std::memory_order_release);
    tunel.Pedir("Solicitar", RespostaTunel(serieDe(i), static_cast<int>(i + 1), kRestoSolicitar));
  }
  for (uint32_t ultimo = 0;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const uint32_t agora = concluidos;
    if (agora >= quantos || agora == ultimo || gInterrompido) break;
    ultimo = agora;
  }
  // Nothing for 30 s more: the rest is lost.
  for (int i = 0; i < 60 && concluidos < quantos && !gInterrompido; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  tunel.AoReceber(nullptr);
  c.escritos = escritos;
  c.concluidos = concluidos;
  {
    std::lock_guard<std::mutex> trava(latenciasMutex);
    std::sort(latencias.begin(), latencias.end());
    if (!latencias.empty()) {
      c.p50Us = latencias[latencias.size() / 2] / 1e3;
      c.p99Us = latencias[std::min(latencias.size() - 1, latencias.size() * 99 / 100)] / 1e3;
    }
  }
  if (ultimoFim > inicio) c.porSegundo = c.concluidos / ((ultimoFim - inicio) / 1e9);
  programa.Sinal(SIGTERM);
  if (!programa.AguardarFim(30000)) std::fprintf(stderr, "wexlor did not end within 30 s of SIGTERM\n");
  if (!c.Correto()) programa.KeepFolder();
  return c;
}

// A backlog: commands that end at once, pushed in lists for distinct
// devices one list behind another, while a device message a second comes
// from a serial of its own; once they all ended, another backlog, and
// SIGTERM once a tenth of that one ended, the rest still on its way in.
struct Backlog {
  uint32_t comandos = 0;                // in each push
  uint32_t concluidos = 0;              // codes of the first push that ended ("X")
  uint32_t repetidos = 0;               // "X" beyond a code's first, both pushes
  double pushS = 0;                     // the first push, first list to last
  double drenagemS = 0;                 // first push to its last "X"
  double aposPushS = 0;                 // last push to that "X"
  uint32_t mensagens = 0, relatadas = 0;  // device messages during the drain, reported once
  double p50Us = 0, maxUs = 0;          // a device message's send to its last report
  uint32_t segundaConcluidos = 0;       // codes of the second push that ended before the process did
  std::optional<int> codigo;            // exit code after SIGTERM (none: it did not end)
  double paradaS = 0;                   // SIGTERM to the process's end
  Custo custo;                          // peak threads and resident memory, up to SIGTERM
  bool Correto() const {
    return concluidos == comandos && repetidos == 0 && relatadas == mensagens && codigo == 0;
  }
};

Backlog MedirBacklog(const Opcoes& o, uint32_t listas, uint32_t porLista) {
  ServidorComTunel servidor(o, "bench-backlog");
  norvex::test::ProgramaTeste& programa = servidor.programa;
  const std::string& identificador = servidor.identificador;
  Tunel& tunel = servidor.tunel;

  Backlog b;
  const uint32_t n = listas * porLista;
  b.comandos = n;
  // Codes 1...n for the first push, n + 1...2n for the second; each code
  // its own device. The lists are written before the clock starts.
  auto listasDe = [&](uint32_t primeiro) {
    std::vector<std::string> corpos;
    for (uint32_t l = 0; l < listas; ++l) {
      std::string lista;
      for (uint32_t i = 0; i < porLista; ++i) {
        const uint32_t codigo = primeiro + l * porLista + i;
        lista += (i == 0 ? "" : ",") +
                 ComandoJson(static_cast<int>(codigo), Dispositivo(10000000 + codigo), "100", "", "");
      }
      corpos.push_back("{\"Comandos\":[" + lista + "]}");
    }
    return corpos;
  };
  const std::vector<std::string> primeira = listasDe(1), segunda = listasDe(n + 1);
  auto empurrar = [&](const std::vector<std::string>& corpos) {
    for (const std::string& corpo : corpos) tunel.Pedir("ReceberComandos", corpo, "DBClient-" + identificador);
  };

  // The device messages: firmware versions of one serial, message k with
  // the number 3k + 2 in its version and checksum, both reported back.
  const std::string serieMensagens = "99999998";
  constexpr uint32_t kMaximoMensagens = 3600;
  std::vector<int64_t> envios(kMaximoMensagens, 0);
  std::atomic<uint32_t> enviadas{0};

  // What the tunnel peer receives, counted as it comes (its reader may
  // still be inside the count when the case ends: the count is shared).
  struct Contagem {
    std::mutex mutex;
    std::vector<uint8_t> finais, versoes, crcs;
    std::vector<int64_t> relatos;
    uint32_t concluidos = 0, segundaConcluidos = 0, repetidos = 0;
    int64_t ultimoFinal = 0;
    std::atomic<uint64_t> quadros{0};
  };
  auto contagem = std::make_shared<Contagem>();
  contagem->finais.resize(2 * n + 1);
  contagem->versoes.resize(kMaximoMensagens);
  contagem->crcs.resize(kMaximoMensagens);
  contagem->relatos.resize(kMaximoMensagens);
  tunel.AoReceber([e = contagem, n, serieMensagens](const Recebido& r) {
    std::lock_guard<std::mutex> trava(e->mutex);
    if (r.funcao == "AtualizarStatusPendencia") {
      const std::optional<uint64_t> c = Numero(r.corpo, "CodigoPendencia");
      if (!c || *c == 0 || *c > 2 * n || r.corpo.find(R"("StatusPendencia":"X")") == std::string::npos) return;
      ++e->quadros;
      if (e->finais[*c]++ != 0) {
        ++e->repetidos;
      } else if (*c <= n) {
        ++e->concluidos;
        e->ultimoFinal = r.ns;
      } else {
        ++e->segundaConcluidos;
      }
      return;
    }
    if (r.serie != serieMensagens) return;
    std::optional<uint64_t> seq;
    std::vector<uint8_t>* vezes = nullptr;
    if (r.funcao == "SerialAtualizarVersaoFirmware") {
      seq = Numero(r.corpo, "Versao");
      vezes = &e->versoes;
    } else if (r.funcao == "SerialVerificarCRCCG") {
      seq = Numero(r.corpo, "CRC_Serial");
      vezes = &e->crcs;
    }
    if (!seq || *seq < 2 || (*seq - 2) % 3 != 0 || (*seq - 2) / 3 >= kMaximoMensagens) return;
    ++e->quadros;
    const std::size_t k = static_cast<std::size_t>((*seq - 2) / 3);
    ++(*vezes)[k];
    e->relatos[k] = std::max(e->relatos[k], r.ns);
  });
  Contagem& t = *contagem;
  // Waits until `pronto` holds (read under the count's lock), as long as
  // the counted frames keep coming.
  auto aguardar = [&](const std::function<bool()>& pronto) {
    uint64_t ultimo = t.quadros;
    auto progresso = Clock::now();
    for (;;) {
      {
        std::lock_guard<std::mutex> trava(t.mutex);
        if (pronto()) return true;
      }
      if (gInterrompido) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (t.quadros != ultimo) {
        ultimo = t.quadros;
        progresso = Clock::now();
      } else if (Clock::now() - progresso > std::chrono::milliseconds(kSemProgressoMs)) {
        return false;
      }
    }
  };

  Monitor monitor(programa.Pid());
  std::atomic<bool> pararMensagens{false};
  std::thread mensagens([&] {
    try {
      Conexao c;
      c.Entrar(o.broker.host, o.broker.porta);
      for (uint32_t k = 0; k < kMaximoMensagens && !pararMensagens && !gInterrompido; ++k) {
        const std::string quadro = Pedido(kWexlor.leitura, identificador, 3 * k + 2, serieMensagens);
        envios[k] = AgoraNs();
        c.Escrever(quadro);
        enviadas = k + 1;
        const auto proxima = Clock::now() + std::chrono::seconds(1);
        while (!pararMensagens && !gInterrompido && Clock::now() < proxima)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "device messages: %s\n", e.what());
    }
  });

  const int64_t inicio = AgoraNs();
  empurrar(primeira);
  const int64_t ultimoPush = AgoraNs();
  aguardar([&] { return t.concluidos >= n; });
  pararMensagens = true;
  mensagens.join();
  b.mensagens = enviadas;
  aguardar([&] {
    for (uint32_t k = 0; k < b.mensagens; ++k)
      if (t.versoes[k] == 0 || t.crcs[k] == 0) return false;
    return true;
  });
  {
    std::lock_guard<std::mutex> trava(t.mutex);
    b.concluidos = t.concluidos;
    b.pushS = (ultimoPush - inicio) / 1e9;
    if (t.concluidos > 0) {
      b.drenagemS = (t.ultimoFinal - inicio) / 1e9;
      b.aposPushS = (t.ultimoFinal - ultimoPush) / 1e9;
    }
    std::vector<int64_t> atrasos;
    for (uint32_t k = 0; k < b.mensagens; ++k) {
      if (t.versoes[k] != 1 || t.crcs[k] != 1) continue;
      ++b.relatadas;
      atrasos.push_back(t.relatos[k] - envios[k]);
    }
    std::sort(atrasos.begin(), atrasos.end());
    if (!atrasos.empty()) {
      b.p50Us = atrasos[atrasos.size() / 2] / 1e3;
      b.maxUs = atrasos.back() / 1e3;
    }
  }

  // The stop with a backlog on its way in.
  empurrar(segunda);
  aguardar([&] { return t.segundaConcluidos >= n / 10; });
  b.custo = monitor.Fim();
  const int64_t sinal = AgoraNs();
  programa.Sinal(SIGTERM);
  b.codigo = programa.AguardarFim(120000);
  if (b.codigo) b.paradaS = (AgoraNs() - sinal) / 1e9;
  else std::fprintf(stderr, "wexlor did not end within 120 s of SIGTERM\n");
  tunel.AoReceber(nullptr);
  {
    std::lock_guard<std::mutex> trava(t.mutex);
    b.segundaConcluidos = t.segundaConcluidos;
    b.repetidos = t.repetidos;
  }
  if (!b.Correto()) programa.KeepFolder();
  return b;
}

// ---------------------------------------------------------------------------
// The table.

struct Linha {
  Caso caso;
  std::vector<Resultado> eco, servidor;
  std::vector<Custo> custo;
};

template <typename T, typename F>
std::vector<double> Valores(const std::vector<T>& v, F f) {
  std::vector<double> x;
  for (const T& e : v) x.push_back(f(e));
  std::sort(x.begin(), x.end());
  return x;
}
double Mediana(const std::vector<double>& x) { return x.empty() ? 0 : x[x.size() / 2]; }
double Espalhamento(const std::vector<double>& x) {
  const double m = Mediana(x);
  return x.empty() || m == 0 ? 0 : 100.0 * (x.back() - x.front()) / m;
}

std::vector<std::string> Separar(const std::string& texto) {
  std::vector<std::string> partes;
  std::stringstream s(texto);
  std::string p;
  while (std::getline(s, p, ',')) partes.push_back(p);
  return partes;
}

std::vector<uint32_t> Numeros(const std::string& texto) {
  std::vector<uint32_t> n;
  for (const std::string& p : Separar(texto)) n.push_back(static_cast<uint32_t>(std::max(1L, std::atol(p.c_str()))));
  return n;
}

// The downloads, the commands, tandrel's messages and the backlog, printed
// after the table (and as CSV: one figure a line).
bool MedirOutros(const Opcoes& o, bool baixas, bool comandos, bool tandrel, bool backlog) {
  std::FILE* csv = o.outros.empty() ? nullptr : std::fopen(o.outros.c_str(), "w");
  if (csv != nullptr) std::fprintf(csv, "case,figure,value,unit\n");
  auto figura = [csv](const char* caso, const char* nome, double valor, const char* unidade) {
    if (csv != nullptr) std::fprintf(csv, "%s,%s,%.3f,%s\n", caso, nome, valor, unidade);
  };
  bool certo = true;
  auto baixa = [&](const char* titulo, const char* caso, const TipoBaixa& t) {
    std::printf("\n%s download through %s (stError): %u records, 10 a packet\n", titulo, t.edicao.nome, o.registros);
    std::fflush(stdout);
    try {
      const Baixa b = MedirBaixa(o, t, o.registros, 10);
      std::printf("  first packet to report %.3f s (last packet to the server at rest %.3f s, write answer to "
                  "report %.3f s), %u of %u records reported once, %u duplicates\n  resident memory %.1f MB before, "
                  "peak %.1f MB; CPU %.2f s%s\n",
                  b.segundos, b.recepcao, b.aposEscrita, b.relatados, b.registros, b.duplicados, b.rssAntesKb / 1024.0,
                  b.custo.picoRssKb / 1024.0, b.custo.cpuS, b.Correto() ? "" : "  FAILED");
      figura(caso, "records", b.registros, "records");
      figura(caso, "first_packet_to_report", b.segundos, "s");
      figura(caso, "last_packet_to_rest", b.recepcao, "s");
      figura(caso, "write_answer_to_report", b.aposEscrita, "s");
      figura(caso, "reported_once", b.relatados, "records");
      figura(caso, "duplicates", b.duplicados, "records");
      figura(caso, "rss_before", b.rssAntesKb, "kB");
      figura(caso, "peak_rss", b.custo.picoRssKb, "kB");
      figura(caso, "cpu", b.custo.cpuS, "s");
      certo = certo && b.Correto();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s download: %s\n", titulo, e.what());
      certo = false;
    }
  };
  if (baixas) baixa("statistics", "statistics_download", BaixaEstatisticos());
  if (baixas && !gInterrompido) baixa("event", "event_download", BaixaEventos(o.registros));
  if (comandos && !gInterrompido) {
    std::printf("\n%u commands pending at once through wexlor (stError), left waiting 5 s for the tunnel\n",
                o.comandos);
    std::fflush(stdout);
    try {
      const Comandos c = MedirComandos(o, o.comandos, 5000);
      std::printf("  while waiting: CPU %.3f s in %.1f s, %ld context switches; resident memory %.1f MB (%.1f MB "
                  "before), %d descriptors (%d before), %d threads (%d before)\n"
                  "  Solicitar answer to write: p50 %.2f ms, p99 %.2f ms; %.0f commands/s; %u written, %u ended%s\n",
                  c.cpuEspera, c.esperaS, c.trocasEspera, c.rssKb / 1024.0, c.rssAntesKb / 1024.0, c.fds, c.fdsAntes,
                  c.threads, c.threadsAntes, c.p50Us / 1e3, c.p99Us / 1e3, c.porSegundo, c.escritos, c.concluidos,
                  c.Correto() ? "" : "  FAILED");
      const char* caso = "pending_commands";
      figura(caso, "commands", c.comandos, "commands");
      figura(caso, "idle_seconds", c.esperaS, "s");
      figura(caso, "idle_cpu", c.cpuEspera, "s");
      figura(caso, "idle_context_switches", static_cast<double>(c.trocasEspera), "switches");
      figura(caso, "rss_before", c.rssAntesKb, "kB");
      figura(caso, "rss_waiting", c.rssKb, "kB");
      figura(caso, "fds_before", c.fdsAntes, "descriptors");
      figura(caso, "fds_waiting", c.fds, "descriptors");
      figura(caso, "threads_before", c.threadsAntes, "threads");
      figura(caso, "threads_waiting", c.threads, "threads");
      figura(caso, "answer_to_write_p50", c.p50Us, "us");
      figura(caso, "answer_to_write_p99", c.p99Us, "us");
      figura(caso, "commands_per_s", c.porSegundo, "commands/s");
      figura(caso, "written", c.escritos, "commands");
      figura(caso, "ended", c.concluidos, "commands");
      certo = certo && c.Correto();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "pending commands: %s\n", e.what());
      certo = false;
    }
  }
  if (tandrel && !gInterrompido) {
    const Caso caso{"stError", 100, 10000};
    std::printf("\ndevice messages through tandrel (%s, %u devices, %u messages: event lists and firmware "
                "versions), beside the echo peer\n", caso.nivel.c_str(), caso.dispositivos, caso.mensagens);
    std::fflush(stdout);
    try {
      const Resultado eco = MedirEco(o, caso, 100);
      Custo custo;
      const Resultado r = MedirServidor(o, caso, 100, custo, kTandrel);
      std::printf("  tandrel %.0f msg/s, echo %.0f msg/s, ratio %.2f; p50/p99/max %.2f/%.2f/%.0f ms (echo %.2f/%.2f); "
                  "peak %.1f MB, %d threads, %.3f CPU s/1k; %u missing, %u duplicates, %u strays%s\n",
                  r.taxa, eco.taxa, eco.taxa > 0 ? r.taxa / eco.taxa : 0, r.p50Us / 1e3, r.p99Us / 1e3, r.maxUs / 1e3,
                  eco.p50Us / 1e3, eco.p99Us / 1e3, custo.picoRssKb / 1024.0, custo.picoThreads,
                  1000.0 * custo.cpuS / caso.mensagens, r.faltando, r.duplicados, r.estranhos,
                  r.Correto() && eco.Correto() ? "" : "  FAILED");
      const char* nome = "tandrel_messages";
      figura(nome, "msg_per_s", r.taxa, "messages/s");
      figura(nome, "echo_msg_per_s", eco.taxa, "messages/s");
      figura(nome, "p50", r.p50Us, "us");
      figura(nome, "p99", r.p99Us, "us");
      figura(nome, "max", r.maxUs, "us");
      figura(nome, "echo_p50", eco.p50Us, "us");
      figura(nome, "echo_p99", eco.p99Us, "us");
      figura(nome, "peak_rss", custo.picoRssKb, "kB");
      figura(nome, "peak_threads", custo.picoThreads, "threads");
      figura(nome, "cpu_s_per_1000", 1000.0 * custo.cpuS / caso.mensagens, "s");
      figura(nome, "missing", r.faltando, "messages");
      figura(nome, "duplicates", r.duplicados, "messages");
      certo = certo && r.Correto() && eco.Correto();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tandrel: %s\n", e.what());
      certo = false;
    }
  }
  if (backlog && !gInterrompido) {
    constexpr uint32_t kListas = 300, kPorLista = 100;
    std::printf("\n%u commands that end at once through wexlor (stError), in %u \"ReceberComandos\" of %u for "
                "distinct devices, a device message a second meanwhile; then %u more and SIGTERM once a tenth of "
                "them ended\n",
                kListas * kPorLista, kListas, kPorLista, kListas * kPorLista);
    std::fflush(stdout);
    try {
      const Backlog b = MedirBacklog(o, kListas, kPorLista);
      std::printf("  pushed in %.2f s; the last \"X\" %.2f s after the first push, %.2f s after the last; %u of %u "
                  "ended once, %u repeated\n  device messages during the drain: %u of %u reported once, send to "
                  "report p50 %.0f ms, max %.0f ms\n",
                  b.pushS, b.drenagemS, b.aposPushS, b.concluidos, b.comandos, b.repetidos, b.relatadas, b.mensagens,
                  b.p50Us / 1e3, b.maxUs / 1e3);
      if (b.codigo)
        std::printf("  SIGTERM: ended %.2f s later with exit code %d, %u of the second push ended; ", b.paradaS,
                    *b.codigo, b.segundaConcluidos);
      else
        std::printf("  SIGTERM: still running 120 s later, %u of the second push ended; ", b.segundaConcluidos);
      std::printf("peak %d threads, %.1f MB%s\n", b.custo.picoThreads, b.custo.picoRssKb / 1024.0,
                  b.Correto() ? "" : "  FAILED");
      const char* caso = "backlog";
      figura(caso, "commands", b.comandos, "commands");
      figura(caso, "push", b.pushS, "s");
      figura(caso, "first_push_to_last_x", b.drenagemS, "s");
      figura(caso, "last_push_to_last_x", b.aposPushS, "s");
      figura(caso, "ended_once", b.concluidos, "commands");
      figura(caso, "repeated_x", b.repetidos, "commands");
      figura(caso, "messages", b.mensagens, "messages");
      figura(caso, "messages_reported_once", b.relatadas, "messages");
      figura(caso, "message_delay_p50", b.p50Us, "us");
      figura(caso, "message_delay_max", b.maxUs, "us");
      if (b.codigo) {
        figura(caso, "sigterm_to_end", b.paradaS, "s");
        figura(caso, "exit_code", *b.codigo, "code");
      }
      figura(caso, "second_push_ended", b.segundaConcluidos, "commands");
      figura(caso, "peak_threads", b.custo.picoThreads, "threads");
      figura(caso, "peak_rss", b.custo.picoRssKb, "kB");
      certo = certo && b.Correto();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "backlog: %s\n", e.what());
      certo = false;
    }
  }
  if (csv != nullptr) std::fclose(csv);
  return certo;
}

}  // namespace

int main(int argc, char** argv) {
  Opcoes o;
  if (const char* h = std::getenv("NORVEX_BROKER_HOST"); h != nullptr && *h != '\0') o.broker.host = h;
  if (const char* p = std::getenv("NORVEX_BROKER_PORT"); p != nullptr) o.broker.porta = std::atoi(p);
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto valor = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--quick") o.rapido = true;
    else if (a == "--wexlor") o.wexlor = valor();
    else if (a == "--tandrel") o.tandrel = valor();
    else if (a == "--csv") o.csv = valor();
    else if (a == "--summary") o.resumo = valor();
    else if (a == "--rounds") o.rodadas = std::max(1, std::atoi(valor().c_str()));
    else if (a == "--window") o.janela = std::max(1, std::atoi(valor().c_str()));
    else if (a == "--senders") o.remetentes = std::max(1, std::atoi(valor().c_str()));
    else if (a == "--messages") o.mensagens = Numeros(valor());
    else if (a == "--devices") o.dispositivos = Numeros(valor());
    else if (a == "--levels") o.niveis = Separar(valor());
    else if (a == "--cases") o.casos = Separar(valor());
    else if (a == "--others") o.outros = valor();
    else if (a == "--records") o.registros = Numeros(valor()).at(0);
    else if (a == "--commands") o.comandos = Numeros(valor()).at(0);
    else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (o.broker.porta <= 0) {
    std::fprintf(stderr, "NORVEX_BROKER_PORT is not set (scripts/bench starts a broker)\n");
    return 77;
  }
  if (o.rapido) {
    o.rodadas = 1;
    o.niveis = {"stError"};
    o.dispositivos = {10};
    o.mensagens = {300};
    o.casos = {"main"};
  }
  auto pedido = [&o](const char* caso) { return std::find(o.casos.begin(), o.casos.end(), caso) != o.casos.end(); };
  const bool principal = pedido("main");
  if (!principal) o.niveis.clear();
  ::signal(SIGPIPE, SIG_IGN);
  for (int s : {SIGINT, SIGTERM}) ::signal(s, [](int) { gInterrompido = true; });

  std::FILE* csv = o.csv.empty() ? nullptr : std::fopen(o.csv.c_str(), "w");
  if (csv != nullptr)
    std::fprintf(csv, "level,devices,messages,round,road,msg_per_s,p50_us,p99_us,max_us,peak_rss_kb,peak_threads,"
                      "cpu_s_per_1000,missing,duplicates,strays\n");
  std::printf("broker %s:%d, %d in flight, %d senders, %d rounds\n", o.broker.host.c_str(), o.broker.porta, o.janela,
              o.remetentes, o.rodadas);
  std::fflush(stdout);

  bool tudoCerto = true;
  std::vector<Linha> linhas;
  for (const std::string& nivel : o.niveis)
    for (uint32_t dispositivos : o.dispositivos)
      for (uint32_t mensagens : o.mensagens) {
        Linha linha;
        linha.caso = {nivel, dispositivos, mensagens};
        for (int rodada = 0; rodada < o.rodadas && !gInterrompido; ++rodada) {
          try {
            Resultado eco = MedirEco(o, linha.caso, rodada);
            Custo custo;
            Resultado servidor = MedirServidor(o, linha.caso, rodada, custo);
            for (auto [nome, r] : {std::pair<const char*, Resultado*>{"echo", &eco}, {"server", &servidor}}) {
              if (!r->Correto()) {
                tudoCerto = false;
                std::fprintf(stderr, "%s %s %u devices %u messages round %d: %u missing, %u duplicates, %u strays;",
                             nome, nivel.c_str(), dispositivos, mensagens, rodada + 1, r->faltando, r->duplicados,
                             r->estranhos);
                if (!r->perdidos.empty()) std::fprintf(stderr, " missing:");
                for (uint32_t s : r->perdidos) std::fprintf(stderr, " %u", s);
                std::fprintf(stderr, "%s\n", r->faltando > r->perdidos.size() ? " ..." : "");
              }
              if (csv != nullptr) {
                const bool eServidor = r == &servidor;
                std::fprintf(csv, "%s,%u,%u,%d,%s,%.0f,%.0f,%.0f,%.0f,%ld,%d,%.3f,%u,%u,%u\n", nivel.c_str(),
                             dispositivos, mensagens, rodada + 1, nome, r->taxa, r->p50Us, r->p99Us, r->maxUs,
                             eServidor ? custo.picoRssKb : 0L, eServidor ? custo.picoThreads : 0,
                             eServidor ? 1000.0 * custo.cpuS / mensagens : 0.0, r->faltando, r->duplicados,
                             r->estranhos);
                std::fflush(csv);
              }
            }
            std::printf("  %-7s %5u devices %6u messages round %d: echo %6.0f msg/s, server %6.0f msg/s%s\n",
                        nivel.c_str(), dispositivos, mensagens, rodada + 1, eco.taxa, servidor.taxa,
                        eco.Correto() && servidor.Correto() ? "" : "  FAILED");
            std::fflush(stdout);
            linha.eco.push_back(eco);
            linha.servidor.push_back(servidor);
            linha.custo.push_back(custo);
          } catch (const std::exception& e) {
            std::fprintf(stderr, "%s %u devices %u messages round %d: %s\n", nivel.c_str(), dispositivos, mensagens,
                         rodada + 1, e.what());
            tudoCerto = false;
          }
        }
        if (!linha.servidor.empty()) linhas.push_back(std::move(linha));
      }

  std::FILE* resumo = o.resumo.empty() ? nullptr : std::fopen(o.resumo.c_str(), "w");
  if (resumo != nullptr)
    std::fprintf(resumo, "case,level,devices,messages,server_msg_per_s,echo_msg_per_s,ratio,server_p50_us,"
                         "echo_p50_us,server_p99_us,echo_p99_us,server_max_us,peak_rss_kb,peak_threads,"
                         "cpu_s_per_1000,correct\n");
  if (principal) std::printf("\nmedian of %d rounds (spread: (max-min)/median)\n", o.rodadas);
  if (principal) std::printf("%-7s %7s %7s | %14s %8s %6s | %21s %7s %8s | %8s %7s %8s | %s\n", "level", "devices", "msgs",
              "server msg/s", "echo", "ratio", "server p50/p99/max ms", "echo p50", "echo p99", "peak RSS", "threads",
              "CPU s/1k", "correct");
  int numero = 0;
  for (const Linha& l : linhas) {
    const auto taxa = Valores(l.servidor, [](const Resultado& r) { return r.taxa; });
    const auto eco = Valores(l.eco, [](const Resultado& r) { return r.taxa; });
    const double razao = Mediana(eco) > 0 ? Mediana(taxa) / Mediana(eco) : 0;
    const double p50 = Mediana(Valores(l.servidor, [](const Resultado& r) { return r.p50Us; }));
    const double p99 = Mediana(Valores(l.servidor, [](const Resultado& r) { return r.p99Us; }));
    const double mx = Mediana(Valores(l.servidor, [](const Resultado& r) { return r.maxUs; }));
    const double e50 = Mediana(Valores(l.eco, [](const Resultado& r) { return r.p50Us; }));
    const double e99 = Mediana(Valores(l.eco, [](const Resultado& r) { return r.p99Us; }));
    const double rss = Mediana(Valores(l.custo, [](const Custo& c) { return double(c.picoRssKb); }));
    const double th = Mediana(Valores(l.custo, [](const Custo& c) { return double(c.picoThreads); }));
    const double cpu =
        Mediana(Valores(l.custo, [&](const Custo& c) { return 1000.0 * c.cpuS / l.caso.mensagens; }));
    bool certo = true;
    for (const auto& r : l.servidor) certo = certo && r.Correto();
    for (const auto& r : l.eco) certo = certo && r.Correto();
    char servidor[32];
    std::snprintf(servidor, sizeof servidor, "%.0f +-%.0f%%", Mediana(taxa), Espalhamento(taxa));
    char latencia[40];
    std::snprintf(latencia, sizeof latencia, "%.2f/%.2f/%.0f", p50 / 1e3, p99 / 1e3, mx / 1e3);
    std::printf("%-7s %7u %7u | %14s %8.0f %6.2f | %21s %7.2f %8.2f | %5.0f MB %7.0f %8.3f | %s\n",
                l.caso.nivel.c_str(), l.caso.dispositivos, l.caso.mensagens, servidor, Mediana(eco), razao, latencia,
                e50 / 1e3, e99 / 1e3, rss / 1024, th, cpu, certo ? "yes" : "NO");
    if (resumo != nullptr)
      std::fprintf(resumo, "%d,%s,%u,%u,%.0f,%.0f,%.3f,%.0f,%.0f,%.0f,%.0f,%.0f,%.0f,%.0f,%.3f,%d\n", ++numero,
                   l.caso.nivel.c_str(), l.caso.dispositivos, l.caso.mensagens, Mediana(taxa), Mediana(eco), razao, p50,
                   e50, p99, e99, mx, rss, th, cpu, certo ? 1 : 0);
  }
  if (csv != nullptr) std::fclose(csv);
  if (resumo != nullptr) std::fclose(resumo);
  if (!gInterrompido && (pedido("downloads") || pedido("commands") || pedido("tandrel") || pedido("backlog")))
    tudoCerto =
        MedirOutros(o, pedido("downloads"), pedido("commands"), pedido("tandrel"), pedido("backlog")) && tudoCerto;
  if (gInterrompido) return 130;
  std::printf("%s\n", tudoCerto ? "every message reported exactly once" : "FAILED: see the lines above");
  return tudoCerto ? 0 : 1;
}
