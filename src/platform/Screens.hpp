#pragma once
#include <optional>
#include <vector>

#include "platform/ViewGeometry.hpp"

namespace quillory {

// The monitors of the display, in global coordinates. Main thread only.
class Screens {
 public:
  struct Screen {
    geo::Rect frame;
    geo::Rect visibleFrame;  // the frame less panels and docks (the work area)
    bool isMain = false;     // the primary monitor
  };
  virtual ~Screens() = default;
  virtual std::vector<Screen> screens() const = 0;
  // How many units of these frames (the toolkit's pixels, which the overlays and the pointer
  // share) make one point of the window listings, clicks and sidecars. On X11: Xft.dpi / 96
  // over the toolkit's own window scale, as it is now; 1 on a desktop that scales neither.
  virtual double pixelsPerPoint() const = 0;

  // The primary monitor, else the first one; nothing without monitors.
  std::optional<Screen> mainScreen() const {
    auto all = screens();
    for (auto& s : all)
      if (s.isMain) return s;
    if (!all.empty()) return all.front();
    return std::nullopt;
  }
  // The union of every monitor's frame; nothing without monitors.
  std::optional<geo::Rect> unionFrame() const {
    auto all = screens();
    if (all.empty()) return std::nullopt;
    geo::Rect u = all.front().frame;
    for (auto& s : all) u = u.united(s.frame);
    return u;
  }
};

}  // namespace quillory
