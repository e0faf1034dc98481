#include "editions/apc/uDecodificadorEventosAPC.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "contracts/device/DBDispositivos_Intf.h"
#include "foundations/ConstantesQuadrel.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "platform/Win1252.h"

namespace norvex {

using namespace norvex::literals;
using contracts::device::ListaAPCEventos;
using contracts::device::TAPCEventos;

namespace {

// Message kind of an event for the time-zone look-up.
constexpr uint8_t kTipoAPC = 7;
constexpr int kPortas = 5;

// Reads the fields of the event data one after the other, from a 0-based
// position. A field with no byte left raises EConvertError; a field that
// runs partly past the end is the bytes that remain; a skip never raises.
class TCursor {
 public:
  TCursor(std::string_view dados, size_t posicao) : dados_(dados), posicao_(posicao) {}

  // The next (up to) `tamanho` bytes, without moving on.
  std::string_view Espiar(size_t tamanho) const {
    if (posicao_ >= dados_.size()) return {};
    return dados_.substr(posicao_, tamanho);
  }
  // The next field of `tamanho` (1 or more) bytes.
  std::string_view Campo(size_t tamanho) {
    if (posicao_ >= dados_.size())
      throw EConvertError(Format("Campo de %d byte(s) na posição %d além do fim dos dados (%d bytes)"_ansi,
                                 {tamanho, posicao_ + 1, dados_.size()}));
    const std::string_view campo = dados_.substr(posicao_, tamanho);
    posicao_ += campo.size();
    return campo;
  }
  int32_t Int(size_t tamanho) { return BytesParaInt(Campo(tamanho)); }
  int64_t Int64(size_t tamanho) { return BytesParaInt64(Campo(tamanho)); }
  void Pular(size_t tamanho) { posicao_ += tamanho; }

 private:
  std::string_view dados_;
  size_t posicao_;
};

class TDecodificadorAPC {
 public:
  TDecodificadorAPC(const TContextoDecodificador& contexto, const std::string& numeroSerie)
      : contexto_(contexto), logger_(*contexto.Logger), numeroSerie_(numeroSerie) {}

  std::unique_ptr<ListaAPCEventos> Decodificar(std::string_view dados);

 private:
  // One step line: written at debug level, file only, and kept for the
  // error line.
  void Passo(const std::string& texto) {
    restoPendente_.reset();
    passo_ = TextoPasso(texto);
    logger_.Log(passo_, false, "", stDebug);
  }
  // The data from the 0-based position `inicio` on. Its hex grows with the
  // data left, once per record: below debug level nobody reads the line, so
  // the text is only made if the error line needs it as its step.
  void LogResto(std::string_view dados, size_t inicio) {
    const std::string_view resto = inicio < dados.size() ? dados.substr(inicio) : std::string_view();
    if (logger_.LogLevel() < stDebug) {
      restoPendente_ = resto;
      return;
    }
    Passo(TextoResto(resto));
  }
  std::string TextoPasso(const std::string& texto) const {
    return Format("ProcessarEventoAPC[%s].%s", {numeroSerie_, texto});
  }
  static std::string TextoResto(std::string_view resto) {
    return Format("Length = %s -  Mensagem = %s", {IntToStr(static_cast<int64_t>(resto.size())), BytesParaHexa(resto)});
  }
  // The last step, for the error line.
  const std::string& PassoAtual() {
    if (restoPendente_) {
      passo_ = TextoPasso(TextoResto(*restoPendente_));
      restoPendente_.reset();
    }
    return passo_;
  }
  int32_t Coordenada(TCursor& cursor, const char* nome, const char* formatoValor);
  void DataHora(TAPCEventos& evento, int ano, int mes, int dia, int hora, int minuto, int segundo);
  void Motorista(TAPCEventos& evento, TCursor& cursor);
  void Portas(TAPCEventos& evento, TCursor& cursor);
  // Decodes the record that starts at the 0-based position `inicio` of the
  // data into `evento`; answers where the next record starts.
  size_t Registro(TAPCEventos& evento, std::string_view dados, size_t inicio);

