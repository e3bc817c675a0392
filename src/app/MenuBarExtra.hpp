#pragma once
// The status item in the panel: its icon follows the recorder's state, its menu is
// MenuBarContent, both redrawn on the turn of the main queue after any published value of
// the controller changes (several changes in one turn give one redraw). Main thread only.
#include <memory>
#include <vector>

#include "app/MenuBarContent.hpp"
#include "platform/MainQueue.hpp"
#include "platform/StatusItem.hpp"

namespace quillory {

class MenuBarExtra : public std::enable_shared_from_this<MenuBarExtra> {
 public:
  static constexpr const char* accessibleName = "Quillory";

  struct Dependencies {
    std::shared_ptr<RecorderController> recorder;
    std::shared_ptr<StatusItem> statusItem;
    std::shared_ptr<MainQueue> mainQueue;
    MenuBarContent::Hooks hooks;
  };

  // Shows the item at once and keeps it current while the returned object lives.
  static std::shared_ptr<MenuBarExtra> make(Dependencies dependencies);

  // The icon theme's name of the icon for a state: a record symbol while idle, a dotted
  // circle while starting or stopping, a filled stop symbol while recording.
  static const char* iconName(RecorderState state);
  static std::vector<StatusItem::MenuItem> menuItems(const std::vector<MenuEntry>& entries);

 private:
  explicit MenuBarExtra(Dependencies dependencies);
  void redraw();
  void scheduleRedraw();
  void pressed(std::size_t index) const;

  Dependencies dependencies_;
  MenuBarContent content_;
  std::vector<MenuEntry> shown_;  // the entries of the menu last handed to the item
  ChangeSignal::Subscription changes_;
  bool redrawPending_ = false;
};

}  // namespace quillory
