/*
 * Checks the two decoders of statistics records, ProcessarPontoEstatisticoParcial for the "02" and
 * "03" layouts and ProcessarPontoEstatistico for the 64-byte one, against example records given in
 * hex. A test takes a worked record, overwrites bytes where it needs to, turns the hex into raw
 * bytes and compares the decoded object with expected values. The fixture supplies contexto_ and
 * the time-zone offset fuso_, and collects time-zone queries in consultas_, screen lines in tela_
 * and the log. These collections build up within a test, so loops that count the entries of
 * consultas_ or tela_ clear them first.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "DecodificadorTestSupport.h"
#include "RegistrosExemplo.h"
#include "editions/serial/uDecodificadorEstatisticos.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/Win1252.h"

namespace norvex {
namespace {

using namespace norvex::literals;
using contracts::device::TEstatisticoAVLS;
using namespace norvex::test;

// Replaces byte n (1-based) of a record given in hex.
std::string ComByte(std::string hexa, size_t n, const char* byte) {
  // Byte n starts at digit 2 x (n - 1), so byte 5 is digits 8 and 9. The string comes in by value,
  // which leaves kR03 and kR64 untouched and lets calls be nested to change several bytes.
  hexa.replace(2 * (n - 1), 2, byte);
  return hexa;
}

class EstatisticosTest : public test::DecodificadorTest {};

// Runs the three layouts through one set of checks. The zeros, false and empty strings in a row
// are expectations too: they fix what the decoder leaves unset, such as the position and local
// time of R02, or the version, packet number and badge of R64.
TEST_F(EstatisticosTest, WorkedRecordsDecodeEveryField) {
  struct Caso {
    const char* nome;
    std::string hexa;
    bool parcial;  // the "02"/"03" layout, else the 64-byte one
    const char* tipo;
    // Local time: the GMT value 46188.6151967593 (15/06/2026 14:45:53) less 0.125 day, that is
    // three hours. R02 expects 0 because type 02 makes no time-zone query.
    TDateTime dataHora;
    int versao;
    bool parcialBit;
    int idPacote;
    int intervalo;
    int tipoRegistro;
    const char* motorista;
    int32_t latitude, longitude;
    const char* velocidade;
    const char* eventos;
  };
  const Caso casos[] = {
      {"R03", kR03, true, "03", 46188.4901967593, 3, true, 37, 0, 1, "00000012345678", -23500000, -46633333,
       "10/20/30/40/50/60", kEventosR03},
      {"R02", kR02, true, "02", 0, 2, true, 37, 0, 1, "00000012345678", 0, 0, "10/20/30/40/50/60", kEventosR03},
      {"R64", kR64, false, "", 46188.4901967593, 0, false, 0, 15, 0, "", 0, 0, "10/20/30/40/50/300", kEventosR64},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    consultas_.clear();
    const auto r = c.parcial ? ProcessarPontoEstatisticoParcial(contexto_, "00000003", Bytes(c.hexa), c.tipo)
                             : ProcessarPontoEstatistico(contexto_, "00000003", Bytes(c.hexa));
    // A null result ends the whole test here, since the lines below dereference it.
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->Processado());
    // Times are fractions of a day in floating point. A tolerance of 1e-9 day is under 0.1 ms, far
    // below the one-second resolution of the record.
    EXPECT_NEAR(r->DataHoraGMT(), 46188.6151967593, 1e-9);
    EXPECT_NEAR(r->DataHora(), c.dataHora, 1e-9);
    EXPECT_EQ(r->Versao(), c.versao);
    EXPECT_EQ(r->Parcial(), c.parcialBit);
    EXPECT_EQ(r->IDPacote(), c.idPacote);
    EXPECT_EQ(r->Intervalo(), c.intervalo);
    EXPECT_EQ(r->HodometroAcumulado(), 1234500);
    EXPECT_EQ(r->TempoMovimento(), 3124);
    EXPECT_EQ(r->VelocidadeMaxima(), 90);
    EXPECT_EQ(Giro(*r), "100/200/300/500/600");
    EXPECT_EQ(Velocidade(*r), c.velocidade);
    EXPECT_EQ(r->QtdeFreioPe(), 11);
    EXPECT_EQ(r->Tipo(), c.tipoRegistro);
    EXPECT_EQ(r->Motorista(), c.motorista);
    EXPECT_EQ(r->Latitude(), c.latitude);
    EXPECT_EQ(r->Longitude(), c.longitude);
    EXPECT_EQ(TextoEventos(*r), c.eventos);
    EXPECT_EQ(r->ConsumoAbsoluto(), 0);
    EXPECT_TRUE(LinhasErro().empty());
  }
}

TEST_F(EstatisticosTest, TimeZoneLookUpGetsTheRecordsPositionAndKind) {
  struct Caso {
    const char* nome;
    std::string hexa;
    const char* tipo;  // nullptr: the 64-byte layout
    std::optional<std::pair<int32_t, int32_t>> posicao;  // latitude, longitude asked; none: no look-up
  };
  const Caso casos[] = {
      {"type 03 asks at its position", kR03, "03", std::pair{-23500000, -46633333}},
      {"type 02 does not ask", kR02, "02", std::nullopt},
      {"64-byte asks at 0, 0", kR64, nullptr, std::pair{0, 0}},
  };
  // An offset of +2 differs in sign and size from the -3 hours of the worked records, so a decoder
  // that ignored the answer to its query would fail the last check.
  fuso_ = 2;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    consultas_.clear();
    const auto r = c.tipo ? ProcessarPontoEstatisticoParcial(contexto_, "00000003", Bytes(c.hexa), c.tipo)
                          : ProcessarPontoEstatistico(contexto_, "00000003", Bytes(c.hexa));
    if (!c.posicao) {
      EXPECT_TRUE(consultas_.empty());
      EXPECT_EQ(r->DataHora(), 0);
      continue;
    }
    // Guards the index below: with no query recorded, consultas_[0] would read past the end.
    ASSERT_EQ(consultas_.size(), 1u);
    EXPECT_EQ(consultas_[0].NumeroSerie, "00000003");
    // Equality is exact because the decoder has to ask with the very value it stores. The local
    // time further down is a computed sum and gets a tolerance.
    EXPECT_EQ(consultas_[0].DataHora, r->DataHoraGMT());
    EXPECT_EQ(consultas_[0].Latitude, c.posicao->first);
    EXPECT_EQ(consultas_[0].Longitude, c.posicao->second);
    EXPECT_EQ(consultas_[0].Tipo, 3);
    EXPECT_NEAR(r->DataHora(), r->DataHoraGMT() + 2.0 / 24, 1e-9);
  }
}

// The year is the byte plus 2000. Up to 2050 the date stays; beyond that a century is taken off
// and 7168 days are added, so year byte 51 gives 15/06/1951 + 7168 days = 29/01/1971. Bytes 50 and
// 51 pin both sides of the limit.
TEST_F(EstatisticosTest, DatesAfter2050MoveBackACentury) {
  struct Caso {
    const char* nome;
    std::string hexa;
    bool parcial;
    TDateTime gmt;
  };
  const Caso casos[] = {
      // 15/06/2099 is moved to 15/06/1999, then 7168 days on.
      {"year byte 99, type 03", ComByte(kR03, 5, "63"), true, EncodeDateTime(2019, 1, 29, 14, 45, 53, 0)},
      {"year byte 99, 64-byte", ComByte(kR64, 4, "63"), false, EncodeDateTime(2019, 1, 29, 14, 45, 53, 0)},
      {"year byte 50 stays", ComByte(kR03, 5, "32"), true, EncodeDateTime(2050, 6, 15, 14, 45, 53, 0)},
      {"year byte 51 moves", ComByte(kR03, 5, "33"), true,
       EncodeDateTime(1951, 6, 15, 14, 45, 53, 0) + 7168},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    consultas_.clear();
    const auto r = c.parcial ? ProcessarPontoEstatisticoParcial(contexto_, "00000003", Bytes(c.hexa), "03")
                             : ProcessarPontoEstatistico(contexto_, "00000003", Bytes(c.hexa));
    EXPECT_TRUE(r->Processado());
    EXPECT_NEAR(r->DataHoraGMT(), c.gmt, 1e-9);
    ASSERT_EQ(consultas_.size(), 1u);
    // The query has to carry the moved date, not the one in the bytes, or the offset would be
    // looked up for a day in another century.
    EXPECT_EQ(consultas_[0].DataHora, r->DataHoraGMT());
  }
}

// The expected value is -raw x 5 / 3, rounded to the nearest integer, with raw read as a signed
// 32-bit number: 27,980,000 x 5 / 3 = 46,633,333.3 gives -46633333. At the limit, raw 1288490189
// gives 2147483648.3, which fits only because the result is negative.
TEST_F(EstatisticosTest, CoordinatesAreExactMicrodegrees) {
  struct Caso {
    const char* bytes;  // u32(81)
    int32_t longitude;
  };
  const Caso casos[] = {
      {"00000258", -1000},         // 600
      {"00000001", -2},           // 1.67 rounded to 2
      {"00000002", -3},            // 3.33 rounded to 3
      {"FFFFFDA8", 1000},          // -600: negative before the division
      {"FFFFFFFF", 2},             // -1
      {"00000000", 0},
      {"01AAF0E0", -46633333},
      {"01AAF1E0", -46633760},
      {"4CCCCCCC", -2147483647},   // 1288490188 still fits
      {"4CCCCCCD", -2147483648},   // rounds to the lowest 32-bit value
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.bytes);
    std::string hexa = kR03;
    // Digit 160 is the start of byte 81. The latitude comes right after, at byte 85, and has to
    // keep its worked value whatever the longitude holds.
    hexa.replace(160, 8, c.bytes);
    const auto r = ProcessarPontoEstatisticoParcial(contexto_, "00000003", Bytes(hexa), "03");
    EXPECT_TRUE(r->Processado());
    EXPECT_EQ(r->Longitude(), c.longitude);
    EXPECT_EQ(r->Latitude(), -23500000);
  }
}

// With all 32 bits set the meter has to come out as 4294967295 and not as -1. The two layouts keep
// it one byte apart, hence digit 12 in one and digit 10 in the other.
TEST_F(EstatisticosTest, OdometerIsUnsigned) {
  std::string hexa = kR03;
  hexa.replace(12, 8, "FFFFFFFF");  // bytes 7-10
  EXPECT_EQ(ProcessarPontoEstatisticoParcial(contexto_, "00000003", Bytes(hexa), "02")->HodometroAcumulado(),
            4294967295);
  std::string hexa64 = kR64;
  hexa64.replace(10, 8, "FFFFFFFF");  // bytes 6-9
  EXPECT_EQ(ProcessarPontoEstatistico(contexto_, "00000003", Bytes(hexa64))->HodometroAcumulado(), 4294967295);
}

// R03 itself carries b(16) = $A3 and b(18) = $5C: event 42 counts $A5 = 165
// while TempoMovimento and event 16 keep the low nibbles (3124, 784).
TEST_F(EstatisticosTest, SixtyFourByteNibblesShareTheSecondAndMinute) {
  // b(10) = $31, b(11) = 0, b(12) = $02: Segundo 3 x 16 + 0 = 48, event 46's
  // Tempo 12544; b(15) = $23, b(17) = $DC: Minuto and event 42's count 45.
  const auto r = ProcessarPontoEstatistico(contexto_, "00000003", Bytes(ComByte(kR64, 12, "02")));
  ASSERT_TRUE(r->Processado());
  int h, m, s, ms;
  DecodeTime(r->DataHoraGMT(), h, m, s, ms);
  EXPECT_EQ(h, 14);
  EXPECT_EQ(m, 45);
  EXPECT_EQ(s, 48);
  // A group reads code:count:time. The 12544 of event 46 is $3100, bytes 10 and 11 taken whole,
  // although the high nibble of byte 10 also serves as the first hex digit of the seconds.
  EXPECT_EQ(TextoEventos(*r),
            "46:0:12544 48:0:600 16:7:784 38:2:60 40:1:30 52:3:0 54:4:0 50:5:256 36:6:0 28:8:256 30:9:512 14:10:300 "
            "42:45:1063 44:18:837 18:103:2748");
}

// The nine bytes come out either as a number or as text. In the first row the first seven are
// reversed and written as 14 hex digits: 78 56 34 12 00 00 00 becomes 00000012345678. The text row
// keeps its leading blank and its six trailing ones, so all nine characters survive.
TEST_F(EstatisticosTest, BadgeBytesAreNotTrimmed) {
  struct Caso {
    const char* bytes;  // bytes 66-74
    std::string motorista;
  };
  const Caso casos[] = {
      {"7856341200000000FF", "00000012345678"},
      {"0102030405060708FF", "00000000000000"},
      {"204142202020202020", " AB      "},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.bytes);
    std::string hexa = kR03;
    hexa.replace(130, 18, c.bytes);
    EXPECT_EQ(ProcessarPontoEstatisticoParcial(contexto_, "00000003", Bytes(hexa), "03")->Motorista(), c.motorista);
  }
}

// Day, month and year all zero count as a missing date and give a plain message. A single zero is
// another matter: month 0 with day 5 reaches the date encoding and fails there, as the error test
// below expects.
TEST_F(EstatisticosTest, ZeroDatesAreLoggedAndNotProcessed) {
  struct Caso {
    const char* nome;
    std::string hexa;
    bool parcial;
    const char* linha;
  };
  const Caso casos[] = {
      {"type 03", ComByte(ComByte(ComByte(kR03, 3, "00"), 4, "00"), 5, "00"), true,
       "ProcessarPontoEstatisticoParcial[00000003] - Data do estátistico zerada."},
      {"64-byte", ComByte(ComByte(ComByte(kR64, 2, "00"), 3, "00"), 4, "00"), false,
       "ProcessarPontoEstatistico[00000003] - Data do estátistico zerada."},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    consultas_.clear();
    const auto r = c.parcial ? ProcessarPontoEstatisticoParcial(contexto_, "00000003", Bytes(c.hexa), "03")
                             : ProcessarPontoEstatistico(contexto_, "00000003", Bytes(c.hexa));
    EXPECT_FALSE(r->Processado());
    // The comparison is byte for byte in Windows-1252, the encoding of the log, so accents and
    // spelling in the table have to match the logged text exactly.
    EXPECT_EQ(NovasLinhas(), std::vector<std::string>{Utf8ToWin1252(c.linha)});
    EXPECT_TRUE(tela_.linhas.empty());
    // Without a date there is nothing to convert, hence no query and both times at 0.
    EXPECT_TRUE(consultas_.empty());
    EXPECT_EQ(r->DataHoraGMT(), 0);
    EXPECT_EQ(r->DataHora(), 0);
    if (c.parcial) {
      // Nothing after the date is read.
      EXPECT_EQ(r->Versao(), 0);
      EXPECT_EQ(r->HodometroAcumulado(), 0);
      EXPECT_EQ(TextoEventos(*r), "");
    } else {
      // The fields are still read, whatever they hold.
      EXPECT_EQ(r->Intervalo(), 15);
      EXPECT_EQ(r->HodometroAcumulado(), 1234500);
      EXPECT_EQ(TextoEventos(*r), kEventosR64);
    }
  }
}

// A failure while decoding still has to return an object, with Processado() false, one log line
// and one screen line. The log names the step reached, not the field: a record cut before byte 60
// reports the step Versao.
TEST_F(EstatisticosTest, DecodingErrorsAreLoggedWithTheStep) {
  struct Caso {
    const char* nome;
    std::string dados;
    const char* tipo;  // nullptr: the 64-byte layout
    // The partial decoder reports its name, the serial and the step; the 64-byte one reports its
    // name alone.
    std::string lugar;
    std::string mensagem;
  };
  const std::string r03 = Bytes(kR03);
  const std::string parcial = "ProcessarPontoEstatisticoParcial[00000003]: ";
  // The rows also fix the order of the work. When day 31 of June and hour 31 are both invalid, the
  // date error is the one reported, and an empty record misses byte 2 first. Missing bytes are
  // numbered from 1, so 12 bytes lack byte 13. Minute 255 is built from the high nibbles of bytes
  // 15 and 17: $F and $F make $FF.
  const Caso casos[] = {
      {"month 0, day 5", Bytes(ComByte(ComByte(kR03, 3, "05"), 4, "00")), "03",
       parcial + "EncodeDate(Ano[2026], Mes[0], Dia[5]) + EncodeTime(Hora[14], Minuto[45], Segundo[53], 0)",
       "Invalid argument to date encode"},
      {"minute 60", Bytes(ComByte(kR03, 6, "3C")), "02",
       parcial + "EncodeDate(Ano[2026], Mes[6], Dia[15]) + EncodeTime(Hora[14], Minuto[60], Segundo[53], 0)",
       "Invalid argument to time encode"},
      {"day 31 of June and hour 31", Bytes(ComByte(ComByte(kR03, 3, "1F"), 2, "1F")), "03",
       parcial + "EncodeDate(Ano[2026], Mes[6], Dia[31]) + EncodeTime(Hora[31], Minuto[45], Segundo[53], 0)",
       "Invalid argument to date encode"},
      {"empty", "", "03", parcial + "Validando Dia/ Hora", "Registro de 0 bytes sem o byte 2"},
      {"cut in the date", r03.substr(0, 12), "03", parcial + "Validando Dia/ Hora", "Registro de 12 bytes sem o byte 13"},
      {"cut before IDPacote", r03.substr(0, 59), "03", parcial + "Versao", "Registro de 59 bytes sem o byte 60"},
      {"cut in the events", r03.substr(0, 79), "02", parcial + "Inserir Eventos", "Registro de 79 bytes sem o byte 80"},
      {"type 03 cut in the latitude", r03.substr(0, 86), "03", parcial + "Tipo = 03",
       "Registro de 86 bytes sem o byte 87"},
      {"longitude beyond 32 bits", Bytes(kR03.substr(0, 160) + "80000000" + kR03.substr(168)), "03",
       parcial + "Tipo = 03", std::string("Coordenada -2147483648 não cabe em 32 bits"_ansi)},
      {"latitude beyond 32 bits", Bytes(kR03.substr(0, 168) + "4CCCCCCE" + kR03.substr(176)), "03",
       parcial + "Tipo = 03", std::string("Coordenada 1288490190 não cabe em 32 bits"_ansi)},
      {"64-byte, hour 24", Bytes(ComByte(kR64, 1, "18")), nullptr, "ProcessarPontoEstatistico",
       "Invalid argument to time encode"},
      {"64-byte, minute 255", Bytes(ComByte(ComByte(kR64, 15, "F0"), 17, "F0")), nullptr, "ProcessarPontoEstatistico",
       "Invalid argument to time encode"},
      {"64-byte, cut after the date", Bytes(kR64).substr(0, 60), nullptr, "ProcessarPontoEstatistico",
       "Registro de 60 bytes sem o byte 61"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // Screen lines of earlier rows would otherwise still be there, and the last check compares the
    // whole list.
    tela_.linhas.clear();
    const auto r = c.tipo ? ProcessarPontoEstatisticoParcial(contexto_, "00000003", c.dados, c.tipo)
                          : ProcessarPontoEstatistico(contexto_, "00000003", c.dados);
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(r->Processado());
    EXPECT_EQ(NovasLinhas(), std::vector<std::string>{"Erro em (" + c.lugar + ") = (EConvertError) : " + c.mensagem});
    EXPECT_EQ(tela_.linhas, std::vector<std::string>{std::string("ERRO CRÍTICO! ["_ansi) + c.lugar + "]"});
  }
}

// The minute's second nibble sits in byte 17, so with 16 bytes or fewer the time cannot be read;
// the exception then reaches the caller and nothing is logged. The partial decoder differs: even
// for empty data it returns an unprocessed object and logs the error.
TEST_F(EstatisticosTest, SixtyFourByteRecordTooShortForItsDateRaises) {
  const std::string r64 = Bytes(kR64);
  for (size_t tamanho : {0u, 1u, 16u}) {
    SCOPED_TRACE(tamanho);
    EXPECT_THROW(ProcessarPontoEstatistico(contexto_, "00000003", r64.substr(0, tamanho)), EConvertError);
  }
  EXPECT_TRUE(Linhas().empty());
  // With byte 17 present the record exists: the error is its own line.
  EXPECT_FALSE(ProcessarPontoEstatistico(contexto_, "00000003", r64.substr(0, 17))->Processado());
  EXPECT_EQ(LinhasErro().size(), 1u);
}

}  // namespace
}  // namespace norvex
