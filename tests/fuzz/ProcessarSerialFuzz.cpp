// Wexlor's device messages on any bytes: each message through TProcessar
// and the edition's dispatch, with the real command-thread registry behind
// it, so transfer packets feed and start downloads (alarms, statistics) as
// they would in service; firmware and checksum answers, statistics records
// and alarm lists are decoded on the way.
//
// The same packets may come instead as the tunnel's "Acumular" request,
// with the packet position "n de m" it adds.
//
// Input: the messages of one device, one after the other, each cut off the
// input as FuzzedDataProvider cuts strings (a backslash and any other byte
// ends one; two backslashes are one). A message that starts with "A" is
// an "Acumular" request: its second and third bytes are n and m, the rest
// is the packet.
// Checks: every message's thread ends within its bound; every request sent
// is one the edition sends, with a body the broker would carry (JSON text);
// at the stop every thread ends. Each input runs on a controller of its own,
// made and stopped around it, so an input decodes alike whatever ran before.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "ControllerTestSupport.h"
#include "controller/DataModuleControleDispositivo.h"
#include "controller/uDMTunelMQ.h"
#include "controller/uRegistroThreads.h"
#include "editions/serial/DataModuleSerial.h"
#include "editions/serial/uProcessarSerial.h"
#include "editions/serial/uProcessarSolicitacoesSerial.h"
#include "messaging/Json.h"
#include "platform/Clock.h"
#include "platform/Format.h"
#include "platform/MainLoop.h"
#include "platform/System.h"
#include "support/FuzzSupport.h"

namespace norvex::fuzz {
namespace {

class TDMWexlorFuzz : public test::TDMPrincipalTeste {
 public:
  explicit TDMWexlorFuzz(TAmbienteControle Ambiente) : TDMPrincipalTeste(std::move(Ambiente), "SerialPelmora") {}
  TClasseThread RetornaClasseThread(const std::string&) const override { return ClasseThreadSerial(); }
  TClasseSolicitacoes RetornaClasseProcessarSolicitacoes() const override {
    return ClasseSolicitacoes<TProcessarSolicitacoesSerial>();
  }
};

// How long a thread may take to end: a stopped thread ends in milliseconds,
// but a machine busy with other fuzzers and builds has been seen to hold
// one back for seconds (under a load of about 40 on 8 cores).
constexpr uint32_t kLimiteMs = 20000;

// The requests the device messages and the downloads they start may send.
const std::set<std::string> kFuncoes = {"SerialAtualizarVersaoFirmware", "SerialVerificarCRCCG",
                                        "InserirBaixaAlarmes",           "InformarDadosEstatisticos",
                                        "AtualizarStatusPendencia",      "InserirNovasPendenciasDispositivos",
                                        "Acumular"};

// The folder of the controllers, with the configuration they read.
const std::string& Pasta() {
  static const std::string* pasta = [] {
    auto* p = new std::string(ScratchFolder() + "serial/");
    std::filesystem::create_directories(*p);
    std::ofstream(*p + "wexlor.dat", std::ios::binary) << "[Configuracao]\r\nFusoHorarioPadrao=-3\r\n";
    return p;
  }();
  return *pasta;
}

}  // namespace
}  // namespace norvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norvex;
  using namespace norvex::fuzz;
  FuzzedDataProvider provider(data, size);

  VirtualClockLoop loop;
  ScopedClock relogio(loop.Clock());
  auto eventos = std::make_shared<test::Eventos>();
  auto gerente = std::make_shared<test::GerenteGravador>(eventos);
  test::RelatorioInativo relatorio;
  TAmbienteControle ambiente;
  ambiente.PastaExecutavel = Pasta();
  ambiente.NomeExecutavel = "wexlor";
  ambiente.Agora = [&loop] { return loop.Clock().Now(); };
  ambiente.Ticks = [&loop] { return loop.NowMs(); };
  ambiente.PausaConsulta = [](uint32_t) {};
  // The stop serves the loop between real pauses while the command threads end.
  ambiente.Dormir = [](uint32_t ms) { SleepMs(ms); };
  ambiente.Loop = &loop;
  ambiente.Gerente = gerente;
  ambiente.RelatorioFalhas = &relatorio;
  TAmbienteComandos comandos;
  comandos.Pausar = [](uint32_t) {};
  comandos.PastaExecutavel = Pasta();
  ambiente.CriarRegistro = FabricaRegistroThreads(comandos);
  auto controle = CriarDMPrincipal<TDMWexlorFuzz>(ambiente);

  for (int mensagens = 0; mensagens < 16 && provider.remaining_bytes() > 0; ++mensagens) {
    std::string mensagem = provider.ConsumeRandomLengthString(4096);
    if (mensagem.size() >= 3 && mensagem[0] == 'A') {
      const std::string informacao = Format("%d de %d", {static_cast<uint8_t>(mensagem[1]),
                                                         static_cast<uint8_t>(mensagem[2])});
      TdmTunelMQ(ControleComandos(controle), kAcumularSerial)
          .Acumular("00000003", "", 123, 14, mensagem.substr(3), 0, informacao, "00");
      loop.ProcessMessages();
      continue;
    }
    auto thread = TProcessar::Criar<TProcessarSerial>(controle, 123, "00000003", 14, std::move(mensagem), 0);
    if (!thread->WaitFor(kLimiteMs)) Broken("a device message's thread did not end");
    loop.ProcessMessages();
  }

  EncerrarDMPrincipal();
  controle.reset();
  SetDMPrincipal(nullptr);
  if (!TThread::WaitForAll(kLimiteMs)) Broken("a thread outlived the stop");
  loop.ProcessMessages();
  // The logs are not looked at: they would only fill the memory folder.
  std::error_code ignorado;
  std::filesystem::remove_all(Pasta() + "Logs", ignorado);

  for (const test::ChamadaEnvio& envio : gerente->Envios()) {
    if (kFuncoes.count(envio.Funcao) == 0) Broken("a device message sent \"" + envio.Funcao + "\"");
    if (envio.Tipo == "Mensagem" && !json::Parse(envio.Texto)) Broken("a body that is no JSON: " + envio.Texto);
  }
  return 0;
}
