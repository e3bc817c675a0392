// The X11 capture backends seen from a real X server, window manager and other processes'
// windows: what is listed, what a frame shows, when frames come, and how a stream ends.
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool, Status) would break its templates.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "platform/linux/x11/X11ScreenCapture.hpp"
#include "platform/linux/x11/X11ShareableContent.hpp"
#include "support/ProcessTree.hpp"
#include "support/TestWindows.hpp"

namespace quillory::lnx {
namespace {

using namespace std::chrono_literals;
using testing::PainterOptions;
using testing::spawnPainter;
using testing::waitUntil;

// Installed applications for this run: a desktop entry that claims a painter's class. Set up
// before main, before anything reads the XDG folders (GLib reads them once); removed at exit.
// Painters (this executable run again) leave it alone.
struct DataHome {
  std::string path;
  DataHome() {
    if (std::getenv("QUILLORY_TEST_PAINTER")) return;
    path = "/tmp/quillory-x11capture-data-" + std::to_string(getpid());
    std::filesystem::create_directories(path + "/applications");
    std::ofstream(path + "/applications/org.example.Painter.desktop")
        << "[Desktop Entry]\nType=Application\nName=Desktop Painter\nExec=true\n"
           "StartupWMClass=QuilloryDesktopPainter\n";
    setenv("XDG_DATA_HOME", path.c_str(), 1);
  }
  ~DataHome() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
} dataHome;

constexpr std::uint32_t kRed = 0xFF0000, kBlue = 0x0000FF, kYellow = 0xFFFF00, kGreen = 0x00FF00;

std::uint32_t pixel(const VideoFrame& f, int x, int y) {
  const std::uint8_t* p = f.pixels.get() + static_cast<std::ptrdiff_t>(y) * f.bytesPerRow + x * 4;
  return std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];  // BGRA in memory
}

// Frames as they arrive on the handler's queue.
struct Collector {
  std::mutex mutex;  // guards everything below
  std::condition_variable arrived;
  int complete = 0, idle = 0;
  std::vector<MonoTime> completeTimes;
  std::vector<std::uint64_t> completeIds;                               // contentId of each complete frame
  std::vector<std::optional<VideoFrame::ChangedRows>> completeChanges;  // and its changedRows
  std::vector<const std::uint8_t*> completePixels;                      // and where its pixels are
  std::optional<VideoFrame> latest;                                     // holds one pool buffer
  bool holdAll = false;
  std::vector<VideoFrame> held;

  void take(const VideoFrame& f) {
    std::lock_guard lock(mutex);
    if (f.status == static_cast<std::int64_t>(FrameStatus::complete)) {
      ++complete;
      completeTimes.push_back(f.presentationTime);
      completeIds.push_back(f.contentId);
      completeChanges.push_back(f.changedRows);
      completePixels.push_back(f.pixels.get());
      latest = f;
      if (holdAll) held.push_back(f);
    } else {
      ++idle;
    }
    arrived.notify_all();
  }
  // The next complete frame after the ones counted so far.
  std::optional<VideoFrame> nextComplete(std::chrono::seconds timeout = 10s) {
    std::unique_lock lock(mutex);
    int seen = complete;
    if (!arrived.wait_for(lock, timeout, [&] { return complete > seen; })) return std::nullopt;
    return latest;
  }
  int completeCount() {
    std::lock_guard lock(mutex);
    return complete;
  }
};

// What the stream's stopped-by-itself handler was told.
struct StopRecord {
  std::mutex mutex;  // guards the fields
  std::optional<std::string> error;
  int calls = 0;

