// The capture engine inside this process, on the real Linux platform: what only the
// recording process itself can show (its own windows are never recorded) and what only
// its owner hears (the stream's error when the recorded window goes away).
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool, Status) would break its templates.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "capture/CaptureEngine.hpp"
#include "platform/linux/LinuxPlatform.hpp"
#include "support/ProcessTree.hpp"
#include "support/RecordingChecks.hpp"
#include "support/TestWindows.hpp"

namespace quillory::testing {
namespace {

using namespace std::chrono_literals;

// Runs the capture engine inside the test process on the real Linux platform. The InProcessEngine
// fixture points recordings at a temporary directory, builds the platform and the engine, and
// shuts the engine down after each test. Its start and stop helpers hand the engine a callback
// that fills an optional under a mutex, then run the platform's main queue until the result
// arrives or a time limit passes. One test paints a window from this process and checks that it is
// absent from a whole-display recording. The other kills a recorded window's painter and checks
// for a single stream error and a recording that can still be stopped.
constexpr std::uint32_t kMagenta = 0xFF00FF, kGreen = 0x00FF00;

// A window of this very process, kept painted by a thread of its own.
class OwnWindow {
 public:
  // If the display cannot be opened, the constructor returns early: no window, no painter thread,
  // and ok() is false.
  OwnWindow(int x, int y, int w, int h, std::uint32_t rgb) : w_(w), h_(h), rgb_(rgb) {
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) return;
    win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), x, y, w, h, 0, 0, rgb);
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    // User-set position and size hints, so the window manager keeps the window at x, y and w by h.
    hints.x = x, hints.y = y, hints.width = w, hints.height = h;
    XSetWMNormalHints(dpy_, win_, &hints);
    XStoreName(dpy_, win_, "Quillory's own window");
    XMapWindow(dpy_, win_);
    XFlush(dpy_);
    // After construction, only this thread uses the display, until the destructor has joined it.
    painter_ = std::thread([this] {
      GC gc = XCreateGC(dpy_, win_, 0, nullptr);
      while (!stop_) {
        // Pending events are read and dropped so the connection's queue does not grow while the
        // window is repainted every 50 ms.
        while (XPending(dpy_)) {
          XEvent ev;
          XNextEvent(dpy_, &ev);
        }
        XSetForeground(dpy_, gc, rgb_);
        XFillRectangle(dpy_, win_, gc, 0, 0, w_, h_);
        XFlush(dpy_);
        std::this_thread::sleep_for(50ms);
      }
      XFreeGC(dpy_, gc);
    });
  }
  ~OwnWindow() {
    stop_ = true;
    // The thread is joined before XCloseDisplay because it still draws on dpy_.
    if (painter_.joinable()) painter_.join();
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ && win_; }

 private:
  Display* dpy_ = nullptr;
  Window win_ = 0;
  int w_, h_;
  std::uint32_t rgb_;
  std::atomic<bool> stop_{false};
  std::thread painter_;
};

class InProcessEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the platform and engine are created.
    setenv("QUILLORY_RECORDINGS_DIR", recordings.path.c_str(), 1);
    platform = lnx::makeLinuxPlatform();
    engine = CaptureEngine::create(CaptureEngine::dependencies(platform));
  }
  void TearDown() override {
    engine->shutdown(Seconds(5.0));
    engine.reset();
  }
  CaptureResult<void> start(CaptureEngine::Source source) {
    std::optional<CaptureResult<void>> result;
    std::mutex m;
    engine->start(source, [&](CaptureResult<void> r) {
      std::lock_guard lock(m);
      result = std::move(r);
    });
    // Returns false if 30 s pass with no answer, which becomes the "start did not answer" error
    // below.
    bool done = runMainLoopUntil(
        *platform.mainQueue,
        [&] {
          std::lock_guard lock(m);
          return result.has_value();
        },
        30s);
    if (!done) return std::unexpected(Error("start did not answer"));
    return std::move(*result);
  }
  CaptureResult<CaptureEngine::Output> stop() {
    std::optional<CaptureResult<CaptureEngine::Output>> result;
    std::mutex m;
    engine->stop([&](CaptureResult<CaptureEngine::Output> r) {
      std::lock_guard lock(m);
      result = std::move(r);
    });
    bool done = runMainLoopUntil(
        *platform.mainQueue,
        [&] {
          std::lock_guard lock(m);
          return result.has_value();
        },
        60s);
    if (!done) return std::unexpected(Error("stop did not answer"));
    return std::move(*result);
  }
  void runFor(std::chrono::milliseconds d) {
    auto end = std::chrono::steady_clock::now() + d;
    // The limit is one second past d, so the loop ends on its own condition rather than on the
    // time limit.
    runMainLoopUntil(
        *platform.mainQueue, [&] { return std::chrono::steady_clock::now() >= end; }, d + 1s);
  }

  TempDir recordings;
  Platform platform;
  std::shared_ptr<CaptureEngine> engine;
};

