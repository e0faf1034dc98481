#include "editions/common/uSolicitacoesComum.h"

#include <memory>

#include "controller/DataModuleControleDispositivo.h"
#include "controller/uProcessarSolicitacoesPeriferico.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace norvex {

std::shared_ptr<TDMControleDispositivo> ControleAtual() {
  std::shared_ptr<TDMControleDispositivo> controle = DMPrincipal();
  if (!controle) throw EInvalidOperation("DMPrincipal ausente");
  return controle;
}

TPedidoAcumular LerPedidoAcumular(const json::Value& Corpo) {
  TPedidoAcumular pedido;
  pedido.IDThread = StrToInt64(corpo::LerTexto(Corpo, "IDThread"));
  pedido.NumeroSerie = corpo::LerTexto(Corpo, "NumeroSerie");
  pedido.NumeroSerieMobile = corpo::LerTexto(Corpo, "NumeroSerieMobile");
  pedido.Mensagem = corpo::LerTexto(Corpo, "Mensagem");
  pedido.Informacao = corpo::LerTexto(Corpo, "Informacao");
  pedido.TunelOrigem = corpo::LerTexto(Corpo, "TunelOrigem");
  pedido.Periferico = corpo::LerInteiro(Corpo, "Periferico");
  pedido.CodigoComando = corpo::LerInteiro(Corpo, "CodigoComando");
  return pedido;
}

void AcumularPedido(const TPedidoAcumular& Pedido, const TParametrosAcumular& Parametros) {
  TdmTunelMQ tunel(ControleComandos(ControleAtual()), Parametros);
  tunel.Acumular(Pedido.NumeroSerie, Pedido.NumeroSerieMobile, Pedido.IDThread, Pedido.Periferico, Pedido.Mensagem,
                 Pedido.CodigoComando, Pedido.Informacao, Pedido.TunelOrigem);
}

}  // namespace norvex
