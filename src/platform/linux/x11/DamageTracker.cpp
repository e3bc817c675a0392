/*
 * Follows drawing into captured windows with one XDamage object each. track() starts a window as
 * damaged whole, handle() marks it damaged again on DamageNotify, and the header's collect()
 * subtracts each damaged window's region through scratch_. pending_ tells whether anything waits
 * to be collected.
 */
#include "platform/linux/x11/DamageTracker.hpp"

namespace quillory::lnx {

DamageTracker::DamageTracker(X11Connection& conn, int eventBase)
    : conn_(conn),
      dpy_(conn.display()),
      eventBase_(eventBase),
      scratch_(XFixesCreateRegion(dpy_, nullptr, 0)) {}

DamageTracker::~DamageTracker() {
  if (conn_.broken()) return;
  // sync() makes the expected errors arrive while the trap still holds them.
  X11Trap trap(conn_);  // windows destroyed meanwhile took their damage objects with them
  for (auto& [w, s] : windows_) XDamageDestroy(dpy_, s.damage);
  XFixesDestroyRegion(dpy_, scratch_);
  trap.sync();
}

void DamageTracker::track(Window window) {
  if (windows_.count(window)) return;
  State s;
  // Reports once when damage turns non-empty, then stays silent until collect() subtracts it.
  s.damage = XDamageCreate(dpy_, window, XDamageReportNonEmpty);
  windows_.emplace(window, s);
  pending_ = true;
}

void DamageTracker::untrack(Window window) {
  auto it = windows_.find(window);
  if (it == windows_.end()) return;
  // A destroyed window's damage object is already gone: the error is expected.
  X11Trap trap(conn_);
  XDamageDestroy(dpy_, it->second.damage);
  windows_.erase(it);
}

bool DamageTracker::handle(const XEvent& event) {
  if (event.type != eventBase_ + XDamageNotify) return false;
  const auto& d = reinterpret_cast<const XDamageNotifyEvent&>(event);
  auto it = windows_.find(d.drawable);
  if (it != windows_.end()) {
    it->second.damaged = true;
    pending_ = true;
  }
  // A notify for an untracked drawable is still consumed, though nothing is marked.
  return true;
}

}  // namespace quillory::lnx
