/*
 * Routes one device message by its header byte to a status report, event reception, the end of
 * alarm threads, or just a step line. The status and event paths fill a parameter structure with
 * callbacks and leave the common work to TProcessar. Those callbacks send this edition's reports
 * through the controller's manager.
 */
#include "editions/apc/uProcessarAPC.h"

#include <memory>
#include <string>

#include "contracts/device/DBDispositivos_Intf.h"
#include "controller/uThreadProcessador.h"
#include "editions/apc/uDecodificadorEventosAPC.h"
#include "editions/apc/uFuncoesDBD_APC.h"
#include "editions/common/uDecodificacao.h"
#include "foundations/ConstantesQuadrel.h"
#include "platform/Format.h"
#include "platform/Win1252.h"

namespace norvex {

using namespace norvex::literals;

namespace {

constexpr uint8_t kCabecalhoLocalizacao = 0x0A;
constexpr uint8_t kCabecalhoEventos = 0x1C;

}  // namespace

void TProcessarAPC::ProcessarCabecalho(uint8_t Cabecalho) {
  switch (Cabecalho) {
    case kCabecalhoLocalizacao:
      PassoExecute("InformarLocalizacaoEStatus");
      InformarLocalizacaoEStatus();
      break;
    case kCabecalhoEventos:
      PassoExecute("ReceberDadosAPC");
      ReceberDadosAPC(Cabecalho);
      break;
    case 'c':
      PassoExecute("RemoverThreadAlarmes");
      Registro().RemoverThreadAlarmes(NumeroSerie());
      break;
    case 'f':
    case 'g':
      PassoExecute("Receber Alarme APC");
      break;
    default:
      // The cast makes the header print as a number: byte 0x41 appears as [65].
      PassoExecute(Format("Cabeçalho [%d] Desconhecido. AVLS (%s) Msg » %s"_ansi,
                          {static_cast<int>(Cabecalho), NumeroSerie(), BytesParaHexa(Mensagem())}));
      break;
  }
}

void TProcessarAPC::InformarLocalizacaoEStatus() {
  TLocalizacaoEStatus parametros;
  parametros.FormatoPasso = "InformarLocalizacaoEStatus[%s].";
  // Both callbacks capture this, so they must not be called after this object is gone. The
  // firmware report leaves its Serial text empty.
  parametros.AtualizarVersao = [this](const std::string& NumeroSerie, const std::string& Versao) {
    APCAtualizarVersaoFirmware(Controle().Gerente(), NumeroSerie, Versao, "");
  };
  parametros.VerificarCRC = [this](const std::string& NumeroSerie, int32_t CRC) {
    APCVerificarCRCCG(Controle().Gerente(), NumeroSerie, kIdentificadorTecnologia, CRC);
  };
  // The qualification is needed because this class's method of the same name, which takes no
  // argument, hides the base's.
  TProcessar::InformarLocalizacaoEStatus(parametros);
}

void TProcessarAPC::ReceberDadosAPC(uint8_t Cabecalho) {
  TReceberDados parametros;
  parametros.Nome = "ReceberDadosAPC";
  parametros.PassosLeitura = true;
  parametros.TextoCriando = "Criando Thread APC -> CodigoComando = [";
  // The same "247" is what TThreadAPC::ProcessarResposta looks for when it decodes a finished
  // event download; change both together.
  parametros.IdentificadorColetor = "247";
  parametros.TelaErro = true;
  // Handles a packet decoded by itself, hence the final false for TipoBaixa. The four bytes in
  // front restore the layout ProcessarEventoAPC expects, with records from index 4.
  parametros.UmPacote = [this](const std::string& NumeroSerie, const std::string& Registros) {
    const std::unique_ptr<contracts::device::ListaAPCEventos> lista = ProcessarEventoAPC(
        ContextoDecodificador(Controle()), NumeroSerie, std::string("[\x1C\0\0", 4) + Registros);
    APCInserirEventos(Controle().Gerente(), NumeroSerie, kIdentificadorTecnologia, kDispositivoAPC, *lista, "",
                      false);
  };
  ReceberDados(parametros, Cabecalho);
}

}  // namespace norvex
