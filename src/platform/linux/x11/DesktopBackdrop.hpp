#pragma once
#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/linux/x11/WindowTree.hpp"

namespace quillory::lnx {

// What the screen shows where no window is, for the parts of a recording that lie under
// windows left out of it (this process's own) or that are composed rather than read from
// the screen. X tells no client a window's background, and desktops set it in three ways
// that need three answers:
//   - a tool that announces its wallpaper pixmap on the root (hsetroot, feh): that pixmap;
//   - a plain root background (xsetroot): the server paints it into a window of ours that
//     inherits the root's background and is redirected off screen, whose pixmap we copy;
//   - a compositing manager paints the desktop itself (its own fill when no wallpaper is
//     announced): what it painted where the screen shows the desktop.
// Capture thread only.
class DesktopBackdrop {
 public:
  explicit DesktopBackdrop(X11Connection& conn) : conn_(conn) {}
  ~DesktopBackdrop();
  DesktopBackdrop(const DesktopBackdrop&) = delete;
  DesktopBackdrop& operator=(const DesktopBackdrop&) = delete;

  // Copies the root's own background, while no compositing manager runs. Call before any
  // window events are selected: the helper window lives only within this call.
  void takeRootBackground();

  // The wallpaper a desktop tool announced, else the copy of the root's background (when
  // no compositing manager paints the desktop over it); None: use colour().
  Pixmap pixmap();
  // The compositing manager's desktop, sampled from the screen at a point outside every
  // viewable top-level in `covering` (root coordinates); the last sample when no such
  // point exists; nothing before any sample.
  std::optional<std::uint32_t> colour(const std::vector<PixelRect>& covering);

 private:
  Pixmap announced();
  X11Connection& conn_;
  Pixmap rootCopy_ = None;
  std::optional<std::uint32_t> sampled_;
};

// Whether a compositing manager runs on the default screen (it owns _NET_WM_CM_Sn).
bool compositingManagerRuns(X11Connection& conn);

}  // namespace quillory::lnx
