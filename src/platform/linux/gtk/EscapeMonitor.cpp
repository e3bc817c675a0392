#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include "platform/linux/gtk/GtkOverlays.hpp"

namespace quillory::lnx {

namespace {

// Watches raw key presses on the root through a connection of its own. Raw events reach
// every client that selects them, whichever window has the focus, and also come from
// synthetic input (XTest); they cannot be swallowed, so Esc also reaches the focused window.
class RawEscapeMonitor final : public KeyMonitor {
 public:
  static std::unique_ptr<RawEscapeMonitor> open(std::function<void()> onEscape) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return nullptr;
    int opcode = 0, event = 0, error = 0, major = 2, minor = 2;
    if (!XQueryExtension(dpy, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(dpy, &major, &minor) != Success) {
      XCloseDisplay(dpy);
      return nullptr;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1);
    XFlush(dpy);
    return std::unique_ptr<RawEscapeMonitor>(new RawEscapeMonitor(dpy, opcode, std::move(onEscape)));
  }

  ~RawEscapeMonitor() override {
    g_source_remove(source_);
    XCloseDisplay(dpy_);
  }

 private:
  RawEscapeMonitor(Display* dpy, int opcode, std::function<void()> onEscape)
      : dpy_(dpy),
        opcode_(opcode),
        escape_(XKeysymToKeycode(dpy, XK_Escape)),
        onEscape_(std::move(onEscape)) {
    source_ = g_unix_fd_add(ConnectionNumber(dpy), G_IO_IN, &RawEscapeMonitor::readable, this);
  }

  static gboolean readable(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<RawEscapeMonitor*>(data);
    bool escape = false;
    while (XPending(self->dpy_)) {
      XEvent ev;
      XNextEvent(self->dpy_, &ev);
      XGenericEventCookie* cookie = &ev.xcookie;
      if (cookie->type != GenericEvent || cookie->extension != self->opcode_) continue;
      if (!XGetEventData(self->dpy_, cookie)) continue;
      if (cookie->evtype == XI_RawKeyPress &&
          static_cast<KeyCode>(static_cast<XIRawEvent*>(cookie->data)->detail) == self->escape_)
        escape = true;
      XFreeEventData(self->dpy_, cookie);
    }
    // Called last: the callback may destroy this monitor.
    if (escape) {
      auto onEscape = self->onEscape_;
      onEscape();
    }
    return G_SOURCE_CONTINUE;
  }

  Display* dpy_;
  int opcode_;
  KeyCode escape_;
  std::function<void()> onEscape_;
  guint source_ = 0;
};

}  // namespace

std::unique_ptr<KeyMonitor> GtkOverlays::monitorEscape(std::function<void()> onEscape) {
  return RawEscapeMonitor::open(std::move(onEscape));
}

}  // namespace quillory::lnx
