/*
 * Finds the command thread that an answer, a cancel or a time-out concerns, by serial number or
 * command code, and acts on it. The list is read and changed under lock_; the Procurar helpers,
 * EmExecucao, MarcarCancelado and PedirVagas take no lock and need the caller to hold it. Waking
 * threads has two steps: PedirVagas asks vagas_ for places under the lock, then Atender starts or
 * resumes the threads once it is released. RemoverThread takes an ended thread out of the list and
 * then tells it that its end was handled.
 */
#include "controller/uRegistroThreads.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <typeinfo>

#include "contracts/device/DBDispositivos_Intf.h"
#include "contracts/device/TipoGeoReferenciamento_Intf.h"
#include "controller/LogarExcecao.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "platform/Win1252.h"

namespace norvex {

using namespace norvex::literals;
using contracts::device::TDadosMensagem;

namespace {

// The identifiers ProcurarAlarme accepts. RemoverThreadAlarmes has its own shorter test, without
// "247", so a change here does not reach it.
bool EhColetorAlarme(const std::string& Identificador) {
  return Identificador == "245" || Identificador == "246" || Identificador == "247";
}

// A limit of zero or less means that none was set, and the limit of the process applies.
int LimiteDoAmbiente(const TAmbienteComandos& Ambiente) {
  return Ambiente.LimiteComandos > 0 ? Ambiente.LimiteComandos : LimiteComandosDoProcesso();
}

}  // namespace

TRegistroThreads::TRegistroThreads(IControleComandos& Controle, TAmbienteComandos Ambiente)
    : controle_(Controle),
      ambiente_(Ambiente.Completo()),
      logger_(Controle.Logger()),
      vagas_(std::make_shared<TVagasComandos>(LimiteDoAmbiente(Ambiente), logger_)) {}

// controle_ refers to the object dono_ owns, so dono_ must be declared before controle_: members
// are initialised in order of declaration, whatever the order written here.
TRegistroThreads::TRegistroThreads(std::unique_ptr<IControleComandos> Controle, TAmbienteComandos Ambiente)
    : dono_(std::move(Controle)),
      controle_(*dono_),
      ambiente_(Ambiente.Completo()),
      logger_(controle_.Logger()),
      vagas_(std::make_shared<TVagasComandos>(LimiteDoAmbiente(Ambiente), logger_)) {}

TRegistroThreads::~TRegistroThreads() = default;

std::vector<std::shared_ptr<TThreadProcessador>> TRegistroThreads::Threads() const {
  TMutexLock lock(lock_);
  return lista_.Threads();
}

// Read without lock_, from an atomic, so the number may have changed by the time the caller uses
// it.
int TRegistroThreads::ComandosVivos() const { return vivos_->load(); }

// ---------------------------------------------------------------------------
// Entering and removing

void TRegistroThreads::AdicionarThread(const std::shared_ptr<TThreadProcessador>& Thread) {
  TMutexLock lock(lock_);
  // Entered with false, a suspended thread does not count as running for EmExecucao until
  // PedirVagas marks it.
  const int64_t posicao = lista_.Entrar(Thread, false);
  Log().LogFmt(std::string("TDMControleDispositivo.AdicionadaThread [%s.%d] na posição: %d"_ansi),
               {Thread->NumeroSerie(), Thread->CodigoComando(), posicao}, true, stDebug);
}

namespace {

// The class name of a thread, without its namespace.
std::string NomeClasse(const TThread& Thread) {
  // typeid on the reference gives the class of the object itself, not TThread. The demangled text
  // is allocated with malloc, hence std::free as the deleter; if demangling fails, the mangled
  // name is used. A name such as "norvex::TThread" is cut to "TThread".
  const char* mangled = typeid(Thread).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> nome(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string texto = status == 0 && nome ? std::string(nome.get()) : std::string(mangled);
  const size_t p = texto.rfind("::");
  return p == std::string::npos ? texto : texto.substr(p + 2);
}

}  // namespace

void TRegistroThreads::RemoverThread(const std::shared_ptr<TThread>& Sender) {
  const std::shared_ptr<TThreadProcessador> thread = std::dynamic_pointer_cast<TThreadProcessador>(Sender);
  std::string rotulo = thread ? Format("[%s, %d] - %s => %s", {thread->NumeroSerie(), thread->CodigoComando(),
                                                                 thread->GetIdentificadorDispositivo(),
                                                                 thread->IdentificadorComando()})
                              : std::string("Thread não identificada"_ansi);
  Log().IniciarRotina(Format("RemoverThread: %s", {rotulo}), false, true, stDebug);
  try {
    std::shared_ptr<TThreadProcessador> removida;
    int64_t posicao = -1;
    std::exception_ptr erroBuffer;  // freeing the parts failed; the removal went on
    std::string rotuloBuffer;
    {
      TMutexLock lock(lock_);
      // Looked up by address alone, so it also works for a thread that is not a
      // TThreadProcessador. A thread with no entry only gives a warning.
      const std::optional<size_t> lugar = lista_.LugarDe(Sender.get());
      if (!lugar) {
        Log().LogFmt(std::string("* * * TDMControleDispositivo.RemoverThread - [%s] Thread NÃO localizada"_ansi),
                     {thread ? thread->NumeroSerie() : (Sender ? NomeClasse(*Sender) : std::string("TThread"))},
                     false, stWarning);
      } else {
        // This reference keeps the thread alive after Retirar, for the log line written once the
        // lock is released.
        removida = lista_[*lugar].thread;
        // Asked before Retirar, which blanks the place and may renumber the others.
        posicao = lista_.Posicao(*lugar);
        Log().LogFmt(std::string("Encontrou [%s] posição %d"_ansi), {rotulo, posicao}, false, stDebug);
        // The label grows with each step, so an exception logged later tells how far the removal
        // got.
        rotulo += " -> LiberarBuffer";
        try {
          removida->LiberarBuffer();
        } catch (...) {
          erroBuffer = std::current_exception();
          rotuloBuffer = rotulo;
        }
        rotulo += " -> Apagar";
        lista_.Retirar(*lugar);
      }
    }
    // The exception line waits for its file: after the lock, and before the
    // removal's line, as it came first.
    if (erroBuffer)
      LogarErro(erroBuffer,
                "RemoverThread." + rotuloBuffer + std::string(" --> CONTINUANDO COM O PROCESSO DE REMOÇÃO"_ansi));
    if (removida)
      Log().LogFmt(std::string("TDMControleDispositivo.RemoverThread - [%s.%d] removida da posição: %d"_ansi),
                   {removida->NumeroSerie(), removida->CodigoComando(), posicao}, false, stWarning);
  } catch (...) {
    // The exception stops here so that the notice below is still given; it is also given when the
    // thread was not in the list.
    LogarErro(std::current_exception(), "RemoverThread." + rotulo);
  }
  // The stop waits for this: the thread counts as living until its end was handled.
  if (thread) thread->FimNotificado();
  Log().FinalizarRotina(false, stDebug);
}

// ---------------------------------------------------------------------------
// Searches

bool TRegistroThreads::VerificarThreadExecutando(const std::string& NumeroSerie, int32_t& CodigoComando) {
  TMutexLock lock(lock_);
  return EmExecucao(NumeroSerie, CodigoComando);
}

bool TRegistroThreads::EmExecucao(const std::string& NumeroSerie, int32_t& CodigoComando) const {
  // The caller gets -1 whenever the result is false, including for an empty serial number.
  CodigoComando = -1;
  if (NumeroSerie.empty()) return false;
  const Lugares* lugares = lista_.DoDispositivo(NumeroSerie);
  if (lugares == nullptr) return false;
  for (size_t lugar : *lugares) {
    const TListaThreads::Entrada& e = lista_[lugar];
    // No null test is needed: the indexes hold occupied places only, since Retirar drops a place
    // from them before blanking it.
    const TThreadProcessador& t = *e.thread;
    // A command counts as running only with a deadline still ahead. After that, a suspended thread
    // is passed over unless it was entered to be started and has not started yet: one waiting for
    // its place counts, one that started and was suspended again does not.
    if (t.Terminated() || !t.TemPrazo() || t.PrazoVencido()) continue;
    // Entered to be started, it runs before its body is under way.
    if (!(e.aIniciar && !t.Started()) && t.Suspended()) continue;
    Log().LogFmt(
        std::string("* * * [%s] Thread Em Execução => IdentificadorComando[%s]; CodigoComando[%d]; Posição[%d] Pacotes "
        "Recebidos:[%d de %d] - TimeOut[%s]"_ansi),
        {NumeroSerie, t.IdentificadorComando(), t.CodigoComando(), lista_.Posicao(lugar), t.PacoteAtual(),
         t.PacoteTotal(), TextoDataHora(t.DataHoraTimeOut())},
        true, stError);
    CodigoComando = t.CodigoComando();
    return true;
  }
  return false;
}

std::shared_ptr<TThreadProcessador> TRegistroThreads::ProcurarComando(int32_t CodigoComando,
                                                                      const std::string& NumeroSerie,
                                                                      std::string& Passo) {
  std::shared_ptr<TThreadProcessador> resultado;
  const int64_t total = static_cast<int64_t>(lista_.Ocupados());
  if (const Lugares* lugares = lista_.DoDispositivo(NumeroSerie)) {
    // The last match wins, and each match on the way gets its time-out restarted: with two live
    // entries of the same code, both are renewed and the second is returned. A "245" ends the
    // search at once, so there the first wins.
    for (size_t lugar : *lugares) {
      const std::shared_ptr<TThreadProcessador>& t = lista_[lugar].thread;
      if (t->Terminated() || t->CodigoComando() != CodigoComando) continue;
      const int64_t posicao = lista_.Posicao(lugar);
      Passo = Format("Verificando %.2d de %.2d", {posicao, total});
      // A cancelled match ends the search instead of being skipped; the result is then an earlier
      // match, or null.
      if (t->Cancelado()) break;
      Passo = Format(std::string("Encontrado na Posição %.2d"_ansi), {posicao});
      t->ReiniciarTimeOut();
      resultado = t;
      if (t->IdentificadorComando() == "245") break;
    }
  }
  Passo = "Finalizando";
  return resultado;
}

std::shared_ptr<TThreadProcessador> TRegistroThreads::ExisteComando(int32_t CodigoComando,
                                                                    const std::string& NumeroSerie) {
  std::string passo;
  std::exception_ptr erro;
  {
    TMutexLock lock(lock_);
    try {
      // A command that is not found returns null from here and cancels nothing. Only an exception
      // reaches the code after the block.
      return ProcurarComando(CodigoComando, NumeroSerie, passo);
    } catch (...) {
      erro = std::current_exception();
    }
  }
  // Logged and cancelled after the block, because CancelaAcumular takes lock_ itself. passo was
  // filled by reference, so it still names the step that failed.
  LogarErro(erro, "DMControleDispositivo.ExisteComando." + passo);
  CancelaAcumular(CodigoComando);
  return nullptr;
}

std::shared_ptr<TThreadProcessador> TRegistroThreads::ProcurarAlarme(const std::string& NumeroSerie,
                                                                     std::string& Passo) {
  Passo = std::string("Verificando Cabeçalho"_ansi);
  const int64_t total = static_cast<int64_t>(lista_.Ocupados());
  const Lugares* lugares = lista_.DoDispositivo(NumeroSerie);
  if (lugares == nullptr) return nullptr;
  // Here the first match wins, in contrast to ProcurarComando, and only its time-out is restarted.
  for (size_t lugar : *lugares) {
    const std::shared_ptr<TThreadProcessador>& t = lista_[lugar].thread;
    // A cancelled download takes no more packets: it is skipped.
    if (t->Terminated() || t->Cancelado()) continue;
    Passo = Format("Verificando %.2d de %.2d", {lista_.Posicao(lugar), total});
    Passo += "ComandoEsperado?";
    if (!EhColetorAlarme(t->IdentificadorComando())) continue;
    t->ReiniciarTimeOut();
    return t;
  }
  return nullptr;
}

std::shared_ptr<TThreadProcessador> TRegistroThreads::ExisteComandoAlarme(const std::string& NumeroSerie) {
  std::string passo;
  std::exception_ptr erro;
  {
    TMutexLock lock(lock_);
    try {
      return ProcurarAlarme(NumeroSerie, passo);
    } catch (...) {
      erro = std::current_exception();
    }
  }
  LogarErro(erro, "DMControleDispositivo.ExisteComandoAlarme." + passo);
  return nullptr;
}

std::shared_ptr<TThreadProcessador> TRegistroThreads::ProcurarEstatistico(const std::string& NumeroSerie) {
  std::shared_ptr<TThreadProcessador> resultado;
  const Lugares* lugares = lista_.DoDispositivo(NumeroSerie);
  if (lugares == nullptr) return nullptr;
  // Renews every live "244" entry of the device and returns the latest one.
  for (size_t lugar : *lugares) {
    const std::shared_ptr<TThreadProcessador>& t = lista_[lugar].thread;
    if (t->Terminated() || t->Cancelado() || t->IdentificadorComando() != "244") continue;
    t->ReiniciarTimeOut();
    resultado = t;
  }
  return resultado;
}

std::shared_ptr<TThreadProcessador> TRegistroThreads::ProcurarColetor(TBuscaColetor Busca, int32_t CodigoComando,
                                                                     const std::string& NumeroSerie,
                                                                     std::string& Passo) {
  // One entry to the three searches for a caller that already holds the lock. Exceptions go to
  // that caller, with Passo telling the step for Alarme and Comando; Estatistico leaves it
  // untouched. CodigoComando matters to Comando alone.
  switch (Busca) {
    case TBuscaColetor::Alarme:
      return ProcurarAlarme(NumeroSerie, Passo);
    case TBuscaColetor::Comando:
      return ProcurarComando(CodigoComando, NumeroSerie, Passo);
    case TBuscaColetor::Estatistico:
      return ProcurarEstatistico(NumeroSerie);
  }
  return nullptr;
}

std::shared_ptr<TThreadProcessador> TRegistroThreads::ExisteComandoEstatistico(const std::string& NumeroSerie) {
  std::exception_ptr erro;
  {
    TMutexLock lock(lock_);
    try {
      return ProcurarEstatistico(NumeroSerie);
    } catch (...) {
      erro = std::current_exception();
    }
  }
  LogarErro(erro, "Erro em DMControleDispositivo.ExisteComando");
  return nullptr;
}

// ---------------------------------------------------------------------------
// Cancelling, ending, restarting

void TRegistroThreads::MarcarCancelado(TThreadProcessador& Thread) {
  Log().LogFmt("TDMControleDispositivo.CancelaAcumular(%s, %d)", {Thread.NumeroSerie(), Thread.CodigoComando()},
               true, stDebug);
  // Only sets the mark. The entry stays in the list and its indexes until RemoverThread or another
  // removal takes it out.
  Thread.SetCancelado();
}

void TRegistroThreads::Cancelar(const std::shared_ptr<TThreadProcessador>& Thread) {
  TMutexLock lock(lock_);
  MarcarCancelado(*Thread);
}

void TRegistroThreads::CancelaAcumular(int32_t CodigoComando) {
  try {
    TMutexLock lock(lock_);
    const Lugares* lugares = lista_.DoCodigo(CodigoComando);
    if (lugares == nullptr) return;
    for (size_t lugar : *lugares) {
      TThreadProcessador& t = *lista_[lugar].thread;
      // Marks the first entry of this code that has not terminated, whatever its device, and
      // stops. One already cancelled still counts as the first, so a repeated call marks the same
      // thread and does not move on to the next.
      if (t.Terminated()) continue;
      MarcarCancelado(t);
      break;
    }
  } catch (...) {
    LogarErro(std::current_exception(), "DMControleDispositivo.CancelaAcumular");
  }
}

void TRegistroThreads::RemoverThreadAlarmes(const std::string& NumeroSerie) {
  try {
    Pedidos acordar;
    {
      TMutexLock lock(lock_);
      const Lugares* lugares = lista_.DoDispositivo(NumeroSerie);
      if (lugares == nullptr) return;
      std::vector<std::shared_ptr<TThreadProcessador>> suspensas;
      for (size_t lugar : *lugares) {
        const std::shared_ptr<TThreadProcessador>& t = lista_[lugar].thread;
        if (t->Terminated()) continue;
        if (t->IdentificadorComando() != "245" && t->IdentificadorComando() != "246") continue;
        // Read before Terminar, so that it tells the state in which the thread was found. A
        // suspended thread cannot act on the request to end until it runs again, so it is gathered
        // to be woken.
        const bool suspensa = t->Suspended();
        t->Terminar();
        // A download still waiting for its packets runs to its end and leaves.
        if (suspensa) {
          t->SetAbortado();
          suspensas.push_back(t);
        }
      }
      // Asked after the loop, never inside it: PedirVagas may remove entries, which changes or
      // frees the very list of places that lugares points to.
      acordar = PedirVagas(suspensas);
    }
    Atender(acordar);
  } catch (...) {
    LogarErro(std::current_exception(), "DMControleDispositivo.RemoverThreadAlarmes");
  }
}

bool TRegistroThreads::ReiniciarTimeOutComando(int32_t CodigoComando, int32_t CodigoDispositivo) {
  TMutexLock lock(lock_);
  const Lugares* lugares = lista_.DoCodigo(CodigoComando);
  if (lugares == nullptr) return false;
  for (size_t lugar : *lugares) {
    TThreadProcessador& t = *lista_[lugar].thread;
    if (!t.TemPrazo() || t.Terminated() || t.Cancelado()) continue;
    // Device 0 means any device. With (10, 0) the first live entry of code 10 that has a deadline
    // is renewed; with (10, 7) it must also belong to device 7 and satisfy EhComando220.
    if (CodigoDispositivo != 0 && (t.CodigoDispositivo() != CodigoDispositivo || !t.EhComando220())) continue;
    Log().LogFmt("ReiniciarTimeOutComando[%s, %d]", {t.NumeroSerie(), t.CodigoComando()}, true, stDebug);
    t.ReiniciarTimeOut();
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Routing the tunnel's answers and the message data

void TRegistroThreads::ProcessarSolicitar(int32_t CodigoComando, const std::string& NumeroSerie,
                                          const std::string& Remetente, uint8_t Resultado, int32_t TimeOut,
                                          bool WeekNumberRollover) {
  TMutexLock lock(lock_);
  const Lugares* lugares = lista_.DoDispositivo(NumeroSerie);
  if (lugares == nullptr) return;
  for (size_t lugar : *lugares) {
    TThreadProcessador& t = *lista_[lugar].thread;
    // The answer goes to the first entry with this serial number and code, terminated or not, and
    // to no other. With no such entry it is dropped without a log line. The lock is held during
    // the call, so the entry cannot leave the list meanwhile.
    if (t.CodigoComando() != CodigoComando) continue;
    t.InformarRespostaSolicitar(Remetente, Resultado, TimeOut, WeekNumberRollover);
    return;
  }
}

void TRegistroThreads::ProcessarEscrever(int32_t CodigoComando, const std::string& NumeroSerie, uint8_t Resultado,
                                         const std::string& Remetente) {
  Log().LogFmt("ProcessarEscrever [%s.%d]", {NumeroSerie, CodigoComando}, true, stDebug);
  TMutexLock lock(lock_);
  const Lugares* lugares = lista_.DoDispositivo(NumeroSerie);
  if (lugares == nullptr) return;
  for (size_t lugar : *lugares) {
    TThreadProcessador& t = *lista_[lugar].thread;
    if (t.CodigoComando() != CodigoComando) continue;
    // A thread that refuses the answer ends the search all the same: the answer is logged as
    // ignored and not offered to a later entry of the same code.
    if (!t.InformarRespostaEscrever(Resultado, Remetente))
      Log().LogFmt("ProcessarEscrever [%s.%d] - Resposta de [%s] ignorada (Receiver [%s])",
                   {NumeroSerie, CodigoComando, Remetente, t.Receiver()}, false, stWarning);
    return;
  }
}

void TRegistroThreads::ProcessarDadosMensagem(const TDadosMensagem& Dados) {
  TMutexLock lock(lock_);
  const Lugares* lugares = lista_.DoCodigo(Dados.CodigoComandoDispositivo());
  if (lugares == nullptr || lugares->empty()) return;
  // The front of the list is the oldest entry with this code; the device is not compared.
  lista_[lugares->front()].thread->AtualizarDadosMensagem(Dados);
}

// ---------------------------------------------------------------------------
// Time-out check and stop

void TRegistroThreads::VerificarTimeOut() {
  try {
    Pedidos acordar;
    {
      TMutexLock lock(lock_);
      std::vector<std::shared_ptr<TThreadProcessador>> vencidas;
      // Expired threads are only gathered here. Removing one inside the loop could compact the
      // vector being walked.
      for (const TListaThreads::Entrada& e : lista_.Entradas()) {
        if (!e.thread) continue;
        TThreadProcessador& t = *e.thread;
        if (t.Terminated() || !t.PrazoVencido()) continue;
        Log().LogFmt("Finalizando por TimeOut Thread do Comando [%s, %d] - Dispositivo [%s] -> %s [%s]",
                     {t.NumeroSerie(), t.CodigoComando(), t.GetIdentificadorDispositivo(), t.IdentificadorComando(),
                      TextoDataHora(t.TimeOut())},
                     false, stError);
        vencidas.push_back(e.thread);
      }
      // Those not started are told first: a place that one told now lets go
      // passes to a command already ended, never to a fresh dialogue.
      std::stable_partition(vencidas.begin(), vencidas.end(), [](const auto& t) { return !t->Started(); });
      // From a started A, an unstarted B and a started C, the order is now B, A, C. The partition
      // is stable, so each group keeps its order of entry, and PedirVagas asks in this same order.
      for (const auto& t : vencidas) {
        t->SetAbortado();
        t->Terminar();
      }
      // One that waits for its place keeps it in line: it ends once it runs.
      acordar = PedirVagas(vencidas);
    }
    // Must come after the lock is released: AtenderPedido takes lock_ itself when a start fails.
    Atender(acordar);
    // Places a failed start left free go to those that wait.
    for (const auto& t : vagas_->Despachar()) AtenderPedido(t, TVagasComandos::TPedido::Iniciar);
  } catch (...) {
    LogarErro(std::current_exception(), "tmrVerificarTimeOutTimer");
  }
}

void TRegistroThreads::PararTodos() {
  // Declared outside the locked block, so the references to the threads let go are dropped after
  // the lock is released.
  std::vector<std::shared_ptr<TThreadProcessador>> largadas;
  Pedidos acordar;
  {
    TMutexLock lock(lock_);
    parando_.store(true);
    // The commands that wait for a place are let go: never started, they
    // stay pending where they came from.
    largadas = vagas_->Fechar();
    // Removed before the loop below, which therefore marks and wakes only the threads that were
    // not let go.
    for (const auto& t : largadas) lista_.RetirarThread(t.get());
    std::vector<std::shared_ptr<TThreadProcessador>> parar;
    for (const TListaThreads::Entrada& e : lista_.Entradas()) {
      if (!e.thread || e.thread->Terminated()) continue;
      e.thread->SetAbortado();
      e.thread->Terminar();
      parar.push_back(e.thread);
    }
    acordar = PedirVagas(parar);
  }
  // Returns once the threads have been told to end and woken; it does not wait for them to finish.
  Atender(acordar);
}

// ---------------------------------------------------------------------------
// The bound

TRegistroThreads::Pedidos TRegistroThreads::PedirVagas(
    const std::vector<std::shared_ptr<TThreadProcessador>>& Threads) {
  Pedidos pedidos;
  for (const std::shared_ptr<TThreadProcessador>& thread : Threads) {
    // Every answer is kept in the result, Largar too: the pair holds the thread after its entry is
    // gone, and Atender passes over it.
    const TVagasComandos::TPedido pedido = vagas_->Pedir(thread);
    pedidos.emplace_back(thread, pedido);
    // Looked up anew for each thread, because a Retirar in an earlier turn may have compacted the
    // list and changed the places.
    const std::optional<size_t> lugar = lista_.LugarDe(thread.get());
    if (!lugar) continue;
    if (pedido == TVagasComandos::TPedido::Largar)
      lista_.Retirar(*lugar);
    else
      lista_.MarcarAIniciar(*lugar);  // asked to run, it counts as running while it waits
  }
  return pedidos;
}

void TRegistroThreads::Atender(const Pedidos& Pedidos_) {
  for (const auto& [thread, pedido] : Pedidos_) AtenderPedido(thread, pedido);
}

void TRegistroThreads::AtenderPedido(const std::shared_ptr<TThreadProcessador>& Thread,
                                     TVagasComandos::TPedido Pedido) {
  // Any other answer needs no action now: the thread either waits for its place or was let go.
  if (Pedido != TVagasComandos::TPedido::Iniciar && Pedido != TVagasComandos::TPedido::Acordar) return;
  std::exception_ptr erro;
  try {
    if (Pedido == TVagasComandos::TPedido::Iniciar)
      Thread->Start();
    else
      Thread->Resume();
  } catch (...) {
    erro = std::current_exception();
  }
  // After a failure, a thread that never started is handed back to vagas_ to wait. One that had
  // started keeps its entry and its failure is only logged.
  if (!erro) return;
  // No OS thread for it now: it waits again, first in line.
  if (!Thread->Started() && !vagas_->Devolver(Thread)) {
    // Reached when vagas_ does not take the thread back: nothing would start it later, so its
    // entry leaves the list.
    TMutexLock lock(lock_);
    lista_.RetirarThread(Thread.get());
  }
  LogarErro(erro, Format(std::string("TDMControleDispositivo.IniciarThread[%s, %d] - aguardando o término de outro "
                                     "comando"_ansi),
                         {Thread->NumeroSerie(), Thread->CodigoComando()}));
}

void TRegistroThreads::Acordar(const std::shared_ptr<TThreadProcessador>& Thread) {
  Pedidos pedidos;
  {
    TMutexLock lock(lock_);
    // Wakes a single thread by the same two steps as the group operations, so it is subject to the
    // same bound and may have to wait instead of running.
    pedidos = PedirVagas({Thread});
  }
  Atender(pedidos);
}

// ---------------------------------------------------------------------------
// What waits for the lock to be let go

bool TRegistroThreads::ReplicadoNaoIgnorado(const std::string& NumeroSerie) const {
  // Asked of the controller without taking lock_, since the answer does not depend on the list.
  return controle_.ReplicadoNaoIgnorado(NumeroSerie);
}

void TRegistroThreads::LogarErro(const std::exception_ptr& Erro, const std::string& Onde) const {
  LogarExcecao(Log(), Erro, Onde, true);
}

}  // namespace norvex
