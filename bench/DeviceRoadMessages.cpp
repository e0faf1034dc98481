/*
 * Builds the packets and STOMP frames the benchmark sends and picks the message number out of the
 * reports that come back. On the way out, Pedido has Pacote write the number into a copy of a
 * fixed packet, and Processar wraps that in JSON and a frame. On the way back, RelatorioDe tells
 * the report's kind from its function name, which decides the field Numero should read. The
 * packets are constants set up once at start and copied for each message, so several threads can
 * build frames at the same time.
 */
#include "DeviceRoadMessages.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <vector>

#include "platform/Win1252.h"
#include "support/EventosExemplo.h"

namespace norvex::bench {

int64_t AgoraNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

std::atomic<bool> gInterrompido{false};

std::string Bytes(std::string_view hexa) {
  std::string bytes;
  // Takes two digits at a time and leaves out an odd last one: "5B1" gives the single byte 5B.
  for (std::size_t i = 0; i + 1 < hexa.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(std::string(hexa.substr(i, 2)), nullptr, 16)));
  return bytes;
}

namespace {

// A one-packet alarm list with one alarm (odometer 123456 at kPosOdometroAlarme).
const std::string kAlarme = Bytes(
    "5B660001000100300000"
    "002E002A00070A141E0C031A01AAF0E000D726203C050210097856341200000000FF040001E2400203E8020201000105");
// A type 03 statistics record of 15/06/2026 (odometer 1234500 at kPosOdometroEstatistico).
const std::string kEstatistico = Bytes(
    "5B64"
    "03AE0F061A2D0012D644312C525807A3105C3402403C01201E03040571005A106420C8312C41F45258600A7014A01EB028C032003C060B08"
    "21000952000A012C017856341200000000FF0C00780D00F001AAF0E000D726200000000000000000");
// 0001E240 is 123456 in hexadecimal. The search needs kAlarme to be built already, which holds
// because constants of one source file are initialised in the order they are written; keep the
// position below its packet.
const std::size_t kPosOdometroAlarme = kAlarme.find(Bytes("0001E240"));
// Two bytes of packet header, then six of the record before its odometer.
const std::size_t kPosOdometroEstatistico = 2 + 6;

}  // namespace

void Gravar32(std::string& pacote, std::size_t pos, uint32_t valor) {
  // Overwrites four bytes in place, the highest first: 123456 becomes 00 01 E2 40. The packet must
  // already reach pos + 3, as nothing is appended.
  for (int i = 0; i < 4; ++i) pacote[pos + i] = static_cast<char>((valor >> (24 - 8 * i)) & 0xFF);
}

const std::string kEvento = Bytes("5B1C000100010031" "0000" + norvex::test::kT1);
const std::size_t kPosOdometroEvento = kEvento.find(Bytes("0001E240"));

const Edicao kWexlor{"wexlor", "/topic/norvex.SerialPelmora", "Pelmora/Serial", 14, false};
const Edicao kTandrel{"tandrel", "/topic/norvex.APCPelmora", "Pelmora/APC", 28, true};

Tipo TipoEnviado(uint32_t seq, bool apc) {
  // For example, seq 4 leaves remainder 1, a statistics turn: wexlor sends a record, tandrel an
  // event list.
  return apc && TipoDe(seq) == Tipo::Estatistico ? Tipo::Alarme : TipoDe(seq);
}

std::string Pacote(uint32_t seq, bool apc) {
  // Takes both the alarm and the statistics turns of tandrel, so with apc set the switch below is
  // reached for firmware alone.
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
  // The remainder keeps the text at eight digits: seq 5 gives "00000005", which Numero reads back
  // as 5. Numbers from 100000000 on would repeat earlier versions.
  std::snprintf(versao, sizeof versao, "%08" PRIu32, seq % 100000000u);
  std::string p = apc ? "\x5B\x0A" : "\x5B\xEE";
  p += versao;
  // High byte first. For seq 70001 the low 16 bits are 4465, sent as 11 71.
  p.push_back(static_cast<char>(CrcDe(seq) >> 8));
  p.push_back(static_cast<char>(CrcDe(seq) & 0xFF));
  return p;
}

std::string Dispositivo(uint32_t indice) {
  char texto[16];
  std::snprintf(texto, sizeof texto, "%08" PRIu32, indice);
  return texto;
}

