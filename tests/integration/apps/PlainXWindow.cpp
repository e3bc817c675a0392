// quillory-plain-x-window: a window drawn with plain Xlib, from a process that never joins
// the accessibility bus, as many X clients do. Its class is "Plain Window" (instance
// "quillory-plain-window"), its title "Plain Window".
//
//   quillory-plain-x-window [--at X Y]
//
// Prints "widget window X Y W H" (the client area in root coordinates) and "ready" once
// the window shows, then waits until it is killed.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  int x = 100, y = 100;
  for (int i = 1; i + 2 < argc; ++i)
    if (std::string(argv[i]) == "--at") x = std::atoi(argv[i + 1]), y = std::atoi(argv[i + 2]);
  const unsigned w = 300, h = 200;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return 2;
  Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), x, y, w, h, 0, 0, 0x336699);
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
  for (XEvent ev;;) {
    XNextEvent(dpy, &ev);
    if (ev.type == Expose) break;
  }
  int rx = 0, ry = 0;
  Window child = 0;
  XTranslateCoordinates(dpy, win, DefaultRootWindow(dpy), 0, 0, &rx, &ry, &child);
  std::printf("widget window %d %d %u %u\nready\n", rx, ry, w, h);
  std::fflush(stdout);
  for (XEvent ev;;) XNextEvent(dpy, &ev);
}
