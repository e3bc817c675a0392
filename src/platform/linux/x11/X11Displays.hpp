#pragma once
#include <cstdint>
#include <vector>

#include "platform/linux/x11/X11Windows.hpp"

namespace quillory::lnx {

// A monitor as XRandR reports it.
struct XMonitor {
  std::uint32_t outputID = 0;  // its first RandR output: stable while the session lasts
  XRect rect;                  // root pixels
  bool primary = false;
};

// The active monitors, in the server's order; the whole screen as one monitor (id 1) when
// the server has no RandR 1.5. Owner thread of the connection.
std::vector<XMonitor> listMonitors(XConnection& conn);
// The primary monitor's output, else the first monitor's; 0 without monitors.
std::uint32_t mainMonitorID(const std::vector<XMonitor>& monitors);
// Pixels per point: Xft.dpi / 96 from the root's resources as they are now (one round
// trip), 1.0 when unset or unreadable.
double xftScale(XConnection& conn);

}  // namespace quillory::lnx
