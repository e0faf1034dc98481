/*
 * Turns the JSON bodies of three requests into plain structs and hands them to the controller's
 * side. LerMembro reads one member by its enum value, so the edition's lists decide the order of
 * reading and thereby which bad member raises first. Acumular has a fixed order and ends in a
 * TdmTunelMQ, while Processar ends by starting the edition's thread. Nothing is caught here, so a
 * failed read ends the handler before anything is fed or started.
 */
#include "editions/common/uSolicitacoesComum.h"

#include "controller/DataModuleControleDispositivo.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace norvex {

namespace {

struct TPedidoAcumular {
  int64_t IDThread = 0;
  std::string NumeroSerie, NumeroSerieMobile, Mensagem, Informacao, TunelOrigem;
  int32_t Periferico = 0;
  int32_t CodigoComando = 0;
};

// The struct holds its own copies of the texts, which lets the caller pass a temporary body that
// is gone once this returns.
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

// There is no default case: a TMembroCorpo value added without a case here would be passed over,
// leaving its field at the initial value.
void LerMembro(const json::Value& Corpo, TMembroCorpo Membro, TCorpoEdicao& Lido) {
  switch (Membro) {
    case TMembroCorpo::NumeroSerieAVL:
      Lido.NumeroSerie = corpo::LerTexto(Corpo, "NumeroSerieAVL");
      return;
    case TMembroCorpo::NumeroSerieMobile:
      corpo::LerTexto(Corpo, "NumeroSerieMobile");
      return;
    case TMembroCorpo::Mensagem:
      Lido.Mensagem = corpo::LerTexto(Corpo, "Mensagem");
      return;
    case TMembroCorpo::TunelOrigem:
      corpo::LerTexto(Corpo, "TunelOrigem");
      return;
    case TMembroCorpo::Pacotes:
      Lido.Pacotes = corpo::LerTexto(Corpo, "Pacotes");
      return;
    case TMembroCorpo::Periferico:
      Lido.Periferico = corpo::LerInteiro(Corpo, "Periferico");
      return;
    case TMembroCorpo::CodigoComando:
      Lido.CodigoComando = corpo::LerInteiro(Corpo, "CodigoComando");
      return;
  }
}

}  // namespace

std::shared_ptr<TDMControleDispositivo> ControleAtual() {
  std::shared_ptr<TDMControleDispositivo> controle = DMPrincipal();
  if (!controle) throw EInvalidOperation("DMPrincipal ausente");
  return controle;
}

void TProcessarSolicitacoesEdicao::Acumular() {
  // The body is freed before the intake runs.
  const TPedidoAcumular pedido = LerPedidoAcumular(ObterCorpo());
  TdmTunelMQ tunel(ControleComandos(ControleAtual()), Edicao().Acumular);
  tunel.Acumular(pedido.NumeroSerie, pedido.NumeroSerieMobile, pedido.IDThread, pedido.Periferico, pedido.Mensagem,
                 pedido.CodigoComando, pedido.Informacao, pedido.TunelOrigem);
}

// The body is read, and the controller looked up, as for a request that is
// acted on; nothing changes. An error is the request thread's line.
void TProcessarSolicitacoesEdicao::InformarPacotesEnviados() {
  TCorpoEdicao lido;
  {
    const json::Value corpo = ObterCorpo();
    for (TMembroCorpo membro : Edicao().MembrosPacotesEnviados) LerMembro(corpo, membro, lido);
  }
  // Called only for the EInvalidOperation it raises when there is no controller.
  ControleAtual();
}

void TProcessarSolicitacoesEdicao::Processar() {
  const TEdicaoSolicitacoes& edicao = Edicao();
  TCorpoEdicao lido;
  {
    const json::Value corpo = ObterCorpo();
    lido.IDThread = StrToInt64(corpo::LerTexto(corpo, "IDThread"));
    for (TMembroCorpo membro : edicao.MembrosProcessar) LerMembro(corpo, membro, lido);
  }
  // IniciarProcessar is null by default, so an edition must set it before this can run. lido is
  // moved from here and must not be read afterwards.
  edicao.IniciarProcessar(ControleAtual(), std::move(lido), this);
}

}  // namespace norvex
