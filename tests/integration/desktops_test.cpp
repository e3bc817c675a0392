// `quillory record` on desktops as users have them: a root background set with or without
// announcing it, a desktop drawn by a window, and compositing managers that paint the
// screen themselves. The movie is compared with what the screen shows, read from the
// server by ffmpeg's x11grab (which, under a compositing manager, reads what it painted).
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "support/ProcessTree.hpp"
#include "support/RecordingChecks.hpp"
#include "support/TestWindows.hpp"

// Last: X11's macros (None, Bool, ...) must not meet the headers above.
#include <X11/Xlib.h>

namespace quillory::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr int kWidth = 1920, kHeight = 1080;
constexpr std::uint32_t kRed = 0xFF0000;
// Where the recording's floating panel sits (top centre) and a point inside it.
constexpr int kHudX = 960 - 172, kHudY = 16, kHudWidth = 344, kHudHeight = 56;

using Picture = std::vector<std::uint8_t>;

// The screen as it is now, packed RGB, without the pointer.
Picture screen() {
  auto bytes =
      commandOutput("ffmpeg -v error -f x11grab -draw_mouse 0 -video_size " + std::to_string(kWidth) + "x" +
                    std::to_string(kHeight) + " -i \"$DISPLAY\" -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
  if (bytes.size() != static_cast<std::size_t>(kWidth) * kHeight * 3) return {};
  return {bytes.begin(), bytes.end()};
}

std::string hex(std::uint32_t rgb) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06x", rgb);
  return text;
}

bool compositingManagerRuns() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  bool owned = XGetSelectionOwner(dpy, XInternAtom(dpy, "_NET_WM_CM_S0", False)) != 0;
  XCloseDisplay(dpy);
  return owned;
}

// A compositing manager for one scope, started and stopped by its process id.
class CompositingManager {
 public:
  explicit CompositingManager(const std::string& which) {
    std::vector<std::string> argv{"/usr/bin/" + which};
    // The xrender backend (Xvfb has no GL); no configuration file: no shadows, no fading.
    if (which == "picom") argv = {"/usr/bin/picom", "--backend", "xrender", "--config", "/dev/null"};
    process_ = std::make_unique<SpawnedProcess>(argv);
    running_ = waitUntil(compositingManagerRuns, 20s);
    std::this_thread::sleep_for(1s);  // its first full repaint
  }
  ~CompositingManager() {
    process_.reset();
    waitUntil([] { return !compositingManagerRuns(); }, 10s);
  }
  bool running() const { return running_; }

 private:
  std::unique_ptr<SpawnedProcess> process_;
  bool running_ = false;
};

class Desktops : public ::testing::Test {
 protected:
  void SetUp() override {
    shell("xdotool mousemove 5 1075");  // the pointer away from where the test looks
  }
  void TearDown() override {
    shell("xprop -root -remove _XROOTPMAP_ID; xprop -root -remove ESETROOT_PMAP_ID; xsetroot -solid black");
  }
  // Records the main display for `seconds`; the movie's path (empty on failure).
  std::string recordDisplay(const std::vector<std::string>& args) {
    RecordProcess rec(QUILLORY_BINARY, args, recordings.path);
    auto status = rec.wait(120s);
    EXPECT_EQ(status, 0) << rec.err();
    auto result = rec.result();
    EXPECT_TRUE(result) << rec.out() << rec.err();
    return result ? (*result)["movie"].get<std::string>() : std::string();
  }
  TempDir recordings;
};

// How the desktop is set, and which compositing manager (if any) runs.
struct Case {
  std::string name;
  std::string setDesktop;  // a shell command
  std::string manager;     // "", "xcompmgr" or "picom"
  bool desktopWindow = false;
};

class DesktopUnderAndAroundWindows : public Desktops, public ::testing::WithParamInterface<Case> {};

