#include "foundations/NorvexSemaphore.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "platform/Exceptions.h"
#include "support/RevezamentoSemaforo.h"

namespace norvex {
namespace {

TNorvexSemaphore::SuffixSource Suffix(int32_t n) {
  return [n] { return n; };
}

// Bound for waiting on a helper thread; only a hang would reach it.
constexpr auto kBound = std::chrono::seconds(10);

TEST(NorvexSemaphoreTest, FullNameTakesFiveDigitSuffix) {
  struct Case {
    const char* base;
    int32_t suffix;
    const char* fullName;
  };
  const Case cases[] = {
      {"scAcessoListaStomp", 4217, "scAcessoListaStomp_04217"},
      {"HorarioGMT_TDMPrincipal", 0, "HorarioGMT_TDMPrincipal_00000"},
      {"x", 99999, "x_99999"},
      {"", 5, "_00005"},
  };
  for (const Case& c : cases) {
    TNorvexSemaphore sem(c.base, 10, Suffix(c.suffix));
    EXPECT_EQ(sem.Name(), c.fullName);
  }
  TNorvexSemaphore random("scAcessoListaStomp", 10);
  const std::string prefix = "scAcessoListaStomp_";
  ASSERT_EQ(random.Name().size(), prefix.size() + 5) << random.Name();
  EXPECT_EQ(random.Name().substr(0, prefix.size()), prefix);
  EXPECT_EQ(random.Name().find_first_not_of("0123456789", prefix.size()), std::string::npos) << random.Name();
}

TEST(NorvexSemaphoreTest, SecondEnterOfOneThreadTimesOutWithItsText) {
  struct Case {
    const char* base;
    int32_t suffix;
    int32_t tempo;
    const char* message;
  };
  const Case cases[] = {
      {"scAcessoListaStomp", 4217, 50, "TNorvexSemaphore[scAcessoListaStomp_04217].Enter[WAIT_TIMEOUT].Tempo(50)"},
      {"Lista", 7, 0, "TNorvexSemaphore[Lista_00007].Enter[WAIT_TIMEOUT].Tempo(0)"},
  };
  for (const Case& c : cases) {
    TNorvexSemaphore sem(c.base, c.tempo, Suffix(c.suffix));
    sem.Enter();
    try {
      sem.Enter();
      ADD_FAILURE() << "no time-out for " << c.base;
    } catch (const EExternalException& e) {
      EXPECT_EQ(e.Message(), c.message);
      EXPECT_STREQ(e.ClassName(), "EExternalException");
    }
    // The failed wait took nothing: one Leave frees it for the next Enter.
    EXPECT_TRUE(sem.Leave());
    EXPECT_NO_THROW(sem.Enter());
    sem.Leave();
  }
}

TEST(NorvexSemaphoreTest, ExtraLeaveIsQuietAndAddsNoCount) {
  TNorvexSemaphore sem("Extra", 20, Suffix(1));
  EXPECT_FALSE(sem.Leave());
  EXPECT_FALSE(sem.Leave());
  sem.Enter();
  EXPECT_THROW(sem.Enter(), EExternalException);
  EXPECT_TRUE(sem.Leave());
}

TEST(NorvexSemaphoreTest, LeaveFromAnotherThreadReleasesAWaiter) {
  TNorvexSemaphore sem("SemDono", 10000, Suffix(2));
  sem.Enter();  // taken by this thread

  auto waiter = std::async(std::launch::async, [&sem] {
    sem.Enter();
    return true;
  });
  // Neither the owner nor the waiter gives it back: a third thread does.
  std::thread([&sem] { sem.Leave(); }).join();

  ASSERT_EQ(waiter.wait_for(kBound), std::future_status::ready);
  EXPECT_TRUE(waiter.get());
  EXPECT_TRUE(sem.Leave());
}

TEST(NorvexSemaphoreTest, InfiniteTempoWaitsUntilLeave) {
  TNorvexSemaphore sem("Infinito", TNorvexSemaphore::INFINITE, Suffix(3));
  sem.Enter();
  auto waiter = std::async(std::launch::async, [&sem] { sem.Enter(); });
  std::thread([&sem] { sem.Leave(); }).join();
  ASSERT_EQ(waiter.wait_for(kBound), std::future_status::ready);
  EXPECT_TRUE(sem.Leave());
}

TEST(NorvexSemaphoreTest, OneFullNameIsOneCount) {
  struct Case {
    const char* baseA;
    int32_t suffixA;
    const char* baseB;
    int32_t suffixB;
    bool shared;
  };
  const Case cases[] = {
      {"Comum", 4217, "Comum", 4217, true},
      {"Comum", 4217, "Comum", 4218, false},
      {"ComumA", 4217, "ComumB", 4217, false},
      {"Comum_1", 2345, "Comum", 12345, false},  // "Comum_1_02345" vs "Comum_12345"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.baseA) + " / " + c.baseB);
    TNorvexSemaphore a(c.baseA, 20, Suffix(c.suffixA));
    TNorvexSemaphore b(c.baseB, 20, Suffix(c.suffixB));
    a.Enter();
    if (c.shared) {
      EXPECT_THROW(b.Enter(), EExternalException);
      EXPECT_TRUE(b.Leave());  // no owner: b may give back what a took
      EXPECT_NO_THROW(a.Enter());
      a.Leave();
    } else {
      EXPECT_NO_THROW(b.Enter());
      b.Leave();
      a.Leave();
    }
  }
}

TEST(NorvexSemaphoreTest, SharedCountLivesWhileAnInstanceHoldsIt) {
  auto first = std::make_unique<TNorvexSemaphore>("Vida", 20, Suffix(9));
  TNorvexSemaphore second("Vida", 20, Suffix(9));
  first->Enter();
  first.reset();
  // The count taken through the destroyed instance is still taken.
  EXPECT_THROW(second.Enter(), EExternalException);
}

TEST(NorvexSemaphoreTest, NameUsedAgainAfterAllInstancesGoneStartsFree) {
  {
    TNorvexSemaphore old("Reuso", 20, Suffix(8));
    old.Enter();
  }
  TNorvexSemaphore fresh("Reuso", 20, Suffix(8));
  EXPECT_NO_THROW(fresh.Enter());
  fresh.Leave();
}

// Many threads taking and giving it back in turn, some of them sleeping on
// it: one at a time inside, no wake-up lost (every thread gets through), and
// a wait that times out meanwhile takes nothing.
TEST(NorvexSemaphoreTest, ContendedTakersAreOneAtATimeAndAllGetThrough) {
  TNorvexSemaphore sem("Disputa", TNorvexSemaphore::INFINITE, Suffix(10));
  TNorvexSemaphore curto("Disputa", 0, Suffix(10));  // the same count, no wait
  constexpr int kThreads = 8;
  constexpr int kVezes = 20000;
  int dentro = 0;      // guarded by the semaphore itself
  long total = 0;      // likewise
  std::atomic<int> sobrepostos{0};
  std::atomic<int> recusados{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kVezes; ++i) {
        if (t == 0 && i % 100 == 0) {
          try {
            curto.Enter();
          } catch (const EExternalException&) {
            ++recusados;
            continue;
          }
        } else {
          sem.Enter();
        }
        if (++dentro != 1) ++sobrepostos;
        ++total;
        if (i % 64 == 0) std::this_thread::yield();  // a holder that is switched out
        --dentro;
        sem.Leave();
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(0, sobrepostos.load());
  EXPECT_EQ(static_cast<long>(kThreads) * kVezes - recusados.load(), total);
  EXPECT_FALSE(sem.Leave()) << "left free";
}

// Runs the calling thread, and the threads it makes, on two of the
// processors it may use (the machines the system runs on have two) until
// it goes out of scope.
class DoisProcessadores {
 public:
  DoisProcessadores() {
    if (sched_getaffinity(0, sizeof antes_, &antes_) != 0) return;
    cpu_set_t dois;
    CPU_ZERO(&dois);
    for (int cpu = 0, escolhidos = 0; cpu < CPU_SETSIZE && escolhidos < 2; ++cpu)
      if (CPU_ISSET(cpu, &antes_)) {
        CPU_SET(cpu, &dois);
        ++escolhidos;
      }
    trocou_ = sched_setaffinity(0, sizeof dois, &dois) == 0;
  }
  ~DoisProcessadores() {
    if (trocou_) sched_setaffinity(0, sizeof antes_, &antes_);
  }
  DoisProcessadores(const DoisProcessadores&) = delete;
  DoisProcessadores& operator=(const DoisProcessadores&) = delete;

 private:
  cpu_set_t antes_{};
  bool trocou_ = false;
};

// The writer's queue lock at its busiest: many threads taking it in turn
// for a few steps, each wait bounded at the writer's 1,500 ms. A sleeper
// that the spinning takers pass over again and again would run out its
// bound while they get through at once; every wait must end within it.
TEST(NorvexSemaphoreTest, ManyThreadsTakingItInTurnNeverRunOutTheirBound) {
  constexpr int kThreads = 256;
  constexpr auto kDuracao = std::chrono::seconds(5);
  TNorvexSemaphore sem("Revezamento", 1500, Suffix(11));  // the writer's queue lock
  test::TRevezamento r;
  {
    DoisProcessadores processadores;
    r = test::Revezar(sem, kThreads, kDuracao);
  }
  std::printf("%d threads, %lld s: %d time-outs, worst wait %.1f ms, %lld turns\n", kThreads,
              static_cast<long long>(kDuracao.count()), r.Esgotadas, static_cast<double>(r.PiorEsperaUs) / 1000,
              static_cast<long long>(r.Vezes));
  EXPECT_EQ(0, r.Esgotadas);
  EXPECT_EQ(0, r.Sobrepostas);
  EXPECT_FALSE(sem.Leave()) << "left free";
}

}  // namespace
}  // namespace norvex
