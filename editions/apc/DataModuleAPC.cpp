/*
 * Builds the event and configuration commands for a device and, once the tunnel dialogue has
 * ended, turns the collected bytes into reports. ClasseThreadAPC gives the controller a factory
 * for TThreadAPC, which in turn names TDMAPC as its data module. MontarComandoEdicao acts before
 * sending and ProcessarResposta after it, both choosing their path by the command identifier.
 * Downloaded events pass through ProcessarEventoAPC into a list that APCInserirEventos sends.
 */
#include "editions/apc/DataModuleAPC.h"

#include <string>

#include "contracts/device/DBDispositivos_Intf.h"
#include "editions/apc/uDecodificadorEventosAPC.h"
#include "editions/apc/uFuncoesDBD_APC.h"
#include "editions/common/uDecodificacao.h"
#include "editions/common/unProcessar.h"
#include "foundations/ConstantesQuadrel.h"
#include "platform/Text.h"

namespace norvex {

namespace {

const TTextosThreadSerial kTextosAPC{"TThreadAPC", kDispositivoAPC};

// The count is converted under the step that names it, and an empty count
// is no download.
const TContagem kContagemEventos{
    "TThreadAPC.TransmitirEventos.ComandoTipoBaixa",
    "247",
    "TThreadAPC.TransmitirAlarmes.Mensagem = ",
    true,
    true,
    "TThreadMifare.VekObterBaixaAPC.",
};

}  // namespace

// ------------------------------------------------------------------ TDMAPC

TDMAPC::TDMAPC(TNorvexLogger::Ambiente Ambiente) : TDMDispositivo(std::move(Ambiente)) {
  Logger()->SetLogLevel(stDebug);
  Logger()->SetDiretorio("Logs\\QuadrelAPC\\");
}

// ------------------------------------------------------------------ TThreadAPC

TClasseThread ClasseThreadAPC() {
  return [](const std::shared_ptr<TDMControleDispositivo>& Controle) -> std::shared_ptr<TThreadProcessador> {
    return MakeThread<TThreadAPC>(ControleComandos(Controle), Controle);
  };
}

TThreadAPC::TThreadAPC(std::shared_ptr<IControleComandos> Controle, std::shared_ptr<TDMControleDispositivo> Principal)
    : TThreadSerialComum(std::move(Controle), std::move(Principal), kTextosAPC) {}

TClasseDataModule TThreadAPC::RetornaClasseDataModule() const { return ClasseDataModule<TDMAPC>(); }

// An identifier outside both branches, such as "245", changes nothing here.
void TThreadAPC::MontarComandoEdicao() {
  // Compared exactly: "244", "245" and "246" keep the encoder's bytes.
  const std::string& identificador = IdentificadorComando();
  if (identificador == "247") {
    Logger()->Log("TThreadAPC.ProcessarComando - TransmitirEventos", false, {}, stDebug);
    TransmitirEventos();
  } else if (identificador == "256") {
    Logger()->Log("TThreadAPC.ProcessarComando - EnviarCG", false, {}, stDebug);
    EnviarCG();
  }
}

void TThreadAPC::TransmitirEventos() { TransmitirContagem(kContagemEventos); }

void TThreadAPC::ProcessarResposta() {
  const std::string& identificador = IdentificadorComando();
  // Only a final status of 0 lets collected data be decoded: "247" with status 0 reaches
  // ProcessarAPCEventos, while with any other status it goes straight to the base handling.
  if (StatusFinal() == 0 && (SameText(identificador, "246") || SameText(identificador, "245")))
    ProcessarAlarme();
  else if (StatusFinal() == 0 && SameText(identificador, "247"))
    ProcessarAPCEventos();
  // Runs for every identifier and status, after the decoding, unless that decoding throws.
  TThreadProcessador::ProcessarResposta();
}

void TThreadAPC::ProcessarAPCEventos() {
  ProcessarBaixa("ProcessarAPCEventos", [this](const std::string& Dados, TPassos& Passo) {
    const std::string serie = NumeroSerie();
    // Collected data holds bare records, but the decoder reads its header at index 1 and starts
    // the records at index 4, so four bytes go in front. The explicit length 4 keeps the two zero
    // bytes; without it the string would end after two bytes and the first record would lose its
    // start.
    const std::unique_ptr<contracts::device::ListaAPCEventos> lista =
        ProcessarEventoAPC(ContextoDecodificador(Principal()), serie, std::string("[\x1C\0\0", 4) + Dados);
    Passo("Lista APC Eventos = " + IntToStr(lista->GetCount()));
    // The list is sent even when empty, or when a bad record cut the decoding short; it stays
    // owned here until the send returns.
    APCInserirEventos(Principal().Gerente(), serie, kIdentificadorTecnologia, kDispositivoAPC, *lista, "",
                      TipoBaixa());
  });
}

}  // namespace norvex
