#pragma once

// The start of both programs: the command line (INSTALL and UNINSTALL end
// here), one instance per executable, the choice between service mode and
// desktop mode, the main window and the controller, the run, and the stop
// in order. Each program hands in its edition (TProgramaServidor) and the
// window library's application object (IAplicacaoServidor); nothing here
// knows the window's toolkit.
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "controller/ConfiguracaoServidor.h"
#include "controller/DataModuleControleDispositivo.h"
#include "controller/DataModulePrincipal.h"
#include "foundations/NorvexLogger.h"
#include "foundations/ServicesUtils.h"
#include "platform/MainLoop.h"
#include "platform/SystemdService.h"

namespace norvex {

// What the main window shows differently in each edition.
struct TDescricaoJanela {
  std::string Titulo;                  // the caption at creation
  TVarianteConfiguracao Configuracao;  // the settings code's differences
  // The broker host, port and identifier mark the page as changed when
  // clicked, not when their text changes.
  bool AlteracaoAoClicar = false;
  std::string NumeroSerieTeste;    // the test page's serial number at creation
  std::string DispositivoTeste;    // the test page's device field at creation (not read)
  std::string DispositivoComando;  // the device kind a test command is sent with
  std::string TecnologiaComando;   // its technology code
};

// One program: its service, its window and its controller.
struct TProgramaServidor {
  TServiceUnit Servico;  // name and display name
  TDescricaoJanela Janela;
  // Makes the edition's controller (constructed, its creation handler not run).
  std::function<std::shared_ptr<TDMControleDispositivo>(TAmbienteControle)> CriarControle;
};

// The caption of an edition's main window at creation: the edition's name,
// "Versão" and the program's version.
std::string TituloJanela(const std::string& Nome);

// An edition's program: its controller is TDMPrincipal with the edition's
// values.
TProgramaServidor ProgramaEdicao(TServiceUnit Servico, TDescricaoJanela Janela, TEdicaoControle Controle);

// The main window as the start sees it (the window library implements it).
class IJanelaServidor : public IJanelaPrincipal {
 public:
  // The log view that receives the main logger's screen lines.
  virtual ILinhasTela& LinhasTela() = 0;
  virtual void SetVisivel(bool Visivel) = 0;
};

// The window toolkit's application: its loop, the main window, the run.
// Main thread.
class IAplicacaoServidor {
 public:
  virtual ~IAplicacaoServidor() = default;
  virtual IMainLoop& Loop() = 0;
  // Makes the main form (its creation handler included, which reads the
  // form's position from the configuration file). In service mode the form
  // gets its window buttons and closing it only hides it; in desktop mode
  // closing it asks for the stop (AoFechar).
  virtual IJanelaServidor& CriarJanela(const TDescricaoJanela& Descricao, const std::string& ArquivoConfiguracao,
                                       bool ModoServico, std::function<void()> AoFechar) = 0;
  virtual void DestruirJanela() = 0;
  // Calls AoSinal on the main loop whenever the descriptor can be read.
  virtual void VigiarDescritor(int Descritor, std::function<void()> AoSinal) = 0;
  // Serves events until Parar.
  virtual void Executar() = 0;
  // Answers an open message box (No, or OK) and ends Executar.
  virtual void Parar() = 0;
};

struct TOpcoesAplicacao {
  // A real display may be used (desktop mode, or the service showing its
  // window); without one the window is drawn off-screen.
  bool TelaReal = false;
};

using TFabricaAplicacao = std::function<std::unique_ptr<IAplicacaoServidor>(const TOpcoesAplicacao&)>;

// What the start takes from its surroundings; the defaults are the real ones.
struct TAmbientePrograma {
  std::optional<std::vector<std::string>> PastasTrava;  // the lock's folders
  std::ostream* Erros = nullptr;  // a refused start's line; nullptr: std::cerr
  std::function<int32_t(const std::string& NomeServico)> EstadoServico;  // ObterStatusServico
  TServiceSetup Servico;  // INSTALL and UNINSTALL
  TAmbienteControle Controle;
  uint32_t EsperaThreadsMs = 10000;  // for the threads still running after the stop
  // Called when a thread outlives that wait, just before the process ends
  // at once (its log lines are waited for after it).
  std::function<void()> SairImediatamente;
};

// The whole program; the process's exit code.
int ExecutarPrograma(const TProgramaServidor& Programa, const std::vector<std::string>& Argumentos,
                     const TFabricaAplicacao& Fabrica, TAmbientePrograma Ambiente = {});

// The command line of main() without the program's own name.
std::vector<std::string> ArgumentosDoPrograma(int argc, char** argv);

// The test page's send: logs the command on the main logger, then asks the
// database service for the pending command; an error shows its box and
// reaches the caller. Main thread.
void EnviarComandoTeste(TDMControleDispositivo& Controle, IPrompt& Prompt, const TDescricaoJanela& Descricao,
                        const std::string& NumeroSerie, const std::string& Comando, const std::string& Parametros);

}  // namespace norvex
