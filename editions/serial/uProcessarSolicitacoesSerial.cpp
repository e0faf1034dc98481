#include "editions/serial/uProcessarSolicitacoesSerial.h"

#include <memory>

#include "controller/DataModuleControleDispositivo.h"
#include "controller/uDMTunelMQ.h"
#include "controller/uRegistroThreads.h"
#include "editions/serial/uProcessarSerial.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Text.h"

namespace norvex {

namespace {

std::shared_ptr<TDMControleDispositivo> Controle() {
  std::shared_ptr<TDMControleDispositivo> controle = DMPrincipal();
  if (!controle) throw EInvalidOperation("DMPrincipal ausente");
  return controle;
}

}  // namespace

void TProcessarSolicitacoesSerial::Acumular() {
  int64_t idThread;
  std::string numeroSerie, numeroSerieMobile, mensagem, informacao, tunelOrigem;
  int32_t periferico, codigoComando;
  {
    const json::Value corpo = ObterCorpo();
    idThread = StrToInt64(corpo::LerTexto(corpo, "IDThread"));
    numeroSerie = corpo::LerTexto(corpo, "NumeroSerie");
    numeroSerieMobile = corpo::LerTexto(corpo, "NumeroSerieMobile");
    mensagem = corpo::LerTexto(corpo, "Mensagem");
    informacao = corpo::LerTexto(corpo, "Informacao");
    tunelOrigem = corpo::LerTexto(corpo, "TunelOrigem");
    periferico = corpo::LerInteiro(corpo, "Periferico");
    codigoComando = corpo::LerInteiro(corpo, "CodigoComando");
  }
  TdmTunelMQ tunel(ControleComandos(Controle()), kAcumularSerial);
  tunel.Acumular(numeroSerie, numeroSerieMobile, idThread, periferico, mensagem, codigoComando, informacao,
                 tunelOrigem);
}

void TProcessarSolicitacoesSerial::InformarPacotesEnviados() {
  std::string pacotes;
  int32_t codigoComando;
  {
    const json::Value corpo = ObterCorpo();
    pacotes = corpo::LerTexto(corpo, "Pacotes");
    codigoComando = corpo::LerInteiro(corpo, "CodigoComando");
  }
  const std::shared_ptr<TDMControleDispositivo> controle = Controle();
  try {
    if (TRegistroThreads* registro = RegistroThreads(*controle)) registro->InformarPacotesEnviados(codigoComando, pacotes);
  } catch (const std::exception& e) {
    controle->Logger()->LogErro(&e, Format("InformarPacotesEnviados[%d]", {codigoComando}));
  }
}

void TProcessarSolicitacoesSerial::Processar() {
  int64_t idThread;
  std::string numeroSerie, mensagem;
  int32_t periferico, codigoComando;
  {
    const json::Value corpo = ObterCorpo();
    idThread = StrToInt64(corpo::LerTexto(corpo, "IDThread"));
    numeroSerie = corpo::LerTexto(corpo, "NumeroSerieAVL");
    corpo::LerTexto(corpo, "NumeroSerieMobile");
    periferico = corpo::LerInteiro(corpo, "Periferico");
    mensagem = corpo::LerTexto(corpo, "Mensagem");
    codigoComando = corpo::LerInteiro(corpo, "CodigoComando");
    corpo::LerTexto(corpo, "TunelOrigem");
  }
  TProcessar::Criar<TProcessarSerial>(Controle(), idThread, std::move(numeroSerie), periferico, std::move(mensagem),
                                      codigoComando);
}

}  // namespace norvex
