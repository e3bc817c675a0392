#pragma once
// Letting the user point at a window to record. The window picker overlay answers it; the
// page's bridge asks through this interface, so it can be built and tested without one.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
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
  // The picked window, nothing when the user cancelled, or the failure of listing the
  // windows (then no overlay was shown).
  using Completion = std::function<void(Result<std::optional<Candidate>>)>;

  // What the page and the command line receive: {"windowID", "appName", "title"} of the
  // picked window, or {"cancelled": true}.
  static nlohmann::json answerJson(const std::optional<Candidate>& picked) {
    if (!picked) return {{"cancelled", true}};
    return {{"windowID", picked->windowID}, {"appName", picked->appName}, {"title", picked->title}};
  }

  virtual ~WindowPicking() = default;
  // Main thread; returns at once. Calls `completion` exactly once on the main thread, later
  // or at once.
  virtual void begin(Completion completion) = 0;
};

}  // namespace quillory
