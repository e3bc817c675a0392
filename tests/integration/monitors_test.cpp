// `quillory record` with two RandR monitors, at 96 and 192 dpi: the main display is the
// primary monitor, a window on the other monitor records whole, and the sidecar puts
// clicks on either monitor in the one space of points every rectangle shares.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>

#include "support/DesktopDpi.hpp"
#include "support/ProcessTree.hpp"
#include "support/RecordingChecks.hpp"
#include "support/TestWindows.hpp"

namespace quillory::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr std::uint32_t kRed = 0xFF0000;
// The primary monitor on the left, a narrower one on its right; one screen of 1920x1080.
constexpr int kPrimaryWidth = 1200, kHeight = 1080;

struct TwoMonitors {
  TwoMonitors() {
    ok = shell(
             "xrandr --setmonitor '*QuilloryPrimary' 1200/317x1080/286+0+0 screen && "
             "xrandr --setmonitor QuillorySecond 720/190x1080/286+1200+0 none") == 0;
  }
  ~TwoMonitors() { shell("xrandr --delmonitor QuilloryPrimary; xrandr --delmonitor QuillorySecond"); }
  bool ok = false;
};

json recordWithClicks(const TempDir& recordings, const std::vector<std::string>& args,
                      const std::vector<std::pair<int, int>>& clicks) {
  RecordProcess rec(QUILLORY_BINARY, args, recordings.path);
  EXPECT_TRUE(rec.waitUntilRecording()) << rec.err();
  std::this_thread::sleep_for(1s);
  for (auto [x, y] : clicks) {
    // No --sync: it waits for a motion that never comes when the pointer is there already.
    shell("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " sleep 0.2 click 1");
    std::this_thread::sleep_for(300ms);
  }
  EXPECT_EQ(rec.wait(120s), 0) << rec.err();
  auto result = rec.result();
  EXPECT_TRUE(result) << rec.out() << rec.err();
  return result ? *result : json();
}

json sidecarOf(const json& result) {
  return json::parse(fileText(result["sidecar"].get<std::string>()), nullptr, false);
}

json videoOf(const std::string& movie) {
  const json probed = probe(movie);
  for (auto& s : probed["streams"])
    if (s["codec_type"] == "video") return s;
  return {};
}

std::vector<json> clicksOf(const json& doc) {
  std::vector<json> out;
  for (auto& e : doc["events"])
    if (e["type"] == "click") out.push_back(e);
  return out;
}

TEST(Monitors, PrimaryIsTheMainDisplayAndClicksOnEitherMonitorAreInPoints) {
  TwoMonitors monitors;
  ASSERT_TRUE(monitors.ok) << commandOutput("xrandr --listmonitors");
  // On the second monitor; the primary shows only the desktop.
  auto window =
      spawnPainter({.rgb = kRed, .title = "Elsewhere", .x = 1400, .y = 300, .width = 300, .height = 200});
  ASSERT_TRUE(window);
  auto frame = windowFrame(window->window());
  ASSERT_TRUE(frame);
  ASSERT_GE(frame->x, kPrimaryWidth);

  for (const int dpi : {96, 192}) {
    SCOPED_TRACE(dpi);
    const double scale = dpi / 96.0;
    DesktopDpi desktop(dpi);
    TempDir recordings;

    // The main display: the primary monitor, pixel for pixel. A click on each monitor.
    const std::pair<int, int> onPrimary{300, 700}, onSecond{frame->x + 150, frame->y + 100};
    auto display =
        recordWithClicks(recordings, {"--seconds", "4", "--no-system-audio"}, {onPrimary, onSecond});
    ASSERT_TRUE(display.is_object());
    const std::string movie = display["movie"];
    auto video = videoOf(movie);
    EXPECT_EQ(video["width"], kPrimaryWidth);
    EXPECT_EQ(video["height"], kHeight);
    auto picture = frameRGB(movie, 0.5, kPrimaryWidth, kHeight);
    ASSERT_FALSE(picture.empty());
    EXPECT_FALSE(near(rgbAt(picture, kPrimaryWidth, kPrimaryWidth - 10, 400), kRed))
        << "the second monitor's window is not on the primary";
    auto doc = sidecarOf(display);
    ASSERT_TRUE(doc.is_object());
    EXPECT_EQ(doc["displays"][0]["scaleFactor"], scale);
    EXPECT_EQ(doc["displays"][0]["bounds"]["width"], kPrimaryWidth / scale);
    auto clicks = clicksOf(doc);
    ASSERT_EQ(clicks.size(), 2u) << doc["events"].dump(2);
    for (std::size_t i = 0; i < 2; ++i) {
      const auto [px, py] = i == 0 ? onPrimary : onSecond;
      EXPECT_NEAR(clicks[i]["point"]["x"].get<double>(), px / scale, 0.5) << clicks[i].dump();
      EXPECT_NEAR(clicks[i]["point"]["y"].get<double>(), py / scale, 0.5) << clicks[i].dump();
    }

    // The window on the second monitor, whole, and a click on it where it is.
    auto windowed = recordWithClicks(
        recordings, {"--window", std::to_string(window->window()), "--seconds", "3"}, {onSecond});
    ASSERT_TRUE(windowed.is_object());
    const std::string windowMovie = windowed["movie"];
    const int w = 2 * static_cast<int>(std::round(frame->width / 2.0)),
              h = 2 * static_cast<int>(std::round(frame->height / 2.0));
    auto windowVideo = videoOf(windowMovie);
    EXPECT_EQ(windowVideo["width"], w);
    EXPECT_EQ(windowVideo["height"], h);
    auto shown = frameRGB(windowMovie, 1.0, w, h);
    ASSERT_FALSE(shown.empty());
    EXPECT_TRUE(near(rgbAt(shown, w, w / 2, h / 2 + 10), kRed));
    auto windowDoc = sidecarOf(windowed);
    EXPECT_NEAR(windowDoc["media"]["captureRect"]["x"].get<double>(), frame->x / scale, 0.5);
    auto windowClicks = clicksOf(windowDoc);
    ASSERT_EQ(windowClicks.size(), 1u) << windowDoc["events"].dump(2);
    EXPECT_NEAR(windowClicks[0]["point"]["x"].get<double>(), onSecond.first / scale, 0.5);
    EXPECT_NEAR(windowClicks[0]["point"]["y"].get<double>(), onSecond.second / scale, 0.5);
  }
}

}  // namespace
}  // namespace quillory::testing
