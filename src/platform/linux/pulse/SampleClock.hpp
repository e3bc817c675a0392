#pragma once
#include <cstdint>

#include "platform/MediaSamples.hpp"

namespace quillory::lnx {

// Times a stream of audio samples on the monotonic clock of the video frames. Sample
// counts keep buffers exactly contiguous, but a sound device's clock runs a little fast or
// slow against the system's (a few hundred parts per million are common: 0.2 s in ten
// minutes), so the count alone would let the sound slide away from the picture. Each
// delivery therefore also says when its last sample was captured by the monotonic clock,
// and the count's origin follows that slowly: noise of a few milliseconds in a single
// reading averages out, a steady difference of rates does not build up. Not thread-safe.
class SampleClock {
 public:
  explicit SampleClock(int rate) : rate_(rate) {}
  // The time of the first of `frames` samples whose last one was captured at
  // `capturedEnd` (monotonic). After a lost stretch (`restart`), a reading far off the
  // count, or readings off it by a step that lasts, the count starts again from the reading.
  MonoTime place(std::int64_t frames, MonoTime capturedEnd, bool restart = false);

 private:
  MonoTime duration(std::int64_t n) const { return MonoTime(n * 1000000000 / rate_); }
  int rate_;
  bool anchored_ = false;
  MonoTime anchor_{};
  std::int64_t delivered_ = 0;  // sample frames since the anchor
  int stepSide_ = 0;            // on which side of the count the last reading lay beyond a step
  int stepReadings_ = 0;        // how many readings in a row lay there
};

}  // namespace quillory::lnx
