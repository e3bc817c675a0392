#include "platform/linux/x11/X11ScreenCapture.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <thread>

#include "platform/Guarded.hpp"
#include "platform/Log.hpp"
#include "platform/ScreenStreamLifecycle.hpp"
#include "platform/linux/x11/Monitors.hpp"
#include "platform/linux/x11/RootScale.hpp"

namespace quillory::lnx {
namespace {

using namespace std::chrono_literals;

// A movie's duration follows the wall clock only if frames keep coming while nothing moves.
constexpr auto kHeartbeat = 1s;
constexpr std::chrono::nanoseconds kFastest{16'666'667};  // 60 frames a second
// Pointer warps send no motion events; ten looks a second keep the cursor near enough at the
// cost of ten round trips.
constexpr auto kPointerPoll = 100ms;

std::uint32_t argbOf(const draw::Color& c) {
  auto ch = [](double v) { return static_cast<std::uint32_t>(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5); };
  return ch(c.alpha) << 24 | ch(c.red) << 16 | ch(c.green) << 8 | ch(c.blue);
}

MonoTime monoNow() {
  return std::chrono::duration_cast<MonoTime>(std::chrono::steady_clock::now().time_since_epoch());
}

class X11ScreenStream final : public ScreenStream {
 public:
  X11ScreenStream(std::unique_ptr<X11Connection> conn, CaptureTarget target,
                  std::chrono::nanoseconds interval, StreamStoppedHandler stopped)
      : shared_(std::make_shared<Shared>(std::move(stopped))),
        conn_(std::move(conn)),
        target_(std::move(target)),
        interval_(std::max(interval, kFastest)) {
    shared_->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }

  ~X11ScreenStream() override {
    shared_->life.requestStop(nullptr);
    wake();
    ScreenStreamLifecycle::release(thread_);
  }

  Result<void> addScreenOutput(std::shared_ptr<SerialQueue> queue, VideoFrameHandler handler) override {
    return shared_->life.addScreenOutput(std::move(queue), std::move(handler));
  }

  void startCapture(std::function<void(Result<void>)> completion) override {
    if (!shared_->life.beginStart(conn_ != nullptr)) {
      ScreenStreamLifecycle::answerLater(std::move(completion),
                                         fail("The screen stream was already started."));
      return;
    }
    thread_ = std::thread(&X11ScreenStream::run, shared_, std::move(conn_), target_, interval_,
                          std::move(completion));
  }

  void stopCapture(std::function<void(Result<void>)> completion) override {
    if (shared_->life.requestStop(std::move(completion))) wake();
  }

 private:
  // What the capture thread shares with callers.
  struct Shared {
    explicit Shared(StreamStoppedHandler stopped) : life(std::move(stopped)) {}
    ScreenStreamLifecycle life;
    int wakeFd = -1;  // set before the thread starts, closed after it ended
    ~Shared() {
      if (wakeFd >= 0) close(wakeFd);
    }
  };

  void wake() {
    std::uint64_t one = 1;
    // An eventfd refuses a write only when its counter would overflow: it is awake then.
    if (shared_->wakeFd >= 0 && write(shared_->wakeFd, &one, sizeof one) != sizeof one)
      log::debug(log::domain::x11, "capture wake-up not written: %s", std::strerror(errno));
  }

  static void run(std::shared_ptr<Shared> shared, std::unique_ptr<X11Connection> conn, CaptureTarget target,
                  std::chrono::nanoseconds interval, std::function<void(Result<void>)> started) {
    pthread_setname_np(pthread_self(), "q.x11capture");
    std::optional<Error> failure;
    {
      auto scene = CaptureScene::create(std::move(conn), target);
      if (!scene) {
        // Told through the start's completion only: a stream that never ran did not stop.
        if (started) started(std::unexpected(scene.error()));
        started = nullptr;
      } else {
        if (started) started(Result<void>{});
        started = nullptr;
        failure = loop(*shared, **scene, interval);
      }
    }  // the scene and its connection are gone before anyone hears the stream ended
    shared->life.finish(failure);
  }

