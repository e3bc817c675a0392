#pragma once
// Records one PulseAudio source as 32-bit float samples on a PulseAudio thread of its own
// (pa_threaded_mainloop), stamping each run of samples by its sample count from a
// monotonic anchor (std::chrono::steady_clock, the clock of the video frames).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.hpp"
#include "platform/Error.hpp"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

namespace quillory::lnx {

class PulseRecorder {
 public:
  // Interleaved samples and the monotonic time of the first one. Runs on the PulseAudio
  // thread; must not block.
  using Sink = std::function<void(std::shared_ptr<const std::vector<float>> samples, MonoTime time)>;

  PulseRecorder(std::string source, int sampleRate, int channels, std::string streamName);
  ~PulseRecorder();
  PulseRecorder(const PulseRecorder&) = delete;
  PulseRecorder& operator=(const PulseRecorder&) = delete;

  // Any thread (not the sink's); blocks up to about 2 seconds while connecting. Fails when
  // the server or the source is not there. Once only.
  Result<void> start(Sink sink);
  // Any thread (not the sink's); when it returns the sink is not called again. Idempotent.
  void stop();

 private:
  static void onRead(pa_stream* s, size_t bytes, void* self);
  static void onOverflow(pa_stream* s, void* self);
  void read();
  void deliver();

  const std::string source_;
  const int rate_;
  const int channels_;
  const std::string streamName_;
  Sink sink_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;

  // Touched only on the PulseAudio thread once running.
  std::vector<float> pending_;
  bool anchored_ = false;
  MonoTime anchor_{};
  int64_t delivered_ = 0;  // sample frames since the anchor
  bool reanchor_ = false;
};

}  // namespace quillory::lnx
