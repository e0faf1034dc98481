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
// and their admission are in uAdmissaoComandos.cpp; the rest is in
// uRegistroThreads.cpp: entering and removing, the searches, cancelling and
// restarting, the routings, the feed, the time-out check and the stop, and
// the requests to the bound.
//
// One lock guards the list and its indexes (by serial number, by command
// code, by thread); everything done to a thread found happens under it.
// Admission, the searches, the routings and removal reach only the entries
// of the device or code at hand; the time-out check and the stop scan the
// whole list. Lock order: the intakes' turn (portaAdmissao_), the registry,
// a thread's own lock, a logger. The
// ignore list's semaphore is never taken, and nothing is sent and no thread
// started, while the registry lock is held. Each function takes the lock and
// releases it in one scope; the private helpers marked "under lock_" expect
// it held.
//
// The command threads' bodies run under one bound (TVagasComandos): every
// start and every wake-up of a thread that may not have started asks it, and
// a thread beyond it stays entered, waiting for its place without an OS
// thread; the intakes never wait for one. A command that waits counts as
// running for its device. The bound's lock is taken under the registry's.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "contracts/device/DBDispositivos_Intf_Fwd.h"
#include "contracts/device/TipoGeoReferenciamento_Intf_Fwd.h"
#include "controller/IRegistroThreads.h"
#include "controller/uListaThreads.h"
#include "controller/uThreadProcessador.h"
#include "controller/uVagasComandos.h"

namespace norvex {

class TRegistroThreads : public IRegistroThreads {
 public:
  // The registry of a controller, which outlives it.
  TRegistroThreads(IControleComandos& Controle, TAmbienteComandos Ambiente = {});
  // The same, owning the controller's adapter.
  TRegistroThreads(std::unique_ptr<IControleComandos> Controle, TAmbienteComandos Ambiente = {});
  ~TRegistroThreads() override;

  // IRegistroThreads.
  void VerificarTimeOut() override;
  void PararTodos() override;
  int ComandosVivos() const override;
  void ProcessarComando(const contracts::device::ListaNovasPendenciasDispositivos& Lista,
                        bool IniciarThread) override;
  void ProcessarComandoACT_MQ(const contracts::device::ListaComandoDispositivo& Lista, bool IniciarThread) override;
  void ProcessarSolicitar(int32_t CodigoComando, const std::string& NumeroSerie, const std::string& Remetente,
                          uint8_t Resultado, int32_t TimeOut, bool WeekNumberRollover) override;
  void ProcessarEscrever(int32_t CodigoComando, const std::string& NumeroSerie, uint8_t Resultado,
                         const std::string& Remetente) override;
  void ProcessarDadosMensagem(const contracts::device::TDadosMensagem& Dados) override;

  void AdicionarThread(const std::shared_ptr<TThreadProcessador>& Thread);
  // The end notification of every command thread (main thread).
  void RemoverThread(const std::shared_ptr<TThread>& Sender);
  // A command of the device runs: entered, not told to stop, its deadline
  // ahead and not suspended (a thread entered to be started runs from its
  // entry on). CodigoComando: the first such command's, else -1.
  bool VerificarThreadExecutando(const std::string& NumeroSerie, int32_t& CodigoComando);

  // The searches; each restarts the deadline of what it finds.
  std::shared_ptr<TThreadProcessador> ExisteComando(int32_t CodigoComando, const std::string& NumeroSerie);
  std::shared_ptr<TThreadProcessador> ExisteComandoAlarme(const std::string& NumeroSerie);
  std::shared_ptr<TThreadProcessador> ExisteComandoEstatistico(const std::string& NumeroSerie);

  void CancelaAcumular(int32_t CodigoComando);
  // Cancels one download, as CancelaAcumular does for the one it finds.
  void Cancelar(const std::shared_ptr<TThreadProcessador>& Thread);
  void RemoverThreadAlarmes(const std::string& NumeroSerie);
  bool ReiniciarTimeOutComando(int32_t CodigoComando, int32_t CodigoDispositivo);

