#pragma once

// TRegistroThreads: the controller's registry of command threads, in order of
// entry: one per pending command on its way to the tunnel and one per
// multi-packet download being collected. It enters and removes threads, holds
// the searches the download code uses, routes the tunnel's answers and the
// message data to the waiting thread, feeds download packets, makes threads
// from lists of pending commands and runs the 5-second time-out check.
//
// Its list with the indexes is a class of its own (TListaThreads,
// uListaThreads.h), which the registry's lock guards; the command intakes
// and their admission are in uAdmissaoComandos.cpp, the feed of download
// packets in uAcumularBaixaHistorico.cpp; the rest is in
// uRegistroThreads.cpp: entering and removing, the searches, cancelling and
// restarting, the routings, the time-out check and the stop, and the
// requests to the bound.
//
// One lock (lock_) guards the list and its indexes (by serial number, by
// command code, by thread), and everything done to a thread found happens
// under it. Admission, the searches, the routings and removal reach only the
// entries of the device or code at hand; the time-out check and the stop
// scan the whole list. Each function takes the lock and releases it in one
// scope; the list is NORVEX_GUARDED_BY the lock and the helpers that expect
// it held are NORVEX_REQUIRES it, which the clang tree checks. Lock order:
// the intakes' turn (portaAdmissao_), the registry, the bound, a thread's
// own lock, a logger.
//
// Under the lock no thread is started or woken, nothing is sent, the ignore
// list's semaphore is not taken and no exception line is written (one waits
// until it is in its file): what is to be done is gathered under the lock
// and done once it is let go, through the helpers marked
// NORVEX_EXCLUDES(lock_) below, which clang refuses to call under it. Clang
// checks no catch handler, so a handler here only writes the exception line
// (its try's lock already let go by the unwinding) or keeps the exception
// for the code after it.
//
// Plain log lines are written under the lock: the logger takes only its own
// lock, never this one, and a plain line waits only while its logger holds
// 1 MiB that the disk has not taken; in return a line about a thread found
// is in the log before anything the lock holder did to that thread lets it
// go on (the time-out line before the aborted thread's own lines).
//
// The command threads' bodies run under one bound (TVagasComandos): every
// start and every wake-up of a thread that may not have started asks it, and
// a thread beyond it stays entered, waiting for its place without an OS
// thread; the intakes never wait for one. A command that waits counts as
// running for its device. The bound's lock is taken under the registry's.
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contracts/device/DBDispositivos_Intf_Fwd.h"
#include "contracts/device/TipoGeoReferenciamento_Intf_Fwd.h"
#include "controller/IRegistroThreads.h"
#include "controller/uListaThreads.h"
#include "controller/uThreadProcessador.h"
#include "controller/uVagasComandos.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace norvex {

class TRegistroThreads : public IRegistroThreads {
 public:
  // The registry of a controller, which outlives it.
  TRegistroThreads(IControleComandos& Controle, TAmbienteComandos Ambiente = {});
  // The same, owning the controller's adapter.
  TRegistroThreads(std::unique_ptr<IControleComandos> Controle, TAmbienteComandos Ambiente = {});
  ~TRegistroThreads() override;

  // IRegistroThreads.
  void VerificarTimeOut() override NORVEX_EXCLUDES(lock_);
  void PararTodos() override NORVEX_EXCLUDES(lock_);
  int ComandosVivos() const override;
  void ProcessarComando(const contracts::device::ListaNovasPendenciasDispositivos& Lista, bool IniciarThread) override
      NORVEX_EXCLUDES(lock_, portaAdmissao_);
  void ProcessarComandoACT_MQ(const contracts::device::ListaComandoDispositivo& Lista, bool IniciarThread) override
      NORVEX_EXCLUDES(lock_, portaAdmissao_);
  void ProcessarSolicitar(int32_t CodigoComando, const std::string& NumeroSerie, const std::string& Remetente,
                          uint8_t Resultado, int32_t TimeOut, bool WeekNumberRollover) override NORVEX_EXCLUDES(lock_);
  void ProcessarEscrever(int32_t CodigoComando, const std::string& NumeroSerie, uint8_t Resultado,
                         const std::string& Remetente) override NORVEX_EXCLUDES(lock_);
  void ProcessarDadosMensagem(const contracts::device::TDadosMensagem& Dados) override NORVEX_EXCLUDES(lock_);

