// `quillory record` on a headless GNOME Wayland desktop (scripts/wayland-session): the
// screen cast portal's dialog answered over the accessibility bus as a person would, the
// movie read back with ffprobe and ffmpeg, the sidecar with a JSON parser.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "support/ProcessTree.hpp"
#include "support/RecordingChecks.hpp"
#include "support/TestWindows.hpp"
#include "support/WaylandHelpers.hpp"

namespace quillory::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The session's virtual monitor.
constexpr int kWidth = 1280, kHeight = 720;
const std::vector<std::uint32_t> kColours{0xE01010, 0x10C020, 0x2030E0};

std::size_t foldersIn(const std::string& dir) {
  std::size_t n = 0;
  if (std::filesystem::is_directory(dir))
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

class WaylandRecord : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Every recording of the suite shares one settings folder (the restore token's), unless
    // a test gives its own.
    settings_ = new TempDir();
    setenv("XDG_CONFIG_HOME", settings_->path.c_str(), 1);
  }
  static void TearDownTestSuite() { delete settings_; }

  std::unique_ptr<RecordProcess> record(const std::vector<std::string>& args) {
    auto p = std::make_unique<RecordProcess>(QUILLORY_BINARY, args, recordings.path);
    EXPECT_GT(p->pid(), 0);
    return p;
  }
  // A recording with settings of its own: no restore token, so the dialog shows.
  std::unique_ptr<RecordProcess> recordAsked(const std::vector<std::string>& args) {
    const std::string kept = getenv("XDG_CONFIG_HOME");
    setenv("XDG_CONFIG_HOME", freshSettings.path.c_str(), 1);
    auto p = record(args);
    setenv("XDG_CONFIG_HOME", kept.c_str(), 1);
    return p;
  }
  json finished(RecordProcess& p) { return finishedRecording(p); }
  // The colours at the centre of frames sampled through a movie of that size.
  static std::set<std::uint32_t> coloursSeen(const json& result, int width = kWidth, int height = kHeight) {
    const std::string movie = result["movie"].get<std::string>();
    std::set<std::uint32_t> seen;
    const double seconds = result["durationMs"].get<double>() / 1000;
    for (double t = 0.2; t < seconds - 0.1; t += 0.25) {
      auto rgb = frameRGB(movie, t, width, height);
      if (rgb.empty()) continue;
      const std::uint32_t centre = rgbAt(rgb, width, width / 2, height / 2);
      bool known = false;
      for (auto c : kColours)
        if (near(centre, c)) {
          seen.insert(c);
          known = true;
        }
      EXPECT_TRUE(known) << "frame at " << t << " s shows " << std::hex << centre;
    }
    return seen;
  }

  TempDir recordings;
  TempDir freshSettings;
  static TempDir* settings_;
};

TempDir* WaylandRecord::settings_ = nullptr;

// The first recording asks in the portal's dialog; the second of the same kind restores
// the choice without one.
TEST_F(WaylandRecord, ADisplayRecordingShowsWhatTheWindowDrewAndTheNextOneAsksNothing) {
  auto window = wayland::spawnColourWindow(
      {"--fullscreen", "--period", "0.7", "--colours", "e01010,10c020,2030e0", "--title", "Colours"});
  ASSERT_TRUE(window);
  auto share = wayland::answerScreenShare({"pick", "monitor"});
  auto rec = record({"--seconds", "3"});
  ASSERT_TRUE(rec->waitUntilRecording(60s)) << rec->err();
  ASSERT_EQ(share->wait(30s), 0) << share->output();
  auto result = finished(*rec);
  ASSERT_TRUE(result.contains("movie")) << rec->err();

  auto probed = probe(result["movie"].get<std::string>());
  for (auto& s : probed["streams"]) {
    if (s["codec_type"] != "video") continue;
    EXPECT_EQ(s["width"], kWidth);
    EXPECT_EQ(s["height"], kHeight);
  }
  EXPECT_EQ(probed["streams"].size(), 3u) << probed.dump() << "\nboth sound tracks through pipewire-pulse";
  EXPECT_GE(coloursSeen(result).size(), 2u) << "the colours change every 0.7 s";
  auto sidecar = json::parse(fileText(result["sidecar"].get<std::string>()), nullptr, false);
  ASSERT_FALSE(sidecar.is_discarded());

  // No dialog now: nothing answers one, and the recording still starts.
  auto again = record({"--seconds", "2"});
  ASSERT_TRUE(again->waitUntilRecording(20s)) << again->err();
  auto second = finished(*again);
  EXPECT_TRUE(second.contains("sidecar")) << again->err();
}