// Wherever no window of another application is, the movie shows what the screen shows;
// under the recording's own panel, what the screen shows once the panel has gone.
TEST_P(DesktopUnderAndAroundWindows, MovieShowsWhatTheScreenShows) {
  const Case& c = GetParam();
  ASSERT_EQ(shell(c.setDesktop), 0) << c.setDesktop;
  std::unique_ptr<Painter> desktop;
  if (c.desktopWindow) {
    desktop = spawnPainter({.rgb = 0x306030,
                            .title = "Desktop",
                            .x = 0,
                            .y = 0,
                            .width = kWidth,
                            .height = kHeight,
                            .desktop = true});
    ASSERT_TRUE(desktop);
  }
  auto window =
      spawnPainter({.rgb = kRed, .title = "Window", .x = 1200, .y = 500, .width = 300, .height = 200});
  ASSERT_TRUE(window);
  std::optional<CompositingManager> manager;
  if (!c.manager.empty()) {
    manager.emplace(c.manager);
    ASSERT_TRUE(manager->running()) << c.manager << " did not start";
  }
  const std::string movie = recordDisplay({"--seconds", "3", "--no-system-audio"});
  ASSERT_FALSE(movie.empty());
  std::this_thread::sleep_for(1s);  // the panel has gone; a compositing manager repainted
  const Picture now = screen();
  ASSERT_FALSE(now.empty());
  const Picture recorded = frameRGB(movie, 1.5, kWidth, kHeight);
  ASSERT_FALSE(recorded.empty());

  struct Point {
    const char* what;
    int x, y;
  };
  for (const Point& p :
       {Point{"under the panel", kHudX + kHudWidth / 2, kHudY + kHudHeight / 2},
        Point{"beside the panel", kHudX - 40, kHudY + 10}, Point{"top left", 20, 20},
        Point{"bottom left", 100, 1000}, Point{"right", 1800, 300}, Point{"the window", 1350, 600}}) {
    const std::uint32_t shown = rgbAt(now, kWidth, p.x, p.y), inMovie = rgbAt(recorded, kWidth, p.x, p.y);
    EXPECT_TRUE(near(inMovie, shown, 24))
        << p.what << ": the screen shows " << hex(shown) << ", the movie " << hex(inMovie);
  }
  // Without a compositing manager the desktop is the one that was set.
  if (c.manager.empty()) {
    const std::uint32_t expected = c.desktopWindow ? 0x306030 : 0x204060;
    EXPECT_TRUE(near(rgbAt(recorded, kWidth, 100, 1000), expected, 24))
        << hex(rgbAt(recorded, kWidth, 100, 1000));
    EXPECT_TRUE(near(rgbAt(recorded, kWidth, kHudX + kHudWidth / 2, kHudY + kHudHeight / 2), expected, 24));
  }
}

std::vector<Case> cases() {
  std::vector<Case> all;
  const std::pair<const char*, const char*> desktops[] = {
      {"RootBackground", "xsetroot -solid '#204060'"},
      {"AnnouncedWallpaper", "hsetroot -solid '#204060' >/dev/null"}};
  for (const auto& [name, command] : desktops)
    for (const char* manager : {"", "xcompmgr", "picom"})
      all.push_back({std::string(name) + (*manager ? std::string("Under_") + manager : std::string("Alone")),
                     command, manager, false});
  all.push_back({"DesktopWindowAlone", "xsetroot -solid '#204060'", "", true});
  all.push_back({"DesktopWindowUnder_xcompmgr", "xsetroot -solid '#204060'", "xcompmgr", true});
  return all;
}

