#include "editions/apc/APCServices.h"

#include <utility>

#include "editions/apc/DataModulePrincipal.h"
#include "foundations/FuncoesComuns.h"
#include "platform/Format.h"
#include "platform/Win1252.h"

namespace norvex::apc {

using namespace norvex::literals;

TProgramaServidor ProgramaTandrel() {
  TProgramaServidor programa;
  programa.Servico = {kNomeServico, kNomeExibicaoServico};
  TDescricaoJanela& janela = programa.Janela;
  janela.Titulo = Format("GPS_PelmoraAPC - %s %s", {std::string("Versão"_ansi), VersaoSistema()});
  janela.Configuracao.NivelLogBrokerProprio = false;
  janela.Configuracao.TimeOutTunelInvalido = "Tempo de TimeOut Túnel é inválido"_ansi;
  janela.AlteracaoAoClicar = true;
  janela.NumeroSerieTeste = "A000";
  janela.DispositivoTeste = "28";
  janela.DispositivoComando = "28";
  janela.TecnologiaComando = "10";
  programa.CriarControle = [](TAmbienteControle ambiente) -> std::shared_ptr<TDMControleDispositivo> {
    return CriarDMPrincipal<TDMPrincipal>(std::move(ambiente));
  };
  return programa;
}

}  // namespace norvex::apc
