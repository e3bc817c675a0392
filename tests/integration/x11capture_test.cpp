// The X11 capture backends seen from a real X server, window manager and other processes'
// windows: what is listed and what a frame shows.
#include "support/X11CaptureFixture.hpp"

namespace quillory::lnx {
namespace {

TEST_F(X11Capture, ListsTheDisplayAndManagedWindowsWithTheirOwners) {
  auto painter = spawnPainter({kRed, "Listed Painter", "QuilloryListed", 200, 150, 300, 200});
  ASSERT_TRUE(painter);
  auto s = snapshot();
  ASSERT_EQ(s.displays.size(), 1u);
  EXPECT_EQ(s.displays[0].width, 1920);
  EXPECT_EQ(s.displays[0].height, 1080);
  EXPECT_EQ(s.displays[0].frame, (GlobalRect{0, 0, 1920, 1080}));
  EXPECT_EQ(content_.mainDisplayID(), s.displays[0].displayID);
  EXPECT_NE(s.displays[0].displayID, 0u);

  auto w = listed(painter->window());
  ASSERT_TRUE(w);
  EXPECT_EQ(w->title, "Listed Painter");
  EXPECT_EQ(w->windowLayer, 0);
  EXPECT_TRUE(w->isOnScreen);
  // The frame holds the client area and the title bar above it.
  EXPECT_GE(w->frame.width, 300);
  EXPECT_GT(w->frame.height, 200);
  ASSERT_TRUE(w->owningApplication);
  EXPECT_EQ(w->owningApplication->processID, painter->pid());
  EXPECT_EQ(w->owningApplication->bundleIdentifier, "QuilloryListed");  // no desktop file: the class
  EXPECT_EQ(w->owningApplication->applicationName, "QuilloryListed");
  auto app = std::find_if(s.applications.begin(), s.applications.end(),
                          [&](const ShareableApplication& a) { return a.processID == painter->pid(); });
  ASSERT_NE(app, s.applications.end());
  EXPECT_EQ(app->bundleIdentifier, "QuilloryListed");

  // Minimised: gone from the on-screen list, still listed (off screen) in the full one.
  ASSERT_EQ(testing::shell("xdotool windowminimize " + std::to_string(painter->window())), 0);
  EXPECT_TRUE(waitUntil([&] { return !listed(painter->window()); }, 10s));
  auto all = content_.snapshot(false, false);
  ASSERT_TRUE(all);
  auto off = std::find_if(all->windows.begin(), all->windows.end(),
                          [&](const ShareableWindow& x) { return x.windowID == painter->window(); });
  ASSERT_NE(off, all->windows.end());
  EXPECT_FALSE(off->isOnScreen);

  std::promise<Result<ShareableContentSnapshot>> async;
  content_.getShareableContent(false, true, [&](Result<ShareableContentSnapshot> r) { async.set_value(r); });
  auto fut = async.get_future();
  ASSERT_EQ(fut.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(fut.get().has_value());
}

TEST_F(X11Capture, AnApplicationIsNamedByTheDesktopEntryThatClaimsItsClass) {
  auto painter = spawnPainter({kRed, "Claimed", "QuilloryDesktopPainter", 250, 250, 200, 150});
  ASSERT_TRUE(painter);
  auto w = listed(painter->window());
  ASSERT_TRUE(w && w->owningApplication);
  EXPECT_EQ(w->owningApplication->bundleIdentifier, "org.example.Painter");
  EXPECT_EQ(w->owningApplication->applicationName, "Desktop Painter");
}

TEST_F(X11Capture, WindowFilterShowsTheWindowEvenWhenCovered) {
  auto covered = spawnPainter({kRed, "Covered", "QuilloryCovered", 300, 300, 400, 300});
  ASSERT_TRUE(covered);
  auto cover = spawnPainter({kBlue, "Cover", "QuilloryCover", 300, 300, 400, 300});
  ASSERT_TRUE(cover);
  testing::shell("xdotool windowraise " + std::to_string(cover->window()));
  auto w = listed(covered->window());
  ASSERT_TRUE(w);

  // What the screen shows there: the cover.
  Collector screen;
  auto display = mainDisplay();
  auto s1 = start(ContentFilter::excluding(display, {}), displayConfig(display), screen);
  int cx = static_cast<int>(w->frame.x + w->frame.width / 2),
      cy = static_cast<int>(w->frame.y + w->frame.height / 2);
  EXPECT_TRUE(waitUntil(
      [&] {
        auto f = screen.nextComplete(2s);
        return f && pixel(*f, cx, cy) == kBlue;
      },
      10s));
  stop(s1);

  Collector window;
  StreamConfiguration c = windowConfig(*w);
  auto s2 = start(ContentFilter::forWindow(*w), c, window);
  auto f = window.nextComplete();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->width, c.width);
  EXPECT_EQ(f->height, c.height);
  EXPECT_EQ(f->bytesPerRow, c.width * 4);
  // Redirecting a covered window asks its owner to draw the hidden part again: allow that
  // a moment to arrive.
  auto red = [&](const VideoFrame& x) {
    return pixel(x, c.width / 2, c.height / 2) == kRed && pixel(x, c.width / 4, c.height * 3 / 4) == kRed;
  };
  EXPECT_TRUE(red(*f) || waitUntil(
                             [&] {
                               auto next = window.nextComplete(2s);
                               return next && red(*next);
                             },
                             5s));
  stop(s2);
}

TEST_F(X11Capture, WindowFilterFollowsTheWindowThroughMovesResizesAndMinimising) {
  auto painter = spawnPainter({kRed, "Wanderer", "QuilloryWanderer", 200, 200, 400, 300, true});
  ASSERT_TRUE(painter);
  Collector frames;
  auto stops = std::make_shared<StopRecord>();
  auto recording = recordWindow(*painter, frames, stops);
  ASSERT_TRUE(recording);
  auto& c = recording->config;
  auto& stream = recording->stream;
  // The animated painter alternates red and cyan: either shows the window is there.
  auto showsWindow = [&](std::chrono::seconds within) {
    return waitUntil(
        [&] {
          auto f = frames.nextComplete(2s);
          if (!f || f->width != c.width || f->height != c.height) return false;
          auto centre = pixel(*f, c.width / 2, c.height / 2);
          return centre == kRed || centre == (kRed ^ 0xFFFFFFu);
        },
        within);
  };
  ASSERT_TRUE(showsWindow(10s));
  std::string id = std::to_string(painter->window());
  testing::shell("xdotool windowmove " + id + " 900 500");
  EXPECT_TRUE(showsWindow(10s));
  // Half the size: scaled up into the same frame size, still the window in the middle.
  testing::shell("xdotool windowsize " + id + " 200 150");
  EXPECT_TRUE(showsWindow(10s));
  // Minimised: its pixmap cannot be named; the stream goes on with the last picture.
  testing::shell("xdotool windowminimize " + id);
  std::this_thread::sleep_for(1500ms);
  int before = frames.completeCount();
  std::this_thread::sleep_for(2500ms);
  EXPECT_GE(frames.completeCount() - before, 1);
  testing::shell("xdotool windowactivate " + id + " >/dev/null 2>&1 || xdotool windowmap " + id);
  EXPECT_TRUE(showsWindow(10s));
  stop(stream);
  std::lock_guard lock(stops->mutex);
  EXPECT_EQ(stops->calls, 0);
}

TEST_F(X11Capture, DisplayFramesLeaveOutThisProcesssOwnWindows) {
  auto other = spawnPainter({kYellow, "Other", "QuilloryOther", 900, 200, 300, 200});
  ASSERT_TRUE(other);
  // A window of this very process, on top of everything, half over the other one.
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_TRUE(dpy);
  Window own = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 1050, 260, 300, 200, 0, 0, kGreen);
  XSizeHints hints{};
  hints.flags = USPosition | USSize;
  hints.x = 1050, hints.y = 260, hints.width = 300, hints.height = 200;
  XSetWMNormalHints(dpy, own, &hints);
  XStoreName(dpy, own, "Own window");
  XMapRaised(dpy, own);
  XSync(dpy, False);
  ASSERT_TRUE(waitUntil([&] { return listed(own).has_value(); }, 10s));
  auto ownFrame = listed(own)->frame;
  auto otherFrame = listed(other->window())->frame;
  const int midY = static_cast<int>(otherFrame.y + otherFrame.height / 2);
  ASSERT_LT(ownFrame.x + 20, otherFrame.x + otherFrame.width);
  ASSERT_TRUE(ownFrame.y < midY && midY < ownFrame.y + ownFrame.height);
  // A wallpaper, announced as desktop tools do: it shows where no window is, also under
  // our window.
  Window root = DefaultRootWindow(dpy);
  Pixmap wallpaper = XCreatePixmap(dpy, root, 64, 64, DefaultDepth(dpy, DefaultScreen(dpy)));
  GC gc = XCreateGC(dpy, wallpaper, 0, nullptr);
  XSetForeground(dpy, gc, kBlue);
  XFillRectangle(dpy, wallpaper, gc, 0, 0, 64, 64);
  XFreeGC(dpy, gc);
  XChangeProperty(dpy, root, XInternAtom(dpy, "_XROOTPMAP_ID", False), XA_PIXMAP, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&wallpaper), 1);
  XSetWindowBackgroundPixmap(dpy, root, wallpaper);
  XClearWindow(dpy, root);
  XSync(dpy, False);
  // Without a compositing manager the frames come from the screen with the parts under
  // our windows composed again; with one, the whole picture is composed. Both ways.
  Window cmOwner = XCreateSimpleWindow(dpy, root, 0, 0, 1, 1, 0, 0, 0);
  for (bool compositingManager : {false, true}) {
    SCOPED_TRACE(compositingManager ? "composed" : "read from the screen");
    if (compositingManager) {
      XSetSelectionOwner(dpy, XInternAtom(dpy, "_NET_WM_CM_S0", False), cmOwner, CurrentTime);
      XSync(dpy, False);
    }
    Collector frames;
    auto display = mainDisplay();
    auto stream = start(ContentFilter::excluding(display, {}), displayConfig(display), frames);
    auto f = frames.nextComplete();
    ASSERT_TRUE(f);
    // Let the window manager finish drawing the decorations, then judge a fresh frame.
    XClearArea(dpy, own, 0, 0, 0, 0, True);
    XSync(dpy, False);
    std::this_thread::sleep_for(300ms);
    f = frames.nextComplete(5s);
    ASSERT_TRUE(f);
    // Where our window covers the other one, the other one shows; beyond it, not ours.
    EXPECT_EQ(pixel(*f, static_cast<int>(ownFrame.x + 10), midY), kYellow);
    EXPECT_EQ(pixel(*f, static_cast<int>(ownFrame.x + ownFrame.width - 20), midY), kBlue);
    EXPECT_EQ(pixel(*f, static_cast<int>(otherFrame.x + 20), midY), kYellow);
    EXPECT_EQ(pixel(*f, 1700, 900), kBlue);
    stop(stream);
  }
  XDeleteProperty(dpy, root, XInternAtom(dpy, "_XROOTPMAP_ID", False));
  XSetWindowBackground(dpy, root, BlackPixel(dpy, DefaultScreen(dpy)));
  XClearWindow(dpy, root);
  XFreePixmap(dpy, wallpaper);
  XDestroyWindow(dpy, cmOwner);
  XDestroyWindow(dpy, own);
  XCloseDisplay(dpy);
}

