#pragma once

// TThreadProcessador: the command thread. One carries one pending device
// command from its intake to its final state: it reports "E" to the
// database client, asks the tunnel for the device ("Solicitar"), builds the
// device command (edition hook; the base is the template encoder), writes it
// through the tunnel instance that answered and reports "X", with a retry
// time when the command is to be tried again. A thread without a template
// (a download collector) goes straight to the after-command processing.
//
// Waiting: the thread blocks on a condition variable of its own; a wait ends
// on an answer, on Abortado or at its bound, a margin after the deadline it
// last read. A stop request alone does not end it (the time-out check and the
// controller's stop set Abortado with it).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "contracts/device/DBDispositivos_Intf_Fwd.h"
#include "contracts/runtime/Variant.h"
#include "controller/DataModuleDispositivo.h"
#include "controller/IRegistroThreads.h"
#include "controller/uVagasComandos.h"
#include "foundations/NorvexLogger.h"
#include "platform/DateTime.h"
#include "platform/Thread.h"

namespace norvex {

class TRegistroThreads;

// What the command threads, the registry and the download intake need of
// their controller, and nothing more. TDMControleDispositivo provides it
// (ControleComandos); tests provide their own.
class IControleComandos {
 public:
  virtual ~IControleComandos() = default;
  virtual std::shared_ptr<TNorvexLogger> Logger() const = 0;
  // The span of a command's deadline, a fraction of a day.
  virtual TDateTime TimeOut() const = 0;
  virtual std::string IdentificadorServidor() const = 0;
  virtual bool ReplicadoNaoIgnorado(const std::string& NumeroSerie) const = 0;
  virtual int32_t ContadorBaixas() const = 0;
  // The next download code of the server's own, one atomic step.
  virtual int32_t ProximoContadorBaixas() = 0;
  virtual void AtualizarStatusPendencia(int32_t CodigoPendencia, const std::string& StatusPendencia,
                                        TDateTime TempoTimeout, const std::string& IdentificadorServidor,
                                        const std::string& NumeroSerie, const std::string& IdentificadorDispositivo,
                                        const std::string& IdentificadorTecnologia) = 0;
  virtual void NotificarFinalizacaoBHR(const std::string& NumeroSerie, int32_t CodigoComando) = 0;
  // A remote request (the tunnel's operations, the download progress).
  virtual void EnviarParametros(const std::string& Receiver, const std::string& Topico, const std::string& Funcao,
                                const std::vector<std::string>& Nomes, const std::vector<Variant>& Valores) = 0;
  // A new command thread, suspended, of the edition's class.
  virtual std::shared_ptr<TThreadProcessador> CriarThread(const std::string& IdentificadorDispositivo) = 0;
  // The controller's command intake (its edition hook).
  virtual void ProcessarComando(const contracts::device::ListaNovasPendenciasDispositivos& Lista,
                                bool IniciarThread) = 0;
  virtual TRegistroThreads* Registro() const = 0;
};

// What the command threads and the registry take from their surroundings;
// an unset member takes the process's own (the installed clock, plain sleeps).
struct TAmbienteComandos {
  std::function<TDateTime()> Agora;      // wall clock: log lines, retry times, deadlines given as dates
  std::function<uint64_t()> Ticks;       // monotonic ms: deadlines
  std::function<void(uint32_t)> Pausar;  // the fixed pauses; a stop request does not cut them short
  std::optional<std::string> PastaExecutavel;  // base of the per-device logs, with a trailing "/"
  uint32_t MargemEsperaMs = 10000;             // a wait's bound after the deadline it last read
  int LimiteComandos = 0;  // command bodies running at once at most; 0: the process's own (LimiteComandosDoProcesso)

  // A copy with every unset member filled in.
  TAmbienteComandos Completo() const;
};

// The technology sent with every pending-command state.
inline constexpr const char* kIdentificadorTecnologia = "10";

class TThreadProcessador : public TThread {
 public:
  // Created suspended; the registry fills it in and starts it.
  explicit TThreadProcessador(std::shared_ptr<IControleComandos> Controle);
  ~TThreadProcessador() override;