  // Runs until a stop is asked for (nothing returned) or capture becomes impossible.
  static std::optional<Error> loop(Shared& shared, CaptureScene& scene, std::chrono::nanoseconds interval) {
    auto [queue, handler] = shared.life.output();
    MonoTime nextFrame = monoNow(), lastComplete = monoNow() - kHeartbeat, lastPoll = monoNow();
    for (;;) {
      if (shared.life.stopRequested()) return std::nullopt;
      scene.pump();
      if (auto fatal = scene.fatal()) return fatal;
      MonoTime now = monoNow();
      if (scene.followsPointer() && now - lastPoll >= kPointerPoll) {
        lastPoll = now;
        scene.pollPointer();
        continue;  // its round trip may have queued events
      }
      bool heartbeat = now - lastComplete >= kHeartbeat;
      std::chrono::nanoseconds wait;
      if (scene.pending() || heartbeat) {
        if (now >= nextFrame) {
          // Frames keep to a grid of `interval`: one taken late does not push the next one
          // back, so a window that changes at the capture rate keeps a frame per change
          // instead of now and then two changes in one frame. After a pause the next frame
          // is still half an interval away; no second of frames holds more than the rate.
          nextFrame = std::max(nextFrame + interval, now + interval / 2);
          auto frame = scene.frame(now, heartbeat);
          if (auto fatal = scene.fatal()) return fatal;
          if (frame) {
            if (frame->status == static_cast<std::int64_t>(FrameStatus::complete)) lastComplete = now;
            if (queue && handler) queue->async([handler, f = std::move(*frame)] { handler(f); });
          }
          continue;  // the frame's round trips may have queued events: read them first
        }
        wait = nextFrame - now;
      } else {
        wait = lastComplete + kHeartbeat - now;
      }
      if (scene.followsPointer())
        wait = std::min<std::chrono::nanoseconds>(wait, lastPoll + kPointerPoll - now);
      pollfd fds[2] = {{scene.fd(), POLLIN, 0}, {shared.wakeFd, POLLIN, 0}};
      auto ns = std::max<std::chrono::nanoseconds>(wait, 0ns).count();
      timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
      ppoll(fds, 2, &ts, nullptr);
      if (fds[1].revents & POLLIN) {
        std::uint64_t drained = 0;
        // Only the wake-up matters, not its count; a failed read leaves it to the next poll.
        if (read(shared.wakeFd, &drained, sizeof drained) != sizeof drained)
          log::debug(log::domain::x11, "capture wake-up not drained: %s", std::strerror(errno));
      }
    }
  }

  std::shared_ptr<Shared> shared_;
  std::unique_ptr<X11Connection> conn_;  // handed to the capture thread at the start
  CaptureTarget target_;
  std::chrono::nanoseconds interval_;
  std::thread thread_;
};

}  // namespace

Result<CaptureTarget> resolveCaptureTarget(X11Connection& conn, const ContentFilter& filter,
                                           const StreamConfiguration& configuration) {
  CaptureTarget t;
  t.ownPid = getpid();
  t.showsCursor = configuration.showsCursor;
  t.poolSize = std::max(1, configuration.queueDepth);
  if (configuration.backgroundColor) t.backgroundArgb = argbOf(*configuration.backgroundColor);
  const double scale = xftScale(conn);
  auto toPixels = [scale](const auto& r) { return lnx::toPixels(r, scale); };

  if (filter.kind == ContentFilter::Kind::desktopIndependentWindow) {
    if (!filter.window) return fail("No window was given to record.");
    t.window = static_cast<Window>(filter.window->windowID);
    if (!topLevelOf(conn, t.window)) return fail("The window to record no longer exists.");
    t.source = toPixels(filter.window->frame);
  } else {
    PixelRect display;
    if (filter.display) {
      display = toPixels(filter.display->frame);
    } else {
      auto monitors = listMonitors(conn);
      display = monitors.front().rect;
    }
    t.source = display;
    if (configuration.sourceRect) {
      PixelRect part = toPixels(*configuration.sourceRect);
      t.source = PixelRect{display.x + part.x, display.y + part.y, part.width, part.height};
    }
    t.onlyListed = filter.kind == ContentFilter::Kind::displayIncludingApplications;
    for (const auto& app : filter.applications) {
      if (app.processID > 0) t.pids.push_back(app.processID);
      if (!app.bundleIdentifier.empty()) t.appIds.push_back(app.bundleIdentifier);
    }
    for (auto w : filter.exceptingWindows) t.exceptWindows.push_back(static_cast<Window>(w));
  }
  if (t.source.empty()) return fail("There is nothing to record: the area to capture is empty.");
  t.outputWidth = configuration.width > 0 ? configuration.width : t.source.width;
  t.outputHeight = configuration.height > 0 ? configuration.height : t.source.height;
  return t;
}

Result<std::shared_ptr<ScreenStream>> X11ScreenCapture::makeStream(const ContentFilter& filter,
                                                                   const StreamConfiguration& configuration,
                                                                   StreamStoppedHandler didStopWithError) {
  auto conn = X11Connection::open();
  if (!conn) return std::unexpected(conn.error());
  auto target = resolveCaptureTarget(**conn, filter, configuration);
  if (!target) return std::unexpected(target.error());
  return std::shared_ptr<ScreenStream>(std::make_shared<X11ScreenStream>(
      std::move(*conn), std::move(*target), configuration.minimumFrameInterval, std::move(didStopWithError)));
}

}  // namespace quillory::lnx
