#include "editions/apc/uProcessarSolicitacoesAPC.h"

#include <memory>
#include <string>

#include "controller/DataModuleControleDispositivo.h"
#include "editions/apc/uProcessarAPC.h"
#include "editions/common/uSolicitacoesComum.h"
#include "platform/Text.h"

namespace norvex {

void TProcessarSolicitacoesAPC::Acumular() {
  // The body is freed before the intake runs.
  const TPedidoAcumular pedido = LerPedidoAcumular(ObterCorpo());
  AcumularPedido(pedido, kAcumularAPC);
}

// The body is read, and the controller looked up, as for a request that is
// acted on; nothing changes. No handler of its own: an error is the request
// thread's line.
void TProcessarSolicitacoesAPC::InformarPacotesEnviados() {
  {
    const json::Value corpo = ObterCorpo();
    corpo::LerTexto(corpo, "Pacotes");
    corpo::LerTexto(corpo, "TunelOrigem");
    corpo::LerInteiro(corpo, "CodigoComando");
  }
  ControleAtual();
}

void TProcessarSolicitacoesAPC::Processar() {
  int64_t idThread;
  std::string numeroSerie, mensagem;
  int32_t periferico, codigoComando;
  {
    const json::Value corpo = ObterCorpo();
    idThread = StrToInt64(corpo::LerTexto(corpo, "IDThread"));
    numeroSerie = corpo::LerTexto(corpo, "NumeroSerieAVL");
    corpo::LerTexto(corpo, "NumeroSerieMobile");
    mensagem = corpo::LerTexto(corpo, "Mensagem");
    corpo::LerTexto(corpo, "TunelOrigem");
    periferico = corpo::LerInteiro(corpo, "Periferico");
    codigoComando = corpo::LerInteiro(corpo, "CodigoComando");
  }
  TProcessar::Criar<TProcessarAPC>(ControleAtual(), idThread, std::move(numeroSerie), periferico, std::move(mensagem),
                                   codigoComando, this);
}

}  // namespace norvex
