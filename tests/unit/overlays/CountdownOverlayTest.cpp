/*
 * Drives CountdownOverlay with fake overlays, fake screens and a fake main queue whose time is
 * advanced by hand. The tests check the number shown each second, the single start-or-cancel
 * answer and its delivery after the panel is hidden, refusal of a second begin, and the geometry
 * of the painted view. CountdownRig holds one overlay and records every answer; the fixture mixes
 * it in, and the cancel cases build a fresh rig for each case.
 */
#include <gtest/gtest.h>

#include "fakes/FakeOverlays.hpp"
#include "fakes/Fakes.hpp"
#include "overlays/CountdownOverlay.hpp"

namespace quillory {
namespace {

using namespace std::chrono_literals;

struct CountdownRig {
  fakes::FakePlatformCore core;
  std::shared_ptr<fakes::FakeOverlays> overlays = std::make_shared<fakes::FakeOverlays>();
  std::shared_ptr<fakes::FakeScreens> screens = std::make_shared<fakes::FakeScreens>();
  // A shared_ptr lets a test drop the overlay while its ticks are still queued.
  std::shared_ptr<CountdownOverlay> countdown =
      std::make_shared<CountdownOverlay>(core.mainQueue, overlays, screens);
  std::vector<bool> answers;
  std::function<void(bool)> record() {
    return [this](bool started) { answers.push_back(started); };
  }
  // Only the first panel is looked at; the tests expect begin to create at most one.
  fakes::FakeOverlayPanel& panel() { return *overlays->panels.at(0); }
  std::string shownNumber() { return panel().paint().texts().at(0).text; }
};
struct CountdownTest : ::testing::Test, CountdownRig {};

TEST_F(CountdownTest, CountsDownOnceASecondAndAsksToStartAfterTheLastSecond) {
  countdown->begin(3, record());
  ASSERT_EQ(overlays->panels.size(), 1u);
  EXPECT_TRUE(panel().visible);
  EXPECT_EQ(panel().config.level, OverlayPanel::Level::screenSaver);
  EXPECT_EQ(shownNumber(), "3");
  core.mainQueue->advance(1s);
  EXPECT_EQ(shownNumber(), "2");
  core.mainQueue->advance(1s);
  EXPECT_EQ(shownNumber(), "1");
  EXPECT_TRUE(answers.empty());
  // The answer comes only when the third full second has passed, not a millisecond early.
  core.mainQueue->advance(999ms);
  EXPECT_TRUE(answers.empty());
  core.mainQueue->advance(1ms);
  EXPECT_EQ(answers, std::vector<bool>{true});
  EXPECT_FALSE(panel().visible);
  EXPECT_EQ(overlays->activeEscapeMonitors(), 0);
  // After the answer, later time changes nothing and the Esc monitor has been removed.
  core.mainQueue->advance(5s);
  EXPECT_EQ(answers.size(), 1u);
}

TEST_F(CountdownTest, OneSecondShowsOneThenStarts) {
  countdown->begin(1, record());
  EXPECT_EQ(shownNumber(), "1");
  core.mainQueue->advance(1s);
  EXPECT_EQ(answers, std::vector<bool>{true});
}

TEST_F(CountdownTest, NoSecondsStartsAtOnceWithoutAPanel) {
  // Zero and negative counts answer true at once, inside begin, and show no panel.
  for (int seconds : {0, -4}) {
    answers.clear();
    countdown->begin(seconds, record());
    EXPECT_EQ(answers, std::vector<bool>{true}) << seconds;
  }
  EXPECT_TRUE(overlays->panels.empty());
}

TEST_F(CountdownTest, EscAndClicksAnswerFalseOnceAfterThePanelIsOrderedOut) {
  struct Case {
    const char* name;
    std::function<void(CountdownRig&)> cancel;
  };
  // Esc, a repeated Esc, and clicks anywhere on the panel all cancel; any mix must still give
  // exactly one false answer.
  std::vector<Case> cases{
      {"esc", [](CountdownRig& t) { t.overlays->pressEscape(); }},
      {"esc twice",
       [](CountdownRig& t) {
         t.overlays->pressEscape();
         t.overlays->pressEscape();
       }},
      {"click far from the number",
       [](CountdownRig& t) {
         t.panel().click({5, 1070});
       }},
      {"esc and click",
       [](CountdownRig& t) {
         t.overlays->pressEscape();
         t.panel().click({900, 500});
       }},
  };
  for (auto& c : cases) {
    // A fresh rig per case keeps answers, panels and monitors apart.
    CountdownRig t;
    t.countdown->begin(3, t.record());
    c.cancel(t);
    // The answer comes on a later turn of the main queue, after the panel has gone.
    EXPECT_TRUE(t.answers.empty()) << c.name;
    t.core.mainQueue->drain();
    EXPECT_EQ(t.answers, std::vector<bool>{false}) << c.name;
    EXPECT_FALSE(t.panel().visible) << c.name;
    t.core.mainQueue->advance(5s);
    EXPECT_EQ(t.answers.size(), 1u) << c.name << ": no tick after the answer changes anything";
    EXPECT_EQ(t.overlays->activeEscapeMonitors(), 0) << c.name;
  }
}

TEST_F(CountdownTest, TheAnswerIsDeliveredAfterThePanelIsOrderedOut) {
  bool panelVisibleAtAnswer = true;
  // The callback reads the panel's visibility at the moment the answer is delivered.
  countdown->begin(2, [&](bool) { panelVisibleAtAnswer = panel().visible; });
  overlays->pressEscape();
  core.mainQueue->drain();
  EXPECT_FALSE(panelVisibleAtAnswer);
}

TEST_F(CountdownTest, ASecondBeginWhileShowingIsAnsweredFalseAndLeavesTheFirstRunning) {
  countdown->begin(2, record());
  std::vector<bool> second;
  // A second begin while one runs is refused at once with false and creates no second panel.
  countdown->begin(5, [&](bool s) { second.push_back(s); });
  EXPECT_EQ(second, std::vector<bool>{false});
  EXPECT_EQ(overlays->panels.size(), 1u);
  core.mainQueue->advance(2s);
  EXPECT_EQ(answers, std::vector<bool>{true});
}

TEST_F(CountdownTest, RunsAndCompletesWithoutKeyWatchingOrAMainScreen) {
  // Without key watching or any screen, only the dimming is painted, and the countdown still
  // completes.
  overlays->keysUnavailable = true;
  screens->list.clear();
  countdown->begin(2, record());
  auto picture = panel().paint();
  EXPECT_EQ(picture.items.size(), 1u) << "only the dimming";
  EXPECT_TRUE(picture.texts().empty());
  core.mainQueue->advance(2s);
  EXPECT_EQ(answers, std::vector<bool>{true});
}

TEST_F(CountdownTest, AnOverlayGoneBeforeItsTickIgnoresIt) {
  countdown->begin(3, record());
  // Dropping the last reference before the ticks fire must leave the queued ticks doing nothing.
  countdown.reset();
  core.mainQueue->advance(5s);
  EXPECT_TRUE(answers.empty());
}

TEST(CountdownViewTest, CaptionText) {
  EXPECT_EQ(CountdownView::captionText(2), "Recording starts in 2\u2026 \u00B7 Esc to cancel");
}

TEST(CountdownViewTest, CoversTheUnionAndCentresTheNumberOnTheMainScreen) {
  // The main screen is the second one, right of a smaller screen that reaches higher.
  auto screens = std::make_shared<fakes::FakeScreens>();
  // Each entry is frame, visible frame and main flag; the union spans x from -1280 to 1920 and y
  // from -200 to 1080, giving 3200 by 1280.
  screens->list = {{{-1280, -200, 1280, 1024}, {-1280, -200, 1280, 1024}, false},
                   {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, true}};
  fakes::FakePlatformCore core;
  auto overlays = std::make_shared<fakes::FakeOverlays>();
  auto countdown = std::make_shared<CountdownOverlay>(core.mainQueue, overlays, screens);
  countdown->begin(3, [](bool) {});
  auto& panel = *overlays->panels.at(0);
  EXPECT_EQ(panel.config.frame, (geo::Rect{-1280, -200, 3200, 1280}));

  auto picture = panel.paint();
  auto* dim = std::get_if<draw::FillRect>(&picture.items.at(0));
  ASSERT_NE(dim, nullptr);
  // The dimming fills the panel in its own coordinates, starting at 0, 0.
  EXPECT_EQ(dim->rect, (geo::Rect{0, 0, 3200, 1280}));
  EXPECT_EQ(dim->color, CountdownView::dimming);

  fakes::FakeTextMeasurer m;
  auto texts = picture.texts();
  ASSERT_EQ(texts.size(), 2u);
  // The main screen's centre in the view's space is (1280 + 960, 200 + 540).
  auto number = m.measure("3", CountdownView::numberFont);
  // The origin is the text's top-left corner, so adding half its measured size gives its centre.
  EXPECT_DOUBLE_EQ(texts[0].origin.x + number.width / 2, 2240);
  EXPECT_DOUBLE_EQ(texts[0].origin.y + number.height / 2, 740);
  EXPECT_EQ(texts[0].font, CountdownView::numberFont);
  EXPECT_EQ(texts[1].text, CountdownView::captionText(3));
  auto caption = m.measure(texts[1].text, CountdownView::captionFont);
  EXPECT_DOUBLE_EQ(texts[1].origin.x + caption.width / 2, 2240);
  // The caption's bottom sits 56 points above the main screen's bottom edge, which is at 200 +
  // 1080 in the view's space.
  EXPECT_DOUBLE_EQ(texts[1].origin.y + caption.height, 200 + 1080 - 56);
  EXPECT_DOUBLE_EQ(texts[1].color.alpha, 0.85);
}

}  // namespace
}  // namespace quillory
