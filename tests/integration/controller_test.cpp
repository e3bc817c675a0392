// `quillory record` through the recorder controller, seen from outside in the virtual
// session: the countdown and the HUD appear on screen but never in the movie, the HUD's
// Stop button ends a recording, and Esc during the countdown cancels it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/ProcessTree.hpp"
#include "support/TestWindows.hpp"

// Last: X11's macros (None, Bool, ...) must not meet the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quillory {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::PainterOptions;
using testing::SpawnedProcess;
using testing::spawnPainter;
using testing::TempDir;
using testing::waitUntil;

// Runs the command through the shell and returns everything it writes to standard output, read in
// 4096-byte chunks until fread returns 0. If popen fails the result is empty. pclose's exit status
// is dropped, so callers can only see a failure as empty or unparseable text.
std::string capture(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// A window's rectangle in root pixels, as xdotool reports it; all zero until filled.
struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// A visible window with exactly this title, as xdotool sees it (the first one listed).
std::optional<Geometry> findWindow(const std::string& title) {
  // The title is anchored at both ends, so "Quillory HUD" matches no longer title.
  // getwindowgeometry --shell prints KEY=VALUE lines, such as X=788, Y=16, WIDTH=344 and
  // HEIGHT=56.
  std::string out =
      capture("xdotool search --onlyvisible --name '^" + title + "$' getwindowgeometry --shell 2>/dev/null");
  Geometry g;
  int found = 0;
  std::size_t pos = 0;
  // Stops once four known keys are read, so when several windows match, only the first one's
  // values are taken. Other keys such as WINDOW or SCREEN are skipped below.
  while (pos < out.size() && found < 4) {
    auto end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(pos, end - pos);
    pos = end + 1;
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    int* field = key == "X"        ? &g.x
                 : key == "Y"      ? &g.y
                 : key == "WIDTH"  ? &g.width
                 : key == "HEIGHT" ? &g.height
                                   : nullptr;
    if (!field) continue;
    *field = std::atoi(line.c_str() + eq + 1);
    ++found;
  }
  // A result only when all four values were found; no matching window means empty output and
  // nullopt.
  return found == 4 ? std::optional(g) : std::nullopt;
}

using Pixels = std::vector<unsigned char>;  // rgb24

// What the screen shows in a rectangle right now (read straight from the server: quick
// enough to catch a two-second countdown on a loaded machine).
Pixels grab(const Geometry& r) {
  // The display connection is opened on the first call and kept for the rest of the process. If it
  // fails, every later grab returns empty.
  static Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return {};
  // Reads the root window's current contents. A rectangle partly off the screen gives a null image
  // and an empty result.
  XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), r.x, r.y, r.width, r.height, AllPlanes, ZPixmap);
  if (!image) return {};
  Pixels out;
  out.reserve(static_cast<std::size_t>(r.width) * r.height * 3);
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x) {
      // Splits each pixel into the bytes at bits 16, 8 and 0. This gives the same rgb24 layout
      // movieFrame asks ffmpeg for, so the two can be compared byte by byte.
      unsigned long p = XGetPixel(image, x, y);
      out.push_back(static_cast<unsigned char>((p >> 16) & 0xFF));
      out.push_back(static_cast<unsigned char>((p >> 8) & 0xFF));
      out.push_back(static_cast<unsigned char>(p & 0xFF));
    }
  XDestroyImage(image);
  return out;
}

