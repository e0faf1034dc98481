/*
 * Routes one packet of a download to the thread that collects it. Acumular reads the packet's
 * position and header byte, looks for a running collector through the registry, and feeds it;
 * failing that, it starts one if this is the first packet of an alarm download or of a replicated
 * history download. A packet that fits neither case is dropped without an error. Errors end in
 * Acumular's own handler, which logs them and cancels the download.
 */
#include "controller/uDMTunelMQ.h"

#include "contracts/device/DBDispositivos_Intf.h"
#include "controller/LogarExcecao.h"
#include "controller/uRegistroThreads.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "platform/Win1252.h"

namespace norvex {

using namespace norvex::literals;
using contracts::device::ListaNovasPendenciasDispositivos;
using contracts::device::TNovaPendenciaDispositivo;

namespace {

// Compared with the second byte of the message, both to detect the response header and to
// recognise a history download.
constexpr unsigned char kCabecalhoHistorico = 0x08;

}  // namespace

// Gives a list with exactly one entry, owned by the caller; Acumular reads it back with
// GetItems(0).
std::unique_ptr<ListaNovasPendenciasDispositivos> NovaPendenciaDispositivo(int32_t Codigo,
                                                                           const std::string& NumeroSerie,
                                                                           const std::string& Identificador,
                                                                           int32_t Periferico) {
  std::unique_ptr<ListaNovasPendenciasDispositivos> lista = ListaNovasPendenciasDispositivos::Create();
  TNovaPendenciaDispositivo* pendencia = lista->Add();
  pendencia->SetCodigo(Codigo);
  pendencia->SetNumeroSerie(NumeroSerie);
  pendencia->SetIdentificadorComando(Identificador);
  pendencia->SetCodigoUsuario(0);
  pendencia->SetIdentificadorTecnologia(kIdentificadorTecnologia);
  pendencia->SetIdentificadorDispositivo(IntToStr(Periferico));
  return lista;
}

// "3 de 12" gives 3 and 12. A text such as "/12" gives 0 and 12, and position 0 never counts as a
// first packet in Acumular.
void LerInformacao(std::string_view Informacao, int32_t& PacoteAtual, int32_t& PacoteTotal) {
  const size_t p = Informacao.find("de");
  if (p == std::string_view::npos) {
    PacoteAtual = 0;
    // The start is capped at the text's length because substr past the end throws; an empty text
    // thus gives 0 and 0.
    PacoteTotal = StrToIntDef(Trim(Informacao.substr(std::min<size_t>(1, Informacao.size()))), 0);
    return;
  }
  PacoteAtual = StrToIntDef(Trim(Informacao.substr(0, p)), 0);
  PacoteTotal = StrToIntDef(Trim(Informacao.substr(p + 2)), 0);
}

TdmTunelMQ::TdmTunelMQ(std::shared_ptr<IControleComandos> Controle, TParametrosAcumular Parametros)
    : controle_(std::move(Controle)), parametros_(std::move(Parametros)) {}

// Sends only the command code and the position text, not the packet's bytes.
void TdmTunelMQ::AcumularRemoto(int32_t CodigoComando, const std::string& Informacao) {
  controle_->EnviarParametros("", "DBClient", "Acumular", {"CodigoComandosDispositivos", "Informacao"},
                              {Variant(CodigoComando), Variant(Informacao)});
}

void TdmTunelMQ::Acumular(const std::string& NumeroSerie, const std::string& /*NumeroSerieMobile*/,
                          int64_t /*IDThread*/, int32_t Periferico, const std::string& Mensagem,
                          int32_t CodigoComando, const std::string& Informacao, const std::string& /*TunelOrigem*/) {
  const std::shared_ptr<TNorvexLogger> logger = controle_->Logger();
  std::string passo;
  // Records the step as well as logging it, so that the handler at the end can name the step that
  // failed.
  auto etapa = [&](const std::string& texto) {
    passo = Format("Acumular[%s, %d, %d].%s", {NumeroSerie, Periferico, CodigoComando, texto});
    logger->Log(passo, false, {}, stDebug);
  };
  TRegistroThreads* registro = controle_->Registro();
  // Declared outside the try so that the handler can tell whether a collector was already found.
  std::shared_ptr<TThreadProcessador> thread;
  try {
    etapa(std::string("Descartar o Cabeçalho de Resposta"_ansi));
    const bool comCabecalhoResposta =
        Mensagem.size() >= 2 && Mensagem[0] == '[' && static_cast<unsigned char>(Mensagem[1]) == kCabecalhoHistorico;
    // Drops four bytes when the message starts with "[" and $08. A message of two or three bytes
    // leaves empty data, as the start is capped at its length.
    const std::string dados = comCabecalhoResposta ? Mensagem.substr(std::min<size_t>(4, Mensagem.size())) : Mensagem;

    etapa("VerificaInfo");
    int32_t atual = 0, total = 0;
    LerInformacao(Informacao, atual, total);
    // Must come before the header byte is read below, which needs at least two bytes.
    if (Mensagem.size() < 2) throw EConvertError(Format(std::string("Mensagem de %d byte(s) sem cabeçalho"_ansi),
                                                        {static_cast<int64_t>(Mensagem.size())}));
    if (registro == nullptr) throw EInvalidOperation("Registro de threads inexistente");

    // Taken from the whole message, not from the stripped data, so dropping the response header
    // does not change the routing.
    const auto cabecalho = static_cast<unsigned char>(Mensagem[1]);
    etapa("ExisteComando - Cabecalho = " + IntToStr(cabecalho));
    const bool primeiroAlarme =
        atual == 1 && parametros_.CabecalhosAlarme.find(static_cast<char>(cabecalho)) != std::string::npos;
    // A running alarm collector for the serial number comes first, whatever the command code.
    // Without one, a first alarm packet skips the look-up by code, so that it starts its own
    // collector instead of feeding another command's thread. With kAcumularSerial, header "f" and
    // "1 de 5" is such a packet.
    thread = registro->ExisteComandoAlarme(NumeroSerie);
    if (!thread && !primeiroAlarme) thread = registro->ExisteComando(CodigoComando, NumeroSerie);

    if (thread) {
      etapa("AcumularBaixaHistorico - " + NumeroSerie + " - CodigoComando = " + IntToStr(controle_->ContadorBaixas()) +
            std::string(" - Informação = "_ansi) + Informacao + " - Pct Atual = " + IntToStr(atual) +
            " - PctTotal = " + IntToStr(total));
      registro->AcumularBaixaHistorico(CodigoComando, thread, atual, total, dados, NumeroSerie);
      // Progress is sent only for a positive command code and a thread whose user code is neither
      // 0 nor 100.
      if (CodigoComando > 0 && thread->CodigoUsuario() != 0 && thread->CodigoUsuario() != 100) {
        etapa("AcumularRemoto(CodigoComando, Dados, Informacao) - " + Informacao);
        AcumularRemoto(CodigoComando, Informacao);
      }
      return;
    }

    etapa(std::string("Thread Não Existe"_ansi));
    bool criado = false;
    if (primeiroAlarme) {
      // The collector gets a fresh code from the controller's counter, not the request's
      // CodigoComando.
      const int32_t codigo = controle_->ProximoContadorBaixas();
      etapa("Criando Thread Alarmes -> CodigoComando = [" + IntToStr(codigo) + std::string("] -> Informação = "_ansi) +
            Informacao);
      const std::unique_ptr<ListaNovasPendenciasDispositivos> lista =
          NovaPendenciaDispositivo(codigo, NumeroSerie, parametros_.IdentificadorColetor, Periferico);
      etapa(Format("ProcessarComando -> CodigoComando=%d", {codigo}));
      // Two first packets at once make one collector: the look-up and the
      // creation are one step.
      thread = registro->ExisteOuCriarColetor(*lista->GetItems(0), TRegistroThreads::TBuscaColetor::Alarme, false,
                                              {}, criado);
      etapa(std::string("ExisteThread=") + (thread ? "True" : "False"));
      // Uses the thread's own code: if another request created the collector first, the code drawn
      // above is not the one it runs under.
      if (thread) registro->AcumularBaixaHistorico(thread->CodigoComando(), thread, atual, total, dados, NumeroSerie);
    } else if (atual == 1 && cabecalho == kCabecalhoHistorico && controle_->ReplicadoNaoIgnorado(NumeroSerie)) {
      const std::unique_ptr<ListaNovasPendenciasDispositivos> lista =
          NovaPendenciaDispositivo(CodigoComando, NumeroSerie, "220", Periferico);
      // Fed its first packet before it starts, so that it starts knowing its size.
      thread = registro->ExisteOuCriarColetor(
          *lista->GetItems(0), TRegistroThreads::TBuscaColetor::Comando, true,
          [&](const std::shared_ptr<TThreadProcessador>& novo) {
            registro->AcumularBaixaHistorico(CodigoComando, novo, atual, total, dados, NumeroSerie);
          },
          criado);
      // A new collector already got this packet in the callback; only one that was found still
      // needs it, and feeding both ways would count the packet twice.
      if (thread && !criado) registro->AcumularBaixaHistorico(CodigoComando, thread, atual, total, dados, NumeroSerie);
    }
  } catch (...) {
    LogarExcecao(*logger, std::current_exception(), passo, true);
    // Without a registry there is nothing to cancel, and the calls below would go through a null
    // pointer.
    if (registro == nullptr) return;
    // If the failure came before a collector was assigned, including inside the creation callback,
    // only the command code is left to cancel by.
    if (thread)
      registro->Cancelar(thread);
    else
      registro->CancelaAcumular(CodigoComando);
  }
}

}  // namespace norvex
