#pragma once
#include <cstdint>
#include <vector>

namespace quillory {

// This application's own top-level windows. Main thread only.
class ApplicationWindows {
 public:
  using WindowID = std::uint64_t;
  struct Window {
    WindowID id = 0;
    bool isVisible = false;
    bool isPanel = false;  // a floating panel (the HUD, the countdown), never hidden for a recording
  };
  virtual ~ApplicationWindows() = default;
  // Every top-level window, in the application's order.
  virtual std::vector<Window> windows() const = 0;
  virtual void orderOut(WindowID id) = 0;
  // Shows the window above the others and gives it the keyboard.
  virtual void makeKeyAndOrderFront(WindowID id) = 0;
  // Brings the application to the front even when another one is active.
  virtual void activateIgnoringOtherApps() = 0;
};

}  // namespace quillory
