/*
 * Exercises ProcessarEventoAPC, which turns a run of variable-length event records into a
 * ListaAPCEventos, and checks decoded fields, time-zone queries, trace lines and error lines.
 * Registro assembles a record in hex from fields that default to the worked record kT1; a test
 * changes a field or two, puts kPrefixo in front, often appends kT2, and decodes through the
 * fixture's Decodificar. A record carries its own size, so a good kT2 behind a changed record
 * shows whether the decoder still finds the next start. Log, screen and query collections persist
 * within a test, so loops reset those they compare exactly.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "DecodificadorTestSupport.h"
#include "contracts/device/DBDispositivos_Intf.h"
#include "editions/apc/uDecodificadorEventosAPC.h"
#include "platform/DateTime.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "platform/Win1252.h"
#include "support/EventosExemplo.h"

namespace norvex {
namespace {

using contracts::device::ListaAPCEventos;
using contracts::device::TAPCEventos;

using test::kT1;
using test::kT2;
// Four bytes stand before the first record. The trace reports the second one, $1C, as "Cabecalho:
// 28". Data that ends anywhere from there to the end of the prefix is an empty list, not an error.
const std::string kPrefixo = "5B1C0000";

// An event record in hex, field by field; the size byte follows from the
// fields unless one is given.
struct Registro {
  std::optional<int> tamanho;
  std::string serial = "002A";
  std::string horario = "0A141E0C031A";  // hour, minute, second, day, month, year
  // Raw 27,980,000, decoded as -46633333. The latitude below is raw 14,100,000, decoded as
  // -23500000.
  std::string longitude = "01AAF0E0";
  std::string latitude = "00D72620";
  // The badge and the two meters are preceded by a length byte that Hexa() works out, so a test
  // may give them any whole number of bytes, including none.
  std::string cracha = "7856341200000000FF";
  std::string hodometro = "0001E240";
  std::string horimetro = "03E8";
  std::string pessoas = "000F";
  // $C5 is 11 000101 in binary. The top two bits give rule 3, with two bytes per door and counts
  // times 2; the low bits select doors 1 and 3. So 03 04 is 6 in and 8 out at door 1, and 0A 01 is
  // 20 in and 2 out at door 3.
  std::string portas = "C503040A01";  // rule byte and groups

  std::string Hexa() const {
    // Two hex digits hold one length byte, so a field can have at most 255 bytes. A longer one
    // would produce a third digit and shift everything after it.
    auto comprimento = [](const std::string& h) { return IntToHex(static_cast<int64_t>(h.size() / 2), 2); };
    // The order here is the order in which the decoder reads. The defaults add up to 47 bytes, so
    // the size byte is $2F and the whole record has 49 bytes; the positions in the error messages
    // below build on that.
    const std::string corpo = serial + "0000" + horario + longitude + latitude + "00000000" + comprimento(cracha) +
                              cracha + comprimento(hodometro) + hodometro + comprimento(horimetro) + horimetro +
                              pessoas + portas;
    // The record is the size byte's value + 2 bytes long.
    return "00" + IntToHex(tamanho.value_or(static_cast<int>(corpo.size() / 2)), 2) + corpo;
  }
};

// Writes the doors as door:in/out in list order, so one string comparison covers which doors there
// are, their counts and their order. A null list and an empty one both give an empty string.
std::string Portas(const TAPCEventos& e) {
  std::string texto;
  const auto* portas = e.GetInformacoes_Dinamicas();
  for (int i = 0; portas != nullptr && i < portas->GetCount(); ++i) {
    const auto* p = portas->GetItems(i);
    if (!texto.empty()) texto += ' ';
    texto += p->Porta() + ":" + std::to_string(p->QtdeEntrada()) + "/" + std::to_string(p->QtdeSaida());
  }
  return texto;
}

// Decodes with the serial A000, which the trace and error lines quote. Passo() builds its expected
// lines with the same serial, so the two have to change together.
class EventoAPCTest : public test::DecodificadorTest {
 protected:
  std::unique_ptr<ListaAPCEventos> Decodificar(const std::string& hexa) {
    return ProcessarEventoAPC(contexto_, "A000", Bytes(hexa));
  }
  // The trace line of a step.
  static std::string Passo(std::string_view texto) { return " |ProcessarEventoAPC[A000]." + std::string(texto); }
  // Log and screen text is in Windows-1252, while the literals here are UTF-8. An expected line
  // with accents has to pass through this or it will not match.
  static std::string Ansi(std::string_view utf8) { return Utf8ToWin1252(utf8); }
  // Looks for the line anywhere, so order and repeats go unchecked here, unlike in the tests that
  // compare whole vectors.
  bool TemLinha(const std::vector<std::string>& linhas, const std::string& linha) const {
    return std::find(linhas.begin(), linhas.end(), linha) != linhas.end();
  }
};

// Ties the builder's defaults to kT1. The other tests rely on this when they expect T1's values in
// the fields they leave alone.
TEST_F(EventoAPCTest, RecordBuilderWritesTheWorkedRecord) { EXPECT_EQ(Registro{}.Hexa(), kT1); }

// The two records stand back to back, so the second is found only if the first one's size is
// applied correctly. T2 also covers empty fields: its badge and both meters have length 0 and are
// expected as "" and 0.
TEST_F(EventoAPCTest, WorkedEventListDecodesEveryField) {
  const auto lista = Decodificar(kPrefixo + kT1 + kT2);
  ASSERT_EQ(lista->GetCount(), 2);
  const TAPCEventos& e1 = *lista->GetItems(0);
  // 46093.3059 is 12/03/2026 07:20:30, three hours before the 10:20:30 GMT in the record.
  EXPECT_NEAR(e1.DataHora(), 46093.3059027778, 1e-9);
  EXPECT_NEAR(e1.DataHoraGMT(), 46093.4309027778, 1e-9);
  EXPECT_EQ(e1.Hodometro(), 123456);
  EXPECT_EQ(e1.Horimetro(), 1000);
  EXPECT_EQ(Portas(e1), "1:6/8 3:20/2");
  EXPECT_EQ(e1.Latitude(), -23500000);
  EXPECT_EQ(e1.Longitude(), -46633333);
  EXPECT_EQ(e1.Motorista(), "00000012345678");
  EXPECT_EQ(e1.QtdePessoas(), 15);
  EXPECT_EQ(e1.Serial_Sincronizacao(), 42);

  // 31/12/2060 is moved back to 31/12/1960, then 7168 days on: 16/08/1980.
  const TAPCEventos& e2 = *lista->GetItems(1);
  EXPECT_NEAR(e2.DataHora(), 29449.8749884259, 1e-9);
  EXPECT_NEAR(e2.DataHoraGMT(), 29449.9999884259, 1e-9);
  EXPECT_EQ(e2.Hodometro(), 0);
  EXPECT_EQ(e2.Horimetro(), 0);
  EXPECT_EQ(Portas(e2), "1:3/5 3:1/0");
  EXPECT_EQ(e2.Latitude(), 1000);
  EXPECT_EQ(e2.Longitude(), -1000);
  EXPECT_EQ(e2.Motorista(), "");
  EXPECT_EQ(e2.QtdePessoas(), 3);
  EXPECT_EQ(e2.Serial_Sincronizacao(), 43);

  // One look-up per event, at its position, for the kind "APC".
  ASSERT_EQ(consultas_.size(), 2u);
  EXPECT_EQ(consultas_[0].NumeroSerie, "A000");
  EXPECT_EQ(consultas_[0].DataHora, e1.DataHoraGMT());
  EXPECT_EQ(consultas_[0].Latitude, -23500000);
  EXPECT_EQ(consultas_[0].Longitude, -46633333);
  EXPECT_EQ(consultas_[0].Tipo, 7);
  // As with the first event, the query gets the GMT time as stored, here the moved date in 1980
  // and not the year 2060 of the bytes.
  EXPECT_EQ(consultas_[1].DataHora, e2.DataHoraGMT());
  EXPECT_EQ(consultas_[1].Latitude, 1000);
  EXPECT_EQ(consultas_[1].Longitude, -1000);
  EXPECT_TRUE(LinhasErro().empty());
  EXPECT_TRUE(tela_.linhas.empty());
}

// Compares the whole log, so adding, dropping or reordering a trace line breaks this test. "Length
// = 32" is the data left after the prefix, while the size byte says 30 because it leaves out the
// record's first two bytes. A field of length 0 writes its size line but no value line.
TEST_F(EventoAPCTest, EveryFieldWritesItsTraceLine) {
  Decodificar(kPrefixo + kT2);
  const std::vector<std::string> esperado = {
      "-> ProcessarEventoAPC",
      Passo("Cabecalho: 28"),
      Passo("Length = 32 -  Mensagem = " + kT2),
      Passo("TamanhoMensagem = 30"),
      Passo("Serial_Sincronizacao = 43"),
      Passo("Hora = 23"),
      Passo("Minuto = 59"),
      Passo("Segundo = 59"),
      Passo("Dia = 31"),
      Passo("Mes = 12"),
      Passo("Ano = 2060"),
      Passo("Longitude = 00000258"),
      Passo("Longitude: [600] <> [-1000]"),
      Passo("Latitude = FFFFFDA8"),
      Passo("Latitude: [-600] <> [1000]"),
      Passo("Encode DataHora = 16/08/80 20:59:59"),
      Passo("DataHora = 16/08/80 20:59:59"),
      Passo("Tamanho Motorista = 0"),
      Passo(Ansi("Tamanho Hodômetro = 0")),
      Passo(Ansi("Tamanho Horímetro = 0")),
      Passo("QtdePessoas = 3"),
      Passo("Tipo regra: 0 [Bytes por porta: 1/ Multiplicador: 1]"),
      Passo(Ansi("Porta: 1 [Entrada: 3/ Saída: 5]")),
      Passo(Ansi("Porta: 3 [Entrada: 1/ Saída: 0]")),
      Passo("Length = 0 -  Mensagem = "),
      "<- ProcessarEventoAPC",
  };
  EXPECT_EQ(Linhas(), esperado);

  // The meters and the badge of T1.
  Decodificar(kPrefixo + kT1);
  const auto linhas = NovasLinhas();
  // T2 has no badge and no meters, so their value lines can be seen only with T1. Finding them is
  // enough, since the order is fixed above.
  for (const std::string& linha :
       {Passo("Tamanho Motorista = 9"), Passo("Motorista = 7856341200000000FF"),
        Passo("Motorista := 7856341200000000FF => 00000012345678"), Passo(Ansi("Tamanho Hodômetro = 4")),
        Passo(Ansi("Hodômetro = 123456")), Passo(Ansi("Tamanho Horímetro = 2")), Passo(Ansi("Horímetro = 1000")),
        Passo("Tipo regra: 3 [Bytes por porta: 2/ Multiplicador: 2]")})
    EXPECT_TRUE(TemLinha(linhas, linha)) << linha;
}

// The second byte is the first one the decoder insists on. If it is missing, the error is caught
// and logged with an empty step name, because no step has been traced yet; the caller still gets
// an empty list and the closing trace line is still written.
TEST_F(EventoAPCTest, ShortEventLists) {
  struct Caso {
    const char* hexa;
    std::vector<std::string> linhas;
  };
  const Caso casos[] = {
      {"",
       {"-> ProcessarEventoAPC",
        Ansi(" |Erro em ( []) = (EConvertError) : Campo de 1 byte(s) na posição 2 além do fim dos dados (0 bytes)"),
        "<- ProcessarEventoAPC"}},
      {"5B",
       {"-> ProcessarEventoAPC",
        Ansi(" |Erro em ( [5B]) = (EConvertError) : Campo de 1 byte(s) na posição 2 além do fim dos dados (1 bytes)"),
        "<- ProcessarEventoAPC"}},
      {"5B1C",
       {"-> ProcessarEventoAPC", Passo("Cabecalho: 28"), Passo("Length = 0 -  Mensagem = "), "<- ProcessarEventoAPC"}},
      {"5B1C00",
       {"-> ProcessarEventoAPC", Passo("Cabecalho: 28"), Passo("Length = 0 -  Mensagem = "), "<- ProcessarEventoAPC"}},
      {"5B1C0000",
       {"-> ProcessarEventoAPC", Passo("Cabecalho: 28"), Passo("Length = 0 -  Mensagem = "), "<- ProcessarEventoAPC"}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.hexa);
    const auto lista = Decodificar(c.hexa);
    ASSERT_NE(lista, nullptr);
    EXPECT_EQ(lista->GetCount(), 0);
    EXPECT_EQ(NovasLinhas(), c.linhas);
  }
}

// A record that raises adds no event, while T1 before it stays complete.
TEST_F(EventoAPCTest, AFailingRecordIsLeftOutAndTheOnesBeforeItKept) {
  // $01 followed by eight more bytes needs more than 64 bits and is refused. Significant digits
  // decide, not the length: the next record also has nine bytes, but its leading zero byte leaves
  // $0101 = 257, which fits.
  Registro odometro9;
  odometro9.hodometro = "010000000000000001";
  Registro odometro9Zeros;
  odometro9Zeros.hodometro = "000000000000000101";
  // The hour meter is limited to 32 bits, so five bytes with a nonzero first one are too many.
  Registro horimetro5;
  horimetro5.horimetro = "0100000000";
  Registro longitudeGrande;
  longitudeGrande.longitude = "80000000";
  Registro latitudeGrande;
  latitudeGrande.latitude = "4CCCCCCE";
  Registro semGrupo;  // the rule asks for a group the data no longer has
  semGrupo.portas = "C5";
  Registro cortadoAposLatitude;  // the skip runs past the end; the next field raises
  // 40 digits are the first 20 bytes, up to the end of the latitude. The data then has 4 + 49 + 20
  // = 73 bytes; the four skipped bytes move on to 77 without an error, and the badge length is
  // missed at position 78.
  const std::string cortado = cortadoAposLatitude.Hexa().substr(0, 40);

  struct Caso {
    const char* nome;
    std::string registro;  // after T1
    // 1 means that only T1 is left, 2 that the changed record was decoded as well.
    int eventos;
    std::string passo;     // step of the error line (UTF-8); empty: no error
    std::string mensagem;  // UTF-8
  };
  const Caso casos[] = {
      {"one trailing byte", "00", 1, "Length = 1 -  Mensagem = 00",
       "Campo de 1 byte(s) na posição 55 além do fim dos dados (54 bytes)"},
      {"odometer of 9 significant bytes", odometro9.Hexa(), 1, "Tamanho Hodômetro = 9",
       "'$010000000000000001' is not a valid integer value"},
      {"odometer of 9 bytes, 8 significant", odometro9Zeros.Hexa(), 2, "", ""},
      {"hour meter of 5 significant bytes", horimetro5.Hexa(), 1, "Tamanho Horímetro = 5",
       "'$0100000000' is not a valid integer value"},
      {"longitude beyond 32 bits", longitudeGrande.Hexa(), 1, "Longitude = 80000000",
       "Coordenada -2147483648 não cabe em 32 bits"},
      {"latitude beyond 32 bits", latitudeGrande.Hexa(), 1, "Latitude = 4CCCCCCE",
       "Coordenada 1288490190 não cabe em 32 bits"},
      {"door group missing", semGrupo.Hexa(), 1, "Tipo regra: 3 [Bytes por porta: 2/ Multiplicador: 2]",
       "Campo de 2 byte(s) na posição 99 além do fim dos dados (98 bytes)"},
      {"cut after the latitude", cortado, 1, "DataHora = 12/03/26 07:20:30",
       "Campo de 1 byte(s) na posição 78 além do fim dos dados (73 bytes)"},
  };
  // The error line names the same step whether the step lines are written
  // (debug) or not.
  for (const TLogLevel nivel : {stDebug, stError})
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.nome) + (nivel == stDebug ? " at stDebug" : " at stError"));
    logger_->SetLogLevel(nivel);
    // Discards the log of the previous row, so that the error lines collected below belong to this
    // one.
    NovasLinhas();
    tela_.linhas.clear();
    const std::string hexa = kPrefixo + kT1 + c.registro;
    const auto lista = Decodificar(hexa);
    // Stops the test on a wrong count, because the checks below use item 0.
    ASSERT_EQ(lista->GetCount(), c.eventos);
    EXPECT_EQ(lista->GetItems(0)->Serial_Sincronizacao(), 42);
    EXPECT_EQ(Portas(*lista->GetItems(0)), "1:6/8 3:20/2");
    std::vector<std::string> erros;
    for (const std::string& linha : NovasLinhas())
      if (linha.find("Erro em (") != std::string::npos) erros.push_back(linha);
    if (c.passo.empty()) {
      EXPECT_TRUE(erros.empty());
      continue;
    }
    // The place ends with the whole input in hex, prefix and T1 included, and positions count from
    // its first byte. With one trailing byte the data has 4 + 49 + 1 = 54 bytes, and the size byte
    // of the new record would be the 55th.
    const std::string lugar = "ProcessarEventoAPC[A000]." + Ansi(c.passo) + " [" + hexa + "]";
    EXPECT_EQ(erros, std::vector<std::string>{" |Erro em (" + lugar + ") = (EConvertError) : " + Ansi(c.mensagem)});
    EXPECT_EQ(tela_.linhas, std::vector<std::string>{Ansi("ERRO CRÍTICO! [") + lugar + "]"});
  }
}

TEST_F(EventoAPCTest, FieldsPartlyPastTheEndReadWhatRemains) {
  // The last door group has one of its two bytes: door 3 reads $0A alone.
  Registro cortado;
  // Door 3's group loses its 01. The byte that remains is read as the low half, $000A, so the
  // entry count is 0 and the exit count 10 x 2 = 20. A group with no byte left at all raises
  // instead, as in the failing-record test.
  cortado.portas = "C503040A";
  const auto lista = Decodificar(kPrefixo + cortado.Hexa());
  ASSERT_EQ(lista->GetCount(), 1);
  EXPECT_EQ(Portas(*lista->GetItems(0)), "1:6/8 3:0/20");
  EXPECT_TRUE(LinhasErro().empty());
}

TEST_F(EventoAPCTest, ARecordShorterThanItsFieldsReadsIntoTheNext) {
  // Size 2: the record ends after its serial, yet its fields go on into
  // T2's bytes; T2 still starts at offset 5 and is decoded whole.
  const auto lista = Decodificar(kPrefixo + "0002002C" + kT2);
  ASSERT_EQ(lista->GetCount(), 2);
  const TAPCEventos& curto = *lista->GetItems(0);
  EXPECT_EQ(curto.Serial_Sincronizacao(), 44);
  // Its date bytes 00 2B 00 00 17 3B are day 0: no date.
  EXPECT_EQ(curto.DataHora(), kAgora);
  EXPECT_EQ(curto.DataHoraGMT(), 0);
  EXPECT_EQ(curto.Longitude(), -1653150820);  // T2's bytes 9-12, 3B1F0C3C
  EXPECT_EQ(curto.Latitude(), -1000);         // T2's longitude
  // The four zero bytes after T2's latitude are taken as the three lengths and the first half of
  // this number; T2's badge length 0 is the second half. Its odometer length 0 then acts as the
  // rule byte, which selects no door.
  EXPECT_EQ(curto.QtdePessoas(), 0);
  EXPECT_EQ(Portas(curto), "");
  const TAPCEventos& t2 = *lista->GetItems(1);
  EXPECT_EQ(t2.Serial_Sincronizacao(), 43);
  EXPECT_EQ(Portas(t2), "1:3/5 3:1/0");
  EXPECT_EQ(LinhasErro(), std::vector<std::string>{
                              " |Erro em (Falha no Encode!) = (EConvertError) : Invalid argument to date encode"});
}

// Year byte 0 means no date: the event takes the clock's time without an error. A date or time
// that cannot be encoded takes the clock's time too, but is logged and shown on the screen. Dates
// after 2050 move as in T2: 12/03/1960 + 7168 days = 27/10/1979.
TEST_F(EventoAPCTest, EventTimes) {
  struct Caso {
    const char* nome;
    std::string horario;
    TDateTime gmt;       // 0: none
    TDateTime dataHora;  // the local time, or kAgora
    std::string linha;   // the line that tells what happened
  };
  const Caso casos[] = {
      {"year byte 0", "0A141E0C0300", 0, kAgora, Passo("Setando Now como data hora!")},
      {"12/03/2060", "0A141E0C033C", EncodeDateTime(1979, 10, 27, 10, 20, 30, 0),
       EncodeDateTime(1979, 10, 27, 7, 20, 30, 0), Passo("Encode DataHora = 27/10/79 07:20:30")},
      {"31/12/2050 stays", "173B3B1F0C32", EncodeDateTime(2050, 12, 31, 23, 59, 59, 0),
       EncodeDateTime(2050, 12, 31, 20, 59, 59, 0), Passo("Encode DataHora = 31/12/50 20:59:59")},
      {"month 0", "0A141E0C001A", 0, kAgora,
       " |Erro em (Falha no Encode!) = (EConvertError) : Invalid argument to date encode"},
      {"31 June", "0A141E1F061A", 0, kAgora,
       " |Erro em (Falha no Encode!) = (EConvertError) : Invalid argument to date encode"},
      {"hour 24", "18141E0C031A", 0, kAgora,
       " |Erro em (Falha no Encode!) = (EConvertError) : Invalid argument to time encode"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    NovasLinhas();
    tela_.linhas.clear();
    consultas_.clear();
    Registro r;
    r.horario = c.horario;
    const auto lista = Decodificar(kPrefixo + r.Hexa() + kT2);
    // The record goes on after its time, and so does the list.
    ASSERT_EQ(lista->GetCount(), 2);
    const TAPCEventos& e = *lista->GetItems(0);
    EXPECT_NEAR(e.DataHoraGMT(), c.gmt, 1e-9);
    EXPECT_NEAR(e.DataHora(), c.dataHora, 1e-9);
    EXPECT_EQ(e.Motorista(), "00000012345678");
    EXPECT_EQ(Portas(e), "1:6/8 3:20/2");
    const auto linhas = NovasLinhas();
    EXPECT_TRUE(TemLinha(linhas, c.linha)) << c.linha;
    EXPECT_TRUE(TemLinha(linhas, Passo("DataHora = " + DateTimeToStr(c.dataHora))));
    // T2 accounts for one query. The changed record adds a second only if it has a GMT time to ask
    // with.
    EXPECT_EQ(consultas_.size(), c.gmt != 0 ? 2u : 1u);
    const bool erro = c.linha.find("Erro em") != std::string::npos;
    EXPECT_EQ(tela_.linhas.size(), erro ? 1u : 0u);
  }
}

TEST_F(EventoAPCTest, AnEventWithoutADateTakesTheContextsClock) {
  // A value other than kAgora shows that the time comes from the context's clock function.
  // DataHoraGMT() staying 0 is what tells such an event from a dated one.
  contexto_.Agora = [] { return 46000.25; };
  Registro r;
  r.horario = "0A141E0C0300";
  const auto lista = Decodificar(kPrefixo + r.Hexa());
  ASSERT_EQ(lista->GetCount(), 1);
  EXPECT_EQ(lista->GetItems(0)->DataHora(), 46000.25);
  EXPECT_EQ(lista->GetItems(0)->DataHoraGMT(), 0);
}

TEST_F(EventoAPCTest, AFailingLookUpCountsAsAFailedEncoding) {
  // The date in T1 is valid, so it is the query alone that raises. The GMT time is expected at 0
  // all the same, so the event does not pair a GMT time from the record with a local time from the
  // clock.
  contexto_.RetornaFusoServidor = [](const std::string&, TDateTime, int32_t, int32_t, uint8_t) -> int32_t {
    throw EInvalidOperation("AreaGMT ausente");
  };
  const auto lista = Decodificar(kPrefixo + kT1);
  ASSERT_EQ(lista->GetCount(), 1);
  EXPECT_EQ(lista->GetItems(0)->DataHora(), kAgora);
  EXPECT_EQ(lista->GetItems(0)->DataHoraGMT(), 0);
  EXPECT_EQ(lista->GetItems(0)->QtdePessoas(), 15);
  EXPECT_EQ(LinhasErro(),
            std::vector<std::string>{" |Erro em (Falha no Encode!) = (EInvalidOperation) : AreaGMT ausente"});
}

// The same raw value goes into both fields, which shows that longitude and latitude share one
// conversion: -raw x 5 / 3, rounded. For example, 600 gives -1000.
TEST_F(EventoAPCTest, Coordinates) {
  struct Caso {
    const char* bytes;
    int32_t micrograus;
  };
  const Caso casos[] = {
      {"01AAF0E0", -46633333},  // 27,980,000: 46 degrees 38'
      {"01AAF1E0", -46633760},  // 27,980,256
      {"00000000", 0},
      {"00000258", -1000},
      {"00000001", -2},
      {"FFFFFDA8", 1000},       // top bit set: negative, so the result is positive
      {"FFFFFFFF", 2},
      {"4CCCCCCD", -2147483648},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.bytes);
    Registro r;
    r.longitude = c.bytes;
    r.latitude = c.bytes;
    const auto lista = Decodificar(kPrefixo + r.Hexa());
    ASSERT_EQ(lista->GetCount(), 1);
    EXPECT_EQ(lista->GetItems(0)->Longitude(), c.micrograus);
    EXPECT_EQ(lista->GetItems(0)->Latitude(), c.micrograus);
    const auto linhas = NovasLinhas();
    // The trace shows the raw value as a signed number, so FFFFFDA8 is expected as -600 and not as
    // 4294966696.
    const std::string bruto = std::to_string(BytesParaInt(Bytes(c.bytes)));
    EXPECT_TRUE(TemLinha(linhas, Passo(Format("Longitude: [%s] <> [%d]", {bruto, c.micrograus}))));
    EXPECT_TRUE(TemLinha(linhas, Passo(Format("Latitude: [%s] <> [%d]", {bruto, c.micrograus}))));
  }
}

// The top two bits of the rule byte choose the rule: the upper one gives two bytes per door
// instead of one, the lower one doubles the counts. Bits 0 to 4 select doors 1 to 5, whose groups
// follow in that order. In a one-byte group the high nibble is the entry count and the low one the
// exit count: $12 under rule 1 gives 2/4.
TEST_F(EventoAPCTest, DoorRules) {
  struct Caso {
    const char* portas;  // rule byte and groups
    const char* regra;   // t, bytes per door, multiplier
    const char* contagens;
  };
  const Caso casos[] = {
      {"3F123456789A", "0 [Bytes por porta: 1/ Multiplicador: 1]", "1:1/2 2:3/4 3:5/6 4:7/8 5:9/10"},
      {"7F123456789A", "1 [Bytes por porta: 1/ Multiplicador: 2]", "1:2/4 2:6/8 3:10/12 4:14/16 5:18/20"},
      {"40", "1 [Bytes por porta: 1/ Multiplicador: 2]", ""},
      {"20", "0 [Bytes por porta: 1/ Multiplicador: 1]", ""},  // bit 5 has no door
      {"C503040A01", "3 [Bytes por porta: 2/ Multiplicador: 2]", "1:6/8 3:20/2"},
      {"850304FFFF", "2 [Bytes por porta: 2/ Multiplicador: 1]", "1:3/4 3:255/255"},
      {"053510", "0 [Bytes por porta: 1/ Multiplicador: 1]", "1:3/5 3:1/0"},
      {"D0FFFF", "3 [Bytes por porta: 2/ Multiplicador: 2]", "5:510/510"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.portas);
    Registro r;
    r.portas = c.portas;
    const auto lista = Decodificar(kPrefixo + r.Hexa() + kT2);
    ASSERT_EQ(lista->GetCount(), 2);
    EXPECT_EQ(Portas(*lista->GetItems(0)), c.contagens);
    // T2 has to decode the same whatever number of group bytes came before it.
    EXPECT_EQ(Portas(*lista->GetItems(1)), "1:3/5 3:1/0");
    EXPECT_TRUE(TemLinha(NovasLinhas(), Passo(std::string("Tipo regra: ") + c.regra)));
  }
}

// In the nine-byte rows whose eighth byte is 0, the first seven bytes are reversed and written in
// hex: 01 to 07 give 07060504030201. Shorter badges are text and lose blanks and control
// characters at both ends, so 00 41 42 00 0D gives AB.
TEST_F(EventoAPCTest, BadgesAreIdentifiedFromTheBytesAsReceived) {
  struct Caso {
    const char* cracha;
    std::string motorista;
  };
  const Caso casos[] = {
      {"010203040506070033", "07060504030201"},
      {"000102030405060033", "06050403020100"},  // a leading zero byte stays
      {"15A2B3C4D5E6070041", "07E6D5C4B3A215"},
      {"7856341200000000FF", "00000012345678"},
      {"0102030405060708FF", "00000000000000"},
      {"20414220", "AB"},                        // text: trimmed
      {"004142000D", "AB"},
      {"0102030405060708", ""},                  // eight bytes are text: all of it trimmed
      {"41420102", "AB"},
      {"", ""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.cracha);
    Registro r;
    r.cracha = c.cracha;
    const auto lista = Decodificar(kPrefixo + r.Hexa());
    ASSERT_EQ(lista->GetCount(), 1);
    EXPECT_EQ(lista->GetItems(0)->Motorista(), c.motorista);
    // The odometer follows the badge, so its worked value shows that the badge length was applied.
    EXPECT_EQ(lista->GetItems(0)->Hodometro(), 123456);
    const auto linhas = NovasLinhas();
    const std::string tamanho = std::to_string(std::string_view(c.cracha).size() / 2);
    EXPECT_TRUE(TemLinha(linhas, Passo("Tamanho Motorista = " + tamanho)));
    if (*c.cracha == '\0') {
      // rfind(text, 0) returns 0 just when the line starts with the text. An empty badge may write
      // neither the "Motorista =" nor the "Motorista :=" line; the size line starts with "Tamanho"
      // and does not match.
      for (const std::string& linha : linhas) EXPECT_NE(linha.rfind(Passo("Motorista "), 0), 0u) << linha;
      continue;
    }
    EXPECT_TRUE(TemLinha(linhas, Passo(std::string("Motorista = ") + c.cracha)));
    EXPECT_TRUE(TemLinha(linhas, Passo(std::string("Motorista := ") + c.cracha + " => " + c.motorista)));
  }
}

// A value that fills its type may turn negative: FFFFFFFE is -2 in the 32-bit hour meter, and
// eight FF bytes are -1 in the 64-bit odometer. Extra leading zeros do no harm, so the five bytes
// 00000000FF give 255.
TEST_F(EventoAPCTest, MetersOfAnyLength) {
  struct Caso {
    const char* hodometro;
    const char* horimetro;
    int64_t valorHodometro;
    int32_t valorHorimetro;
  };
  const Caso casos[] = {
      {"", "", 0, 0},
      {"01", "FF", 1, 255},
      {"7FFFFFFFFFFFFFFF", "FFFFFFFE", INT64_MAX, -2},  // a full-width hour meter with its top bit set
      {"FFFFFFFFFFFFFFFF", "00000000FF", -1, 255},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.hodometro);
    Registro r;
    r.hodometro = c.hodometro;
    r.horimetro = c.horimetro;
    const auto lista = Decodificar(kPrefixo + r.Hexa());
    ASSERT_EQ(lista->GetCount(), 1);
    EXPECT_EQ(lista->GetItems(0)->Hodometro(), c.valorHodometro);
    EXPECT_EQ(lista->GetItems(0)->Horimetro(), c.valorHorimetro);
    // The number of people comes right after the meters and would change if either length were
    // misapplied.
    EXPECT_EQ(lista->GetItems(0)->QtdePessoas(), 15);
  }
  EXPECT_TRUE(LinhasErro().empty());
}

}  // namespace
}  // namespace norvex
