#pragma once
// The panel's status item for the logic's tests: what it shows, and presses of its entries.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/StatusItem.hpp"

namespace quillory::fakes {

class FakeStatusItem final : public StatusItem {
 public:
  std::string iconName, accessibleName;
  std::vector<MenuItem> items;
  std::function<void(std::size_t)> pressed;
  int menusSet = 0;

  void setIcon(const std::string& icon, const std::string& name) override {
    iconName = icon;
    accessibleName = name;
  }
  void setMenu(const std::vector<MenuItem>& menu, std::function<void(std::size_t)> onPress) override {
    items = menu;
    pressed = std::move(onPress);
    ++menusSet;
  }

  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (auto& item : items) out.push_back(item.kind == MenuItem::Kind::divider ? "---" : item.label);
    return out;
  }
  // Presses the entry with this label, as a person would; false when there is none or it
  // is disabled (the panel does not deliver presses of disabled entries).
  bool press(const std::string& label) {
    auto it = std::find_if(items.begin(), items.end(), [&](auto& i) { return i.label == label; });
    if (it == items.end() || !it->enabled || !pressed) return false;
    pressed(static_cast<std::size_t>(it - items.begin()));
    return true;
  }
};

}  // namespace quillory::fakes