  // Feeds one packet of a download to the thread that collects it; true when
  // the part was stored. Starts a complete "246"/"247" (or replicated) download.
  bool AcumularBaixaHistorico(int32_t CodigoComando, const std::shared_ptr<TThreadProcessador>& Thread,
                              int32_t PacoteAtual, int32_t PacoteTotal, const std::string& Buffer,
                              const std::string& NumeroSerie);
  void InformarPacotesEnviados(int32_t CodigoComando, const std::string& Pacotes);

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
      const std::function<void(const std::shared_ptr<TThreadProcessador>&)>& Alimentar, bool& Criado);

  // The threads entered, in order (a copy).
  std::vector<std::shared_ptr<TThreadProcessador>> Threads() const;
  const TAmbienteComandos& Ambiente() const { return ambiente_; }
  // The bound on the bodies running at once.
  const TVagasComandos& Vagas() const { return *vagas_; }

 private:
  struct Elemento;
  struct Intake;
  using Lugares = TListaThreads::Lugares;

  void ProcessarLista(const Intake& Tipo, const std::vector<Elemento>& Elementos, bool IniciarThread);
  std::shared_ptr<TThreadProcessador> ProcessarElemento(
      const Intake& Tipo, const Elemento& E, bool IniciarThread, std::optional<TBuscaColetor> Busca,
      const std::function<void(const std::shared_ptr<TThreadProcessador>&)>& Alimentar, bool& Criado,
      bool& Parando);
  void LogarRecusa(const Elemento& E) const;
  // Under lock_: makes and fills in the element's thread (Passo: the step).
  std::shared_ptr<TThreadProcessador> CriarThread(const Intake& Tipo, const Elemento& E, std::string& Passo);

  // Under lock_.
  bool EmExecucao(const std::string& NumeroSerie, int32_t& CodigoComando) const;
  std::shared_ptr<TThreadProcessador> ProcurarComando(int32_t CodigoComando, const std::string& NumeroSerie,
                                                      std::string& Passo);
  std::shared_ptr<TThreadProcessador> ProcurarAlarme(const std::string& NumeroSerie, std::string& Passo);
  std::shared_ptr<TThreadProcessador> ProcurarEstatistico(const std::string& NumeroSerie);
  // The search of a collector's kind.
  std::shared_ptr<TThreadProcessador> ProcurarColetor(TBuscaColetor Busca, int32_t CodigoComando,
                                                      const std::string& NumeroSerie, std::string& Passo);
  void MarcarCancelado(TThreadProcessador& Thread);
  // Under lock_: the threads are asked to run; the bound's answers are
  // carried out by Atender once the lock is let go. One the stop let go
  // leaves the list here.
  using Pedidos = std::vector<std::pair<std::shared_ptr<TThreadProcessador>, TVagasComandos::TPedido>>;
  Pedidos PedirVagas(const std::vector<std::shared_ptr<TThreadProcessador>>& Threads);
  void Atender(const Pedidos& Pedidos_);
  void AtenderPedido(const std::shared_ptr<TThreadProcessador>& Thread, TVagasComandos::TPedido Pedido);
  // Both, for a caller that does not hold lock_.
  void Acordar(const std::shared_ptr<TThreadProcessador>& Thread);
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
  std::mutex portaAdmissao_;
  mutable std::mutex lock_;
  TListaThreads lista_;
  // Set by the stop under lock_: from then on no thread is made. Read
  // without the lock by the intake's loop.
  std::atomic<bool> parando_{false};
};

// The registry of a controller (none when its registry is of another kind).
TRegistroThreads* RegistroThreads(const TDMControleDispositivo& Controle);

// The controller's factory of this registry.
TFabricaRegistro FabricaRegistroThreads(TAmbienteComandos Ambiente = {});

}  // namespace norvex
