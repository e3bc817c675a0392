// quillory record: records the main display, one window or one application from a
// terminal until a number of seconds has passed or Ctrl-C, then prints where the recording
// went as JSON.
#include <charconv>
#include <functional>
#include <variant>
#include <cstdio>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/Command.hpp"
#include "capture/CaptureEngine.hpp"
#include "platform/Settings.hpp"
#include "platform/linux/LinuxPlatform.hpp"
#include "platform/linux/LinuxSignals.hpp"

namespace quillory {
namespace {

constexpr int exitUsage = 64;

constexpr const char* usageText =
    "Usage: quillory record [--window XID | --app APP_ID] [--seconds N] [--no-system-audio]\n\n"
    "Records the main display (or one window, or every window of one application) with the\n"
    "microphone chosen in Quillory, until N seconds have passed or Ctrl-C. Prints the\n"
    "recording's folder, movie, sidecar, duration and event count as JSON.\n";

struct Options {
  CaptureEngine::Source source = CaptureEngine::Source::mainDisplay();
  std::optional<double> seconds;
  bool systemAudio = true;
};

std::optional<std::uint32_t> parseWindowID(const std::string& text) {
  std::string digits = text;
  int base = 10;
  if (digits.starts_with("0x") || digits.starts_with("0X")) {
    digits = digits.substr(2);
    base = 16;
  }
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return value;
}

// The options, or the text of what is wrong with them.
std::variant<Options, std::string> parse(const std::vector<std::string>& args) {
  Options o;
  bool sourceGiven = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto& a = args[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    if (a == "--window" || a == "--app") {
      if (sourceGiven) return std::string("give at most one of --window and --app");
      sourceGiven = true;
      auto v = value();
      if (!v || v->empty()) return a + " needs a value";
      if (a == "--app") {
        o.source = CaptureEngine::Source::app(*v);
      } else {
        auto id = parseWindowID(*v);
        if (!id) return "not a window id: " + *v;
        o.source = CaptureEngine::Source::window(*id);
      }
    } else if (a == "--seconds") {
      auto v = value();
      if (!v) return std::string("--seconds needs a value");
      try {
        std::size_t used = 0;
        double s = std::stod(*v, &used);
        if (used != v->size() || !(s > 0) || s > 24 * 3600) throw std::invalid_argument(*v);
        o.seconds = s;
      } catch (const std::exception&) {
        return "not a number of seconds: " + *v;
      }
    } else if (a == "--no-system-audio") {
      o.systemAudio = false;
    } else {
      return "unknown option " + a;
    }
  }
  return o;
}

std::string outputJson(const CaptureEngine::Output& out) {
  nlohmann::json j{{"folder", out.folderURL.string()},   {"movie", out.movieURL.string()},
                   {"sidecar", out.sidecarURL.string()}, {"durationMs", out.durationMs},
                   {"eventCount", out.eventCount}};
  return j.dump(2);
}

int record(const std::vector<std::string>& args) {
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(usageText, stdout);
    return 0;
  }
  auto parsed = parse(args);
  if (auto* problem = std::get_if<std::string>(&parsed)) {
    std::fprintf(stderr, "quillory record: %s\n\n%s", problem->c_str(), usageText);
    return exitUsage;
  }
  const auto options = std::get<Options>(parsed);

  Platform platform = lnx::makeLinuxPlatform();
  auto& queue = *platform.mainQueue;
  auto engine = CaptureEngine::create(platform);
  if (platform.settings) engine->microphoneID = platform.settings->string("selectedMicrophoneID");
  engine->includeSystemAudio = options.systemAudio;

  // Main thread only.
  enum class Phase { starting, recording, stopping, done } phase = Phase::starting;
  bool stopWanted = false;
  int status = 1;

  auto finish = [&](int code) {
    status = code;
    phase = Phase::done;
    queue.quit();
  };
  std::function<void()> requestStop = [&] {
    stopWanted = true;
    if (phase != Phase::recording) return;  // a start still under way stops when it returns
    phase = Phase::stopping;
    std::fprintf(stderr, "Finishing the recording...\n");
    engine->stop([&](CaptureResult<CaptureEngine::Output> result) {
      queue.async([&, result = std::move(result)] {
        if (!result) {
          std::fprintf(stderr, "%s\n", result.error().localizedDescription().c_str());
          return finish(1);
        }
        std::printf("%s\n", outputJson(*result).c_str());
        std::fflush(stdout);
        finish(0);
      });
    });
  };

  engine->onStreamStopped = [&](const Error& error) {
    std::string text = error.localizedDescription();
    queue.async([&, text] {
      std::fprintf(stderr, "The recording stopped by itself: %s\n", text.c_str());
      requestStop();
    });
  };
  lnx::onTerminationSignals([&](int) { requestStop(); });

  queue.async([&] {
    engine->start(options.source, [&](CaptureResult<void> started) {
      queue.async([&, started = std::move(started)] {
        if (!started) {
          std::fprintf(stderr, "%s\n", started.error().localizedDescription().c_str());
          return finish(1);
        }
        phase = Phase::recording;
        if (auto folder = engine->folderURL()) std::fprintf(stderr, "Recording into %s\n", folder->c_str());
        if (stopWanted) return requestStop();
        if (options.seconds)
          queue.asyncAfter(std::chrono::duration_cast<std::chrono::nanoseconds>(Seconds(*options.seconds)),
                           [&] { requestStop(); });
        else
          std::fprintf(stderr, "Press Ctrl-C to stop.\n");
      });
    });
  });
  queue.run();
  return status;
}

const CommandRegistration registration{{
    "record",
    "record [--window XID | --app APP_ID] [--seconds N] [--no-system-audio]",
    "record the screen, a window or an application; prints the recording as JSON",
    record,
}};

}  // namespace
}  // namespace quillory
