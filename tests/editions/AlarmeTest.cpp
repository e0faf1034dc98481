// The alarm-list decoder on the decoding context, and bound to a
// controller.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ControllerTestSupport.h"
#include "DecodificadorTestSupport.h"
#include "SerialTestSupport.h"
#include "contracts/device/DBDispositivos_Intf.h"
#include "editions/common/uDecodificacao.h"
#include "editions/common/uDecodificadorAlarmes.h"
#include "foundations/ConstantesQuadrel.h"
#include "platform/Text.h"
#include "platform/Win1252.h"

namespace norvex::test {
namespace {

using namespace norvex::literals;
using contracts::device::Lista_AlarmesV2;
using contracts::device::TAlarmesV2;

// The example download: header $67, a full record and a short one whose
// size byte covers two spare bytes.
const std::string kRegistro1 =
    "012E002A00070E1E2D0F061A01AAF0E000D79B50501F021509A1B2C3D4E5F6470099040001E2400203E8020201000105";
// Size byte 1C is 28, not counting itself or the byte before it, so the record takes 30 bytes: 26
// of fields and the spare EEEE. The six zero time bytes mean no date, and the four zero bytes
// before EEEE are the driver, odometer and hour-meter lengths and the count of dynamic values.
const std::string kRegistro2 = "001C002B000800000000000000000258FFFFFDA80000000700000000EEEE";

// A record of header $66 (no synchronizer) with every length 0; the
// fields are hex texts of their widths.
std::string Registro66(const std::string& serial, const std::string& tempo, const std::string& longitude,
                       const std::string& latitude, const std::string& resto = "0000000700000000",
                       const std::string& sobra = "") {
  // The default tail is speed, signal and precision 0, event 7, then four zero lengths. The spare
  // bytes come last, so they count in the size but lie past the last field.
  const std::string corpo = serial + tempo + longitude + latitude + resto + sobra;
  // Two hex digits make one byte. With the default tail the body is 2 + 6 + 4 + 4 + 8 = 24 bytes,
  // written 18; three spare bytes make it 1B. The body must stay within 255 bytes, since a third
  // size digit would shift every field after it.
  return "00" + IntToHex(static_cast<int64_t>(corpo.size() / 2), 2) + corpo;
}

// The example's alarms, field by field: the first one 3 hours behind its
// GMT time, the second one, without a date, at 15/06/2026 12:00:00.
void VerificarExemplo(const Lista_AlarmesV2& lista) {
  // A failed ASSERT leaves just this helper and the calling test goes on. The count is checked
  // first because both items are read by index below.
  ASSERT_EQ(lista.GetCount(), 2);
  const TAlarmesV2& a = *lista.GetItems(0);
  // The fraction .4796875 of a day is 11:30:45, and .6046875 below is 14:30:45, the time the
  // record carries.
  EXPECT_DOUBLE_EQ(a.DataHora(), 46188.4796875);
  EXPECT_DOUBLE_EQ(a.DataHoraGMT(), 46188.6046875);
  EXPECT_EQ(a.Evento(), 21);
  EXPECT_EQ(a.Hodometro(), "123456");
  EXPECT_EQ(a.Horimetro(), "1000");
  // Each dynamic value has its own length byte: 02 0100 gives 256 and 01 05 gives 5, both kept as
  // decimal text.
  ASSERT_EQ(a.GetInformacoes_Dinamicas()->GetCount(), 2);
  EXPECT_EQ(a.GetInformacoes_Dinamicas()->GetItems(0), "256");
  EXPECT_EQ(a.GetInformacoes_Dinamicas()->GetItems(1), "5");
  // Raw 00D79B50 is 14130000 in ten-thousandths of a minute. Times 10 / 6 that is 23550000
  // microdegrees, and the sign is turned over.
  EXPECT_EQ(a.Latitude(), -23550000);
  EXPECT_EQ(a.Longitude(), -46633333);
  // The first seven of the nine badge bytes in reverse order; the last two, 00 99, do not appear.
  EXPECT_EQ(a.Motorista(), "47F6E5D4C3B2A1");
  EXPECT_EQ(a.Nivel_Celular(), 31);
  EXPECT_EQ(a.Precisao_GPS(), 2);
  EXPECT_EQ(a.Serial_Sincronizacao(), 42);
  EXPECT_EQ(a.Sincronizador_Evento(), 7);
  EXPECT_EQ(a.Velocidade(), 80);

  const TAlarmesV2& b = *lista.GetItems(1);
  EXPECT_DOUBLE_EQ(b.DataHora(), 46188.5);  // the injected clock
  // Zero marks an alarm that came without a usable date; DataHora then holds the clock's time
  // instead.
  EXPECT_EQ(b.DataHoraGMT(), 0);
  EXPECT_EQ(b.Evento(), 7);
  // A length of 0 gives an empty text, not "0", so a missing reading can be told from a reading of
  // zero.
  EXPECT_EQ(b.Hodometro(), "");
  EXPECT_EQ(b.Horimetro(), "");
  EXPECT_EQ(b.GetInformacoes_Dinamicas()->GetCount(), 0);
  EXPECT_EQ(b.Latitude(), 1000);
  EXPECT_EQ(b.Longitude(), -1000);
  EXPECT_EQ(b.Motorista(), "");
  EXPECT_EQ(b.Serial_Sincronizacao(), 43);
  EXPECT_EQ(b.Sincronizador_Evento(), 8);
  EXPECT_EQ(b.Velocidade(), 0);
}

// Runs the decoder on the fixture's context and reads the result back three ways: the returned
// list, the log lines, and the offset look-ups gathered in consultas_.
class AlarmeTest : public DecodificadorTest {
 protected:
  // "Now" is 15/06/2026 12:00:00 here, as on a controller under test.
  AlarmeTest() { relogio_.SetWallTime(46188.5); }

