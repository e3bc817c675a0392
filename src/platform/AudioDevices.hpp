#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Error.hpp"
#include "platform/MediaSamples.hpp"
#include "platform/SerialQueue.hpp"

namespace quillory {

// An audio input device. PulseAudio: a source that is not a monitor.
struct AudioDevice {
  std::string uniqueID;       // the source name
  std::string localizedName;  // its description
  bool operator==(const AudioDevice&) const = default;
};

enum class MicrophoneAuthorization { notDetermined, restricted, denied, authorized };

// A running capture of one audio source, delivering buffers of interleaved float samples
// stamped by sample count from a monotonic anchor (see AudioBuffer).
//
// Threads: every method is thread-safe; startRunning and stopRunning block (a server
// round trip, bounded by the backend at about 2 seconds) and are never called on the main
// thread.
class AudioCaptureSession {
 public:
  virtual ~AudioCaptureSession() = default;

  virtual int sampleRate() const = 0;
  virtual int channels() const = 0;

  // Before startRunning. Registers the receiver of buffers, delivered with queue->async.
  // Returns false when the session refuses it (e.g. a receiver is already set); the
  // session then delivers nothing.
  virtual bool setOutput(std::shared_ptr<SerialQueue> queue, AudioBufferHandler handler) = 0;

  // Connects to the source and starts delivering. Fails when the source is gone or the
  // sound server cannot be reached.
  virtual Result<void> startRunning() = 0;

  // Stops delivering; when it returns no further buffer will be queued. Idempotent; also
  // fine on a session that never ran.
  virtual void stopRunning() = 0;
};

// Audio devices and their capture.
class AudioDevices {
 public:
  virtual ~AudioDevices() = default;

  // Thread-safe; blocking (a server round trip): not on the main thread. Whether audio can
  // be recorded at all: fails, saying why, when the sound server cannot be reached.
  virtual Result<void> checkAvailability() = 0;

  // Thread-safe; blocking (a server round trip): not on the main thread. The microphones
  // in the server's order; empty when the server cannot be reached.
  virtual std::vector<AudioDevice> microphones() = 0;
  // Thread-safe; blocking. The server's default source, when it is a microphone.
  virtual std::optional<AudioDevice> defaultMicrophone() = 0;
  // Thread-safe; blocking. The microphone with this unique id, when it exists.
  virtual std::optional<AudioDevice> microphone(const std::string& uniqueID) = 0;

  // Thread-safe. X11 has no microphone permission: authorized.
  virtual MicrophoneAuthorization microphoneAuthorization() = 0;
  // Thread-safe; returns at once. Asks the user when the status is not determined; the
  // completion runs once on any thread with whether the microphone may be recorded.
  virtual void requestMicrophoneAccess(std::function<void(bool granted)> completion) = 0;

  // Thread-safe; blocking. A session that records `device` at 48 kHz mono. Fails when the
  // device cannot be opened.
  virtual Result<std::shared_ptr<AudioCaptureSession>> makeMicrophoneSession(const AudioDevice& device) = 0;

  // Thread-safe; blocking. A session that records what the computer plays: the monitor of
  // the default sink at 48 kHz stereo. Fails when the sound server cannot be reached.
  virtual Result<std::shared_ptr<AudioCaptureSession>> makeSystemAudioSession() = 0;
};

}  // namespace quillory
