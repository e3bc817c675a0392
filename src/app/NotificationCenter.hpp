#pragma once
// Named notifications inside the process ("dev.brevant.quillory.reloadUI"): whoever posts
// does not know who listens. Main thread only.
#include <map>
#include <memory>
#include <string>

#include "platform/ChangeSignal.hpp"

namespace quillory {

class NotificationCenter {
 public:
  // The process-wide centre.
  static std::shared_ptr<NotificationCenter> defaultCenter() {
    static auto center = std::make_shared<NotificationCenter>();
    return center;
  }

  // Observes until the subscription is dropped.
  [[nodiscard]] ChangeSignal::Subscription observe(const std::string& name, std::function<void()> observer) {
    return signals_[name].subscribe(std::move(observer));
  }

  void post(const std::string& name) const {
    if (auto it = signals_.find(name); it != signals_.end()) it->second.send();
  }

 private:
  std::map<std::string, ChangeSignal> signals_;
};

}  // namespace quillory
