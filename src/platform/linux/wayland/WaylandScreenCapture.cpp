/*
 * Builds Wayland screen streams. makeStream connects to the portal and wraps it in a stream
 * object, and startCapture hands that portal to a thread of its own. The thread runs the chooser
 * (trying the stored restore token first), opens the PipeWire remote and connects a stream. It
 * then waits for the format to be agreed, answers the start's completion, and waits again until
 * PipeWire ends, the desktop closes the share or a stop is asked for. The object and its thread
 * share a Shared block: the lifecycle, the progress the PipeWire callbacks report, and the
 * abandoned flag, which wake() makes the portal re-read.
 */
#include "platform/linux/wayland/WaylandScreenCapture.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/Log.hpp"
#include "platform/ScreenStreamLifecycle.hpp"
#include "platform/linux/wayland/PipeWireStream.hpp"
#include "platform/linux/wayland/PortalScreenCast.hpp"

namespace quillory::lnx {

// Both kinds are filled at construction, as nullopt when there are no settings, so the map always
// holds a key for monitor and window.
RestoreTokens::RestoreTokens(std::shared_ptr<Settings> settings, std::shared_ptr<MainQueue> mainQueue)
    : settings_(std::move(settings)), mainQueue_(std::move(mainQueue)) {
  tokens_.with([&](auto& tokens) {
    for (auto kind : {screencast::SourceKind::monitor, screencast::SourceKind::window})
      tokens[kind] = settings_ ? settings_->string(screencast::restoreTokenKey(kind)) : std::nullopt;
  });
}

std::optional<std::string> RestoreTokens::token(screencast::SourceKind kind) const {
  return tokens_.with([&](const auto& tokens) {
    auto it = tokens.find(kind);
    return it == tokens.end() ? std::nullopt : it->second;
  });
}

void RestoreTokens::setToken(screencast::SourceKind kind, std::optional<std::string> token) {
  // The comparison runs under the lock, so setting the token it already holds (nullopt over
  // nullopt included) queues no settings write.
  bool changed = tokens_.with([&](auto& tokens) {
    if (tokens[kind] == token) return false;
    tokens[kind] = token;
    return true;
  });
  if (!changed || !settings_ || !mainQueue_) return;
  // The write runs later on the main queue, with its own copies of the settings, key and token; a
  // failed write is only logged, and the token in memory stays changed.
  mainQueue_->async(
      [settings = settings_, key = screencast::restoreTokenKey(kind), token = std::move(token)] {
        if (auto stored = settings->setString(key, token); !stored)
          log::warning(log::domain::wayland, "the screen cast restore token was not kept: %s",
                       stored.error().localizedDescription().c_str());
      });
}

namespace {

using namespace std::chrono_literals;

// A portal stream that agreed no format by then will not.
constexpr auto kNegotiationBound = 10s;

class WaylandScreenStream final : public ScreenStream {
 public:
  WaylandScreenStream(std::unique_ptr<PortalScreenCast> portal, std::shared_ptr<RestoreTokens> tokens,
                      screencast::SourceKind kind, const StreamConfiguration& configuration,
                      StreamStoppedHandler stopped)
      : shared_(std::make_shared<Shared>(std::move(stopped))),
        portal_(std::move(portal)),
        tokens_(std::move(tokens)),
        kind_(kind),
        configuration_(configuration) {}

  // Asks for a stop with no completion and raises abandoned before waking, so a portal thread
  // still waiting re-reads the flag and leaves its wait before the thread is released.
  ~WaylandScreenStream() override {
    shared_->life.requestStop(nullptr);
    shared_->abandoned = true;
    shared_->wake();
    ScreenStreamLifecycle::release(thread_);
  }

  Result<void> addScreenOutput(std::shared_ptr<SerialQueue> queue, VideoFrameHandler handler) override {
    return shared_->life.addScreenOutput(std::move(queue), std::move(handler));
  }

  void startCapture(std::function<void(Result<void>)> completion) override {
    // portal_ is null after a first start, because it is moved into the thread below; that is what
    // tells the lifecycle the stream was already started.
    if (!shared_->life.beginStart(portal_ != nullptr))
      return ScreenStreamLifecycle::answerLater(std::move(completion),
                                                fail("The screen stream was already started."));
    // The thread holds its own shared_ptr to Shared and owns the portal from here on; the
    // completion is answered from that thread.
    thread_ = std::thread(&WaylandScreenStream::run, shared_, std::move(portal_), tokens_, kind_,
                          configuration_, std::move(completion));
  }

  void stopCapture(std::function<void(Result<void>)> completion) override {
    shared_->abandoned = true;
    // abandoned is set first, so that whatever wait the wake interrupts sees the stop; the portal
    // thread is woken only when requestStop returns true.
    if (shared_->life.requestStop(std::move(completion))) shared_->wake();
  }

