#pragma once

// Internal: a registry of classes under text keys, as the platform keeps its
// service-caller, event-writer and event-invoker registries. A key already
// present keeps its first class; keys compare with the letters A to Z
// without regard to case. Never freed; safe to read from any thread.
#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contracts/runtime/ClassInfo.h"

namespace norvex::contracts::detail {

template <class Class>
class KeyedRegistry {
 public:
  void Register(std::string_view key, const Class& cls) {
    std::lock_guard lock(mutex_);
    if (FindLocked(key) == entries_.end()) entries_.emplace_back(std::string(key), &cls);
  }
  void Unregister(std::string_view key) {
    std::lock_guard lock(mutex_);
    auto at = FindLocked(key);
    if (at != entries_.end()) entries_.erase(at);
  }
  const Class* Find(std::string_view key) {
    std::lock_guard lock(mutex_);
    auto at = FindLocked(key);
    return at == entries_.end() ? nullptr : at->second;
  }

 private:
  using Entry = std::pair<std::string, const Class*>;
  typename std::vector<Entry>::iterator FindLocked(std::string_view key) {
    return std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return SameAsciiText(e.first, key); });
  }
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace norvex::contracts::detail
