#include "platform/linux/pulse/PulseRecorder.hpp"

#include <pthread.h>
#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdlib>
#include <system_error>

namespace quillory::lnx {
namespace {

using namespace std::chrono_literals;

// 20 ms fragments: low latency without waking the server for every few samples.
constexpr auto kFragment = 20ms;
// The server pushes a small block every few milliseconds whatever fragment we ask for
// (a remapped or monitor source forwards each block as it comes), so the thread takes
// what arrived once a tick instead of waking for every block: 25 wakeups a second instead
// of about 200. Well inside the server's record buffer (seconds), and a video frame's
// worth of delay for the consumer, who orders audio by its timestamps anyway.
constexpr auto kBatch = 40ms;
// Deliver at least 10 ms at a time, so queues count buffers of a useful size.
constexpr auto kMinimumDelivery = 10ms;
constexpr auto kConnectTimeout = 2s;
// A drain normally settles in a few rounds; the bound keeps a connection that always
// has something pending from starving the tick.
constexpr int kMaxRoundsPerDrain = 256;

MonoTime monotonicNow() {
  return std::chrono::duration_cast<MonoTime>(std::chrono::steady_clock::now().time_since_epoch());
}

}  // namespace

PulseRecorder::PulseRecorder(std::string source, int sampleRate, int channels, std::string streamName)
    : source_(std::move(source)),
      rate_(sampleRate),
      channels_(channels),
      streamName_(std::move(streamName)) {}

PulseRecorder::~PulseRecorder() { stop(); }

Result<void> PulseRecorder::start(Sink sink) {
  std::lock_guard lifecycle(lifecycle_);
  if (loop_) return fail("The audio capture is already running.");
  sink_ = std::move(sink);
  stopping_.with([](bool& stopping) { stopping = false; });
  pending_.clear();
  clock_ = SampleClock(rate_);
  reanchor_ = false;

  loop_ = pa_mainloop_new();
  context_ = loop_ ? pa_context_new(pa_mainloop_get_api(loop_), "Quillory") : nullptr;
  if (!context_ || pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    std::string why = pa_strerror(context_ ? pa_context_errno(context_) : PA_ERR_INTERNAL);
    release();
    return fail("The sound server is not available (" + why + ").");
  }
  auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
  // Every wait is bounded: a server that never answers must not hang the caller.
  auto waitFor = [&](auto ready, auto broken) {
    for (;;) {
      if (ready()) return true;
      if (broken() || std::chrono::steady_clock::now() >= deadline) return false;
      iterateUntil(deadline);
    }
  };
  bool connected = waitFor([&] { return pa_context_get_state(context_) == PA_CONTEXT_READY; },
                           [&] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); });
  if (!connected) {
    release();
    return fail("The sound server is not available.");
  }

  pa_sample_spec sampleSpec{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(rate_),
                            static_cast<uint8_t>(channels_)};
  stream_ = pa_stream_new(context_, streamName_.c_str(), &sampleSpec, nullptr);
  if (stream_) {
    pa_stream_set_read_callback(stream_, &PulseRecorder::onRead, this);
    pa_stream_set_overflow_callback(stream_, &PulseRecorder::onOverflow, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.fragsize =
        static_cast<uint32_t>(pa_usec_to_bytes(std::chrono::microseconds(kFragment).count(), &sampleSpec));
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                                PA_STREAM_INTERPOLATE_TIMING);
    if (pa_stream_connect_record(stream_, source_.c_str(), &attr, flags) < 0) {
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
  }
  bool recording = stream_ && waitFor([&] { return pa_stream_get_state(stream_) == PA_STREAM_READY; },
                                      [&] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)); });
  if (recording) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      recording = false;
    }
  }
  if (!recording) {
    release();
    return fail("Could not record from the audio device " + source_ + ".");
  }
  return {};
}

