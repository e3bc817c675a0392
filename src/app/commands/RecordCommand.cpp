// quillory record: records the main display, one window or one application from a
// terminal until a number of seconds has passed or Ctrl-C, then prints where the recording
// went as JSON.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

#include "app/commands/Commands.hpp"
#include "capture/CaptureEngine.hpp"
#include "platform/JsonText.hpp"
#include "platform/linux/LinuxPlatform.hpp"
#include "platform/linux/LinuxSignals.hpp"
#include "recorder/RecorderController.hpp"

namespace quillory {
namespace {

constexpr int exitUsage = 64;
constexpr int exitCancelled = 2;

constexpr const char* usageText =
    "Usage: quillory record [--window XID | --app APP_ID] [--seconds N] [--countdown N]\n"
    "                       [--no-system-audio]\n\n"
    "Records the main display (or one window, or every window of one application) with the\n"
    "microphone chosen in Quillory, until N seconds have passed, the HUD's Stop button or\n"
    "Ctrl-C. --countdown N (0 to 10, default 0) counts down first; Esc or a click cancels it.\n"
    "Prints the recording's folder, movie, sidecar, duration and event count as JSON.\n"
    "On Wayland the desktop's sharing dialog picks the display, or with --window 0 the window.\n"
    "Exit status: 0 recorded, 1 failed, 2 cancelled (the countdown or the sharing dialog).\n";

struct Options {
  CaptureEngine::Source source = CaptureEngine::Source::mainDisplay();
  std::optional<double> seconds;
  int countdown = 0;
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
    } else if (a == "--countdown") {
      auto v = value();
      int n = -1;
      if (v) std::from_chars(v->data(), v->data() + v->size(), n);
      if (!v || n < 0 || n > 10 || std::to_string(n) != *v)
        return "--countdown takes a whole number from 0 to 10";
      o.countdown = n;
    } else if (a == "--no-system-audio") {
      o.systemAudio = false;
    } else {
      return "unknown option " + a;
    }
  }
  return o;
}

std::string outputJson(const CaptureEngine::Output& out) {
  nlohmann::json j{{"folder", out.folderURL.string()},
                   {"movie", out.movieURL.string()},
                   {"sidecar", out.sidecarURL.string()},
                   {"durationMs", out.durationMs},
                   {"eventCount", out.eventCount}};
  return jsonText(j);
}

// The options, or the exit status when there is nothing to record (help, or options that
// do not parse).
std::variant<Options, int> readOptions(const std::vector<std::string>& args) {
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(usageText, stdout);
    return 0;
  }
  auto parsed = parse(args);
  if (auto* problem = std::get_if<std::string>(&parsed)) {
    std::fprintf(stderr, "quillory record: %s\n\n%s", problem->c_str(), usageText);
    return exitUsage;
  }
  return std::get<Options>(parsed);
}

std::shared_ptr<RecorderController> makeController(Platform& platform) {
  auto dependencies = RecorderController::dependencies(platform);
  // Said when the stream ends by itself (the recorded window closed, the X connection
  // broke) before the controller stops the recording.
  dependencies.streamStoppedByItself = [](const Error& error) {
    std::fprintf(stderr, "The recording stopped by itself: %s\n", error.localizedDescription().c_str());
  };
  return RecorderController::create(std::move(dependencies));
}

// One recording from the start to the controller's return to idle, on the main queue.
class RecordRun {
 public:
  RecordRun(MainQueue& queue, std::shared_ptr<RecorderController> controller, const Options& options)
      : queue_(queue), controller_(std::move(controller)), options_(options) {}

  int run() {
    auto subscription = controller_->objectWillChange.subscribe([this] {
      queue_.async([this] {
        evaluate();
        announceRecording();
      });
    });
    lnx::onTerminationSignals([this](int) { requestStop(); });

    queue_.async(
        [this] { controller_->startRecording(options_.source, options_.systemAudio, options_.countdown); });
    queue_.run();
    return status_;
  }

 private:
  void requestStop() {
    stopWanted_ = true;
    // A start still under way (or a countdown) stops when the recording begins.
    if (controller_->state() != RecorderState::recording) return;
    std::fprintf(stderr, "Finishing the recording...\n");
    controller_->stop();
  }

  // Observers re-read after the announcement, on a later turn of the main queue.
  void evaluate() {
    if (done_) return;
    if (controller_->state() != RecorderState::idle) {
      left_ = true;
      return;
    }
    if (!left_) return;
    done_ = true;
    if (timer_) queue_.cancel(*timer_);
    if (controller_->lastError()) {
      std::fprintf(stderr, "%s\n", controller_->lastError()->c_str());
      status_ = 1;
    } else if (controller_->lastRecording()) {
      std::printf("%s\n", outputJson(*controller_->lastRecording()).c_str());
      std::fflush(stdout);
      status_ = 0;
    } else {
      // Back to idle with neither a recording nor an error: the countdown or the system's
      // sharing dialog was cancelled.
      std::fprintf(stderr, "The recording was cancelled.\n");
      status_ = exitCancelled;
    }
    queue_.quit();
  }

  void announceRecording() {
    if (done_ || recordingAnnounced_ || controller_->state() != RecorderState::recording) return;
    recordingAnnounced_ = true;
    if (auto engine = controller_->engine(); engine && engine->folderURL())
      std::fprintf(stderr, "Recording into %s\n", engine->folderURL()->c_str());
    if (stopWanted_) return requestStop();
    if (options_.seconds)
      timer_ =
          queue_.asyncAfter(std::chrono::duration_cast<std::chrono::nanoseconds>(Seconds(*options_.seconds)),
                            [this] { requestStop(); });
    else
      std::fprintf(stderr, "Press Ctrl-C or the HUD's Stop button to stop.\n");
  }

  MainQueue& queue_;
  std::shared_ptr<RecorderController> controller_;
  const Options options_;
  // Main thread only. The run ends when the controller is back in idle after leaving it.
  bool left_ = false, stopWanted_ = false, done_ = false;
  std::optional<MainQueue::TimerId> timer_;
  int status_ = 1;
  bool recordingAnnounced_ = false;
};

int record(const std::vector<std::string>& args) {
  auto read = readOptions(args);
  if (auto* status = std::get_if<int>(&read)) return *status;
  const auto options = std::get<Options>(read);

  // The HUD and the countdown draw with cairo alone. Left to itself, GTK probes OpenGL
  // when it opens the display, which loads the GL driver and its compiler (about 50 MB
  // resident under a software renderer) for nothing. A setting of the user's own stands.
  if (const char* gl = std::getenv("GDK_GL"); !gl || !*gl) setenv("GDK_GL", "disable", 1);
  Platform platform = lnx::makeLinuxPlatform();
  RecordRun run(*platform.mainQueue, makeController(platform), options);
  return run.run();
}

}  // namespace

Command recordCommand() {
  return {
      "record",
      "record [--window XID | --app APP_ID] [--seconds N] [--countdown N] [--no-system-audio]",
      "record the screen, a window or an application; prints the recording as JSON",
      record,
  };
}

}  // namespace quillory
