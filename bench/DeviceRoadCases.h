#pragma once

// The cases of the device-road benchmark, each with a fresh program: a
// round of the table (the echo peer's road, then the server's), the
// downloads, the pending commands and the backlog. Each returns what it
// measured; the report prints it.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "DeviceRoadCost.h"
#include "DeviceRoadPeers.h"

namespace norvex::bench {

struct Opcoes {
  BrokerAddress broker{"127.0.0.1", 0};
  pid_t brokerPid = 0;  // the broker's process, when found (0: none)
  std::string wexlor = NORVEX_WEXLOR;
  std::string tandrel = NORVEX_TANDREL;
  std::string csv, resumo;
  int rodadas = 3;
  int janela = 1000;
  int remetentes = 4;
  std::vector<std::string> niveis{"stDebug", "stError"};
  std::vector<uint32_t> dispositivos{1, 100, 10000};
  std::vector<uint32_t> mensagens{10000, 100000};
  bool rapido = false;
  std::vector<std::string> casos{"main", "downloads", "commands", "tandrel", "backlog"};
  std::string outros;
  uint32_t registros = 5000;
  uint32_t comandos = 1000;
  int falharRodada = 0;  // this round of each row throws once its server took the probe (0: none)
};

// The program under test did not start (what() names it and the cause):
// the run cannot go on.
class NaoIniciou : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A row of the table.
struct Caso {
  std::string nivel;
  uint32_t dispositivos = 1;
  uint32_t mensagens = 1000;
};

// A round of the case through the echo peer, and through a fresh program
// of the edition (its cost in custo); NaoIniciou when that program did not
// start. Round -1 is the run's warm-up.
Resultado MedirEco(const Opcoes& o, const Caso& c, int rodada);
Resultado MedirServidor(const Opcoes& o, const Caso& c, int rodada, Custo& custo, const Edicao& edicao = kWexlor);

// A download command: the device sends its records in packets while it
// gets the command; the server reports them at once when the tunnel answers
// the write.
struct Baixa {
  uint32_t registros = 0, relatados = 0, duplicados = 0;
  double segundos = 0;     // first packet to the report
  double aposEscrita = 0;  // the write's answer to the report
  double recepcao = 0;     // last packet sent to the server at rest
  long rssAntesKb = 0;     // resident memory before the command
  Custo custo;             // peak resident memory (the process's), CPU
  bool Correto() const { return relatados == registros && duplicados == 0; }
};

// What a download is made of, per program.
struct TipoBaixa {
  const Edicao& edicao;
  const char* identificador;  // the command's
  const char* cabecalho;      // its template's header
  std::string informacao;
  char cabecalhoPacote;       // the packets' header byte
  std::string registro;       // one record, its odometer at posOdometro
  std::size_t posOdometro;
  const char* relatorio;      // the report's function
  const char* campoOdometro;  // and the field of each record's odometer
};
// Wexlor's statistics download ("244"): 96-byte records of type 03 in "e" packets.
TipoBaixa BaixaEstatisticos();
// Tandrel's event download ("247"): the passenger counters' T1 records in event packets.
TipoBaixa BaixaEventos(uint32_t registros);

Baixa MedirBaixa(const Opcoes& o, const TipoBaixa& t, uint32_t registros, uint32_t porPacote);

// Pending commands at once: the server asks the tunnel for each device
// ("Solicitar") and waits; then the tunnel answers them all, the server
// writes each command and the tunnel answers the writes.
struct Comandos {
  uint32_t comandos = 0, escritos = 0, concluidos = 0;
  double esperaS = 0;              // how long the commands were left waiting
  double cpuEspera = 0;            // CPU seconds of the server over that time
  long trocasEspera = 0;           // its context switches over that time
  long rssAntesKb = 0, rssKb = 0;  // resident memory before and while they wait
  int fdsAntes = 0, fds = 0;       // open descriptors before and while they wait
  int threadsAntes = 0, threads = 0;
  double p50Us = 0, p99Us = 0;  // the Solicitar's answer to the write
  double porSegundo = 0;        // first answer to the last command's end
  bool Correto() const { return escritos == comandos && concluidos == comandos; }
};

Comandos MedirComandos(const Opcoes& o, uint32_t quantos, int esperaMs);

// A backlog: commands that end at once, pushed in lists for distinct
// devices one list behind another, while a device message a second comes
// from a serial of its own; once they all ended, another backlog, and
// SIGTERM once a tenth of that one ended, the rest still on its way in.
struct Backlog {
  uint32_t comandos = 0;                  // in each push
  uint32_t concluidos = 0;                // codes of the first push that ended ("X")
  uint32_t repetidos = 0;                 // "X" beyond a code's first, both pushes
  double pushS = 0;                       // the first push, first list to last
  double drenagemS = 0;                   // first push to its last "X"
  double aposPushS = 0;                   // last push to that "X"
  uint32_t mensagens = 0, relatadas = 0;  // device messages during the drain, reported once
  double p50Us = 0, maxUs = 0;            // a device message's send to its last report
  uint32_t segundaConcluidos = 0;         // codes of the second push that ended before the process did
  std::optional<int> codigo;              // exit code after SIGTERM (none: it did not end)
  double paradaS = 0;                     // SIGTERM to the process's end
  Custo custo;                            // peak threads and resident memory, up to SIGTERM
  bool Correto() const {
    return concluidos == comandos && repetidos == 0 && relatadas == mensagens && codigo == 0;
  }
};

Backlog MedirBacklog(const Opcoes& o, uint32_t listas, uint32_t porLista);

}  // namespace norvex::bench
