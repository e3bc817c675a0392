#include "platform/linux/x11/WindowOpacities.hpp"

#include <X11/extensions/Xfixes.h>

#include <string>

namespace quillory::lnx {

WindowOpacities::WindowOpacities(X11Connection& conn, int fixesEventBase)
    : conn_(conn), fixesEventBase_(fixesEventBase), opacity_(conn.atom("_NET_WM_WINDOW_OPACITY")) {
  Display* dpy = conn.display();
  selection_ = conn.atom(("_NET_WM_CM_S" + std::to_string(DefaultScreen(dpy))).c_str());
  // Watch first, then read: a manager that starts in between is reported as well.
  XFixesSelectSelectionInput(dpy, conn.root(), selection_,
                             XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  compositing_ = XGetSelectionOwner(dpy, selection_) != None;
}

WindowOpacities::Known& WindowOpacities::known(Window topLevel) {
  if (auto it = known_.find(topLevel); it != known_.end()) return it->second;
  Known& k = known_[topLevel];
  // Selected before reading, so no change slips between. Nothing else on this connection
  // selects input on top-levels or their clients, so the mask replaces nothing.
  X11Trap trap(conn_);
  XSelectInput(conn_.display(), topLevel, PropertyChangeMask);
  k.own = windowOpacity(conn_, topLevel);
  k.client = clientOf(conn_, topLevel);
  if (k.client && k.client != topLevel) {
    XSelectInput(conn_.display(), k.client, PropertyChangeMask);
    k.clients = windowOpacity(conn_, k.client);
  } else {
    k.client = 0;
  }
  trap.sync();  // a window gone meanwhile reads as opaque until it is forgotten
  return k;
}

double WindowOpacities::of(Window topLevel) {
  if (!compositing_) return 1.0;
  const Known& k = known(topLevel);
  return k.own.value_or(k.clients.value_or(1.0));
}

std::optional<WindowOpacities::Change> WindowOpacities::handle(const XEvent& event) {
  if (event.type == fixesEventBase_ + XFixesSelectionNotify) {
    const auto& s = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
    if (s.selection != selection_) return std::nullopt;
    bool now = s.subtype == XFixesSetSelectionOwnerNotify && s.owner != None;
    if (now == compositing_) return Change{};
    compositing_ = now;
    return Change{.compositing = true};
  }
  if (event.type != PropertyNotify || event.xproperty.atom != opacity_) return std::nullopt;
  const Window w = event.xproperty.window;
  for (auto& [topLevel, k] : known_) {
    if (w != topLevel && w != k.client) continue;
    auto value = event.xproperty.state == PropertyDelete ? std::nullopt : windowOpacity(conn_, w);
    (w == topLevel ? k.own : k.clients) = value;
    return Change{.topLevel = topLevel};
  }
  return Change{};
}

void WindowOpacities::forget(Window topLevel) { known_.erase(topLevel); }

}  // namespace quillory::lnx
