/*
 * Keeps a panel status item in step with the recorder. make subscribes to the controller's
 * will-change announcement, and each announcement schedules at most one redraw on the main queue.
 * A redraw rebuilds the entries, sets the icon and menu, and keeps the entries so that a pressed
 * index maps back to an action. Every callback holds the object weakly, so late calls after the
 * extra is dropped do nothing.
 */
#include "app/MenuBarExtra.hpp"

namespace quillory {

MenuBarExtra::MenuBarExtra(Dependencies dependencies)
    : dependencies_(std::move(dependencies)), content_(dependencies_.recorder, dependencies_.hooks) {}

std::shared_ptr<MenuBarExtra> MenuBarExtra::make(Dependencies dependencies) {
  // The object is made with new because the constructor is private. It must be owned by a
  // shared_ptr before weak_from_this can work.
  std::shared_ptr<MenuBarExtra> extra(new MenuBarExtra(std::move(dependencies)));
  extra->changes_ =
      extra->dependencies_.recorder->objectWillChange.subscribe([weak = std::weak_ptr<MenuBarExtra>(extra)] {
        if (auto self = weak.lock()) self->scheduleRedraw();
      });
  // The first redraw happens at once, so the item appears before any change is announced.
  extra->redraw();
  return extra;
}

const char* MenuBarExtra::iconName(RecorderState state) {
  switch (state) {
    case RecorderState::idle:
      return "quillory-record-circle";
    case RecorderState::preparing:
    case RecorderState::stopping:
      return "quillory-circle-dotted";
    case RecorderState::recording:
      return "quillory-stop-circle-fill";
  }
  return "quillory-record-circle";
}

std::vector<StatusItem::MenuItem> MenuBarExtra::menuItems(const std::vector<MenuEntry>& entries) {
  std::vector<StatusItem::MenuItem> items;
  items.reserve(entries.size());
  for (const auto& entry : entries) {
    using K = StatusItem::MenuItem::Kind;
    const K kind = entry.kind == MenuEntry::Kind::button ? K::button
                   : entry.kind == MenuEntry::Kind::text ? K::text
                                                         : K::divider;
    items.push_back({kind, entry.text, entry.shortcut, entry.enabled});
  }
  return items;
}

void MenuBarExtra::scheduleRedraw() {
  // The announcement comes before the value is stored: read it on a later turn.
  if (redrawPending_) return;
  // The flag collapses several announcements in one turn into one redraw. It is cleared before
  // redrawing, so a change during the redraw schedules another one.
  redrawPending_ = true;
  dependencies_.mainQueue->async([weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      self->redrawPending_ = false;
      self->redraw();
    }
  });
}

void MenuBarExtra::redraw() {
  shown_ = content_.entries();
  dependencies_.statusItem->setIcon(iconName(dependencies_.recorder->state()), accessibleName);
  dependencies_.statusItem->setMenu(menuItems(shown_), [weak = weak_from_this()](std::size_t index) {
    if (auto self = weak.lock()) self->pressed(index);
  });
}

void MenuBarExtra::pressed(std::size_t index) const {
  // An index beyond the current entries, such as one from an older menu, is ignored.
  if (index < shown_.size()) content_.perform(shown_[index].action);
}

}  // namespace quillory
