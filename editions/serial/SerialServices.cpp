#include "editions/serial/SerialServices.h"

#include <utility>

#include "editions/serial/DataModulePrincipal.h"
#include "foundations/FuncoesComuns.h"
#include "platform/Format.h"
#include "platform/Win1252.h"

namespace norvex::serial {

using namespace norvex::literals;

TProgramaServidor ProgramaWexlor() {
  TProgramaServidor programa;
  programa.Servico = {kNomeServico, kNomeExibicaoServico};
  TDescricaoJanela& janela = programa.Janela;
  janela.Titulo = Format("GPS_PelmoraSerial - Versão %s"_ansi, {VersaoSistema()});
  janela.Configuracao.NivelLogBrokerProprio = true;
  janela.Configuracao.TimeOutTunelInvalido = "Tempo de TimeOut Tunel é inválido"_ansi;
  janela.AlteracaoAoClicar = false;
  janela.NumeroSerieTeste = "00000003";
  janela.DispositivoTeste = "14";
  janela.DispositivoComando = "14";
  janela.TecnologiaComando = "10";
  programa.CriarControle = [](TAmbienteControle ambiente) -> std::shared_ptr<TDMControleDispositivo> {
    return CriarDMPrincipal<TDMPrincipal>(std::move(ambiente));
  };
  return programa;
}

}  // namespace norvex::serial
