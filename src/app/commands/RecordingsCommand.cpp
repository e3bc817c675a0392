// quillory recordings: the recordings on disk as the editor lists them, newest first, one
// JSON object per recording folder.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/commands/Commands.hpp"
#include "library/RecordingsLibrary.hpp"
#include "platform/JsonText.hpp"
#include "platform/linux/LinuxSystemInfo.hpp"

namespace quillory {
namespace {

constexpr const char* kUsage =
    "usage: quillory recordings\n\n"
    "Lists the recording folders in the recordings folder (the XDG videos folder +\n"
    "\"Quillory\", or $QUILLORY_RECORDINGS_DIR) as a JSON array, newest first.\n";

// Any argument at all stops the listing. A first argument of `--help` or `-h` prints usage to
// stdout with status 0; anything else prints it to stderr with status 64.
int runRecordings(const std::vector<std::string>& args) {
  if (!args.empty()) {
    bool help = args[0] == "--help" || args[0] == "-h";
    std::fputs(kUsage, help ? stdout : stderr);
    return help ? 0 : 64;
  }
  const auto root = lnx::LinuxSystemInfo().recordingsRoot();
  auto list = RecordingsLibrary::list(root);
  // A listing that fails prints only the error, to stderr, and exits 1; stdout stays empty.
  if (!list) {
    std::fprintf(stderr, "quillory: %s\n", list.error().localizedDescription().c_str());
    return 1;
  }
  std::printf("%s\n", jsonText(RecordingsLibrary::json(*list)).c_str());
  // A write that fails only when flushed still yields status 1, so a caller never takes cut-off
  // output for success.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

Command recordingsCommand() {
  return {"recordings", "recordings", "list the recordings on disk as JSON, newest first", runRecordings};
}

}  // namespace quillory
