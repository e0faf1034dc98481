#include "foundations/NorvexSemaphore.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "foundations/FuncoesComuns.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/System.h"

namespace norvex {

struct TNorvexSemaphore::Shared {
  std::mutex mutex;
  std::condition_variable available;
  bool free = true;  // the single count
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

void TNorvexSemaphore::Enter() {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  // Tempo is a 32-bit count of milliseconds; all bits set means no limit.
  const uint32_t limit = static_cast<uint32_t>(tempo_);
  if (limit == static_cast<uint32_t>(INFINITE)) {
    shared_->available.wait(lock, [this] { return shared_->free; });
  } else if (!shared_->available.wait_for(lock, std::chrono::milliseconds(limit),
                                          [this] { return shared_->free; })) {
    throw EExternalException(
        Format("TNorvexSemaphore[%s].Enter[%s].Tempo(%d)", {name_, "WAIT_TIMEOUT", tempo_}));
  }
  shared_->free = false;
}

bool TNorvexSemaphore::Leave() {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (shared_->free) return false;
    shared_->free = true;
  }
  shared_->available.notify_one();
  return true;
}

}  // namespace norvex
