#include "editions/serial/uProcessarSolicitacoesSerial.h"

#include <memory>

#include "controller/DataModuleControleDispositivo.h"
#include "controller/uDMTunelMQ.h"
#include "controller/uRegistroThreads.h"
#include "editions/common/uSolicitacoesComum.h"
#include "editions/serial/uProcessarSerial.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Text.h"

namespace norvex {

void TProcessarSolicitacoesSerial::Acumular() {
  // The body is freed before the intake runs.
  const TPedidoAcumular pedido = LerPedidoAcumular(ObterCorpo());
  AcumularPedido(pedido, kAcumularSerial);
}

void TProcessarSolicitacoesSerial::InformarPacotesEnviados() {
  std::string pacotes;
  int32_t codigoComando;
  {
    const json::Value corpo = ObterCorpo();
    pacotes = corpo::LerTexto(corpo, "Pacotes");
    codigoComando = corpo::LerInteiro(corpo, "CodigoComando");
  }
  const std::shared_ptr<TDMControleDispositivo> controle = ControleAtual();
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
  TProcessar::Criar<TProcessarSerial>(ControleAtual(), idThread, std::move(numeroSerie), periferico, std::move(mensagem),
                                      codigoComando, this);
}

}  // namespace norvex
