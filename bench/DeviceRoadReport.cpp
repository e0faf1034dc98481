/*
 * Turns the benchmark's measured results into console text and CSV files. Each measured round
 * passes through ArquivoRodadas::Escrever and ImprimirRodada one at a time, while ImprimirTabela
 * takes the rounds collected per case and reduces every figure to a median. The cases after the
 * table each have a printing function that writes a readable summary and sends the raw numbers to
 * a shared Figuras object, one row per figure. A CSV file without a path, or one that cannot be
 * opened, is skipped and the console output goes on. Small helpers at the top hold the shared
 * arithmetic: medians, spread and CPU per 1,000 messages.
 */
#include "DeviceRoadReport.h"

#include <algorithm>
#include <utility>

namespace norvex::bench {

namespace {

// Applies f to each element and returns the results in ascending order. Mediana takes the middle
// element and Espalhamento the two ends, so both depend on this sort. The order of the rounds is
// lost in the result, but the input vector is left as it was.
template <typename T, typename F>
std::vector<double> Valores(const std::vector<T>& v, F f) {
  std::vector<double> x;
  for (const T& e : v) x.push_back(f(e));
  std::sort(x.begin(), x.end());
  return x;
}
// Expects x sorted. With an even count it takes the upper of the two middle values instead of
// averaging them: for 10, 20, 30, 40 the index is 4 / 2 = 2 and the median is 30. An empty list
// gives 0, which looks like a measured zero, so callers that must tell them apart check for it
// first.
double Mediana(const std::vector<double>& x) { return x.empty() ? 0 : x[x.size() / 2]; }
// Width of the sorted values as a percentage of their median: 900, 1000 and 1100 give 100 * (1100
// - 900) / 1000 = 20. An empty list or a zero median gives 0 instead of reading past the vector or
// dividing by zero.
double Espalhamento(const std::vector<double>& x) {
  const double m = Mediana(x);
  return x.empty() || m == 0 ? 0 : 100.0 * (x.back() - x.front()) / m;
}

// A figure as text, or `falta` when it was not taken.
std::string Figura(const char* formato, double valor, bool tomada, const char* falta = "-") {
  // The table uses the default dash, while the CSV writers pass an empty `falta` so that the cell
  // stays blank but its comma remains. `formato` must take exactly one double, and text beyond 31
  // characters is cut.
  if (!tomada) return falta;
  char texto[32];
  std::snprintf(texto, sizeof texto, formato, valor);
  return texto;
}

// The round's CPU per 1,000 messages of a process or thread.
double PorMil(double cpuS, uint32_t mensagens) { return 1000.0 * cpuS / mensagens; }
// Gives 0 when the broker has no CPU time, so callers pair it with comBroker to show a gap instead
// of a ratio of zero.
double RazaoCpu(const Carga& c) { return c.brokerCpuS > 0 ? c.servidorCpuS / c.brokerCpuS : 0; }
// The server's context switches per message over the round.
double TrocasPorMensagem(const Carga& c, uint32_t mensagens) {
  // The cast makes this a floating-point division, which keeps fractions: 500 switches over 1,000
  // messages give 0.5.
  return mensagens > 0 ? static_cast<double>(c.servidorTrocas) / mensagens : 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// The rounds.

ArquivoRodadas::ArquivoRodadas(const std::string& caminho) {
  // Leaving early keeps arquivo_ at its initial value, and a failed fopen sets it to null. The
  // other methods test for null, so in that case the rounds are simply not recorded. Opening with
  // "w" discards what an earlier run left at the same path.
  if (caminho.empty()) return;
  arquivo_ = std::fopen(caminho.c_str(), "w");
  if (arquivo_ != nullptr)
    std::fprintf(arquivo_, "level,devices,messages,round,road,msg_per_s,p50_us,p99_us,max_us,peak_rss_kb,peak_threads,"
                           "cpu_s_per_1000,missing,duplicates,strays,broker_cpu_s_per_1000,broker_top_thread,"
                           "other_cpus,server_to_broker_cpu,server_switches_per_msg\n");
}

ArquivoRodadas::~ArquivoRodadas() {
  if (arquivo_ != nullptr) std::fclose(arquivo_);
}

// Writes two rows for a round, echo first and then server, with the same columns in the order of
// the constructor's header. `rodada` counts from zero and is written from one. A new column has to
// be added to the header, the format and the arguments together.
void ArquivoRodadas::Escrever(const Caso& caso, int rodada, const Resultado& eco, const Resultado& servidor,
                              const Custo& custo) {
  if (arquivo_ == nullptr) return;
  // The first pair names its type because the type of the list is deduced from it; the second, a
  // bare braced pair, could not supply it.
  for (auto [nome, r] : {std::pair<const char*, const Resultado*>{"echo", &eco}, {"server", &servidor}}) {
    // The CPU is the server's process on its road, the echo peer's thread on the other.
    const bool eServidor = r == &servidor;
    // `custo` describes the server only, so the echo row carries 0 for peak memory and threads,
    // and blanks for the CPU ratio and the context switches. The broker's cells are blank on
    // either road when that road's load was taken without the broker.
    const Carga& c = r->carga;
    std::fprintf(arquivo_, "%s,%u,%u,%d,%s,%.0f,%.0f,%.0f,%.0f,%ld,%d,%.3f,%u,%u,%u,%s,%s,%.2f,%s,%s\n",
                 caso.nivel.c_str(), caso.dispositivos, caso.mensagens, rodada + 1, nome, r->taxa, r->p50Us, r->p99Us,
                 r->maxUs, eServidor ? custo.picoRssKb : 0L, eServidor ? custo.picoThreads : 0,
                 PorMil(eServidor ? c.servidorCpuS : c.ecoCpuS, caso.mensagens), r->faltando, r->duplicados,
                 r->estranhos, Figura("%.3f", PorMil(c.brokerCpuS, caso.mensagens), c.comBroker, "").c_str(),
                 Figura("%.3f", c.BrokerTopo(), c.comBroker, "").c_str(), c.Outros(),
                 Figura("%.3f", RazaoCpu(c), eServidor && c.comBroker, "").c_str(),
                 Figura("%.3f", TrocasPorMensagem(c, caso.mensagens), eServidor, "").c_str());
  }
  // Flushing after each round puts its rows in the file at once, so the finished rounds remain
  // even if a later one ends the program abnormally.
  std::fflush(arquivo_);
}

// Reports one round on the console and returns whether both roads were correct. Details of a
// failing road go to stderr, and the progress line goes to stdout in either case. A negative
// `rodada` marks the warm-up round; with -1 the stderr line calls it round 0.
bool ImprimirRodada(const Caso& caso, int rodada, const Resultado& eco, const Resultado& servidor) {
  for (auto [nome, r] : {std::pair<const char*, const Resultado*>{"echo", &eco}, {"server", &servidor}}) {
    if (r->Correto()) continue;
    std::fprintf(stderr, "%s %s %u devices %u messages round %d: %u missing, %u duplicates, %u strays;", nome,
                 caso.nivel.c_str(), caso.dispositivos, caso.mensagens, rodada + 1, r->faltando, r->duplicados,
                 r->estranhos);
    // perdidos holds just the first missing numbers, so the closing dots appear when faltando
    // exceeds what was listed: 50 missing with 10 listed ends in " ...". A road that failed only
    // by duplicates or strays lists no numbers.
    if (!r->perdidos.empty()) std::fprintf(stderr, " missing:");
    for (uint32_t s : r->perdidos) std::fprintf(stderr, " %u", s);
    std::fprintf(stderr, "%s\n", r->faltando > r->perdidos.size() ? " ..." : "");
  }
  const bool certo = eco.Correto() && servidor.Correto();
  const std::string qual = rodada < 0 ? "warm-up round (not counted)" : "round " + std::to_string(rodada + 1);
  std::printf("  %-7s %5u devices %6u messages %s: echo %6.0f msg/s, server %6.0f msg/s%s\n", caso.nivel.c_str(),
              caso.dispositivos, caso.mensagens, qual.c_str(), eco.taxa, servidor.taxa, certo ? "" : "  FAILED");
  // When stdout goes to a pipe or a file it is buffered in blocks, and without the flush the
  // progress would show up late and out of step with stderr.
  std::fflush(stdout);
  return certo;
}

// ---------------------------------------------------------------------------
// The table.

void ImprimirTabela(const std::vector<Linha>& linhas, int rodadas, const std::string& caminhoResumo) {
  // Without a path, or when the file cannot be opened, `resumo` is null and only the console table
  // is produced. Every later write to it is guarded for that reason.
  std::FILE* resumo = caminhoResumo.empty() ? nullptr : std::fopen(caminhoResumo.c_str(), "w");
  if (resumo != nullptr)
    std::fprintf(resumo, "case,level,devices,messages,server_msg_per_s,echo_msg_per_s,ratio,server_p50_us,"
                         "echo_p50_us,server_p99_us,echo_p99_us,server_max_us,peak_rss_kb,peak_threads,"
                         "cpu_s_per_1000,correct,rounds_kept,rounds,echo_cpu_s_per_1000,broker_cpu_s_per_1000,"
                         "echo_broker_cpu_s_per_1000,broker_top_thread,echo_broker_top_thread,other_cpus,"
                         "echo_other_cpus,server_to_broker_cpu,server_switches_per_msg\n");
  std::printf("\nmedian of %d rounds (spread: (max-min)/median); broker s/1k, top thread and others: the server's "
              "round/the echo's\n", rodadas);
  std::printf("%-7s %7s %7s | %14s %8s %6s | %21s %7s %8s | %8s %7s %8s %7s | %9s %11s %10s %9s %7s | %6s %s\n",
              "level", "devices", "msgs", "server msg/s", "echo", "ratio", "server p50/p99/max ms", "echo p50",
              "echo p99", "peak RSS", "threads", "CPU s/1k", "ctx/msg", "echo s/1k", "broker s/1k", "top thread",
              "others", "srv/brk", "rounds", "correct");
  int numero = 0;
  for (const Linha& l : linhas) {
    // A row is correct when it kept every round and each was.
    const int mantidas = static_cast<int>(l.servidor.size());
    // Large enough for the longest pair of 32-bit ints: 11 characters each, the slash and the
    // terminator make 24.
    char quantas[24];
    std::snprintf(quantas, sizeof quantas, "%d/%d", mantidas, rodadas);
    // Starting from the count makes a dropped round fail the row even if the remaining ones are
    // right: 4 rounds kept of 5 show as 4/5 and NO. The count is taken from the server's list.
    bool certo = mantidas == rodadas;
    for (const auto& r : l.servidor) certo = certo && r.Correto();
    for (const auto& r : l.eco) certo = certo && r.Correto();
    ++numero;
    // With no round kept the medians would all come out as 0 and read like measurements, so a
    // placeholder row is printed instead. In the summary file the measured cells stay empty, and
    // the two zeros stand for correct and rounds_kept. The run of commas must follow the header if
    // columns change. The case number has already advanced, so the numbering still matches the
    // table's rows.
    if (mantidas == 0) {
      std::printf("%-7s %7u %7u | %-160s | %6s %s\n", l.caso.nivel.c_str(), l.caso.dispositivos, l.caso.mensagens,
                  "no round kept", quantas, "NO");
      if (resumo != nullptr)
        std::fprintf(resumo, "%d,%s,%u,%u,,,,,,,,,,,,0,0,%d,,,,,,,,,\n", numero, l.caso.nivel.c_str(),
                     l.caso.dispositivos, l.caso.mensagens, rodadas);
      continue;
    }
    const uint32_t n = l.caso.mensagens;
    // Each figure gets its own median across the rounds, so the p50, p99 and maximum shown in one
    // row may come from different rounds.
    const auto taxa = Valores(l.servidor, [](const Resultado& r) { return r.taxa; });
    const auto eco = Valores(l.eco, [](const Resultado& r) { return r.taxa; });
    // This is the ratio of the two medians, not the median of each round's ratio; it becomes 0
    // when the echo's median is 0.
    const double razao = Mediana(eco) > 0 ? Mediana(taxa) / Mediana(eco) : 0;
    const double p50 = Mediana(Valores(l.servidor, [](const Resultado& r) { return r.p50Us; }));
    const double p99 = Mediana(Valores(l.servidor, [](const Resultado& r) { return r.p99Us; }));
    const double mx = Mediana(Valores(l.servidor, [](const Resultado& r) { return r.maxUs; }));
    const double e50 = Mediana(Valores(l.eco, [](const Resultado& r) { return r.p50Us; }));
    const double e99 = Mediana(Valores(l.eco, [](const Resultado& r) { return r.p99Us; }));
    const double rss = Mediana(Valores(l.custo, [](const Custo& c) { return double(c.picoRssKb); }));
    const double th = Mediana(Valores(l.custo, [](const Custo& c) { return double(c.picoThreads); }));
    // The server's CPU here comes from its Custo, whereas the echo's below comes from the load of
    // its round. ArquivoRodadas takes both from the load, so the two files draw the server's
    // figure from different sources.
    const double cpu = Mediana(Valores(l.custo, [&](const Custo& c) { return PorMil(c.cpuS, n); }));
    const double cpuEco = Mediana(Valores(l.eco, [&](const Resultado& r) { return PorMil(r.carga.ecoCpuS, n); }));
    // A single round without broker figures, on either road, hides the broker columns of the whole
    // row. Otherwise a median could mix real readings with ones that were not taken.
    bool comBroker = true;
    for (const auto* rs : {&l.servidor, &l.eco})
      for (const auto& r : *rs) comBroker = comBroker && r.carga.comBroker;
    // `f` is a plain function pointer, so only lambdas without captures that return exactly double
    // can be passed. That is why the message count travels as an argument even to those that
    // ignore it.
    auto mediana = [](const std::vector<Resultado>& rs, double (*f)(const Resultado&, uint32_t), uint32_t n) {
      return Mediana(Valores(rs, [&](const Resultado& r) { return f(r, n); }));
    };
    auto brokerPorMil = [](const Resultado& r, uint32_t n) { return PorMil(r.carga.brokerCpuS, n); };
    // Scaled to a percentage of one processor for the table, so 0.85 becomes 85%. The summary file
    // divides by 100 again to store processors.
    auto topo = [](const Resultado& r, uint32_t) { return 100.0 * r.carga.BrokerTopo(); };
    auto outros = [](const Resultado& r, uint32_t) { return r.carga.Outros(); };
    auto razaoCpu = [](const Resultado& r, uint32_t) { return RazaoCpu(r.carga); };
    const double brokerS = mediana(l.servidor, brokerPorMil, n), brokerE = mediana(l.eco, brokerPorMil, n);
    const double topoS = mediana(l.servidor, topo, n), topoE = mediana(l.eco, topo, n);
    const double outrosS = mediana(l.servidor, outros, n), outrosE = mediana(l.eco, outros, n);
    // Unlike the throughput ratio, this is the median of the ratios computed round by round.
    const double servidorBroker = mediana(l.servidor, razaoCpu, n);
    const double trocas = mediana(l.servidor, [](const Resultado& r, uint32_t n) { return TrocasPorMensagem(r.carga, n); }, n);
    char servidor[32];
    std::snprintf(servidor, sizeof servidor, "%.0f +-%.0f%%", Mediana(taxa), Espalhamento(taxa));
    // Latencies arrive in microseconds and are shown in milliseconds: 2500, 9800 and 41000 become
    // 2.50/9.80/41.
    char latencia[40];
    std::snprintf(latencia, sizeof latencia, "%.2f/%.2f/%.0f", p50 / 1e3, p99 / 1e3, mx / 1e3);
    char broker[32], linhaTopo[32], carga[32];
    std::snprintf(broker, sizeof broker, "%.3f/%.3f", brokerS, brokerE);
    std::snprintf(linhaTopo, sizeof linhaTopo, "%.0f%%/%.0f%%", topoS, topoE);
    std::snprintf(carga, sizeof carga, "%.1f/%.1f", outrosS, outrosE);
    std::printf("%-7s %7u %7u | %14s %8.0f %6.2f | %21s %7.2f %8.2f | %5.0f MB %7.0f %8.3f %7.2f | %9.3f %11s %10s "
                "%9s %7s | %6s %s\n",
                l.caso.nivel.c_str(), l.caso.dispositivos, l.caso.mensagens, servidor, Mediana(eco), razao, latencia,
                e50 / 1e3, e99 / 1e3, rss / 1024, th, cpu, trocas, cpuEco, comBroker ? broker : "-",
                comBroker ? linhaTopo : "-", carga, Figura("%.2f", servidorBroker, comBroker).c_str(), quantas,
                certo ? "yes" : "NO");
    // The file keeps the raw units, microseconds and kB, where the table shows milliseconds and
    // MB. Its throughput spread is not stored.
    if (resumo != nullptr)
      std::fprintf(resumo,
                   "%d,%s,%u,%u,%.0f,%.0f,%.3f,%.0f,%.0f,%.0f,%.0f,%.0f,%.0f,%.0f,%.3f,%d,%d,%d,%.3f,%s,%s,%s,%s,%.2f,"
                   "%.2f,%s,%.3f\n",
                   numero, l.caso.nivel.c_str(), l.caso.dispositivos, l.caso.mensagens, Mediana(taxa), Mediana(eco),
                   razao, p50, e50, p99, e99, mx, rss, th, cpu, certo ? 1 : 0, mantidas, rodadas, cpuEco,
                   Figura("%.3f", brokerS, comBroker, "").c_str(), Figura("%.3f", brokerE, comBroker, "").c_str(),
                   Figura("%.3f", topoS / 100, comBroker, "").c_str(),
                   Figura("%.3f", topoE / 100, comBroker, "").c_str(), outrosS, outrosE,
                   Figura("%.3f", servidorBroker, comBroker, "").c_str(), trocas);
  }
  if (resumo != nullptr) std::fclose(resumo);
}

// ---------------------------------------------------------------------------
// The cases after the table.

Figuras::Figuras(const std::string& caminho) {
  // As with the rounds file, a null arquivo_ makes the calls that follow do nothing, so the
  // printing functions need not know whether a file was asked for.
  if (caminho.empty()) return;
  arquivo_ = std::fopen(caminho.c_str(), "w");
  if (arquivo_ != nullptr) std::fprintf(arquivo_, "case,figure,value,unit\n");
}

// Closing also writes out what is still buffered; the rows are not flushed one by one, so the
// object must be destroyed for the file to be complete.
Figuras::~Figuras() {
  if (arquivo_ != nullptr) std::fclose(arquivo_);
}

// One row per call, with three decimals even for counts, so 12 is written as 12.000. The texts are
// not quoted, so a comma in any of them would shift the columns.
void Figuras::operator()(const char* caso, const char* nome, double valor, const char* unidade) {
  if (arquivo_ != nullptr) std::fprintf(arquivo_, "%s,%s,%.3f,%s\n", caso, nome, valor, unidade);
}

// The caller supplies `caso`, so the same layout serves several cases, told apart by the first
// column. The rows are written for a failed run too; the FAILED mark itself appears only on the
// console.
void ImprimirBaixa(Figuras& figura, const char* caso, const Baixa& b) {
  std::printf("  first packet to report %.3f s (last packet to the server at rest %.3f s, write answer to "
              "report %.3f s), %u of %u records reported once, %u duplicates\n  resident memory %.1f MB before, "
              "peak %.1f MB; CPU %.2f s%s\n",
              b.segundos, b.recepcao, b.aposEscrita, b.relatados, b.registros, b.duplicados, b.rssAntesKb / 1024.0,
              b.custo.picoRssKb / 1024.0, b.custo.cpuS, b.Correto() ? "" : "  FAILED");
  figura(caso, "records", b.registros, "records");
  figura(caso, "first_packet_to_report", b.segundos, "s");
  figura(caso, "last_packet_to_rest", b.recepcao, "s");
  figura(caso, "write_answer_to_report", b.aposEscrita, "s");
  figura(caso, "reported_once", b.relatados, "records");
  figura(caso, "duplicates", b.duplicados, "records");
  figura(caso, "rss_before", b.rssAntesKb, "kB");
  figura(caso, "peak_rss", b.custo.picoRssKb, "kB");
  figura(caso, "cpu", b.custo.cpuS, "s");
}

void ImprimirComandos(Figuras& figura, const Comandos& c) {
  // The first part covers the stretch in which the commands wait, set against the values from
  // before it; the second covers the answers and the writes that follow. The percentiles are
  // divided by 1,000 for milliseconds here, but go to the file in microseconds.
  std::printf("  while waiting: CPU %.3f s in %.1f s, %ld context switches; resident memory %.1f MB (%.1f MB "
              "before), %d descriptors (%d before), %d threads (%d before)\n"
              "  Solicitar answer to write: p50 %.2f ms, p99 %.2f ms; %.0f commands/s; %u written, %u ended%s\n",
              c.cpuEspera, c.esperaS, c.trocasEspera, c.rssKb / 1024.0, c.rssAntesKb / 1024.0, c.fds, c.fdsAntes,
              c.threads, c.threadsAntes, c.p50Us / 1e3, c.p99Us / 1e3, c.porSegundo, c.escritos, c.concluidos,
              c.Correto() ? "" : "  FAILED");
  const char* caso = "pending_commands";
  figura(caso, "commands", c.comandos, "commands");
  figura(caso, "idle_seconds", c.esperaS, "s");
  figura(caso, "idle_cpu", c.cpuEspera, "s");
  figura(caso, "idle_context_switches", static_cast<double>(c.trocasEspera), "switches");
  figura(caso, "rss_before", c.rssAntesKb, "kB");
  figura(caso, "rss_waiting", c.rssKb, "kB");
  figura(caso, "fds_before", c.fdsAntes, "descriptors");
  figura(caso, "fds_waiting", c.fds, "descriptors");
  figura(caso, "threads_before", c.threadsAntes, "threads");
  figura(caso, "threads_waiting", c.threads, "threads");
  figura(caso, "answer_to_write_p50", c.p50Us, "us");
  figura(caso, "answer_to_write_p99", c.p99Us, "us");
  figura(caso, "commands_per_s", c.porSegundo, "commands/s");
  figura(caso, "written", c.escritos, "commands");
  figura(caso, "ended", c.concluidos, "commands");
}

void ImprimirTandrel(Figuras& figura, const Caso& caso, const Resultado& eco, const Resultado& r, const Custo& custo) {
  const uint32_t n = caso.mensagens;
  // Both roads need broker figures, since they are printed side by side; if one lacks them, both
  // show a dash.
  const bool comBroker = r.carga.comBroker && eco.carga.comBroker;
  std::printf("  tandrel %.0f msg/s, echo %.0f msg/s, ratio %.2f; p50/p99/max %.2f/%.2f/%.0f ms (echo %.2f/%.2f); "
              "peak %.1f MB, %d threads, %.3f CPU s/1k, %.2f context switches/msg; %u missing, %u duplicates, %u "
              "strays%s\n",
              r.taxa, eco.taxa, eco.taxa > 0 ? r.taxa / eco.taxa : 0, r.p50Us / 1e3, r.p99Us / 1e3, r.maxUs / 1e3,
              eco.p50Us / 1e3, eco.p99Us / 1e3, custo.picoRssKb / 1024.0, custo.picoThreads, PorMil(custo.cpuS, n),
              TrocasPorMensagem(r.carga, n),
              r.faltando, r.duplicados, r.estranhos, r.Correto() && eco.Correto() ? "" : "  FAILED");
  std::printf("  echo %.3f CPU s/1k; broker (tandrel's round/the echo's) %s/%s CPU s/1k, top thread %s/%s; others "
              "%.1f/%.1f processors; tandrel/broker CPU %s\n",
              PorMil(eco.carga.ecoCpuS, n), Figura("%.3f", PorMil(r.carga.brokerCpuS, n), comBroker).c_str(),
              Figura("%.3f", PorMil(eco.carga.brokerCpuS, n), comBroker).c_str(),
              Figura("%.0f%%", 100 * r.carga.BrokerTopo(), comBroker).c_str(),
              Figura("%.0f%%", 100 * eco.carga.BrokerTopo(), comBroker).c_str(), r.carga.Outros(),
              eco.carga.Outros(), Figura("%.2f", RazaoCpu(r.carga), comBroker).c_str());
  const char* nome = "tandrel_messages";
  figura(nome, "msg_per_s", r.taxa, "messages/s");
  figura(nome, "echo_msg_per_s", eco.taxa, "messages/s");
  figura(nome, "p50", r.p50Us, "us");
  figura(nome, "p99", r.p99Us, "us");
  figura(nome, "max", r.maxUs, "us");
  figura(nome, "echo_p50", eco.p50Us, "us");
  figura(nome, "echo_p99", eco.p99Us, "us");
  figura(nome, "peak_rss", custo.picoRssKb, "kB");
  figura(nome, "peak_threads", custo.picoThreads, "threads");
  figura(nome, "cpu_s_per_1000", PorMil(custo.cpuS, n), "s");
  figura(nome, "switches_per_msg", TrocasPorMensagem(r.carga, n), "switches");
  figura(nome, "echo_cpu_s_per_1000", PorMil(eco.carga.ecoCpuS, n), "s");
  // These rows are left out altogether when the figures were not taken, unlike the blank cells of
  // the table's file. A reader of the file has to accept that they may be absent.
  if (comBroker) {
    figura(nome, "broker_cpu_s_per_1000", PorMil(r.carga.brokerCpuS, n), "s");
    figura(nome, "echo_broker_cpu_s_per_1000", PorMil(eco.carga.brokerCpuS, n), "s");
    figura(nome, "broker_top_thread", r.carga.BrokerTopo(), "processors");
    figura(nome, "echo_broker_top_thread", eco.carga.BrokerTopo(), "processors");
    figura(nome, "server_to_broker_cpu", RazaoCpu(r.carga), "ratio");
  }
  figura(nome, "other_cpus", r.carga.Outros(), "processors");
  figura(nome, "echo_other_cpus", eco.carga.Outros(), "processors");
  // These counts are those of `r` alone. The echo's errors reach the output only through the
  // FAILED mark, and strays are printed but get no row.
  figura(nome, "missing", r.faltando, "messages");
  figura(nome, "duplicates", r.duplicados, "messages");
}

void ImprimirBacklog(Figuras& figura, const Backlog& b) {
  std::printf("  pushed in %.2f s; the last \"X\" %.2f s after the first push, %.2f s after the last; %u of %u "
              "ended once, %u repeated\n  device messages during the drain: %u of %u reported once, send to "
              "report p50 %.0f ms, max %.0f ms\n",
              b.pushS, b.drenagemS, b.aposPushS, b.concluidos, b.comandos, b.repetidos, b.relatadas, b.mensagens,
              b.p50Us / 1e3, b.maxUs / 1e3);
  // This tests whether there is an exit code, not its value, so a process that ended with code 0
  // takes this branch too. Neither branch ends its line; the printf after them completes it with
  // the peak figures.
  if (b.codigo)
    std::printf("  SIGTERM: ended %.2f s later with exit code %d, %u of the second push ended; ", b.paradaS,
                *b.codigo, b.segundaConcluidos);
  else
    std::printf("  SIGTERM: still running 120 s later, %u of the second push ended; ", b.segundaConcluidos);
  std::printf("peak %d threads, %.1f MB%s\n", b.custo.picoThreads, b.custo.picoRssKb / 1024.0,
              b.Correto() ? "" : "  FAILED");
  const char* caso = "backlog";
  figura(caso, "commands", b.comandos, "commands");
  figura(caso, "push", b.pushS, "s");
  figura(caso, "first_push_to_last_x", b.drenagemS, "s");
  figura(caso, "last_push_to_last_x", b.aposPushS, "s");
  figura(caso, "ended_once", b.concluidos, "commands");
  figura(caso, "repeated_x", b.repetidos, "commands");
  figura(caso, "messages", b.mensagens, "messages");
  figura(caso, "messages_reported_once", b.relatadas, "messages");
  figura(caso, "message_delay_p50", b.p50Us, "us");
  figura(caso, "message_delay_max", b.maxUs, "us");
  // A process that did not end has no stop time and no code, so both rows are omitted instead of
  // carrying a zero that would read as an immediate, successful exit.
  if (b.codigo) {
    figura(caso, "sigterm_to_end", b.paradaS, "s");
    figura(caso, "exit_code", *b.codigo, "code");
  }
  figura(caso, "second_push_ended", b.segundaConcluidos, "commands");
  figura(caso, "peak_threads", b.custo.picoThreads, "threads");
  figura(caso, "peak_rss", b.custo.picoRssKb, "kB");
}

}  // namespace norvex::bench