// The movie's frame at `seconds`, cut to a rectangle.
Pixels movieFrame(const std::string& movie, double seconds, const Geometry& r) {
  // ffmpeg seeks to the time, decodes one frame and crops it with crop=W:H:X:Y, size first and
  // then the top-left corner. It writes raw rgb24 to standard output: width*height*3 bytes on
  // success, fewer otherwise.
  std::string out =
      capture("ffmpeg -v error -ss " + std::to_string(seconds) + " -i '" + movie +
              "' -frames:v 1 -vf crop=" + std::to_string(r.width) + ":" + std::to_string(r.height) + ":" +
              std::to_string(r.x) + ":" + std::to_string(r.y) + " -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
  return Pixels(out.begin(), out.end());
}

// Mean absolute difference per byte, from 0 to 255. For example, one pixel differing by 30 in one
// channel averages to 10 over its 3 bytes. Unequal or empty inputs give 1e9, far above any real
// mean.
double meanDifference(const Pixels& a, const Pixels& b) {
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / static_cast<double>(a.size());
}

double movieSeconds(const std::string& movie) {
  std::string out = capture("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + movie + "'");
  // ffprobe prints the container's duration in seconds; empty output counts as 0.
  return out.empty() ? 0 : std::stod(out);
}

// A private configuration whose videos folder is inside the test's temporary directory.
struct Session {
  TempDir dir;
  fs::path videos = fs::path(dir.path) / "videos";
  fs::path config = fs::path(dir.path) / "config";
  Session() {
    fs::create_directories(videos);
    fs::create_directories(config);
    // Written as a user-dirs.dirs line, KEY="path". record() points XDG_CONFIG_HOME at this config
    // folder.
    std::ofstream(config / "user-dirs.dirs") << "XDG_VIDEOS_DIR=\"" << videos.string() << "\"\n";
  }
  // quillory record ARGS, with its error output merged into what the test reads.
  std::unique_ptr<SpawnedProcess> record(const std::string& args) {
    // The binary path arrives as $0, the argument after the script, so the shell never re-parses
    // it. args is pasted in unquoted and split into words. exec replaces the shell, so the spawned
    // process is the recorder itself.
    return std::make_unique<SpawnedProcess>(std::vector<std::string>{
        "/bin/sh", "-c", "exec env XDG_CONFIG_HOME='" + config.string() + "' \"$0\" record " + args + " 2>&1",
        QUILLORY_BINARY});
  }
  // True once videos/Quillory exists and holds anything. The cancel test uses it to show that no
  // recording was started.
  bool anyRecordingFolder() const {
    fs::path root = videos / "Quillory";
    return fs::exists(root) && !fs::is_empty(root);
  }
};

std::string everything(SpawnedProcess& p) {
  // Waits for a line that never comes. This just gives the process up to 3 seconds to flush its
  // remaining output before the whole of it is read.
  p.waitForLine("\x01never\x01", 3s);
  return p.output();
}

nlohmann::json lastJsonObject(const std::string& output) {
  // Prefers the last object that begins a line, and falls back to the last '{' anywhere. With
  // exceptions off, bad JSON parses to a value that fails is_object.
  auto start = output.rfind("\n{");
  if (start == std::string::npos) start = output.rfind('{');
  return nlohmann::json::parse(output.substr(start), nullptr, false);
}

class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pointer away from the places the test looks at.
    testing::shell("xdotool mousemove 5 1075");
  }
};

TEST_F(ControllerTest, CountdownThenHUDOnScreenButNeitherInTheMovie) {
  auto painter =
      spawnPainter({.rgb = 0x3366CC, .title = "Backdrop", .x = 100, .y = 0, .width = 1700, .height = 900});
  ASSERT_NE(painter, nullptr);
  // Centred on x 960 with a width of 344, so x = 788, 16 pixels from the top.
  const Geometry hudArea{960 - 172, 16, 344, 56};
  const Geometry centre{860, 440, 200, 200};
  std::this_thread::sleep_for(500ms);  // let the window manager finish drawing the frame
  const Pixels hudBefore = grab(hudArea), centreBefore = grab(centre);
  // 344*56*3 = 57792 bytes, proving the grab worked before any comparison relies on it.
  ASSERT_EQ(hudBefore.size(), 344u * 56 * 3);

  Session session;
  auto rec = session.record("--countdown 2 --seconds 3");
  ASSERT_TRUE(waitUntil([] { return findWindow("Quillory Countdown").has_value(); }, 60s))
      << everything(*rec);
  auto countdown = findWindow("Quillory Countdown");
  EXPECT_EQ(countdown->width, 1920);
  EXPECT_EQ(countdown->height, 1080);
  // A mean change above 20 per byte in the centre means the countdown covers the uniform backdrop
  // there.
  EXPECT_GT(meanDifference(grab(centre), centreBefore), 20) << "the screen is dimmed and shows the number";

  ASSERT_TRUE(waitUntil([] { return findWindow("Quillory HUD").has_value(); }, 20s)) << everything(*rec);
  auto hud = findWindow("Quillory HUD");
  EXPECT_EQ(hud->x, hudArea.x);
  EXPECT_EQ(hud->y, hudArea.y) << "openbox without panels: the work area starts at the top";
  EXPECT_EQ(hud->width, 344);
  // By the time the HUD shows, the countdown window is gone.
  EXPECT_FALSE(findWindow("Quillory Countdown").has_value());
  const Pixels hudOnScreen = grab(hudArea);
  EXPECT_GT(meanDifference(hudOnScreen, hudBefore), 30) << "the HUD is on screen";

  auto status = rec->wait(60s);
  std::string out = everything(*rec);
  ASSERT_EQ(status, 0) << out;
  auto json = lastJsonObject(out);
  ASSERT_TRUE(json.is_object()) << out;
  const std::string movie = json["movie"];
  ASSERT_TRUE(fs::exists(movie));
  const double duration = movieSeconds(movie);
  EXPECT_NEAR(duration, 3, 1.0);
  // Three frames are checked: near the start, the middle and 0.3 s before the end. Each is
  // compared with the screen grabbed before recording, so a mean under 12 means neither the
  // countdown nor the HUD was captured.
  for (double t : {0.1, duration / 2, duration - 0.3}) {
    EXPECT_LT(meanDifference(movieFrame(movie, t, hudArea), hudBefore), 12) << "HUD area at " << t << " s";
    EXPECT_LT(meanDifference(movieFrame(movie, t, centre), centreBefore), 12) << "centre at " << t << " s";
  }
}

