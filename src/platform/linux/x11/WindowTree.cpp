#include "platform/linux/x11/WindowTree.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>

#include <algorithm>
#include <cstring>

namespace quillory::lnx {
namespace {

// Reads a property as raw items; empty when absent or of another format.
template <class T>
std::vector<T> readProperty(X11Connection& conn, Window w, Atom property, Atom type, int format) {
  Atom actualType = None;
  int actualFormat = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<T> out;
  X11Trap trap(conn);
  int rc = XGetWindowProperty(conn.display(), w, property, 0, 1 << 16, False, type, &actualType,
                              &actualFormat, &count, &after, &data);
  if (rc == Success && data && actualFormat == format && (type == AnyPropertyType || actualType == type)) {
    // Xlib hands 32-bit items as longs.
    if (format == 32) {
      auto* items = reinterpret_cast<unsigned long*>(data);
      for (unsigned long i = 0; i < count; ++i) out.push_back(static_cast<T>(items[i]));
    } else {
      auto* bytes = reinterpret_cast<const char*>(data);
      out.assign(bytes, bytes + count);
    }
  }
  if (data) XFree(data);
  return out;
}

std::string latin1ToUtf8(const std::string& in) {
  std::string out;
  for (unsigned char c : in) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace

bool hasProperty(X11Connection& conn, Window w, const char* property) {
  Atom actualType = None;
  int actualFormat = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  X11Trap trap(conn);
  XGetWindowProperty(conn.display(), w, conn.atom(property), 0, 0, False, AnyPropertyType, &actualType,
                     &actualFormat, &count, &after, &data);
  if (data) XFree(data);
  return !trap.replyFailed() && actualType != None;
}

namespace {

bool hasWmState(X11Connection& conn, Window w) { return hasProperty(conn, w, "WM_STATE"); }

Window findClientBelow(X11Connection& conn, Window w, int depth) {
  if (depth > 3) return 0;  // frames nest the client two or three levels deep at most
  Window rootRet = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  X11Trap trap(conn);
  Status ok = XQueryTree(conn.display(), w, &rootRet, &parent, &children, &n);
  std::vector<Window> kids;
  if (ok && children) kids.assign(children, children + n);
  if (children) XFree(children);
  if (trap.replyFailed()) return 0;
  for (auto it = kids.rbegin(); it != kids.rend(); ++it)
    if (hasWmState(conn, *it)) return *it;
  for (auto it = kids.rbegin(); it != kids.rend(); ++it)
    if (Window found = findClientBelow(conn, *it, depth + 1)) return found;
  return 0;
}

}  // namespace

PixelRect PixelRect::intersected(const PixelRect& o) const {
  int x0 = std::max(x, o.x), y0 = std::max(y, o.y);
  int x1 = std::min(x + width, o.x + o.width), y1 = std::min(y + height, o.y + o.height);
  if (x1 <= x0 || y1 <= y0) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

std::string windowTitle(X11Connection& conn, Window w) {
  auto utf8 = readProperty<char>(conn, w, conn.atom("_NET_WM_NAME"), conn.atom("UTF8_STRING"), 8);
  if (!utf8.empty()) return std::string(utf8.begin(), utf8.end());
  XTextProperty text{};
  X11Trap trap(conn);
  std::string title;
  if (XGetWMName(conn.display(), w, &text) && text.value && text.nitems > 0) {
    if (text.encoding == XA_STRING) {
      title = latin1ToUtf8(std::string(reinterpret_cast<char*>(text.value), text.nitems));
    } else {
      char** list = nullptr;
      int count = 0;
      if (Xutf8TextPropertyToTextList(conn.display(), &text, &list, &count) >= Success && list && count > 0)
        title = list[0];
      if (list) XFreeStringList(list);
    }
  }
  if (text.value) XFree(text.value);
  return title;
}

int windowLayer(X11Connection& conn, Window w) {
  auto types = readProperty<Atom>(conn, w, conn.atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32);
  if (types.empty()) return 0;
  Atom t = types.front();
  if (t == conn.atom("_NET_WM_WINDOW_TYPE_NORMAL") || t == conn.atom("_NET_WM_WINDOW_TYPE_DIALOG") ||
      t == conn.atom("_NET_WM_WINDOW_TYPE_UTILITY"))
    return 0;
  // The levels the recorder's logic was first written against: only "0 or not" matters.
  if (t == conn.atom("_NET_WM_WINDOW_TYPE_DESKTOP")) return desktopLayer;
  if (t == conn.atom("_NET_WM_WINDOW_TYPE_DOCK")) return 20;
  return 3;  // toolbars, menus, splash screens, notifications: floating above
}

std::optional<double> windowOpacity(X11Connection& conn, Window w) {
  auto opacity = readProperty<unsigned long>(conn, w, conn.atom("_NET_WM_WINDOW_OPACITY"), XA_CARDINAL, 32);
  if (opacity.empty()) return std::nullopt;
  // A CARDINAL of 32 bits: 0xFFFFFFFF is fully opaque.
  return static_cast<double>(opacity.front() & 0xFFFFFFFFul) / 4294967295.0;
}

std::optional<pid_t> windowPid(X11Connection& conn, Window w) {
  XResClientIdSpec clientSpec{w, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  std::optional<pid_t> pid;
  X11Trap trap(conn);
  if (XResQueryClientIds(conn.display(), 1, &clientSpec, &count, &values) == Success) {
    for (long i = 0; i < count; ++i)
      if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID) {
        pid_t p = XResGetClientPid(&values[i]);
        if (p > 0) pid = p;
      }
  }
  if (values) XResClientIdsDestroy(count, values);
  if (!pid) {
    auto net = readProperty<long>(conn, w, conn.atom("_NET_WM_PID"), XA_CARDINAL, 32);
    if (!net.empty() && net.front() > 0) pid = static_cast<pid_t>(net.front());
  }
  return pid;
}

Window topLevelOf(X11Connection& conn, Window w) {
  Window root = conn.root();
  for (int guard = 0; guard < 64 && w; ++guard) {
    Window rootRet = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    X11Trap trap(conn);
    Status ok = XQueryTree(conn.display(), w, &rootRet, &parent, &children, &n);
    if (children) XFree(children);
    if (!ok || trap.replyFailed()) return 0;
    if (parent == root) return w;
    w = parent;
  }
  return 0;
}

PixelRect withoutClientShadow(X11Connection& conn, Window client, const PixelRect& rect) {
  auto margins = readProperty<long>(conn, client, conn.atom("_GTK_FRAME_EXTENTS"), XA_CARDINAL, 32);
  if (margins.size() != 4) return rect;
  const long left = margins[0], right = margins[1], top = margins[2], bottom = margins[3];
  if (left < 0 || right < 0 || top < 0 || bottom < 0 || left + right >= rect.width ||
      top + bottom >= rect.height)
    return rect;
  return PixelRect{rect.x + static_cast<int>(left), rect.y + static_cast<int>(top),
                   rect.width - static_cast<int>(left + right), rect.height - static_cast<int>(top + bottom)};
}

Window clientOf(X11Connection& conn, Window topLevel) {
  XWindowAttributes attrs{};
  X11Trap trap(conn);
  Status ok = XGetWindowAttributes(conn.display(), topLevel, &attrs);
  if (!ok || trap.replyFailed()) return 0;
  if (attrs.override_redirect || hasWmState(conn, topLevel)) return topLevel;
  return findClientBelow(conn, topLevel, 0);
}

std::vector<TopLevel> listTopLevels(X11Connection& conn) {
  Window rootRet = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  std::vector<Window> kids;
  {
    X11Trap trap(conn);
    if (XQueryTree(conn.display(), conn.root(), &rootRet, &parent, &children, &n) && children)
      kids.assign(children, children + n);
    if (children) XFree(children);
  }
  std::vector<TopLevel> out;
  out.reserve(kids.size());
  for (Window w : kids) {
    XWindowAttributes a{};
    X11Trap trap(conn);
    Status ok = XGetWindowAttributes(conn.display(), w, &a);
    if (!ok || trap.replyFailed() || a.c_class == InputOnly) continue;
    out.push_back({w,
                   {a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width},
                   a.map_state == IsViewable,
                   a.override_redirect != 0,
                   a.depth});
  }
  return out;
}

std::vector<ClientWindow> listClientWindows(X11Connection& conn, bool viewableOnly) {
  std::vector<Window> clients =
      readProperty<Window>(conn, conn.root(), conn.atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW, 32);
  if (clients.empty()) {
    // No EWMH window manager: the managed windows are the top-levels with WM_STATE.
    for (const auto& t : listTopLevels(conn))
      if (!t.overrideRedirect && hasWmState(conn, t.window)) clients.push_back(t.window);
  }
  std::vector<ClientWindow> out;
  for (Window client : clients) {
    ClientWindow cw;
    cw.client = client;
    cw.frame = topLevelOf(conn, client);
    if (!cw.frame) continue;  // gone since the list was read
    XWindowAttributes frameAttrs{}, clientAttrs{};
    X11Trap trap(conn);
    XGetWindowAttributes(conn.display(), cw.frame, &frameAttrs);
    XGetWindowAttributes(conn.display(), client, &clientAttrs);
    if (trap.replyFailed()) continue;
    cw.viewable = clientAttrs.map_state == IsViewable && frameAttrs.map_state == IsViewable;
    if (viewableOnly && !cw.viewable) continue;
    cw.frameRect = {frameAttrs.x, frameAttrs.y, frameAttrs.width + 2 * frameAttrs.border_width,
                    frameAttrs.height + 2 * frameAttrs.border_width};
    cw.visibleRect = withoutClientShadow(conn, client, cw.frameRect);
    cw.layer = windowLayer(conn, client);
    cw.title = windowTitle(conn, client);
    XClassHint hint{};
    X11Trap classTrap(conn);
    if (XGetClassHint(conn.display(), client, &hint)) {
      if (hint.res_name) cw.wmInstance = hint.res_name;
      if (hint.res_class) cw.wmClass = hint.res_class;
    }
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    auto gtkId =
        readProperty<char>(conn, client, conn.atom("_GTK_APPLICATION_ID"), conn.atom("UTF8_STRING"), 8);
    cw.gtkApplicationId.assign(gtkId.begin(), gtkId.end());
    cw.pid = windowPid(conn, client);
    out.push_back(std::move(cw));
  }
  return out;
}

}  // namespace quillory::lnx
