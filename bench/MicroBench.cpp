// Micro-benchmarks of pieces on the device-message road (Google Benchmark):
//
//   TimeZoneLookup   the look-up as the controller makes it: the shared
//                    resolver taken under its lock, then the offset from it;
//                    8 threads at once while another thread replaces the
//                    resolver (1,000 vehicles, 10 companies) every millisecond
//   FindROClass      with both contracts registered: the first class
//                    registered, the last one, and a name that is none
//   MainLoopPost     tasks posted from another thread and run by the loop
//   EndNotification  a thread's body ends; its end notification runs on
//                    the main loop (the delay between the two is a counter)
//   LogLine          one line of the reader's length (a message's headers
//                    and a 200-byte body) handed to a logger at stDebug, the
//                    caller's side; the logger's writer thread writes the
//                    lines meanwhile, into a folder in memory (/dev/shm)
//   SemaphoreEnterLeave  the writer's queue lock taken and given back with
//                    one step inside: by one thread alone, and by 2, 4 and 8
//                    threads in turn, each doing nothing (fora:0) or a few
//                    hundred steps (fora:400, about a sender's share of the
//                    lock) between two turns
//   SemaphoreTurns   256 threads taking it in turn for 5 s, each wait
//                    bounded at the writer's 1,500 ms: the waits that ran
//                    out and the longest wait are counters
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <unistd.h>

#include "contracts/central/AllContracts.h"
#include "contracts/device/DBDispositivos_Intf.h"
#include "contracts/runtime/ClassRegistry.h"
#include "foundations/NorvexLogger.h"
#include "foundations/NorvexSemaphore.h"
#include "foundations/gmt/uHorarioGMTArea.h"
#include "platform/DateTime.h"
#include "platform/MainLoop.h"
#include "platform/Thread.h"
#include "tests/support/RevezamentoSemaforo.h"