  // Virtual operations; an edition's thread overrides the last three.
  virtual std::string GetIdentificadorDispositivo() const;
  virtual void SetIdentificadorDispositivo(const std::string& Valor);
  virtual void ProcessarComando();                                  // the template encoder
  virtual void ProcessarResposta();                                 // AtualizarStatus(2)
  virtual TClasseDataModule RetornaClasseDataModule() const;        // TDMDispositivo

  // Fields the creator sets before the thread starts.
  int32_t CodigoComando() const { return CodigoComando_; }
  void SetCodigoComando(int32_t Valor) { CodigoComando_ = Valor; }
  int32_t CodigoAVL() const { return CodigoAVL_; }
  void SetCodigoAVL(int32_t Valor) { CodigoAVL_ = Valor; }
  int32_t CodigoDispositivo() const { return CodigoDispositivo_; }
  void SetCodigoDispositivo(int32_t Valor) { CodigoDispositivo_ = Valor; }
  int32_t CodigoUsuario() const { return CodigoUsuario_; }
  void SetCodigoUsuario(int32_t Valor) { CodigoUsuario_ = Valor; }
  const std::string& IdentificadorComando() const { return IdentificadorComando_; }
  void SetIdentificadorComando(std::string Valor) { IdentificadorComando_ = std::move(Valor); }
  const std::string& InformacaoAdicional() const { return InformacaoAdicional_; }
  void SetInformacaoAdicional(std::string Valor) { InformacaoAdicional_ = std::move(Valor); }
  const std::string& Parametros() const { return Parametros_; }
  void SetParametros(std::string Valor) { Parametros_ = std::move(Valor); }
  const std::string& TunelOrigem() const { return TunelOrigem_; }
  void SetTunelOrigem(std::string Valor) { TunelOrigem_ = std::move(Valor); }
  const std::string& IdentificadorServidor() const { return IdentificadorServidor_; }
  void SetIdentificadorServidor(std::string Valor) { IdentificadorServidor_ = std::move(Valor); }
  int32_t Destinatario() const { return Destinatario_; }
  void SetDestinatario(int32_t Valor) { Destinatario_ = Valor; }
  bool TipoBaixa() const { return TipoBaixa_; }
  void SetTipoBaixa(bool Valor) { TipoBaixa_ = Valor; }
  // The first packet of a download may rewrite it, so it is read under the
  // thread's lock.
  std::string NumeroSerie() const;
  void SetNumeroSerie(std::string Valor);

  // The download was cancelled: no more packets, the look-ups skip it.
  bool Cancelado() const { return Cancelado_.load(); }
  void SetCancelado() { Cancelado_.store(true); }
  // The deadline passed (or the server stops): ends every wait.
  bool Abortado() const { return Abortado_.load(); }
  void SetAbortado();
  // Asks the body to stop.
  void Terminar();

  // The span of the deadline, a fraction of a day (kept in ms, saturating).
  TDateTime TimeOut() const;
  void SetTimeOut(TDateTime Dias);
  int64_t TimeOutMs() const { return TimeOutMs_.load(); }
  // The deadline, on the ticks. A date given is converted at once.
  void SetDataHoraTimeOut(TDateTime DataHora);
  void SetPrazoTicks(int64_t Ticks) { Prazo_.store(Ticks); }
  int64_t PrazoTicks() const { return Prazo_.load(); }
  // False until a deadline is set.
  bool TemPrazo() const;
  // The deadline as a wall time, for log lines.
  TDateTime DataHoraTimeOut() const;
  // Now strictly past the deadline.
  bool PrazoVencido() const;
  // Deadline := now + TimeOut.
  void ReiniciarTimeOut();

  TDateTime IntervaloReconexao() const { return IntervaloReconexao_; }
  void SetIntervaloReconexao(TDateTime Valor) { IntervaloReconexao_ = Valor; }
  uint8_t StatusFinal() const { return StatusFinal_; }
  void SetStatusFinal(uint8_t Valor) { StatusFinal_ = Valor; }
  const std::string& Comando() const { return Comando_; }
  void SetComando(std::string Valor) { Comando_ = std::move(Valor); }

