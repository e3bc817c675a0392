/*
 * Checks the recording HUD in two parts. First come the static HUDView helpers for the text and
 * the dot, on their own. Then comes a RecordingHUD that builds one overlay panel through fake
 * overlays and screens and reads a HUDModel each time it refreshes. Time moves only when the fake
 * main queue is advanced, so every refresh and redraw count is fixed. Clicks go straight to the
 * fake panel, and the model counts stop() calls, so a test can tell whether a click reached it.
 */
#include <gtest/gtest.h>

#include "fakes/FakeOverlays.hpp"
#include "fakes/Fakes.hpp"
#include "overlays/RecordingHUD.hpp"

namespace quillory {
namespace {

using namespace std::chrono_literals;

// The tests set these fields directly. stop() only counts its calls, so a test can see whether the
// Stop button reached the model.
struct FakeHUDModel final : HUDModel {
  std::optional<WallTime> startedAt;
  bool recording = true;
  std::int64_t count = 0;
  int stops = 0;
  std::optional<WallTime> recordingStartedAt() const override { return startedAt; }
  bool isRecording() const override { return recording; }
  std::int64_t liveEventCount() const override { return count; }
  void stop() override { ++stops; }
};

// The elapsed text truncates to whole seconds, so 999 ms still reads 00:00. A time before the
// start is clamped to 00:00. Minutes never roll into hours, and the field widens past two digits:
// 100 min 1 s reads 100:01.
TEST(HUDViewTest, ElapsedText) {
  const WallTime start{std::chrono::seconds(1'700'000'000)};
  struct Case {
    std::chrono::milliseconds after;
    const char* text;
  } cases[] = {
      {0ms, "00:00"},          {999ms, "00:00"},
      {-3s, "00:00"},          {(9 * 60 + 7) * 1000ms, "09:07"},
      {61min, "61:00"},        {75min + 5s + 900ms, "75:05"},
      {100min + 1s, "100:01"}, {1000min, "1000:00"},
  };
  for (auto& c : cases) EXPECT_EQ(HUDView::elapsedText(start, start + c.after), c.text) << c.after.count();
  // With no recorded start time, the clock reads zero.
  EXPECT_EQ(HUDView::elapsedText(std::nullopt, start), "00:00");
}

TEST(HUDViewTest, PillText) {
  // Only a count of one takes the singular "event"; zero and larger counts take the plural.
  EXPECT_EQ(HUDView::eventPillText(0), "\u2726 0 events");
  EXPECT_EQ(HUDView::eventPillText(1), "\u2726 1 event");
  EXPECT_EQ(HUDView::eventPillText(12345), "\u2726 12345 events");
}

struct HUDTest : ::testing::Test {
  fakes::FakePlatformCore core;
  std::shared_ptr<fakes::FakeOverlays> overlays = std::make_shared<fakes::FakeOverlays>();
  std::shared_ptr<fakes::FakeScreens> screens = std::make_shared<fakes::FakeScreens>();
  RecordingHUD hud{core.mainQueue, core.clock, overlays, screens};
  std::shared_ptr<FakeHUDModel> model = std::make_shared<FakeHUDModel>();
  // Reads the texts of the newest panel's painting, in draw order, so after a hide and a fresh
  // show it reads the new panel.
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (auto& t : overlays->panels.back()->paint().texts()) out.push_back(t.text);
    return out;
  }
};

TEST_F(HUDTest, ShowsOnePanelAtTheTopCentreOfTheWorkAreaAndRefreshesTwiceASecond) {
  model->startedAt = core.clock->wallNow();
  hud.show(model);
  hud.show(model);
  // A second show while the HUD is already shown reuses its panel instead of adding one.
  ASSERT_EQ(overlays->panels.size(), 1u);
  auto& panel = *overlays->panels[0];
  EXPECT_TRUE(panel.visible);
  // The frame is 344 by 56, with its left at 960 − 172 = 788 so that it is centred on x 960, and
  // its top at 28 + 16 = 44.
  EXPECT_EQ(panel.config.frame, (geo::Rect{960 - 172, 28 + 16, 344, 56}));
  EXPECT_EQ(panel.config.level, OverlayPanel::Level::status);
  EXPECT_TRUE(panel.config.movableByBackground);
  EXPECT_EQ(texts(), (std::vector<std::string>{"00:00", "\u2726 0 events", "Stop"}));

  model->count = 42;
  // Advancing 547 s moves the clock from 00:00 to 09:07, and the next refresh picks up the new
  // count.
  core.mainQueue->advance(9min + 7s);
  EXPECT_EQ(texts(), (std::vector<std::string>{"09:07", "\u2726 42 events", "Stop"}));
  // The text changes every second, so there is at least one redraw per elapsed second.
  EXPECT_GE(panel.redrawRequests, 9 * 60 + 7) << "the time moved on every second";

  // Half a second apart: a new count, then the next second, then nothing new to draw.
  const int redraws = panel.redrawRequests;
  model->count = 43;
  core.mainQueue->advance(500ms);
  EXPECT_EQ(texts(), (std::vector<std::string>{"09:07", "\u2726 43 events", "Stop"}));
  // In this half-second step only the count changed, and it cost exactly one redraw. Refreshes run
  // every 500 ms and redraw only when the text differs.
  EXPECT_EQ(panel.redrawRequests, redraws + 1);
  core.mainQueue->advance(500ms);
  EXPECT_EQ(texts().at(0), "09:08");
  EXPECT_EQ(panel.redrawRequests, redraws + 2);
  core.mainQueue->advance(500ms);
  EXPECT_EQ(panel.redrawRequests, redraws + 2) << "the same text is not drawn again";
}

TEST_F(HUDTest, TheStopButtonStopsOnlyWhileRecordingAndTheBackgroundDoesNot) {
  hud.show(model);
  auto& panel = *overlays->panels[0];
  fakes::FakeTextMeasurer m;
  auto stop = hud.view()->stopButtonFrame(m);
  // The Stop button ends 8 points in from the panel's right edge (344 − 8) and is narrower than
  // 100 points.
  EXPECT_GT(stop.minX(), 344 - 8 - 100);
  EXPECT_DOUBLE_EQ(stop.maxX(), 344 - 8);

  EXPECT_FALSE(panel.click({40, 28})) << "the background drags the panel";
  EXPECT_EQ(model->stops, 0);
  model->recording = false;  // already stopping
  // A click on the button is consumed and returns true even when the model is not recording, but
  // stop() is called only while isRecording() is true.
  EXPECT_TRUE(panel.click({stop.midX(), stop.midY()}));
  EXPECT_EQ(model->stops, 0);
  model->recording = true;
  EXPECT_TRUE(panel.click({stop.midX(), stop.midY()}));
  EXPECT_EQ(model->stops, 1);
}

TEST_F(HUDTest, HidingDropsThePanelAndTheNextShowBuildsAFreshOneAtTheTopCentre) {
  model->startedAt = core.clock->wallNow();  // the time moves on: a live refresh would redraw
  hud.show(model);
  hud.hide();
  EXPECT_FALSE(hud.isShown());
  // The hidden panel stays in the fake's list but is no longer visible.
  EXPECT_FALSE(overlays->panels[0]->visible);
  core.mainQueue->advance(1s);
  int redraws = overlays->panels[0]->redrawRequests;
  core.mainQueue->advance(5s);
  EXPECT_EQ(overlays->panels[0]->redrawRequests, redraws) << "no refresh after hiding";
  hud.show(model);
  // The second show builds a new panel with the same frame, and only the new one is visible.
  ASSERT_EQ(overlays->panels.size(), 2u);
  EXPECT_EQ(overlays->panels[1]->config.frame, overlays->panels[0]->config.frame);
  EXPECT_EQ(overlays->visiblePanels(), 1);
}

TEST(HUDViewTest, TheDotPulsesOnlyOnceOnScreen) {
  fakes::FakeTextMeasurer m;
  // The view holds an expired model, so what it draws depends only on pulsing and the pulse value
  // passed in.
  HUDView view{std::weak_ptr<HUDModel>()};
  // Item 2 of the drawing is the recording dot.
  auto dot = [&](double pulse) { return std::get<draw::FillEllipse>(view.draw(m, pulse).items.at(2)); };
  // When not pulsing, the dot keeps its 11-point size whatever pulse value is passed.
  EXPECT_DOUBLE_EQ(dot(1).rect.width, 11);
  view.pulsing = true;
  // At full pulse the dot grows by a quarter, to 13.75, and fades to alpha 0.7. Its centre stays
  // at 16 + 5.5 = 21.5.
  EXPECT_DOUBLE_EQ(dot(1).rect.width, 11 * 1.25);
  EXPECT_DOUBLE_EQ(dot(1).color.alpha, 0.7);
  EXPECT_DOUBLE_EQ(dot(1).rect.x + dot(1).rect.width / 2, 16 + 5.5) << "scaled about its centre";
  // The pulse amount is 0 at 0 s, 1 at 0.8 s and back to 0 at 1.6 s.
  EXPECT_DOUBLE_EQ(HUDView::pulseAmount(0), 0);
  EXPECT_DOUBLE_EQ(HUDView::pulseAmount(0.8), 1);
  EXPECT_DOUBLE_EQ(HUDView::pulseAmount(1.6), 0);
}

TEST_F(HUDTest, PulseFramesRepaintOnlyTheDotsArea) {
  hud.show(model);
  auto& panel = *overlays->panels[0];
  EXPECT_GT(panel.config.animationInterval, 0);
  ASSERT_TRUE(panel.config.animatedArea);
  // Pulse frames repaint only this area, so the dot must stay inside it at every phase. At 0.8 s,
  // fully grown, the dot fills the area exactly.
  const geo::Rect area = *panel.config.animatedArea;
  for (double t : {0.0, 0.3, 0.8, 1.2}) {
    const auto list = panel.paint(t);
    const auto& dot = std::get<draw::FillEllipse>(list.items.at(2)).rect;
    EXPECT_TRUE(dot.minX() >= area.minX() && dot.maxX() <= area.maxX() && dot.minY() >= area.minY() &&
                dot.maxY() <= area.maxY())
        << "at " << t << " s the dot spans x " << dot.minX() << ".." << dot.maxX();
    if (t == 0.8) {
      EXPECT_EQ(dot, area) << "fully grown, the dot fills the area";
    }
    // The texts, which change only on refresh, lie outside it.
    for (const auto& text : list.texts()) EXPECT_GE(text.origin.x, area.maxX() + 2) << text.text;
  }
}

}  // namespace
}  // namespace quillory
