// A request through the dispatcher: any function name and any body, with
// the controller behind it and the edition's handlers recording what they
// are handed. A time-zone list is asked for before each "getListaHorarioGMT",
// so the list received becomes the controller's resolver.
//
// Input: the function name, LF, the body.
// Checks: the handlers raise nothing but our own errors; a body that is no
// JSON object reaches neither the controller's registry nor the broker, and
// only the functions of the edition are handed it; an unknown function
// reaches nothing; the resolver made from the list is asked about a few
// devices.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "messaging/Json.h"
#include "platform/Text.h"
#include "support/ControleFuzz.h"
#include "support/FuzzSupport.h"

namespace norvex::fuzz {
namespace {

class PedidoFuzz : public test::TProcessarSolicitacoesTeste {
 public:
  using TProcessarSolicitacoesTeste::TProcessarSolicitacoesTeste;
  void Despachar() { ProcessarRespostaComando(); }
};

const char* const kFuncoes[] = {"Acumular",       "Processar",  "getListaHorarioGMT",       "InformarPacotesEnviados",
                                "Solicitar",      "Escrever",   "EscreverRegiaoDispositivo", "ReceberComandos",
                                "getDadosMensagem", "TestarConexao", "ListaIgnorados"};

bool Conhecida(std::string_view funcao) {
  for (const char* nome : kFuncoes)
    if (SameText(funcao, nome)) return true;
  return false;
}

bool DaEdicao(std::string_view funcao) {
  return SameText(funcao, "Acumular") || SameText(funcao, "Processar") ||
         SameText(funcao, "InformarPacotesEnviados");
}

bool ObjetoJSON(std::string_view corpo) {
  try {
    const std::optional<json::Value> valor = json::Parse(corpo);
    return valor && valor->is_object();
  } catch (const Exception&) {
    return false;
  }
}

}  // namespace
}  // namespace norvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norvex;
  using namespace norvex::fuzz;
  ControleFuzz& fuzz = Controle();
  const auto [funcao, corpo] = FirstLine(Bytes(data, size));
  const bool listaHorario = SameText(funcao, "getListaHorarioGMT");
  if (listaHorario) {
    fuzz.Controle.ForcarConsultaGMT();
    fuzz.Controle.PedirHorarioGMT();
  }
  fuzz.Limpar();

  auto pedido = MakeThread<PedidoFuzz>("Tunel-07", "0001", "TopicoDoPedido", std::string(funcao), std::string(corpo),
                                       fuzz.Controle.LogProcessar());
  RunsClean([&] { pedido->Despachar(); });
  // What the request posted to the main loop runs now.
  fuzz.Loop.Advance(listaHorario ? 100 : 0);

  bool registro = false;  // a delivery to the registry, not a tick of its timers
  for (const std::string& evento : fuzz.Eventos.Lista()) registro = registro || evento.rfind("Processar", 0) == 0;
  const bool envio = !fuzz.Gerente.Envios().empty();
  const bool edicao = !test::ChamadasEdicao().empty();
  if (!Conhecida(funcao) && (registro || envio || edicao)) Broken("an unknown function reached the controller");
  if (edicao != DaEdicao(funcao)) Broken("the edition's handlers were handed the wrong functions");
  if (!ObjetoJSON(corpo) && registro) Broken("a body that is no JSON object reached the registry");
  if (!ObjetoJSON(corpo) && envio && !listaHorario) Broken("a body that is no JSON object made a send");

  if (listaHorario) {
    // The resolver in place, whichever list made it.
    for (const char* numeroSerie : {"00000003", "", "S1"})
      (void)fuzz.Controle.RetornaFusoServidor(numeroSerie, 46188.5, -23550000, -46633333, 5);
  }
  return 0;
}
