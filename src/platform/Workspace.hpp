#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quillory {

// Running applications and which one is active. Real: the X11 window manager's
// _NET_ACTIVE_WINDOW and desktop entries. Tests: scripted activations.
class Workspace {
 public:
  // One running application as the system names it.
  struct RunningApplication {
    std::optional<std::string> bundleIdentifier;  // desktop-file id, else WM_CLASS class
    std::optional<std::string> localizedName;     // desktop entry Name, else WM_CLASS class
    std::int64_t processIdentifier = 0;
  };

  using ObserverToken = std::uint64_t;  // 0 is never a valid token
  // Called on the main thread each time another application becomes active; the argument
  // is empty when the backend knows nothing about the application.
  using ActivationHandler = std::function<void(const std::optional<RunningApplication>&)>;

  virtual ~Workspace() = default;

  // Thread-safe. The application active now, if any.
  virtual std::optional<RunningApplication> frontmostApplication() = 0;
  // Thread-safe. Registers a handler for activations; the token removes it.
  virtual ObserverToken addActivationObserver(ActivationHandler handler) = 0;
  // Thread-safe. Once it returns, the handler is not called again (unless the caller is
  // that very handler, running now).
  virtual void removeObserver(ObserverToken token) = 0;
};

}  // namespace quillory
