/*
 * Runs one device command on its own thread: it asks the tunnel for access, waits for the answer,
 * encodes the command, sends the write, waits again and reports the outcome. The routing side
 * hands in answers through the Informar methods, which wake the body sleeping on acordar_; lock_
 * guards the wait state and the store of download parts, while the deadline is kept apart as a
 * tick count. An access answer must come before encoding, because it supplies the receiver and the
 * week-rollover flag that the later steps use. A replicated device with CodigoUsuario_ 0 takes
 * another path, where the thread sends nothing to the tunnel and waits for its download parts to
 * arrive. However the body ends, Execute reports the final state and then hands its running place
 * to the next waiting thread.
 */
#include "controller/uThreadProcessador.h"

#include <chrono>
#include <cmath>
#include <limits>

#include "contracts/device/DBDispositivos_Intf.h"
#include "controller/LogarExcecao.h"
#include "controller/uCodificadorComando.h"
#include "foundations/ConstantesQuadrel.h"
#include "foundations/FuncoesComuns.h"
#include "platform/Clock.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "platform/Win1252.h"

namespace norvex {

using namespace norvex::literals;
using contracts::device::TAcumularBaixaHistorico;
using contracts::device::TDadosMensagem;

namespace {

// Stands in Prazo_ for "no deadline". The clamps below stop at kSemPrazo + 1, so a sum or
// conversion that underflows still reads as a deadline long past and not as a missing one.
constexpr int64_t kSemPrazo = std::numeric_limits<int64_t>::min();
// One timed wait never sleeps longer than this; it then reads its bound again.
constexpr int64_t kEsperaMaximaMs = 3600000;

// The values a waiting answer field holds.
constexpr uint8_t kSolicitarAguardando = 3;
// Stored by AguardarResposta when no answer came, so silence or an abort takes the same branch in
// Corpo as a refusal by the tunnel.
constexpr uint8_t kSolicitarRecusado = 1;
constexpr uint8_t kEscreverAguardando = 5;
// Stored when a write got no answer. Corpo looks at respondido_ first, so for a positive command
// code this value does not become the final status.
constexpr uint8_t kEscreverSemResposta = 6;

// Identifiers that may be written through "EscreverRegiaoDispositivo"; Corpo also requires a
// Destinatario_ other than 0 and 11.
bool EscreveRegiao(const std::string& Identificador) {
  return Identificador == "PRG" || Identificador == "272" || Identificador == "296" || Identificador == "298" ||
         Identificador == "257";
}

}  // namespace

// Adds without wrapping, so a huge time-out means "very far ahead" instead of turning negative and
// expiring at once. The sign of b tells the direction of the overflow: the maximum plus 5 stays
// the maximum, and an underflow gives kSemPrazo + 1.
int64_t SomarSaturado(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<int64_t>::max() : kSemPrazo + 1;
  return r;
}

// Turns a TDateTime span, counted in days, into milliseconds: 0.5 gives 43,200,000. NaN becomes 0,
// and the bounds of 9.2e18 lie just inside the int64 range, so llround is not given a value it
// cannot represent.
int64_t DiasParaMs(double Dias) {
  if (std::isnan(Dias)) return 0;
  const double ms = Dias * kMSecsPerDay;
  if (ms >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (ms <= -9.2e18) return kSemPrazo + 1;
  return static_cast<int64_t>(std::llround(ms));
}

// Used for text that must come out even for a date that DateTimeToStr rejects; the raw number is
// then shown.
std::string TextoDataHora(TDateTime Valor) {
  try {
    return DateTimeToStr(Valor);
  } catch (const std::exception&) {
    return Format("%g", {Valor});
  }
}

// Works on a copy and fills in just what the caller left empty, so a substituted clock or pause
// stays in force. The threads call Agora and Ticks without testing them, which makes this step
// necessary before use.
TAmbienteComandos TAmbienteComandos::Completo() const {
  TAmbienteComandos a = *this;
  if (!a.Agora) a.Agora = [] { return GetClock().Now(); };
  if (!a.Ticks) a.Ticks = [] { return GetClock().TickMs(); };
  if (!a.Pausar) a.Pausar = &SleepMs;
  if (!a.PastaExecutavel) a.PastaExecutavel = ExecutableFolder();
  return a;
}

// Controle must not be null, since the logger is taken from it at once. That is read through
// Controle_, because the parameter has been moved from. The deadline starts unset, so PrazoVencido
// stays false until a deadline is first set.
TThreadProcessador::TThreadProcessador(std::shared_ptr<IControleComandos> Controle)
    : Controle_(std::move(Controle)),
      LoggerPrincipal_(Controle_->Logger()),
      Ambiente_(TAmbienteComandos{}.Completo()),
      Prazo_(kSemPrazo),
      DadosMensagem_(TDadosMensagem::Create()) {}

TThreadProcessador::~TThreadProcessador() {
  try {
    LoggerPrincipal_->LogFmt("ThreadProcessador.Destroy[%s, %d] - (%s)",
                             {NumeroSerie(), CodigoComando_, BytesParaHexa(Comando_)}, false, stDebug);
  } catch (...) {
    // A destructor logs what it can and raises nothing.
  }
  DeixarDeContar();  // one never started (or never notified) leaves the count here
}

// The first counter given is kept; null or a second call changes nothing, so a thread adds one at
// most.
void TThreadProcessador::ContarComoVivo(std::shared_ptr<std::atomic<int>> Vivos) {
  if (!Vivos || vivos_) return;
  vivos_ = std::move(Vivos);
  vivos_->fetch_add(1);
}

// The exchange lets one caller through, so the end of the thread and the destructor may both call
// this and the count still drops once. The flag is set even when there is no counter, so the
// counter must be attached beforehand.
void TThreadProcessador::DeixarDeContar() {
  if (descontado_.exchange(true)) return;
  if (vivos_) vivos_->fetch_sub(1);
}

std::string TThreadProcessador::GetIdentificadorDispositivo() const { return IdentificadorDispositivo_; }
void TThreadProcessador::SetIdentificadorDispositivo(const std::string& Valor) { IdentificadorDispositivo_ = Valor; }
TClasseDataModule TThreadProcessador::RetornaClasseDataModule() const { return ClasseDataModule<TDMDispositivo>(); }

std::string TThreadProcessador::NumeroSerie() const { return Ler(NumeroSerie_); }

void TThreadProcessador::SetNumeroSerie(std::string Valor) {
  std::lock_guard lock(lock_);
  NumeroSerie_ = std::move(Valor);
}

// The flag is stored under lock_ because AguardarResposta tests it under that lock before
// sleeping; without it the notify could fall between the test and the sleep and be lost. The
// waiter then leaves as if no answer had come.
void TThreadProcessador::SetAbortado() {
  {
    std::lock_guard lock(lock_);
    Abortado_.store(true);
  }
  acordar_.notify_all();
}

// Terminate raises the flag that Corpo tests before encoding and SuspenderReplicado tests on every
// turn. The notify ends a current sleep on acordar_, so that its loop runs its own checks again.
void TThreadProcessador::Terminar() {
  Terminate();
  {
    std::lock_guard lock(lock_);  // a waiter between its check and its sleep sees it
  }
  acordar_.notify_all();
}

TDateTime TThreadProcessador::TimeOut() const { return static_cast<double>(TimeOutMs_.load()) / kMSecsPerDay; }
// Changes the length used by the next ReiniciarTimeOut; a deadline already running does not move.
// Five minutes, 5/1440 of a day, is kept as 300,000 ms.
void TThreadProcessador::SetTimeOut(TDateTime Dias) { TimeOutMs_.store(DiasParaMs(Dias)); }

// Converts a wall-clock moment into a tick deadline, so a later change of the system clock does
// not move it. With ticks at 100,000 and a moment 30 seconds ahead, Prazo_ becomes 130,000. NaN
// sets the deadline to the present tick.
void TThreadProcessador::SetDataHoraTimeOut(TDateTime DataHora) {
  const int64_t agora = static_cast<int64_t>(Ambiente_.Ticks());
  int64_t restante;
  if (std::isnan(DataHora)) restante = 0;
  else restante = DiasParaMs(DataHora - Ambiente_.Agora());
  Prazo_.store(SomarSaturado(agora, restante));
}

// The reverse of SetDataHoraTimeOut, worked out from the clock at the time of the call, so the
// date returned shifts if the system clock is changed. 0 means that no deadline is set.
TDateTime TThreadProcessador::DataHoraTimeOut() const {
  const int64_t prazo = Prazo_.load();
  if (prazo == kSemPrazo) return 0;
  const int64_t restante = SomarSaturado(prazo, -static_cast<int64_t>(Ambiente_.Ticks()));
  return Ambiente_.Agora() + static_cast<double>(restante) / kMSecsPerDay;
}

bool TThreadProcessador::TemPrazo() const { return Prazo_.load() != kSemPrazo; }

// Prazo_ is loaded once, so a restart on another thread cannot slip in between the two tests. The
// comparison is strict: at the deadline's own tick the command has not expired yet.
bool TThreadProcessador::PrazoVencido() const {
  const int64_t prazo = Prazo_.load();
  return prazo != kSemPrazo && static_cast<int64_t>(Ambiente_.Ticks()) > prazo;
}

void TThreadProcessador::ReiniciarTimeOut() {
  Prazo_.store(SomarSaturado(static_cast<int64_t>(Ambiente_.Ticks()), TimeOutMs_.load()));
}

uint8_t TThreadProcessador::RespostaSolicitar() const { return Ler(RespostaSolicitar_); }
uint8_t TThreadProcessador::RespostaEscrever() const { return Ler(RespostaEscrever_); }
std::string TThreadProcessador::Receiver() const { return Ler(Receiver_); }
bool TThreadProcessador::WeekNumberRollover() const { return Ler(WeekNumberRollover_); }

// Accepts one answer per wait and returns false when the thread is not waiting for Solicitar or
// already has its answer, so duplicates and late answers leave the state as it was.
bool TThreadProcessador::InformarRespostaSolicitar(const std::string& Sender, uint8_t Resultado, int32_t TimeOut,
                                                   bool WeekNumberRollover) {
  {
    std::lock_guard lock(lock_);
    if (aguardando_ != TEspera::Solicitar || respondido_) return false;
    // Runs before TimeOutMs_ may grow, so this deadline still uses the old length; the longer one
    // counts from the next restart, which comes when the command is encoded.
    ReiniciarTimeOut();
    // From here on the sender is the receiver of what the body sends, and InformarRespostaEscrever
    // accepts a write answer from it alone.
    Receiver_ = Sender;
    // The minutes are widened before multiplying, because 40,000 minutes already exceed 32 bits as
    // milliseconds. The tunnel can lengthen the time-out but not shorten it: against 300,000 ms, a
    // value of 10 raises it to 600,000 and a value of 2 leaves it.
    const int64_t pedido = int64_t{TimeOut} * 60000;
    if (pedido > TimeOutMs_.load()) TimeOutMs_.store(pedido);
    WeekNumberRollover_ = WeekNumberRollover;
    RespostaSolicitar_ = Resultado;
    respondido_ = true;
  }
  acordar_.notify_all();
  return true;
}

bool TThreadProcessador::InformarRespostaEscrever(uint8_t Resultado, const std::string& Remetente) {
  {
    std::lock_guard lock(lock_);
    if (aguardando_ != TEspera::Escrever || respondido_) return false;
    // An empty Receiver_ accepts any sender. Otherwise an answer from another server is refused
    // and the wait goes on with its deadline unchanged.
    if (!Receiver_.empty() && Remetente != Receiver_) return false;
    ReiniciarTimeOut();
    RespostaEscrever_ = Resultado;
    respondido_ = true;
  }
  acordar_.notify_all();
  return true;
}

void TThreadProcessador::AtualizarDadosMensagem(const TDadosMensagem& Dados) {
  std::lock_guard lock(lock_);
  // The first message data wins: a non-empty Dados or an OffSet other than -1 marks the object as
  // filled, and later data is dropped.
  if (!DadosMensagem_->Dados().empty() || DadosMensagem_->OffSet() != -1) return;
  DadosMensagem_->SetDados(Dados.Dados());
  DadosMensagem_->SetOffSet(Dados.OffSet());
}

uint8_t TThreadProcessador::TipoComando() const {
  if (IdentificadorComando_ == "200") return 0;
  if (IdentificadorComando_ == "210") return 1;
  return 2;
}

// IntervaloReconexao_ is in days, so 0.25 gives a moment six hours from now. It comes from the
// encoder, and 0 is passed on as "no next attempt time".
TDateTime TThreadProcessador::DataProximaTentativa() const {
  if (IntervaloReconexao_ == 0) return 0;
  return Ambiente_.Agora() + IntervaloReconexao_;
}

TNorvexLogger::Ambiente TThreadProcessador::AmbienteLogger() const {
  TNorvexLogger::Ambiente ambiente;
  ambiente.PastaExecutavel = Ambiente_.PastaExecutavel;
  return ambiente;
}

void TThreadProcessador::CriarDataModule() {
  if (DMDispositivo_) return;
  DMDispositivo_ = TDMDispositivo::Criar(RetornaClasseDataModule(), NumeroSerie(), LoggerPrincipal_, AmbienteLogger());
}

// ---------------------------------------------------------------------------
// Parts store

// The store holds the parts that arrived, by position; its size is the
// announced total. Joining runs from position 1 while the positions follow
// one another.

void TThreadProcessador::DefinirTotalPacotes(int32_t Total) {
  std::lock_guard lock(lock_);
  // The total may grow but not shrink, so parts already accepted stay within it.
  if (Total < PacoteTotal_) return;
  PacoteTotal_ = Total;
}

// Stores a part at its position. PacoteAtual_ is updated first and so also records a refused
// number. A number above the total, or any part after LiberarBuffer, returns false, while zero or
// a negative number within the total throws.
bool TThreadProcessador::InserirPacote(int32_t Numero, const TAcumularBaixaHistorico& Parte) {
  std::lock_guard lock(lock_);
  PacoteAtual_ = Numero;
  if (PacotesLiberados_ || Numero > PacoteTotal_) return false;
  if (Numero <= 0)  // the list's index error, its index computed without overflow
    throw EROException(Format("Array index out of bounds (%d).", {int64_t{Numero} - 1}));
  std::unique_ptr<TAcumularBaixaHistorico>& elemento = Pacotes_[Numero];
  if (!elemento) elemento = TAcumularBaixaHistorico::Create();
  // Must be read before Assign overwrites the element. A part sent again replaces the stored one
  // without being counted twice: with a total of 3, the packets 1, 2, 2, 3 give a count of 3.
  const bool novo = elemento->Buffer().empty() || elemento->PacoteTotal() == 0;
  elemento->Assign(&Parte);
  if (novo) ++PacotesRecebidos_;
  return true;
}

// Compares counts, not positions, so parts may arrive in any order. It turns false for good once
// the buffer is released.
bool TThreadProcessador::ValidarPacote() const {
  std::lock_guard lock(lock_);
  return !PacotesLiberados_ && PacoteTotal_ == PacotesRecebidos_;
}

// The caller must hold lock_ and keep it while using the result, since the pointers refer to
// elements owned by Pacotes_. The run stops at the first gap or empty part: with positions 1, 2
// and 4 stored, it returns 1 and 2.
std::vector<const TAcumularBaixaHistorico*> TThreadProcessador::PartesEmSequencia() const {
  std::vector<const TAcumularBaixaHistorico*> partes;
  int32_t esperada = 1;
  for (const auto& [posicao, parte] : Pacotes_) {
    if (posicao != esperada || posicao > PacoteTotal_ || !parte || parte->Buffer().empty()) break;
    partes.push_back(parte.get());
    ++esperada;
  }
  return partes;
}

void TThreadProcessador::MontarPacote(std::string& Texto) const {
  std::lock_guard lock(lock_);
  Texto.clear();
  for (const TAcumularBaixaHistorico* parte : PartesEmSequencia()) Texto += parte->Buffer();
}

// Joins the parts without their first 10 bytes and checks the result against the lengths the parts
// declare. Retorno is appended to and its whole size is compared, so it must be passed in empty;
// it is filled even when the answer is false. Two parts of 210 and 60 bytes declaring 200 and 50
// give 250 on both sides, and the last part must also say it is 2 of 2 with the announced total at
// 2.
bool TThreadProcessador::ProcessarPacote(std::string& Retorno) const {
  std::lock_guard lock(lock_);
  if (PacotesRecebidos_ == 0 || PacotesLiberados_) return false;
  int64_t soma = 0;
  const std::vector<const TAcumularBaixaHistorico*> partes = PartesEmSequencia();
  for (const TAcumularBaixaHistorico* parte : partes) {
    const std::string& buffer = parte->Buffer();
    if (buffer.size() > 10) Retorno.append(buffer, 10);
    // The declared length is in the two bytes at offset 6. The offset is capped at the buffer's
    // size because substr throws beyond it.
    soma += BytesParaInt(std::string_view(buffer).substr(std::min<size_t>(6, buffer.size()), 2));
  }
  // With no part joined this is the list's index error, as for any index out of bounds.
  if (partes.empty()) throw EROException(Format("Array index out of bounds (%d).", {-1}));
  const TAcumularBaixaHistorico* ultima = partes.back();
  return ultima->PacoteAtual() == ultima->PacoteTotal() && static_cast<int64_t>(Retorno.size()) == soma &&
         ultima->PacoteTotal() == PacoteTotal_;
}

// Frees the parts and closes the store; InserirPacote refuses from then on. The counters keep
// their values, so the received and total numbers can still be compared afterwards.
void TThreadProcessador::LiberarBuffer() {
  std::lock_guard lock(lock_);
  Pacotes_.clear();
  PacotesLiberados_ = true;
}

int32_t TThreadProcessador::PacoteAtual() const { return Ler(PacoteAtual_); }
int32_t TThreadProcessador::PacoteTotal() const { return Ler(PacoteTotal_); }
int32_t TThreadProcessador::PacotesRecebidos() const { return Ler(PacotesRecebidos_); }

// The number of parts held now, which drops to 0 after LiberarBuffer while PacotesRecebidos keeps
// its count.
size_t TThreadProcessador::PartesGuardadas() const {
  std::lock_guard lock(lock_);
  return Pacotes_.size();
}

// ---------------------------------------------------------------------------
// The encoder hook and the final state

void TThreadProcessador::ProcessarComando() {
  // The rollover flag comes from the answer to Solicitar, so encoding any earlier would use a
  // stale value.
  TComandoCodificado codificado = CodificarComando(Parametros_, WeekNumberRollover());
  // Kept even when encoding failed, because the final report then takes its next attempt time from
  // it.
  IntervaloReconexao_ = codificado.IntervaloReconexao;
  ReiniciarTimeOut();
  if (!codificado.Erro) {
    SetComando(std::move(codificado.Comando));
    return;
  }
  // The error goes to the device's own log.
  if (!DMDispositivo_)
    DMDispositivo_ = TDMDispositivo::Criar(ClasseDataModule<TDMDispositivo>(), NumeroSerie(), LoggerPrincipal_,
                                           AmbienteLogger());
  const std::string onde = Format("Erro ao converter a pendencia %d » %s"_ansi, {CodigoComando_, codificado.Comando});
  LogarExcecao(*DMDispositivo_->Logger(), codificado.Erro, onde, true);
  // The command is emptied and the failure marked, so that Corpo stops before the write and ends
  // with status 4.
  SetComando({});
  MarcarFalhaMontagem();
}

// Asks for the plain "X" report; AtualizarStatus changes this to the one with a next attempt time
// when StatusFinal_ is neither 0 nor 1.
void TThreadProcessador::ProcessarResposta() { AtualizarStatus(2); }

void TThreadProcessador::Reportar(const std::string& Status, TDateTime TempoTimeout) {
  Controle_->AtualizarStatusPendencia(CodigoComando_, Status, TempoTimeout, IdentificadorServidor_, NumeroSerie(),
                                      GetIdentificadorDispositivo(), kIdentificadorTecnologia);
}

// Reports the end of a command whose code is positive. An unanswered write leaves StatusFinal_ 1,
// so type 2 stands and "X" goes out with time 0. A refusal leaves 4, which forces type 4, and "X"
// carries DataProximaTentativa. The BHR notice follows the status report, and a type that reports
// nothing returns before it.
void TThreadProcessador::AtualizarStatus(uint8_t Tipo) {
  const std::string serie = NumeroSerie();
  LoggerPrincipal_->LogFmt("AtualizarStatus[%s, %d]", {serie, CodigoComando_}, false, stDebug);
  if (StatusFinal_ != 0 && StatusFinal_ != 1) Tipo = 4;
  if (CodigoComando_ <= 0) return;
  if (Tipo == 2 || Tipo == 3) {
    LoggerPrincipal_->LogFmt("AtualizarStatusPendencia[%s, %d] - Status: X", {serie, CodigoComando_}, false, stDebug);
    Reportar("X", 0);
  } else if (Tipo == 4) {
    LoggerPrincipal_->LogFmt("AtualizarStatusPendencia[%s, %d] - Status: Aguardando Reconexao",
                             {serie, CodigoComando_}, false, stDebug);
    Reportar("X", DataProximaTentativa());
  } else {
    return;
  }
  if (EhComando220()) Controle_->NotificarFinalizacaoBHR(serie, CodigoComando_);
}

// ---------------------------------------------------------------------------
// The body

void TThreadProcessador::Passo(const std::string& Texto) {
  // Kept as a member so that the exception handlers can name the last step reached.
  Passo_ = Format("ThreadProcessador.Execute[%s, %d] - %s", {NumeroSerie(), CodigoComando_, Texto});
  LoggerPrincipal_->Log(Passo_, false, {}, stDebug);
}

std::string TThreadProcessador::Topico() const {
  return TunelOrigem_ == "11" ? "TunelMobilePelmora" : "TunelPelmora";
}

// The body and the final report have separate try blocks, so a body that throws is still reported.
// The guard is declared first and therefore destroyed last: the place is passed on after the
// report has been made.
void TThreadProcessador::Execute() {
  // The place the body holds goes on when it ends, whatever ends it.
  struct Vaga {
    TThreadProcessador& thread;
    ~Vaga() { thread.PassarVaga(); }
  } vaga{*this};
  try {
    Corpo();
  } catch (...) {
    StatusFinal_ = 4;
    LogarExcecao(*LoggerPrincipal_, std::current_exception(), "Erro ao enviar comando para o Tunel");
  }
  try {
    Passo("Processar Resposta");
    ProcessarResposta();
  } catch (...) {
    LogarExcecao(*LoggerPrincipal_, std::current_exception(), Passo_);
  }
}

// Called from a destructor, so nothing may escape it. Without Vagas_ the thread holds no place and
// there is nothing to pass on.
void TThreadProcessador::PassarVaga() noexcept {
  if (!Vagas_) return;
  std::shared_ptr<TThreadProcessador> proxima;
  try {
    proxima = Vagas_->Encerrar(*this);
    if (proxima) proxima->StartAfterThisBody();
  } catch (...) {
    // The failure came from Encerrar itself, so there is no thread to put back in the queue.
    if (!proxima) return;
    try {
      // It waits again, first in line, for the next place let go.
      Vagas_->Devolver(proxima);
      LogarExcecao(*LoggerPrincipal_, std::current_exception(),
                   Format("ThreadProcessador.Execute[%s, %d] - Iniciar comando seguinte [%s, %d]",
                          {NumeroSerie(), CodigoComando_, proxima->NumeroSerie(), proxima->CodigoComando()}));
    } catch (...) {
    }
  }
}

void TThreadProcessador::SuspenderReplicado() {
  // Resumed by the feed once the download is complete, or by the time-out
  // check; bounded by the deadline as it moves with every packet.
  while (!Terminated()) {
    // Read again on every turn because arriving packets move the deadline. If none is set, the
    // limit lies far below the clock and the wait ends at once.
    const int64_t limite = SomarSaturado(Prazo_.load(), Ambiente_.MargemEsperaMs);
    const int64_t agora = static_cast<int64_t>(Ambiente_.Ticks());
    if (agora >= limite) return;
    // True ends the wait; false means the time ran out, and the loop then checks whether the
    // deadline has moved.
    if (SuspendSelfFor(static_cast<uint32_t>(std::min(limite - agora, kEsperaMaximaMs)))) return;
  }
}

// Runs the command and leaves its outcome in StatusFinal_; its returns need no report of their own
// because Execute makes it afterwards.
void TThreadProcessador::Corpo() {
  const std::string serie = NumeroSerie();
  if (Controle_->ReplicadoNaoIgnorado(serie) && CodigoUsuario_ == 0) {
    // With 3 of 3 parts in, the thread merely pauses for a second; with 2 of 3 it suspends itself
    // until it is resumed or its deadline passes.
    const bool completo = PacotesRecebidos() == PacoteTotal();
    const std::string linha =
        Format("ThreadProcessador.Execute [%s, %d] - Replicado [%s] AND CodigoUsuario [%d] = 0 --> %s",
               {serie, CodigoComando_, "True", CodigoUsuario_, completo ? "Sleep" : "Suspend"});
    if (CodigoComando_ > 0) Reportar("E", 0);
    LoggerPrincipal_->Log(linha, false, {}, stWarning);
    if (completo)
      Pausar(1000);
    else
      SuspenderReplicado();
    LoggerPrincipal_->LogFmt("ThreadProcessador.Execute [%s, %d] - Acordando Replicado [%s] AND CodigoUsuario [%d] = 0",
                             {NumeroSerie(), CodigoComando_, "True", CodigoUsuario_}, false, stWarning);
    StatusFinal_ = 0;
    CriarDataModule();
    return;
  }

  Passo("Criar Data Module");
  CriarDataModule();
  Passo("Processar Comando");
  if (Parametros_.empty()) return;

  try {
    Passo("Verificar Existencia Parametros");
    StatusFinal_ = 0;
    Passo(std::string("Atualizar Status Pendência"_ansi));
    Reportar("E", 0);
    Passo("Solicitar Tunel");

    // Reached by a replicated device whose CodigoUsuario_ is not 0. The command is reported as
    // running and, after a pause, as ended, without anything being sent.
    if (Controle_->ReplicadoNaoIgnorado(serie)) {
      LoggerPrincipal_->LogFmt("ThreadProcessador.Execute[%s, %d] - FORJANDO Escrever - (%s)",
                               {serie, CodigoComando_, BytesParaHexa(Comando_)}, false, stDebug);
      Pausar(1234);
      StatusFinal_ = 0;
      return;
    }

    {
      std::lock_guard lock(lock_);
      // Makes the first request go out with no receiver named. If the answer is 4, the sender has
      // been stored by then and the repeated request goes to it.
      Receiver_.clear();
    }
    for (;;) {
      EnviarEAguardar(TEspera::Solicitar, "Solicitar",
                      {"NumeroSerie", "CodigoComando", "TipoComando", "IdentificadorServidor"},
                      {Variant(serie), Variant(CodigoComando_), Variant(int32_t{TipoComando()}),
                       Variant(IdentificadorServidor_)});
      // Answer 4 means ask again. Each round gets a fresh deadline from EnviarEAguardar, and a
      // round without an answer reads as 1 and so leaves the loop.
      if (RespostaSolicitar() != 4) break;
      Pausar(300);
    }

    switch (RespostaSolicitar()) {
      case 1:
        LoggerPrincipal_->LogFmt("ThreadProcessador.Execute[%s, %d] - Solicitar Tunel - Recusado",
                                 {serie, CodigoComando_}, false, stDebug);
        StatusFinal_ = 4;
        return;
      case 2:
        LoggerPrincipal_->LogFmt("ThreadProcessador.Execute[%s, %d] - Solicitar Tunel - Sucesso",
                                 {serie, CodigoComando_}, false, stDebug);
        StatusFinal_ = 0;
        return;
      case 0:
        LoggerPrincipal_->LogFmt("ThreadProcessador.Execute[%s, %d] - Solicitar Tunel - OK", {serie, CodigoComando_},
                                 false, stDebug);
        break;
      default:
        return;  // any other answer ends the command without a write
    }

    if (Terminated()) {
      LoggerPrincipal_->LogFmt(std::string("ThreadProcessador.Execute[%s, %d] - Thread Terminada não executada"_ansi),
                               {serie, CodigoComando_}, false, stDebug);
      return;
    }
    ProcessarComando();
    if (FalhaMontagem_) {
      StatusFinal_ = 4;  // nothing that could not be built is written
      return;
    }
    Passo("Enviar Comando Tunel");
    ReiniciarTimeOut();
    // For example, "272" with Destinatario_ 5 uses the region function, while "272" with 0 or 11
    // uses the ordinary write.
    const bool regiao = Destinatario_ != 0 && Destinatario_ != 11 && EscreveRegiao(IdentificadorComando_);
    const std::string funcao = regiao ? "EscreverRegiaoDispositivo" : "Escrever";
    Passo(funcao + " - (" + BytesParaHexa(Comando_) + ")");
    EnviarEAguardar(TEspera::Escrever, funcao, {"Destinatario", "NumeroSerie", "Mensagem", "CodigoComando"},
                    {Variant(Destinatario_), Variant(serie), Variant(Comando_), Variant(CodigoComando_)});

    bool respondido;
    uint8_t resultado;
    std::string receiver;
    {
      // The three values are copied under one lock so that they belong to the same answer. The
      // wait is already closed, so a late answer can no longer change them.
      std::lock_guard lock(lock_);
      respondido = respondido_;
      resultado = RespostaEscrever_;
      receiver = Receiver_;
    }
    if (!respondido && CodigoComando_ > 0) {
      Controle_->EnviarParametros(receiver, Topico(), "InformarTimeOutServidor", {"NumeroSerie", "CodigoComando"},
                                  {Variant(serie), Variant(CodigoComando_)});
      // Status 1 makes the final report carry no next attempt time, unlike the 4 set on a refusal
      // or an error.
      StatusFinal_ = 1;
    } else {
      StatusFinal_ = resultado;
    }
  } catch (const std::exception& e) {
    // Ends standard exceptions here with the command's details in the log; anything else thrown
    // goes on to the handler in Execute.
    StatusFinal_ = 4;
    LoggerPrincipal_->LogErro(&e, Format("TThreadProcessador.Execute[%s] - Codigo = %d, Comando = %s, Erro = %s",
                                         {serie, CodigoComando_, BytesParaHexa(Comando_), Passo_}));
  }
}

// Opens the wait, sends the request and sleeps until the answer. The receiver is copied so that
// the send runs without lock_, which an answer arriving during the send needs to take.
void TThreadProcessador::EnviarEAguardar(TEspera Espera, const std::string& Funcao,
                                         const std::vector<std::string>& Nomes, const std::vector<Variant>& Valores) {
  std::string receiver;
  {
    std::lock_guard lock(lock_);
    RespostaSolicitar_ = kSolicitarAguardando;
    RespostaEscrever_ = kEscreverAguardando;
    aguardando_ = Espera;  // set before the send: an answer given inside it is kept
    respondido_ = false;
    receiver = Receiver_;
  }
  ReiniciarTimeOut();
  try {
    Controle_->EnviarParametros(receiver, Topico(), Funcao, Nomes, Valores);
  } catch (...) {
    std::lock_guard lock(lock_);
    // A failed send closes the wait, so an answer that still turns up is refused and not kept for
    // a request that was given up.
    aguardando_ = TEspera::Nenhuma;
    throw;
  }
  AguardarResposta();
}

// Sleeps until an answer, an abort or the deadline plus the margin. EnviarEAguardar must have set
// the deadline first, since with none the limit is already past.
void TThreadProcessador::AguardarResposta() {
  std::unique_lock lock(lock_);
  while (!respondido_ && !Abortado_.load()) {
    const int64_t limite = SomarSaturado(Prazo_.load(), Ambiente_.MargemEsperaMs);
    const int64_t agora = static_cast<int64_t>(Ambiente_.Ticks());
    if (agora >= limite) break;
    // The sleep releases lock_, which lets the answer in. With the deadline at 50,000, a margin of
    // 2,000 and ticks at 45,000 it lasts at most 7,000 ms. A wake-up without cause does no harm,
    // because the loop tests everything again.
    acordar_.wait_for(lock, std::chrono::milliseconds(std::min(limite - agora, kEsperaMaximaMs)));
  }
  if (!respondido_) {
    if (aguardando_ == TEspera::Solicitar) RespostaSolicitar_ = kSolicitarRecusado;
    if (aguardando_ == TEspera::Escrever) RespostaEscrever_ = kEscreverSemResposta;
  }
  // Closes the wait in the same locked step that settled the result, so an answer is either
  // counted in it or refused.
  aguardando_ = TEspera::Nenhuma;
}

}  // namespace norvex