  const TContextoDecodificador& contexto_;
  TNorvexLogger& logger_;
  const std::string& numeroSerie_;
  std::string passo_;
  std::optional<std::string_view> restoPendente_;  // a step not yet made into text
};

int32_t TDecodificadorAPC::Coordenada(TCursor& cursor, const char* nome, const char* formatoValor) {
  Passo(Format("%s = %s", {nome, BytesParaHexa(cursor.Espiar(4))}));
  const int32_t bruto = cursor.Int(4);
  const int32_t micrograus = CoordenadaParaMicrograus(bruto);
  Passo(Format(formatoValor, {bruto, micrograus}));
  return micrograus;
}

void TDecodificadorAPC::DataHora(TAPCEventos& evento, int ano, int mes, int dia, int hora, int minuto, int segundo) {
  if (ano > 2000) {
    try {
      const TDateTime gmt = DataHoraDispositivo(ano, mes, dia, hora, minuto, segundo);
      const int32_t fuso =
          contexto_.RetornaFusoServidor(numeroSerie_, gmt, evento.Latitude(), evento.Longitude(), kTipoAPC);
      evento.SetDataHoraGMT(gmt);
      evento.SetDataHora(IncHour(gmt, fuso));
      Passo(Format("Encode DataHora = %s", {DateTimeToStr(evento.DataHora())}));
    } catch (const std::exception& e) {
      logger_.LogErro(&e, "Falha no Encode!", true);
      evento.SetDataHora(contexto_.Agora());
      evento.SetDataHoraGMT(0);
    }
  } else {
    Passo("Setando Now como data hora!");
    evento.SetDataHora(contexto_.Agora());
  }
  Passo(Format("DataHora = %s", {DateTimeToStr(evento.DataHora())}));
}

void TDecodificadorAPC::Motorista(TAPCEventos& evento, TCursor& cursor) {
  const int32_t tamanho = cursor.Int(1);
  Passo(Format("Tamanho Motorista = %d", {tamanho}));
  if (tamanho <= 0) return;
  const std::string_view cracha = cursor.Campo(static_cast<size_t>(tamanho));
  const std::string hexa = BytesParaHexa(cracha);
  Passo("Motorista = " + hexa);
  evento.SetMotorista(IdentificarCrachaRecebido(cracha));
  Passo("Motorista := " + hexa + " => " + evento.Motorista());
}

void TDecodificadorAPC::Portas(TAPCEventos& evento, TCursor& cursor) {
  // Bits 7-6: the rule type; bits 4-0: doors 5 to 1 (bit 5 has no door).
  const int32_t regra = cursor.Int(1);
  const int tipo = regra >> 6;
  const int bytesPorPorta = (tipo & 2) != 0 ? 2 : 1;
  const int multiplicador = (tipo & 1) != 0 ? 2 : 1;
  Passo(Format("Tipo regra: %d [Bytes por porta: %d/ Multiplicador: %d]", {tipo, bytesPorPorta, multiplicador}));
  for (int porta = 1; porta <= kPortas; ++porta) {
    if ((regra & (1 << (porta - 1))) == 0) continue;
    auto* info = evento.GetInformacoes_Dinamicas()->Add();
    info->SetPorta(IntToStr(porta));
    const int32_t valor = cursor.Int(static_cast<size_t>(bytesPorPorta));
    const int metade = bytesPorPorta == 1 ? 4 : 8;
    const int mascara = (1 << metade) - 1;
    info->SetQtdeEntrada(((valor >> metade) & mascara) * multiplicador);
    info->SetQtdeSaida((valor & mascara) * multiplicador);
    Passo(Format("Porta: %s [Entrada: %d/ Saída: %d]"_ansi, {info->Porta(), info->QtdeEntrada(), info->QtdeSaida()}));
  }
}

size_t TDecodificadorAPC::Registro(TAPCEventos& evento, std::string_view dados, size_t inicio) {
  TCursor cursor(dados, inicio + 1);
  const int32_t tamanho = cursor.Int(1);
  Passo(Format("TamanhoMensagem = %d", {tamanho}));
  evento.SetSerial_Sincronizacao(cursor.Int(2));
  Passo(Format("Serial_Sincronizacao = %d", {evento.Serial_Sincronizacao()}));
  cursor.Pular(2);

  const int hora = cursor.Int(1);
  Passo(Format("Hora = %d", {hora}));
  const int minuto = cursor.Int(1);
  Passo(Format("Minuto = %d", {minuto}));
  const int segundo = cursor.Int(1);
  Passo(Format("Segundo = %d", {segundo}));
  const int dia = cursor.Int(1);
  Passo(Format("Dia = %d", {dia}));
  const int mes = cursor.Int(1);
  Passo(Format("Mes = %d", {mes}));
  const int ano = cursor.Int(1) + 2000;
  Passo(Format("Ano = %d", {ano}));

  evento.SetLongitude(Coordenada(cursor, "Longitude", "Longitude: [%d] <> [%d]"));
  evento.SetLatitude(Coordenada(cursor, "Latitude", "Latitude: [%d] <> [%d]"));
  DataHora(evento, ano, mes, dia, hora, minuto, segundo);
  cursor.Pular(4);

  Motorista(evento, cursor);

  const int32_t tamanhoHodometro = cursor.Int(1);
  Passo(Format("Tamanho Hodômetro = %d"_ansi, {tamanhoHodometro}));
  if (tamanhoHodometro > 0) {
    evento.SetHodometro(cursor.Int64(static_cast<size_t>(tamanhoHodometro)));
    Passo(Format("Hodômetro = %d"_ansi, {evento.Hodometro()}));
  }
  const int32_t tamanhoHorimetro = cursor.Int(1);
  Passo(Format("Tamanho Horímetro = %d"_ansi, {tamanhoHorimetro}));
  if (tamanhoHorimetro > 0) {
    evento.SetHorimetro(cursor.Int(static_cast<size_t>(tamanhoHorimetro)));
    Passo(Format("Horímetro = %d"_ansi, {evento.Horimetro()}));
  }

  evento.SetQtdePessoas(cursor.Int(2));
  Passo(Format("QtdePessoas = %d", {evento.QtdePessoas()}));
  Portas(evento, cursor);

  // The size byte alone finds the next record, whatever the fields took.
  return inicio + static_cast<size_t>(tamanho) + 2;
}

std::unique_ptr<ListaAPCEventos> TDecodificadorAPC::Decodificar(std::string_view dados) {
  auto Result = ListaAPCEventos::Create();
  const std::string hexaRecebido = BytesParaHexa(dados);
  bool emCurso = false;
  try {
    TCursor cabecalho(dados, 1);
    Passo(Format("Cabecalho: %d", {cabecalho.Int(1)}));
    // The records start after "[", the header byte and two bytes not read.
    size_t inicio = 4;
    LogResto(dados, inicio);
    while (inicio < dados.size()) {
      TAPCEventos* evento = Result->Add();
      emCurso = true;
      inicio = Registro(*evento, dados, inicio);
      emCurso = false;
      LogResto(dados, inicio);
    }
  } catch (const std::exception& e) {
    // The record that failed is left out; the ones before it stay.
    if (emCurso) Result->Delete(Result->GetCount() - 1);
    logger_.LogErro(&e, Format("%s [%s]", {PassoAtual(), hexaRecebido}), true);
  }
  return Result;
}

}  // namespace

std::unique_ptr<ListaAPCEventos> ProcessarEventoAPC(const TContextoDecodificador& Contexto,
                                                    const std::string& NumeroSerie, std::string_view Dados) {
  TNorvexLogger& logger = *Contexto.Logger;
  logger.IniciarRotina("ProcessarEventoAPC", false, true, stWarning);
  std::unique_ptr<ListaAPCEventos> Result;
  try {
    Result = TDecodificadorAPC(Contexto, NumeroSerie).Decodificar(Dados);
  } catch (...) {
    logger.FinalizarRotina(false, stDebug);
    throw;
  }
  logger.FinalizarRotina(false, stDebug);
  return Result;
}

}  // namespace norvex