// A Wayland desktop's Xwayland sees only the clicks on its own windows: none of them, nor
// its activations, is taken as a step of the recording.
TEST_F(WaylandRecord, ClicksThatOnlyXwaylandSawAreNoEvents) {
  // An X server of its own, on a display number it finds free.
  SpawnedProcess xserver(
      {"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"});
  const auto number = xserver.waitForLine("", 20s);
  ASSERT_TRUE(number);
  const std::string display = ":" + std::to_string(std::stoi(*number));
  ASSERT_TRUE(waitUntil(
      [&] { return shell("DISPLAY=" + display + " xdotool getmouselocation >/dev/null 2>&1") == 0; }, 20s));
  const char* kept = getenv("DISPLAY");
  const std::string before = kept ? kept : "";
  setenv("DISPLAY", display.c_str(), 1);
  auto rec = record({"--seconds", "3"});  // the display's token is kept from the first test
  if (kept)
    setenv("DISPLAY", before.c_str(), 1);
  else
    unsetenv("DISPLAY");
  ASSERT_TRUE(rec->waitUntilRecording(60s)) << rec->err();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(shell("DISPLAY=" + display + " xdotool mousemove 100 100 click 1 sleep 0.2 click 1"), 0);
  auto result = finished(*rec);
  ASSERT_TRUE(result.contains("sidecar")) << rec->err();
  auto sidecar = json::parse(fileText(result["sidecar"].get<std::string>()), nullptr, false);
  ASSERT_FALSE(sidecar.is_discarded());
  EXPECT_TRUE(sidecar["events"].empty()) << sidecar["events"].dump(2);
}

// The dialog's window list stands in for X11's: --window 0 lets it pick, and the movie has
// the window's own size, not the display's.
TEST_F(WaylandRecord, AWindowPickedInTheDialogIsRecordedAtItsOwnSize) {
  auto window = wayland::spawnColourWindow(
      {"--size", "400x300", "--period", "0.7", "--colours", "e01010,10c020,2030e0", "--title", "Colours"});
  ASSERT_TRUE(window);
  auto share = wayland::answerScreenShare({"pick", "window", "--title", "Colours"});
  auto rec = recordAsked({"--window", "0", "--seconds", "3"});
  ASSERT_TRUE(rec->waitUntilRecording(60s)) << rec->err();
  ASSERT_EQ(share->wait(30s), 0) << share->output();
  auto result = finished(*rec);
  ASSERT_TRUE(result.contains("movie")) << rec->err();
  int width = 0, height = 0;
  const json probed = probe(result["movie"].get<std::string>());
  for (auto& s : probed["streams"])
    if (s["codec_type"] == "video") {
      width = s["width"].get<int>();
      height = s["height"].get<int>();
    }
  // The stream shows the window's surface: its 400 by 300 (header bar included) and the
  // margin its client-side shadow takes (14 pixels a side here), nothing of the display.
  EXPECT_GE(width, 400);
  EXPECT_LE(width, 440);
  EXPECT_GE(height, 300);
  EXPECT_LE(height, 340);
  auto sidecar = json::parse(fileText(result["sidecar"].get<std::string>()), nullptr, false);
  ASSERT_FALSE(sidecar.is_discarded());
  EXPECT_EQ(std::pair(sidecar["media"]["width"].get<int>(), sidecar["media"]["height"].get<int>()),
            std::pair(width, height));
  EXPECT_GE(coloursSeen(result, width, height).size(), 2u) << "the colours change every 0.7 s";
}

TEST_F(WaylandRecord, ATokenThePortalCannotRestoreIsReplacedAfterTheDialog) {
  const std::string file = freshSettings.path + "/Quillory/settings.json";
  std::filesystem::create_directories(freshSettings.path + "/Quillory");
  std::ofstream(file) << R"({"screenCastRestoreToken.monitor": "no-such-token"})";
  auto share = wayland::answerScreenShare({"pick", "monitor"});
  auto rec = recordAsked({"--seconds", "2"});
  ASSERT_TRUE(rec->waitUntilRecording(60s)) << rec->err();
  ASSERT_EQ(share->wait(30s), 0) << share->output() << "\nthe dialog shows in place of the token";
  EXPECT_TRUE(finished(*rec).contains("movie")) << rec->err();
  auto settings = json::parse(fileText(file), nullptr, false);
  ASSERT_TRUE(settings.is_object()) << fileText(file);
  ASSERT_TRUE(settings.contains("screenCastRestoreToken.monitor")) << settings.dump();
  EXPECT_NE(settings["screenCastRestoreToken.monitor"], "no-such-token");
}

