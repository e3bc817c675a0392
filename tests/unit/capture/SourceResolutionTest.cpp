// Which display, which area and how many pixels a recording gets.
#include <gtest/gtest.h>

#include "capture/CaptureSource.hpp"

namespace quillory::capture {
namespace {

// Builds a display whose pixel width and height are copied from its frame's point size, so
// display(3, {0, 0, 1440, 900}) is 1440 by 900 pixels at origin 0, 0.
ShareableDisplay display(std::uint32_t id, GlobalRect frame) {
  return {id, frame.width, frame.height, frame};
}

// The main display is found by id even when it is listed second; an id matching nothing (99) falls
// back to the first entry, and an empty list gives nullopt whatever the id.
TEST(ChooseDisplay, PrefersTheMainDisplayWhereverItIsListedElseTheFirst) {
  auto left = display(7, {-1920, 0, 1920, 1080});
  auto main = display(3, {0, 0, 1440, 900});
  EXPECT_EQ(chooseDisplay({left, main}, 3), main);
  EXPECT_EQ(chooseDisplay({left, main}, 99), left);
  EXPECT_EQ(chooseDisplay({}, 3), std::nullopt);
}

ShareableApplication editor{"org.example.Editor", "Editor", 200};
ShareableApplication other{"org.example.Other", "Other", 300};
// screen is the clipping bound for every applicationRect call below: x 0 to 1440, y 0 to 900.
ShareableDisplay screen = display(1, {0, 0, 1440, 900});

// Every window gets id 1; the defaults (editor's, on screen, layer 0) make a window that counts,
// so each case changes only the argument it tests.
ShareableWindow window(GlobalRect frame, ShareableApplication app = editor, bool onScreen = true,
                       int layer = 0) {
  return {1, frame, std::nullopt, app, onScreen, layer};
}

// Worked union: x 100..500 and 600..900 give 100..900, and y 100..400 and 200..500 give 100..500,
// hence {100, 100, 800, 400}. In the second call the far window is clipped to 1440 by 900, and the
// edges 100.5 and 99.5 floor to 100 and 99, so the width is 1440 - 100 = 1340 and the height 900 -
// 99 = 801.
TEST(ApplicationRect, UnitesTheApplicationsWindowsClipsAndRoundsOutward) {
  EXPECT_EQ(applicationRect({window({100, 100, 400, 300}), window({600, 200, 300, 300})},
                            editor.bundleIdentifier, screen),
            (GlobalRect{100, 100, 800, 400}));
  // Half points round outward; the part beyond the display is cut off.
  EXPECT_EQ(applicationRect({window({100.5, 99.5, 300, 300}), window({1300, 700, 400, 400})},
                            editor.bundleIdentifier, screen),
            (GlobalRect{100, 99, 1340, 801}));
}

TEST(ApplicationRect, LeavesOutWindowsThatShowNothingOfTheApplication) {
  struct Case {
    const char* name;
    std::vector<ShareableWindow> windows;
    std::optional<GlobalRect> expected;
  };
  const GlobalRect big{200, 200, 300, 300};
  const std::vector<Case> cases{
      {"49 wide is left out", {window(big), window({10, 10, 49, 400})}, big},
      {"49 high is left out", {window(big), window({10, 10, 400, 49})}, big},
      {"50 by 50 counts", {window(big), window({150, 150, 50, 50})}, GlobalRect{150, 150, 350, 350}},
      {"other application", {window(big), window({0, 0, 1000, 800}, other)}, big},
      {"off screen", {window(big), window({0, 0, 1000, 800}, editor, false)}, big},
      {"not layer 0", {window(big), window({0, 0, 1000, 800}, editor, true, 3)}, big},
      {"only small windows", {window({10, 10, 40, 400}), window({100, 100, 400, 30})}, std::nullopt},
      {"99 wide after clipping", {window({1341, 100, 400, 400})}, std::nullopt},
      {"100 by 100 is enough", {window({1340, 800, 400, 400})}, GlobalRect{1340, 800, 100, 100}},
      {"99 high", {window({100, 0, 400, 99})}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(applicationRect(c.windows, editor.bundleIdentifier, screen), c.expected) << c.name;
}

TEST(ResolveSource, FiltersAndSizesEachKindOfSource) {
  ShareableApplication own{"dev.brevant.quillory", "Quillory", 100};
  ShareableContentSnapshot content;
  content.displays = {screen};
  content.applications = {own, editor};
  content.windows = {window({100, 100, 400, 300}), window({600, 200, 300, 300})};
  // Both windows come from the helper with id 1, so renumbering the second is what lets window(42)
  // pick the one at 600, 200.
  content.windows[1].windowID = 42;

  // A display source leaves the own application out of the picture and takes its point size from
  // the display, with no recorded area.
  auto main = resolveSource(CaptureSource::mainDisplay(), content, screen, own.bundleIdentifier);
  ASSERT_TRUE(main);
  EXPECT_EQ(main->filter.kind, ContentFilter::Kind::displayExcludingApplications);
  EXPECT_EQ(main->filter.applications, std::vector{own});
  EXPECT_EQ(main->filter.display, screen);
  EXPECT_EQ(std::pair(main->pointsWidth, main->pointsHeight), std::pair(1440.0, 900.0));
  EXPECT_EQ(main->captureRect, std::nullopt);
  // Without an own identifier nothing is excluded.
  EXPECT_TRUE(resolveSource(CaptureSource::mainDisplay(), content, screen, std::nullopt)
                  ->filter.applications.empty());

  // A window source records just that window, so its frame becomes the capture rect; an id absent
  // from the snapshot (43) resolves to nothing.
  auto win = resolveSource(CaptureSource::window(42), content, screen, std::nullopt);
  ASSERT_TRUE(win);
  EXPECT_EQ(win->filter.kind, ContentFilter::Kind::desktopIndependentWindow);
  EXPECT_EQ(win->filter.window->windowID, 42u);
  EXPECT_EQ(win->captureRect, (GlobalRect{600, 200, 300, 300}));
  EXPECT_EQ(resolveSource(CaptureSource::window(43), content, screen, std::nullopt), std::nullopt);

  auto app = resolveSource(CaptureSource::app(editor.bundleIdentifier), content, screen, std::nullopt);
  ASSERT_TRUE(app);
  EXPECT_EQ(app->filter.kind, ContentFilter::Kind::displayIncludingApplications);
  EXPECT_EQ(app->filter.applications, std::vector{editor});
  EXPECT_EQ(app->captureRect, (GlobalRect{100, 100, 800, 400}));
  EXPECT_EQ(std::pair(app->pointsWidth, app->pointsHeight), std::pair(800.0, 400.0));
  EXPECT_EQ(resolveSource(CaptureSource::app("org.example.Gone"), content, screen, std::nullopt),
            std::nullopt);
  // Running, but with no usable window: the whole display, no recorded area.
  auto bare = resolveSource(CaptureSource::app(own.bundleIdentifier), content, screen, std::nullopt);
  // own is in applications but owns neither window, so applicationRect finds no area for it.
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->captureRect, std::nullopt);
  EXPECT_EQ(std::pair(bare->pointsWidth, bare->pointsHeight), std::pair(1440.0, 900.0));
}

// With chooserPicksWindows the id is not looked up: 0 and 42 both resolve, though content has no
// windows. The display's point size is only a placeholder, and sizedByStream tells the caller to
// wait for the stream's own size.
TEST(ResolveSource, WhereTheSystemsChooserPicksTheWindowAnyWindowSourceIsSizedByTheStream) {
  ShareableContentSnapshot content;
  content.displays = {screen};
  content.applications = {editor};
  content.chooserPicksWindows = true;
  for (std::uint32_t id : {0u, 42u}) {
    auto win = resolveSource(CaptureSource::window(id), content, screen, std::nullopt);
    ASSERT_TRUE(win) << id;
    EXPECT_EQ(win->filter.kind, ContentFilter::Kind::desktopIndependentWindow);
    EXPECT_EQ(std::pair(win->pointsWidth, win->pointsHeight), std::pair(1440.0, 900.0));
    EXPECT_EQ(win->captureRect, std::nullopt);
    EXPECT_TRUE(win->sizedByStream);
  }
  auto display = resolveSource(CaptureSource::mainDisplay(), content, screen, std::nullopt);
  ASSERT_TRUE(display);
  EXPECT_FALSE(display->sizedByStream);
}

// The product of points and scale goes to an even count, and a tie between two even counts goes
// up: 801 × 2 = 1602 stays, 100.25 gives 100, 99 and 101 give 100 and 102, 0.4 gives 0 and 1 gives
// 2.
TEST(EvenPixels, RoundsToTheNearestEvenPixelCount) {
  struct Case {
    double points, scale;
    int pixels;
  } cases[] = {{801, 2.0, 1602}, {100.25, 1.0, 100}, {101, 1.0, 102}, {99, 1.0, 100},
               {800, 2.0, 1600}, {1440, 1.5, 2160},  {0.4, 1.0, 0},   {1.0, 1.0, 2}};
  for (auto c : cases) EXPECT_EQ(evenPixels(c.points, c.scale), c.pixels) << c.points << " at " << c.scale;
}

// The area moves from global into display coordinates: 1540 - 1440 = 100 and 300 - 100 = 200 give
// sourceRect {100, 200, 800, 400}. Only the application source gets the crop and the white
// background. 16,666,666 ns is one sixtieth of a second.
TEST(StreamConfiguration, CropsOnWhiteOnlyForAnApplicationWithAnArea) {
  auto offset = display(2, {1440, 100, 1920, 1080});
  auto app = streamConfiguration(1600, 800, CaptureSource::app("x"), GlobalRect{1540, 300, 800, 400}, offset);
  EXPECT_EQ(app.width, 1600);
  EXPECT_EQ(app.height, 800);
  EXPECT_EQ(app.minimumFrameInterval, std::chrono::nanoseconds(16'666'666));
  EXPECT_TRUE(app.showsCursor);
  EXPECT_EQ(app.queueDepth, 4);
  EXPECT_EQ(app.sourceRect, (DisplayRect{100, 200, 800, 400}));
  EXPECT_EQ(app.backgroundColor, draw::white);

  auto win = streamConfiguration(600, 600, CaptureSource::window(1), GlobalRect{1540, 300, 300, 300}, offset);
  EXPECT_EQ(win.sourceRect, std::nullopt);
  EXPECT_EQ(win.backgroundColor, std::nullopt);
}

TEST(RecordingFolderName, UsesTheLocalStartTime) {
  // setenv changes the whole test process's environment and tzset makes the C library reread it,
  // so local time equals UTC here and the expected name is fixed.
  setenv("TZ", "UTC", 1);
  tzset();
  // 2024-05-01 14:03:59 UTC
  WallTime t{std::chrono::seconds(1714572239)};
  EXPECT_EQ(recordingFolderName(t), "Recording 2024-05-01 at 14.03.59");
}

}  // namespace
}  // namespace quillory::capture