  void AdicionarThread(const std::shared_ptr<TThreadProcessador>& Thread) NORVEX_EXCLUDES(lock_);
  // The end notification of every command thread (main thread).
  void RemoverThread(const std::shared_ptr<TThread>& Sender) NORVEX_EXCLUDES(lock_);
  // A command of the device runs: entered, not told to stop, its deadline
  // ahead and not suspended (a thread entered to be started runs from its
  // entry on). CodigoComando: the first such command's, else -1.
  bool VerificarThreadExecutando(const std::string& NumeroSerie, int32_t& CodigoComando) NORVEX_EXCLUDES(lock_);

  // The searches; each restarts the deadline of what it finds.
  std::shared_ptr<TThreadProcessador> ExisteComando(int32_t CodigoComando, const std::string& NumeroSerie)
      NORVEX_EXCLUDES(lock_);
  std::shared_ptr<TThreadProcessador> ExisteComandoAlarme(const std::string& NumeroSerie) NORVEX_EXCLUDES(lock_);
  std::shared_ptr<TThreadProcessador> ExisteComandoEstatistico(const std::string& NumeroSerie) NORVEX_EXCLUDES(lock_);

  void CancelaAcumular(int32_t CodigoComando) NORVEX_EXCLUDES(lock_);
  // Cancels one download, as CancelaAcumular does for the one it finds.
  void Cancelar(const std::shared_ptr<TThreadProcessador>& Thread) NORVEX_EXCLUDES(lock_);
  void RemoverThreadAlarmes(const std::string& NumeroSerie) NORVEX_EXCLUDES(lock_);
  bool ReiniciarTimeOutComando(int32_t CodigoComando, int32_t CodigoDispositivo) NORVEX_EXCLUDES(lock_);

  // Feeds one packet of a download to the thread that collects it; true when
  // the part was stored. Starts a complete "246"/"247" (or replicated) download.
  bool AcumularBaixaHistorico(int32_t CodigoComando, const std::shared_ptr<TThreadProcessador>& Thread,
                              int32_t PacoteAtual, int32_t PacoteTotal, const std::string& Buffer,
                              const std::string& NumeroSerie) NORVEX_EXCLUDES(lock_);

  // Find-or-create of a download collector: the collector the search finds,
  // or a new thread made from the one pending command as ProcessarComando
  // makes it; the new thread is entered in one locked step with a second
  // search, so two first packets at once make one collector. Alimentar
  // (optional) gets a new thread after it was entered and before it is
  // started; IniciarThread false leaves it suspended. Nothing when the
  // command was refused, the stop began or the thread could not be made;
  // Criado tells a new thread from a found one.
  enum class TBuscaColetor { Alarme, Comando, Estatistico };
  std::shared_ptr<TThreadProcessador> ExisteOuCriarColetor(
      const contracts::device::TNovaPendenciaDispositivo& Pendencia, TBuscaColetor Busca, bool IniciarThread,
      const std::function<void(const std::shared_ptr<TThreadProcessador>&)>& Alimentar, bool& Criado)
      NORVEX_EXCLUDES(lock_, portaAdmissao_);

  // The threads entered, in order (a copy).
  std::vector<std::shared_ptr<TThreadProcessador>> Threads() const NORVEX_EXCLUDES(lock_);
  const TAmbienteComandos& Ambiente() const { return ambiente_; }
  // The bound on the bodies running at once.
  const TVagasComandos& Vagas() const { return *vagas_; }

 private:
  struct Elemento;
  struct Intake;
  using Lugares = TListaThreads::Lugares;

  // The intakes (uAdmissaoComandos.cpp).
  void ProcessarLista(const Intake& Tipo, const std::vector<Elemento>& Elementos, bool IniciarThread)
      NORVEX_EXCLUDES(lock_, portaAdmissao_);
  std::shared_ptr<TThreadProcessador> ProcessarElemento(
      const Intake& Tipo, const Elemento& E, bool IniciarThread, std::optional<TBuscaColetor> Busca,
      const std::function<void(const std::shared_ptr<TThreadProcessador>&)>& Alimentar, bool& Criado,
      bool& Parando) NORVEX_EXCLUDES(lock_, portaAdmissao_);
  // Makes and fills in the element's thread (Passo: the step). Making one
  // is an allocation (no OS thread, nothing that waits), so admission does
  // it under the lock, in the step that enters it.
  std::shared_ptr<TThreadProcessador> CriarThread(const Intake& Tipo, const Elemento& E, std::string& Passo);
  // A refused element: its line, and the running command reported "E".
  void Recusar(const Elemento& E, int32_t EmExecucao) NORVEX_EXCLUDES(lock_);
  // A pushed command of a replicated device, not entered: its line, "X"
  // reported, and told to stop.
  void EncerrarReplicado(const std::shared_ptr<TThreadProcessador>& Thread) NORVEX_EXCLUDES(lock_);

