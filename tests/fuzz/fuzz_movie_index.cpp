// Any bytes as a movie found on disk: reading its index answers a movie or an error, never
// crashes; a movie it reads gives a regular header whose sample tables hold every sample.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "platform/linux/ffmpeg/MovieIndex.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillory::lnx;
  static const int fd = memfd_create("movie", 0);
  if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
    std::abort();
  auto movie = readFragmentedMovie(fd);
  if (!movie) {
    if (movie.error().message.empty()) std::abort();
    return 0;
  }
  if (movie->end > size) std::abort();
  for (const auto& track : movie->tracks) {
    std::uint64_t samples = 0;
    for (const auto& chunk : track.chunks) {
      if (chunk.offset + chunk.bytes > movie->end) std::abort();  // within what the reader kept
      samples += chunk.samples;
    }
    if (samples != track.count()) std::abort();
  }
  if (regularMovieHeader(*movie).size() < 8) std::abort();
  return 0;
}