// The cursor comes as the stream's metadata and is drawn in by the recorder, where mutter's
// remote desktop put the pointer.
TEST_F(WaylandRecord, TheCursorIsDrawnWhereThePointerWasMoved) {
  auto window = wayland::spawnColourWindow({"--fullscreen", "--period", "30", "--colours", "e0e0e0"});
  ASSERT_TRUE(window);
  auto rec = record({"--seconds", "4"});  // the monitor's token is kept from the first test
  ASSERT_TRUE(rec->waitUntilRecording(60s)) << rec->err();
  ASSERT_TRUE(wayland::remoteInput({"move", "300", "200", "wait", "0.5", "move", "900", "500"}));
  auto result = finished(*rec);
  ASSERT_TRUE(result.contains("movie")) << rec->err();
  auto rgb = frameRGB(result["movie"].get<std::string>(), result["durationMs"].get<double>() / 1000 - 0.3,
                      kWidth, kHeight);
  ASSERT_FALSE(rgb.empty());
  // Dark pixels of the arrow below and right of its tip, none where the pointer was before.
  auto darkIn = [&](int x0, int y0) {
    int dark = 0;
    for (int y = y0; y < y0 + 20; ++y)
      for (int x = x0; x < x0 + 16; ++x)
        if (!near(rgbAt(rgb, kWidth, x, y), 0xE0E0E0, 80)) ++dark;
    return dark;
  };
  EXPECT_GT(darkIn(900, 500), 10);
  EXPECT_EQ(darkIn(300, 200), 0);
}

// No window is full screen here: it would hide the panel and its stop button.
TEST_F(WaylandRecord, StoppingTheShareFromThePanelEndsTheRecordingWithItsFiles) {
  auto share = wayland::answerScreenShare({"pick", "monitor"});
  auto rec = recordAsked({});
  ASSERT_TRUE(rec->waitUntilRecording(60s)) << rec->err();
  ASSERT_EQ(share->wait(30s), 0) << share->output();
  std::this_thread::sleep_for(2s);
  ASSERT_TRUE(wayland::stopScreenSharing());
  auto result = finished(*rec);
  EXPECT_NE(rec->err().find("stopped by itself"), std::string::npos) << rec->err();
  ASSERT_TRUE(result.contains("movie"));
  EXPECT_TRUE(std::filesystem::exists(result["sidecar"].get<std::string>()));
  EXPECT_GE(result["durationMs"].get<double>(), 1500);
}

TEST_F(WaylandRecord, ACancelledDialogIsACancelledRecordingThatLeavesNoFolder) {
  auto cancel = wayland::answerScreenShare({"cancel"});
  auto rec = recordAsked({"--seconds", "2"});
  ASSERT_EQ(cancel->wait(60s), 0) << cancel->output();
  EXPECT_EQ(rec->wait(30s), 2) << rec->err();
  EXPECT_EQ(foldersIn(recordings.path), 0u);
}

// Nothing is asked of the portal: its dialog could not offer an application anyway.
TEST_F(WaylandRecord, AnApplicationRecordingSaysWhyWaylandOffersNone) {
  auto rec = record({"--app", "org.gnome.TextEditor", "--seconds", "1"});
  EXPECT_EQ(rec->wait(30s), 1) << rec->err();
  EXPECT_NE(rec->err().find("Recording an application is not available on Wayland"), std::string::npos)
      << rec->err();
  EXPECT_EQ(foldersIn(recordings.path), 0u);
}

TEST_F(WaylandRecord, WithoutAScreenCastBackendTheRecordingSaysWhatItNeeds) {
  // A session bus of its own starts the portal on demand, but no desktop answers behind it.
  // Its services get a runtime folder of their own, so that nothing they leave or take
  // away there (the accessibility bus's socket) touches the session's.
  TempDir out, runtime;
  const std::string display = std::string(getenv("XDG_RUNTIME_DIR")) + "/" + getenv("WAYLAND_DISPLAY");
  const std::string command = "XDG_RUNTIME_DIR='" + runtime.path + "' WAYLAND_DISPLAY='" + display +
                              "' QUILLORY_RECORDINGS_DIR='" + recordings.path + "' dbus-run-session -- " +
                              QUILLORY_BINARY + " record --seconds 1 2>'" + out.path + "/err'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(fileText(out.path + "/err")
                .find("Screen recording on Wayland needs xdg-desktop-portal with a "
                      "ScreenCast backend"),
            std::string::npos)
      << fileText(out.path + "/err");
}

}  // namespace
}  // namespace quillory::testing
