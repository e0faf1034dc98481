#pragma once

// Fixtures of the controller's tests: a recording communication manager, a
// recording command-thread registry, a recording window, a test edition of
// the controller and its request thread, and helpers to read log files.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "controller/DataModuleControleDispositivo.h"
#include "controller/uProcessarSolicitacoesPeriferico.h"

namespace norvex::test {

// One list of events, in order, that several fakes write to.
class Eventos {
 public:
  void Add(std::string evento);
  std::vector<std::string> Lista() const;
  // Waits at most the bound until the predicate holds over the list.
  bool Aguardar(const std::function<bool(const std::vector<std::string>&)>& predicado, int maximoMs) const;
  // Forgets every event so far.
  void Limpar();

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable mudou_;
  std::vector<std::string> lista_;
};

struct ChamadaInicio {
  bool ComClasse = false;
  std::string TopicoLeitura, Identificador, Host;
  int32_t Porta = 0, TempoLimite = 0;
  std::shared_ptr<TNorvexLogger> LogEscritor, LogLeitor;
  TCredenciaisStomp Credenciais;
};

struct ChamadaEnvio {
  std::string Tipo;  // "Mensagem", "Parametros" or "Objetos"
  std::string Receiver, Topico, Funcao, Texto;
  std::vector<std::string> Nomes;
  std::vector<Variant> Valores;
  std::vector<std::string> NomesObjetos;
  std::vector<std::string> ClassesObjetos;
};

class GerenteGravador : public IGerenteComunicacao {
 public:
  explicit GerenteGravador(std::shared_ptr<Eventos> eventos = std::make_shared<Eventos>());

  void IniciarComunicacao(TClasseSolicitacoes ClasseSolicitacoes, const std::string& TopicoLeitura,
                          const std::string& Identificador, const std::string& Host, int32_t Porta,
                          int32_t TempoLimite, std::shared_ptr<TNorvexLogger> LogEscritor,
                          std::shared_ptr<TNorvexLogger> LogLeitor, const TCredenciaisStomp& Credenciais) override;
  uint32_t FrearInicio() override;
  uint32_t EsperaInicioMs() override;
  bool ComunicacaoAtiva() override;
  void EncerrarComunicacao() override;
  void AtualizarConfiguracaoStomp(const TConfigServidoresStomp& Config, TLogLevel Nivel) override;
  void EnviarMensagem(const std::string& Receiver, const std::string& Topico, const std::string& Funcao,
                      const std::string& Texto) override;
  void EnviarParametros(const std::string& Receiver, const std::string& Topico, const std::string& Funcao,
                        const std::vector<std::string>& Nomes, const std::vector<Variant>& Valores) override;
  void EnviarParametrosObjetos(const std::string& Receiver, const std::string& Topico, const std::string& Funcao,
                               const std::vector<std::string>& Nomes, const std::vector<Variant>& Valores,
                               const std::vector<std::string>& NomesObjetos,
                               const std::vector<const contracts::TROComplexType*>& Objetos) override;

  std::vector<ChamadaInicio> Inicios() const;
  std::vector<ChamadaEnvio> Envios() const;
  // The sends of one Funcao.
  std::vector<ChamadaEnvio> Envios(const std::string& Funcao) const;
  // Forgets the starts and sends recorded so far.
  void Limpar();

  std::atomic<bool> Ativa{false};
  std::atomic<bool> AtivarAoIniciar{true};
  // Runs inside IniciarComunicacao (may raise) / inside every send.
  std::function<void()> AoIniciar;
  std::function<void(const ChamadaEnvio&)> AoEnviar;
  // The wait before the allowed start that FrearInicio and EsperaInicioMs
  // give (none: 0); FrearInicio counts its calls.
  std::function<uint32_t()> EsperaInicio;
  std::atomic<int> Frenagens{0};
  const std::shared_ptr<Eventos> Registro;

 private:
  void Gravar(ChamadaEnvio chamada);

