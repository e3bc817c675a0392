#pragma once
#include <mutex>
#include <utility>

namespace quillory {

// Data tied to the lock that guards it: the only ways in are with() and lock(), so an
// unguarded read does not compile. Thread-safe.
template <class T>
class Guarded {
 public:
  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

  // Runs f(T&) under the lock and returns what it returns.
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }
  template <class F>
  decltype(auto) with(F&& f) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }

  // Access for a scope: the lock is held as long as the Locked lives.
  class Locked {
   public:
    explicit Locked(Guarded& g) : lock_(g.mutex_), value_(g.value_) {}
    T& operator*() { return value_; }
    T* operator->() { return &value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T& value_;
  };
  Locked lock() { return Locked(*this); }

 private:
  mutable std::mutex mutex_;
  T value_;
};

}  // namespace quillory
