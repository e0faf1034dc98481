/*
 * Gives the request thread its serial settings: the body members of two functions and the starter
 * for TProcessarSerial.
 */
#include "editions/serial/uProcessarSolicitacoesSerial.h"

#include "editions/serial/uProcessarSerial.h"

namespace norvex {

const TEdicaoSolicitacoes& TProcessarSolicitacoesSerial::Edicao() const {
  // Built once, on the first call, and kept until the program ends, so the returned reference
  // stays valid.
  static const TEdicaoSolicitacoes edicao{
      .Acumular = kAcumularSerial,
      .MembrosProcessar = {TMembroCorpo::NumeroSerieAVL, TMembroCorpo::NumeroSerieMobile, TMembroCorpo::Periferico,
                           TMembroCorpo::Mensagem, TMembroCorpo::CodigoComando, TMembroCorpo::TunelOrigem},
      .MembrosPacotesEnviados = {TMembroCorpo::Pacotes, TMembroCorpo::CodigoComando},
      .IniciarProcessar = &IniciarProcessar<TProcessarSerial>};
  return edicao;
}

}  // namespace norvex
