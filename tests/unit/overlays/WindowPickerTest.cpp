/*
 * Exercises the window picker over fakes. Shareable content lists what can be recorded, the window
 * list gives the front-to-back stack, screens give the overlay's extent and scale, and fake
 * overlays stand in for the panel. PickerRig fills both listings from one front-to-back
 * description, starts a pick, drives pointer moves and clicks through the panel, and collects each
 * answer. A pick highlights the frontmost candidate under the pointer with a card, and only the
 * card's button answers with that window. Esc or a right click answers with nothing, and only the
 * first answer of a pick counts. The static helpers candidates, windowStack, cardRect and
 * buttonRectIn are also checked alone.
 */
#include <gtest/gtest.h>

#include "fakes/FakeCapture.hpp"
#include "fakes/FakeOverlays.hpp"
#include "fakes/Fakes.hpp"
#include "overlays/WindowPicker.hpp"

namespace quillory {
namespace {

using Answer = Result<std::optional<WindowPicking::Candidate>>;
using Picked = std::optional<WindowPicking::Candidate>;

// One picker wired to fresh fakes. Tests that loop over cases build one rig per case, so no
// picker, panel or answer carries over between cases.
struct PickerRig {
  fakes::FakePlatformCore core;
  std::shared_ptr<fakes::FakeShareableContent> content = std::make_shared<fakes::FakeShareableContent>();
  std::shared_ptr<fakes::FakeWindowList> windows = std::make_shared<fakes::FakeWindowList>();
  std::shared_ptr<fakes::FakeScreens> screens = std::make_shared<fakes::FakeScreens>();
  std::shared_ptr<fakes::FakeOverlays> overlays = std::make_shared<fakes::FakeOverlays>();
  std::shared_ptr<WindowPicker> picker = std::make_shared<WindowPicker>(
      WindowPicker::Dependencies{core.mainQueue, content, windows, screens, overlays, nullptr});
  std::vector<Answer> answers;

