// `quillory pick` in a virtual session, with and without a compositing manager and on a
// desktop scaled by Xft.dpi: xdotool points and clicks, the screen's pixels show what a
// person would see, and the picked window's number is what the command prints.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/DesktopDpi.hpp"
#include "support/ProcessTree.hpp"
#include "support/RecordingChecks.hpp"
#include "support/TestWindows.hpp"

namespace quillory::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr std::uint32_t kRed = 0xFF0000, kCyan = 0x00FFFF, kGreen = 0x00FF00, kBlue = 0x0000FF;
constexpr std::uint32_t kAccent = 0xFF7A3D;    // the outline and the card's button
constexpr std::uint32_t kHintFill = 0x201D31;  // the hint's pill over the dimmed black desktop

bool showsNear(int x, int y, std::uint32_t rgb, int tolerance = 12) {
  return near(screenPixel(x, y), rgb, tolerance);
}

// The pointer's shape by its name in the cursor theme (the core font's names without one).
bool showsPointingHand() {
  const std::string name = cursorName();
  return name == "pointer" || name == "hand2" || name == "hand1";
}
bool showsArrow() {
  const std::string name = cursorName();
  return name == "default" || name == "left_ptr";
}

void pointAt(int x, int y) { shell("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y)); }

struct Point {
  int x, y;
};

struct Desktop {
  bool composited;
  int dpi;                   // Xft.dpi: window listings speak points, root pixels / (dpi / 96)
  bool twoMonitors = false;  // the screen's halves as two monitors, the right one primary
};
void PrintTo(const Desktop& d, std::ostream* out) {
  *out << (d.composited ? "composited" : "no compositor") << ", Xft.dpi " << d.dpi
       << (d.twoMonitors ? ", two monitors" : "");
}

// Two monitors side by side on the one screen for a scope, the right one primary.
class SideBySideMonitors {
 public:
  SideBySideMonitors() {
    set = shell(
              "xrandr --setmonitor QuilloryLeft 960/254x1080/286+0+0 none && "
              "xrandr --setmonitor '*QuilloryRight' 960/254x1080/286+960+0 screen") == 0;
  }
  ~SideBySideMonitors() { shell("xrandr --delmonitor QuilloryLeft; xrandr --delmonitor QuilloryRight"); }
  bool set = false;
};

// Three windows: a large red one with a small blue one over it, and a green one. Every
// position here is in root pixels, as xdotool and the screen speak.
class Picker : public ::testing::TestWithParam<Desktop> {
 protected:
  void SetUp() override {
    if (GetParam().dpi != 96) dpi = std::make_unique<DesktopDpi>(GetParam().dpi);
    if (GetParam().twoMonitors) {
      monitors = std::make_unique<SideBySideMonitors>();
      ASSERT_TRUE(monitors->set);
    }
    if (GetParam().composited) {
      compositor = std::make_unique<SpawnedProcess>(std::vector<std::string>{"/usr/bin/xcompmgr"});
      ASSERT_TRUE(waitUntil(compositing, 20s));
    }
    pointAt(1900, 1060);  // over no window
    // Red and cyan by turns: a still picture of it shows one colour only.
    large = spawnPainter(
        {.rgb = kRed, .title = "Large", .x = 100, .y = 100, .width = 700, .height = 500, .animate = true});
    small = spawnPainter({.rgb = kBlue, .title = "Small", .x = 150, .y = 150, .width = 120, .height = 120});
    other = spawnPainter({.rgb = kGreen, .title = "Other", .x = 1000, .y = 150, .width = 500, .height = 400});
    ASSERT_TRUE(large && small && other);
    auto frame = windowFrame(large->window());
    ASSERT_TRUE(frame);
    largeFrame = *frame;
    ASSERT_TRUE(waitUntil([&] { return showsNear(otherMiddle().x, otherMiddle().y, kGreen); }, 20s));
  }

  // Starts the picker and waits until its dimming covers the green window.
  std::unique_ptr<SpawnedProcess> startPicker() {
    auto pick = std::make_unique<SpawnedProcess>(std::vector<std::string>{QUILLORY_BINARY, "pick"});
    const bool dimmed = waitUntil(
        [&] {
          const std::uint32_t p = screenPixel(otherMiddle().x, otherMiddle().y);
          return !near(p, kGreen, 12) && near(p, 0x127B1C, 40);
        },
        30s);
    EXPECT_TRUE(dimmed) << std::hex << screenPixel(otherMiddle().x, otherMiddle().y);
    return pick;
  }
  Point otherMiddle() const { return {1000 + 250, 150 + 260}; }
  // The main monitor's middle, and the other monitor's if there is one.
  int mainMidX() const { return GetParam().twoMonitors ? 960 + 480 : 960; }
  // A row of the hint's pill above its text: it sits 48 points above the main monitor's
  // foot and is 38 high.
  static constexpr int kHintRow = 1080 - 48 - 38 + 4;
  // A point on the large window's outline (drawn inside its frame), beside the small window.
  Point largeOutline() const { return {largeFrame.x + 2, largeFrame.y + largeFrame.height - 40}; }
  // The card is centred on the window's frame; its button's foot is 18 points above the
  // card's, the card 172 points high and the button 36.
  Point largeButton() const {
    return {largeFrame.x + largeFrame.width / 2, largeFrame.y + largeFrame.height / 2 + 86 - 18 - 18};
  }

  std::unique_ptr<DesktopDpi> dpi;
  std::unique_ptr<SideBySideMonitors> monitors;
  std::unique_ptr<SpawnedProcess> compositor;
  std::unique_ptr<Painter> large, small, other;
  FrameRect largeFrame;
};

json answerOf(SpawnedProcess& pick) {
  auto line = pick.waitForLine("}", 30s);
  EXPECT_TRUE(line) << pick.output();
  EXPECT_EQ(pick.wait(30s), 0);
  return line ? json::parse(*line, nullptr, false) : json();
}

TEST_P(Picker, HighlightsTheFrontWindowUnderThePointerAndPicksTheOneWhoseButtonWasClicked) {
  auto pick = startPicker();
  const Point outline = largeOutline();
  EXPECT_FALSE(showsNear(outline.x, outline.y, kAccent)) << "nothing under the pointer: no outline";
  EXPECT_TRUE(showsNear(mainMidX(), kHintRow, kHintFill, 6)) << std::hex << screenPixel(mainMidX(), kHintRow);
  if (GetParam().twoMonitors) {
    EXPECT_FALSE(showsNear(480, kHintRow, kHintFill, 6)) << "the hint is on the main monitor only";
  }

  pointAt(largeFrame.x + 40, largeFrame.y + largeFrame.height - 40);
  EXPECT_TRUE(waitUntil([&] { return showsNear(outline.x, outline.y, kAccent); }, 20s))
      << std::hex << screenPixel(outline.x, outline.y);
  EXPECT_TRUE(waitUntil(showsArrow, 20s)) << cursorName();
  // The highlighted window is itself, live: beside the card it shows both its colours, undimmed.
  const Point inside{largeFrame.x + 40, largeFrame.y + largeFrame.height - 60};
  EXPECT_TRUE(waitUntil([&] { return showsNear(inside.x, inside.y, kRed); }, 20s));
  EXPECT_TRUE(waitUntil([&] { return showsNear(inside.x, inside.y, kCyan); }, 20s));

  pointAt(200, 200);  // the small window, over the large one
  EXPECT_TRUE(waitUntil([&] { return !showsNear(outline.x, outline.y, kAccent); }, 20s))
      << "a small window over the large one hides its highlight";

  const Point button = largeButton();
  pointAt(button.x, button.y);
  // The button's fill, left of its dot.
  ASSERT_TRUE(waitUntil([&] { return showsNear(button.x - 80, button.y, kAccent); }, 20s))
      << std::hex << screenPixel(button.x - 80, button.y);
  EXPECT_TRUE(waitUntil(showsPointingHand, 20s)) << cursorName();
  shell("xdotool click 1");
  const json answer = answerOf(*pick);
  EXPECT_EQ(
      answer,
      (json{{"windowID", large->window()}, {"appName", answer.value("appName", "")}, {"title", "Large"}}));
  EXPECT_TRUE(waitUntil([&] { return showsNear(otherMiddle().x, otherMiddle().y, kGreen); }, 20s))
      << "the overlay is gone";
}

TEST_P(Picker, EscAndARightClickCancel) {
  for (const char* cancel : {"key Escape", "click 3"}) {
    auto pick = startPicker();
    pointAt(largeFrame.x + 40, largeFrame.y + largeFrame.height - 40);
    ASSERT_TRUE(waitUntil([&] { return showsNear(largeOutline().x, largeOutline().y, kAccent); }, 20s));
    shell(std::string("xdotool ") + cancel);
    EXPECT_EQ(answerOf(*pick), (json{{"cancelled", true}})) << cancel;
    ASSERT_TRUE(waitUntil([&] { return showsNear(otherMiddle().x, otherMiddle().y, kGreen); }, 20s));
  }
}

TEST_P(Picker, ARecordingMadeMeanwhileNeverShowsTheOverlay) {
  if (GetParam().twoMonitors) GTEST_SKIP() << "the main display holds neither the card nor the outline there";
  auto pick = startPicker();
  pointAt(largeFrame.x + 40, largeFrame.y + largeFrame.height - 40);
  ASSERT_TRUE(waitUntil([&] { return showsNear(largeOutline().x, largeOutline().y, kAccent); }, 20s));

  TempDir recordings;
  RecordProcess record(QUILLORY_BINARY, {"--seconds", "3", "--no-system-audio"}, recordings.path);
  ASSERT_EQ(record.wait(120s), 0) << record.err();
  auto result = record.result();
  ASSERT_TRUE(result) << record.out() << record.err();
  shell("xdotool key Escape");
  EXPECT_EQ(answerOf(*pick), (json{{"cancelled", true}}));

  const std::string movie = (*result)["movie"].get<std::string>();
  auto picture = frameRGB(movie, 1.5, 1920, 1080);
  ASSERT_FALSE(picture.empty());
  const Point card = {largeFrame.x + largeFrame.width / 2, largeFrame.y + largeFrame.height / 2};
  EXPECT_TRUE(near(rgbAt(picture, 1920, otherMiddle().x, otherMiddle().y), kGreen)) << "not dimmed";
  const auto isLarge = [](std::uint32_t rgb) { return near(rgb, kRed) || near(rgb, kCyan); };
  EXPECT_TRUE(isLarge(rgbAt(picture, 1920, card.x, card.y))) << "no card";
  EXPECT_TRUE(isLarge(rgbAt(picture, 1920, largeOutline().x + 1, largeOutline().y))) << "no outline";
}

INSTANTIATE_TEST_SUITE_P(, Picker,
                         ::testing::Values(Desktop{false, 96}, Desktop{true, 96}, Desktop{false, 192},
                                           Desktop{false, 96, true}),
                         [](const auto& info) {
                           const Desktop& d = info.param;
                           return std::string(d.composited ? "Composited" : "WithoutCompositor") +
                                  (d.dpi == 96 ? "" : "AtXftDpi" + std::to_string(d.dpi)) +
                                  (d.twoMonitors ? "OnTwoMonitors" : "");
                         });

}  // namespace
}  // namespace quillory::testing
