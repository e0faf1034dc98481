/*
 * Decodes one alarm-list packet into a Lista_AlarmesV2. The header type is read once, to learn
 * whether the records carry an extra field; the records are then taken one after another from the
 * front of a shrinking copy, each through a LeitorPacote of its own. Fields have no tags, so the
 * order of the reads is the record format and cannot be changed freely. The text of each step is
 * kept as it goes, and a failure empties the list and logs the last step with the whole packet in
 * hex.
 */
#include "editions/common/uDecodificadorAlarmes.h"

#include "contracts/device/DBDispositivos_Intf.h"
#include "foundations/ConstantesQuadrel.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "platform/Win1252.h"

namespace norvex {

using namespace norvex::literals;
using contracts::device::Lista_AlarmesV2;
using contracts::device::TAlarmesV2;

namespace {

constexpr uint8_t kTipoMensagemAlarme = 5;

// Reads the fields of one alarm-list packet from a 1-based position, each
// read moving the position on by the field's width. A field with fewer bytes
// left is read from those that are there; one with none left is an error.
class LeitorPacote {
 public:
  // Keeps a reference, not a copy: the string must outlive the reader and stay unchanged while it
  // reads. The record loop shortens mensagem only after the last read of its reader.
  explicit LeitorPacote(const std::string& dados) : dados_(dados) {}

  void Posicionar(size_t posicao) { posicao_ = posicao; }

  // The bytes of the next field, without moving on.
  std::string Espiar(size_t largura) const {
    // After a short field the position can lie well past the end, where substr would throw
    // std::out_of_range. A peek there is empty, and the error is left to the read that follows.
    if (posicao_ > dados_.size()) return {};
    return dados_.substr(posicao_ - 1, largura);
  }
  std::string Bytes(size_t largura) {
    if (posicao_ > dados_.size())
      throw EConvertError(Format("Pacote sem bytes para o campo na posição %d"_ansi, {static_cast<int64_t>(posicao_)}));
    std::string campo = dados_.substr(posicao_ - 1, largura);
    // Moves by the full width even when fewer bytes were there. With 3 bytes and a width of 4 from
    // position 1, the position becomes 5 and the next read raises.
    posicao_ += largura;
    return campo;
  }
  int32_t Inteiro(size_t largura) { return BytesParaInt(Bytes(largura)); }
  int64_t Inteiro64(size_t largura) { return BytesParaInt64(Bytes(largura)); }

