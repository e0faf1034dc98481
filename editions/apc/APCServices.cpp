/*
 * Puts together the value that describes this program: names and title, the settings for the main
 * window and test commands, and the controller's identifiers and classes. Nothing runs here;
 * ProgramaEdicao receives all three groups at once, and ClasseThreadAPC and ClasseSolicitacoes
 * supply the classes used to create the threads later.
 */
#include "editions/apc/APCServices.h"

#include <string>

#include "editions/apc/DataModuleAPC.h"
#include "editions/apc/uProcessarSolicitacoesAPC.h"
#include "platform/Win1252.h"

namespace norvex::apc {

using namespace norvex::literals;

TProgramaServidor ProgramaTandrel() {
  // Topic, log folder, identifiers and classes equal those TDMPrincipal answers, but are written
  // out separately, so a change here does not reach that class.
  return ProgramaEdicao(
      {"HalvrenAPCPelmora", "Halvren - Servidor APC Pelmora"},
      {.Titulo = TituloJanela("GPS_PelmoraAPC"),
       .Configuracao = {.NivelLogBrokerProprio = false,
                        .TimeOutTunelInvalido = std::string("Tempo de TimeOut Túnel é inválido"_ansi)},
       .AlteracaoAoClicar = true,
       .NumeroSerieTeste = "A000",
       .DispositivoTeste = "28",
       .DispositivoComando = "28",
       .TecnologiaComando = "10"},
      {.TopicoLeitura = "APCPelmora",
       .Logs = {"logDMControleDispositivo", "Logs\\Pelmora\\APC\\"},
       .ServirEventosAoDestruir = false,
       .IdentificadorDispositivo = "00",
       .IdentificadorTecnologia = "10",
       .Dispositivo = "12",
       .ClasseThread = ClasseThreadAPC(),
       .ClasseSolicitacoes = ClasseSolicitacoes<TProcessarSolicitacoesAPC>()});
}

}  // namespace norvex::apc