TEST_F(InProcessEngine, OwnWindowsNeverAppearInADisplayRecording) {
  auto other = spawnPainter(
      {.rgb = kGreen, .title = "Someone else's", .x = 200, .y = 200, .width = 400, .height = 300});
  ASSERT_TRUE(other);
  OwnWindow own(900, 400, 400, 300, kMagenta);
  ASSERT_TRUE(own.ok());
  // Until the window manager has shown ours.
  ASSERT_TRUE(waitUntil(
      [] { return shell("xdotool search --name \"Quillory's own window\" >/dev/null") == 0; }, 10s));
  // Extra time after xdotool finds the window, for it to be drawn before recording begins.
  std::this_thread::sleep_for(500ms);

  ASSERT_TRUE(start(CaptureEngine::Source::mainDisplay()));
  runFor(2500ms);
  auto out = stop();
  ASSERT_TRUE(out) << out.error().localizedDescription();

  // Frame at 1.5 s of 1920 by 1080. The point 400,350 lies inside the green window, which spans
  // 200..600 by 200..500.
  auto picture = frameRGB(out->movieURL.string(), 1.5, 1920, 1080);
  ASSERT_FALSE(picture.empty());
  EXPECT_TRUE(near(rgbAt(picture, 1920, 400, 350), kGreen)) << std::hex << rgbAt(picture, 1920, 400, 350);
  // The centre and two points near opposite corners of our own window (900..1300 by 400..700),
  // tested with a tolerance of 60.
  for (auto [x, y] : {std::pair{1100, 550}, {905, 405}, {1295, 695}})
    EXPECT_FALSE(near(rgbAt(picture, 1920, x, y), kMagenta, 60)) << x << "," << y;
}

TEST_F(InProcessEngine, ClosingTheRecordedWindowStopsTheStreamWithAnError) {
  auto painter = spawnPainter({.rgb = kGreen, .title = "Short-lived", .x = 300, .y = 300, .animate = true});
  ASSERT_TRUE(painter);
  std::mutex m;
  std::vector<std::string> errors;
  engine->onStreamStopped = [&](const Error& e) {
    std::lock_guard lock(m);
    errors.push_back(e.localizedDescription());
  };
  ASSERT_TRUE(start(CaptureEngine::Source::window(static_cast<std::uint32_t>(painter->window()))));
  runFor(1500ms);
  painter->kill();
  ASSERT_TRUE(runMainLoopUntil(
      *platform.mainQueue,
      [&] {
        std::lock_guard lock(m);
        return !errors.empty();
      },
      30s));
  {
    std::lock_guard lock(m);
    // Exactly one report, though the stream ran for 1.5 s before the window went away.
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_FALSE(errors[0].empty());
  }
  // The owner's answer: stop. What was recorded is kept; the stream's error is not the
  // result of a movie that could be finished.
  auto out = stop();
  ASSERT_TRUE(out) << out.error().localizedDescription();
  // The stop comes after about 1.5 s of recording, so more than 500 ms of it must survive the
  // stream error.
  EXPECT_GT(out->durationMs, 500);
}

}  // namespace
}  // namespace quillory::testing
