#pragma once
#include <functional>
#include <memory>

#include "platform/ObserverRegistry.hpp"

namespace quillory {

// The observers of one kind of change of an object; its owner says when it is sent. As an
// object's "will change" announcement it is sent before a published value is stored, so an
// observer re-reads the values later (on a later turn of the main queue), not inside the
// announcement. Main thread only.
class ChangeSignal {
  using Observers = ObserverRegistry<std::function<void()>>;

 public:
  // Unsubscribes when destroyed.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(std::weak_ptr<Observers> observers, Observers::Token token)
        : observers_(std::move(observers)), token_(token) {}
    Subscription(Subscription&& o) noexcept : observers_(std::move(o.observers_)), token_(o.token_) {
      o.token_ = 0;
    }
    Subscription& operator=(Subscription&& o) noexcept {
      reset();
      observers_ = std::move(o.observers_);
      token_ = o.token_;
      o.token_ = 0;
      return *this;
    }
    ~Subscription() { reset(); }
    void reset() {
      if (auto o = observers_.lock(); o && token_) o->remove(token_);
      token_ = 0;
    }

   private:
    std::weak_ptr<Observers> observers_;
    Observers::Token token_ = 0;
  };

  [[nodiscard]] Subscription subscribe(std::function<void()> observer) {
    return Subscription(observers_, observers_->add(std::move(observer)));
  }

  // An observer may subscribe or unsubscribe others while being told; one unsubscribed
  // meanwhile is not told.
  void send() const {
    observers_->forEach([](const std::function<void()>& observer) { observer(); });
  }

 private:
  std::shared_ptr<Observers> observers_ = std::make_shared<Observers>();
};

}  // namespace quillory
