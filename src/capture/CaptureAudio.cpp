// The engine's audio: the microphone listing, and the system-audio and microphone sources
// of a recording. Audio is optional to a recording: a source that cannot record (no sound
// server, a server that goes away while connecting, a device that cannot be opened) is
// left out with its track, and the recording goes on with the screen alone.
#include "capture/CaptureEngine.hpp"
#include "platform/Log.hpp"

namespace quillory {

namespace {

// The recording goes on without the source; the log says why.
bool leftOut(const char* source, const Error& error) {
  log::warning(log::domain::capture, "The recording goes on without %s: %s", source,
               error.localizedDescription().c_str());
  return false;
}

}  // namespace

std::vector<CaptureEngine::Microphone> CaptureEngine::microphones(AudioDevices& devices) {
  const auto defaultDevice = devices.defaultMicrophone();
  std::vector<Microphone> list;
  for (const auto& device : devices.microphones())
    list.push_back(
        {device.uniqueID, device.localizedName, defaultDevice && defaultDevice->uniqueID == device.uniqueID});
  return list;
}

nlohmann::json CaptureEngine::microphonesDocument(const std::vector<Microphone>& microphones,
                                                  const std::optional<std::string>& selectedID) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& m : microphones)
    list.push_back({{"id", m.id}, {"name", m.name}, {"isDefault", m.isDefault}});
  return {{"microphones", std::move(list)},
          {"selectedId", selectedID ? nlohmann::json(*selectedID) : nullptr}};
}

CaptureEngine::AudioInputs CaptureEngine::startAudioSources(MovieWriter& writer, bool micPermitted) {
  AudioInputs inputs;
  auto* devices = deps_.audioDevices.get();
  if (!devices || !(includeSystemAudio || micPermitted)) return inputs;
  // Without a sound server neither source records. Asked first because a microphone track
  // is otherwise kept even when no microphone exists (it then stays empty).
  if (auto available = devices->checkAvailability(); !available) {
    leftOut("audio", available.error());
    return inputs;
  }
  // An input the writer refuses is left out before its source is started for nothing.
  auto acceptedInput = [&writer](AudioOutputSettings settings) -> std::shared_ptr<MovieWriterInput> {
    auto input = writer.makeAudioInput(settings);
    input->setExpectsMediaDataInRealTime(true);
    return writer.canAddInput(input) ? input : nullptr;
  };
  // The sources start before the writer's session and deliver to the writer queue at once;
  // the sample handlers drop every buffer until the first frame, reading nothing that this
  // start still writes.
  if (includeSystemAudio)
    if (auto input = acceptedInput(AudioOutputSettings{48000, 2, 192000}); input && startSystemAudio())
      inputs.systemAudio = input;
  if (micPermitted)
    if (auto input = acceptedInput(AudioOutputSettings{48000, 1, 128000}); input && startMicrophone())
      inputs.microphone = input;
  return inputs;
}

bool CaptureEngine::startSystemAudio() {
  auto session = deps_.audioDevices->makeSystemAudioSession();
  if (!session) return leftOut("system audio", session.error());
  // Delivered on the writer queue, which drops what comes after the shutdown.
  bool accepted = (*session)->setOutput(writerQueue_,
                                        [this](const AudioBuffer& buffer) { didOutputSystemAudio(buffer); });
  if (!accepted) return leftOut("system audio", Error("its session refused the receiver of its sound"));
  if (auto running = (*session)->startRunning(); !running) return leftOut("system audio", running.error());
  systemAudioSession_ = *session;
  return true;
}

bool CaptureEngine::startMicrophone() {
  auto& devices = *deps_.audioDevices;
  // A device that has gone since it was chosen falls back to the default input.
  std::optional<AudioDevice> device;
  if (microphoneID) device = devices.microphone(*microphoneID);
  if (!device) device = devices.defaultMicrophone();
  // With no input device at all the track is kept, and stays empty.
  if (!device) return true;
  auto session = devices.makeMicrophoneSession(*device);
  if (!session) return leftOut("the microphone", session.error());
  // Delivered on the writer queue, which drops what comes after the shutdown.
  bool accepted = (*session)->setOutput(
      writerQueue_, [this](const AudioBuffer& buffer) { didOutputMicrophoneAudio(buffer); });
  // A session that refuses its receiver records nothing; the track stays, empty.
  if (!accepted) {
    log::warning(log::domain::capture,
                 "The microphone track stays empty: the session of %s refused its receiver",
                 device->uniqueID.c_str());
    return true;
  }
  if (auto running = (*session)->startRunning(); !running) return leftOut("the microphone", running.error());
  micSession_ = *session;
  return true;
}

}  // namespace quillory