void PulseRecorder::stop() {
  std::lock_guard lifecycle(lifecycle_);
  if (!loop_) return;
  stopping_.with([](bool& stopping) { stopping = true; });
  wake_.notify_all();
  // The thread never blocks on the server, so this waits a drain at most.
  if (thread_.joinable()) thread_.join();
  release();
}

void PulseRecorder::release() {
  if (stream_) {
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_overflow_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }
  if (context_) {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }
  if (loop_) pa_mainloop_free(loop_);
  loop_ = nullptr;
  sink_ = nullptr;
}

void PulseRecorder::iterateUntil(std::chrono::steady_clock::time_point deadline) {
  auto left =
      std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
  if (pa_mainloop_prepare(loop_, static_cast<int>(std::max<int64_t>(left.count(), 0))) < 0) return;
  if (pa_mainloop_poll(loop_) < 0) return;
  pa_mainloop_dispatch(loop_);
}

void PulseRecorder::run() {
  pthread_setname_np(pthread_self(), "q.pulse");
  const auto stopAsked = [](bool stopping) { return stopping; };
  auto tick = std::chrono::steady_clock::now();
  while (!stopping_.with(stopAsked)) {
    bool alive = drain();
    auto stopping = stopping_.lock();
    if (!alive) {
      // Nothing more will come; stay out of the way until stop().
      stopping.wait(wake_, stopAsked);
      break;
    }
    tick += kBatch;
    auto now = std::chrono::steady_clock::now();
    if (tick < now) tick = now + kBatch;  // fell behind (a stalled machine): skip, do not catch up
    stopping.waitUntil(wake_, tick, stopAsked);
  }
}

bool PulseRecorder::drain() {
  // Zero timeouts: take what is there, never wait on the server.
  for (int round = 0; round < kMaxRoundsPerDrain; ++round) {
    if (pa_mainloop_prepare(loop_, 0) < 0 || pa_mainloop_poll(loop_) < 0) break;
    if (pa_mainloop_dispatch(loop_) <= 0) break;
  }
  size_t frames = pending_.size() / channels_;
  if (frames * std::chrono::nanoseconds(1s).count() / rate_ >=
      static_cast<size_t>(std::chrono::nanoseconds(kMinimumDelivery).count()))
    deliver();
  return PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) &&
         PA_STREAM_IS_GOOD(pa_stream_get_state(stream_));
}

void PulseRecorder::onRead(pa_stream*, size_t, void* self) { static_cast<PulseRecorder*>(self)->read(); }

void PulseRecorder::onOverflow(pa_stream*, void* self) {
  static_cast<PulseRecorder*>(self)->reanchor_ = true;
}

void PulseRecorder::read() {
  while (pa_stream_readable_size(stream_) > 0) {
    const void* data = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(stream_, &data, &bytes) < 0) return;
    if (bytes == 0) break;
    if (data) {
      const auto* f = static_cast<const float*>(data);
      pending_.insert(pending_.end(), f, f + bytes / sizeof(float));
    } else {
      // A hole in the server's buffer: silence of that length keeps the count right.
      pending_.insert(pending_.end(), bytes / sizeof(float), 0.0f);
    }
    pa_stream_drop(stream_);
  }
}

void PulseRecorder::deliver() {
  size_t frames = pending_.size() / channels_;
  // The newest sample was captured about `latency` ago (what still sits in the server).
  pa_usec_t latencyUs = 0;
  int negative = 0;
  MonoTime latency{};
  if (pa_stream_get_latency(stream_, &latencyUs, &negative) == 0 && !negative)
    latency = std::chrono::microseconds(latencyUs);
  MonoTime time = clock_.place(static_cast<int64_t>(frames), monotonicNow() - latency, reanchor_);
  reanchor_ = false;
  auto samples =
      std::make_shared<std::vector<float>>(pending_.begin(), pending_.begin() + frames * channels_);
  pending_.erase(pending_.begin(), pending_.begin() + frames * channels_);
  if (sink_) sink_(std::move(samples), time);
}

}  // namespace quillory::lnx
