#pragma once
#include <chrono>
#include <condition_variable>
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

  // Access for a scope: the lock is held as long as the Locked lives, except while it
  // waits on a condition variable.
  class Locked {
   public:
    explicit Locked(Guarded& g) : lock_(g.mutex_), value_(g.value_) {}
    T& operator*() { return value_; }
    T* operator->() { return &value_; }

    // Releases the lock until `changed` is notified and ready(T&) holds, then has it again.
    // Whoever makes ready() true does so under this Guarded's lock before notifying.
    template <class Ready>
    void wait(std::condition_variable& changed, Ready ready) {
      changed.wait(lock_, [&] { return ready(value_); });
    }
    // As wait(), giving up at `deadline`; returns what ready(T&) says in the end.
    template <class Clock, class Duration, class Ready>
    bool waitUntil(std::condition_variable& changed, const std::chrono::time_point<Clock, Duration>& deadline,
                   Ready ready) {
      return changed.wait_until(lock_, deadline, [&] { return ready(value_); });
    }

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
