#pragma once
// Records one PulseAudio source as 32-bit float samples on a thread of its own ("q.pulse",
// driving a plain pa_mainloop), stamping each run of samples by its sample count from a
// monotonic anchor (std::chrono::steady_clock, the clock of the video frames) that follows
// the server's reports of when samples were captured (SampleClock). The thread
// wakes on a fixed tick and takes everything the server sent since, rather than waking
// for every small block the server pushes.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.hpp"
#include "platform/Error.hpp"
#include "platform/Guarded.hpp"
#include "platform/linux/pulse/SampleClock.hpp"

struct pa_mainloop;
struct pa_context;
struct pa_stream;

namespace quillory::lnx {

class PulseRecorder {
 public:
  // Interleaved samples and the monotonic time of the first one. Runs on the recorder's
  // thread, about once a tick; must not block.
  using Sink = std::function<void(std::shared_ptr<const std::vector<float>> samples, MonoTime time)>;

  PulseRecorder(std::string source, int sampleRate, int channels, std::string streamName);
  // Any thread but the sink's.
  ~PulseRecorder();
  PulseRecorder(const PulseRecorder&) = delete;
  PulseRecorder& operator=(const PulseRecorder&) = delete;

  // Any thread (not the sink's); blocks up to about 2 seconds while connecting. Fails when
  // the server or the source is not there. Once only.
  Result<void> start(Sink sink);
  // Any thread (not the sink's); when it returns the sink is not called again. Idempotent.
  // Does not wait on the server, so a server that died or hangs does not hold it up.
  void stop();

 private:
  static void onRead(pa_stream* s, size_t bytes, void* self);
  static void onOverflow(pa_stream* s, void* self);
  // Caller's thread, before the recorder's thread exists: runs the loop once, waiting
  // until `deadline` at most.
  void iterateUntil(std::chrono::steady_clock::time_point deadline);
  // The recorder's thread.
  void run();
  bool drain();
  void read();
  void deliver();
  // Caller's thread, with the recorder's thread gone.
  void release();

  const std::string source_;
  const int rate_;
  const int channels_;
  const std::string streamName_;
  // Serialises start() and stop(). A plain mutex: it guards calls, not data; the fields
  // below are the recorder thread's while it runs.
  std::mutex lifecycle_;
  Sink sink_;
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  std::thread thread_;

  Guarded<bool> stopping_{false};
  std::condition_variable wake_;  // told when stopping_ turns true

  // Touched only on the recorder's thread once running.
  std::vector<float> pending_;
  SampleClock clock_{48000};
  bool reanchor_ = false;
};

}  // namespace quillory::lnx
