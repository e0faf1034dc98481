#pragma once

// What the request threads of both editions do with "Acumular": the
// packet's members read from the body, then the controller's download
// intake with the edition's header bytes and collector command.
#include <cstdint>
#include <memory>
#include <string>

#include "controller/uDMTunelMQ.h"
#include "messaging/Json.h"

namespace norvex {

class TDMControleDispositivo;

// The controller (DMPrincipal); EInvalidOperation when there is none.
std::shared_ptr<TDMControleDispositivo> ControleAtual();

struct TPedidoAcumular {
  int64_t IDThread = 0;
  std::string NumeroSerie, NumeroSerieMobile, Mensagem, Informacao, TunelOrigem;
  int32_t Periferico = 0;
  int32_t CodigoComando = 0;
};

// The members in the order the tunnel writes them: "IDThread" (a decimal
// text), "NumeroSerie", "NumeroSerieMobile", "Mensagem", "Informacao",
// "TunelOrigem", "Periferico", "CodigoComando". Raises what the member
// readers raise.
TPedidoAcumular LerPedidoAcumular(const json::Value& Corpo);

// The packet handed to a TdmTunelMQ of the controller (DMPrincipal) with
// the edition's parameters; EInvalidOperation when there is no controller.
void AcumularPedido(const TPedidoAcumular& Pedido, const TParametrosAcumular& Parametros);

}  // namespace norvex