TEST_F(ControllerTest, TheHUDFloatsUnfocusedCanBeDraggedAndItsStopButtonEndsTheRecording) {
  Session session;
  auto rec = session.record("");
  ASSERT_TRUE(waitUntil([] { return findWindow("Quillory HUD").has_value(); }, 20s)) << everything(*rec);
  std::this_thread::sleep_for(1s);
  // capture keeps the trailing newline. It ends the xprop command harmlessly, and
  // getactivewindow's output ends with one too, so the later comparison is of like strings.
  const std::string id = capture("xdotool search --onlyvisible --name '^Quillory HUD$' | head -n 1");
  const std::string state = capture("xprop -id " + id + " _NET_WM_STATE _NET_WM_DESKTOP WM_HINTS");
  EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
  // Every workspace: the window manager puts it on "all desktops" (0xFFFFFFFF).
  EXPECT_NE(state.find("_NET_WM_DESKTOP(CARDINAL) = 4294967295"), std::string::npos) << state;
  // WM_HINTS input false: the HUD asks never to be given the keyboard focus.
  EXPECT_NE(state.find("Client accepts input or input focus: False"), std::string::npos) << state;
  EXPECT_NE(capture("xdotool getactivewindow 2>/dev/null"), id) << "the HUD never takes the focus";

  // Dragged by its background (between the pill and the Stop button).
  auto before = findWindow("Quillory HUD");
  // Each move adds (60, 100) to the grab point, so after the two moves the total offset is (120,
  // 200).
  const int grabX = before->x + 230, grabY = before->y + before->height / 2;
  testing::shell("xdotool mousemove " + std::to_string(grabX) + " " + std::to_string(grabY) + " mousedown 1");
  std::this_thread::sleep_for(300ms);
  testing::shell("xdotool mousemove " + std::to_string(grabX + 60) + " " + std::to_string(grabY + 100));
  std::this_thread::sleep_for(300ms);
  testing::shell("xdotool mousemove " + std::to_string(grabX + 120) + " " + std::to_string(grabY + 200));
  std::this_thread::sleep_for(300ms);
  testing::shell("xdotool mouseup 1");
  ASSERT_TRUE(waitUntil([&] { return findWindow("Quillory HUD")->y > before->y + 100; }, 5s))
      << "still at y " << findWindow("Quillory HUD")->y;
  auto hud = findWindow("Quillory HUD");
  // The HUD followed the pointer horizontally to within 4 pixels.
  EXPECT_NEAR(hud->x, before->x + 120, 4);

  // The Stop button sits at the trailing end, 8 points in, vertically centred.
  const int x = hud->x + hud->width - 8 - 20, y = hud->y + hud->height / 2;
  ASSERT_EQ(testing::shell("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1"),
            0);

  auto status = rec->wait(60s);
  std::string out = everything(*rec);
  ASSERT_EQ(status, 0) << out;
  auto json = lastJsonObject(out);
  ASSERT_TRUE(json.is_object()) << out;
  // Stopping by the button came after the HUD was found, waited on and dragged, so the recording
  // ran for over a second.
  EXPECT_GT(json["durationMs"].get<double>(), 1000);
  const std::string movie = json["movie"], sidecar = json["sidecar"];
  EXPECT_GT(movieSeconds(movie), 1.0);
  std::ifstream in(sidecar);
  auto doc = nlohmann::json::parse(in, nullptr, false);
  ASSERT_TRUE(doc.is_object());
  EXPECT_EQ(doc["schemaVersion"], "0.0.0");
  EXPECT_TRUE(doc["events"].is_array());
  EXPECT_FALSE(findWindow("Quillory HUD").has_value());
}

TEST_F(ControllerTest, EscOrAClickDuringTheCountdownCancelsWithoutARecordingFolder) {
  // Two ways to cancel: Escape, and a click at 1500,900, inside the countdown's full-screen
  // window.
  for (const char* cancel : {"key Escape", "mousemove 1500 900 click 1"}) {
    SCOPED_TRACE(cancel);
    Session session;
    // An 8-second countdown leaves time for the cancel to arrive before recording would start.
    auto rec = session.record("--countdown 8 --seconds 2");
    ASSERT_TRUE(waitUntil([] { return findWindow("Quillory Countdown").has_value(); }, 60s))
        << everything(*rec);
    ASSERT_EQ(testing::shell(std::string("xdotool ") + cancel), 0);
    auto status = rec->wait(20s);
    std::string out = everything(*rec);
    // Exit status 2 marks a cancelled recording, as distinct from 0 for a finished one.
    EXPECT_EQ(status, 2) << out;
    EXPECT_NE(out.find("The recording was cancelled."), std::string::npos) << out;
    EXPECT_FALSE(session.anyRecordingFolder());
    EXPECT_FALSE(findWindow("Quillory Countdown").has_value());
  }
}

}  // namespace
}  // namespace quillory
