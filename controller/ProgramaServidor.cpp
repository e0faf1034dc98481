#include "controller/ProgramaServidor.h"

#include <unistd.h>

#include <iostream>
#include <utility>

#include "contracts/central/AllContracts.h"
#include "controller/uRegistroThreads.h"
#include "controller/uVagasComandos.h"
#include "foundations/ConstantesQuadrel.h"
#include "foundations/FuncoesComuns.h"
#include "foundations/NorvexLogger.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/IniFile.h"
#include "platform/SingleInstance.h"
#include "platform/StopSignals.h"
#include "platform/System.h"
#include "platform/Thread.h"
#include "platform/Win1252.h"

namespace norvex {

using namespace norvex::literals;

namespace {

// Both contracts, registered for the whole run.
class RegistroContratos {
 public:
  RegistroContratos() { contracts::RegisterContracts(); }
  ~RegistroContratos() { contracts::UnregisterContracts(); }
  RegistroContratos(const RegistroContratos&) = delete;
  RegistroContratos& operator=(const RegistroContratos&) = delete;
};

// The service object: it makes the window and the controller and frees them
// at the end, in either mode.
class TServicoServidor {
 public:
  TServicoServidor(const TProgramaServidor& programa, IAplicacaoServidor& aplicacao, bool modoServico)
      : programa_(programa), aplicacao_(aplicacao), modoServico_(modoServico) {}

  // The window, then the controller on it, the log view's hook and the
  // window's visibility.
  void CriarInterface(TAmbienteControle ambiente, const std::string& arquivo, bool mostrar,
                      std::function<void()> aoFechar) {
    janela_ = &aplicacao_.CriarJanela(programa_.Janela, arquivo, modoServico_, std::move(aoFechar));
    ambiente.Janela = janela_;
    ambiente.Loop = &aplicacao_.Loop();
    controle_ = programa_.CriarControle(std::move(ambiente));
    controle_->Logger()->SetLinhasTela(&janela_->LinhasTela());
    janela_->SetVisivel(mostrar);
  }

  // The controller's stop (it still finds the window for the position it
  // stores), then the window.
  void ServiceDestroy() {
    if (controle_) {
      EncerrarDMPrincipal();
      controle_->Logger()->SetLinhasTela(nullptr);
    }
    if (janela_ != nullptr) aplicacao_.DestruirJanela();
    janela_ = nullptr;
    controle_.reset();
  }

