#pragma once
// State that the application keeps for the whole process, found by its type
// (the agent's AppState, for instance). Each type is registered once, before
// the application runs; readers on any thread then get the same shared object.

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

#include "util/thread_annotations.hpp"

namespace fw::shell {

class ManagedState {
 public:
  /// Registers the object for its type. Returns false (and keeps the first
  /// one) when the type is registered already.
  template <typename T>
  bool manage(std::shared_ptr<T> value) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return items_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value)))
        .second;
  }

  /// The object registered for T, or nullptr.
  template <typename T>
  std::shared_ptr<T> get() const EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    auto it = items_.find(std::type_index(typeid(T)));
    if (it == items_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable Mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> items_ GUARDED_BY(mutex_);
};

}  // namespace fw::shell