  mutable std::mutex mutex_;
  std::vector<ChamadaInicio> inicios_;
  std::vector<ChamadaEnvio> envios_;
};

class RegistroGravador : public IRegistroThreads {
 public:
  explicit RegistroGravador(std::shared_ptr<Eventos> eventos) : Registro(std::move(eventos)) {}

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

  std::atomic<int> Vivos{0};
  std::atomic<bool> FalharVerificacao{false};
  std::function<void()> AoPararTodos;
  const std::shared_ptr<Eventos> Registro;
};

class JanelaGravadora : public IJanelaPrincipal {
 public:
  int32_t Top() const override { return TopValor; }
  int32_t Left() const override { return LeftValor; }
  void RestaurarConfiguracao() override { ++Restauracoes; }

  int32_t TopValor = 0;
  int32_t LeftValor = 0;
  int Restauracoes = 0;
};

// A crash reporter that takes no part in the process: nothing is configured.
class RelatorioInativo : public ICrashReporter {
 public:
  bool ActiveInProcess() const override { return false; }
  void SetUploadMethod(int) override {}
  void SetUploadUrl(const std::string&) override {}
  void SetUploadUser(const std::string&) override {}
  void SetUploadPassword(const std::string&) override {}
  void SetUploadPort(int) override {}
  void SetDialogKind(int) override {}
  void SetBehaviourFlags(int) override {}
  void SetAutoCrashAction(int) override {}
  void SetSendOptions(int) override {}
  void SetAttachedFiles(const std::string&) override {}
  void SetOptionsActive(bool) override {}
  void SetReportingEnabled(bool) override {}
};

// What the test edition's request thread handed to its edition handlers.
struct ChamadaEdicao {
  std::string Handler, Sender, Funcao, Texto;
};
std::vector<ChamadaEdicao> ChamadasEdicao();
void LimparChamadasEdicao();
bool AguardarChamadasEdicao(size_t quantidade, int maximoMs);

class TProcessarSolicitacoesTeste : public TProcessarSolicitacoesPeriferico {
 public:
  using TProcessarSolicitacoesPeriferico::TProcessarSolicitacoesPeriferico;

 protected:
  void Acumular() override;
  void InformarPacotesEnviados() override;
  void Processar() override;

 private:
  void Gravar(const char* handler);
};

// The test edition: the base's hooks filled, the shared edition parts of
// creation and stop.
class TDMPrincipalTeste : public TDMControleDispositivo {
 public:
  explicit TDMPrincipalTeste(TAmbienteControle Ambiente, std::string Topico = "TestePelmora",
                             bool ServirEventosAoDestruir = true);

  void DataModuleCreate() override;
  void DataModuleDestroy() override;

  TClasseSolicitacoes RetornaClasseProcessarSolicitacoes() const override;
  std::string RetornaTopicoLeitura() const override { return topico_; }
  std::string RetornaIdentificadorDispositivo() const override { return "14"; }
  std::string RetornaIdentificadorTecnologia() const override { return "10"; }

  // The next deep copies of a time-zone list raise.
  std::atomic<bool> FalharCopia{false};

 protected:
  std::unique_ptr<contracts::device::TGMT> CopiarListaHorarioGMT(
      const contracts::device::TGMT& Lista) const override;

 private:
  std::string topico_;
  bool servirEventos_;
};

// A time-zone list with one vehicle that keeps its own offset.
std::unique_ptr<contracts::device::TGMT> ListaComVeiculo(const std::string& numeroSerie, int32_t fuso);

// Text helpers.
std::string LerArquivo(const std::string& caminho);
void EscreverArquivo(const std::string& caminho, const std::string& conteudo);
// Every log file of the logger so far, concatenated (Windows-1252 text).
std::string LerLog(const std::string& pastaExecutavel, const TNorvexLogger& logger);
// The lines of those files that contain the text, in order.
std::vector<std::string> LinhasCom(const std::string& log, const std::string& texto);
// Every file below the folder, concatenated.
std::string LerTudo(const std::string& pasta);

}  // namespace norvex::test
