#include "platform/linux/ffmpeg/MovieFinish.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/Log.hpp"
#include "platform/linux/ffmpeg/MovieIndex.hpp"

namespace quillory::lnx {
namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool writeAt(int fd, const void* data, size_t size, uint64_t offset) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = pwrite(fd, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

// The header of one free box from `offset` to `end`, in place of the box header there:
// 16 bytes, written at once, so a crash leaves the old header or the new one, never a mix.
// Readers skipping a free box never look inside; the 64-bit size is for 4 GB and more.
std::array<unsigned char, 16> freeBoxHeader(uint64_t offset, uint64_t end) {
  uint64_t size = end - offset;
  std::array<unsigned char, 16> h{0, 0, 0, 1, 'f', 'r', 'e', 'e'};
  for (int i = 0; i < 8; ++i) h[8 + i] = static_cast<unsigned char>(size >> (56 - 8 * i));
  return h;
}

}  // namespace

Result<void> finishInPlace(const std::string& path, const std::function<void(FinishStep)>& after) {
  auto step = [&](FinishStep s) {
    if (after) after(s);
  };
  // The movie this writer made; a link put in its place is not written through.
  Descriptor fd(open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return fail("Could not open " + path + ": " + std::strerror(errno) + ".");
  auto movie = readFragmentedMovie(fd.get());
  if (!movie) return std::unexpected(movie.error());
  auto header = regularMovieHeader(*movie);

  // Until the fragmented header is freed, readers take it (the first movie header) and
  // skip the appended one, so the file stays the fragmented movie it was. The appended
  // header must be on disk before the switch, or a power cut could leave neither.
  uint64_t end = movie->end;
  // What lay past the last whole fragment (a fragment cut short) goes. Only a file longer
  // than the header's end is cut: some FUSE mounts (fusefat) refuse any truncate that does
  // not shrink the file, even to the size it has.
  const auto cutAfterHeader = [&] {
    struct stat st {};
    const auto headerEnd = static_cast<off_t>(end + header.size());
    if (fstat(fd.get(), &st) != 0) return false;
    return st.st_size <= headerEnd || ftruncate(fd.get(), headerEnd) == 0;
  };
  bool appended = writeAt(fd.get(), header.data(), header.size(), end) && cutAfterHeader();
  if (appended) step(FinishStep::regularHeaderAppended);
  // A failure before the switch takes the appended header back: the file is as it was.
  auto takeBack = [&]() {
    int error = errno;
    if (ftruncate(fd.get(), static_cast<off_t>(movie->end)) != 0)
      log::debug(log::domain::capture, "The appended header of %s stays after a failed finish: %s",
                 path.c_str(), std::strerror(errno));
    return fail("Could not finish the movie " + path + ": " + std::strerror(error) + ".");
  };
  if (!appended || fdatasync(fd.get()) != 0) return takeBack();
  step(FinishStep::regularHeaderSynced);
  // The switch: the fragmented header, every fragment and the fragment index become one
  // free box. Freeing them one by one would leave, in between, fragment headers that no
  // movie header before them declares, which FFmpeg refuses to read.
  auto freeBox = freeBoxHeader(movie->header.offset, end);
  if (!writeAt(fd.get(), freeBox.data(), freeBox.size(), movie->header.offset)) return takeBack();
  step(FinishStep::fragmentsFreed);
  return {};
}

}  // namespace quillory::lnx
