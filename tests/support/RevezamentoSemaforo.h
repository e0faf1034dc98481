#pragma once

// Many threads taking one semaphore in turn for a while, as the writer's
// queue lock is taken at its busiest: a few steps inside, a few more
// between two turns, every wait bounded by the semaphore's own Tempo. The
// semaphore test asserts on what it finds; the micro-benchmarks print it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/Exceptions.h"

namespace norvex::test {

struct TRevezamento {
  int Esgotadas = 0;    // waits that ran out (EExternalException)
  int Sobrepostas = 0;  // turns that found another thread inside
  int64_t PiorEsperaUs = 0;
  int64_t Vezes = 0;    // turns taken
};

// A few steps of work the compiler keeps.
inline void PassosRevezamento(int n) {
  for (int i = 0; i < n; ++i) std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Threads threads, started together, take Semaforo in turn until Duracao
// has passed; the threads run where the calling thread may run.
template <class Semaforo>
TRevezamento Revezar(Semaforo& semaforo, int Threads, std::chrono::milliseconds Duracao) {
  using Relogio = std::chrono::steady_clock;
  std::atomic<bool> largada{false};
  Relogio::time_point fim{};
  int dentro = 0;  // guarded by the semaphore itself
  std::atomic<int> esgotadas{0};
  std::atomic<int> sobrepostas{0};
  std::atomic<int64_t> piorUs{0};
  std::atomic<int64_t> vezes{0};
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(Threads));
  for (int t = 0; t < Threads; ++t)
    threads.emplace_back([&] {
      while (!largada.load()) std::this_thread::yield();
      int64_t pior = 0;
      int64_t minhas = 0;
      while (Relogio::now() < fim) {
        const Relogio::time_point antes = Relogio::now();
        bool entrou = true;
        try {
          semaforo.Enter();
        } catch (const EExternalException&) {
          entrou = false;
        }
        pior = std::max<int64_t>(
            pior, std::chrono::duration_cast<std::chrono::microseconds>(Relogio::now() - antes).count());
        if (!entrou) {
          ++esgotadas;
          continue;
        }
        if (++dentro != 1) ++sobrepostas;
        PassosRevezamento(50);
        --dentro;
        semaforo.Leave();
        ++minhas;
        PassosRevezamento(200);
      }
      vezes += minhas;
      for (int64_t visto = piorUs.load(); pior > visto && !piorUs.compare_exchange_weak(visto, pior);) {
      }
    });
  fim = Relogio::now() + Duracao;
  largada = true;
  for (std::thread& t : threads) t.join();
  return {esgotadas.load(), sobrepostas.load(), piorUs.load(), vezes.load()};
}

}  // namespace norvex::test