namespace {

using namespace norvex;
using Clock = std::chrono::steady_clock;
using contracts::device::TEmpresaFusoHorario;
using contracts::device::TGMT;
using contracts::device::TVeiculoFusoHorario;

// A list as a server gets it: 1,000 vehicles of 10 companies, each company
// with one zone of four points.
std::unique_ptr<TGMT> Lista() {
  auto gmt = TGMT::Create();
  for (int i = 0; i < 1000; ++i) {
    TVeiculoFusoHorario& v = *gmt->GetListaVeiculos()->Add();
    v.SetNumeroSerie(std::to_string(10000000 + i));
    v.SetCodigoEmpresa(1 + i % 10);
    v.SetUsarGMTOperacao(false);
  }
  for (int e = 1; e <= 10; ++e) {
    TEmpresaFusoHorario& empresa = *gmt->GetListaEmpresas()->Add();
    empresa.SetCodigo(e);
    empresa.SetFusoDefault(-3);
    auto& zona = *empresa.GetFusos()->Add();
    zona.SetFuso(-4);
    const int pontos[4][2] = {{-20, -50}, {-20, -40}, {-10, -40}, {-10, -50}};
    for (const auto& p : pontos) {
      auto& ponto = *zona.GetListaPontos()->Add();
      ponto.SetLatitude(p[0] * 1000000);
      ponto.SetLongitude(p[1] * 1000000);
    }
  }
  return gmt;
}

struct AreaCompartilhada {
  std::mutex semaforo;
  std::shared_ptr<const THorarioGMTArea> area;
  std::atomic<bool> parar{false};
  std::thread substituidor;
};
AreaCompartilhada gArea;

void BM_TimeZoneLookup(benchmark::State& state) {
  if (state.thread_index() == 0) {
    static const std::unique_ptr<TGMT> lista = Lista();
    gArea.area = THorarioGMTArea::Create(*lista, -3, nullptr);
    gArea.parar = false;
    gArea.substituidor = std::thread([] {
      while (!gArea.parar) {
        std::shared_ptr<const THorarioGMTArea> nova = THorarioGMTArea::Create(*lista, -3, nullptr);
        {
          std::lock_guard lock(gArea.semaforo);
          gArea.area = std::move(nova);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  const std::string serie = std::to_string(10000000 + 7 * state.thread_index());
  const TDateTime instante = EncodeDateTime(2026, 6, 15, 14, 45, 53, 0);
  for (auto _ : state) {
    std::shared_ptr<const THorarioGMTArea> area;
    {
      std::lock_guard lock(gArea.semaforo);
      area = gArea.area;
    }
    benchmark::DoNotOptimize(area->GMTAplicado(serie, instante, -15000000, -45000000, 5));
  }
  if (state.thread_index() == 0) {
    gArea.parar = true;
    gArea.substituidor.join();
  }
}
BENCHMARK(BM_TimeZoneLookup)->Threads(8)->UseRealTime();

struct Contratos {
  Contratos() { contracts::RegisterContracts(); }
};

void FindROClass(benchmark::State& state, int qual) {
  static Contratos registrados;
  const auto classes = contracts::RegisteredROClasses();
  const std::string nome = qual == 0   ? std::string(classes.front()->Name())
                           : qual == 1 ? std::string(classes.back()->Name())
                                       : std::string("TClasseQueNaoExiste");
  for (auto _ : state) benchmark::DoNotOptimize(contracts::FindROClass(nome));
  state.SetLabel(nome + " of " + std::to_string(classes.size()) + " classes");
}
void BM_FindROClassEarlyHit(benchmark::State& state) { FindROClass(state, 0); }
void BM_FindROClassLateHit(benchmark::State& state) { FindROClass(state, 1); }
void BM_FindROClassMiss(benchmark::State& state) { FindROClass(state, 2); }
BENCHMARK(BM_FindROClassEarlyHit);
BENCHMARK(BM_FindROClassLateHit);
BENCHMARK(BM_FindROClassMiss);

void BM_MainLoopPost(benchmark::State& state) {
  RealTimeLoop loop;
  constexpr int kTarefas = 10000;
  for (auto _ : state) {
    std::atomic<int> feitas{0};
    std::thread postador([&] {
      for (int i = 0; i < kTarefas; ++i) loop.Post([&feitas] { feitas.fetch_add(1, std::memory_order_relaxed); });
    });
    loop.RunUntil([&] { return feitas.load() == kTarefas; }, 60000);
    postador.join();
  }
  state.SetItemsProcessed(state.iterations() * kTarefas);
}
BENCHMARK(BM_MainLoopPost)->UseRealTime();

class Curta : public TThread {
 public:
  std::atomic<int64_t> fimNs{0};

 protected:
  void Execute() override {
    fimNs = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
  }
};

void BM_EndNotification(benchmark::State& state) {
  RealTimeLoop loop;
  SetMainLoop(&loop);
  double atrasoTotalUs = 0;
  for (auto _ : state) {
    std::shared_ptr<Curta> t = MakeThread<Curta>();
    std::atomic<bool> tratada{false};
    int64_t atrasoNs = 0;
    t->SetOnTerminate([&](const std::shared_ptr<TThread>&) {
      atrasoNs = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count() -
                 t->fimNs.load();
      tratada = true;
    });
    t->Start();
    loop.RunUntil([&] { return tratada.load(); }, 60000);
    atrasoTotalUs += atrasoNs / 1e3;
  }
  SetMainLoop(nullptr);
  TThread::WaitForAll(10000);
  state.counters["end_to_notification_us"] = benchmark::Counter(atrasoTotalUs / double(state.iterations()));
}
BENCHMARK(BM_EndNotification)->UseRealTime();

void BM_LogLine(benchmark::State& state) {
  const std::string pasta = "/dev/shm/norvex-bench-log-" + std::to_string(::getpid()) + "/";
  {
    TNorvexLogger::Ambiente ambiente;
    ambiente.PastaExecutavel = pasta;
    ambiente.Versao = "1.0.0.0";
    TNorvexLogger logger(std::move(ambiente));
    logger.SetDiretorio("Logs");
    const std::string linha =
        "Msg: Sender[TunelPelmora] ID[06/15 12:00:00.000 0042] TempoLeituraStomp[000] TopicoResposta[] "
        "Funcao[Processar] DataHora[15.06.2026 12:00:00.000] - Texto[" +
        std::string(200, 'x') + "]";
    for (auto _ : state) logger.Log(linha, false, {}, stDebug);
    (void)TNorvexLogger::AguardarGravacao(60000);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * linha.size()));
  }
  std::error_code ec;
  std::filesystem::remove_all(pasta, ec);
}
BENCHMARK(BM_LogLine);
void BM_SemaphoreEnterLeave(benchmark::State& state) {
  static TNorvexSemaphore semaforo("scAcessoListaStomp", 1500);
  static int64_t dentro = 0;  // guarded by the semaphore
  const int64_t fora = state.range(0);
  for (auto _ : state) {
    semaforo.Enter();
    benchmark::DoNotOptimize(++dentro);
    semaforo.Leave();
    for (int64_t i = 0; i < fora; ++i) benchmark::DoNotOptimize(i);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SemaphoreEnterLeave)->ArgName("fora")->Arg(0)->Arg(400)->ThreadRange(1, 8)->UseRealTime();

void BM_SemaphoreTurns(benchmark::State& state) {
  static TNorvexSemaphore semaforo("scAcessoListaStomp", 1500);
  for (auto _ : state) {
    const test::TRevezamento r = test::Revezar(semaforo, 256, std::chrono::seconds(5));
    state.counters["time_outs"] = r.Esgotadas;
    state.counters["worst_wait_ms"] = static_cast<double>(r.PiorEsperaUs) / 1000;
    state.counters["turns"] = static_cast<double>(r.Vezes);
  }
}
BENCHMARK(BM_SemaphoreTurns)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
