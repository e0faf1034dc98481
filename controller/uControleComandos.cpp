// The controller as the command threads and their registry see it, and the
// registry's factory for the controller.
#include "contracts/runtime/Variant.h"
#include "controller/DataModuleControleDispositivo.h"
#include "controller/uRegistroThreads.h"
#include "controller/uThreadProcessador.h"

namespace norvex {

namespace {

// Forwards the calls of threads and registry to the controller, so that they depend on
// IControleComandos alone. It keeps no state beyond the reference and the optional owner.
class TControleComandosDM : public IControleComandos {
 public:
  // Dono keeps the controller alive for a thread; the registry's own adapter
  // has none (the controller owns the registry).
  TControleComandosDM(TDMControleDispositivo& Controle, std::shared_ptr<TDMControleDispositivo> Dono)
      : controle_(Controle), dono_(std::move(Dono)) {}

  std::shared_ptr<TNorvexLogger> Logger() const override { return controle_.Logger(); }
  TDateTime TimeOut() const override { return controle_.TimeOut(); }
  std::string IdentificadorServidor() const override {
    // The local pointer keeps this configuration alive while its name is copied out, even if the
    // controller switches to another one meanwhile. Without a configuration the name is empty.
    const std::shared_ptr<const TConfigServidoresStomp> config = controle_.ConfigStomp();
    return config ? config->Identificador : std::string();
  }
  bool ReplicadoNaoIgnorado(const std::string& NumeroSerie) const override {
    return controle_.ReplicadoNaoIgnorado(NumeroSerie);
  }
  int32_t ContadorBaixas() const override { return controle_.ContadorBaixas(); }
  int32_t ProximoContadorBaixas() override { return controle_.ProximoContadorBaixas(); }
  void AtualizarStatusPendencia(int32_t CodigoPendencia, const std::string& StatusPendencia, TDateTime TempoTimeout,
                                const std::string& IdentificadorServidor, const std::string& NumeroSerie,
                                const std::string& IdentificadorDispositivo,
                                const std::string& IdentificadorTecnologia) override {
    controle_.AtualizarStatusPendencia(CodigoPendencia, StatusPendencia, TempoTimeout, IdentificadorServidor,
                                       NumeroSerie, IdentificadorDispositivo, IdentificadorTecnologia);
  }
  void NotificarFinalizacaoBHR(const std::string& NumeroSerie, int32_t CodigoComando) override {
    controle_.NotificarFinalizacaoBHR(NumeroSerie, CodigoComando);
  }
  void EnviarParametros(const std::string& Receiver, const std::string& Topico, const std::string& Funcao,
                        const std::vector<std::string>& Nomes, const std::vector<Variant>& Valores) override {
    controle_.Gerente().EnviarParametros(Receiver, Topico, Funcao, Nomes, Valores);
  }
  std::shared_ptr<TThreadProcessador> CriarThread(const std::string& IdentificadorDispositivo) override {
    // A device kind without a registered class gets the plain TThreadProcessador. The new thread
    // receives a shared pointer to the controller, so the controller must already be held by a
    // shared_ptr when this runs.
    TClasseThread classe = controle_.RetornaClasseThread(IdentificadorDispositivo);
    if (!classe) classe = ClasseThread<TThreadProcessador>();
    return classe(controle_.shared_from_this());
  }
  void ProcessarComando(const contracts::device::ListaNovasPendenciasDispositivos& Lista,
                        bool IniciarThread) override {
    controle_.ProcessarComando(Lista, IniciarThread);
  }
  // Looked up on each call and not stored, since the registry's own adapter is built before the
  // registry it belongs to exists.
  TRegistroThreads* Registro() const override { return RegistroThreads(controle_); }

 private:
  TDMControleDispositivo& controle_;
  // Null in the registry's adapter: an owning pointer there would close a circle from controller
  // to registry to adapter and back, and none of them would ever be freed.
  const std::shared_ptr<TDMControleDispositivo> dono_;
};

}  // namespace

// Controle must not be null, as it is dereferenced here. The result shares ownership, so the
// controller lives at least as long as the adapter.
std::shared_ptr<IControleComandos> ControleComandos(const std::shared_ptr<TDMControleDispositivo>& Controle) {
  return std::make_shared<TControleComandosDM>(*Controle, Controle);
}

// Gives null when the controller has no registry or one of another type, so callers must test the
// result. The pointer owns nothing.
TRegistroThreads* RegistroThreads(const TDMControleDispositivo& Controle) {
  return dynamic_cast<TRegistroThreads*>(Controle.Registro());
}

TFabricaRegistro FabricaRegistroThreads(TAmbienteComandos Ambiente) {
  return [Ambiente](TDMControleDispositivo& Controle) -> std::unique_ptr<IRegistroThreads> {
    // A copy per call: what is filled in from one controller must not carry over to the next one
    // the factory serves.
    TAmbienteComandos ambiente = Ambiente;
    const TAmbienteControle& doControle = Controle.Ambiente();
    // Functions set by the caller of the factory win; only the empty ones are taken from the
    // controller.
    if (!ambiente.Agora) ambiente.Agora = doControle.Agora;
    if (!ambiente.Ticks) ambiente.Ticks = doControle.Ticks;
    if (!ambiente.PastaExecutavel) ambiente.PastaExecutavel = doControle.PastaExecutavel;
    return std::make_unique<TRegistroThreads>(std::make_unique<TControleComandosDM>(Controle, nullptr), ambiente);
  };
}

}  // namespace norvex