TEST_F(X11Capture, DisplayFramesFollowAWindowThatMovesAndCloses) {
  auto mover = spawnPainter({kYellow, "Mover", "QuilloryMover", 300, 300, 200, 150});
  ASSERT_TRUE(mover);
  auto w = listed(mover->window());
  ASSERT_TRUE(w);
  auto display = mainDisplay();
  Collector frames;
  auto stream = start(ContentFilter::excluding(display, {}), displayConfig(display), frames);
  int ox = static_cast<int>(w->frame.x + w->frame.width / 2),
      oy = static_cast<int>(w->frame.y + w->frame.height / 2);
  auto until = [&](const std::function<bool(const VideoFrame&)>& shows) {
    return waitUntil(
        [&] {
          auto f = frames.nextComplete(2s);
          return f && shows(*f);
        },
        10s);
  };
  ASSERT_TRUE(until([&](const VideoFrame& f) { return pixel(f, ox, oy) == kYellow; }));
  testing::shell("xdotool windowmove " + std::to_string(mover->window()) + " 1200 600");
  ASSERT_TRUE(
      waitUntil([&] { return listed(mover->window()) && listed(mover->window())->frame.x >= 1100; }, 10s));
  auto moved = listed(mover->window())->frame;
  int nx = static_cast<int>(moved.x + moved.width / 2), ny = static_cast<int>(moved.y + moved.height / 2);
  // Where it was shows the desktop again; where it is now shows it.
  EXPECT_TRUE(
      until([&](const VideoFrame& f) { return pixel(f, ox, oy) != kYellow && pixel(f, nx, ny) == kYellow; }));
  mover->kill();
  EXPECT_TRUE(until([&](const VideoFrame& f) { return pixel(f, nx, ny) != kYellow; }));
  stop(stream);
}