// A compositing manager blends the panel over the desktop, and the movie has none of it.
TEST_F(Desktops, UnderACompositingManagerThePanelIsTranslucentOnScreenAndAbsentFromTheMovie) {
  ASSERT_EQ(shell("hsetroot -solid '#204060' >/dev/null"), 0);
  CompositingManager manager("xcompmgr");
  ASSERT_TRUE(manager.running());
  // Long enough for a loaded machine to draw and composite the panel; stopped once it has.
  RecordProcess rec(QUILLORY_BINARY, {"--seconds", "60", "--no-system-audio"}, recordings.path);
  ASSERT_TRUE(rec.waitUntilRecording()) << rec.err();
  std::string id;
  ASSERT_TRUE(waitUntil(
      [&] {
        id = commandOutput("xdotool search --onlyvisible --name '^Quillory HUD$' | head -n 1");
        return !id.empty();
      },
      20s));
  id.erase(id.find_last_not_of("\n") + 1);
  const std::string info = commandOutput("xwininfo -shape -id " + id);
  EXPECT_NE(info.find("Depth: 32"), std::string::npos) << "a window with an alpha channel\n" << info;
  EXPECT_NE(info.find("No window shape defined"), std::string::npos) << "not cut to the pill's shape\n"
                                                                     << info;
  // Once drawn and composited, the panel's middle is the panel.
  const int midX = kHudX + kHudWidth / 2, midY = kHudY + kHudHeight / 2;
  Picture onScreen;
  EXPECT_TRUE(waitUntil(
      [&] {
        onScreen = screen();
        return !onScreen.empty() && !near(rgbAt(onScreen, kWidth, midX, midY), 0x204060, 16);
      },
      20s));
  ASSERT_FALSE(onScreen.empty());
  std::this_thread::sleep_for(2500ms);  // the frame at 2 s read below lies inside the movie
  rec.signal(SIGINT);
  auto status = rec.wait(120s);
  ASSERT_EQ(status, 0) << rec.err();
  auto result = rec.result();
  ASSERT_TRUE(result);
  const Picture recorded = frameRGB((*result)["movie"], 2.0, kWidth, kHeight);
  ASSERT_FALSE(recorded.empty());

  // The panel's rounded corner lets the desktop through: blended, as the window has no shape.
  const std::uint32_t corner = rgbAt(onScreen, kWidth, kHudX + 1, kHudY + 1);
  EXPECT_TRUE(near(corner, 0x204060, 16)) << hex(corner);
  for (const auto& [x, y] : {std::pair{kHudX + 1, kHudY + 1}, {midX, midY}})
    EXPECT_TRUE(near(rgbAt(recorded, kWidth, x, y), 0x204060, 24)) << hex(rgbAt(recorded, kWidth, x, y));
}

// Under a compositing manager a window recording still reads the window's own contents:
// all of it while another window covers it, and all of it as it moves.
TEST_F(Desktops, UnderACompositingManagerAWindowRecordsWholeCoveredOrMoving) {
  CompositingManager manager("picom");
  ASSERT_TRUE(manager.running());
  auto [covered, cover] = spawnCoveredWindow();
  ASSERT_TRUE(covered && cover);
  auto frame = windowFrame(covered->window());
  ASSERT_TRUE(frame);
  const int w = 2 * static_cast<int>(std::lround(frame->width / 2.0)),
            h = 2 * static_cast<int>(std::lround(frame->height / 2.0));
  RecordProcess rec(QUILLORY_BINARY, {"--window", std::to_string(covered->window()), "--seconds", "6"},
                    recordings.path);
  ASSERT_TRUE(rec.waitUntilRecording()) << rec.err();
  std::this_thread::sleep_for(1500ms);
  // Out from under the cover, step by step, half onto the edge of the screen and back.
  for (const auto& [x, y] : {std::pair{700, 250}, {1000, 400}, {1500, 500}, {900, 600}}) {
    shell("xdotool windowmove " + std::to_string(covered->window()) + " " + std::to_string(x) + " " +
          std::to_string(y));
    std::this_thread::sleep_for(700ms);
  }
  ASSERT_EQ(rec.wait(120s), 0) << rec.err();
  auto result = rec.result();
  ASSERT_TRUE(result);
  const std::string movie = (*result)["movie"];
  for (double t : {0.5, 1.0, 2.0, 2.7, 3.4, 4.5}) {
    SCOPED_TRACE(t);
    auto picture = frameRGB(movie, t, w, h);
    ASSERT_FALSE(picture.empty());
    // The client area's corners and middle: the window's own red, whatever lies over it.
    for (const auto& [x, y] : {std::pair{w / 2, h / 2 + 10}, {8, h - 8}, {w - 8, h - 8}, {w - 8, 40}})
      EXPECT_TRUE(near(rgbAt(picture, w, x, y), kRed))
          << x << "," << y << ": " << hex(rgbAt(picture, w, x, y));
  }
}

// The child of the root that holds a window: the window manager's frame around a client.
Window topLevelOf(Window window) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return 0;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  while (XQueryTree(dpy, window, &root, &parent, &children, &count)) {
    if (children) XFree(children);
    if (parent == root || parent == 0) break;
    window = parent;
  }
  XCloseDisplay(dpy);
  return window;
}

