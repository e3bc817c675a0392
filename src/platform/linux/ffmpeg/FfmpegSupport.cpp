#include "platform/linux/ffmpeg/FfmpegSupport.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Log.hpp"
#include "platform/NewFiles.hpp"

namespace quillory::lnx {

std::string avErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

Result<std::unique_ptr<ExclusiveOutputFile>> ExclusiveOutputFile::create(const std::string& path) {
  int fd = files::openNew(path, O_WRONLY, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return fail("A file already exists at " + path + ".");
    return fail("Could not create " + path + ": " + std::strerror(errno) + ".");
  }
  std::unique_ptr<ExclusiveOutputFile> file(new ExclusiveOutputFile);
  file->fd_ = fd;
  // 256 KiB: fragments of a few MB go out in a handful of writes.
  constexpr int kBufferSize = 256 * 1024;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
  file->io_ = avio_alloc_context(buffer, kBufferSize, 1, file.get(), nullptr, &writePacket, &seek);
  if (!file->io_) {
    av_free(buffer);
    return fail("Out of memory while creating " + path + ".");
  }
  return file;
}

ExclusiveOutputFile::~ExclusiveOutputFile() {
  if (io_) {
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
  if (fd_ >= 0) ::close(fd_);
}

int ExclusiveOutputFile::writePacket(void* opaque, uint8_t* buf, int size) {
  auto* self = static_cast<ExclusiveOutputFile*>(opaque);
  if (self->writeError_) return AVERROR(self->writeError_);
  int left = size;
  while (left > 0) {
    ssize_t n = ::write(self->fd_, buf, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      self->writeError_ = errno;
      // What was written of the unfinished fragment is of no use; its space may be.
      if (::ftruncate(self->fd_, self->intactSize_) != 0) {
        // The file keeps its unfinished tail; players stop at its first missing sample.
      }
      return AVERROR(self->writeError_);
    }
    buf += n;
    left -= static_cast<int>(n);
  }
  return size;
}

int64_t ExclusiveOutputFile::seek(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<ExclusiveOutputFile*>(opaque);
  if (whence == AVSEEK_SIZE) {
    struct stat st {};
    return fstat(self->fd_, &st) == 0 ? st.st_size : AVERROR(errno);
  }
  off_t r = ::lseek(self->fd_, offset, whence & ~AVSEEK_FORCE);
  return r < 0 ? AVERROR(errno) : r;
}

void ExclusiveOutputFile::flush() {
  if (io_) avio_flush(io_);
}

Result<void> ExclusiveOutputFile::markIntact() {
  flush();
  if (writeError_) return fail(std::string("Writing the movie failed: ") + std::strerror(writeError_) + ".");
  struct stat st {};
  if (fstat(fd_, &st) == 0 && st.st_size > intactSize_) {
    // The new fragment goes to the disk now, in the background, rather than when the
    // kernel gets round to it (up to minutes later): the stop then syncs only the last
    // fragment and the movie header, not the whole recording.
    if (sync_file_range(fd_, intactSize_, st.st_size - intactSize_, SYNC_FILE_RANGE_WRITE) != 0)
      log::debug(log::domain::capture, "No early write-back of a fragment: %s", std::strerror(errno));
    intactSize_ = st.st_size;
  }
  return {};
}

Result<void> ExclusiveOutputFile::close() {
  flush();
  int err = writeError_;
  if (fd_ >= 0 && ::close(fd_) != 0 && !err) err = errno;
  fd_ = -1;
  if (err) return fail(std::string("Writing the movie failed: ") + std::strerror(err) + ".");
  return {};
}

}  // namespace quillory::lnx
