/*
 * Turns the raw bytes of one statistics record into a TEstatisticoAVLS. Both decoders read through
 * TBytesRegistro, whose b() holds the bounds check for every read, so a cut record raises instead
 * of giving wrong values. The layouts pack 12-bit values into two bytes and use spare high nibbles
 * for further fields, so one byte can feed two setters. The date is read first, the other fields
 * follow in fixed steps, and Processado becomes true only at the end; an exception on the way is
 * logged and leaves it false.
 */
#include "editions/serial/uDecodificadorEstatisticos.h"

#include <cstdint>

#include "contracts/device/DBDispositivos_Intf.h"
#include "foundations/ConstantesQuadrel.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Win1252.h"

namespace norvex {

using namespace norvex::literals;
using contracts::device::TEstatisticoAVLS;

namespace {

// Message kind of a statistics record for the time-zone look-up.
constexpr uint8_t kTipoTelemetria = 3;

// The bytes of one record, read by 1-based position. A position past the
// end raises EConvertError: a cut record never reads what is not there.
class TBytesRegistro {
 public:
  explicit TBytesRegistro(std::string_view dados) : dados_(dados) {}

  // b(n): byte n.
  int b(size_t n) const {
    // Zero is refused too, since n - 1 on an unsigned n would wrap round to a huge index.
    if (n < 1 || n > dados_.size())
      throw EConvertError(Format("Registro de %d bytes sem o byte %d", {dados_.size(), n}));
    // The cast keeps bytes from $80 up positive where char is signed; otherwise $FF would be read
    // as -1 and spoil the shifts and sums.
    return static_cast<unsigned char>(dados_[n - 1]);
  }
  // hi(n): the high nibble of byte n.
  int hi(size_t n) const { return b(n) >> 4; }
  // Values assembled from high nibbles, the first one most significant.
  // Every read below happens in order, so an error names the first byte
  // missing.
  int hi2(size_t n1, size_t n2) const {
    // The first read gets its own statement because C++ leaves the order of the operands of +
    // open. Nibbles 3 and 7 give 3 * 16 + 7 = 55.
    const int alto = hi(n1);
    return alto * 16 + hi(n2);
  }
  int hi3(size_t n1, size_t n2, size_t n3) const {
    const int alto = hi(n1);
    const int meio = hi(n2);
    return alto * 256 + meio * 16 + hi(n3);
  }
  // w12(n): the low nibble of byte n and the whole byte n + 1.
  int w12(size_t n) const {
    // The high nibble of byte n is masked off because it may belong to another field: bytes $5A
    // $10 give 10 * 256 + 16 = 2576, and hi(n) still reads 5. The range is 0 to 4095.
    const int alto = b(n) & 0x0F;
    return alto * 256 + b(n + 1);
  }
  // w16(n): bytes n and n + 1, big-endian.
  int w16(size_t n) const {
    const int alto = b(n);
    return alto * 256 + b(n + 1);
  }
  // u32(n): bytes n to n + 3, big-endian, unsigned.
  uint32_t u32(size_t n) const {
    uint32_t valor = 0;
    for (size_t i = n; i < n + 4; ++i) valor = (valor << 8) | static_cast<uint32_t>(b(i));
    return valor;
  }
  // Bytes de to ate, all of them present.
  std::string_view Bytes(size_t de, size_t ate) const {
    // Reading the last byte serves only as the length check: substr would silently shorten the
    // view at the end of the data.
    b(ate);
    return dados_.substr(de - 1, ate - de + 1);
  }