  // Waits up to 10 s for the handler; how often it ran and with what text.
  std::pair<int, std::optional<std::string>> awaited() {
    waitUntil(
        [&] {
          std::lock_guard lock(mutex);
          return calls > 0;
        },
        10s);
    std::lock_guard lock(mutex);
    return {calls, error};
  }
};

class X11Capture : public ::testing::Test {
 protected:
  ShareableContentSnapshot snapshot() {
    auto s = content_.snapshot(false, true);
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().localizedDescription());
    return s ? *s : ShareableContentSnapshot{};
  }
  std::optional<ShareableWindow> listed(unsigned long xid) {
    for (const auto& w : snapshot().windows)
      if (w.windowID == xid) return w;
    return std::nullopt;
  }
  ShareableDisplay mainDisplay() {
    auto s = snapshot();
    auto id = content_.mainDisplayID();
    for (const auto& d : s.displays)
      if (d.displayID == id) return d;
    return s.displays.empty() ? ShareableDisplay{} : s.displays.front();
  }

  std::shared_ptr<ScreenStream> start(const ContentFilter& filter, StreamConfiguration config,
                                      Collector& into,
                                      std::shared_ptr<StopRecord> stops = std::make_shared<StopRecord>()) {
    auto stream = capture_.makeStream(filter, config, [stops](const Error& e) {
      std::lock_guard lock(stops->mutex);
      stops->error = e.localizedDescription();
      ++stops->calls;
    });
    EXPECT_TRUE(stream.has_value()) << (stream ? "" : stream.error().localizedDescription());
    if (!stream) return nullptr;
    EXPECT_TRUE(
        (*stream)->addScreenOutput(queue_, [&into](const VideoFrame& f) { into.take(f); }).has_value());
    std::promise<Result<void>> started;
    (*stream)->startCapture([&](Result<void> r) { started.set_value(r); });
    auto r = started.get_future().get();
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().localizedDescription());
    return *stream;
  }
  void stop(const std::shared_ptr<ScreenStream>& stream) {
    if (!stream) return;
    std::promise<void> done;
    stream->stopCapture([&](Result<void>) { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
    queue_->sync([] {});  // frames queued before the stop have been handled
  }
  // A painter's window recorded alone at its frame's size.
  struct WindowStream {
    ShareableWindow window;
    StreamConfiguration config;
    std::shared_ptr<ScreenStream> stream;
  };
  std::optional<WindowStream> recordWindow(
      const testing::Painter& painter, Collector& into,
      std::shared_ptr<StopRecord> stops = std::make_shared<StopRecord>()) {
    auto w = listed(painter.window());
    if (!w) return std::nullopt;
    auto config = windowConfig(*w);
    auto stream = start(ContentFilter::forWindow(*w), config, into, std::move(stops));
    if (!stream) return std::nullopt;
    return WindowStream{*w, config, stream};
  }
  // A window's frame size, made even as recordings are.
  StreamConfiguration windowConfig(const ShareableWindow& w) {
    StreamConfiguration c;
    c.width = static_cast<int>(w.frame.width) & ~1;
    c.height = static_cast<int>(w.frame.height) & ~1;
    return c;
  }
  // The main display, without the cursor.
  std::shared_ptr<ScreenStream> startDisplayWithoutCursor(Collector& into) {
    auto display = mainDisplay();
    auto config = displayConfig(display);
    config.showsCursor = false;
    return start(ContentFilter::excluding(display, {}), config, into);
  }
  StreamConfiguration displayConfig(const ShareableDisplay& d) {
    StreamConfiguration c;
    c.width = static_cast<int>(d.width);
    c.height = static_cast<int>(d.height);
    return c;
  }

  X11ShareableContent content_;
  X11ScreenCapture capture_;
  std::shared_ptr<SerialQueue> queue_ =
      std::make_shared<ThreadSerialQueue>("dev.brevant.quillory.test.frames");
};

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

TEST_F(X11Capture, FramesFollowDamageAndAnIdleScreenStillGivesOneEverySecond) {
  auto still = spawnPainter({kRed, "Still", "QuilloryStill", 100, 100, 200, 200});
  ASSERT_TRUE(still);
  Collector idle;
  auto stream = startDisplayWithoutCursor(idle);
  ASSERT_TRUE(idle.nextComplete());
  std::this_thread::sleep_for(1500ms);  // whatever was settling has settled
  int before = idle.completeCount();
  std::this_thread::sleep_for(3500ms);
  int during = idle.completeCount() - before;
  // About one a second: not zero (the movie must last), nowhere near the 60 of a busy screen.
  EXPECT_GE(during, 2);
  EXPECT_LE(during, 8);
  {
    std::lock_guard lock(idle.mutex);
    for (std::size_t i = 1; i < idle.completeTimes.size(); ++i)
      EXPECT_LE(idle.completeTimes[i] - idle.completeTimes[i - 1], std::chrono::nanoseconds(2500ms));
    // The keep-alive frames of the settled screen say they carry the same picture, and
    // are the buffer read last, not a new copy of it.
    for (std::size_t i = before; i < idle.completeIds.size(); ++i) {
      EXPECT_NE(idle.completeIds[i], 0u);
      EXPECT_EQ(idle.completeIds[i], idle.completeIds[before]) << "frame " << i;
      EXPECT_EQ(idle.completePixels[i], idle.completePixels[before]) << "frame " << i;
    }
  }
  // A window that keeps changing (20 times a second) gives a frame per change, each a new picture.
  auto busy = spawnPainter({kGreen, "Busy", "QuilloryBusy", 500, 100, 200, 200, true});
  ASSERT_TRUE(busy);
  int busyBefore = idle.completeCount();
  // Two seconds of painting, on a quiet machine; a busy one paints and serves them later.
  std::this_thread::sleep_for(2s);
  waitUntil([&] { return idle.completeCount() - busyBefore >= 10; }, 20s);
  EXPECT_GE(idle.completeCount() - busyBefore, 10);
  {
    std::lock_guard lock(idle.mutex);
    std::set<std::uint64_t> ids(idle.completeIds.begin() + busyBefore, idle.completeIds.end());
    EXPECT_GE(ids.size(), 8u);  // a keep-alive may slip in before the painter's first change
    // Each change says which rows it touched, relative to the frame before: the busy
    // window's rows (client area at 100 to 300), not the whole screen.
    int chained = 0;
    for (std::size_t i = busyBefore + 1; i < idle.completeIds.size(); ++i) {
      const auto& changed = idle.completeChanges[i];
      if (!changed || changed->since != idle.completeIds[i - 1]) continue;
      // Damage that ends up drawing nothing (wholly clipped away) is an empty change.
      if (changed->top == changed->bottom) continue;
      ++chained;
      EXPECT_GE(changed->top, 60) << "frame " << i;
      EXPECT_LE(changed->bottom, 340) << "frame " << i;
      EXPECT_LT(changed->top, changed->bottom) << "frame " << i;
    }
    EXPECT_GE(chained, 5);
  }
  stop(stream);
}

TEST_F(X11Capture, AWindowRepaintedWholeMakesANewPictureOnlyWhereItsPixelsChanged) {
  PainterOptions o{kBlue, "Repainter", "QuilloryRepainter", 400, 300, 300, 200};
  o.repaintWhole = true;
  auto painter = spawnPainter(o);
  ASSERT_TRUE(painter);
  testing::shell("xdotool mousemove 1800 1000");
  Collector frames;
  auto stream = startDisplayWithoutCursor(frames);
  ASSERT_TRUE(frames.nextComplete());
  std::this_thread::sleep_for(1s);  // the window mapped and settled
  int first = frames.completeCount();
  // Until the dot has changed a few times.
  auto changes = [&] {
    std::lock_guard lock(frames.mutex);
    int n = 0;
    for (std::size_t i = first + 1; i < frames.completeIds.size(); ++i)
      n += frames.completeIds[i] != frames.completeIds[i - 1];
    return n;
  };
  EXPECT_TRUE(waitUntil([&] { return changes() >= 4; }, 30s));
  stop(stream);
  std::lock_guard lock(frames.mutex);
  int repeats = 0, narrowed = 0;
  for (std::size_t i = first + 1; i < frames.completeIds.size(); ++i) {
    if (frames.completeIds[i] == frames.completeIds[i - 1]) {
      ++repeats;  // drawn again as it was: the same picture, nothing for a writer to do
      continue;
    }
    const auto& changed = frames.completeChanges[i];
    if (!changed || changed->since != frames.completeIds[i - 1]) continue;
    // The dot's four rows, not the window's two hundred that the damage covered.
    ++narrowed;
    EXPECT_EQ(changed->bottom - changed->top, 4) << "frame " << i;
    EXPECT_GT(changed->top, 300) << "frame " << i;
    EXPECT_LT(changed->bottom, 560) << "frame " << i;
  }
  // The repaints come ten times as often as the dot's changes.
  EXPECT_GE(repeats, narrowed);
  EXPECT_GE(narrowed, 2);
}

TEST_F(X11Capture, PointerMotionGivesIdleFramesOutsideARecordedWindowAndCompleteOnesOverIt) {
  auto painter = spawnPainter({kRed, "Watched", "QuilloryWatched", 200, 200, 300, 200});
  ASSERT_TRUE(painter);
  testing::shell("xdotool mousemove 1500 900");
  Collector frames;
  auto recording = recordWindow(*painter, frames);
  ASSERT_TRUE(recording);
  auto& w = recording->window;
  auto& stream = recording->stream;
  ASSERT_TRUE(frames.nextComplete());
  std::this_thread::sleep_for(300ms);
  int complete0 = frames.completeCount();
  const auto movesStarted = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) {
    testing::shell("xdotool mousemove " + std::to_string(1200 + i * 10) + " 900");
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(200ms);
  {
    std::lock_guard lock(frames.mutex);
    EXPECT_GT(frames.idle, 0);
    // Nothing in the picture changed: only the once-a-second frames were complete, however
    // long a busy machine took over the moves.
    const auto took =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - movesStarted);
    EXPECT_LE(frames.complete - complete0, static_cast<int>(took.count()) + 3);
  }
  // Over the window the cursor is part of the picture: each move gives a complete frame.
  int before = frames.completeCount();
  for (int i = 0; i < 10; ++i) {
    testing::shell("xdotool mousemove " + std::to_string(static_cast<int>(w.frame.x) + 50 + i * 15) + " " +
                   std::to_string(static_cast<int>(w.frame.y) + 80));
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_GE(frames.completeCount() - before, 5);
  stop(stream);
}

TEST_F(X11Capture, FramesAreDroppedAtTheSourceWhenEveryBufferIsHeld) {
  auto busy = spawnPainter({kGreen, "Busy", "QuilloryBusy", 500, 100, 200, 200, true});
  ASSERT_TRUE(busy);
  auto display = mainDisplay();
  Collector frames;
  frames.holdAll = true;  // a consumer that never lets go
  auto config = displayConfig(display);
  config.queueDepth = 8;
  auto stream = start(ContentFilter::excluding(display, {}), config, frames);
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(frames.completeCount(), 8);
  // Letting go makes room again.
  {
    std::lock_guard lock(frames.mutex);
    frames.holdAll = false;
    frames.held.clear();
    frames.latest.reset();
  }
  int before = frames.completeCount();
  EXPECT_TRUE(waitUntil([&] { return frames.completeCount() >= before + 5; }, 10s));
  stop(stream);
}

TEST_F(X11Capture, StreamStopsByItselfWhenTheWindowCloses) {
  auto painter = spawnPainter({kRed, "Doomed", "QuilloryDoomed", 300, 300, 300, 200});
  ASSERT_TRUE(painter);
  Collector frames;
  auto stops = std::make_shared<StopRecord>();
  auto recording = recordWindow(*painter, frames, stops);
  ASSERT_TRUE(recording);
  auto& stream = recording->stream;
  ASSERT_TRUE(frames.nextComplete());
  painter->kill();  // the server destroys its windows
  EXPECT_EQ(stops->awaited(),
            std::make_pair(1, std::optional<std::string>("The window being recorded was closed.")));
  stop(stream);  // still confirms
  // A window that is gone cannot be made into a stream at all.
  EXPECT_FALSE(capture_.makeStream(ContentFilter::forWindow(recording->window), recording->config, nullptr)
                   .has_value());

  // Gone between making the stream and starting it: the start fails, and that is all.
  auto late = spawnPainter({kRed, "Late", "QuilloryLate", 300, 300, 300, 200});
  ASSERT_TRUE(late);
  auto lateWindow = listed(late->window());
  ASSERT_TRUE(lateWindow);
  auto lateStops = std::make_shared<StopRecord>();
  auto made = capture_.makeStream(ContentFilter::forWindow(*lateWindow), windowConfig(*lateWindow),
                                  [lateStops](const Error&) {
                                    std::lock_guard lock(lateStops->mutex);
                                    ++lateStops->calls;
                                  });
  ASSERT_TRUE(made);
  late->kill();
  ASSERT_TRUE(waitUntil([&] { return !listed(lateWindow->windowID); }, 10s));
  std::promise<Result<void>> started;
  (*made)->startCapture([&](Result<void> r) { started.set_value(r); });
  auto result = started.get_future().get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().localizedDescription(), "The window to record no longer exists.");
  std::this_thread::sleep_for(200ms);
  std::lock_guard lock(lateStops->mutex);
  EXPECT_EQ(lateStops->calls, 0);
}