  // The tunnel's answers as they stand.
  uint8_t RespostaSolicitar() const;
  uint8_t RespostaEscrever() const;
  std::string Receiver() const;
  bool WeekNumberRollover() const;

  // The answer setters (request threads, under the registry lock). An answer
  // counts only while the thread waits for the operation it answers, the
  // first one only; a write answer only from the instance that answered
  // "Solicitar" (any instance while none has). False: the answer changed
  // nothing, the deadline included.
  bool InformarRespostaSolicitar(const std::string& Sender, uint8_t Resultado, int32_t TimeOut,
                                 bool WeekNumberRollover);
  bool InformarRespostaEscrever(uint8_t Resultado, const std::string& Remetente);

  // Takes the message data while its own holds no data and offset -1.
  void AtualizarDadosMensagem(const contracts::device::TDadosMensagem& Dados);

  // Reports the final state (2: the command ended; 3: refused on a replica).
  void AtualizarStatus(uint8_t Tipo);
  // 0 for "200", 1 for "210", 2 for any other command.
  uint8_t TipoComando() const;
  // 0 without an interval, else now + IntervaloReconexao.
  TDateTime DataProximaTentativa() const;
  bool EhComando220() const { return IdentificadorComando_ == "220"; }

  // The per-command data module; none until CriarDataModule.
  void CriarDataModule();
  TDMDispositivo* DMDispositivo() const { return DMDispositivo_.get(); }

  // The parts store: the parts received, by position, within the announced
  // total. The insertions run under the registry lock on the threads that
  // feed packets; the readings on the collecting thread.
  void DefinirTotalPacotes(int32_t Total);
  // False for a position beyond the download's size or after LiberarBuffer;
  // a position of 0 or less raises the list's index error.
  bool InserirPacote(int32_t Numero, const contracts::device::TAcumularBaixaHistorico& Parte);
  bool ValidarPacote() const;
  void MontarPacote(std::string& Texto) const;
  bool ProcessarPacote(std::string& Retorno) const;
  void LiberarBuffer();
  int32_t PacoteAtual() const;
  int32_t PacoteTotal() const;
  int32_t PacotesRecebidos() const;
  // The parts the store holds.
  size_t PartesGuardadas() const;

  // True once the command build failed (the encoder or the edition's build);
  // the command is then not written.
  bool FalhaMontagem() const { return FalhaMontagem_; }

  IControleComandos& Controle() const { return *Controle_; }
  const TAmbienteComandos& Ambiente() const { return Ambiente_; }
  // The registry hands its surroundings and its count of living bodies.
  void SetAmbiente(const TAmbienteComandos& Ambiente) { Ambiente_ = Ambiente.Completo(); }
  // Counted among the registry's living commands from here until its end
  // notification ran (FimNotificado), or until it is destroyed unstarted.
  void ContarComoVivo(std::shared_ptr<std::atomic<int>> Vivos);
  void FimNotificado() { DeixarDeContar(); }
  // The bound its body runs under (set before it is asked to run): when the
  // body ends, its place goes on to the first thread that waits, which then
  // runs on this thread's OS thread.
  void SetVagas(std::shared_ptr<TVagasComandos> Vagas) { Vagas_ = std::move(Vagas); }

 protected:
  void Execute() override;

  // For the editions' builds: the command could not be built.
  void MarcarFalhaMontagem() { FalhaMontagem_ = true; }
  // The main logger.
  const std::shared_ptr<TNorvexLogger>& Logger() const { return LoggerPrincipal_; }
  // The current step line, named by an exception line.
  const std::string& PassoAtual() const { return Passo_; }
  void Pausar(uint32_t Milissegundos) const { Ambiente_.Pausar(Milissegundos); }

 private:
  enum class TEspera : uint8_t { Nenhuma, Solicitar, Escrever };

