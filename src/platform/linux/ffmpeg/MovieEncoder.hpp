#pragma once
// Encodes and muxes one movie: H.264 video from BGRA frames plus AAC audio tracks, written
// as a fragmented QuickTime movie that stays playable up to its last fragment if the
// process dies. Not thread-safe: one thread (the writer's worker) owns it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Error.hpp"
#include "platform/MediaSamples.hpp"
#include "platform/linux/ffmpeg/BgraToI420.hpp"
#include "platform/linux/ffmpeg/FfmpegSupport.hpp"
#include "platform/linux/ffmpeg/UnchangedBlocks.hpp"
#include "platform/linux/ffmpeg/X264Encoder.hpp"

struct SwsContext;

namespace quillory::lnx {

struct AudioTrackSettings {
  int channels = 2;
  int bitRate = 192000;
};

struct MovieEncoderSettings {
  int width = 0;   // even
  int height = 0;  // even
  std::string preset = "veryfast";
  int nominalFrameRate = 60;  // stored as metadata; the capture's rate
  std::vector<AudioTrackSettings> audioTracks;
  // The longest run without a key frame; cutting a fragment also forces one.
  std::chrono::nanoseconds keyFrameInterval = std::chrono::seconds(2);
  int encoderThreads = 0;  // x264 threads; 0: x264's choice (1.5 per core)
};

// The metadata key that holds the nominal frame rate.
inline constexpr const char* kNominalFrameRateKey = "dev.brevant.quillory.nominal-frame-rate";
inline constexpr int kAudioSampleRate = 48000;

class MovieEncoder {
 public:
  using Nanos = std::chrono::nanoseconds;
  ~MovieEncoder();

  // Creates the file (never over an existing one) and writes the movie header.
  static Result<std::unique_ptr<MovieEncoder>> create(const std::string& path, const MovieEncoderSettings& s);

  // A BGRA frame at `t` after the movie's start, placed on the nearest instant of the
  // nominal frame rate's grid: players and converters that read a constant rate from the
  // first time stamps then keep every frame. Frames at or before the previous one's time
  // are skipped. A frame of another size is scaled to the movie's size. A non-zero
  // `contentId` equal to that of the frame converted last says the pixels are the same, so
  // the converted picture is reused (an unchanged screen costs no colour conversion) and
  // nothing is encoded. `changed`, when it names the picture converted last, limits the
  // conversion to the rows that differ from it. `converted` runs as soon as the pixels
  // are no longer read (before the picture is encoded), so the frame's buffer can go back
  // to the capture while the encoder works.
  Result<void> appendVideo(const uint8_t* bgra, int width, int height, int stride, Nanos t,
                           uint64_t contentId = 0,
                           const std::optional<VideoFrame::ChangedRows>& changed = std::nullopt,
                           const std::function<void()>& converted = nullptr);
  // Interleaved float samples of audio track `track`, the first one at `t`. Gaps in the
  // timeline become silence and overlaps are cut, so the track stays in step with the video.
  Result<void> appendAudio(size_t track, const float* samples, int frames, Nanos t);

  // Writes what has been muxed since the last fragment as one fragment and hands it to the
  // kernel; the next video frame is a key frame. With `heldUntil`, the newest video frame,
  // still waiting for its successor to tell its duration, goes in too, lasting until then
  // (while frames are scarce, a killed recording then keeps that frame). Nothing is
  // written when there is nothing new.
  Result<void> cutFragment(std::optional<Nanos> heldUntil = std::nullopt);

  // Ends the movie at `end`: the last frame lasts until then, audio past it is cut, the
  // encoders are drained, the last fragment and the trailer are written and the file closed.
  Result<void> finish(Nanos end);

  bool hasVideo() const { return lastVideoTicks_ >= 0; }
  // The end of the newest sample muxed so far, in movie time.
  Nanos newestTime() const { return newest_; }
  // How many fragments have been written; tells a caller that one was cut.
  int fragmentCount() const { return fragments_; }

 private:
  struct AudioTrack;
  MovieEncoder() = default;
  Result<void> openVideo(const MovieEncoderSettings& s);
  Result<void> openAudio(const AudioTrackSettings& a);
  // Frames of another size than the movie's go through libswscale, which scales.
  Result<void> openScaler(int width, int height);
  Result<void> convert(const uint8_t* bgra, int width, int height, int stride);
  // Converts rows [top, bottom) into the kept picture; false when only a whole
  // conversion is correct (a frame to be scaled).
  Result<bool> convertRows(const uint8_t* bgra, int width, int height, int stride, int top, int bottom);
  I420Planes planes() const;
  // The nearest instant of the frame grid (multiples of frameTicks_ from the start).
  int64_t onGrid(int64_t ticks) const;
  // Encodes the kept picture at `ticks`; `constant`: see X264Encoder::encode.
  Result<void> encodeVideo(int64_t ticks, bool keyFrame, const std::vector<uint8_t>& constant);
  Result<void> flushVideo();
  Result<void> writeVideoPacket(AVPacket* pkt);
  Result<void> encodeAudioFrames(AudioTrack& a, bool flush);
  Result<void> placeSilence(AudioTrack& a, int64_t samples);
  Result<void> writePacket(AVPacket* pkt, AVStream* st, AVRational from);

  std::unique_ptr<ExclusiveOutputFile> file_;
  AVFormatContext* fmt_ = nullptr;
  std::unique_ptr<X264Encoder> x264_;
  int width_ = 0, height_ = 0, frameRate_ = 60;
  UnchangedBlocks unchanged_;
  std::vector<uint8_t> constantBlocks_;  // of the picture being encoded; empty: unknown
  AVStream* videoStream_ = nullptr;
  SwsContext* sws_ = nullptr;
  int swsWidth_ = 0, swsHeight_ = 0;
  uint64_t convertedId_ = 0;  // contentId of the pixels now in yuv_ (0: none known)
  uint64_t encodedId_ = 0;    // contentId of the frame encoded last (0: none known)
  FramePtr yuv_;
  PacketPtr pkt_;
  PacketPtr held_;  // the newest video packet, written once the next one gives its duration
  bool holding_ = false;
  bool forceKeyFrame_ = false;
  int64_t lastVideoTicks_ = -1;
  int64_t nextKeyTicks_ = 0;
  int64_t keyIntervalTicks_ = 0;
  int64_t frameTicks_ = 1500;  // one interval of the nominal frame rate
  std::vector<std::unique_ptr<AudioTrack>> audio_;
  Nanos newest_{0};
  int fragments_ = 0;
  bool dirty_ = false;  // packets muxed since the last fragment
  bool finished_ = false;
};

}  // namespace quillory::lnx
