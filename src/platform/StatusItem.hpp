#pragma once
// The item Quillory keeps in the desktop's panel while it runs: an icon with an accessible
// name and a pull-down menu whose entries the application rebuilds whenever what they show
// changes. Main thread only, and only once the application has started (the toolkit is up).
// The Linux backend is a StatusNotifierItem with its menu over D-Bus (the old XEmbed tray
// where no watcher runs).
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillory {

class StatusItem {
 public:
  struct MenuItem {
    enum class Kind { button, text, divider };
    Kind kind = Kind::divider;
    std::string label;
    // A letter, with the primary modifier (Ctrl): chooses the entry while the menu is open,
    // where the backend can make it so, and is shown only there. Never a global shortcut:
    // the key belongs to the application with the focus.
    std::optional<char> shortcut;
    bool enabled = false;
    bool operator==(const MenuItem&) const = default;
  };

  virtual ~StatusItem() = default;

  // The icon, by its name in the icon theme, and what assistive technologies call it. The
  // first call (of this or setMenu) puts the item in the panel.
  virtual void setIcon(const std::string& iconName, const std::string& accessibleName) = 0;
  // Replaces the whole menu. `pressed` gets the index in `items` of a pressed button; it
  // runs on the main thread, and only for the menu set last.
  virtual void setMenu(const std::vector<MenuItem>& items, std::function<void(std::size_t)> pressed) = 0;
};

}  // namespace quillory
