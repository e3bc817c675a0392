/*
 * Names the window the window manager marks active and the application behind a window, from X
 * properties. applicationOf collects the window's pid, its WM_CLASS instance and class, and its
 * _GTK_APPLICATION_ID, and resolveWindowIdentity turns them into an id and a name. Each X read is
 * made while an X11Trap is held.
 */
#include "platform/linux/x11/AppIdentity.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <string>

#include "platform/linux/x11/DesktopEntries.hpp"
#include "platform/linux/x11/WindowTree.hpp"

namespace quillory::lnx {

namespace {

std::string gtkApplicationId(X11Connection& conn, Window w) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  X11Trap trap(conn);
  // Reads at most 1024 longs; for format 8 the returned count is in bytes, so it becomes the
  // string's length. A failed read, an absent property or another format gives an empty id.
  if (XGetWindowProperty(conn.display(), w, conn.atom("_GTK_APPLICATION_ID"), 0, 1024, False,
                         conn.atom("UTF8_STRING"), &type, &format, &count, &after, &data) != Success)
    return {};
  std::string id = data && format == 8 ? std::string(reinterpret_cast<char*>(data), count) : std::string();
  if (data) XFree(data);
  return id;
}

}  // namespace

std::optional<Window> activeWindow(X11Connection& conn) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  X11Trap trap(conn);
  // Only the first long is asked for: the property holds one window.
  if (XGetWindowProperty(conn.display(), conn.root(), conn.atom("_NET_ACTIVE_WINDOW"), 0, 1, False, XA_WINDOW,
                         &type, &format, &count, &after, &data) != Success)
    return std::nullopt;
  std::optional<Window> w;
  // Format-32 data arrives as longs.
  if (data && format == 32 && count == 1) w = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
  if (data) XFree(data);
  // None stands for no active window.
  if (w && *w == None) return std::nullopt;
  return w;
}

std::optional<Workspace::RunningApplication> applicationOf(X11Connection& conn, Window client) {
  auto pid = windowPid(conn, client);
  std::string instance, className;
  XClassHint hint{nullptr, nullptr};
  {
    X11Trap trap(conn);
    if (XGetClassHint(conn.display(), client, &hint)) {
      if (hint.res_name) instance = hint.res_name;
      if (hint.res_class) className = hint.res_class;
    }
  }
  // The hint starts out null, so these frees are right whether or not XGetClassHint succeeded.
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  const std::string appId = gtkApplicationId(conn, client);

  auto identity = resolveWindowIdentity(pid, appId, instance, className);
  // Fields left unknown keep their defaults, and a value is returned even when nothing was found.
  Workspace::RunningApplication app;
  app.processIdentifier = pid.value_or(0);
  if (!identity.id.empty()) app.bundleIdentifier = identity.id;
  if (!identity.name.empty()) app.localizedName = identity.name;
  return app;
}

}  // namespace quillory::lnx
