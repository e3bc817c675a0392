/*
 * Opens windows owned by other processes for tests, by running this executable again
 * (/proc/self/exe) with QUILLORY_TEST_PAINTER set. In the child, a static initializer sees that
 * variable and never returns: it creates the window, prints its XID and paints it. The parent
 * reads that XID through a pipe, then polls until the window manager has mapped and managed the
 * window. The other helpers each open a short-lived display connection to read one pixel, the
 * compositing selection, or the cursor's name.
 */
#include "TestWindows.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quillory::testing {
namespace {

constexpr const char* kPainterEnv = "QUILLORY_TEST_PAINTER";

// The child's side: "rgb;x;y;w;h;flags;class;title" in the environment (flags: 1 animate,
// 2 desktop, 4 repaint whole).
[[noreturn]] void paintForever(const char* painterSpec) {
  unsigned rgb = 0;
  int x = 0, y = 0, w = 0, h = 0, animate = 0, used = 0;
  // %n records how far the numeric fields reached, so the class and title can be split from the
  // rest. For "ff0000;100;100;320;240;0;Cls;A;B", the class is "Cls" and the title is "A;B": only
  // the first ';' after the class splits.
  std::sscanf(painterSpec, "%x;%d;%d;%d;%d;%d;%n", &rgb, &x, &y, &w, &h, &animate, &used);
  std::string rest(painterSpec + used);
  std::string cls = rest.substr(0, rest.find(';'));
  std::string title = rest.substr(rest.find(';') + 1);
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) _exit(3);
  Window root = DefaultRootWindow(dpy);
  Window win = XCreateSimpleWindow(dpy, root, x, y, w, h, 0, 0, rgb);
  // No background: the server never paints the window itself, only the painter does.
  XSetWindowBackgroundPixmap(dpy, win, None);
  XSizeHints hints{};
  hints.flags = USPosition | USSize | PPosition | PSize;
  hints.x = x, hints.y = y, hints.width = w, hints.height = h;
  XSetWMNormalHints(dpy, win, &hints);
  XClassHint klass{const_cast<char*>("painter"), const_cast<char*>(cls.c_str())};
  XSetClassHint(dpy, win, &klass);
  XStoreName(dpy, win, title.c_str());
  XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_NAME", False), XInternAtom(dpy, "UTF8_STRING", False),
                  8, PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
  if (animate & 2) {
    Atom desktop = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&desktop), 1);
  }
  // Bit 4 is read before the mask, so afterwards animate is only 0 or 1 and can select the poll
  // timeout.
  const bool repaintWhole = animate & 4;
  animate &= 1;
  XSelectInput(dpy, win, ExposureMask);
  XMapWindow(dpy, win);
  // The parent waits for this line to learn the XID. Stdout is a pipe here, so it is fully
  // buffered and would not arrive without the flush.
  std::printf("%lu\n", win);
  std::fflush(stdout);
  GC gc = XCreateGC(dpy, win, 0, nullptr);
  unsigned current = rgb;
  if (repaintWhole) {
    // Every 50 ms the whole window is filled again with the same colour; every tenth time
    // a 4x4 dot in its middle changes colour. What damage tells is the whole window.
    for (long frame = 0;; ++frame) {
      XSetForeground(dpy, gc, rgb);
      XFillRectangle(dpy, win, gc, 0, 0, w, h);
      // frame/10 % 2 stays 0 for frames 0–9 and is 1 for frames 10–19. The dot therefore matches
      // the background for 500 ms and then shows the inverse colour for 500 ms.
      XSetForeground(dpy, gc, (frame / 10) % 2 ? rgb ^ 0xFFFFFF : rgb);
      XFillRectangle(dpy, win, gc, w / 2, h / 2, 4, 4);
      XFlush(dpy);
      // The events are only drained so the queue does not grow. The whole window is repainted
      // anyway.
      while (XPending(dpy)) {
        XEvent ev;
        XNextEvent(dpy, &ev);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  for (;;) {
    // A still painter draws only when the server asks (Expose), as most applications do:
    // what a capture shows of a covered window is then what the server kept of it.
    bool exposed = false;
    while (XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      exposed = exposed || ev.type == Expose;
    }
    if (exposed || animate) {
      XSetForeground(dpy, gc, current);
      XFillRectangle(dpy, win, gc, 0, 0, w, h);
      XFlush(dpy);
    }
    pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
    // A still painter blocks until the server sends an event. An animated one wakes every 50 ms.
    poll(&fd, 1, animate ? 50 : -1);
    // The colour flips after the fill, so the next tick paints the inverse.
    if (animate) current ^= 0xFFFFFF;
  }
}

// Runs before main: the painter child never reaches the tests.
[[maybe_unused]] const int painterHook = [] {
  // Only a spawned painter has this variable, so the test process carries on to main.
  if (const char* painterSpec = std::getenv(kPainterEnv)) paintForever(painterSpec);
  return 0;
}();

// A window counts as managed once it is viewable and carries WM_STATE, which the window manager
// sets on the clients it manages.
bool managedAndShown(Display* dpy, Window client) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(dpy, client, &a) || a.map_state != IsViewable) return false;
  Atom wmState = XInternAtom(dpy, "WM_STATE", False), type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(dpy, client, wmState, 0, 2, False, AnyPropertyType, &type, &format, &n, &after, &data);
  if (data) XFree(data);
  return type != None;
}

}  // namespace

