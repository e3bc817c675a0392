/*
 * Answers each device question by asking the sound server afresh through queryPulseServer, and
 * treats every source that is not a monitor as a microphone. A capture session keeps a
 * PulseRecorder together with its output queue, handler and running flag in one lock-guarded
 * State. setOutput has to come before startRunning, because starting copies the queue and handler
 * into the recorder's sink. Each block of samples the recorder hands over is wrapped in an
 * AudioBuffer and posted to that queue, so the handler runs there and not on the recorder's
 * thread. Destroying a session stops its recorder.
 */
#include "platform/linux/pulse/PulseAudioDevices.hpp"

#include "platform/Guarded.hpp"
#include "platform/linux/pulse/PulseRecorder.hpp"
#include "platform/linux/pulse/PulseServer.hpp"

namespace quillory::lnx {
namespace {

constexpr int kSampleRate = 48000;

std::vector<AudioDevice> microphonesOf(const PulseSnapshot& s) {
  std::vector<AudioDevice> list;
  for (const auto& source : s.sources)
    if (!source.isMonitor) list.push_back({source.name, source.description});
  return list;
}

class PulseCaptureSession final : public AudioCaptureSession {
 public:
  PulseCaptureSession(std::string source, int channels, std::string name)
      : channels_(channels), state_(std::move(source), channels, std::move(name)) {}
  ~PulseCaptureSession() override { stopRunning(); }

  int sampleRate() const override { return kSampleRate; }
  int channels() const override { return channels_; }

  bool setOutput(std::shared_ptr<SerialQueue> queue, AudioBufferHandler handler) override {
    return state_.with([&](State& s) {
      // Output can be set only once and only while stopped; a second call, a null queue or an
      // empty handler is refused and leaves the first setting in place.
      if (s.queue || !queue || !handler || s.running) return false;
      s.queue = std::move(queue);
      s.handler = std::move(handler);
      return true;
    });
  }

  Result<void> startRunning() override {
    return state_.with([&](State& s) -> Result<void> {
      // Starting a session that already runs succeeds and does nothing.
      if (s.running) return {};
      // Queue and handler are copied into the sink at this moment; if setOutput never succeeded,
      // the queue is null and every block is dropped.
      auto started = s.recorder.start([queue = s.queue, handler = s.handler, channels = channels_](
                                          std::shared_ptr<const std::vector<float>> samples, MonoTime time) {
        if (!queue) return;
        AudioBuffer buffer;
        buffer.presentationTime = time;
        buffer.sampleRate = kSampleRate;
        buffer.channels = channels;
        buffer.samples = std::move(samples);
        // The task gets its own copy of the buffer, whose samples are held through a shared
        // pointer.
        queue->async([handler, buffer] { handler(buffer); });
      });
      // A recorder failure is passed through unchanged, and running stays false.
      if (!started) return started;
      s.running = true;
      return {};
    });
  }

  void stopRunning() override {
    state_.with([](State& s) {
      s.recorder.stop();
      s.running = false;
    });
  }

 private:
  struct State {
    State(std::string source, int channels, std::string name)
        : recorder(std::move(source), kSampleRate, channels, std::move(name)) {}
    PulseRecorder recorder;
    std::shared_ptr<SerialQueue> queue;
    AudioBufferHandler handler;
    bool running = false;
  };
  // Kept outside the guard because it never changes, so channels() reads it without taking the
  // lock.
  const int channels_;
  Guarded<State> state_;
};

}  // namespace

Result<void> PulseAudioDevices::checkAvailability() {
  auto snapshot = queryPulseServer();
  if (!snapshot) return std::unexpected(snapshot.error());
  return {};
}

std::vector<AudioDevice> PulseAudioDevices::microphones() {
  auto snapshot = queryPulseServer();
  return snapshot ? microphonesOf(*snapshot) : std::vector<AudioDevice>{};
}

std::optional<AudioDevice> PulseAudioDevices::defaultMicrophone() {
  auto snapshot = queryPulseServer();
  if (!snapshot) return std::nullopt;
  for (auto& device : microphonesOf(*snapshot))
    if (device.uniqueID == snapshot->defaultSource) return device;
  return std::nullopt;
}

std::optional<AudioDevice> PulseAudioDevices::microphone(const std::string& uniqueID) {
  for (auto& device : microphones())
    if (device.uniqueID == uniqueID) return device;
  return std::nullopt;
}

Result<std::shared_ptr<AudioCaptureSession>> PulseAudioDevices::makeMicrophoneSession(
    const AudioDevice& device) {
  auto snapshot = queryPulseServer();
  if (!snapshot) return std::unexpected(snapshot.error());
  bool present = false;
  // Checks that the device is listed now, not just when it was enumerated, so a microphone
  // unplugged since then fails here rather than at start.
  for (auto& mic : microphonesOf(*snapshot)) present = present || mic.uniqueID == device.uniqueID;
  if (!present) return fail("The microphone \"" + device.localizedName + "\" is not available.");
  // Microphones are recorded in mono.
  return std::make_shared<PulseCaptureSession>(device.uniqueID, 1, "Microphone");
}

Result<std::shared_ptr<AudioCaptureSession>> PulseAudioDevices::makeSystemAudioSession() {
  auto snapshot = queryPulseServer();
  if (!snapshot) return std::unexpected(snapshot.error());
  // defaultSinkMonitor is left empty when the server names no default sink or its sink info never
  // arrived.
  if (snapshot->defaultSinkMonitor.empty()) return fail("The sound server has no output device to record.");
  // The monitor of the default sink is recorded in stereo.
  return std::make_shared<PulseCaptureSession>(snapshot->defaultSinkMonitor, 2, "System Audio");
}

}  // namespace quillory::lnx