TEST_F(X11Capture, ApplicationFilterShowsOnlyThatApplicationOnWhite) {
  auto app = spawnPainter({kRed, "App", "QuilloryApp", 200, 200, 300, 200});
  ASSERT_TRUE(app);
  // Another application overlapping the margin around the first one.
  auto stranger = spawnPainter({kBlue, "Stranger", "QuilloryStranger", 560, 200, 200, 200});
  ASSERT_TRUE(stranger);
  auto w = listed(app->window());
  ASSERT_TRUE(w && w->owningApplication);
  auto display = mainDisplay();
  StreamConfiguration c;
  // The window with a 60-point margin on every side.
  c.sourceRect = DisplayRect{w->frame.x - 60, w->frame.y - 60, w->frame.width + 120, w->frame.height + 120};
  c.width = static_cast<int>(c.sourceRect->width);
  c.height = static_cast<int>(c.sourceRect->height);
  c.backgroundColor = draw::white;
  Collector frames;
  auto stream = start(ContentFilter::including(display, {*w->owningApplication}), c, frames);
  auto f = frames.nextComplete();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->width, c.width);
  EXPECT_EQ(pixel(*f, c.width / 2, c.height / 2), kRed);
  EXPECT_EQ(pixel(*f, 10, 10), 0xFFFFFFu);                     // margin: white
  EXPECT_EQ(pixel(*f, c.width - 5, c.height / 2), 0xFFFFFFu);  // where the stranger is: white
  stop(stream);
}

}  // namespace
}  // namespace quillory::lnx