  void Corpo();
  void Passo(const std::string& Texto);
  std::string Topico() const;
  // Under lock_: the parts from position 1 on while the positions follow one another.
  std::vector<const contracts::device::TAcumularBaixaHistorico*> PartesEmSequencia() const;
  void EnviarEAguardar(TEspera Espera, const std::string& Funcao, const std::vector<std::string>& Nomes,
                       const std::vector<Variant>& Valores);
  void AguardarResposta();
  void SuspenderReplicado();
  void Reportar(const std::string& Status, TDateTime TempoTimeout);
  void DeixarDeContar();
  void PassarVaga() noexcept;
  TNorvexLogger::Ambiente AmbienteLogger() const;
  // A copy of a field its lock guards.
  template <class T>
  T Ler(const T& Campo) const {
    std::lock_guard lock(lock_);
    return Campo;
  }

  const std::shared_ptr<IControleComandos> Controle_;
  const std::shared_ptr<TNorvexLogger> LoggerPrincipal_;
  TAmbienteComandos Ambiente_;

  int32_t CodigoComando_ = 0;
  int32_t CodigoAVL_ = 0;
  int32_t CodigoDispositivo_ = 0;
  int32_t CodigoUsuario_ = 0;
  std::string IdentificadorComando_;
  std::string IdentificadorDispositivo_;
  std::unique_ptr<TDMDispositivo> DMDispositivo_;
  std::string InformacaoAdicional_;
  std::string NumeroSerie_;  // under lock_
  std::string Parametros_;
  std::atomic<bool> Cancelado_{false};
  std::atomic<bool> Abortado_{false};
  bool TipoBaixa_ = false;
  std::string TunelOrigem_;
  std::atomic<int64_t> Prazo_;
  TDateTime IntervaloReconexao_ = 0;
  std::atomic<int64_t> TimeOutMs_{0};
  std::unique_ptr<contracts::device::TDadosMensagem> DadosMensagem_;  // under lock_
  uint8_t StatusFinal_ = 0;
  std::string IdentificadorServidor_;
  std::string Comando_;
  int32_t Destinatario_ = 0;
  bool FalhaMontagem_ = false;

  // The thread's own lock: its waits, its answers and its parts store. It is
  // taken after the registry lock and before a logger's.
  mutable std::mutex lock_;
  std::condition_variable acordar_;
  TEspera aguardando_ = TEspera::Nenhuma;
  bool respondido_ = false;
  uint8_t RespostaSolicitar_ = 0;
  uint8_t RespostaEscrever_ = 0;
  std::string Receiver_;
  bool WeekNumberRollover_ = false;
  // The parts received, by position (1-based); memory follows what arrived,
  // not the total announced.
  std::map<int32_t, std::unique_ptr<contracts::device::TAcumularBaixaHistorico>> Pacotes_;
  bool PacotesLiberados_ = false;
  int32_t PacoteAtual_ = 0;
  int32_t PacoteTotal_ = 0;
  int32_t PacotesRecebidos_ = 0;

  std::string Passo_;  // the body's own
  std::shared_ptr<std::atomic<int>> vivos_;
  std::atomic<bool> descontado_{false};

  std::shared_ptr<TVagasComandos> Vagas_;
  friend class TVagasComandos;
  TVagaComando vaga_ = TVagaComando::Nenhuma;  // under Vagas_'s lock
};

// A thread factory of an edition's class (the controller's RetornaClasseThread).
template <class T>
TClasseThread ClasseThread();

// The controller as the command threads see it (defined with the registry's factory).
std::shared_ptr<IControleComandos> ControleComandos(const std::shared_ptr<TDMControleDispositivo>& Controle);

template <class T>
TClasseThread ClasseThread() {
  return [](const std::shared_ptr<TDMControleDispositivo>& Controle) -> std::shared_ptr<TThreadProcessador> {
    return MakeThread<T>(ControleComandos(Controle));
  };
}

// Not a date-time the log can show (outside the calendar): its number instead.
std::string TextoDataHora(TDateTime Valor);

// a + b, kept within the 64-bit range.
int64_t SomarSaturado(int64_t a, int64_t b);
// A span of days in ms, kept within the 64-bit range (NaN: 0).
int64_t DiasParaMs(double Dias);

}  // namespace norvex
