// quillory inspect X Y: prints the accessibility element that a click at global point
// (X, Y) would record, in the sidecar's JSON form, or null. X and Y are in the sidecar's
// points too, so a click's point from a sidecar names the element it recorded. Lets a
// user check what the recorder will see of an application before recording it.

#include <charconv>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/commands/Commands.hpp"
#include "events/AXInspector.hpp"
#include "platform/Accessibility.hpp"
#include "platform/JsonText.hpp"
#include "platform/linux/LinuxPlatform.hpp"
#include "sidecar/SidecarJson.hpp"

namespace quillory {
namespace {

constexpr int kExitUsage = 64;  // EX_USAGE
constexpr int kExitFailed = 1;
constexpr const char* kUsage =
    "usage: quillory inspect X Y   (a point as the sidecar gives it: origin top-left, in points,\n"
    "                               that is pixels divided by the desktop's scale)\n";

std::optional<double> parseCoordinate(const std::string& text) {
  double value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The element's JSON exactly as the sidecar writes it: encoded inside a one-click
// document by the sidecar coder, then taken out again.
Result<std::string> elementJson(const AXElement& element) {
  SidecarDocument document;
  document.events.push_back(ClickEvent{.id = "evt-0001", .element = element});
  auto text = SidecarJson::encode(document);
  if (!text) return std::unexpected(text.error());
  auto parsed = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return fail("the sidecar coder wrote invalid JSON");
  return jsonText(parsed["events"][0]["element"]) + "\n";
}

int runInspect(const std::vector<std::string>& args) {
  if (args.size() != 2) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  auto x = parseCoordinate(args[0]);
  auto y = parseCoordinate(args[1]);
  if (!x || !y) {
    std::fprintf(stderr, "quillory: inspect needs two numbers, got '%s' '%s'\n%s", args[0].c_str(),
                 args[1].c_str(), kUsage);
    return kExitUsage;
  }

  Platform platform = lnx::makeLinuxPlatform();
  if (!platform.accessibility) {
    std::fputs("quillory: this build has no accessibility backend\n", stderr);
    return kExitFailed;
  }
  auto& ax = *platform.accessibility;
  // As the recorder does at the start of a recording: ask once, then take a fresh answer.
  if (!ax.isProcessTrusted()) ax.requestTrust();
  if (!ax.isProcessTrusted())
    std::fputs("quillory: the accessibility bus is not reachable; clicks would carry no element\n", stderr);

  auto element = AXInspector::elementAt(ax, Point{*x, *y});
  if (!element) {
    std::puts("null");
    return 0;
  }
  auto text = elementJson(*element);
  if (!text) {
    std::fprintf(stderr, "quillory: %s\n", text.error().localizedDescription().c_str());
    return kExitFailed;
  }
  std::fputs(text->c_str(), stdout);
  return std::fflush(stdout) == 0 ? 0 : kExitFailed;
}

}  // namespace

Command inspectCommand() {
  return Command{
      .name = "inspect",
      .usage = "inspect X Y",
      .summary = "print the accessibility element a click at (X, Y) would record",
      .run = runInspect,
  };
}

}  // namespace quillory
