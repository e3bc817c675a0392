#pragma once
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include <unordered_map>

#include "platform/linux/x11/WindowTree.hpp"

namespace quillory::lnx {

// Which parts of the captured windows were drawn since the last frame (XDamage, one
// object per window, reporting once when its damage turns non-empty). Capture thread only.
class DamageTracker {
 public:
  // `eventBase`: the DAMAGE extension's first event code on this connection.
  DamageTracker(X11Connection& conn, int eventBase);
  ~DamageTracker();
  DamageTracker(const DamageTracker&) = delete;
  DamageTracker& operator=(const DamageTracker&) = delete;

  // Starts or stops following a window. A window that starts counts as damaged whole.
  void track(Window window);
  void untrack(Window window);
  bool tracking(Window window) const { return windows_.count(window) != 0; }

  // Takes a DamageNotify of ours; false for any other event.
  bool handle(const XEvent& event);
  bool anyDamage() const { return pending_; }

  // Moves what was drawn into `into` (root coordinates), given where each window is now
  // (outer rectangle and border width); clears it. A window without a position is ignored.
  template <class Position>
  void collect(XserverRegion into, Position&& positionOf) {
    for (auto& [w, s] : windows_) {
      if (!s.damaged) continue;
      s.damaged = false;
      PixelRect rect;
      int border = 0;
      bool known = positionOf(w, rect, border);
      XDamageSubtract(dpy_, s.damage, None, scratch_);
      if (!known) continue;
      XFixesTranslateRegion(dpy_, scratch_, rect.x + border, rect.y + border);
      XFixesUnionRegion(dpy_, into, into, scratch_);
    }
    pending_ = false;
  }

 private:
  struct State {
    Damage damage = None;
    bool damaged = true;
  };
  X11Connection& conn_;
  Display* dpy_;
  int eventBase_;
  XserverRegion scratch_;
  std::unordered_map<Window, State> windows_;
  bool pending_ = true;
};

}  // namespace quillory::lnx
