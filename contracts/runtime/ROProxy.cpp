#include "contracts/runtime/ROProxy.h"

#include <algorithm>
#include <mutex>

#include "contracts/runtime/KeyedRegistry.h"

namespace norvex::contracts {

namespace {

detail::KeyedRegistry<TROProxyClass>& Proxies() {
  static auto* registry = new detail::KeyedRegistry<TROProxyClass>();
  return *registry;
}

struct ExceptionRegistry {
  std::mutex mutex;
  std::vector<const TROExceptionClass*> classes;
};

ExceptionRegistry& Exceptions() {
  static auto* registry = new ExceptionRegistry();
  return *registry;
}

}  // namespace

void RegisterProxyClass(std::string_view interfaceId, const TROProxyClass& cls) { Proxies().Register(interfaceId, cls); }
void UnregisterProxyClass(std::string_view interfaceId) { Proxies().Unregister(interfaceId); }
const TROProxyClass* FindProxyClass(std::string_view interfaceId) { return Proxies().Find(interfaceId); }

void RegisterExceptionClass(const TROExceptionClass& cls) {
  ExceptionRegistry& r = Exceptions();
  std::lock_guard lock(r.mutex);
  r.classes.push_back(&cls);
}

void UnregisterExceptionClass(const TROExceptionClass& cls) {
  ExceptionRegistry& r = Exceptions();
  std::lock_guard lock(r.mutex);
  auto at = std::find(r.classes.begin(), r.classes.end(), &cls);
  if (at != r.classes.end()) r.classes.erase(at);
}

std::vector<const TROExceptionClass*> RegisteredExceptionClasses() {
  ExceptionRegistry& r = Exceptions();
  std::lock_guard lock(r.mutex);
  return r.classes;
}

}  // namespace norvex::contracts
