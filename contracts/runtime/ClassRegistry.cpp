#include "contracts/runtime/ClassRegistry.h"

#include "contracts/runtime/Registries.h"

namespace norvex::contracts {

namespace {

detail::ClassList<ClassInfo>& TheRegistry() {
  // Never freed: threads may still look classes up while the process ends.
  static auto* registry = new detail::ClassList<ClassInfo>();
  return *registry;
}

}  // namespace

void RegisterROClass(const ClassInfo& cls) { TheRegistry().Add(cls, true); }

void UnregisterROClass(const ClassInfo& cls) { TheRegistry().Remove(cls); }

const ClassInfo* FindROClass(std::string_view name) {
  return TheRegistry().FindFirst([&](const ClassInfo& cls) { return SameAsciiText(cls.Name(), name); });
}

std::vector<const ClassInfo*> RegisteredROClasses() { return TheRegistry().Snapshot(); }

}  // namespace norvex::contracts
