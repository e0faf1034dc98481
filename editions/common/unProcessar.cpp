/*
 * Decodes one device message on a thread of its own and limits how many such threads are alive.
 * Execute logs the routine, restarts the command's time-out and hands the header byte to
 * ProcessarCabecalho. InformarLocalizacaoEStatus and ReceberDados work on the same Mensagem_ as
 * their parameters direct; the latter routes download packets to a collector thread of the
 * registry. TPassos remembers the step in progress for the error lines, and the slot counted by
 * TVagasProcessar is given back when the body ends.
 */
#include "editions/common/unProcessar.h"

#include "contracts/device/DBDispositivos_Intf.h"
#include "controller/uThreadProcessador.h"
#include "controller/uVagasComandos.h"
#include "foundations/ConstantesQuadrel.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "platform/Win1252.h"

namespace norvex {

using namespace norvex::literals;
using contracts::device::ListaNovasPendenciasDispositivos;
using contracts::device::TNovaPendenciaDispositivo;

namespace {

// A part of the message from a 1-based byte position, possibly empty.
std::string Bytes(const std::string& Mensagem, size_t Posicao, size_t Quantidade = std::string::npos) {
  // A message too short for the part gives an empty one, where substr could throw. Posicao must be
  // at least 1, since 0 would wrap around.
  if (Posicao > Mensagem.size()) return {};
  return Mensagem.substr(Posicao - 1, Quantidade);
}

}  // namespace

TPassos::TPassos(std::shared_ptr<TNorvexLogger> Logger, std::string Prefixo)
    : logger_(std::move(Logger)), prefixo_(std::move(Prefixo)) {}

void TPassos::operator()(const std::string& Passo) {
  atual_.assign(prefixo_);  // in the room the last step's line left
  atual_ += Passo;
  logger_->Log(atual_, false, {}, stDebug);
}

// Positions 1 and 2 hold '[' and the header byte, so the packet's number is in bytes 3 and 4 and
// the total in bytes 5 and 6.
int32_t PacoteAtualDe(const std::string& Mensagem) { return BytesParaInt(Bytes(Mensagem, 3, 2)); }
int32_t PacoteTotalDe(const std::string& Mensagem) { return BytesParaInt(Bytes(Mensagem, 5, 2)); }

// passoExecute_ is built from members because the parameters are already moved from. controle_ and
// NumeroSerie_ must therefore stay declared before it in the class.
TProcessar::TProcessar(std::shared_ptr<TDMControleDispositivo> Controle, int64_t IDThread, std::string NumeroSerie,
                       int32_t Periferico, std::string Mensagem, int32_t CodigoComando)
    : controle_(std::move(Controle)),
      IDThread_(IDThread),
      NumeroSerie_(std::move(NumeroSerie)),
      Periferico_(Periferico),
      Mensagem_(std::move(Mensagem)),
      CodigoComando_(CodigoComando),
      passoExecute_(controle_->LogProcessar(), Format("TProcessar.Execute[%s].", {NumeroSerie_})) {
  SetScheduling(Scheduling::Batch);  // one per device message, as its request thread
}

// A missing registry becomes an exception, so callers use the reference unchecked. Both calls here
// are inside a try and turn it into a log line.
TRegistroThreads& TProcessar::Registro() const {
  TRegistroThreads* registro = RegistroThreads(*controle_);
  if (registro == nullptr) throw EInvalidOperation("Registro de threads inexistente");
  return *registro;
}

// The command threads' bound keeps room for the decode threads at theirs.
static_assert(kLimiteProcessarVivos <= kReservaProcessar);

TVagasProcessar& TVagasProcessar::Processo() {
  static auto* vagas = new TVagasProcessar(kLimiteProcessarVivos);  // never destroyed: bodies may end late
  return *vagas;
}

// Takes a slot in either case; the result only tells whether there was room. When EsperaMs runs
// out the count goes past limite_, so a call that returned false needs its Liberar as well.
bool TVagasProcessar::Ocupar(uint32_t EsperaMs, TNorvexLogger* Logger) {
  std::unique_lock lock(mutex_);
  bool coube = true;
  if (vivas_ >= limite_) {
    if (!noLimite_) {
      // Set before the lock is released for logging, so that other threads arriving meanwhile do
      // not repeat the warning.
      noLimite_ = true;
      lock.unlock();
      if (Logger != nullptr)
        Logger->LogFmt(std::string("AVISO: limite de [%d] threads de processamento em execução atingido - aguardando "
                                   "o término de uma delas"_ansi),
                       {limite_}, true, stError);
      lock.lock();
    }
    // The condition is tested before waiting, so a slot freed while the lock was open for the log
    // is not missed, and again after each wake-up.
    coube = liberada_.wait_for(lock, std::chrono::milliseconds(EsperaMs), [this] { return vivas_ < limite_; });
  }
  bool liberado = false;
  // The flag is cleared only at half the limit, so a count hovering near the limit does not repeat
  // the warnings. With a limit of 10, a call that finds 5 or fewer alive clears it, before its own
  // slot is counted.
  if (noLimite_ && vivas_ <= limite_ / 2) {
    noLimite_ = false;
    liberado = true;
  }
  const int vivas = ++vivas_;
  lock.unlock();
  if (Logger == nullptr) return coube;
  if (liberado)
    Logger->LogFmt(std::string("AVISO: limite de threads de processamento liberado - [%d] em execução"_ansi), {vivas},
                   true, stError);
  if (!coube)
    Logger->LogFmt(std::string("AVISO: nenhuma vaga de thread de processamento em %d ms - iniciada além do limite "
                               "de [%d]"_ansi),
                   {static_cast<int64_t>(EsperaMs), limite_}, true, stError);
  return coube;
}

void TVagasProcessar::Liberar() {
  {
    std::lock_guard lock(mutex_);
    --vivas_;
  }
  // Notified with the mutex already released, so the woken thread can take it at once. One freed
  // slot serves one waiter.
  liberada_.notify_one();
}

int TVagasProcessar::Vivas() const {
  std::lock_guard lock(mutex_);
  return vivas_;
}

void TProcessar::Execute() {
  // The place and the room taken by Criar go when the body ends, whatever ends it.
  struct Vaga {
    // The guard is the first local of Execute and so is destroyed last, after the routine's
    // closing line.
    std::shared_ptr<const void>& reserva;
    ~Vaga() {
      reserva.reset();
      TVagasProcessar::Processo().Liberar();
    }
  } vaga{reservaCorpo_};
  TNorvexLogger& log = LogProcessar();
  // The routine's name holds the whole message in hex: made once, in place.
  std::string rotina = Format("Processar(%.8x, %s, ", {IDThread_, NumeroSerie_});
  // Two hex digits per byte and the closing parenthesis: a message of 100 bytes reserves 201 more
  // characters, and the appends need no new allocation.
  rotina.reserve(rotina.size() + 2 * Mensagem_.size() + 1);
  AnexarHexa(rotina, Mensagem_);
  rotina += ')';
  log.IniciarRotina(std::move(rotina), false, true, stDebug);
  // A message without '[' and a header byte leaves only the routine's lines in the log.
  if (Mensagem_.size() > 1 && Mensagem_[0] == '[') {
    try {
      Registro().ReiniciarTimeOutComando(CodigoComando_, 0);
      ProcessarCabecalho(static_cast<uint8_t>(Mensagem_[1]));
    } catch (...) {
      LogarExcecao(log, std::current_exception(), "Processar." + passoExecute_.Atual());
    }
  }
  log.FinalizarRotina(false, stDebug);
}

void TProcessar::InformarLocalizacaoEStatus(const TLocalizacaoEStatus& Parametros) {
  TPassos passo = Passos(Format(Parametros.FormatoPasso, {NumeroSerie_}));
  // Two blocks: a failure of the first does not keep the second from running.
  try {
    const std::string versao = Trim(Bytes(Mensagem_, 3, 8));
    passo(Format("Versão Firmware: %s"_ansi, {versao}));
    Parametros.AtualizarVersao(NumeroSerie_, versao);
  } catch (...) {
    LogarExcecao(LogProcessar(), std::current_exception(), passo.Atual());
  }
  try {
    passo("Quebrando CRC CG");
    const std::string bytes = Bytes(Mensagem_, 11, 2);
    // Without bytes 11 and 12 the CRC counts as 0 and is still checked.
    const int32_t crc = bytes.empty() ? 0 : BytesParaInt(bytes);
    passo(Format("Envia CRC atual da CG: %d", {crc}));
    Parametros.VerificarCRC(NumeroSerie_, crc);
  } catch (...) {
    LogarExcecao(LogProcessar(), std::current_exception(), passo.Atual());
  }
}

void TProcessar::ReceberDados(const TReceberDados& Parametros, uint8_t Cabecalho) {
  TNorvexLogger& log = LogProcessar();
  TPassos passo =
      Passos(Format("TProcessar.%s[%s, %d, %d].", {Parametros.Nome, NumeroSerie_, Periferico_, CodigoComando_}));
  try {
    log.LogFmt("TProcessar.%s(%s, %d)", {Parametros.Nome, NumeroSerie_, static_cast<int>(Cabecalho)}, false,
               stDebug);
    if (Parametros.PassosLeitura) passo("Ler PctAtual");
    const int32_t atual = PacoteAtualDe(Mensagem_);
    if (Parametros.PassosLeitura) passo("LerPctTotal");
    const int32_t total = PacoteTotalDe(Mensagem_);
    if (Parametros.PassosLeitura) passo(Format("%d de %d)", {atual, total}));

    TRegistroThreads& registro = Registro();
    std::shared_ptr<TThreadProcessador> thread = registro.ExisteComandoAlarme(NumeroSerie_);
    if (atual == 1 && total == 1) {
      // A download of a single packet needs no joining: its content from byte 11 goes straight to
      // UmPacote, even if a collector was found.
      Parametros.UmPacote(NumeroSerie_, Bytes(Mensagem_, 11));
    } else if (thread) {
      registro.AcumularBaixaHistorico(0, thread, atual, total, Mensagem_, NumeroSerie_);
    } else {
      // The code is drawn before the registry decides. If another packet's collector turns up
      // there, criado stays false and 0 is passed on, as for a thread found by the first look-up.
      const int32_t codigo = Controle().ProximoContadorBaixas();
      passo(Parametros.TextoCriando + IntToStr(codigo) + "]");
      const std::unique_ptr<ListaNovasPendenciasDispositivos> lista =
          NovaPendenciaDispositivo(codigo, NumeroSerie_, Parametros.IdentificadorColetor, Periferico_);
      passo(Format("ProcessarComando -> CodigoComando=%d", {codigo}));
      // Two packets of one device at once make one collector: the look-up
      // and the creation are one step of the registry.
      bool criado = false;
      thread = registro.ExisteOuCriarColetor(*lista->GetItems(0), TRegistroThreads::TBuscaColetor::Alarme, false,
                                             {}, criado);
      passo(std::string("ExisteThread=") + (thread ? "True" : "False"));
      if (thread) registro.AcumularBaixaHistorico(criado ? codigo : 0, thread, atual, total, Mensagem_, NumeroSerie_);
    }
  } catch (...) {
    LogarExcecao(log, std::current_exception(), Parametros.Nome, Parametros.TelaErro);
  }
}

}  // namespace norvex
