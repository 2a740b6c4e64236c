#pragma once
// Managed application state: at most one value per type, registered before the
// event loop runs and looked up by type from any thread for the life of the
// application. Values are never removed or replaced.
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace tv::shell {

class StateRegistry {
 public:
  // Registers `value` as the state of type T. Returns false, and keeps the value
  // already registered, when T has one.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    if (!value) return false;
    std::lock_guard lock(mutex_);
    return values_.try_emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))).second;
  }

  // The value registered for T, or null.
  template <class T>
  [[nodiscard]] T* try_get() const {
    std::lock_guard lock(mutex_);
    const auto found = values_.find(std::type_index(typeid(T)));
    return found == values_.end() ? nullptr : static_cast<T*>(found->second.get());
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace tv::shell
