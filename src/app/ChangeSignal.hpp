#pragma once
#include <functional>
#include <map>
#include <memory>

namespace quillory {

// The observers of one kind of change of an object; its owner says when it is sent. As an
// object's "will change" announcement it is sent before a published value is stored, so an
// observer re-reads the values later (on a later turn of the main queue), not inside the
// announcement. Main thread only.
class ChangeSignal {
 public:
  // Unsubscribes when destroyed.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(std::weak_ptr<std::map<int, std::function<void()>>> observers, int id)
        : observers_(std::move(observers)), id_(id) {}
    Subscription(Subscription&& o) noexcept : observers_(std::move(o.observers_)), id_(o.id_) { o.id_ = 0; }
    Subscription& operator=(Subscription&& o) noexcept {
      reset();
      observers_ = std::move(o.observers_);
      id_ = o.id_;
      o.id_ = 0;
      return *this;
    }
    ~Subscription() { reset(); }
    void reset() {
      if (auto o = observers_.lock(); o && id_) o->erase(id_);
      id_ = 0;
    }

   private:
    std::weak_ptr<std::map<int, std::function<void()>>> observers_;
    int id_ = 0;
  };

  [[nodiscard]] Subscription subscribe(std::function<void()> observer) {
    int id = nextId_++;
    (*observers_)[id] = std::move(observer);
    return Subscription(observers_, id);
  }

  void send() const {
    // A copy: an observer may subscribe or unsubscribe others while being told; one
    // unsubscribed meanwhile is not told.
    auto copy = *observers_;
    for (auto& [id, fn] : copy)
      if (observers_->contains(id)) fn();
  }

 private:
  std::shared_ptr<std::map<int, std::function<void()>>> observers_ =
      std::make_shared<std::map<int, std::function<void()>>>();
  int nextId_ = 1;
};

}  // namespace quillory
