#include "foundations/NorvexSemaphore.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "foundations/FuncoesComuns.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/System.h"

namespace norvex {

// The single count and the number of threads asleep waiting for it, in one
// atomic word. Any thread may give the count back, so it is no mutex. A
// taker that finds it free takes it with one atomic step, and a Leave that
// finds nobody asleep gives it back with one. While nobody sleeps, a taker
// that finds it taken spins a moment before it sleeps, as the system holds
// it only for a few steps (the writer's queue is taken by every sender and
// by the writer for each frame), and a sleep and a wake-up for each of
// those would cost far more than the wait.
//
// Once a thread sleeps, nobody spins: every taker goes through the lock,
// takes the count there when it is free and sleeps on the condition when
// it is not, and each Leave wakes one sleeper. Spinners, already running,
// would take the count first each time a woken sleeper was still on its
// way, round after round, until its wait ran out (the writer's queue lock
// waits 1,500 ms).
struct TNorvexSemaphore::Shared {
  std::atomic<uint32_t> state{0};
  std::mutex mutex;                  // the sleepers' side; held for a few steps, never across a sleep
  std::condition_variable livre;     // the count was given back with sleepers waiting
};

namespace {

// Full name -> the shared count, alive while any instance holds it. The
// registry is never destroyed, so an instance that outlives static
// destruction still finds it.
struct Registry {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<TNorvexSemaphore::Shared>> byName;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

std::shared_ptr<TNorvexSemaphore::Shared> Acquire(const std::string& name) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  std::weak_ptr<TNorvexSemaphore::Shared>& slot = registry.byName[name];
  std::shared_ptr<TNorvexSemaphore::Shared> shared = slot.lock();
  if (!shared) {
    shared = std::make_shared<TNorvexSemaphore::Shared>();
    slot = shared;
  }
  return shared;
}

void Release(const std::string& name, std::shared_ptr<TNorvexSemaphore::Shared>& shared) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  shared.reset();
  auto it = registry.byName.find(name);
  if (it != registry.byName.end() && it->second.expired()) registry.byName.erase(it);
}

int32_t RandomSuffix() {
  InicializarFuncoesComuns();
  return Random(100000);
}

}  // namespace

TNorvexSemaphore::TNorvexSemaphore(const std::string& Nome, int32_t Tempo)
    : TNorvexSemaphore(Nome, Tempo, RandomSuffix) {}

TNorvexSemaphore::TNorvexSemaphore(const std::string& Nome, int32_t Tempo, const SuffixSource& Sufixo)
    : name_(Format("%s_%0.5d", {Nome, Sufixo ? Sufixo() : RandomSuffix()})),
      tempo_(Tempo),
      shared_(Acquire(name_)) {}

TNorvexSemaphore::~TNorvexSemaphore() { Release(name_, shared_); }

namespace {

// The word: the count taken, and kUmaEspera for each sleeper.
constexpr uint32_t kTomado = 1;
constexpr uint32_t kUmaEspera = 2;
// Looks at the count this often before the taker sleeps.
constexpr int kVoltasEspera = 200;

void Pausa() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

void TNorvexSemaphore::Enter() {
  Shared& s = *shared_;
  std::atomic<uint32_t>& estado = s.state;
  uint32_t visto = 0;
  if (estado.compare_exchange_strong(visto, kTomado, std::memory_order_acquire)) return;
  for (int i = 0; i < kVoltasEspera && visto < kUmaEspera; ++i) {
    if (visto == 0 && estado.compare_exchange_weak(visto, kTomado, std::memory_order_acquire)) return;
    Pausa();
    visto = estado.load(std::memory_order_relaxed);
  }

  // Tempo is a 32-bit count of milliseconds; all bits set means no limit.
  const uint32_t limite = static_cast<uint32_t>(tempo_);
  const bool semLimite = limite == static_cast<uint32_t>(INFINITE);
  const auto prazo = std::chrono::steady_clock::now() + std::chrono::milliseconds(semLimite ? 0 : limite);
  std::unique_lock<std::mutex> lock(s.mutex);
  // Counted as a sleeper only while it is taken: the Leave that gives it
  // back then finds the count and wakes one, after this thread waits (the
  // lock is held until then).
  visto = estado.load(std::memory_order_relaxed);
  for (;;) {
    if ((visto & kTomado) == 0) {
      if (estado.compare_exchange_weak(visto, visto | kTomado, std::memory_order_acquire)) return;
    } else if (estado.compare_exchange_weak(visto, visto + kUmaEspera, std::memory_order_relaxed)) {
      break;
    }
  }
  for (;;) {
    bool esgotado = false;
    if (semLimite)
      s.livre.wait(lock);
    else
      esgotado = s.livre.wait_until(lock, prazo) == std::cv_status::timeout;
    // Free: taken, and no longer a sleeper. Taken again by another taker
    // meanwhile: its Leave wakes a sleeper in turn. A wait that ends with
    // the count free has not failed.
    visto = estado.load(std::memory_order_relaxed);
    for (;;) {
      if ((visto & kTomado) == 0) {
        if (estado.compare_exchange_weak(visto, (visto | kTomado) - kUmaEspera, std::memory_order_acquire)) return;
      } else if (!esgotado) {
        break;
      } else if (estado.compare_exchange_weak(visto, visto - kUmaEspera, std::memory_order_relaxed)) {
        throw EExternalException(Format("TNorvexSemaphore[%s].Enter[%s].Tempo(%d)", {name_, "WAIT_TIMEOUT", tempo_}));
      }
    }
  }
}

bool TNorvexSemaphore::Leave() {
  Shared& s = *shared_;
  uint32_t antes = kTomado;
  if (s.state.compare_exchange_strong(antes, 0, std::memory_order_release)) return true;
  if ((antes & kTomado) == 0) return false;
  antes = s.state.fetch_and(~kTomado, std::memory_order_release);
  if ((antes & kTomado) == 0) return false;
  if (antes >= kUmaEspera) {
    // A sleeper counted holds the lock until it waits: taken here, the
    // wake-up cannot come before the wait.
    { std::lock_guard<std::mutex> lock(s.mutex); }
    s.livre.notify_one();
  }
  return true;
}

}  // namespace norvex