Painter::~Painter() { kill(); }

void Painter::kill() {
  // pid_ is reset after the reap, so the destructor does nothing after an explicit kill().
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

int shell(const std::string& command) {
  int raw = std::system(command.c_str());
  // When the shell did not exit normally, the result is -1.
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

std::unique_ptr<Painter> spawnPainter(const PainterOptions& o) {
  char painterSpec[512];
  // The colour is masked to 24 bits so %06x gives six digits. The three options are packed into
  // one number: animate is 1, desktop is 2, repaintWhole is 4. Snprintf cuts the text at 512
  // bytes.
  std::snprintf(painterSpec, sizeof painterSpec, "%s=%06x;%d;%d;%d;%d;%d;%s;%s", kPainterEnv,
                o.rgb & 0xFFFFFF, o.x, o.y, o.width, o.height,
                (o.animate ? 1 : 0) | (o.desktop ? 2 : 0) | (o.repaintWhole ? 4 : 0), o.wmClass.c_str(),
                o.title.c_str());
  std::vector<char*> env;
  // The child inherits the whole environment (DISPLAY included), plus the painter spec.
  // painterSpec must live until posix_spawn returns.
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(painterSpec);
  env.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return nullptr;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char self[] = "/proc/self/exe";
  char* argv[] = {self, nullptr};
  auto painter = std::unique_ptr<Painter>(new Painter);
  int rc = posix_spawn(&painter->pid_, self, &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  // Closing the parent's copy of the write end lets read() see EOF if the child dies before
  // printing.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    painter->pid_ = -1;
    return nullptr;
  }
  std::string line;
  char c;
  pollfd fd{out[0], POLLIN, 0};
  while (poll(&fd, 1, 10000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  close(out[0]);
  painter->window_ = std::strtoul(line.c_str(), nullptr, 10);
  // A zero XID means nothing was parsed. Dropping the unique_ptr runs ~Painter, which kills the
  // child.
  if (!painter->window_) return nullptr;

  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return nullptr;
  bool shown = false;
  // The wait is 200 tries × 50 ms, so 10 s.
  for (int i = 0; i < 200 && !shown; ++i) {
    shown = managedAndShown(dpy, painter->window_);
    if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  XCloseDisplay(dpy);
  return shown ? std::move(painter) : nullptr;
}

CoveredWindow spawnCoveredWindow() {
  CoveredWindow w;
  w.covered =
      spawnPainter({.rgb = 0xFF0000, .title = "Covered", .x = 300, .y = 300, .width = 321, .height = 240});
  // The blue cover is started only after the red window is shown, and so it is mapped after it.
  if (w.covered)
    w.cover =
        spawnPainter({.rgb = 0x0000FF, .title = "Cover", .x = 200, .y = 200, .width = 600, .height = 500});
  return w;
}

std::uint32_t screenPixel(int x, int y) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return 0;
  std::uint32_t rgb = 0;
  if (XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), x, y, 1, 1, AllPlanes, ZPixmap)) {
    // The mask drops any bits above 24, for example on a 32-bit visual.
    rgb = static_cast<std::uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
    XDestroyImage(image);
  }
  XCloseDisplay(dpy);
  return rgb;
}

bool compositing() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  // Under EWMH, a compositing manager owns _NET_WM_CM_S0 for screen 0.
  const bool held = XGetSelectionOwner(dpy, XInternAtom(dpy, "_NET_WM_CM_S0", False)) != None;
  XCloseDisplay(dpy);
  return held;
}

std::string cursorName() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return "";
  std::string name;
  if (XFixesCursorImage* image = XFixesGetCursorImage(dpy)) {
    if (image->name) name = image->name;
    XFree(image);
  }
  XCloseDisplay(dpy);
  return name;
}

}  // namespace quillory::testing