  std::optional<FrameSize> frameSize() const override {
    // A size is reported only when neither dimension was configured. For example, width 1280 with
    // height 0 gives nullopt, while 0 and 0 give the size PipeWire reported once streaming
    // (nullopt before that).
    if (configuration_.width > 0 || configuration_.height > 0) return std::nullopt;
    return shared_->progress.with([](const Progress& p) { return p.frameSize; });
  }

 private:
  // What the PipeWire thread reports to the portal thread.
  struct Progress {
    bool streaming = false;
    std::optional<FrameSize> frameSize;  // once streaming
    std::optional<Error> ended;
    PortalScreenCast* portal = nullptr;  // while the portal thread holds one: wake() reaches it
  };
  struct Shared {
    explicit Shared(StreamStoppedHandler stopped) : life(std::move(stopped)) {}
    ScreenStreamLifecycle life;
    Guarded<Progress> progress;
    std::atomic<bool> abandoned{false};  // a stop was asked for, or the stream is going away
    void wake() {
      // The pointer is read under the same lock run() clears it with, so wake() never reaches a
      // portal that run() has already released.
      progress.with([](Progress& p) {
        if (p.portal) p.portal->wake();
      });
    }
  };

  // The portal's start, with the stored token and, when the portal fails on it, once more
  // without (the chooser shows then).
  static PortalScreenCast::Started choose(PortalScreenCast& portal, RestoreTokens& tokens,
                                          screencast::SourceKind kind, bool showsCursor,
                                          const std::atomic<bool>& abandoned) {
    // Each pass starts the portal with the token on offer, and afterStart decides what to keep and
    // whether to retry. A retry closes the session and drops the token, so the next pass shows the
    // chooser.
    std::optional<std::string> offered = tokens.token(kind);
    for (;;) {
      auto started = portal.start({kind, showsCursor, offered}, abandoned);
      std::optional<std::string> returned;
      if (started.stream) returned = started.stream->restoreToken;
      auto step = screencast::afterStart(offered, started.outcome, returned);
      // Once abandoned, the stored token is left as it was, so a stop during the chooser does not
      // change what the next recording offers.
      if (!abandoned) tokens.setToken(kind, step.keep);
      if (!step.retryWithoutToken || abandoned) return started;
      log::debug(log::domain::wayland, "the portal refused the restore token: asking again");
      portal.close();
      offered.reset();
    }
  }

  static void run(std::shared_ptr<Shared> shared, std::unique_ptr<PortalScreenCast> portal,
                  std::shared_ptr<RestoreTokens> tokens, screencast::SourceKind kind,
                  StreamConfiguration configuration, std::function<void(Result<void>)> started) {
    // Linux limits thread names to 16 bytes with the terminator; "q.portal" fits.
    pthread_setname_np(pthread_self(), "q.portal");
    std::optional<Error> failure;
    // refuse answers the completion at most once and then clears it; capture clears it as well
    // after a successful start.
    auto refuse = [&](Error error) {
      // Told through the start's completion only: a stream that never ran did not stop.
      if (started) started(std::unexpected(std::move(error)));
      started = nullptr;
    };
    // Published before capture so that other threads can interrupt its waits, and cleared before
    // portal.reset() so wake() never touches a destroyed portal.
    shared->progress.with([&](Progress& p) { p.portal = portal.get(); });
    failure = capture(*shared, *portal, *tokens, kind, configuration, refuse, started);
    shared->progress.with([](Progress& p) { p.portal = nullptr; });
    portal.reset();  // closes the session: the desktop's sharing indicator goes
    // Reached when capture returned without answering, for example when abandoned turned true
    // during the negotiation wait.
    if (started) refuse(Error("The screen recording was stopped before it started."));
    // failure is nullopt for refused starts and for asked-for stops, so finish gets an error only
    // when a running stream ended on its own or from the desktop.
    shared->life.finish(failure);
  }

