#pragma once

// TRegistroThreads: the controller's registry of command threads, in order of
// entry: one per pending command on its way to the tunnel and one per
// multi-packet download being collected. It enters and removes threads, holds
// the searches the download code uses, routes the tunnel's answers and the
// message data to the waiting thread, feeds download packets, makes threads
// from lists of pending commands and runs the 5-second time-out check.
//
// One lock guards the list; every scan holds it throughout, and everything
// done to a thread found happens under it. Lock order: the registry, a
// thread's own lock, a logger. The ignore list's semaphore is never taken,
// and nothing is sent, while the registry lock is held.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "contracts/device/DBDispositivos_Intf.h"
#include "contracts/device/TipoGeoReferenciamento_Intf.h"
#include "controller/IRegistroThreads.h"
#include "controller/uThreadProcessador.h"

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

  // Find-or-create of a download collector, in one step under the lock: the
  // collector the search finds, or a new thread made from the one pending
  // command as ProcessarComando makes it. Alimentar (optional) gets a new
  // thread after it was entered and before it is started; IniciarThread
  // false leaves it suspended. Nothing when the command was refused or the
  // thread could not be made; Criado tells a new thread from a found one.
  enum class TBuscaColetor { Alarme, Comando, Estatistico };
  std::shared_ptr<TThreadProcessador> ExisteOuCriarColetor(
      const contracts::device::TNovaPendenciaDispositivo& Pendencia, TBuscaColetor Busca, bool IniciarThread,
      const std::function<void(const std::shared_ptr<TThreadProcessador>&)>& Alimentar, bool& Criado);

  // The threads entered, in order (a copy).
  std::vector<std::shared_ptr<TThreadProcessador>> Threads() const;
  const TAmbienteComandos& Ambiente() const { return ambiente_; }

 private:
  struct Elemento;
  struct Intake;

  void ProcessarLista(const Intake& Tipo, const std::vector<Elemento>& Elementos, bool IniciarThread);
  std::shared_ptr<TThreadProcessador> ProcessarElemento(
      const Intake& Tipo, const Elemento& E, bool IniciarThread, std::unique_lock<std::mutex>* Travado,
      const std::function<void(const std::shared_ptr<TThreadProcessador>&)>& Alimentar, bool& Criado);
  bool VerificarThreadExecutandoTravado(const std::string& NumeroSerie, int32_t& CodigoComando);
  void AdicionarThreadTravado(const std::shared_ptr<TThreadProcessador>& Thread);
  std::shared_ptr<TThreadProcessador> ExisteComandoTravado(int32_t CodigoComando, const std::string& NumeroSerie,
                                                           std::string& Passo);
  std::shared_ptr<TThreadProcessador> ExisteComandoAlarmeTravado(const std::string& NumeroSerie,
                                                                 std::string& Passo);
  std::shared_ptr<TThreadProcessador> ExisteComandoEstatisticoTravado(const std::string& NumeroSerie);
  void CancelarTravado(TThreadProcessador& Thread);
  TNorvexLogger& Log() const { return *logger_; }

  std::unique_ptr<IControleComandos> dono_;
  IControleComandos& controle_;
  const TAmbienteComandos ambiente_;
  const std::shared_ptr<TNorvexLogger> logger_;
  const std::shared_ptr<std::atomic<int>> vivos_ = std::make_shared<std::atomic<int>>(0);

  mutable std::mutex lock_;
  std::vector<std::shared_ptr<TThreadProcessador>> lista_;
};

// The registry of a controller (none when its registry is of another kind).
TRegistroThreads* RegistroThreads(const TDMControleDispositivo& Controle);

// The controller's factory of this registry.
TFabricaRegistro FabricaRegistroThreads(TAmbienteComandos Ambiente = {});

}  // namespace norvex
