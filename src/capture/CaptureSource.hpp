#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.hpp"
#include "platform/Geometry.hpp"
#include "platform/ScreenCapture.hpp"
#include "platform/ShareableContent.hpp"

namespace quillory {

// What to record (CaptureEngine::Source).
struct CaptureSource {
  enum class Kind { mainDisplay, window, app };
  Kind kind = Kind::mainDisplay;
  std::uint32_t windowID = 0;    // window: the window number (X11: client XID)
  std::string bundleIdentifier;  // app: the application id

  static CaptureSource mainDisplay() { return {}; }
  static CaptureSource window(std::uint32_t number) { return {Kind::window, number, {}}; }
  static CaptureSource app(std::string bundleIdentifier) {
    return {Kind::app, 0, std::move(bundleIdentifier)};
  }
  bool operator==(const CaptureSource&) const = default;
};

// A finished recording (CaptureEngine::Output).
struct CaptureOutput {
  std::filesystem::path folderURL;
  std::filesystem::path movieURL;
  std::filesystem::path sidecarURL;
  double durationMs = 0;
  std::int64_t eventCount = 0;
};

// The decisions of a start that depend only on what the platform reports: which display,
// which filter, which area and how many pixels. Pure functions; any thread.
namespace capture {

// The display whose identifier is the main display's, else the first listed; none when
// the list is empty.
std::optional<ShareableDisplay> chooseDisplay(const std::vector<ShareableDisplay>& displays,
                                              std::uint32_t mainDisplayID);

// The area an application's windows cover on `display`, when it is big enough to record
// on its own: the union of its ordinary on-screen windows of at least 50 by 50 points,
// clipped to the display and rounded outward, if that is at least 100 by 100 points.
std::optional<GlobalRect> applicationRect(const std::vector<ShareableWindow>& windows,
                                          const std::string& bundleIdentifier,
                                          const ShareableDisplay& display);

struct ResolvedSource {
  ContentFilter filter;
  double pointsWidth = 0;
  double pointsHeight = 0;
  std::optional<GlobalRect> captureRect;
  // The system's chooser picks the window when the stream starts: the movie takes its size
  // from the stream then, and the points above are the display's until it does.
  bool sizedByStream = false;
};

// The filter, size in points and recorded area of `source`; none when the window or the
// application is not among the listed ones. Where the system's chooser picks windows, a
// window source is whichever window it picks, sized by the stream. `ownBundleIdentifier`
// is left out of a main-display recording.
std::optional<ResolvedSource> resolveSource(const CaptureSource& source,
                                            const ShareableContentSnapshot& content,
                                            const ShareableDisplay& display,
                                            const std::optional<std::string>& ownBundleIdentifier);

// Pixels for a length in points: the nearest even number to points × scale (halves away
// from zero), so that 4:2:0 video never has half a chroma sample.
int evenPixels(double points, double scale);

// The stream settings for a recording of this size; an application source with a
// recorded area also gets that area (in the display's own coordinates) on white.
StreamConfiguration streamConfiguration(int pixelWidth, int pixelHeight, const CaptureSource& source,
                                        const std::optional<GlobalRect>& captureRect,
                                        const ShareableDisplay& display);

// "Recording 2024-05-01 at 14.03.59" for that local time.
std::string recordingFolderName(WallTime localStart);

}  // namespace capture
}  // namespace quillory
