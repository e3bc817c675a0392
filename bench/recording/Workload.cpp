// quillory-bench-workload MODE SECONDS: what the screen does while a recorder records it.
//   idle    nothing at all (the desktop stays as it is);
//   typing  a small region changes 10 times a second (a "character" appears, like typing);
//   motion  a full-screen window scrolls by 4 pixels every 1/60 s.
// Prints the number of screen updates it made when it ends (after SECONDS or SIGTERM), so
// the harness can tell how many frames a recorder could have captured.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

volatile sig_atomic_t stopRequested = 0;

Window makeWindow(Display* dpy, int x, int y, int w, int h, unsigned long background) {
  Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), x, y, w, h, 0, 0, background);
  XSizeHints hints{};
  hints.flags = USPosition | USSize;
  hints.x = x, hints.y = y, hints.width = w, hints.height = h;
  XSetWMNormalHints(dpy, win, &hints);
  XStoreName(dpy, win, "Quillory benchmark workload");
  XMapWindow(dpy, win);
  XSync(dpy, False);
  return win;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: quillory-bench-workload idle|typing|motion SECONDS\n");
    return 64;
  }
  const std::string mode = argv[1];
  const double seconds = std::atof(argv[2]);
  signal(SIGTERM, [](int) { stopRequested = 1; });
  signal(SIGINT, [](int) { stopRequested = 1; });
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return 69;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  long updates = 0;
  std::printf("ready\n");
  std::fflush(stdout);

  if (mode == "idle") {
    while (!stopRequested && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } else if (mode == "typing") {
    Window win = makeWindow(dpy, 560, 240, 800, 600, WhitePixel(dpy, 0));
    GC gc = XCreateGC(dpy, win, 0, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int column = 0, row = 0;
    auto next = std::chrono::steady_clock::now();
    while (!stopRequested && std::chrono::steady_clock::now() < end) {
      // One 10x18 "character" cell, then the next; a new line every 60 characters.
      XSetForeground(dpy, gc, BlackPixel(dpy, 0));
      XFillRectangle(dpy, win, gc, 20 + column * 12, 20 + row * 24, 10, 18);
      XFlush(dpy);
      ++updates;
      if (++column == 60) {
        column = 0;
        row = (row + 1) % 22;
        if (row == 0) XClearWindow(dpy, win);
      }
      next += std::chrono::milliseconds(100);
      std::this_thread::sleep_until(next);
    }
  } else if (mode == "motion") {
    const int w = DisplayWidth(dpy, 0), h = DisplayHeight(dpy, 0);
    // Full screen through the window manager, so no title bar pushes the bottom rows off
    // the screen.
    Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, w, h, 0, 0, WhitePixel(dpy, 0));
    Atom fullscreen = XInternAtom(dpy, "_NET_WM_STATE_FULLSCREEN", False);
    XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&fullscreen), 1);
    XStoreName(dpy, win, "Quillory benchmark workload");
    XMapWindow(dpy, win);
    XSync(dpy, False);
    GC gc = XCreateGC(dpy, win, 0, nullptr);
    // The page lives in a pixmap of its own, as a double-buffered application keeps it:
    // scrolling a window onto itself loses whatever part of it is not on the screen (an
    // unredirected window has no contents there), and the screen would stay white.
    Pixmap page = XCreatePixmap(dpy, win, w, h, DefaultDepth(dpy, 0));
    XSetForeground(dpy, gc, WhitePixel(dpy, 0));
    XFillRectangle(dpy, page, gc, 0, 0, w, h);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    long offset = 0;
    auto next = std::chrono::steady_clock::now();
    while (!stopRequested && std::chrono::steady_clock::now() < end) {
      // Scroll everything up by 4 pixels and paint the new strip at the bottom, like a
      // page scrolled by a trackpad: the whole window changes every frame.
      XCopyArea(dpy, page, page, gc, 0, 4, w, h - 4, 0, 0);
      for (int x = 0; x < w; x += 40) {
        unsigned long shade = ((offset / 4 + x / 40) % 7) * 0x202020 + 0x101010;
        XSetForeground(dpy, gc, shade);
        XFillRectangle(dpy, page, gc, x, h - 4, 40, 4);
      }
      XCopyArea(dpy, page, win, gc, 0, 0, w, h, 0, 0);
      XFlush(dpy);
      offset += 4;
      ++updates;
      next += std::chrono::microseconds(16'667);
      std::this_thread::sleep_until(next);
    }
  } else {
    std::fprintf(stderr, "quillory-bench-workload: unknown mode %s\n", mode.c_str());
    return 64;
  }
  XSync(dpy, False);
  std::printf("updates %ld\n", updates);
  std::fflush(stdout);
  XCloseDisplay(dpy);
  return 0;
}
