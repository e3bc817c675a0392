/*
 * Lists input devices in the system's order. The default device is read once, and an entry is
 * marked default only when a default exists and its unique id matches.
 */
#include "capture/CaptureEngine.hpp"

namespace quillory {

std::vector<CaptureEngine::Microphone> CaptureEngine::microphones(AudioDevices& devices) {
  const auto defaultDevice = devices.defaultMicrophone();
  std::vector<Microphone> list;
  for (const auto& device : devices.microphones())
    list.push_back({device.uniqueID, device.localizedName, defaultDevice && defaultDevice->uniqueID == device.uniqueID});
  return list;
}

}  // namespace quillory
