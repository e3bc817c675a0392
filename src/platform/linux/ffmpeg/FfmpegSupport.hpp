#pragma once
// Small pieces shared by the FFmpeg backends: owning handles, error texts, and files that
// are only ever created, never opened over something that exists.
#include <memory>
#include <string>

#include "platform/Error.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

namespace quillory::lnx {

// The text of an AVERROR code ("Invalid argument", ...).
std::string avErrorText(int code);
// A failure "<what>: <FFmpeg's text>".
inline std::unexpected<Error> avFail(const std::string& what, int code) {
  return fail(what + ": " + avErrorText(code));
}

struct CodecContextFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct InputFormatClose {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using InputFormatPtr = std::unique_ptr<AVFormatContext, InputFormatClose>;

// An output file that this process created itself (O_EXCL): an AVIOContext over its
// descriptor, so a muxer can never truncate a file that was there before. Not thread-safe;
// one owner at a time.
class ExclusiveOutputFile {
 public:
  ~ExclusiveOutputFile();
  // Creates `path`; fails with a clear text when it exists or cannot be created.
  static Result<std::unique_ptr<ExclusiveOutputFile>> create(const std::string& path);

  AVIOContext* io() const { return io_; }
  // Hands everything buffered to the kernel, so a killed process leaves it on disk.
  void flush();
  // Flushes and notes that the file, as it now is, is a whole movie (its header and its
  // complete fragments); fails when a write failed. When a write fails, the file is cut
  // back to the length it had here and nothing more is written to it: a full disk leaves a
  // movie that plays to its last complete fragment, not one that ends in a fragment whose
  // samples are missing.
  Result<void> markIntact();
  // Flushes and closes; the error text when a write failed on the way.
  Result<void> close();

 private:
  ExclusiveOutputFile() = default;
  static int writePacket(void* opaque, uint8_t* buf, int size);
  static int64_t seek(void* opaque, int64_t offset, int whence);

  int fd_ = -1;
  AVIOContext* io_ = nullptr;
  int writeError_ = 0;  // first errno of a failed write
  off_t intactSize_ = 0;
};

}  // namespace quillory::lnx