void AcrescentarJson(std::string& saida, std::string_view texto) {
  // Filled on the first call and then only read. The language runs this initialisation once even
  // when several publisher threads arrive together.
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
        t[b] = Win1252ToUtf8(std::string(1, c));
      }
    }
    return t;
  }();
  // The cast matters where char is signed: byte E9 would otherwise be a negative index.
  for (char c : texto) saida += tabela[static_cast<unsigned char>(c)];
}

std::string DataHoraEnvio() {
  const auto agora = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(agora);
  // Taken from the same instant as the seconds, so the two cannot fall on different sides of a
  // second's change.
  const int ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(agora.time_since_epoch()).count() % 1000);
  std::tm local{};
  ::localtime_r(&t, &local);
  char texto[80];
  std::snprintf(texto, sizeof texto, "%02d.%02d.%04d %02d:%02d:%02d.%03d", local.tm_mday, local.tm_mon + 1,
                local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec, ms);
  return texto;
}

std::string Processar(const std::string& destino, const std::string& receiver, uint32_t idThread,
                      const std::string& serie, std::string_view pacote, int codigoComando, int periferico) {
  std::string quadro = "SEND\ndestination:" + destino + "\nSender:TunelBench\nFuncao:Processar\n";
  // Without a receiver the header is left out altogether, not sent empty.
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
                   const Edicao& edicao) {
  // seq travels twice: as IDThread, which the echo peer answers from, and inside the packet.
  return Processar(destino, receiver, seq, serie, Pacote(seq, edicao.apc), 0, edicao.periferico);
}

std::optional<uint64_t> Numero(std::string_view corpo, std::string_view nome) {
  // The key includes both quotes and the colon, so "CRC" would not match "CRC_Serial". The first
  // occurrence counts, and a blank after the colon gives nothing.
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
  // Stops at the next quote without interpreting escapes. The result points into corpo and lasts
  // no longer than it, so copy it to keep it.
  const std::size_t fim = corpo.find('"', pos);
  return fim == std::string_view::npos ? std::string_view{} : corpo.substr(pos, fim - pos);
}

Relatorio RelatorioDe(std::string_view funcao) {
  // Tandrel's event list carries the odometer as the alarm does.
  if (funcao == "InserirBaixaAlarmes" || funcao == "APCInserirEventos") return Relatorio::Alarme;
  if (funcao == "InformarDadosEstatisticos") return Relatorio::Estatistico;
  if (funcao == "SerialAtualizarVersaoFirmware" || funcao == "APCAtualizarVersaoFirmware") return Relatorio::Versao;
  if (funcao == "SerialVerificarCRCCG" || funcao == "APCVerificarCRCCG") return Relatorio::Crc;
  // Corrida passes the frames of such functions to its target's own handler instead of counting
  // them.
  return Relatorio::Nenhum;
}

std::string RespostaBanco(const std::string& destino, const std::string& receiver, const std::string& funcao,
                          const std::string& corpo) {
  return "SEND\ndestination:" + destino + "\nSender:DBDispositivos\nFuncao:" + funcao + "\nReceiver:" + receiver +
         "\nDataHoraEnvio:" + DataHoraEnvio() + "\n\n" + corpo + '\0';
}

std::string ComandoJson(int codigo, const std::string& serie, const std::string& identificador,
                        const std::string& cabecalho, const std::string& informacao, int periferico) {
  std::string json = R"({"Codigo":)" + std::to_string(codigo) + R"(,"NumeroSerie":")" + serie +
                     R"(","IdentificadorComando":")" + identificador + R"(","IdentificadorDispositivo":")" +
                     std::to_string(periferico) + R"(","CodigoUsuario":0,"TunelOrigem":"","Parametros":")";
  if (!cabecalho.empty()) AcrescentarJson(json, "T=00:05:00\rN=1\rE=1:1\rA=C\rL=0\rT=S\rV=" + cabecalho + "\r");
  json += R"(","InformacaoAdicional":")";
  AcrescentarJson(json, informacao);
  return json + "\"}";
}

std::string RespostaTunel(const std::string& serie, int codigo, const std::string& resto) {
  // resto goes in as it is, right after a value, so unless empty it must begin with a comma, as
  // kRestoSolicitar does.
  return R"({"NumeroSerie":")" + serie + R"(","CodigoComando":)" + std::to_string(codigo) + R"(,"Resultado":0)" +
         resto + "}";
}

}  // namespace norvex::bench
