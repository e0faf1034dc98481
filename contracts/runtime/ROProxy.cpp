#include "contracts/runtime/ROProxy.h"

#include "contracts/runtime/Registries.h"

namespace norvex::contracts {

namespace {

detail::KeyedRegistry<TROProxyClass>& Proxies() {
  static auto* registry = new detail::KeyedRegistry<TROProxyClass>();
  return *registry;
}

detail::ClassList<TROExceptionClass>& Exceptions() {
  static auto* registry = new detail::ClassList<TROExceptionClass>();
  return *registry;
}

}  // namespace

void RegisterProxyClass(std::string_view interfaceId, const TROProxyClass& cls) { Proxies().Register(interfaceId, cls); }
void UnregisterProxyClass(std::string_view interfaceId) { Proxies().Unregister(interfaceId); }
const TROProxyClass* FindProxyClass(std::string_view interfaceId) { return Proxies().Find(interfaceId); }

void RegisterExceptionClass(const TROExceptionClass& cls) { Exceptions().Add(cls, false); }
void UnregisterExceptionClass(const TROExceptionClass& cls) { Exceptions().Remove(cls); }
std::vector<const TROExceptionClass*> RegisteredExceptionClasses() { return Exceptions().Snapshot(); }

}  // namespace norvex::contracts