 private:
  const std::string& dados_;
  size_t posicao_ = 1;
};

}  // namespace

std::unique_ptr<Lista_AlarmesV2> ProcessarAlarmeV2(const TContextoDecodificador& Contexto,
                                                   const std::string& NumeroSerie, std::string_view Pacote) {
  TNorvexLogger& logger = *Contexto.Logger;
  // The last step's text, for the error line: its whole line is only
  // written out when its level keeps it or an error names it.
  std::string ultimo;
  bool houvePasso = false;
  auto linha = [&](const std::string& texto) { return Format("ProcessarAlarmeV2[%s].%s", {NumeroSerie, texto}); };
  auto traco = [&](const std::string& texto, TLogLevel nivel = stDebug) {
    // Kept before the level is checked, so that an error can name a step whose own line was
    // dropped.
    ultimo.assign(texto);
    houvePasso = true;
    if (!logger.Descarta(nivel)) logger.Log(linha(texto), false, {}, nivel);
  };

  logger.IniciarRotina("ProcessarAlarmeV2", false, true, stWarning);
  std::unique_ptr<Lista_AlarmesV2> lista;
  // Taken from the packet as received; mensagem loses its front with each record and could not
  // show the whole in the error line.
  const std::string hexaCompleto = BytesParaHexa(Pacote);
  try {
    traco("Criando Result");
    lista = Lista_AlarmesV2::Create();
    traco("Cabecalho");
    const std::string pacote(Pacote);
    LeitorPacote cabecalho(pacote);
    cabecalho.Posicionar(2);
    const int32_t tipoCabecalho = cabecalho.Inteiro(1);
    // These two types put two more bytes, Sincronizador_Evento, after the serial of each record.
    // TThreadSerialComum::ProcessarAlarme prefixes its data with type 0x67, which is 103, so
    // finished downloads are read with that field.
    const bool comSincronizador = tipoCabecalho == 103 || tipoCabecalho == 104;
    // A packet of 2 to 4 bytes has no records and gives an empty list without an error; a shorter
    // one has already raised at the type byte.
    std::string mensagem = pacote.substr(std::min<size_t>(4, pacote.size()));
    traco(Format("Length = %d -  Mensagem = %s", {static_cast<int64_t>(mensagem.size()), BytesParaHexa(mensagem)}));

    while (!mensagem.empty()) {
      traco("Result.Add");
      TAlarmesV2& alarme = *lista->Add();
      LeitorPacote leitor(mensagem);
      // Byte 1 of the record is skipped. Byte 2 is the length that finds the next record at the
      // end of the loop.
      leitor.Posicionar(2);

      const int32_t tamanho = leitor.Inteiro(1);
      traco("TamanhoMensagem :=" + IntToStr(tamanho));
      alarme.SetSerial_Sincronizacao(leitor.Inteiro(2));
      traco("Serial_Sincronizacao := " + IntToStr(alarme.Serial_Sincronizacao()), stWarning);
      if (comSincronizador) {
        alarme.SetSincronizador_Evento(leitor.Inteiro(2));
        traco("Sincronizador_Evento := " + IntToStr(alarme.Sincronizador_Evento()), stWarning);
      }
      const int32_t hora = leitor.Inteiro(1);
      traco("Hora := " + IntToStr(hora));
      const int32_t minuto = leitor.Inteiro(1);
      traco("Minuto := " + IntToStr(minuto));
      const int32_t segundo = leitor.Inteiro(1);
      traco("Segundo := " + IntToStr(segundo));
      const int32_t dia = leitor.Inteiro(1);
      traco("Dia := " + IntToStr(dia));
      const int32_t mes = leitor.Inteiro(1);
      traco("Mes := " + IntToStr(mes));
      const int32_t anoByte = leitor.Inteiro(1);
      // The byte counts from 2000, so 24 gives 2024. A byte of 0 means no date: DataHoraGMT is
      // then not set.
      const int32_t ano = anoByte + 2000;
      traco("Ano := " + IntToStr(ano));

      // The coordinates are decoded before the date is resolved because the time-zone look-up
      // takes them.
      const std::string bytesLongitude = leitor.Bytes(4);
      traco("Longitude := " + BytesParaHexa(bytesLongitude));
      const int32_t longitudeBruta = BytesParaInt(bytesLongitude);
      alarme.SetLongitude(CoordenadaParaMicrograus(longitudeBruta));
      traco(Format("Longitude: [%d] <> [%d]", {longitudeBruta, alarme.Longitude()}));
      const std::string bytesLatitude = leitor.Bytes(4);
      traco("Latitude := " + BytesParaHexa(bytesLatitude));
      const int32_t latitudeBruta = BytesParaInt(bytesLatitude);
      alarme.SetLatitude(CoordenadaParaMicrograus(latitudeBruta));
      traco(Format("Latitude [%d] <> [%d]", {latitudeBruta, alarme.Latitude()}));

      if (anoByte >= 1) {
        traco("Encode DataHora");
        // A date that cannot be encoded or a failed look-up costs only the local time, not the
        // record or the list. When the look-up is what fails, DataHoraGMT is already set and
        // stays.
        try {
          const TDateTime gmt = DataHoraDispositivo(ano, mes, dia, hora, minuto, segundo);
          alarme.SetDataHoraGMT(gmt);
          const int32_t fuso = Contexto.RetornaFusoServidor(NumeroSerie, gmt, alarme.Latitude(), alarme.Longitude(),
                                                            kTipoMensagemAlarme);
          alarme.SetDataHora(IncHour(gmt, fuso));
        } catch (const std::exception&) {
          alarme.SetDataHora(Contexto.Agora());
        }
      } else {
        traco("Alarme.DataHora := Now");
        alarme.SetDataHora(Contexto.Agora());
      }
      traco("Alarme.DataHora=" + DateTimeToStr(alarme.DataHora()), stWarning);

      // Espiar lets the trace show the raw byte before the read, so if the read raises, the error
      // line names this field and not the one before.
      traco("Velocidade := " + BytesParaHexa(leitor.Espiar(1)));
      alarme.SetVelocidade(leitor.Inteiro(1));
      traco("Nivel_Celular := " + BytesParaHexa(leitor.Espiar(1)));
      alarme.SetNivel_Celular(leitor.Inteiro(1));
      traco("Precisao_GPS := " + BytesParaHexa(leitor.Espiar(1)));
      alarme.SetPrecisao_GPS(leitor.Inteiro(1));
      traco("Evento := " + BytesParaHexa(leitor.Espiar(1)), stWarning);
      alarme.SetEvento(leitor.Inteiro(1));

      traco("Tamanho Motorista := " + BytesParaHexa(leitor.Espiar(1)));
      // The driver, Hodometro and Horimetro fields each have a length byte followed by that many
      // bytes. A length of 4 takes five bytes in all; a length of 0 takes one and leaves the field
      // unset.
      const int32_t tamanhoMotorista = leitor.Inteiro(1);
      if (tamanhoMotorista >= 1) {
        const std::string cracha = leitor.Bytes(static_cast<size_t>(tamanhoMotorista));
        traco("IdentificarCracha: " + BytesParaHexa(cracha));
        const std::string motorista = IdentificarCrachaRecebido(cracha);
        alarme.SetMotorista(motorista);
        traco("Motorista := " + BytesParaHexa(cracha) + " => " + motorista);
      } else {
        traco("Motorista - Tamanho + 1");
      }

      traco("Tamanho Hodometro := " + BytesParaHexa(leitor.Espiar(1)));
      const int32_t tamanhoHodometro = leitor.Inteiro(1);
      if (tamanhoHodometro >= 1) {
        alarme.SetHodometro(IntToStr(leitor.Inteiro64(static_cast<size_t>(tamanhoHodometro))));
        traco("Hodometro := " + alarme.Hodometro());
      } else {
        traco("Hodometro - Tamanho + 1");
      }

      traco("Tamanho Horimetro := " + BytesParaHexa(leitor.Espiar(1)));
      const int32_t tamanhoHorimetro = leitor.Inteiro(1);
      if (tamanhoHorimetro >= 1) {
        alarme.SetHorimetro(IntToStr(leitor.Inteiro(static_cast<size_t>(tamanhoHorimetro))));
        traco("Horimetro := " + BytesParaHexa(alarme.Horimetro()));
      } else {
        traco("Horimetro - Tamanho + 1");
      }

      traco("Vetor de Eventos Dinamicos := " + BytesParaHexa(leitor.Espiar(1)));
      const int32_t quantidade = leitor.Inteiro(1);
      // Each entry is a width byte and a value of that width, stored as decimal text: the bytes 01
      // 07 add "7".
      for (int32_t i = 0; i < quantidade; ++i) {
        const int32_t largura = leitor.Inteiro(1);
        const std::string valor = IntToStr(leitor.Inteiro(static_cast<size_t>(largura)));
        traco("Informacoes Dinamicas := " + BytesParaHexa(valor));
        alarme.GetInformacoes_Dinamicas()->Add(valor);
      }

      traco("Fim de processamento");
      // The record's stated length, not the bytes read, decides where the next one starts. It
      // leaves out the first two bytes, so 40 removes 42, and a length of 0 still removes two,
      // which keeps the loop moving.
      mensagem.erase(0, std::min(mensagem.size(), static_cast<size_t>(tamanho) + 2));
      traco(Format("Length = %d -  Copy Mensagem = %s",
                   {static_cast<int64_t>(mensagem.size()), BytesParaHexa(mensagem)}));
    }
  } catch (const std::exception& e) {
    // Records decoded before the failing one are dropped too, as is the half-filled entry added at
    // the start of the turn.
    if (lista) lista->Clear();
    logger.LogErro(&e, Format("%s [%s]", {houvePasso ? linha(ultimo) : std::string(), hexaCompleto}));
  }
  logger.FinalizarRotina(false, stDebug);
  // Null here means the failure came before the list existed. Callers use the result without a
  // null check, as ProcessarAlarme does.
  if (!lista) lista = Lista_AlarmesV2::Create();
  return lista;
}

}  // namespace norvex
