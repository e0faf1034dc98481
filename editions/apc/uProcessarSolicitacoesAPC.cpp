/*
 * Supplies the table by which the shared request thread serves this edition, including the factory
 * that starts TProcessarAPC for device messages.
 */
#include "editions/apc/uProcessarSolicitacoesAPC.h"

#include "editions/apc/uProcessarAPC.h"

namespace norvex {

const TEdicaoSolicitacoes& TProcessarSolicitacoesAPC::Edicao() const {
  // Built once, on the first call, and shared by all instances; being static, it keeps the
  // returned reference valid.
  static const TEdicaoSolicitacoes edicao{
      .Acumular = kAcumularAPC,
      .MembrosProcessar = {TMembroCorpo::NumeroSerieAVL, TMembroCorpo::NumeroSerieMobile, TMembroCorpo::Mensagem,
                           TMembroCorpo::TunelOrigem, TMembroCorpo::Periferico, TMembroCorpo::CodigoComando},
      .MembrosPacotesEnviados = {TMembroCorpo::Pacotes, TMembroCorpo::TunelOrigem, TMembroCorpo::CodigoComando},
      .IniciarProcessar = &IniciarProcessar<TProcessarAPC>};
  return edicao;
}

}  // namespace norvex
