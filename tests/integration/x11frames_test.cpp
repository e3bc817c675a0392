// The X11 capture stream seen from a real X server: when frames come, what each one
// carries, and how a stream ends.
#include "support/X11CaptureFixture.hpp"

namespace quillory::lnx {
namespace {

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
  // A loaded machine may take a while to paint eight frames; once it has, no ninth comes.
  EXPECT_TRUE(waitUntil([&] { return frames.completeCount() >= 8; }, 20s));
  std::this_thread::sleep_for(1500ms);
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
  // Frames the stream handed over before it broke may still wait in the queue, and they
  // write to `frames`: they must be handled before it goes.
  stop(stream);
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
