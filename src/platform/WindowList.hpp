#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/Geometry.hpp"

namespace quillory {

// The window server's view of every application's windows. Thread-safe.
class WindowList {
 public:
  virtual ~WindowList() = default;
  // The process that owns the window with this number; nothing when the window is unknown
  // or its owner cannot be told.
  virtual std::optional<std::int32_t> ownerProcessID(std::uint32_t windowNumber) const = 0;
  // This process's identifier.
  virtual std::int32_t currentProcessID() const = 0;

  // One visible window as the window server stacks it. A field the server does not report
  // for that window is absent.
  struct StackEntry {
    std::optional<std::uint32_t> windowNumber;
    std::optional<int> layer;          // 0: ordinary windows (as ShareableWindow::windowLayer)
    std::optional<GlobalRect> bounds;  // the frame, points, global display space
    std::optional<double> alpha;       // 0...1; absent: the window sets no opacity (opaque)
  };
  // The visible windows, front to back, desktop elements left out. X11: the window
  // manager's stacking list with _NET_WM_WINDOW_OPACITY.
  virtual std::vector<StackEntry> onScreenWindows() const = 0;

  using ObserverToken = std::uint64_t;  // 0 is never a valid token
  // Any thread. Calls `handler` on the main thread after windows opened or closed (X11:
  // the window manager's client list changed); a burst of changes is told at least once.
  // Nothing when the backend cannot watch the list: then no handler is ever called.
  virtual std::optional<ObserverToken> addChangeObserver(std::function<void()> handler) = 0;
  // Any thread. Once it returns, the handler is not called again (unless the caller is
  // that very handler, running now).
  virtual void removeChangeObserver(ObserverToken token) = 0;
};

}  // namespace quillory
