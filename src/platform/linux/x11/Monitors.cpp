#include "platform/linux/x11/Monitors.hpp"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <string>

namespace quillory::lnx {
namespace {

std::uint32_t monitorID(const XRRMonitorInfo& m) {
  if (m.noutput > 0) return static_cast<std::uint32_t>(m.outputs[0]);
  return 0x80000000u | static_cast<std::uint32_t>(m.name);
}

}  // namespace

std::vector<RandrMonitor> listMonitors(X11Connection& conn) {
  Display* dpy = conn.display();
  std::vector<RandrMonitor> out;
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (XRRQueryExtension(dpy, &eventBase, &errorBase) && XRRQueryVersion(dpy, &major, &minor) &&
      (major > 1 || (major == 1 && minor >= 5))) {
    int count = 0;
    X11Trap trap(conn);
    XRRMonitorInfo* monitors = XRRGetMonitors(dpy, conn.root(), True, &count);
    if (monitors && !trap.replyFailed()) {
      for (int i = 0; i < count; ++i) {
        const auto& m = monitors[i];
        if (m.width <= 0 || m.height <= 0) continue;
        out.push_back({monitorID(m), {m.x, m.y, m.width, m.height}, m.primary != 0});
      }
    }
    if (monitors) XRRFreeMonitors(monitors);
  }
  if (out.empty()) {
    int screen = DefaultScreen(dpy);
    out.push_back({1, {0, 0, DisplayWidth(dpy, screen), DisplayHeight(dpy, screen)}, true});
  }
  return out;
}

std::uint32_t mainMonitorID(const std::vector<RandrMonitor>& monitors) {
  for (const auto& m : monitors)
    if (m.primary) return m.outputID;
  return monitors.empty() ? 0 : monitors.front().outputID;
}

double xftScale(X11Connection& conn) {
  // The root's RESOURCE_MANAGER as it is now: Xlib's XResourceManagerString keeps the copy
  // made when the connection opened, and connections opened before and after an
  // `xrdb -merge` would then disagree on where a point is.
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  X11Trap trap(conn);
  const int status = XGetWindowProperty(conn.display(), conn.root(), XA_RESOURCE_MANAGER, 0, 1 << 20, False,
                                        XA_STRING, &type, &format, &count, &after, &data);
  std::string all;
  if (status == Success && !trap.replyFailed() && data && format == 8)
    all.assign(reinterpret_cast<const char*>(data), count);
  if (data) XFree(data);
  // Lines "Xft.dpi:\t144"; only this one key matters, so no resource database.
  std::size_t at = 0;
  while ((at = all.find("Xft.dpi:", at)) != std::string::npos) {
    if (at == 0 || all[at - 1] == '\n') {
      double dpi = std::strtod(all.c_str() + at + 8, nullptr);
      if (dpi > 0) return dpi / 96.0;
      break;
    }
    at += 8;
  }
  return 1.0;
}

}  // namespace quillory::lnx