 private:
  std::string_view dados_;
};

struct TEvento {
  int Identificador;
  int Quantidade;
  int Tempo;
};

// Taken as a braced list, so the fields are read in order.
void AdicionarEvento(TEstatisticoAVLS& registro, const TEvento& valores) {
  auto* evento = registro.GetEventos()->Add();
  evento->SetIdentificador(valores.Identificador);
  evento->SetQuantidade(valores.Quantidade);
  evento->SetTempo(valores.Tempo);
}

}  // namespace

std::unique_ptr<TEstatisticoAVLS> ProcessarPontoEstatisticoParcial(const TContextoDecodificador& Contexto,
                                                                   const std::string& NumeroSerie,
                                                                   std::string_view Dados, const std::string& Tipo) {
  auto Result = TEstatisticoAVLS::Create();
  // Moved on before each stage, so the catch can log which one failed; fields set up to then stay
  // in the returned record.
  std::string passo = "Validando Dia/ Hora";
  try {
    const TBytesRegistro r(Dados);
    // The low five bits are the hour; the top bit of the same byte is read below as Parcial. $8E
    // gives hour 14 and Parcial true.
    const int Hora = r.b(2) & 0x1F;
    const int Dia = r.b(3);
    const int Mes = r.b(4);
    const int Ano = 2000 + r.b(5);
    const int Minuto = r.b(6);
    const int Segundo = r.hi2(11, 13);
    // All three date bytes must be zero to end here, with a plain log line and no other field
    // filled. A date with only the month at zero goes on to the encoding step and fails there.
    if (Dia == 0 && Mes == 0 && Ano == 2000) {
      Contexto.Logger->Log(
          Format("ProcessarPontoEstatisticoParcial[%s] - Data do estátistico zerada."_ansi, {NumeroSerie}), false,
          "", stError);
      Result->SetProcessado(false);
      return Result;
    }

    passo = "Versao";
    Result->SetVersao(r.b(1) & 0x7F);
    Result->SetParcial((r.b(2) & 0x80) != 0);
    Result->SetIDPacote(r.hi2(57, 60));

    passo = Format("EncodeDate(Ano[%d], Mes[%d], Dia[%d]) + EncodeTime(Hora[%d], Minuto[%d], Segundo[%d], 0)",
                   {Ano, Mes, Dia, Hora, Minuto, Segundo});
    Result->SetDataHoraGMT(DataHoraDispositivo(Ano, Mes, Dia, Hora, Minuto, Segundo));

    passo = "HodometroAcumulado";
    Result->SetHodometroAcumulado(r.u32(7));
    Result->SetTempoMovimento(r.w12(18));
    Result->SetVelocidadeMaxima(r.b(31));

    passo = "Inserir Faixas de Giro";
    auto* giro = Result->GetTempoFaixaGiro();
    giro->SetTempoFaixaGiro1(r.w12(32));
    giro->SetTempoFaixaGiro2(r.w12(34));
    giro->SetTempoFaixaGiro3(r.w12(36));
    giro->SetTempoFaixaGiro4(r.w12(38));
    giro->SetTempoFaixaGiro5(r.w12(40));

    passo = "Inserir Faixas de Velocidade";
    auto* velocidade = Result->GetTempoFaixaVelocidade();
    velocidade->SetTempoFaixaVelocidade1(r.w12(42));
    velocidade->SetTempoFaixaVelocidade2(r.w12(44));
    velocidade->SetTempoFaixaVelocidade3(r.w12(46));
    velocidade->SetTempoFaixaVelocidade4(r.w12(48));
    velocidade->SetTempoFaixaVelocidade5(r.w12(50));
    velocidade->SetTempoFaixaVelocidade6(r.w12(52));
    Result->SetQtdeFreioPe(r.b(55));

    passo = "Inserir Eventos";
    AdicionarEvento(*Result, {46, 0, r.w12(11)});
    AdicionarEvento(*Result, {48, 0, r.w12(13)});
    AdicionarEvento(*Result, {16, r.b(15), r.w12(16)});
    AdicionarEvento(*Result, {38, r.b(20), r.w12(21)});
    AdicionarEvento(*Result, {40, r.b(23), r.w12(24)});
    AdicionarEvento(*Result, {52, r.b(26), 0});
    AdicionarEvento(*Result, {54, r.b(27), 0});
    AdicionarEvento(*Result, {50, r.b(28), r.w12(29)});
    AdicionarEvento(*Result, {36, r.b(54), 0});
    AdicionarEvento(*Result, {28, r.b(56), r.w12(57)});
    AdicionarEvento(*Result, {30, r.b(59), r.w12(60)});
    AdicionarEvento(*Result, {14, r.b(62), r.w12(63)});
    // The spare high nibbles of the 12-bit fields carry these values.
    AdicionarEvento(*Result, {42, r.hi2(16, 18), r.hi3(21, 24, 29)});
    // The count comes from the high nibbles of bytes 32 and 34 (0 to 255), the time from those of
    // 36, 38 and 40 (0 to 4095): nibbles 1, 2, 3 give 256 + 32 + 3 = 291.
    AdicionarEvento(*Result, {44, r.hi2(32, 34), r.hi3(36, 38, 40)});
    AdicionarEvento(*Result, {18, r.hi2(42, 44), r.hi3(46, 48, 50)});
    AdicionarEvento(*Result, {56, r.b(75), r.w12(76)});
    // This reads byte 80, the last of a record without position, so a shorter one fails here at
    // the latest.
    AdicionarEvento(*Result, {60, r.b(78), r.w12(79)});

    passo = "Tipo e Motorista";
    Result->SetTipo(r.b(65));
    // Nine bytes, so both binary badge forms can match: byte 73 is the one tested for zero, byte
    // 74 the one tested for $FF.
    Result->SetMotorista(IdentificarCracha(r.Bytes(66, 74)));

    if (Tipo == "03") {
      passo = "Tipo = " + Tipo;
      // The cast gives the top bit back its meaning as sign: $FFFFFFFD is -3, which becomes 5
      // microdegrees.
      Result->SetLongitude(CoordenadaParaMicrograus(static_cast<int32_t>(r.u32(81))));
      Result->SetLatitude(CoordenadaParaMicrograus(static_cast<int32_t>(r.u32(85))));
      passo = "RetornaFusoServidor";
      // The position must be stored before this step, because the look-up takes latitude and
      // longitude back from the record.
      const TDateTime gmt = Result->DataHoraGMT();
      Result->SetDataHora(IncHour(
          gmt, Contexto.RetornaFusoServidor(NumeroSerie, gmt, Result->Latitude(), Result->Longitude(), kTipoTelemetria)));
    }
    Result->SetProcessado(true);
  } catch (const std::exception& e) {
    Contexto.Logger->LogErro(&e, "ProcessarPontoEstatisticoParcial[" + NumeroSerie + "]: " + passo, true);
    Result->SetProcessado(false);
  }
  return Result;
}

std::unique_ptr<TEstatisticoAVLS> ProcessarPontoEstatistico(const TContextoDecodificador& Contexto,
                                                            const std::string& NumeroSerie, std::string_view Dados) {
  // The date bytes are read before the record exists: a record too short
  // for them reaches the caller.
  const TBytesRegistro r(Dados);
  const int Hora = r.b(1) & 0x1F;
  const int Dia = r.b(2);
  const int Mes = r.b(3);
  const int Ano = 2000 + r.b(4);
  // Minutes have no byte of their own in this layout: high nibbles 3 and 11 give 3 * 16 + 11 = 59.
  const int Minuto = r.hi2(15, 17);
  const int Segundo = r.hi2(10, 12);

  auto Result = TEstatisticoAVLS::Create();
  try {
    // Unlike the partial decoder, this one goes on after a zero date and skips only the two dates;
    // the other fields are filled and Processado ends false.
    const bool zerada = Dia == 0 && Mes == 0 && Ano == 2000;
    if (zerada) {
      Contexto.Logger->Log(Format("ProcessarPontoEstatistico[%s] - Data do estátistico zerada."_ansi, {NumeroSerie}),
                           false, "", stError);
    } else {
      const TDateTime gmt = DataHoraDispositivo(Ano, Mes, Dia, Hora, Minuto, Segundo);
      Result->SetDataHoraGMT(gmt);
      // This layout has no position: the look-up is made at latitude and longitude 0.
      Result->SetDataHora(IncHour(gmt, Contexto.RetornaFusoServidor(NumeroSerie, gmt, 0, 0, kTipoTelemetria)));
    }

    Result->SetIntervalo(r.b(5));
    Result->SetHodometroAcumulado(r.u32(6));
    Result->SetTempoMovimento(r.w12(17));
    Result->SetVelocidadeMaxima(r.b(30));
    auto* giro = Result->GetTempoFaixaGiro();
    giro->SetTempoFaixaGiro1(r.w12(31));
    giro->SetTempoFaixaGiro2(r.w12(33));
    giro->SetTempoFaixaGiro3(r.w12(35));
    giro->SetTempoFaixaGiro4(r.w12(37));
    giro->SetTempoFaixaGiro5(r.w12(39));
    auto* velocidade = Result->GetTempoFaixaVelocidade();
    velocidade->SetTempoFaixaVelocidade1(r.w12(41));
    velocidade->SetTempoFaixaVelocidade2(r.w12(43));
    velocidade->SetTempoFaixaVelocidade3(r.w12(45));
    velocidade->SetTempoFaixaVelocidade4(r.w12(47));
    velocidade->SetTempoFaixaVelocidade5(r.w12(49));
    // Two whole bytes, so up to 65535, where the partial layout holds 12 bits, up to 4095. The
    // times of events 28, 30 and 14 differ in the same way.
    velocidade->SetTempoFaixaVelocidade6(r.w16(51));
    Result->SetQtdeFreioPe(r.b(54));

    AdicionarEvento(*Result, {46, 0, r.w16(10)});
    AdicionarEvento(*Result, {48, 0, r.w16(12)});
    AdicionarEvento(*Result, {16, r.b(14), r.w12(15)});
    AdicionarEvento(*Result, {38, r.b(19), r.w12(20)});
    AdicionarEvento(*Result, {40, r.b(22), r.w12(23)});
    AdicionarEvento(*Result, {52, r.b(25), 0});
    AdicionarEvento(*Result, {54, r.b(26), 0});
    AdicionarEvento(*Result, {50, r.b(27), r.w12(28)});
    AdicionarEvento(*Result, {36, r.b(53), 0});
    AdicionarEvento(*Result, {28, r.b(55), r.w16(56)});
    AdicionarEvento(*Result, {30, r.b(58), r.w16(59)});
    AdicionarEvento(*Result, {14, r.b(61), r.w16(62)});
    // Event 42's count shares its nibbles with Minuto.
    AdicionarEvento(*Result, {42, r.hi2(15, 17), r.hi3(20, 23, 28)});
    AdicionarEvento(*Result, {44, r.hi2(31, 33), r.hi3(35, 37, 39)});
    AdicionarEvento(*Result, {18, r.hi2(41, 43), r.hi3(45, 47, 49)});

    Result->SetProcessado(!zerada);
  } catch (const std::exception& e) {
    Contexto.Logger->LogErro(&e, "ProcessarPontoEstatistico", true);
    Result->SetProcessado(false);
  }
  return Result;
}

}  // namespace norvex
