#pragma once
// Letting the user point at a window to record. The window picker overlay answers it; the
// page's bridge asks through this interface, so it can be built and tested without one.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/Error.hpp"

namespace quillory {

class WindowPicking {
 public:
  // The part of a pickable window that callers take away.
  struct Candidate {
    std::uint32_t windowID = 0;  // the window number (X11: client XID)
    std::string appName;         // "Unknown" when no application owns the window
    std::string title;           // empty when the window has none
    bool operator==(const Candidate&) const = default;
  };
  // The picked window, or nothing when the user cancelled.
  using Completion = std::function<void(std::optional<Candidate>)>;

  virtual ~WindowPicking() = default;
  // Main thread. Either fails at once (the windows could not be listed; `completion` is
  // then never called) or calls `completion` exactly once on the main thread, later or at
  // once.
  virtual Result<void> begin(Completion completion) = 0;
};

}  // namespace quillory
