#include "platform/linux/x11/DesktopBackdrop.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xfixes.h>

#include <string>

namespace quillory::lnx {

bool compositingManagerRuns(X11Connection& conn) {
  Display* dpy = conn.display();
  std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(dpy));
  return XGetSelectionOwner(dpy, conn.atom(selection.c_str())) != None;
}

DesktopBackdrop::~DesktopBackdrop() {
  if (rootCopy_ && !conn_.broken()) XFreePixmap(conn_.display(), rootCopy_);
}

void DesktopBackdrop::takeRootBackground() {
  if (rootCopy_ || conn_.broken() || compositingManagerRuns(conn_)) return;
  Display* dpy = conn_.display();
  const int screen = DefaultScreen(dpy);
  const unsigned width = DisplayWidth(dpy, screen), height = DisplayHeight(dpy, screen);
  X11Trap trap(conn_);
  // Override-redirect keeps the window manager out; manual redirection keeps the window off
  // the screen (nobody composites it) while the server paints the root's background,
  // which it inherits, into its pixmap when it is mapped.
  XSetWindowAttributes attributes{};
  attributes.background_pixmap = ParentRelative;
  attributes.override_redirect = True;
  Window window = XCreateWindow(dpy, conn_.root(), 0, 0, width, height, 0, CopyFromParent, InputOutput,
                                CopyFromParent, CWBackPixmap | CWOverrideRedirect, &attributes);
  XCompositeRedirectWindow(dpy, window, CompositeRedirectManual);
  XMapWindow(dpy, window);
  Pixmap named = XCompositeNameWindowPixmap(dpy, window);
  Pixmap copy = XCreatePixmap(dpy, conn_.root(), width, height, DefaultDepth(dpy, screen));
  GC gc = XCreateGC(dpy, copy, 0, nullptr);
  XCopyArea(dpy, named, copy, gc, 0, 0, width, height, 0, 0);
  XFreeGC(dpy, gc);
  XFreePixmap(dpy, named);
  XDestroyWindow(dpy, window);
  if (int code = trap.sync(); code != 0) {
    // A compositing manager that started meanwhile owns the redirection: it paints the
    // desktop, and colour() reads that.
    if (code > 0) {
      X11Trap cleanup(conn_);
      XFreePixmap(dpy, copy);
      cleanup.sync();
    }
    return;
  }
  rootCopy_ = copy;
}

Pixmap DesktopBackdrop::announced() {
  // Where desktop tools announce the pixmap they set as the root's background.
  for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"}) {
    Atom actual = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    X11Trap trap(conn_);
    Pixmap found = None;
    if (XGetWindowProperty(conn_.display(), conn_.root(), conn_.atom(name), 0, 1, False, XA_PIXMAP, &actual,
                           &format, &n, &after, &data) == Success &&
        data && actual == XA_PIXMAP && format == 32 && n == 1)
      found = static_cast<Pixmap>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    if (found) return found;
  }
  return None;
}

Pixmap DesktopBackdrop::pixmap() {
  if (Pixmap wallpaper = announced()) return wallpaper;
  if (compositingManagerRuns(conn_)) return None;
  return rootCopy_;
}

std::optional<std::uint32_t> DesktopBackdrop::colour(const std::vector<PixelRect>& covering) {
  if (conn_.broken()) return sampled_;
  Display* dpy = conn_.display();
  const int screen = DefaultScreen(dpy);
  XRectangle all{0, 0, static_cast<unsigned short>(DisplayWidth(dpy, screen)),
                 static_cast<unsigned short>(DisplayHeight(dpy, screen))};
  XserverRegion desktop = XFixesCreateRegion(dpy, &all, 1);
  for (const PixelRect& r : covering) {
    XRectangle xr{static_cast<short>(r.x), static_cast<short>(r.y), static_cast<unsigned short>(r.width),
                  static_cast<unsigned short>(r.height)};
    XserverRegion one = XFixesCreateRegion(dpy, &xr, 1);
    XFixesSubtractRegion(dpy, desktop, desktop, one);
    XFixesDestroyRegion(dpy, one);
  }
  int count = 0;
  XRectangle* rects = XFixesFetchRegion(dpy, desktop, &count);
  XFixesDestroyRegion(dpy, desktop);
  if (rects && count > 0) {
    X11Trap trap(conn_);
    // The compositing manager's fill is one colour (it tiles the wallpaper when there is
    // one, and then pixmap() has it): one pixel tells it.
    if (XImage* image = XGetImage(dpy, conn_.root(), rects[0].x, rects[0].y, 1, 1, AllPlanes, ZPixmap)) {
      sampled_ = 0xFF000000u | (static_cast<std::uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFFu);
      XDestroyImage(image);
    }
  }
  if (rects) XFree(rects);
  return sampled_;
}

}  // namespace quillory::lnx
