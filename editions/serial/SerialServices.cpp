/*
 * Describes the serial server as a single value built by ProgramaEdicao from its service names,
 * its window differences and its controller settings.
 */
#include "editions/serial/SerialServices.h"

#include <string>

#include "editions/serial/DataModuleSerial.h"
#include "editions/serial/uProcessarSolicitacoesSerial.h"
#include "platform/Win1252.h"

namespace norvex::serial {

using namespace norvex::literals;

TProgramaServidor ProgramaWexlor() {
  // The two service texts repeat kNomeServico and kNomeExibicaoServico, so a rename has to touch
  // both places. Device "14" and technology "10" appear once for the window and again for the
  // controller, and must agree with each other and with TDMPrincipal.
  return ProgramaEdicao(
      {"HalvrenSerialPelmora", "Halvren - Servidor Serial Pelmora"},
      {.Titulo = TituloJanela("GPS_PelmoraSerial"),
       .Configuracao = {.NivelLogBrokerProprio = true,
                        .TimeOutTunelInvalido = std::string("Tempo de TimeOut Tunel é inválido"_ansi)},
       .AlteracaoAoClicar = false,
       .NumeroSerieTeste = "00000003",
       .DispositivoTeste = "14",
       .DispositivoComando = "14",
       .TecnologiaComando = "10"},
      {.TopicoLeitura = "SerialPelmora",
       .Logs = {"logDispositivoSerial", "Logs\\Pelmora\\Serial\\"},
       .ServirEventosAoDestruir = true,
       .IdentificadorDispositivo = "14",
       .IdentificadorTecnologia = "10",
       .Dispositivo = "14",
       .ClasseThread = ClasseThreadSerial(),
       .ClasseSolicitacoes = ClasseSolicitacoes<TProcessarSolicitacoesSerial>()});
}

}  // namespace norvex::serial
