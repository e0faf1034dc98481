#include "foundations/NorvexSemaphore.h"

#include <atomic>
#include <map>
#include <mutex>

#include "foundations/FuncoesComuns.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Futex.h"
#include "platform/System.h"

namespace norvex {

// The single count as one futex word: 0 free, 1 taken, 2 taken and a
// thread may be asleep waiting for it. Any thread may give it back, so it is
// no mutex; a taker spins a moment before it sleeps, as the system holds it
// only for a few steps (the writer's queue is taken by every sender and by
// the writer for each frame), and a sleep and a wake-up for each of those
// would cost far more than the wait.
struct TNorvexSemaphore::Shared {
  std::atomic<uint32_t> state{0};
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

constexpr uint32_t kLivre = 0;
constexpr uint32_t kTomado = 1;
constexpr uint32_t kTomadoComEspera = 2;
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
  std::atomic<uint32_t>& estado = shared_->state;
  uint32_t visto = kLivre;
  if (estado.compare_exchange_strong(visto, kTomado, std::memory_order_acquire)) return;
  for (int i = 0; i < kVoltasEspera; ++i) {
    Pausa();
    visto = estado.load(std::memory_order_relaxed);
    if (visto == kLivre && estado.compare_exchange_weak(visto, kTomado, std::memory_order_acquire)) return;
  }
  // Tempo is a 32-bit count of milliseconds; all bits set means no limit.
  const uint32_t limite = static_cast<uint32_t>(tempo_);
  const bool semLimite = limite == static_cast<uint32_t>(INFINITE);
  const timespec prazo = semLimite ? timespec{} : FutexDeadline(limite);
  // Marked as waited for before each sleep, so that the Leave that frees it
  // wakes a sleeper; one that finds it free takes it so marked, as another
  // may still sleep.
  while (estado.exchange(kTomadoComEspera, std::memory_order_acquire) != kLivre) {
    if (FutexWait(estado, kTomadoComEspera, semLimite ? nullptr : &prazo)) continue;
    // The limit passed: one last look, as a wait that ends with the count
    // free has not failed.
    if (estado.exchange(kTomadoComEspera, std::memory_order_acquire) == kLivre) return;
    throw EExternalException(Format("TNorvexSemaphore[%s].Enter[%s].Tempo(%d)", {name_, "WAIT_TIMEOUT", tempo_}));
  }
}

bool TNorvexSemaphore::Leave() {
  std::atomic<uint32_t>& estado = shared_->state;
  const uint32_t antes = estado.exchange(kLivre, std::memory_order_release);
  if (antes == kLivre) return false;
  if (antes == kTomadoComEspera) FutexWakeOne(estado);
  return true;
}

}  // namespace norvex
