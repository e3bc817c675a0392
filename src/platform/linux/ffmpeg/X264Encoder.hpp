#pragma once
// H.264 by libx264 itself rather than through libavcodec, for what libavcodec does not
// pass on: which macroblocks of a picture are the same as in the picture before. A screen
// recording knows that exactly, and x264 then codes them as skips without analysing them.
// Not thread-safe: one thread (the writer's worker) owns it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Error.hpp"
#include "platform/linux/ffmpeg/BgraToI420.hpp"

struct AVPacket;

namespace quillory::lnx {

struct X264Settings {
  int width = 0;   // even
  int height = 0;  // even
  std::string preset = "veryfast";
  int threads = 0;  // 0: x264's choice
  int quantiser = 24;
  int timeBase = 90000;  // ticks a second of every time stamp
  int frameRate = 60;    // nominal; time stamps are variable
};

class X264Encoder {
 public:
  ~X264Encoder();
  static Result<std::unique_ptr<X264Encoder>> open(const X264Settings& s);

  // The sequence and picture parameter sets (Annex B), which a movie keeps in its header.
  const std::vector<std::uint8_t>& headers() const { return headers_; }
  // Macroblocks across and down.
  int mbWidth() const { return mbWidth_; }
  int mbHeight() const { return mbHeight_; }

  // Encodes one picture at `pts`. `constant`, when not empty, holds one flag a macroblock
  // (row by row): true where the picture is the same as the one encoded just before.
  // Each packet that comes out (Annex B, with its time stamps and key flag) goes to `out`.
  using PacketSink = std::function<Result<void>(AVPacket*)>;
  Result<void> encode(const I420Planes& picture, std::int64_t pts, bool keyFrame,
                      const std::vector<std::uint8_t>& constant, const PacketSink& out);
  // Drains what the encoder still holds.
  Result<void> flush(const PacketSink& out);

 private:
  X264Encoder() = default;
  Result<void> deliver(void* nals, int count, int size, const void* picture, const PacketSink& out);

  struct Handle;
  std::unique_ptr<Handle> handle_;
  std::vector<std::uint8_t> headers_;
  int mbWidth_ = 0, mbHeight_ = 0;
};

}  // namespace quillory::lnx
