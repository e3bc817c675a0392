#pragma once
#include <cstdint>
#include <vector>

#include "platform/linux/x11/WindowTree.hpp"

namespace quillory::lnx {

// A monitor as XRandR reports it.
struct RandrMonitor {
  // Its first RandR output; for a monitor without outputs (`xrandr --setmonitor NAME
  // GEOMETRY none`: a part of one large screen) its name atom with the top bit set, which
  // no X resource id has (they have 29 bits). Stable while the session lasts.
  std::uint32_t outputID = 0;
  PixelRect rect;  // root pixels
  bool primary = false;
};

// The active monitors, monitors without outputs included, in the server's order; the
// whole screen as one monitor (id 1) when the server has no RandR 1.5. Owner thread of the
// connection.
std::vector<RandrMonitor> listMonitors(X11Connection& conn);
// The primary monitor's id, else the first monitor's; 0 without monitors.
std::uint32_t mainMonitorID(const std::vector<RandrMonitor>& monitors);
// Pixels per point: Xft.dpi / 96 from the root's resources as they are now (one round
// trip), 1.0 when unset or unreadable.
double xftScale(X11Connection& conn);

}  // namespace quillory::lnx
