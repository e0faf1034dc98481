#pragma once

// What the device-road benchmark sends and reads: the device messages as
// the tunnel service forwards them, the database's and the tunnel's
// answers, and the fields of the server's reports that carry a message's
// number back; with the clock every part of it reads.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norvex::bench {

using Clock = std::chrono::steady_clock;
int64_t AgoraNs();

// Set by SIGINT or SIGTERM: every wait of the run gives up.
extern std::atomic<bool> gInterrompido;

// ---------------------------------------------------------------------------
// The device messages: message `seq` is an alarm list, a statistics record
// or a firmware version, in turn, and carries seq in a field its report
// carries back (the alarm's and the record's odometer, the firmware version
// text and, in part, its checksum).

enum class Tipo { Alarme, Estatistico, Firmware };
inline Tipo TipoDe(uint32_t seq) { return static_cast<Tipo>(seq % 3); }
// A firmware version is reported twice: its version and its checksum.
inline int RelatoriosDe(uint32_t seq) { return TipoDe(seq) == Tipo::Firmware ? 2 : 1; }
inline uint16_t CrcDe(uint32_t seq) { return static_cast<uint16_t>(seq & 0xFFFF); }

// The bytes of a hexadecimal text.
std::string Bytes(std::string_view hexa);
// Writes a big-endian 32-bit number at pos.
void Gravar32(std::string& pacote, std::size_t pos, uint32_t valor);

// Tandrel's event list of one record (the passenger counters' T1, odometer
// 123456 at kPosOdometroEvento).
extern const std::string kEvento;
extern const std::size_t kPosOdometroEvento;

// What differs between the two programs on the device-message road.
struct Edicao {
  const char* nome;
  const char* leitura;  // its read topic
  const char* logs;     // its main loggers' folder
  int periferico;
  bool apc;  // tandrel: event lists for alarms and statistics, its firmware header
};
extern const Edicao kWexlor;
extern const Edicao kTandrel;

// The kind a message is sent and reported as: tandrel has no statistics
// records, its message of that turn is an event list like the alarm's.
Tipo TipoEnviado(uint32_t seq, bool apc);
// The device packet of message seq.
std::string Pacote(uint32_t seq, bool apc);

// The device of the probes, outside the devices of any case.
inline constexpr const char* kSerieSonda = "99999999";
// The serial number of a device by its index: eight digits.
std::string Dispositivo(uint32_t indice);

// A JSON string of Windows-1252 bytes, as UTF-8.
void AcrescentarJson(std::string& saida, std::string_view texto);
// The DataHoraEnvio header of a frame sent now.
std::string DataHoraEnvio();

// The "Processar" request the tunnel service sends for one device message
// (a command's code when the device sends it while it gets that command).
std::string Processar(const std::string& destino, const std::string& receiver, uint32_t idThread,
                      const std::string& serie, std::string_view pacote, int codigoComando, int periferico = 14);
// The "Processar" of message seq of the edition.
std::string Pedido(const std::string& destino, const std::string& receiver, uint32_t seq, const std::string& serie,
                   const Edicao& edicao = kWexlor);

// The database service's answer to one of the server's requests.
std::string RespostaBanco(const std::string& destino, const std::string& receiver, const std::string& funcao,
                          const std::string& corpo);

// One pending command as the database client pushes it; without a
// template header it has no template, and the server ends it at once.
std::string ComandoJson(int codigo, const std::string& serie, const std::string& identificador,
                        const std::string& cabecalho, const std::string& informacao, int periferico = 14);
// The tunnel's answer to the server's "Solicitar" or "Escrever" of a command.
std::string RespostaTunel(const std::string& serie, int codigo, const std::string& resto);
inline constexpr const char* kRestoSolicitar = R"(,"TimeOut":0,"WeekNumberRollover":false)";

// ---------------------------------------------------------------------------
// Reading the reports.

// The number after "name": (quoted or not); nothing when absent.
std::optional<uint64_t> Numero(std::string_view corpo, std::string_view nome);
// The text after "name":"; empty when absent.
std::string_view Texto(std::string_view corpo, std::string_view nome);

// The report kinds: the field that carries the sequence number back.
enum class Relatorio { Nenhum, Alarme, Estatistico, Versao, Crc };
Relatorio RelatorioDe(std::string_view funcao);
inline constexpr const char* kCampoOdometroAlarme = "Hodometro";
inline constexpr const char* kCampoOdometroEstatistico = "HodometroAcumulado";

}  // namespace norvex::bench