TEST_F(X11Capture, StreamStopsByItselfWhenItsConnectionBreaks) {
  auto display = mainDisplay();
  Collector frames;
  auto stops = std::make_shared<StopRecord>();
  auto stream = start(ContentFilter::excluding(display, {}), displayConfig(display), frames, stops);
  ASSERT_TRUE(frames.nextComplete());
  // Kill every X client of this process except the connection doing the killing: the
  // stream's among them (the server closes it as if it had crashed).
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_TRUE(dpy);
  XID mine = XAllocID(dpy);
  int count = 0;
  XResClient* clients = nullptr;
  ASSERT_TRUE(XResQueryClients(dpy, &count, &clients));  // Xlib-style: non-zero is success
  for (int i = 0; i < count; ++i) {
    XResClientIdSpec painterSpec{clients[i].resource_base, XRES_CLIENT_ID_PID_MASK};
    long n = 0;
    XResClientIdValue* values = nullptr;
    if (XResQueryClientIds(dpy, 1, &painterSpec, &n, &values) != Success) continue;
    bool ours = n > 0 && XResGetClientPid(&values[0]) == getpid();
    XResClientIdsDestroy(n, values);
    bool killer = (mine & ~clients[i].resource_mask) == clients[i].resource_base;
    if (ours && !killer) XKillClient(dpy, clients[i].resource_base);
  }
  XFree(clients);
  XSync(dpy, False);
  XCloseDisplay(dpy);
  EXPECT_EQ(stops->awaited(),
            std::make_pair(1, std::optional<std::string>("The connection to the X server was lost.")));
}

TEST_F(X11Capture, AStopAskedForIsConfirmedAndEndsTheFrames) {
  auto busy = spawnPainter({kGreen, "Busy", "QuilloryBusy", 500, 100, 200, 200, true});
  ASSERT_TRUE(busy);
  auto display = mainDisplay();
  Collector frames;
  auto stops = std::make_shared<StopRecord>();
  auto stream = start(ContentFilter::excluding(display, {}), displayConfig(display), frames, stops);
  ASSERT_TRUE(frames.nextComplete());
  stop(stream);
  int after = frames.completeCount();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(frames.completeCount(), after);
  std::lock_guard lock(stops->mutex);
  EXPECT_EQ(stops->calls, 0);  // not a stop by itself
}

}  // namespace
}  // namespace quillory::lnx
