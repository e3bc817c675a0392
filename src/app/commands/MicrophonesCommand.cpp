// quillory microphones: the audio inputs and the chosen one, as the editor receives them.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/commands/Commands.hpp"
#include "capture/CaptureEngine.hpp"
#include "platform/JsonText.hpp"
#include "platform/Settings.hpp"
#include "platform/linux/LinuxPlatform.hpp"
#include "recorder/RecorderController.hpp"

namespace quillory {
namespace {

constexpr const char* kUsage =
    "usage: quillory microphones\n\n"
    "Prints {\"microphones\": [{\"id\", \"name\", \"isDefault\"}...], \"selectedId\": ...}: the sound\n"
    "server's inputs and the microphone chosen in Quillory (null when none is).\n";

// The command takes no arguments. --help or -h as the first argument prints the usage to stdout
// and exits 0; anything else prints it to stderr and exits 64.
int runMicrophones(const std::vector<std::string>& args) {
  if (!args.empty()) {
    bool help = args[0] == "--help" || args[0] == "-h";
    std::fputs(kUsage, help ? stdout : stderr);
    return help ? 0 : 64;
  }
  // The platform is made with lnx::Toolkit::skip; only its audio devices and settings are read
  // here.
  const auto platform = lnx::makeLinuxPlatform(lnx::Toolkit::skip);
  auto out = CaptureEngine::microphonesDocument(
      CaptureEngine::microphones(*platform.audioDevices),
      platform.settings->string(RecorderController::selectedMicrophoneKey));
  std::printf("%s\n", jsonText(out).c_str());
  // A failed flush of the output turns into exit status 1.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

Command microphonesCommand() {
  return {"microphones", "microphones", "list the audio inputs and the chosen one as JSON", runMicrophones};
}

}  // namespace quillory
