#pragma once
// AudioDevices on PulseAudio: microphones are the sources that are not monitors; system
// audio is the monitor of the default sink.
#include "platform/AudioDevices.hpp"

namespace quillory::lnx {

class PulseAudioDevices final : public AudioDevices {
 public:
  // All thread-safe; the listing and session calls block on a server round trip.
  Result<void> checkAvailability() override;
  std::vector<AudioDevice> microphones() override;
  std::optional<AudioDevice> defaultMicrophone() override;
  std::optional<AudioDevice> microphone(const std::string& uniqueID) override;
  MicrophoneAuthorization microphoneAuthorization() override { return MicrophoneAuthorization::authorized; }
  void requestMicrophoneAccess(std::function<void(bool granted)> completion) override {
    if (completion) completion(true);  // X11 has no microphone permission
  }
  Result<std::shared_ptr<AudioCaptureSession>> makeMicrophoneSession(const AudioDevice& device) override;
  Result<std::shared_ptr<AudioCaptureSession>> makeSystemAudioSession() override;
};

}  // namespace quillory::lnx