 private:
  const TProgramaServidor& programa_;
  IAplicacaoServidor& aplicacao_;
  const bool modoServico_;
  IJanelaServidor* janela_ = nullptr;
  std::shared_ptr<TDMControleDispositivo> controle_;
};

int Executar(const TProgramaServidor& programa, const std::vector<std::string>& argumentos,
             const TFabricaAplicacao& fabrica, TAmbientePrograma ambiente) {
  // INSTALL and UNINSTALL end before anything else.
  if (!argumentos.empty()) {
    const TStartChoice escolha = ChooseStartMode(argumentos, nullptr);
    if (escolha.Mode == TStartMode::Install) {
      // The service manager's default task bound must not cut below the
      // command threads' own.
      TServiceUnit unidade = programa.Servico;
      unidade.TasksMax = kTarefasServico;
      return InstallService(unidade, escolha.Silent, ambiente.Servico);
    }
    if (escolha.Mode == TStartMode::Uninstall)
      return UninstallService(programa.Servico, escolha.Silent, ambiente.Servico);
  }

  // The contracts are registered first, before the lock and the start mode.
  RegistroContratos contratos;

  // One instance per executable, held until the process ends. A refused
  // start says why in one line and touches nothing else: under a service
  // manager that restarts it, the journal shows what keeps it from running.
  const std::string nomeExecutavel = ambiente.Controle.NomeExecutavel.value_or(ExecutableName());
  const std::vector<std::string> pastasTrava = ambiente.PastasTrava.value_or(TSingleInstanceLock::DefaultFolders());
  TSingleInstanceLock trava(nomeExecutavel, pastasTrava);
  if (const TSingleInstanceLock::Result resultado = trava.Acquire(); resultado != TSingleInstanceLock::Result::Acquired) {
    (ambiente.Erros != nullptr ? *ambiente.Erros : std::cerr)
        << SingleInstanceRefusal(nomeExecutavel, trava, resultado, pastasTrava) << std::endl;
    return 1;
  }

  if (!ambiente.EstadoServico)
    ambiente.EstadoServico = [](const std::string& nome) { return ObterStatusServico(nome, ""); };
  const TStartChoice escolha =
      ChooseStartMode(argumentos, [&] { return ambiente.EstadoServico(programa.Servico.Name); });
  const bool modoServico = escolha.Mode == TStartMode::Service;

  // Every program runs its command threads in the controller's registry.
  if (!ambiente.Controle.CriarRegistro) ambiente.Controle.CriarRegistro = FabricaRegistroThreads();

  RaiseOpenFileLimit();
  ReturnLargeBlocksToSystem();
  InicializarFuncoesComuns();

  // The service shows its window only when the configuration says exactly "True".
  const std::string arquivo = *TAmbienteControle(ambiente.Controle).Completo().ArquivoConfiguracao;
  const bool mostrar = !modoServico || TIniFile(arquivo).ReadString("Interface", "Utilizar", "True") == "True";

  TStopSignals sinais;
  TOpcoesAplicacao opcoes;
  opcoes.TelaReal = mostrar;
  std::unique_ptr<IAplicacaoServidor> aplicacao = fabrica(opcoes);
  SetMainLoop(&aplicacao->Loop());

  bool parando = false;
  auto pedirParada = [&] {
    if (parando) return;
    parando = true;
    NotifyStopping();
    aplicacao->Parar();
  };
  aplicacao->VigiarDescritor(sinais.Descriptor(), [&] {
    if (!sinais.Take().empty()) pedirParada();
  });

  {
    TServicoServidor servico(programa, *aplicacao, modoServico);
    servico.CriarInterface(ambiente.Controle, arquivo, mostrar, pedirParada);
    NotifyReady();
    aplicacao->Executar();
    if (!parando) {
      parando = true;
      NotifyStopping();
    }
    servico.ServiceDestroy();
  }

  if (!TThread::WaitForAll(ambiente.EsperaThreadsMs)) {
    // A thread is still running and may reach what the rest of the stop
    // would free: end here. The logger's own thread writes the lines, so
    // those logged until now (what says why the stop is stuck) are waited
    // for first, with the bound of a normal exit.
    if (ambiente.SairImediatamente) ambiente.SairImediatamente();
    (void)TNorvexLogger::AguardarGravacao();
    ::_exit(0);
  }
  SetMainLoop(nullptr);
  aplicacao.reset();
  return 0;
}

}  // namespace

int ExecutarPrograma(const TProgramaServidor& Programa, const std::vector<std::string>& Argumentos,
                     const TFabricaAplicacao& Fabrica, TAmbientePrograma Ambiente) {
  try {
    return Executar(Programa, Argumentos, Fabrica, std::move(Ambiente));
  } catch (const std::exception& e) {
    std::cerr << Win1252ToUtf8(ExceptionClassName(e) + ": " + ExceptionMessage(e)) << std::endl;
  } catch (...) {
    std::cerr << "unknown error" << std::endl;
  }
  SetMainLoop(nullptr);
  return 1;
}

std::string TituloJanela(const std::string& Nome) { return Format("%s - Versão %s"_ansi, {Nome, VersaoSistema()}); }

TProgramaServidor ProgramaEdicao(TServiceUnit Servico, TDescricaoJanela Janela, TEdicaoControle Controle) {
  TProgramaServidor programa;
  programa.Servico = std::move(Servico);
  programa.Janela = std::move(Janela);
  programa.CriarControle = [Controle = std::move(Controle)](
                               TAmbienteControle ambiente) -> std::shared_ptr<TDMControleDispositivo> {
    return CriarDMPrincipal<TDMPrincipal>(Controle, std::move(ambiente));
  };
  return programa;
}

std::vector<std::string> ArgumentosDoPrograma(int argc, char** argv) {
  std::vector<std::string> argumentos;
  for (int i = 1; i < argc; ++i) argumentos.emplace_back(argv[i]);
  return argumentos;
}

void EnviarComandoTeste(TDMControleDispositivo& Controle, IPrompt& Prompt, const TDescricaoJanela& Descricao,
                        const std::string& NumeroSerie, const std::string& Comando, const std::string& Parametros) {
  Controle.Logger()->LogFmt("Comando de teste InserirPendencia[%s] Parametros %s",
                            {NumeroSerie, BytesParaHexa(Parametros)}, true, stError);
  try {
    Controle.InserirPendencia(NumeroSerie, Descricao.DispositivoComando, Descricao.TecnologiaComando, Comando,
                              Parametros);
  } catch (const std::exception& e) {
    Prompt.Erro(Format("Erro no envio da mensagem : %s » %s"_ansi, {ExceptionClassName(e), ExceptionMessage(e)}));
    throw;
  }
}

}  // namespace norvex
