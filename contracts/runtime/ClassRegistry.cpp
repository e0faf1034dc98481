#include "contracts/runtime/ClassRegistry.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

namespace norvex::contracts {

namespace {

struct Registry {
  std::shared_mutex mutex;
  std::vector<const ClassInfo*> classes;
};

Registry& TheRegistry() {
  // Never freed: threads may still look classes up while the process ends.
  static Registry* registry = new Registry();
  return *registry;
}

}  // namespace

void RegisterROClass(const ClassInfo& cls) {
  Registry& r = TheRegistry();
  std::unique_lock lock(r.mutex);
  if (std::find(r.classes.begin(), r.classes.end(), &cls) == r.classes.end()) r.classes.push_back(&cls);
}

void UnregisterROClass(const ClassInfo& cls) {
  Registry& r = TheRegistry();
  std::unique_lock lock(r.mutex);
  r.classes.erase(std::remove(r.classes.begin(), r.classes.end(), &cls), r.classes.end());
}

const ClassInfo* FindROClass(std::string_view name) {
  Registry& r = TheRegistry();
  std::shared_lock lock(r.mutex);
  for (const ClassInfo* cls : r.classes)
    if (SameAsciiText(cls->Name(), name)) return cls;
  return nullptr;
}

std::vector<const ClassInfo*> RegisteredROClasses() {
  Registry& r = TheRegistry();
  std::shared_lock lock(r.mutex);
  return r.classes;
}

}  // namespace norvex::contracts
