#pragma once
// MovieWriter on x264 and FFmpeg: H.264 (libx264 itself) and AAC into a fragmented
// QuickTime movie, encoded on a worker thread of its own behind bounded per-input queues,
// and rewritten as a regular movie when finished.
#include <filesystem>
#include <memory>
#include <string>

#include "platform/MovieWriter.hpp"

namespace quillory::lnx {

// The x264 preset for a machine with this many usable cores (see the .cpp for figures).
std::string encoderPresetForCores(int cores);
// x264 threads for pictures of this size on this many usable cores (see the .cpp).
int encoderThreadsFor(int width, int height, int cores);
// Cores this process may run on (honours taskset / cgroup affinity).
int usableCores();

class FfmpegMovieWriterFactory final : public MovieWriterFactory {
 public:
  // Keeps FFmpeg's own messages (encoder statistics, ...) to errors: the recorder writes no
  // log of its own.
  FfmpegMovieWriterFactory();
  // Thread-safe.
  Result<std::shared_ptr<MovieWriter>> makeWriter(const std::filesystem::path& path,
                                                  MovieFileType fileType) override;
};

}  // namespace quillory::lnx
