/*
 * Decodes or forwards one device message of the serial edition, chosen by its header byte. A
 * single statistics record is decoded and sent at once, while the packets of a statistics download
 * are handed to a collector thread found through the thread registry. Alarms and firmware status
 * run through routines of TProcessar, which this class supplies with its own names and callbacks.
 * Both statistics paths keep their current step in TPassos and log an exception with it instead of
 * letting it out.
 */
#include "editions/serial/uProcessarSerial.h"

#include "contracts/device/DBDispositivos_Intf.h"
#include "controller/uFuncoesDBD.h"
#include "controller/uThreadProcessador.h"
#include "editions/common/uDecodificacao.h"
#include "editions/common/uDecodificadorAlarmes.h"
#include "editions/serial/uDecodificadorEstatisticos.h"
#include "editions/serial/uFuncoesDBD_Serial.h"
#include "foundations/ConstantesQuadrel.h"
#include "platform/Format.h"
#include "platform/Win1252.h"

namespace norvex {

using namespace norvex::literals;
using contracts::device::ListaEstatisticosAVLS;
using contracts::device::ListaNovasPendenciasDispositivos;
using contracts::device::TEstatisticoAVLS;

void TProcessarSerial::ProcessarCabecalho(uint8_t Cabecalho) {
  switch (Cabecalho) {
    case 'c':
      PassoExecute("RemoverThreadAlarmes");
      Registro().RemoverThreadAlarmes(NumeroSerie());
      break;
    case 'd':
      PassoExecute(Format("Processar.ReceberEstatistico AVL %s", {NumeroSerie()}));
      InformarEstatistico();
      break;
    case 'e':
      PassoExecute(std::string("Acumular Estatístico"_ansi));
      AcumularEstatistico();
      break;
    case 'f':
    case 'h':
      PassoExecute("Receber Alarme Serial");
      ReceberDadosSerial(Cabecalho);
      break;
    case 0xEE:
      PassoExecute("InformarLocalizacaoEStatus");
      InformarLocalizacaoEStatus();
      break;
    default:
      LogProcessar().LogFmt("Cabeçalho [%d] Desconhecido. AVLS (%s) Msg » %s"_ansi,
                            {static_cast<int>(Cabecalho), NumeroSerie(), BytesParaHexa(Mensagem())}, false, stDebug);
      break;
  }
}

void TProcessarSerial::ReceberDadosSerial(uint8_t Cabecalho) {
  TReceberDados parametros;
  parametros.Nome = "ReceberDadosSerial";
  parametros.TextoCriando = "Criando Thread Serial -> CodigoComando = [";
  parametros.IdentificadorColetor = "246";
  // Captures this, so the callback may run only while this object lives; NumeroSerie inside it is
  // the parameter, which hides the method.
  parametros.UmPacote = [this](const std::string& NumeroSerie, const std::string& Registros) {
    // The explicit length 4 keeps the two zero bytes of the prefix; built from the literal alone,
    // the string would end before them.
    const std::unique_ptr<contracts::device::Lista_AlarmesV2> lista =
        ProcessarAlarmeV2(ContextoDecodificador(Controle()), NumeroSerie, std::string("[\x67\0\0", 4) + Registros);
    InserirBaixaAlarmes(Controle().Gerente(), NumeroSerie, kIdentificadorTecnologia, kDispositivoSerial, *lista, "",
                        false);
  };
  ReceberDados(parametros, Cabecalho);
}

void TProcessarSerial::AcumularEstatistico() {
  TPassos passo = Passos(Format("TProcessar.AcumularEstatistico[%s].", {NumeroSerie()}));
  try {
    const std::string& mensagem = Mensagem();
    // The packet data starts at the eleventh byte. The size test avoids the exception substr
    // raises for a start past the end: a 9-byte message gives empty data.
    const std::string dados = mensagem.size() > 10 ? mensagem.substr(10) : std::string();
    const int32_t atual = PacoteAtualDe(mensagem);
    const int32_t total = PacoteTotalDe(mensagem);

    TRegistroThreads& registro = Registro();
    passo("ExisteComando");
    std::shared_ptr<TThreadProcessador> thread = registro.ExisteComandoEstatistico(NumeroSerie());
    auto alimentar = [&](const std::shared_ptr<TThreadProcessador>& coletor) {
      passo(Format("Pacote Atual[%d] = Pacote Total[%d]", {atual, total}));
      registro.AcumularBaixaHistorico(0, coletor, atual, total, dados, NumeroSerie());
    };
    // A running collector takes the packet whatever its number; without one, only packet 1 with
    // 'e' as second byte may start a download, so packet 3 of 8 is then not accumulated.
    if (thread) {
      alimentar(thread);
    } else if (Controle().ReplicadoNaoIgnorado(NumeroSerie()) && atual == 1 && mensagem[1] == 'e') {
      const std::unique_ptr<ListaNovasPendenciasDispositivos> lista =
          NovaPendenciaDispositivo(CodigoComando(), NumeroSerie(), "244", Periferico());
      // Fed its first packet before it starts, so that it starts knowing
      // the size of its download and waits for the rest.
      bool criado = false;
      thread = registro.ExisteOuCriarColetor(*lista->GetItems(0), TRegistroThreads::TBuscaColetor::Estatistico, true,
                                             alimentar, criado);
      // A created collector already had this packet through alimentar; only one that was found is
      // fed here, so the packet is not added twice.
      if (thread && !criado) alimentar(thread);
    }
  } catch (...) {
    LogarExcecao(LogProcessar(), std::current_exception(), passo.Atual());
  }
}

void TProcessarSerial::InformarEstatistico() {
  TPassos passo = Passos(Format("InformarEstatistico(Telemetria)[%s].", {NumeroSerie()}));
  // Declared outside the try so that Clear below also runs after an exception; it is still null if
  // Create failed.
  std::unique_ptr<ListaEstatisticosAVLS> lista;
  try {
    passo(std::string("Recebendo Informação"_ansi));
    lista = ListaEstatisticosAVLS::Create();
    const std::string& mensagem = Mensagem();
    const std::string tipo = BytesParaHexa(mensagem.substr(2, 1));
    const TContextoDecodificador contexto = ContextoDecodificador(Controle());
    // Types 02 and 03 keep the type byte as their byte 1 and the other layout starts after it, so
    // the hour is byte 4 of the message in both. std::min lets a 2-byte message reach the decoder
    // as empty data, which raises EConvertError.
    std::unique_ptr<TEstatisticoAVLS> registro =
        tipo == "02" || tipo == "03"
            ? ProcessarPontoEstatisticoParcial(contexto, NumeroSerie(), std::string_view(mensagem).substr(2), tipo)
            : ProcessarPontoEstatistico(contexto, NumeroSerie(),
                                        std::string_view(mensagem).substr(std::min<size_t>(3, mensagem.size())));
    if (registro->Processado()) lista->Add(std::move(registro));
    if (lista->GetCount() > 0) {
      passo("Enviando lista de telemetria.");
      InformarDadosEstatisticos(Controle().Gerente(), *lista, NumeroSerie(), kDispositivoSerial,
                                kIdentificadorTecnologia, false);
    }
  } catch (...) {
    LogarExcecao(LogProcessar(), std::current_exception(), passo.Atual());
  }
  if (lista) lista->Clear();
}

void TProcessarSerial::InformarLocalizacaoEStatus() {
  TLocalizacaoEStatus parametros;
  parametros.FormatoPasso = "TProcessar.InformarLocalizacaoEStatus [%s].";
  parametros.AtualizarVersao = [this](const std::string& NumeroSerie, const std::string& Versao) {
    SerialAtualizarVersaoFirmware(Controle().Gerente(), NumeroSerie, Versao, "");
  };
  parametros.VerificarCRC = [this](const std::string& NumeroSerie, int32_t CRC) {
    SerialVerificarCRCCG(Controle().Gerente(), NumeroSerie, kIdentificadorTecnologia, CRC);
  };
  // The qualified name is needed: this class's own method without parameters hides the one of
  // TProcessar.
  TProcessar::InformarLocalizacaoEStatus(parametros);
}

}  // namespace norvex
