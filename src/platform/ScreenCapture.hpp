#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/Color.hpp"
#include "platform/Error.hpp"
#include "platform/Geometry.hpp"
#include "platform/MediaSamples.hpp"
#include "platform/SerialQueue.hpp"
#include "platform/ShareableContent.hpp"

namespace quillory {

// What a screen stream shows.
struct ContentFilter {
  enum class Kind {
    // One window alone, wherever it is and also while other windows cover it.
    desktopIndependentWindow,
    // The display, showing only the windows of `applications` (on white when a
    // background colour is configured), minus `exceptingWindows`.
    displayIncludingApplications,
    // The display with every window except those of `applications` and `exceptingWindows`.
    displayExcludingApplications,
  };
  Kind kind = Kind::displayExcludingApplications;
  std::optional<ShareableWindow> window;    // desktopIndependentWindow only
  std::optional<ShareableDisplay> display;  // the two display kinds
  std::vector<ShareableApplication> applications;
  std::vector<std::uint32_t> exceptingWindows;

  static ContentFilter forWindow(ShareableWindow w) {
    ContentFilter f;
    f.kind = Kind::desktopIndependentWindow;
    f.window = std::move(w);
    return f;
  }
  static ContentFilter including(ShareableDisplay d, std::vector<ShareableApplication> apps,
                                 std::vector<std::uint32_t> excepting = {}) {
    return {Kind::displayIncludingApplications, std::nullopt, std::move(d), std::move(apps),
            std::move(excepting)};
  }
  static ContentFilter excluding(ShareableDisplay d, std::vector<ShareableApplication> apps,
                                 std::vector<std::uint32_t> excepting = {}) {
    return {Kind::displayExcludingApplications, std::nullopt, std::move(d), std::move(apps),
            std::move(excepting)};
  }
};

// Stream settings. Only video: system audio is captured through AudioDevices.
struct StreamConfiguration {
  // Pixels of every delivered frame (the source is scaled to fit it). Both 0: the stream
  // takes its source's own size (only where the system's chooser picks the source; see
  // ScreenStream::frameSize).
  int width = 0;
  int height = 0;
  // At most one frame per interval (1/60 s: at most 60 frames per second).
  std::chrono::nanoseconds minimumFrameInterval{16'666'667};
  bool showsCursor = true;
  // Frame buffers in the pool; when all are held downstream, new frames are dropped at the
  // source, never queued.
  int queueDepth = 8;
  // Part of the display to capture, in points relative to the display's own top-left
  // corner. Absent: the whole display (or the whole window for a window filter).
  std::optional<DisplayRect> sourceRect;
  // Filled behind the included windows; absent: black (the platform default).
  std::optional<draw::Color> backgroundColor;
};

// A running capture of one filter.
//
// Frames: after startCapture succeeds, the backend delivers frames to the screen output's
// handler on the registered queue (queue->async). A frame is `complete` when the picture
// changed (X11: damage on a captured window, or the cursor moved); when nothing changed the
// backend delivers nothing or an `idle` frame, except one `complete` frame at least every
// second, so that a movie lasts as long as its recording.
class ScreenStream {
 public:
  virtual ~ScreenStream() = default;

  // Thread-safe; before startCapture. Registers the receiver of screen frames, delivered
  // with queue->async. Fails when a receiver is already registered or the stream cannot
  // deliver frames. The handler is released when the stream stops.
  virtual Result<void> addScreenOutput(std::shared_ptr<SerialQueue> queue, VideoFrameHandler handler) = 0;

  // Thread-safe; returns at once. The completion runs exactly once on a backend thread
  // (never the main thread): success once frames flow, or the error that prevented it.
  virtual void startCapture(std::function<void(Result<void>)> completion) = 0;

  // Thread-safe; returns at once. Stops delivering frames; the completion runs once on a
  // backend thread when the capture has ended (callers must not rely on it arriving
  // promptly, or at all). After it, no frame is queued any more. A stop the caller asked
  // for never triggers the stopped handler.
  virtual void stopCapture(std::function<void(Result<void>)> completion) = 0;

  // Thread-safe; once startCapture succeeded. The size of every frame when the stream
  // chose it (configured 0 by 0); nothing when the configuration set it, or before.
  virtual std::optional<FrameSize> frameSize() const { return std::nullopt; }
};

// Called at most once, on any thread, when a stream stops by itself because it can no
// longer capture (the window was destroyed, the X connection broke), with an error whose
// text says so.
using StreamStoppedHandler = std::function<void(const Error& error)>;

// Makes screen streams.
class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;

  // Thread-safe; may block briefly (X round trips); not on the main thread. The stream
  // does not capture until startCapture. Fails when the filter names nothing that can be
  // captured (e.g. the window is gone) or the window server cannot be reached.
  virtual Result<std::shared_ptr<ScreenStream>> makeStream(const ContentFilter& filter,
                                                           const StreamConfiguration& configuration,
                                                           StreamStoppedHandler didStopWithError) = 0;
};

}  // namespace quillory
