// The X11 capture backends seen from a real X server, window manager and other processes'
// windows: the fixture shared by what is listed and shown, and by when frames come.
#pragma once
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

#include "ProcessTree.hpp"
#include "TestWindows.hpp"
#include "platform/linux/x11/X11ScreenCapture.hpp"
#include "platform/linux/x11/X11ShareableContent.hpp"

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

inline std::uint32_t pixel(const VideoFrame& f, int x, int y) {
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

}  // namespace
}  // namespace quillory::lnx
