#pragma once
#include <filesystem>
#include <vector>

#include "platform/Error.hpp"

namespace quillory {

// The first video track's properties, as the movie file states them.
struct VideoTrackInfo {
  double naturalWidth = 0;   // pixels
  double naturalHeight = 0;  // pixels
  // The capture rate recorded in the movie's metadata; otherwise the stream's real frame
  // rate capped at 60; 0 when the file says nothing.
  float nominalFrameRate = 0;
};

// Reads a finished movie. Thread-safe; blocking (file I/O): never on the main thread.
class MediaProbe {
 public:
  virtual ~MediaProbe() = default;
  // The movie's duration in seconds. Fails when the file cannot be opened or parsed.
  virtual Result<double> loadDuration(const std::filesystem::path& movie) = 0;
  // The movie's video tracks in file order (possibly none). Fails like loadDuration.
  virtual Result<std::vector<VideoTrackInfo>> loadVideoTracks(const std::filesystem::path& movie) = 0;
};

}  // namespace quillory
