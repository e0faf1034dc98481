// Device messages end to end through the broker, side by side with the
// road's limit on the same broker in the same run:
//
//   echo    a bare peer of our own takes each request from one topic and
//           sends reports of the server's size to another, with the
//           server's TCP options and its writer's batches: the rate the
//           broker road itself allows here
//   server  the built wexlor, started with a .dat of its own, fed the same
//           requests on its read topic; its reports are counted on the
//           database service's topic
//
// A publisher plays the platform's tunnel service: "Processar" requests,
// one connection per sender thread, with a bounded number of messages in
// flight (the same bound for both). The device packets are the serial
// devices' alarm list, statistics record and firmware version, in turn; each
// carries its sequence number in a field its report carries back (the alarm's
// and the record's odometer, the firmware version text and, in part, its
// checksum), so the sink matches reports to messages: every message must be
// reported exactly once, or the run fails with the missing numbers listed.
// One warm-up round of the first case comes before the measured ones. Each
// round also takes the CPU the server, the echo peer, the broker's process
// (the one listening on its port) and its busiest thread used, and the
// other load on the processors the benchmark runs on.
//
// The broker comes from NORVEX_BROKER_HOST / NORVEX_BROKER_PORT (scripts/bench
// starts one). Arguments:
//   --quick             one small case, once (a correctness check)
//   --wexlor PATH       the program under test (default: the one built with us)
//   --csv PATH          every run as one CSV line
//   --summary PATH      the table's figures as CSV (for the chart)
//   --rounds R          repetitions of each case (default 3)
//   --messages LIST     message counts, comma separated (default 10000,100000)
//   --devices LIST      device counts (default 1,100,10000)
//   --levels LIST       log levels (default stDebug,stError)
//   --window W          messages in flight at most (default 1000)
//   --senders S         publisher threads (default 4)
//   --tandrel PATH      the other program (default: the one built with us)
//   --cases LIST        main (the table above), downloads, commands, tandrel,
//                       backlog (default all; --quick: main only)
//   --others PATH       the figures of the cases after the table as CSV
//   --records N         records of the statistics download (default 5000)
//   --commands N        commands pending at once (default 1000)
//   --fail-round R      round R of each row throws once its server took the
//                       probe (the benchmark's own tests: a row that lost a
//                       round is not correct)
// Exit code: 0 when every run reported every message once, 1 otherwise
// (also when a round was lost, or a program did not start: that ends the
// run at once, with its cause), 77 when no broker is configured.
//
// The parts: DeviceRoadMessages (the requests and the reports' fields),
// DeviceRoadPeers (publishers, sink, echo, database and tunnel peers on the
// tests' raw STOMP client), DeviceRoadCost (what a process and a round
// cost, from /proc), DeviceRoadCases (each case with its program) and DeviceRoadReport
// (what is printed and written); this file runs them.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "DeviceRoadCases.h"
#include "DeviceRoadReport.h"