// Sets _NET_WM_WINDOW_OPACITY (0...1) on a window, as xfwm4 does on the frame of an
// inactive window and as transset does.
void setOpacity(Window window, double opacity) {
  const auto value = static_cast<unsigned long>(opacity * 0xFFFFFFFFu);
  ASSERT_EQ(shell("xprop -id " + std::to_string(window) + " -f _NET_WM_WINDOW_OPACITY 32c -set " +
                  "_NET_WM_WINDOW_OPACITY " + std::to_string(value)),
            0);
}

// Red at `alpha` over blue, as a compositing manager blends it.
std::uint32_t redOverBlue(double alpha) {
  const auto red = static_cast<std::uint32_t>(std::lround(255 * alpha));
  return red << 16 | (255 - red);
}

struct OpacityCase {
  std::string name;
  std::string manager;    // "", "xcompmgr" or "picom"
  bool onClient = false;  // set on the client (the window manager copies it to the frame)
};

void PrintTo(const OpacityCase& c, std::ostream* os) { *os << c.name; }

class TranslucentWindows : public Desktops, public ::testing::WithParamInterface<OpacityCase> {};

// A window at half opacity shows half of what lies beneath it wherever a compositing
// manager paints the screen, and opaque where none does; as it fades, the movie follows.
TEST_P(TranslucentWindows, MovieBlendsThemAsTheScreenDoes) {
  const OpacityCase& c = GetParam();
  ASSERT_EQ(shell("hsetroot -solid '#204060' >/dev/null"), 0);
  auto below =
      spawnPainter({.rgb = 0x0000FF, .title = "Below", .x = 200, .y = 200, .width = 600, .height = 400});
  auto above = spawnPainter({.rgb = kRed, .title = "Above", .x = 400, .y = 300, .width = 300, .height = 200});
  ASSERT_TRUE(below && above);
  const Window target = c.onClient ? above->window() : topLevelOf(above->window());
  setOpacity(target, 0.5);
  std::optional<CompositingManager> manager;
  if (!c.manager.empty()) {
    manager.emplace(c.manager);
    ASSERT_TRUE(manager->running()) << c.manager << " did not start";
  }
  RecordProcess rec(QUILLORY_BINARY, {"--seconds", "5", "--no-system-audio"}, recordings.path);
  ASSERT_TRUE(rec.waitUntilRecording()) << rec.err();
  std::this_thread::sleep_for(2500ms);
  setOpacity(target, 0.25);
  ASSERT_EQ(rec.wait(120s), 0) << rec.err();
  auto result = rec.result();
  ASSERT_TRUE(result);
  std::this_thread::sleep_for(500ms);  // the panel has gone; a compositing manager repainted
  const Picture now = screen();
  ASSERT_FALSE(now.empty());

  const int x = 550, y = 420;  // inside both windows
  const bool blended = !c.manager.empty();
  // A still picture is one long frame: the first holds the picture until the fade.
  for (const auto& [t, alpha] : {std::pair{0.0, 0.5}, {4.3, 0.25}}) {
    SCOPED_TRACE(t);
    const Picture recorded = frameRGB((*result)["movie"], t, kWidth, kHeight);
    ASSERT_FALSE(recorded.empty());
    const std::uint32_t expected = blended ? redOverBlue(alpha) : kRed, got = rgbAt(recorded, kWidth, x, y);
    EXPECT_TRUE(near(got, expected, 16)) << "expected " << hex(expected) << ", the movie shows " << hex(got);
    if (t > 4) {
      const std::uint32_t shown = rgbAt(now, kWidth, x, y);
      EXPECT_TRUE(near(got, shown, 16)) << "the screen shows " << hex(shown) << ", the movie " << hex(got);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(, TranslucentWindows,
                         ::testing::Values(OpacityCase{"OnTheFrameAlone", "", false},
                                           OpacityCase{"OnTheFrameUnder_xcompmgr", "xcompmgr", false},
                                           OpacityCase{"OnTheFrameUnder_picom", "picom", false},
                                           OpacityCase{"OnTheClientUnder_picom", "picom", true}),
                         [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(, DesktopUnderAndAroundWindows, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quillory::testing
