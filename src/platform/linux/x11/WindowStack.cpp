#include "platform/linux/x11/WindowStack.hpp"

#include <algorithm>

namespace quillory::lnx {

WindowStack::WindowStack(X11Connection& conn) : conn_(conn) {
  // Select first, then read: a change between the two arrives as an event and is applied
  // on top of what was read (every handler below is idempotent).
  XSelectInput(conn.display(), conn.root(), SubstructureNotifyMask);
  for (const auto& t : listTopLevels(conn)) {
    Entry e;
    e.window = t.window;
    e.rect = t.rect;
    e.viewable = t.viewable;
    e.overrideRedirect = t.overrideRedirect;
    XWindowAttributes a{};
    X11Trap trap(conn);
    if (XGetWindowAttributes(conn.display(), t.window, &a) && !trap.replyFailed()) e.border = a.border_width;
    entries_.push_back(e);
  }
}

WindowStack::Entry* WindowStack::find(Window w) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [w](const Entry& e) { return e.window == w; });
  return it == entries_.end() ? nullptr : &*it;
}

void WindowStack::placeAbove(std::size_t index, Window above) {
  Entry e = entries_[index];
  entries_.erase(entries_.begin() + static_cast<long>(index));
  std::size_t at = 0;  // None: the bottom
  if (above != None) {
    auto it =
        std::find_if(entries_.begin(), entries_.end(), [above](const Entry& x) { return x.window == above; });
    at = it == entries_.end() ? entries_.size() : static_cast<std::size_t>(it - entries_.begin()) + 1;
  }
  entries_.insert(entries_.begin() + static_cast<long>(at), e);
}

bool WindowStack::handle(const XEvent& ev) {
  Window root = conn_.root();
  switch (ev.type) {
    case CreateNotify: {
      const auto& c = ev.xcreatewindow;
      if (c.parent != root || find(c.window)) return false;
      Entry e;
      e.window = c.window;
      e.border = c.border_width;
      e.rect = {c.x, c.y, c.width + 2 * c.border_width, c.height + 2 * c.border_width};
      e.overrideRedirect = c.override_redirect;
      entries_.push_back(e);  // new windows start on top, unmapped
      return false;
    }
    case DestroyNotify: {
      const auto& d = ev.xdestroywindow;
      auto it = std::find_if(entries_.begin(), entries_.end(),
                             [&](const Entry& e) { return e.window == d.window; });
      if (it == entries_.end()) return false;
      bool wasVisible = it->viewable;
      entries_.erase(it);
      return wasVisible;
    }
    case MapNotify: {
      Entry* e = find(ev.xmap.window);
      if (!e) return false;
      e->viewable = true;
      e->overrideRedirect = ev.xmap.override_redirect;
      e->pixmapStale = true;
      return true;
    }
    case UnmapNotify: {
      Entry* e = find(ev.xunmap.window);
      if (!e || ev.xunmap.event != root) return false;
      bool was = e->viewable;
      e->viewable = false;
      e->pixmapStale = true;
      return was;
    }
    case ConfigureNotify: {
      const auto& c = ev.xconfigure;
      if (c.event != root) return false;
      Entry* e = find(c.window);
      if (!e) return false;
      PixelRect r{c.x, c.y, c.width + 2 * c.border_width, c.height + 2 * c.border_width};
      if (r.width != e->rect.width || r.height != e->rect.height) e->pixmapStale = true;
      e->rect = r;
      e->border = c.border_width;
      e->overrideRedirect = c.override_redirect;
      bool visible = e->viewable;
      placeAbove(static_cast<std::size_t>(e - entries_.data()), c.above);
      return visible;
    }
    case ReparentNotify: {
      const auto& r = ev.xreparent;
      if (r.parent == root) {
        if (find(r.window)) return false;
        Entry e;
        e.window = r.window;
        XWindowAttributes a{};
        X11Trap trap(conn_);
        if (XGetWindowAttributes(conn_.display(), r.window, &a) && !trap.replyFailed()) {
          e.border = a.border_width;
          e.rect = {a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width};
          e.viewable = a.map_state == IsViewable;
          e.overrideRedirect = a.override_redirect;
        }
        entries_.push_back(e);
        return e.viewable;
      }
      auto it = std::find_if(entries_.begin(), entries_.end(),
                             [&](const Entry& e) { return e.window == r.window; });
      if (it == entries_.end()) return false;
      bool wasVisible = it->viewable;
      entries_.erase(it);
      return wasVisible;
    }
    case CirculateNotify: {
      const auto& c = ev.xcirculate;
      Entry* e = find(c.window);
      if (!e) return false;
      std::size_t i = static_cast<std::size_t>(e - entries_.data());
      Entry moved = *e;
      entries_.erase(entries_.begin() + static_cast<long>(i));
      if (c.place == PlaceOnTop)
        entries_.push_back(moved);
      else
        entries_.insert(entries_.begin(), moved);
      return moved.viewable;
    }
    default:
      return false;
  }
}

}  // namespace quillory::lnx