  struct Window {
    std::uint32_t id;
    GlobalRect frame;
    std::string title = "";
    std::optional<double> alpha = std::nullopt;
    int layer = 0;
  };
  // Windows front to back, as the window server stacks them.
  void show(const std::vector<Window>& front) {
    for (const auto& w : front) {
      ShareableWindow s;
      s.windowID = w.id;
      s.frame = w.frame;
      // An empty title is left unset, and the card then shows the size alone.
      if (!w.title.empty()) s.title = w.title;
      // Every shown window belongs to the same application, whose name "Example" the card and the
      // picked candidate carry.
      s.owningApplication = ShareableApplication{"org.example.App", "Example", 77};
      s.windowLayer = w.layer;
      // Inserting each window at the front reverses the input, so the content snapshot ends up
      // bottom to top while the window stack stays front to back.
      content->snapshot.windows.insert(content->snapshot.windows.begin(), s);  // bottom to top
      // A nullopt alpha passes the stack's visibility filter, as entry 1 in the windowStack test
      // shows.
      windows->stack.push_back({w.id, w.layer, w.frame, w.alpha});
    }
  }
  void begin() {
    // The callback checks that the overlay is already gone whenever an answer arrives, in every
    // test that uses begin.
    picker->begin([this](Answer a) {
      // The answer comes after the overlay has gone.
      EXPECT_EQ(overlays->visiblePanels(), 0);
      answers.push_back(std::move(a));
    });
    // Draining runs the queued main-queue work, so after begin the picker has either shown its
    // panel or answered.
    core.mainQueue->drain();
  }
  fakes::FakeOverlayPanel& panel() { return *overlays->panels.at(0); }
  // The pointer moves to a global point and the panel redraws, as a real one would.
  draw::List moveTo(geo::Point p) {
    // The pointer is set in global coordinates, and the picker reads it back when told the mouse
    // moved.
    overlays->pointer = p;
    if (panel().mouseMoved) panel().mouseMoved();
    return panel().paint();
  }
  std::optional<std::uint32_t> highlighted() const {
    auto view = picker->view();
    // Returns the window the view currently highlights. It returns nullopt when there is no view
    // or nothing is highlighted.
    return view && view->hovered ? std::optional(view->hovered->windowID) : std::nullopt;
  }
  std::vector<std::string> texts(const draw::List& list) {
    std::vector<std::string> out;
    for (auto& t : list.texts()) out.push_back(t.text);
    return out;
  }
};
struct WindowPickerTest : ::testing::Test, PickerRig {};

// An 800-by-600 window at (100, 100), large enough to be a candidate. The tests point at (150,
// 150) to land inside it.
const GlobalRect large{100, 100, 800, 600};

TEST_F(WindowPickerTest, OffersOrdinaryOnScreenWindowsOfAtLeast160PointsIncludingItsOwn) {
  ShareableContentSnapshot listed;
  auto window = [](std::uint32_t id, GlobalRect frame, int layer = 0, bool onScreen = true) {
    ShareableWindow w;
    w.windowID = id;
    w.frame = frame;
    w.windowLayer = layer;
    w.isOnScreen = onScreen;
    return w;
  };
  listed.windows = {window(1, {0, 0, 160, 160}),           window(2, {0, 0, 159, 400}),
                    window(3, {0, 0, 400, 159.5}),         window(4, {0, 0, 800, 600}, 20),
                    window(5, {0, 0, 800, 600}, 0, false), window(6, {10, 20, 800.7, 600})};
  listed.windows[0].title = "Own";
  listed.windows[0].owningApplication = ShareableApplication{"dev.brevant.quillory", "Quillory", 4242};
  // Windows 2 and 3 fall short of 160 by up to a point, window 4 sits on layer 20 and window 5 is
  // off screen, so only 1 and 6 pass. The window of the picker's own application is offered like
  // any other.
  auto offered = WindowPicker::candidates(listed, 1);
  ASSERT_EQ(offered.size(), 2u);
  EXPECT_EQ(offered[0].picked(), (WindowPicking::Candidate{1, "Quillory", "Own"}));
  // With no owning application the name reads "Unknown", and with no title the title is empty.
  EXPECT_EQ(offered[1].picked(), (WindowPicking::Candidate{6, "Unknown", ""}));
  EXPECT_EQ(offered[1].frame, (geo::Rect{10, 20, 800.7, 600}));
  // With 1 as the second argument, the pixel size equals the frame's size, fractions included.
  EXPECT_EQ(offered[1].pixelSize, (geo::Size{800.7, 600}));
}

TEST_F(WindowPickerTest, StackKeepsOrdinaryWindowsWithBoundsAndLooksThroughInvisibleOnes) {
  using E = WindowList::StackEntry;
  std::vector<E> listed{{1, 0, GlobalRect{0, 0, 10, 10}, std::nullopt},
                        {std::nullopt, 0, GlobalRect{0, 0, 10, 10}, std::nullopt},
                        {3, std::nullopt, GlobalRect{0, 0, 10, 10}, std::nullopt},
                        {4, 3, GlobalRect{0, 0, 10, 10}, std::nullopt},
                        {5, 0, std::nullopt, std::nullopt},
                        {6, 0, GlobalRect{0, 0, 10, 10}, 0.01},
                        {7, 0, GlobalRect{0, 0, 10, 10}, 0.0101},
                        {8, 0, GlobalRect{5, 6, 7, 8}, 1.0}};
  std::vector<std::uint32_t> kept;
  for (auto& e : WindowPicker::windowStack(listed, 1)) kept.push_back(e.windowID);
  // An entry is dropped if it lacks an id, a layer or bounds, and layer 3 is dropped too. An alpha
  // of 0.01 counts as invisible and is dropped, while 0.0101 is kept. The kept entries stay in
  // order, and their frames pass through unchanged.
  EXPECT_EQ(kept, (std::vector<std::uint32_t>{1, 7, 8}));
  EXPECT_EQ(WindowPicker::windowStack(listed, 1).back().frame, (geo::Rect{5, 6, 7, 8}));
}

TEST_F(WindowPickerTest, TheFrontmostWindowUnderThePointerDecidesTheHighlight) {
  struct Case {
    const char* name;
    std::vector<Window> front;  // front to back
    geo::Point pointer;
    std::optional<std::uint32_t> highlighted;
  };
  // Each case lists the stack front to back. A non-candidate in front of the pointer blocks the
  // highlight, but an invisible one or one on layer 3 does not. Of two candidates, the front one
  // wins.
  const std::vector<Case> cases{
      {"a candidate", {{1, large}}, {150, 150}, 1},
      {"a small window over the candidate",
       {{2, {300, 300, 120, 120}}, {1, large}},
       {350, 350},
       std::nullopt},
      {"beside the small window", {{2, {300, 300, 120, 120}}, {1, large}}, {150, 150}, 1},
      {"an invisible window over it", {{2, large, "", 0.01}, {1, large}}, {150, 150}, 1},
      {"a barely visible window over it",
       {{2, {100, 100, 150, 150}, "", 0.02}, {1, large}},
       {150, 150},
       std::nullopt},
      {"a panel's layer is not in the stack", {{2, large, "", std::nullopt, 3}, {1, large}}, {150, 150}, 1},
      {"the front one of two candidates", {{2, {120, 120, 400, 400}}, {1, large}}, {150, 150}, 2},
      {"no window", {{1, large}}, {50, 50}, std::nullopt},
  };
  for (const auto& c : cases) {
    PickerRig rig;
    rig.show(c.front);
    rig.overlays->pointer = c.pointer;
    rig.begin();
    ASSERT_EQ(rig.overlays->panels.size(), 1u) << c.name;
    EXPECT_EQ(rig.highlighted(), c.highlighted) << c.name;
    const auto picture = rig.panel().paint();
    // A highlighted window draws a card of three texts plus the hint; otherwise only the hint is
    // drawn.
    EXPECT_EQ(rig.texts(picture).size(), c.highlighted ? 4u : 1u) << c.name << ": card and hint, or the hint";
  }
}

TEST_F(WindowPickerTest, TheHighlightHoldsOnItsButtonOutsideTheWindowAndThePointerShapeFollows) {
  // At 160 points this window is the smallest offered, so the card centred on it is wider than the
  // window.
  show({{1, {100, 100, 160, 160}}});
  begin();
  moveTo({150, 150});
  ASSERT_EQ(highlighted(), 1u);
  const geo::Rect button = picker->view()->buttonRect;
  ASSERT_LT(button.minX(), 100) << "the card's button reaches out of a 160-point window";
  EXPECT_EQ(panel().cursor, OverlayPanel::Cursor::arrow);

  const int redraws = panel().redrawRequests;
  moveTo({button.minX() + 2, button.midY()});  // on the button, outside the window
  EXPECT_EQ(highlighted(), 1u);
  EXPECT_EQ(panel().cursor, OverlayPanel::Cursor::pointingHand);
  // Moving within the same highlight redraws nothing; only the cursor changed.
  EXPECT_EQ(panel().redrawRequests, redraws) << "nothing changed";

  moveTo({button.minX() - 20, button.midY()});  // off the button and the window
  EXPECT_EQ(highlighted(), std::nullopt);
  EXPECT_EQ(panel().cursor, OverlayPanel::Cursor::arrow);
  // Leaving both the button and the window clears the highlight, and with it the card and its
  // button rect.
  EXPECT_EQ(picker->view()->buttonRect, geo::Rect{}) << "no card, no button";

  moveTo({button.midX(), button.midY()});  // straight onto where the button comes back
  EXPECT_EQ(highlighted(), 1u);
  // The button's midpoint lies inside the window. This one move highlights the window again,
  // rebuilds the button in the same place and sets the hand cursor.
  EXPECT_EQ(panel().cursor, OverlayPanel::Cursor::pointingHand) << "no further motion needed";
}

TEST_F(WindowPickerTest, OnlyTheButtonPicksAndTheAnswerComesOnceAfterTheOverlayLeft) {
  show({{1, large, "Report.txt"}});
  begin();
  moveTo({150, 150});
  const geo::Rect button = picker->view()->buttonRect;

  // A click on the window itself answers nothing; only the card's button picks.
  panel().click({150, 150});  // on the window, off the button
  core.mainQueue->drain();
  EXPECT_TRUE(answers.empty());
  EXPECT_TRUE(panel().visible);

  panel().click({button.midX(), button.midY()});
  // The second click on the button gives no second answer.
  panel().click({button.midX(), button.midY()});
  core.mainQueue->drain();
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_TRUE(answers[0].has_value());
  EXPECT_EQ(*answers[0], (Picked{{1, "Example", "Report.txt"}}));
  EXPECT_FALSE(picker->isShowing());
  // Answering also removes the Esc monitor installed for the pick.
  EXPECT_EQ(overlays->activeEscapeMonitors(), 0);
}

TEST_F(WindowPickerTest, EscRightClickAndTheButtonTogetherGiveOneAnswer) {
  struct Case {
    const char* name;
    std::function<void(PickerRig&, geo::Rect button)> act;
    Picked expected;
  };
  // In each case the first of Esc, right click or the button decides the single answer, and later
  // actions are ignored.
  const std::vector<Case> cases{
      {"esc", [](PickerRig& r, geo::Rect) { r.overlays->pressEscape(); }, std::nullopt},
      {"right click", [](PickerRig& r, geo::Rect) { r.panel().rightMouseDown(); }, std::nullopt},
      {"esc, right click and the button",
       [](PickerRig& r, geo::Rect b) {
         r.overlays->pressEscape();
         r.panel().rightMouseDown();
         r.panel().click({b.midX(), b.midY()});
       },
       std::nullopt},
      {"the button, then esc and right click",
       [](PickerRig& r, geo::Rect b) {
         r.panel().click({b.midX(), b.midY()});
         r.overlays->pressEscape();
         r.panel().rightMouseDown();
       },
       Picked{{1, "Example", ""}}},
  };
  for (const auto& c : cases) {
    PickerRig rig;
    rig.show({{1, large}});
    rig.begin();
    rig.moveTo({150, 150});
    c.act(rig, rig.picker->view()->buttonRect);
    rig.core.mainQueue->drain();
    ASSERT_EQ(rig.answers.size(), 1u) << c.name;
    EXPECT_EQ(*rig.answers[0], c.expected) << c.name;
  }
}

TEST_F(WindowPickerTest, WithNothingUnderThePointerNoCardIsDrawnAndAClickDoesNothing) {
  show({{1, large}});
  overlays->pointer = geo::Point{1500, 900};
  begin();
  const auto picture = moveTo({1500, 900});
  EXPECT_EQ(texts(picture), std::vector<std::string>{PickerView::hintText});
  // Item 0 is the dimming fill. With nothing highlighted it has no hole and covers the whole
  // 1920-by-1080 overlay.
  const auto& dim = std::get<draw::FillRectWithHole>(picture.items.at(0));
  EXPECT_EQ(dim.hole, std::nullopt);
  EXPECT_EQ(dim.rect, (geo::Rect{0, 0, 1920, 1080}));
  // Clicks on nothing, including one at the corner, neither answer nor end the pick.
  panel().click({1500, 900});
  panel().click({0, 0});
  core.mainQueue->drain();
  EXPECT_TRUE(answers.empty());
  EXPECT_TRUE(picker->isShowing());
}

TEST_F(WindowPickerTest, TheCardNamesTheApplicationTitleAndSize) {
  struct Case {
    std::string title;
    const char* detail;
  };
  for (const auto& c : std::vector<Case>{{"Quarterly figures", "Quarterly figures \u00B7 800 \u00D7 600"},
                                         {"", "800 \u00D7 600"}}) {
    PickerRig rig;
    rig.show({{1, large, c.title}});
    rig.begin();
    const auto picture = rig.moveTo({150, 150});
    EXPECT_EQ(rig.texts(picture),
              (std::vector<std::string>{"Example", c.detail, "Start recording", PickerView::hintText}));
  }
  const geo::Rect window{100, 100, 800, 600};
  // The window (100, 100, 800, 600) is centred at (500, 400), so the 300-by-172 card centred there
  // starts at (350, 314).
  const geo::Rect card = PickerView::cardRect(window);
  EXPECT_EQ(card, (geo::Rect{350, 314, 300, 172})) << "centred on the window";
  // The button is 176 by 36 and centred across the card at 350 + 62 = 412. Its bottom is at 432 +
  // 36 = 468, which is 18 above the card's foot at 486.
  EXPECT_EQ(PickerView::buttonRectIn(card), (geo::Rect{412, 432, 176, 36}))
      << "18 points above the card's foot";
  // For a window at 0.5, centred at (400.5, 300.5), the card spans 250.5 to 550.5 across and 214.5
  // to 386.5 down. Rounding outward gives 250..551 and 214..387, so the card is 301 by 173.
  EXPECT_EQ(PickerView::cardRect({0.5, 0.5, 800, 600}), (geo::Rect{250, 214, 301, 173}))
      << "whole points, outward";
}

TEST_F(WindowPickerTest, TheOverlaySpansEveryScreenAndTheHintSitsOnTheMainOne) {
  // Each screen lists two rectangles and a flag. Only the second screen carries true, and the hint
  // is expected to be centred on that screen.
  screens->list = {{{0, 0, 1280, 1024}, {0, 0, 1280, 1024}, false},
                   {{1280, 0, 1920, 1080}, {1280, 0, 1920, 1080}, true}};
  show({{1, {1400, 100, 800, 600}}});
  begin();
  // The overlay covers the union of both screens: 0 to 1280 + 1920 = 3200 across and 0 to 1080
  // down.
  EXPECT_EQ(panel().config.frame, (geo::Rect{0, 0, 3200, 1080}));
  EXPECT_TRUE(panel().config.tracksPointer);
  const auto picture = moveTo({1500, 200});
  const auto hint = picture.texts().back();
  const geo::Size size = overlays->measurer.measure(hint.text, PickerView::hintFont);
  // The main screen spans 1280 to 3200, so its centre is at 1280 + 960 = 2240.
  EXPECT_DOUBLE_EQ(hint.origin.x + size.width / 2, 1280 + 960) << "centred on the main screen";
  // The hint must lie wholly between 86 and 48 points above the main screen's foot.
  EXPECT_GT(hint.origin.y, 1080 - 48 - 38);
  EXPECT_LT(hint.origin.y + size.height, 1080 - 48);
}

TEST_F(WindowPickerTest, ViewCoordinatesStartAtTheTopLeftOfTheScreensUnion) {
  // One screen with its origin at (1280, 200), so global and view coordinates differ by that
  // offset.
  screens->list = {{{1280, 200, 1920, 1080}, {1280, 200, 1920, 1080}, true}};
  show({{1, {1400, 300, 800, 600}}});
  begin();
  EXPECT_EQ(panel().config.frame, (geo::Rect{1280, 200, 1920, 1080}));
  const auto picture = moveTo({1500, 400});  // global
  ASSERT_EQ(highlighted(), 1u);
  // The window at global (1400, 300) appears at (120, 100) in the view.
  EXPECT_EQ(std::get<draw::FillRectWithHole>(picture.items.at(0)).hole, (geo::Rect{120, 100, 800, 600}));
  const geo::Rect button = picker->view()->buttonRect;  // view
  EXPECT_EQ(button, PickerView::buttonRectIn(PickerView::cardRect({120, 100, 800, 600})));
  // moveTo takes a global point, so the view's button position is shifted back by the screen
  // origin. The click below takes view coordinates unchanged.
  moveTo({button.midX() + 1280, button.midY() + 200});
  EXPECT_EQ(panel().cursor, OverlayPanel::Cursor::pointingHand);
  panel().click({button.midX(), button.midY()});
  core.mainQueue->drain();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(*answers[0], (Picked{{1, "Example", ""}}));
}

// Window listings speak points; the pointer, the screens and the overlay speak the
// toolkit's pixels, of which a point at Xft.dpi 192 holds two.
TEST_F(WindowPickerTest, OnAScaledDesktopThePointerMeetsTheWindowsWhereTheyAreOnScreen) {
  // At each scale the window listings stay in points, while the pointer and the drawing are
  // multiplied by the scale.
  for (const double scale : {1.0, 1.5, 2.0}) {
    SCOPED_TRACE(scale);
    PickerRig rig;
    rig.screens->scale = scale;
    // A 100-point window: 200 pixels at scale 2, and still too small to be offered.
    rig.show({{2, {600, 100, 100, 100}}, {1, {100, 100, 400, 300}, "Doc"}});
    rig.begin();
    // Window 2 is 100 points at every scale, below the 160-point minimum, so only window 1 is
    // offered.
    EXPECT_EQ(rig.picker->view()->candidates.size(), 1u);
    // The point (490, 390) lies inside window 1, which spans 100..500 across and 100..400 down.
    const auto picture = rig.moveTo({490 * scale, 390 * scale});  // the window's far corner
    ASSERT_EQ(rig.highlighted(), 1u);
    EXPECT_EQ(std::get<draw::FillRectWithHole>(picture.items.at(0)).hole,
              (geo::Rect{100 * scale, 100 * scale, 400 * scale, 300 * scale}));
    EXPECT_EQ(rig.texts(picture).at(1), "Doc \u00B7 400 \u00D7 300") << "the size in points";
    // The point (510, 410) lies just outside window 1, so nothing is highlighted.
    rig.moveTo({510 * scale, 410 * scale});  // just past it
    EXPECT_EQ(rig.highlighted(), std::nullopt);
    // Window 2 covers (650, 150) and is not a candidate, and window 1 does not reach that far.
    rig.moveTo({650 * scale, 150 * scale});  // the small window hides nothing but itself
    EXPECT_EQ(rig.highlighted(), std::nullopt);
  }
}

TEST_F(WindowPickerTest, ASecondRequestNoWindowAndAFailedListingAnswerAtOnceWithoutDisturbing) {
  show({{1, large}});
  begin();
  std::vector<Answer> second;
  // A second begin during a pick answers at once with no window and leaves the pick on screen
  // alone.
  picker->begin([&](Answer a) { second.push_back(std::move(a)); });
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(*second[0], Picked{});
  EXPECT_TRUE(panel().visible) << "the request on screen stays";
  EXPECT_EQ(overlays->panels.size(), 1u);
  overlays->pressEscape();
  core.mainQueue->drain();
  // Esc then answers the first request only once.
  EXPECT_EQ(answers.size(), 1u);

  PickerRig empty;
  // A lone 120-point window gives no candidate, so the pick answers with nothing and never shows a
  // panel.
  empty.show({{2, {0, 0, 120, 120}}});
  empty.begin();
  ASSERT_EQ(empty.answers.size(), 1u);
  EXPECT_EQ(*empty.answers[0], Picked{});
  EXPECT_TRUE(empty.overlays->panels.empty());

  PickerRig failing;
  failing.show({{1, large}});
  // A listing failure reaches the caller as an error carrying the listing's message, again without
  // a panel.
  failing.content->failure = Error("Cannot list what can be recorded: no display.");
  failing.begin();
  ASSERT_EQ(failing.answers.size(), 1u);
  ASSERT_FALSE(failing.answers[0].has_value());
  EXPECT_EQ(failing.answers[0].error().localizedDescription(),
            "Cannot list what can be recorded: no display.");
  EXPECT_TRUE(failing.overlays->panels.empty());
}

TEST_F(WindowPickerTest, AGonePickerIgnoresEvents) {
  show({{1, large}});
  begin();
  moveTo({150, 150});
  const geo::Rect button = picker->view()->buttonRect;
  // Keeping the panel after the picker is released lets the test send it events afterwards, and
  // none of them yields an answer.
  auto panelCopy = overlays->panels.at(0);
  picker.reset();
  panelCopy->click({button.midX(), button.midY()});
  panelCopy->rightMouseDown();
  overlays->pressEscape();
  if (panelCopy->mouseMoved) panelCopy->mouseMoved();
  core.mainQueue->drain();
  EXPECT_TRUE(answers.empty());
}

}  // namespace
}  // namespace quillory
