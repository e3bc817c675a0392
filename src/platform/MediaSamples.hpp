#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/Clock.hpp"

namespace quillory {

// Media samples handed from the capture backends to the movie writer through the capture
// engine. Both are cheap to copy: the payload is shared, never duplicated, so a frame goes
// from the capture buffer pool into the encoder's colour conversion with one copy at most.
//
// Timestamps: every presentation time is on the monotonic clock of SystemClock
// (std::chrono::steady_clock, CLOCK_MONOTONIC), so video and audio of one recording
// line up without any conversion.

// Status of a screen frame (the values of the frame-information status).
enum class FrameStatus : std::int64_t {
  complete = 0,
  idle = 1,
  blank = 2,
  suspended = 3,
  started = 4,
  stopped = 5
};

enum class PixelFormat { bgra };

// Pixels of a video frame.
struct FrameSize {
  int width = 0, height = 0;
  bool operator==(const FrameSize&) const = default;
};

// One screen frame.
struct VideoFrame {
  // A frame the backend could not fill (e.g. a failed read-back) is delivered invalid.
  bool isValid = true;
  // The frame's status as an integer (FrameStatus values); absent when the backend attached
  // no frame information. Only `complete` frames are written; the others carry no new
  // picture (an idle frame may have no pixels at all).
  std::optional<std::int64_t> status;
  // When the picture was captured, on the monotonic clock.
  MonoTime presentationTime{};
  // Pixel size; the backend delivers the size of the stream configuration.
  int width = 0;
  int height = 0;
  int bytesPerRow = 0;  // >= width * 4
  PixelFormat pixelFormat = PixelFormat::bgra;
  // BGRA bytes, top row first. The memory belongs to the backend's buffer pool and goes
  // back to it when the last copy of this frame (its last shared reference) is released:
  // holding a frame holds a pool slot, so consumers release frames promptly.
  std::shared_ptr<const std::uint8_t> pixels;
  // Backend-private handle (e.g. a shared-memory segment) for a writer that can encode it
  // without touching `pixels`. May be null; a writer that does not know it uses `pixels`.
  std::shared_ptr<const void> nativeHandle;
  // Names the picture's content: two frames with the same non-zero id carry the same pixels
  // (a keep-alive frame of an unchanged screen), so a writer may reuse what it made of the
  // earlier one. Ids are unique in the process; 0 means unknown (always convert).
  std::uint64_t contentId = 0;
  // Which rows differ from the picture named `since` (the frame before, when the backend
  // knows it): rows [top, bottom). A writer that still has that picture converted may
  // convert only these rows. Absent: anything may have changed.
  struct ChangedRows {
    std::uint64_t since = 0;
    int top = 0;
    int bottom = 0;
  };
  std::optional<ChangedRows> changedRows;

  static VideoFrame withStatus(FrameStatus s) {
    VideoFrame f;
    f.status = static_cast<std::int64_t>(s);
    return f;
  }
};

// A run of interleaved audio samples.
struct AudioBuffer {
  bool isValid = true;
  // Time of the first sample frame, on the monotonic clock. Capture backends stamp buffers
  // by sample count from a monotonic anchor taken once at the start (anchor + n / rate),
  // not by arrival time, so jitter in delivery never shows up as gaps or overlaps.
  MonoTime presentationTime{};
  int sampleRate = 48000;
  int channels = 1;
  // Interleaved 32-bit float samples in -1...1; samples->size() is a multiple of channels.
  std::shared_ptr<const std::vector<float>> samples;

  std::size_t frameCount() const { return samples && channels > 0 ? samples->size() / channels : 0; }
};

// Sample handlers. Backends call them on the serial queue given at registration.
using VideoFrameHandler = std::function<void(const VideoFrame&)>;
using AudioBufferHandler = std::function<void(const AudioBuffer&)>;

}  // namespace quillory
