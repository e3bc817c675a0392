#pragma once
// MediaProbe on libavformat.
#include "platform/MediaProbe.hpp"

namespace quillory::lnx {

class FfmpegMediaProbe final : public MediaProbe {
 public:
  // Thread-safe; blocking file I/O.
  Result<double> loadDuration(const std::filesystem::path& movie) override;
  Result<std::vector<VideoTrackInfo>> loadVideoTracks(const std::filesystem::path& movie) override;
};

}  // namespace quillory::lnx
