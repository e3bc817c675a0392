#pragma once
#include <X11/Xlib.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/linux/x11/X11Connection.hpp"

// Reading the window tree and the window manager's lists. Every function runs on the
// thread that owns the connection and tolerates windows that vanish meanwhile (their
// requests fail inside a trap and they are left out).
namespace quillory::lnx {

// A top-level window carrying this property (any type, any value) is never part of a
// recording, whichever process records: the overlays mark themselves with it.
inline constexpr const char* notShareableProperty = "_QUILLORY_NOT_SHAREABLE";
// Whether the window carries the property now.
bool hasProperty(X11Connection& conn, Window window, const char* property);

struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
  PixelRect intersected(const PixelRect& o) const;
  bool operator==(const PixelRect&) const = default;
};

// A window that the window manager manages, as users see it.
struct ClientWindow {
  Window client = 0;    // the application's own window: its number
  Window frame = 0;     // the ancestor that is a child of the root (the WM frame, or the client)
  PixelRect frameRect;  // root coordinates, title bar and border included
  // What a person sees as the window: frameRect less the shadow a client-side-decorated
  // window draws around itself (withoutClientShadow).
  PixelRect visibleRect;
  bool viewable = false;
  int layer = 0;  // 0: ordinary windows (normal, dialog, utility, or no type)
  std::string title;
  std::string wmInstance, wmClass;
  std::string gtkApplicationId;
  std::optional<pid_t> pid;
};

// One child of the root, in stacking order: what the compositor draws.
struct TopLevel {
  Window window = 0;
  PixelRect rect;  // root coordinates, border included
  bool viewable = false;
  bool overrideRedirect = false;
  int depth = 24;
};

// Managed windows, bottom to top, from _NET_CLIENT_LIST_STACKING (the root's children
// carrying WM_STATE when no window manager publishes it).
std::vector<ClientWindow> listClientWindows(X11Connection& conn, bool viewableOnly);
// The root's children, bottom to top.
std::vector<TopLevel> listTopLevels(X11Connection& conn);
// The managed window inside a top-level (the top-level itself when it carries WM_STATE or
// is override-redirect); 0 when none.
Window clientOf(X11Connection& conn, Window topLevel);
// The child of the root that holds `window` (the window itself for a top-level); 0 when
// the window is gone.
Window topLevelOf(X11Connection& conn, Window window);
// The process that created `window`, from X-Resource; _NET_WM_PID when the server cannot
// tell (a client on another host).
std::optional<pid_t> windowPid(X11Connection& conn, Window window);
// _NET_WM_NAME, else WM_NAME; empty when neither is set.
std::string windowTitle(X11Connection& conn, Window window);
// The layer the window lives in, from _NET_WM_WINDOW_TYPE (0 = ordinary).
int windowLayer(X11Connection& conn, Window window);
// The layer windowLayer() gives a desktop (_NET_WM_WINDOW_TYPE_DESKTOP).
inline constexpr int desktopLayer = -2147483623;
// A client-side-decorated window (GTK's, with a compositing manager) draws its shadow
// inside its own window and says how wide it is in _GTK_FRAME_EXTENTS (left, right, top,
// bottom). `rect`, the rectangle of the client's top-level (the same as the client's, as
// window managers leave such windows undecorated), less those margins; `rect` itself when
// the client sets none or they would leave nothing.
PixelRect withoutClientShadow(X11Connection& conn, Window client, const PixelRect& rect);
// _NET_WM_WINDOW_OPACITY as 0...1; nothing when the window sets none.
std::optional<double> windowOpacity(X11Connection& conn, Window window);

}  // namespace quillory::lnx
