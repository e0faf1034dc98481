#include "editions/serial/uProcessarSolicitacoesSerial.h"

#include <memory>

#include "controller/DataModuleControleDispositivo.h"
#include "controller/uDMTunelMQ.h"
#include "editions/common/uSolicitacoesComum.h"
#include "editions/serial/uProcessarSerial.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace norvex {

void TProcessarSolicitacoesSerial::Acumular() {
  // The body is freed before the intake runs.
  const TPedidoAcumular pedido = LerPedidoAcumular(ObterCorpo());
  AcumularPedido(pedido, kAcumularSerial);
}

// The body is read, and the controller looked up, as for a request that is
// acted on; nothing changes. An error is the request thread's line.
void TProcessarSolicitacoesSerial::InformarPacotesEnviados() {
  {
    const json::Value corpo = ObterCorpo();
    corpo::LerTexto(corpo, "Pacotes");
    corpo::LerInteiro(corpo, "CodigoComando");
  }
  ControleAtual();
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
