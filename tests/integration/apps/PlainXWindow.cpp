// quillory-plain-x-window: a window drawn with plain Xlib, from a process that never joins
// the accessibility bus, as many X clients do. Its class is "Plain Window" (instance
// "quillory-plain-window"), its title "Plain Window".
//
//   quillory-plain-x-window [--at X Y] [--shadow N]
//
// With --shadow it decorates itself as GTK's client-side-decorated windows do under a
// compositing manager: no frame from the window manager, an N pixel dark margin drawn
// around its blue inside, and that margin in _GTK_FRAME_EXTENTS.
//
// Prints "widget window X Y W H" (the client area in root coordinates) and "ready" once
// the window shows, then waits until it is killed.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  int x = 100, y = 100;
  long shadow = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--at" && i + 2 < argc)
      x = std::atoi(argv[i + 1]), y = std::atoi(argv[i + 2]);
    if (std::string(argv[i]) == "--shadow" && i + 1 < argc) shadow = std::atol(argv[i + 1]);
  }
  const unsigned w = 300, h = 200;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return 2;
  Window win =
      XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), x, y, w, h, 0, 0, shadow ? 0x202020 : 0x336699);
  if (shadow) {
    long extents[4] = {shadow, shadow, shadow, shadow};  // left, right, top, bottom
    XChangeProperty(dpy, win, XInternAtom(dpy, "_GTK_FRAME_EXTENTS", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(extents), 4);
    long motif[5] = {2, 0, 0, 0, 0};  // flags: decorations; decorations: none
    Atom hints = XInternAtom(dpy, "_MOTIF_WM_HINTS", False);
    XChangeProperty(dpy, win, hints, hints, 32, PropModeReplace, reinterpret_cast<unsigned char*>(motif), 5);
  }
  XSizeHints hints{};
  hints.flags = USPosition | USSize;
  hints.x = x, hints.y = y, hints.width = static_cast<int>(w), hints.height = static_cast<int>(h);
  XSetWMNormalHints(dpy, win, &hints);
  char instance[] = "quillory-plain-window";
  char className[] = "Plain Window";
  XClassHint classHint{instance, className};
  XSetClassHint(dpy, win, &classHint);
  XStoreName(dpy, win, "Plain Window");
  XSelectInput(dpy, win, ExposureMask);
  XMapWindow(dpy, win);
  GC gc = XCreateGC(dpy, win, 0, nullptr);
  XSetForeground(dpy, gc, 0x336699);
  for (XEvent ev;;) {
    XNextEvent(dpy, &ev);
    if (ev.type != Expose) continue;
    if (shadow) XFillRectangle(dpy, win, gc, shadow, shadow, w - 2 * shadow, h - 2 * shadow);
    break;
  }
  int rx = 0, ry = 0;
  Window child = 0;
  XTranslateCoordinates(dpy, win, DefaultRootWindow(dpy), 0, 0, &rx, &ry, &child);
  std::printf("widget window %d %d %u %u\nready\n", rx, ry, w, h);
  std::fflush(stdout);
  for (XEvent ev;;) {
    XNextEvent(dpy, &ev);
    if (ev.type == Expose && shadow)
      XFillRectangle(dpy, win, gc, shadow, shadow, w - 2 * shadow, h - 2 * shadow);
  }
}
