/*
 * Turns a received message into one call on the controller or on a handler of the subclass.
 * ProcessarRespostaComando picks the handler by function name; the handler parses the body, reads
 * its members through the corpo readers or LerObjeto, and passes them on. Nothing is kept between
 * messages here. A missing controller, body or contract object raises an exception, which leaves
 * the handler except in ReceberComandos, where it is logged.
 */
#include "controller/uProcessarSolicitacoesPeriferico.h"

#include <cmath>
#include <limits>
#include <memory>

#include "contracts/device/DBDispositivos_Intf.h"
#include "contracts/device/TipoGeoReferenciamento_Intf.h"
#include "controller/DataModuleControleDispositivo.h"
#include "messaging/uTradutorMQ.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Win1252.h"

namespace norvex {

using namespace norvex::literals;
using contracts::device::ListaComandoDispositivo;
using contracts::device::ListaVeiculoCRC;
using contracts::device::TDadosMensagem;
using contracts::device::TGMT;

namespace corpo {

std::string LerTexto(const json::Value& Objeto, std::string_view Nome) { return json::ReadString(Objeto, Nome); }

int32_t LerInteiro(const json::Value& Objeto, std::string_view Nome) {
  const json::Value* membro = json::Member(Objeto, Nome);
  if (membro == nullptr) return 0;
  if (!membro->is_number()) json::ThrowInvalidCast();
  // The default rounding mode: to nearest, ties to even.
  const double valor = std::nearbyint(membro->get<double>());
  // The test is on the rounded value: 2147483647.4 passes as 2147483647, while 2147483647.5 rounds
  // to 2147483648 and raises. Written as a negated range, it also rejects NaN, and it must precede
  // the cast, which is undefined outside the range.
  if (!(valor >= std::numeric_limits<int32_t>::min() && valor <= std::numeric_limits<int32_t>::max()))
    throw EConvertError(Format("'%s' is not a valid integer value", {json::FormatNumber(membro->get<double>())}));
  return static_cast<int32_t>(valor);
}

bool LerBooleano(const json::Value& Objeto, std::string_view Nome) {
  const json::Value* membro = json::Member(Objeto, Nome);
  if (membro == nullptr) return false;
  if (!membro->is_boolean()) json::ThrowInvalidCast();
  return membro->get<bool>();
}

}  // namespace corpo

namespace {

// Returns a shared pointer, so the controller stays alive for the whole expression that calls it,
// even if DMPrincipal is replaced meanwhile.
std::shared_ptr<TDMControleDispositivo> Controle() {
  std::shared_ptr<TDMControleDispositivo> controle = DMPrincipal();
  if (!controle) throw EInvalidOperation("DMPrincipal ausente");
  return controle;
}

// The member that carries a contract object, converted to T.
template <class T>
std::unique_ptr<T> LerObjeto(const json::Value& Objeto, std::string_view Nome) {
  // Unlike the scalar readers, an absent member is an error here, since there is no neutral
  // contract object to stand in for it.
  const json::Value* membro = json::Member(Objeto, Nome);
  if (membro == nullptr) throw EInvalidOperation(Format("Membro %s ausente", {std::string(Nome)}));
  return JSONParaObjetoRO<T>(membro);
}

}  // namespace

json::Value TProcessarSolicitacoesPeriferico::ObterCorpo() const {
  std::optional<json::Value> valor = ObterJSON();
  if (!valor) throw EConvertError(std::string("Corpo da mensagem não é um objeto JSON"_ansi));
  return std::move(*valor);
}

void TProcessarSolicitacoesPeriferico::ProcessarRespostaComando() {
  if (EhFuncao("Acumular")) {
    Acumular();
  } else if (EhFuncao("Processar")) {
    Processar();
  } else if (EhFuncao("getListaHorarioGMT")) {
    getListaHorarioGMT();
  } else if (EhFuncao("InformarPacotesEnviados")) {
    InformarPacotesEnviados();
  } else if (EhFuncao("Solicitar")) {
    Solicitar();
  } else if (EhFuncao("Escrever") || EhFuncao("EscreverRegiaoDispositivo")) {
    Escrever();
  } else if (EhFuncao("ReceberComandos")) {
    ReceberComandos();
  } else if (EhFuncao("getDadosMensagem")) {
    getDadosMensagem();
  } else if (EhFuncao("TestarConexao")) {
    Controle()->TestarConexao();
  } else if (EhFuncao("ListaIgnorados")) {
    ReceberListaIgnorados();
  } else if (Logger) {
    Logger->LogFmt("WARNING Função não identificada: [%s]"_ansi, {Funcao}, false, stError);
  }
}

void TProcessarSolicitacoesPeriferico::getListaHorarioGMT() {
  // The controller is evaluated before the argument, so without one this raises before the body is
  // read. The parsed body and the converted object are temporaries that last until the call
  // returns.
  Controle()->ReceberListaHorarioGMT(*LerObjeto<TGMT>(ObterCorpo(), "Mensagem"));
}

void TProcessarSolicitacoesPeriferico::Solicitar() {
  const json::Value corpo = ObterCorpo();
  const std::string numeroSerie = corpo::LerTexto(corpo, "NumeroSerie");
  const int32_t codigoComando = corpo::LerInteiro(corpo, "CodigoComando");
  // Keeps the low eight bits of the number: 256 becomes 0 and -1 becomes 255. A value outside 32
  // bits has already raised in LerInteiro.
  const auto resultado = static_cast<uint8_t>(corpo::LerInteiro(corpo, "Resultado") & 0xFF);
  const int32_t timeOut = corpo::LerInteiro(corpo, "TimeOut");
  const bool weekNumberRollover = corpo::LerBooleano(corpo, "WeekNumberRollover");
  Controle()->ProcessarSolicitar(codigoComando, numeroSerie, Sender, resultado, timeOut, weekNumberRollover);
}

void TProcessarSolicitacoesPeriferico::Escrever() {
  const json::Value corpo = ObterCorpo();
  const std::string numeroSerie = corpo::LerTexto(corpo, "NumeroSerie");
  const int32_t codigoComando = corpo::LerInteiro(corpo, "CodigoComando");
  const auto resultado = static_cast<uint8_t>(corpo::LerInteiro(corpo, "Resultado") & 0xFF);
  Controle()->ProcessarEscrever(codigoComando, numeroSerie, resultado, Sender);
}

void TProcessarSolicitacoesPeriferico::ReceberComandos() {
  // Taken before the try so that the handler below has a logger whatever fails inside. It may be
  // null; the call inside the try goes through Controle(), which raises in that case.
  std::shared_ptr<TDMControleDispositivo> controle = DMPrincipal();
  try {
    const json::Value corpo = ObterCorpo();
    std::unique_ptr<ListaComandoDispositivo> lista = LerObjeto<ListaComandoDispositivo>(corpo, "Comandos");
    Controle()->ProcessarComandoACT_MQ(*lista, true);
  } catch (const std::exception& e) {
    if (controle) controle->Logger()->LogErro(&e, "TProcessarSolicitacoesPeriferico.ReceberComandos", true);
  }
}

void TProcessarSolicitacoesPeriferico::getDadosMensagem() {
  Controle()->ProcessarDadosMensagem(*LerObjeto<TDadosMensagem>(ObterCorpo(), "Mensagem"));
}

void TProcessarSolicitacoesPeriferico::ReceberListaIgnorados() {
  Controle()->AtualizarListaIgnorados(*LerObjeto<ListaVeiculoCRC>(ObterCorpo(), "Mensagem"));
}

}  // namespace norvex
