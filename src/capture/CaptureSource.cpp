#include "capture/CaptureSource.hpp"

#include <cmath>
#include <ctime>

namespace quillory::capture {

std::optional<ShareableDisplay> chooseDisplay(const std::vector<ShareableDisplay>& displays,
                                              std::uint32_t mainDisplayID) {
  for (const auto& d : displays)
    if (d.displayID == mainDisplayID) return d;
  if (displays.empty()) return std::nullopt;
  return displays.front();
}

std::optional<GlobalRect> applicationRect(const std::vector<ShareableWindow>& windows,
                                          const std::string& bundleIdentifier,
                                          const ShareableDisplay& display) {
  // Tiny helper windows (tooltips, drag images) would stretch the area without showing
  // anything, hence the 50-point floor; a result under 100 points is not worth cropping to.
  std::optional<GlobalRect> united;
  for (const auto& w : windows) {
    if (!w.owningApplication || w.owningApplication->bundleIdentifier != bundleIdentifier) continue;
    if (!w.isOnScreen || w.windowLayer != 0) continue;
    if (w.frame.width < 50 || w.frame.height < 50) continue;
    united = united ? united->unionWith(w.frame) : w.frame;
  }
  if (!united) return std::nullopt;
  GlobalRect rect = united->intersection(display.frame).integral();
  if (rect.width >= 100 && rect.height >= 100) return rect;
  return std::nullopt;
}

std::optional<ResolvedSource> resolveSource(const CaptureSource& source,
                                            const ShareableContentSnapshot& content,
                                            const ShareableDisplay& display,
                                            const std::optional<std::string>& ownBundleIdentifier) {
  switch (source.kind) {
    case CaptureSource::Kind::window: {
      if (content.chooserPicksWindows) {
        // The window is picked in the system's chooser at the start; its size is known
        // only then.
        ShareableWindow chosen;
        chosen.windowID = source.windowID;
        chosen.frame = display.frame;
        return ResolvedSource{ContentFilter::forWindow(chosen), display.width, display.height, std::nullopt,
                              true};
      }
      for (const auto& w : content.windows)
        if (w.windowID == source.windowID)
          return ResolvedSource{ContentFilter::forWindow(w), w.frame.width, w.frame.height, w.frame};
      return std::nullopt;
    }
    case CaptureSource::Kind::app: {
      for (const auto& app : content.applications) {
        if (app.bundleIdentifier != source.bundleIdentifier) continue;
        ResolvedSource r{ContentFilter::including(display, {app}), display.width, display.height,
                         std::nullopt};
        if (auto rect = applicationRect(content.windows, source.bundleIdentifier, display)) {
          r.captureRect = rect;
          r.pointsWidth = rect->width;
          r.pointsHeight = rect->height;
        }
        return r;
      }
      return std::nullopt;
    }
    case CaptureSource::Kind::mainDisplay: {
      std::vector<ShareableApplication> own;
      if (ownBundleIdentifier)
        for (const auto& app : content.applications)
          if (app.bundleIdentifier == *ownBundleIdentifier) own.push_back(app);
      return ResolvedSource{ContentFilter::excluding(display, std::move(own)), display.width, display.height,
                            std::nullopt};
    }
  }
  return std::nullopt;
}

// Frame buffers a recording can have in use at once. The writer takes up to three frames
// before its real-time input refuses more, and lets go of each once it is converted; the
// capture keeps the frame it delivered last, to compare the next one with, and reads into
// one more. While the writer holds three, the frame delivered last is among them, and a
// frame read then would be refused by the writer anyway; so four. Each more buffer only
// holds a frame the writer drops, at 8 MB for 1080p.
constexpr int kFramesInFlight = 4;

int evenPixels(double points, double scale) { return 2 * static_cast<int>(std::round(points * scale / 2)); }

StreamConfiguration streamConfiguration(int pixelWidth, int pixelHeight, const CaptureSource& source,
                                        const std::optional<GlobalRect>& captureRect,
                                        const ShareableDisplay& display) {
  StreamConfiguration c;
  c.width = pixelWidth;
  c.height = pixelHeight;
  c.minimumFrameInterval = std::chrono::nanoseconds(1'000'000'000) / 60;
  c.showsCursor = true;
  c.queueDepth = kFramesInFlight;
  if (source.kind == CaptureSource::Kind::app && captureRect) {
    c.sourceRect = inDisplay(*captureRect, display.frame);
    c.backgroundColor = draw::white;
  }
  return c;
}

std::string recordingFolderName(WallTime localStart) {
  std::time_t t = std::chrono::system_clock::to_time_t(localStart);
  std::tm local{};
  localtime_r(&t, &local);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d at %H.%M.%S", &local);
  return std::string("Recording ") + text;
}

}  // namespace quillory::capture