namespace norvex::bench {
namespace {

std::vector<std::string> Separar(const std::string& texto) {
  std::vector<std::string> partes;
  std::stringstream s(texto);
  std::string p;
  while (std::getline(s, p, ',')) partes.push_back(p);
  return partes;
}

std::vector<uint32_t> Numeros(const std::string& texto) {
  std::vector<uint32_t> n;
  for (const std::string& p : Separar(texto)) n.push_back(static_cast<uint32_t>(std::max(1L, std::atol(p.c_str()))));
  return n;
}

// Each run starts a fresh broker, whose JVM is slow at first: one round of
// the case, not counted, before the first measured one; whether it was
// correct. A program that did not start ends the run: parada says why.
bool Aquecer(const Opcoes& o, const Caso& caso, const Edicao& edicao, std::string& parada) {
  try {
    const Resultado eco = MedirEco(o, caso, -1);
    Custo custo;
    const Resultado servidor = MedirServidor(o, caso, -1, custo, edicao);
    return ImprimirRodada(caso, -1, eco, servidor);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s %u devices %u messages warm-up round: %s\n", caso.nivel.c_str(), caso.dispositivos,
                 caso.mensagens, e.what());
    if (dynamic_cast<const NaoIniciou*>(&e) != nullptr) parada = e.what();
    return false;
  }
}

// The downloads, the commands, tandrel's messages and the backlog, after
// the table (tandrel's after a warm-up round unless the broker is warm
// already); whether each was correct. A program that did not start ends
// the run: parada says why.
bool MedirOutros(const Opcoes& o, bool baixas, bool comandos, bool tandrel, bool backlog, bool aquecido,
                 std::string& parada) {
  Figuras figura(o.outros);
  bool certo = true;
  auto rodar = [&](const char* caso, const std::function<bool()>& medir) {
    if (gInterrompido || !parada.empty()) return;
    try {
      certo = medir() && certo;
    } catch (const NaoIniciou& e) {
      std::fprintf(stderr, "%s: %s\n", caso, e.what());
      parada = e.what();
      certo = false;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", caso, e.what());
      certo = false;
    }
  };
  auto baixa = [&](const char* titulo, const char* caso, const TipoBaixa& t) {
    std::printf("\n%s download through %s (stError): %u records, 10 a packet\n", titulo, t.edicao.nome, o.registros);
    std::fflush(stdout);
    const Baixa b = MedirBaixa(o, t, o.registros, 10);
    ImprimirBaixa(figura, caso, b);
    return b.Correto();
  };
  if (baixas)
    rodar("statistics download", [&] { return baixa("statistics", "statistics_download", BaixaEstatisticos()); });
  if (baixas) rodar("event download", [&] { return baixa("event", "event_download", BaixaEventos(o.registros)); });
  if (comandos)
    rodar("pending commands", [&] {
      std::printf("\n%u commands pending at once through wexlor (stError), left waiting 5 s for the tunnel\n",
                  o.comandos);
      std::fflush(stdout);
      const Comandos c = MedirComandos(o, o.comandos, 5000);
      ImprimirComandos(figura, c);
      return c.Correto();
    });
  if (tandrel)
    rodar("tandrel", [&] {
      const Caso caso{"stError", 100, 10000};
      std::printf("\ndevice messages through tandrel (%s, %u devices, %u messages: event lists and firmware "
                  "versions), beside the echo peer\n", caso.nivel.c_str(), caso.dispositivos, caso.mensagens);
      std::fflush(stdout);
      const bool aquecimento = aquecido || Aquecer(o, caso, kTandrel, parada);
      if (!parada.empty()) return false;
      const Resultado eco = MedirEco(o, caso, 100);
      Custo custo;
      const Resultado r = MedirServidor(o, caso, 100, custo, kTandrel);
      ImprimirTandrel(figura, caso, eco, r, custo);
      return aquecimento && r.Correto() && eco.Correto();
    });
  if (backlog)
    rodar("backlog", [&] {
      constexpr uint32_t kListas = 300, kPorLista = 100;
      std::printf("\n%u commands that end at once through wexlor (stError), in %u \"ReceberComandos\" of %u for "
                  "distinct devices, a device message a second meanwhile; then %u more and SIGTERM once a tenth of "
                  "them ended\n",
                  kListas * kPorLista, kListas, kPorLista, kListas * kPorLista);
      std::fflush(stdout);
      const Backlog b = MedirBacklog(o, kListas, kPorLista);
      ImprimirBacklog(figura, b);
      return b.Correto();
    });
  return certo;
}

int Executar(int argc, char** argv) {
  Opcoes o;
  if (const char* h = std::getenv("NORVEX_BROKER_HOST"); h != nullptr && *h != '\0') o.broker.host = h;
  if (const char* p = std::getenv("NORVEX_BROKER_PORT"); p != nullptr) o.broker.port = std::atoi(p);
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto valor = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--quick") o.rapido = true;
    else if (a == "--wexlor") o.wexlor = valor();
    else if (a == "--tandrel") o.tandrel = valor();
    else if (a == "--csv") o.csv = valor();
    else if (a == "--summary") o.resumo = valor();
    else if (a == "--rounds") o.rodadas = std::max(1, std::atoi(valor().c_str()));
    else if (a == "--window") o.janela = std::max(1, std::atoi(valor().c_str()));
    else if (a == "--senders") o.remetentes = std::max(1, std::atoi(valor().c_str()));
    else if (a == "--messages") o.mensagens = Numeros(valor());
    else if (a == "--devices") o.dispositivos = Numeros(valor());
    else if (a == "--levels") o.niveis = Separar(valor());
    else if (a == "--cases") o.casos = Separar(valor());
    else if (a == "--others") o.outros = valor();
    else if (a == "--records") o.registros = Numeros(valor()).at(0);
    else if (a == "--commands") o.comandos = Numeros(valor()).at(0);
    else if (a == "--fail-round") o.falharRodada = std::atoi(valor().c_str());
    else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (o.broker.port <= 0) {
    std::fprintf(stderr, "NORVEX_BROKER_PORT is not set (scripts/bench starts a broker)\n");
    return 77;
  }
  if (o.rapido) {
    o.rodadas = 1;
    o.niveis = {"stError"};
    o.dispositivos = {10};
    o.mensagens = {300};
    o.casos = {"main"};
  }
  auto pedido = [&o](const char* caso) { return std::find(o.casos.begin(), o.casos.end(), caso) != o.casos.end(); };
  const bool principal = pedido("main");
  if (!principal) o.niveis.clear();
  ::signal(SIGPIPE, SIG_IGN);
  for (int s : {SIGINT, SIGTERM}) ::signal(s, [](int) { gInterrompido = true; });

  ArquivoRodadas rodadas(o.csv);
  o.brokerPid = ProcessoQueEscuta(o.broker.host, o.broker.port);
  const std::string processo = o.brokerPid > 0 ? "process " + std::to_string(o.brokerPid)
                                               : "its process not found: no broker figures";
  std::printf("broker %s:%d (%s), processors %s, %d in flight, %d senders, %d rounds\n", o.broker.host.c_str(),
              o.broker.port, processo.c_str(), Processadores().c_str(), o.janela, o.remetentes, o.rodadas);
  std::fflush(stdout);

  std::vector<Caso> casos;
  for (const std::string& nivel : o.niveis)
    for (uint32_t dispositivos : o.dispositivos)
      for (uint32_t mensagens : o.mensagens) casos.push_back({nivel, dispositivos, mensagens});

  // A round that throws is left out of its row; a program that did not
  // start ends the run (parada says why), with the rows so far.
  bool tudoCerto = true;
  std::string parada;
  if (!o.rapido && !casos.empty()) tudoCerto = Aquecer(o, casos.front(), kWexlor, parada);
  std::vector<Linha> linhas;
  for (const Caso& caso : casos) {
    if (gInterrompido || !parada.empty()) break;
    Linha linha;
    linha.caso = caso;
    for (int rodada = 0; rodada < o.rodadas && !gInterrompido && parada.empty(); ++rodada) {
      try {
        Resultado eco = MedirEco(o, caso, rodada);
        Custo custo;
        Resultado servidor = MedirServidor(o, caso, rodada, custo);
        tudoCerto = ImprimirRodada(caso, rodada, eco, servidor) && tudoCerto;
        rodadas.Escrever(caso, rodada, eco, servidor, custo);
        linha.eco.push_back(eco);
        linha.servidor.push_back(servidor);
        linha.custo.push_back(custo);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s %u devices %u messages round %d: %s\n", caso.nivel.c_str(), caso.dispositivos,
                     caso.mensagens, rodada + 1, e.what());
        if (dynamic_cast<const NaoIniciou*>(&e) != nullptr) parada = e.what();
        tudoCerto = false;
      }
    }
    linhas.push_back(std::move(linha));
  }
  if (principal) ImprimirTabela(linhas, o.rodadas, o.resumo);
  if (pedido("downloads") || pedido("commands") || pedido("tandrel") || pedido("backlog"))
    tudoCerto = MedirOutros(o, pedido("downloads"), pedido("commands"), pedido("tandrel"), pedido("backlog"),
                            !casos.empty(), parada) &&
                tudoCerto;
  if (gInterrompido) return 130;
  if (!parada.empty()) std::printf("FAILED: the run ended there, as %s\n", parada.c_str());
  else std::printf("%s\n", tudoCerto ? "every message reported exactly once" : "FAILED: see the lines above");
  return tudoCerto ? 0 : 1;
}

}  // namespace
}  // namespace norvex::bench

int main(int argc, char** argv) { return norvex::bench::Executar(argc, argv); }
