#pragma once
// The sidecar of a recording: what the movie holds (probed, or known when it cannot be read
// back), the display it was recorded on, and the collected events on the movie's timeline.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "events/EventCollector.hpp"
#include "platform/Clock.hpp"
#include "platform/Error.hpp"
#include "platform/Geometry.hpp"
#include "platform/MediaProbe.hpp"
#include "platform/ShareableContent.hpp"
#include "platform/SystemInfo.hpp"
#include "sidecar/SidecarModel.hpp"

namespace quillory::capture {

// Everything the sidecar needs besides the collected entries.
struct SidecarInputs {
  std::filesystem::path movieURL;
  ShareableDisplay display;
  double displayScale = 2.0;
  WallTime firstFrameDate;
  bool hasSystemAudio = false;
  bool hasMicrophone = false;
  std::optional<GlobalRect> captureRect;
  // What the engine knows of the movie, for a movie that cannot be read back (one cut
  // short by a failed write); without it a failed probe fails the sidecar.
  struct KnownMedia {
    double durationSeconds = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
  };
  std::optional<KnownMedia> known;
};

// Any thread except the main one (it probes the movie). Builds the sidecar of a finished
// movie, or of what a movie cut short holds; fails with the probe's error unless
// `inputs.known` stands in for it.
Result<SidecarDocument> buildSidecar(MediaProbe& probe, const SystemInfo& system, const SidecarInputs& inputs,
                                     const std::vector<EventCollector::Entry>& entries);
// "2025-03-14T09:26:53.589Z": UTC with milliseconds (truncated).
std::string iso8601(WallTime t);
// A random UUID in lower-case canonical form.
std::string newRecordingID();

}  // namespace quillory::capture
