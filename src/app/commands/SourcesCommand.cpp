// quillory sources: what can be recorded (displays, windows with thumbnails, applications
// with icons) as the editor's source picker receives it.
#include <cstdio>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/commands/Commands.hpp"
#include "library/CaptureSources.hpp"
#include "platform/JsonText.hpp"
#include "platform/linux/LinuxPlatform.hpp"

namespace quillory {
namespace {

constexpr const char* kUsage =
    "usage: quillory sources [--no-thumbnails]\n\n"
    "Prints the displays, windows (with JPEG thumbnails) and applications (with PNG icons)\n"
    "that can be recorded, as one JSON object. --no-thumbnails leaves the thumbnails out.\n";

// Arguments are checked in order. `--help` seen before any unknown option exits 0, even after
// `--no-thumbnails`. The first unknown option exits 64, and `--no-thumbnails` may repeat. For
// example, `--x --help` gives 64.
int runSources(const std::vector<std::string>& args) {
  bool thumbnails = true;
  for (const auto& a : args) {
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a != "--no-thumbnails") {
      std::fprintf(stderr, "quillory sources: unknown option %s\n\n%s", a.c_str(), kUsage);
      return 64;
    }
    thumbnails = false;
  }
  // The listing needs no toolkit and no main loop.
  const auto platform = lnx::makeLinuxPlatform(lnx::Toolkit::skip);
  // `snapshot` answers through a callback. The promise lets this thread block in `future.get()`
  // until that callback sets the value, since no main loop runs here to deliver it.
  std::promise<Result<nlohmann::json>> answer;
  auto future = answer.get_future();
  CaptureSources::snapshot(
      CaptureSources::dependencies(platform),
      [&answer](Result<nlohmann::json> result) { answer.set_value(std::move(result)); }, thumbnails);
  // Blocks until the callback has run; the listing's result is then moved out of the future.
  auto result = future.get();
  if (!result) {
    std::fprintf(stderr, "quillory: %s\n", result.error().localizedDescription().c_str());
    return 1;
  }
  std::printf("%s\n", jsonText(*result).c_str());
  // Output that fails only at the flush is reported as status 1.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

Command sourcesCommand() {
  return {"sources", "sources [--no-thumbnails]",
          "list the displays, windows and applications that can be recorded", runSources};
}

}  // namespace quillory
