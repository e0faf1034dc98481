#pragma once

// Internal: the registries of classes the runtime keeps (contract classes,
// exception classes, service callers, event writers and invokers). Each is
// created once and never freed, and is safe to read from any thread while
// the main thread changes it at start-up and exit.
#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contracts/runtime/ClassInfo.h"

namespace norvex::contracts::detail {

// Classes in registration order, told apart by identity.
template <class Class>
class ClassList {
 public:
  // Appends the class; when `unique`, only if that very class is not there.
  void Add(const Class& cls, bool unique) {
    std::unique_lock lock(mutex_);
    if (!unique || std::find(classes_.begin(), classes_.end(), &cls) == classes_.end()) classes_.push_back(&cls);
  }
  // Removes the first occurrence of that very class; an absent one is ignored.
  void Remove(const Class& cls) {
    std::unique_lock lock(mutex_);
    auto at = std::find(classes_.begin(), classes_.end(), &cls);
    if (at != classes_.end()) classes_.erase(at);
  }
  // The first class, in registration order, that `matches`; none otherwise.
  template <class Match>
  const Class* FindFirst(Match matches) const {
    std::shared_lock lock(mutex_);
    auto at = std::find_if(classes_.begin(), classes_.end(), [&](const Class* cls) { return matches(*cls); });
    return at == classes_.end() ? nullptr : *at;
  }
  std::vector<const Class*> Snapshot() const {
    std::shared_lock lock(mutex_);
    return classes_;
  }

 private:
  mutable std::shared_mutex mutex_;
  std::vector<const Class*> classes_;
};

// Classes under text keys, as the platform keeps its service-caller,
// event-writer and event-invoker registries. A key already present keeps its
// first class; keys compare with the letters A to Z without regard to case.
template <class Class>
class KeyedRegistry {
 public:
  void Register(std::string_view key, const Class& cls) {
    std::unique_lock lock(mutex_);
    if (FindLocked(key) == entries_.end()) entries_.emplace_back(std::string(key), &cls);
  }
  void Unregister(std::string_view key) {
    std::unique_lock lock(mutex_);
    auto at = FindLocked(key);
    if (at != entries_.end()) entries_.erase(at);
  }
  const Class* Find(std::string_view key) const {
    std::shared_lock lock(mutex_);
    auto at = FindLocked(key);
    return at == entries_.end() ? nullptr : at->second;
  }
  // The keys, in the order they were added.
  std::vector<std::string> Keys() const {
    std::shared_lock lock(mutex_);
    std::vector<std::string> keys;
    keys.reserve(entries_.size());
    for (const Entry& e : entries_) keys.push_back(e.first);
    return keys;
  }

 private:
  using Entry = std::pair<std::string, const Class*>;
  typename std::vector<Entry>::const_iterator FindLocked(std::string_view key) const {
    return std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return SameAsciiText(e.first, key); });
  }
  mutable std::shared_mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace norvex::contracts::detail