  // Under the lock: the list's searches (uRegistroThreads.cpp).
  bool EmExecucao(const std::string& NumeroSerie, int32_t& CodigoComando) const NORVEX_REQUIRES(lock_);
  std::shared_ptr<TThreadProcessador> ProcurarComando(int32_t CodigoComando, const std::string& NumeroSerie,
                                                      std::string& Passo) NORVEX_REQUIRES(lock_);
  std::shared_ptr<TThreadProcessador> ProcurarAlarme(const std::string& NumeroSerie, std::string& Passo)
      NORVEX_REQUIRES(lock_);
  std::shared_ptr<TThreadProcessador> ProcurarEstatistico(const std::string& NumeroSerie) NORVEX_REQUIRES(lock_);
  // The search of a collector's kind.
  std::shared_ptr<TThreadProcessador> ProcurarColetor(TBuscaColetor Busca, int32_t CodigoComando,
                                                      const std::string& NumeroSerie, std::string& Passo)
      NORVEX_REQUIRES(lock_);
  void MarcarCancelado(TThreadProcessador& Thread) NORVEX_REQUIRES(lock_);

  // The threads are asked to run, under the lock; the bound's answers are
  // carried out by Atender once the lock is let go. One the stop let go
  // leaves the list here.
  using Pedidos = std::vector<std::pair<std::shared_ptr<TThreadProcessador>, TVagasComandos::TPedido>>;
  Pedidos PedirVagas(const std::vector<std::shared_ptr<TThreadProcessador>>& Threads) NORVEX_REQUIRES(lock_);
  // Done only once the lock is let go: the starts and wake-ups, the
  // replica test (it takes the ignore list's semaphore), the exception lines.
  void Atender(const Pedidos& Pedidos_) NORVEX_EXCLUDES(lock_);
  void AtenderPedido(const std::shared_ptr<TThreadProcessador>& Thread, TVagasComandos::TPedido Pedido)
      NORVEX_EXCLUDES(lock_);
  // PedirVagas for one thread, taking the lock, then Atender.
  void Acordar(const std::shared_ptr<TThreadProcessador>& Thread) NORVEX_EXCLUDES(lock_);
  bool ReplicadoNaoIgnorado(const std::string& NumeroSerie) const NORVEX_EXCLUDES(lock_);
  void LogarErro(const std::exception_ptr& Erro, const std::string& Onde) const NORVEX_EXCLUDES(lock_);
  TNorvexLogger& Log() const { return *logger_; }

  std::unique_ptr<IControleComandos> dono_;
  IControleComandos& controle_;
  const TAmbienteComandos ambiente_;
  const std::shared_ptr<TNorvexLogger> logger_;
  const std::shared_ptr<std::atomic<int>> vivos_ = std::make_shared<std::atomic<int>>(0);
  const std::shared_ptr<TVagasComandos> vagas_;

  // The intakes' admissions (the running-command check, the "CriarThread"
  // line and the locked entry) take turns here before they take lock_:
  // however many request threads push at once, lock_ sees one of them at a
  // time, so the main thread's removals, the time-out check and the stop are
  // not starved by them. Taken before lock_, never under it.
  TMutex portaAdmissao_;
  mutable TMutex lock_;
  TListaThreads lista_ NORVEX_GUARDED_BY(lock_);
  // Set by the stop under lock_: from then on no thread is made. Read
  // without the lock by the intake's loop.
  std::atomic<bool> parando_{false};
};

// The registry of a controller (none when its registry is of another kind).
TRegistroThreads* RegistroThreads(const TDMControleDispositivo& Controle);

// The controller's factory of this registry.
TFabricaRegistro FabricaRegistroThreads(TAmbienteComandos Ambiente = {});

}  // namespace norvex
