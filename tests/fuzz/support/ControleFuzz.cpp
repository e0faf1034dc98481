#include "ControleFuzz.h"

#include <memory>
#include <optional>

#include "FuzzSupport.h"
#include "contracts/device/Contract.h"
#include "platform/Clock.h"

namespace norvex::fuzz {

void ControleFuzz::Limpar() {
  Gerente.Limpar();
  Eventos.Limpar();
  test::LimparChamadasEdicao();
}

namespace {

// What the controller of the process is made of. Held by a pointer in
// static storage and never freed, so the controller stays installed until
// the process ends and the leak check sees every part still reachable.
struct Partes {
  VirtualClockLoop loop;
  std::optional<ScopedClock> relogio;
  std::shared_ptr<test::Eventos> eventos = std::make_shared<test::Eventos>();
  std::shared_ptr<test::GerenteGravador> gerente = std::make_shared<test::GerenteGravador>(eventos);
  test::RelatorioInativo relatorio;
  std::shared_ptr<test::TDMPrincipalTeste> controle;
  std::optional<ControleFuzz> fuzz;
};
Partes* partes = nullptr;

ControleFuzz& Criar() {
  contracts::device::RegisterContract();
  partes = new Partes();
  VirtualClockLoop* loop = &partes->loop;
  partes->relogio.emplace(loop->Clock());
  auto* eventos = &partes->eventos;
  auto* gerente = &partes->gerente;

  TAmbienteControle ambiente;
  ambiente.PastaExecutavel = kNowhere;
  ambiente.NomeExecutavel = "wexlor";
  ambiente.Agora = [loop] { return loop->Clock().Now(); };
  ambiente.Ticks = [loop] { return loop->NowMs(); };
  ambiente.PausaConsulta = [](uint32_t) {};
  ambiente.Dormir = [loop](uint32_t ms) { loop->Advance(ms); };
  ambiente.Aleatorio = [](int32_t) { return 0; };
  ambiente.Loop = loop;
  ambiente.Gerente = *gerente;
  ambiente.RelatorioFalhas = &partes->relatorio;
  ambiente.CriarRegistro = [eventos](TDMControleDispositivo&) {
    return std::make_unique<test::RegistroGravador>(*eventos);
  };
  partes->controle = CriarDMPrincipal<test::TDMPrincipalTeste>(ambiente);
  auto* controle = &partes->controle;

  // The registration tick asks for the time-zone list; its answer makes the
  // resolver the decoders consult.
  loop->Advance(1500);
  if (!(*controle)->AguardandoHorarioGMT()) Broken("the controller asked for no time-zone list");
  (*controle)->ReceberListaHorarioGMT(*test::ListaComVeiculo("00000003", -3));
  loop->Advance(100);
  if ((*controle)->AguardandoHorarioGMT() ||
      (*controle)->RetornaFusoServidor("00000003", 46188.5, 0, 0, 5) != -3)
    Broken("the controller made no time-zone resolver of its list");

  ControleFuzz& fuzz = partes->fuzz.emplace(ControleFuzz{*loop, **controle, **gerente, **eventos});
  fuzz.Limpar();
  return fuzz;
}

}  // namespace

ControleFuzz& Controle() {
  static ControleFuzz& controle = Criar();
  return controle;
}

}  // namespace norvex::fuzz