  std::unique_ptr<Lista_AlarmesV2> Decodificar(const std::string& hexa) {
    // The serial number given here is part of the prefix that Tracos() searches for and cuts off,
    // so the two must change together.
    return ProcessarAlarmeV2(contexto_, "00000003", HexaParaBytes(hexa));
  }
  // Every line written so far, one a line.
  std::string Log() const {
    std::string log;
    for (const std::string& linha : Linhas()) log += linha + "\n";
    return log;
  }
  // The decoder's trace lines, without indentation.
  std::vector<std::string> Tracos() const {
    std::vector<std::string> tracos;
    for (const std::string& linha : LinhasCom(Log(), "ProcessarAlarmeV2[00000003].")) {
      // Error lines carry the same prefix inside their parentheses and would otherwise be counted
      // as trace steps.
      if (linha.find("Erro em (") != std::string::npos) continue;
      // 28 is the length of the prefix "ProcessarAlarmeV2[00000003].": 17 for the name, 10 for the
      // bracketed serial and 1 for the dot. Cutting from where it is found also drops the
      // indentation and whatever the logger puts before it.
      tracos.push_back(linha.substr(linha.find("ProcessarAlarmeV2[00000003].") + 28));
    }
    return tracos;
  }
};

TEST_F(AlarmeTest, ExemploCompletoCampoACampo) {
  auto lista = Decodificar("5B670000" + kRegistro1 + kRegistro2);
  VerificarExemplo(*lista);
  // One look-up, for the alarm with a date: at its GMT time and position,
  // for the kind "Alarme".
  ASSERT_EQ(consultas_.size(), 1u);
  EXPECT_EQ(consultas_[0].NumeroSerie, "00000003");
  EXPECT_DOUBLE_EQ(consultas_[0].DataHora, 46188.6046875);
  EXPECT_EQ(consultas_[0].Latitude, -23550000);
  EXPECT_EQ(consultas_[0].Longitude, -46633333);
  EXPECT_EQ(consultas_[0].Tipo, 5);
  EXPECT_TRUE(LinhasErro().empty());
}

TEST_F(AlarmeTest, ExemploLinhasDeTraco) {
  Decodificar("5B670000" + kRegistro1 + kRegistro2);
  // The whole trace in order. Length 78 is the two records, 48 + 30 bytes, and each "Copy
  // Mensagem" shows what is left after one is removed. Hour meter and dynamic values are traced as
  // the hex of their decimal text: 1000 appears as 31303030 and 256 as 323536. "Encode DataHora"
  // appears for the dated record alone.
  const std::vector<std::string> esperado = {
      "Criando Result",
      "Cabecalho",
      "Length = 78 -  Mensagem = " + kRegistro1 + kRegistro2,
      "Result.Add",
      "TamanhoMensagem :=46",
      "Serial_Sincronizacao := 42",
      "Sincronizador_Evento := 7",
      "Hora := 14",
      "Minuto := 30",
      "Segundo := 45",
      "Dia := 15",
      "Mes := 6",
      "Ano := 2026",
      "Longitude := 01AAF0E0",
      "Longitude: [27980000] <> [-46633333]",
      "Latitude := 00D79B50",
      "Latitude [14130000] <> [-23550000]",
      "Encode DataHora",
      "Alarme.DataHora=15/06/26 11:30:45",
      "Velocidade := 50",
      "Nivel_Celular := 1F",
      "Precisao_GPS := 02",
      "Evento := 15",
      "Tamanho Motorista := 09",
      "IdentificarCracha: A1B2C3D4E5F6470099",
      "Motorista := A1B2C3D4E5F6470099 => 47F6E5D4C3B2A1",
      "Tamanho Hodometro := 04",
      "Hodometro := 123456",
      "Tamanho Horimetro := 02",
      "Horimetro := 31303030",
      "Vetor de Eventos Dinamicos := 02",
      "Informacoes Dinamicas := 323536",
      "Informacoes Dinamicas := 35",
      "Fim de processamento",
      "Length = 30 -  Copy Mensagem = " + kRegistro2,
      "Result.Add",
      "TamanhoMensagem :=28",
      "Serial_Sincronizacao := 43",
      "Sincronizador_Evento := 8",
      "Hora := 0",
      "Minuto := 0",
      "Segundo := 0",
      "Dia := 0",
      "Mes := 0",
      "Ano := 2000",
      "Longitude := 00000258",
      "Longitude: [600] <> [-1000]",
      "Latitude := FFFFFDA8",
      "Latitude [-600] <> [1000]",
      "Alarme.DataHora := Now",
      "Alarme.DataHora=15/06/26 12:00:00",
      "Velocidade := 00",
      "Nivel_Celular := 00",
      "Precisao_GPS := 00",
      "Evento := 07",
      "Tamanho Motorista := 00",
      "Motorista - Tamanho + 1",
      "Tamanho Hodometro := 00",
      "Hodometro - Tamanho + 1",
      "Tamanho Horimetro := 00",
      "Horimetro - Tamanho + 1",
      "Vetor de Eventos Dinamicos := 00",
      "Fim de processamento",
      "Length = 0 -  Copy Mensagem = ",
  };
  EXPECT_EQ(Tracos(), esperado);
  const std::string log = Log();
  // One entry and one exit line for the call, however many records it decodes.
  EXPECT_EQ(LinhasCom(log, "-> ProcessarAlarmeV2").size(), 1u);
  EXPECT_EQ(LinhasCom(log, "<- ProcessarAlarmeV2").size(), 1u);
}

TEST_F(AlarmeTest, TracosDeAvisoPassamNoNivelWarning) {
  // The level must be set before decoding, since it decides which lines are written at all.
  logger_->SetLogLevel(stWarning);
  Decodificar("5B670000" + kRegistro1);
  // Four steps of the record are written at warning level: the two serials, the resulting date and
  // the event. The rest of the trace is dropped.
  const std::vector<std::string> esperado = {"Serial_Sincronizacao := 42", "Sincronizador_Evento := 7",
                                             "Alarme.DataHora=15/06/26 11:30:45", "Evento := 15"};
  EXPECT_EQ(Tracos(), esperado);
}

TEST_F(AlarmeTest, NoNivelErroALinhaDeErroNomeiaOPassoQueNaoFoiEscrito) {
  logger_->SetLogLevel(stError);
  // 58FFFFFD minutes of longitude overflow: the step before the failure is
  // dropped at this level, the error line still carries it.
  const std::string hexa = "5B660000" + Registro66("0001", "0102030405" "1A", "58FFFFFD", "00000258");
  // The failure does not leave the decoder as an exception; the caller gets an empty list.
  EXPECT_EQ(Decodificar(hexa)->GetCount(), 0);
  EXPECT_TRUE(Tracos().empty());
  EXPECT_EQ(LinhasCom(Log(), "Erro em (ProcessarAlarmeV2[00000003].Longitude := 58FFFFFD [" + hexa).size(), 1u);
}

// One row of the table: the whole message in hex, header included, and the check to run on its
// result. The name becomes part of the test's name, so it must be unique and hold no spaces or
// punctuation.
struct CasoAlarme {
  const char* nome;
  std::string hexa;
  std::function<void(const Lista_AlarmesV2&, const std::vector<std::string>& tracos, const std::string& log)> verificar;
};

class AlarmeTabelaTest : public AlarmeTest, public ::testing::WithParamInterface<CasoAlarme> {};

TEST_P(AlarmeTabelaTest, Decodifica) {
  auto lista = Decodificar(GetParam().hexa);
  ASSERT_NE(lista, nullptr);
  GetParam().verificar(*lista, Tracos(), Log());
}

// Matches a whole trace line, not a part of it, so "Evento := 0" would not be found in "Evento :=
// 07".
bool Tem(const std::vector<std::string>& tracos, const std::string& traco) {
  return std::find(tracos.begin(), tracos.end(), traco) != tracos.end();
}

// Hour, minute, second, day, month and year, one zero byte each: the decoder takes the clock's
// time and leaves the GMT time at 0.
const std::string kTempo0 = "000000000000";
// 258 hex is 600, which decodes to -1000; FFFFFDA8 below is -600 and decodes to 1000.
const std::string kLon600 = "00000258";
const std::string kLatMenos600 = "FFFFFDA8";
constexpr double kHora = 1.0 / 24.0;

INSTANTIATE_TEST_SUITE_P(
    Casos, AlarmeTabelaTest,
    ::testing::Values(
        CasoAlarme{"QuatroBytes", "5B670000",
                   [](const Lista_AlarmesV2& l, const auto&, const std::string& log) {
                     // A header with no records is a valid empty message, unlike the single byte
                     // of the last case, which is logged as an error.
                     EXPECT_EQ(l.GetCount(), 0);
                     EXPECT_TRUE(LinhasCom(log, "Erro em").empty());
                   }},
        CasoAlarme{"Cabecalho66SemSincronizador", "5B660000" + Registro66("0005", "0E1E2D0F061A", kLon600, kLatMenos600),
                   [](const Lista_AlarmesV2& l, const auto& tracos, const auto&) {
                     ASSERT_EQ(l.GetCount(), 1);
                     EXPECT_EQ(l.GetItems(0)->Serial_Sincronizacao(), 5);
                     EXPECT_EQ(l.GetItems(0)->Sincronizador_Evento(), 0);
                     EXPECT_DOUBLE_EQ(l.GetItems(0)->DataHoraGMT(), 46188.6046875);
                     // A synchronizer read as 0 would have been traced, so the missing line shows
                     // that the 0 above is a default and that no bytes were taken for it.
                     EXPECT_FALSE(Tem(tracos, "Sincronizador_Evento := 0"));
                   }},
        CasoAlarme{"Cabecalho68ComSincronizador", "5B680000" + kRegistro1,
                   [](const Lista_AlarmesV2& l, const auto&, const auto&) {
                     ASSERT_EQ(l.GetCount(), 1);
                     EXPECT_EQ(l.GetItems(0)->Sincronizador_Evento(), 7);
                     // The speed lies after the synchronizer; reading 80 shows that the two extra
                     // bytes were consumed and the later fields still line up.
                     EXPECT_EQ(l.GetItems(0)->Velocidade(), 80);
                   }},
        CasoAlarme{"TamanhoMaiorPulaOsBytesExtras",
                   "5B660000" + Registro66("0005", kTempo0, kLon600, kLatMenos600, "0000000700000000", "AABBCC") +
                       Registro66("0006", kTempo0, kLon600, kLatMenos600),
                   [](const Lista_AlarmesV2& l, const auto&, const auto&) {
                     ASSERT_EQ(l.GetCount(), 2);
                     EXPECT_EQ(l.GetItems(0)->Serial_Sincronizacao(), 5);
                     // The next record is found by the size byte, not by where the last field
                     // ended; otherwise AABBCC would be read as the start of a record.
                     EXPECT_EQ(l.GetItems(1)->Serial_Sincronizacao(), 6);
                   }},
        CasoAlarme{"Ano60VoltaCemAnosEAvanca7168Dias",
                   "5B660000" + Registro66("0001", "0102030405" "3C", kLon600, kLatMenos600),
                   [](const Lista_AlarmesV2& l, const auto&, const auto&) {
                     ASSERT_EQ(l.GetCount(), 1);
                     // Year byte 3C is 60 and is taken as 1960, while 1A in the example gives
                     // 2026. Adding 7168 days, 1024 whole weeks, to 04/05/1960 gives 19/12/1979.
                     const TDateTime gmt = EncodeDateTime(1960, 5, 4, 1, 2, 3, 0) + 7168;
                     EXPECT_DOUBLE_EQ(l.GetItems(0)->DataHoraGMT(), gmt);
                     // A twenty-fourth has no exact binary form, hence the tolerance, which is
                     // under a tenth of a millisecond.
                     EXPECT_NEAR(l.GetItems(0)->DataHora(), gmt - 3 * kHora, 1e-9);
                   }},
        CasoAlarme{"Mes13DaAgoraESegue",
                   "5B660000" + Registro66("0001", "0102030D" "0D" "1A", kLon600, kLatMenos600) +
                       Registro66("0002", kTempo0, kLon600, kLatMenos600),
                   [](const Lista_AlarmesV2& l, const auto&, const std::string& log) {
                     // Unlike an overflowing coordinate, an impossible date is no error: this
                     // record keeps the clock's time and the one after it is still decoded.
                     ASSERT_EQ(l.GetCount(), 2);
                     EXPECT_DOUBLE_EQ(l.GetItems(0)->DataHora(), 46188.5);
                     EXPECT_EQ(l.GetItems(0)->DataHoraGMT(), 0);
                     EXPECT_TRUE(LinhasCom(log, "Erro em (ProcessarAlarmeV2").empty());
                   }},
        CasoAlarme{"LongitudeUmViraMenosDois", "5B660000" + Registro66("0001", kTempo0, "00000001", "FFFFFFFF"),
                   [](const Lista_AlarmesV2& l, const auto& tracos, const auto&) {
                     ASSERT_EQ(l.GetCount(), 1);
                     // 1 x 10 / 6 is 1.67, rounded to 2 and then negated; cutting off the fraction
                     // would give -1.
                     EXPECT_EQ(l.GetItems(0)->Longitude(), -2);
                     EXPECT_EQ(l.GetItems(0)->Latitude(), 2);
                     EXPECT_TRUE(Tem(tracos, "Longitude: [1] <> [-2]"));
                   }},
        // Found by the alarm fuzz target: 58FFFFFD minutes x 10000 is more
        // microdegrees than 32 bits hold.
        CasoAlarme{"LongitudeAlemDe32BitsEsvaziaALista", "5B660000" + Registro66("0001", kTempo0, "58FFFFFD", kLatMenos600),
                   [](const Lista_AlarmesV2& l, const auto&, const std::string& log) {
                     EXPECT_EQ(l.GetCount(), 0);
                     EXPECT_EQ(LinhasCom(log, "Erro em (ProcessarAlarmeV2[00000003].Longitude := 58FFFFFD [5B660000").size(),
                               1u);
                   }},
        CasoAlarme{"CrachaRegraUmComBytesComoRecebidos",
                   "5B660000" + Registro66("0001", kTempo0, kLon600, kLatMenos600, "0000000709" "15A2B3C4D5E6070041" "000000"),
                   [](const Lista_AlarmesV2& l, const auto& tracos, const auto&) {
                     ASSERT_EQ(l.GetCount(), 1);
                     // Length 09, then nine bytes of which the first seven are reversed. The
                     // traces below show the badge in the order received, before the reversal.
                     EXPECT_EQ(l.GetItems(0)->Motorista(), "07E6D5C4B3A215");
                     EXPECT_TRUE(Tem(tracos, "IdentificarCracha: 15A2B3C4D5E6070041"));
                     EXPECT_TRUE(Tem(tracos, "Motorista := 15A2B3C4D5E6070041 => 07E6D5C4B3A215"));
                   }},
        CasoAlarme{"CrachaRegraTresAparado",
                   "5B660000" + Registro66("0001", kTempo0, kLon600, kLatMenos600, "0000000704" "20414220" "000000"),
                   [](const Lista_AlarmesV2& l, const auto& tracos, const auto&) {
                     ASSERT_EQ(l.GetCount(), 1);
                     // 20414220 is the text " AB " with a space on each side, and both spaces are
                     // removed.
                     EXPECT_EQ(l.GetItems(0)->Motorista(), "AB");
                     EXPECT_TRUE(Tem(tracos, "IdentificarCracha: 20414220"));
                     EXPECT_TRUE(Tem(tracos, "Motorista := 20414220 => AB"));
                   }},
        CasoAlarme{"CrachaRegraDois",
                   "5B660000" + Registro66("0001", kTempo0, kLon600, kLatMenos600, "0000000709" "0102030405060708FF" "000000"),
                   [](const Lista_AlarmesV2& l, const auto&, const auto&) {
                     ASSERT_EQ(l.GetCount(), 1);
                     // Nine bytes again, but this badge gives fourteen zeros instead of its first
                     // seven bytes reversed.
                     EXPECT_EQ(l.GetItems(0)->Motorista(), "00000000000000");
                   }},
        CasoAlarme{"DinamicoDeDoisBytes",
                   "5B660000" + Registro66("0001", kTempo0, kLon600, kLatMenos600, "00000007" "000000" "01" "02" "0100"),
                   [](const Lista_AlarmesV2& l, const auto&, const auto&) {
                     ASSERT_EQ(l.GetCount(), 1);
                     ASSERT_EQ(l.GetItems(0)->GetInformacoes_Dinamicas()->GetCount(), 1);
                     // The high byte comes first: 0100 is 256, where the other order would give 1.
                     EXPECT_EQ(l.GetItems(0)->GetInformacoes_Dinamicas()->GetItems(0), "256");
                   }},
        CasoAlarme{"HodometroDe64BitsCabe",
                   "5B660000" + Registro66("0001", kTempo0, kLon600, kLatMenos600, "00000007" "00" "08" "7FFFFFFFFFFFFFFF" "0000"),
                   [](const Lista_AlarmesV2& l, const auto&, const auto&) {
                     ASSERT_EQ(l.GetCount(), 1);
                     // The largest signed 64-bit value, so the eight-byte reading still fits.
                     EXPECT_EQ(l.GetItems(0)->Hodometro(), "9223372036854775807");
                   }},
        CasoAlarme{"HodometroAlemDe64BitsEsvaziaALista",
                   "5B660000" + Registro66("0001", kTempo0, kLon600, kLatMenos600) +
                       Registro66("0002", kTempo0, kLon600, kLatMenos600, "00000007" "00" "09" "010000000000000000" "0000"),
                   [](const Lista_AlarmesV2& l, const auto&, const std::string& log) {
                     // Nine bytes holding 2 to the 64th do not fit. The good first record is lost
                     // too, since a failure empties the whole list.
                     EXPECT_EQ(l.GetCount(), 0);
                     // The error names the length step because the value failed to convert before
                     // its own step was recorded.
                     EXPECT_EQ(LinhasCom(log, "Erro em (ProcessarAlarmeV2[00000003].Tamanho Hodometro := 09 [5B660000").size(),
                               1u);
                   }},
        CasoAlarme{"CortadoNoSegundoRegistro", "5B670000" + kRegistro1 + kRegistro2.substr(0, 20),
                   [](const Lista_AlarmesV2& l, const auto&, const std::string& log) {
                     EXPECT_EQ(l.GetCount(), 0);
                     // Twenty hex digits are ten bytes, which end just after the day. Reading the
                     // month fails, so the day is the last step named.
                     EXPECT_EQ(LinhasCom(log, "Erro em (ProcessarAlarmeV2[00000003].Dia := 0 [5B670000" + kRegistro1 +
                                                  kRegistro2.substr(0, 20) + "]) = (EConvertError)")
                                   .size(),
                               1u);
                     // The exit line is written on the failing path as well.
                     EXPECT_EQ(LinhasCom(log, "<- ProcessarAlarmeV2").size(), 1u);
                   }},
        CasoAlarme{"SoOCabecalho", "5B",
                   [](const Lista_AlarmesV2& l, const auto&, const std::string& log) {
                     EXPECT_EQ(l.GetCount(), 0);
                     EXPECT_EQ(LinhasCom(log, "Erro em (ProcessarAlarmeV2[00000003].Cabecalho [5B])").size(), 1u);
                   }}),
    [](const ::testing::TestParamInfo<CasoAlarme>& info) { return std::string(info.param.nome); });

// Bound to a controller, the decoder writes to its main logger, takes its
// offsets from its look-up and its "now" from its clock.
class AlarmeControleTest : public SerialTest {};

TEST_F(AlarmeControleTest, ExemploPeloControle) {
  auto lista = ProcessarAlarmeV2(ContextoDecodificador(*controle_), "00000003",
                                 HexaParaBytes("5B670000" + kRegistro1 + kRegistro2));
  // The same values as on the bare context, though here the offset is the controller's default.
  VerificarExemplo(*lista);
  EXPECT_EQ(LinhasPrincipal("-> ProcessarAlarmeV2").size(), 1u);
  EXPECT_EQ(LinhasPrincipal("ProcessarAlarmeV2[00000003].Alarme.DataHora=15/06/26 12:00:00").size(), 1u);

  // One look-up before any time-zone list: the default offset, one pause.
  const auto pausas = PausasConsulta();
  // One pause for two alarms: the one without a date asks for no offset.
  ASSERT_EQ(pausas.size(), 1u);
  // The pause varies from run to run within 150 to 549, so its range is checked, not an exact
  // value.
  EXPECT_GE(pausas[0], 150u);
  EXPECT_LE(pausas[0], 549u);
  // The failed look-up is logged with the alarm's GMT time, 14:30:45, yet the decoding goes on:
  // the local time checked above is still 3 hours behind.
  EXPECT_EQ(LinhasPrincipal(std::string("Erro em (TDMControleDispositivo.RetornaFusoServidor[00000003].Clonar às 15.06 "
                                        "14:30:45) = (EInvalidOperation) : AreaGMT ausente"_ansi))
                .size(),
            1u);
}

}  // namespace
}  // namespace norvex::test