  // From the chooser to the end of the stream: nothing when a stop was asked for, else why
  // the capture ended. A start that fails is told through `refuse`.
  static std::optional<Error> capture(Shared& shared, PortalScreenCast& portal, RestoreTokens& tokens,
                                      screencast::SourceKind kind, const StreamConfiguration& configuration,
                                      const std::function<void(Error)>& refuse,
                                      std::function<void(Result<void>)>& started) {
    auto chosen = choose(portal, tokens, kind, configuration.showsCursor, shared.abandoned);
    if (!chosen.stream) {
      Error error = chosen.error.value_or(Error("The screen cast portal started no stream."));
      // A cancelled chooser keeps the portal's error, or the generic one, but marks it as the
      // user's choice.
      if (chosen.outcome == screencast::StartOutcome::cancelled) error.cancelledByUser = true;
      refuse(std::move(error));
      return std::nullopt;
    }
    auto fd = portal.openPipeWireRemote();
    if (!fd) {
      refuse(fd.error());
      return std::nullopt;
    }
    PipeWireStream::Options options;
    options.outputWidth = configuration.width;
    options.outputHeight = configuration.height;
    options.interval = configuration.minimumFrameInterval;
    // A queue depth of 0 or less still gives a pool of one buffer.
    options.poolSize = std::max(1, configuration.queueDepth);
    options.cursorAsMetadata = chosen.stream->cursorAsMetadata;
    auto [queue, handler] = shared.life.output();
    PipeWireStream::Callbacks callbacks;
    // The output queue and handler are copied in here; each frame is moved into a task on that
    // queue, and frames are dropped when either is missing.
    callbacks.frame = [queue, handler](VideoFrame frame) {
      if (queue && handler) queue->async([handler, f = std::move(frame)] { handler(f); });
    };
    callbacks.streaming = [&shared](FrameSize size) {
      shared.progress.with([&](Progress& p) {
        p.streaming = true;
        p.frameSize = size;
      });
      shared.wake();
    };
    callbacks.ended = [&shared](Error error) {
      shared.progress.with([&](Progress& p) {
        // Only the first error is kept; later ones are ignored.
        if (!p.ended) p.ended = std::move(error);
      });
      shared.wake();
    };
    auto stream = PipeWireStream::connect(*fd, chosen.stream->nodeID, options, std::move(callbacks));
    if (!stream) {
      refuse(stream.error());
      return std::nullopt;
    }
    auto flowing = [&shared] {
      return shared.progress.with([](const Progress& p) { return p.streaming || p.ended.has_value(); });
    };
    // The first wait lasts at most kNegotiationBound (10 s), ending early on a close, a stop,
    // streaming or an end.
    bool closed = portal.waitUntil(flowing, shared.abandoned, kNegotiationBound);
    auto ended = shared.progress.with([](const Progress& p) { return p.ended; });
    // flowing() is asked once more because streaming may have been reported after the wait
    // returned; only when nothing at all happened is it a negotiation failure.
    if (!shared.abandoned && !closed && !ended && !flowing()) {
      refuse(Error("The screen stream agreed no picture format with PipeWire."));
      return std::nullopt;
    }
    if (closed || ended || shared.abandoned) {
      if (!shared.abandoned)
        refuse(closed ? Error("The screen share was stopped from the desktop.") : *ended);
      return std::nullopt;
    }
    // The start counts as successful only once PipeWire is streaming; from here on, ends go
    // through life.finish, not through refuse.
    started(Result<void>{});
    started = nullptr;
    auto hasEnded = [&shared] {
      return shared.progress.with([](const Progress& p) { return p.ended.has_value(); });
    };
    // This wait has no bound: it lasts the whole recording.
    closed = portal.waitUntil(hasEnded, shared.abandoned, std::nullopt);
    stream->reset();  // no frame comes after this
    // A stop asked for is no failure, even when PipeWire also ended or the desktop closed the
    // share.
    if (shared.abandoned) return std::nullopt;
    if (closed) return Error("The screen share was stopped from the desktop.");
    return shared.progress.with([](const Progress& p) { return p.ended; });
  }

  std::shared_ptr<Shared> shared_;
  std::unique_ptr<PortalScreenCast> portal_;  // handed to the portal thread at the start
  std::shared_ptr<RestoreTokens> tokens_;
  screencast::SourceKind kind_;
  StreamConfiguration configuration_;
  std::thread thread_;
};

}  // namespace

Result<std::shared_ptr<ScreenStream>> WaylandScreenCapture::makeStream(
    const ContentFilter& filter, const StreamConfiguration& configuration,
    StreamStoppedHandler didStopWithError) {
  // The portal's chooser picks the window; the filter only says which kind to offer.
  const auto kind = filter.kind == ContentFilter::Kind::desktopIndependentWindow
                        ? screencast::SourceKind::window
                        : screencast::SourceKind::monitor;
  // These filter parts are only logged; the stream is made with the kind alone.
  if (!filter.applications.empty() || !filter.exceptingWindows.empty())
    log::debug(log::domain::wayland, "the portal cannot leave windows out: the display is recorded whole");
  // A blocking round trip to the session bus; its error is passed on as it is.
  auto portal = PortalScreenCast::connect();
  if (!portal) return std::unexpected(portal.error());
  return std::shared_ptr<ScreenStream>(std::make_shared<WaylandScreenStream>(
      std::move(*portal), tokens_, kind, configuration, std::move(didStopWithError)));
}

}  // namespace quillory::lnx
