// `quillory record` in a virtual session, checked from outside: ffprobe and ffmpeg read
// the movie, a JSON parser reads the sidecar, xdotool clicks, other processes own the
// windows.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include "platform/WindowList.hpp"
#include "platform/linux/GLibMainQueue.hpp"
#include "platform/linux/x11/X11WindowList.hpp"
#include "support/DesktopDpi.hpp"
#include "support/ProcessTree.hpp"
#include "support/RecordingChecks.hpp"
#include "support/TestWindows.hpp"

namespace quillory::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The colours are packed as 0xRRGGBB, the form that rgbAt and near compare.
constexpr std::uint32_t kRed = 0xFF0000, kBlue = 0x0000FF, kGreen = 0x00FF00, kWhite = 0xFFFFFF;

// Rounds to the nearest even number, with halves going up: 301 gives 302 and 299 gives 300. The
// expected movie sizes are derived from capture sizes this way.
int even(double v) { return 2 * static_cast<int>(std::round(v / 2)); }

class Record : public ::testing::Test {
 protected:
  std::unique_ptr<RecordProcess> record(const std::vector<std::string>& args) {
    // The recorder writes its folders under this test's temporary recordings directory. A pid
    // above zero shows the process started.
    auto p = std::make_unique<RecordProcess>(QUILLORY_BINARY, args, recordings.path);
    EXPECT_GT(p->pid(), 0);
    return p;
  }
  // Waits for a recording that ends by itself and returns its printed result.
  json finished(RecordProcess& p) { return finishedRecording(p); }
  // Returns the first video stream in ffprobe's JSON, or a null value when there is none.
  static json videoStream(const json& probed) {
    for (auto& s : probed["streams"])
      if (s["codec_type"] == "video") return s;
    return {};
  }
  static json sidecar(const json& result) {
    // Parsing without exceptions turns bad or missing text into a discarded value, which the next
    // line reports.
    auto doc = json::parse(fileText(result["sidecar"].get<std::string>()), nullptr, false);
    EXPECT_FALSE(doc.is_discarded());
    return doc;
  }

  TempDir recordings;
};

TEST_F(Record, DisplayRecordingHasPictureBothSoundTracksAndTheClicks) {
  // An animated window keeps the screen changing while the recording runs.
  auto changing = spawnPainter({.rgb = kGreen, .title = "Changing", .x = 1300, .y = 600, .animate = true});
  ASSERT_TRUE(changing);
  SpawnedProcess app({QUILLORY_GTK_TESTAPP, "--at", "200", "200", "--button", "Press Me"});
  auto button = app.waitForLine("widget button", 30s);
  ASSERT_TRUE(button) << app.output();
  ASSERT_TRUE(app.waitForLine("ready", 30s));
  int bx = 0, by = 0, bw = 0, bh = 0;
  // The test app reports the button's rectangle as "widget button x y w h" in root pixels.
  ASSERT_EQ(std::sscanf(button->c_str(), "widget button %d %d %d %d", &bx, &by, &bw, &bh), 4);
  // The application answers accessibility queries once it has joined the accessibility
  // bus; until then a click would rightly carry no element.
  const std::string inspect = std::string(QUILLORY_BINARY) + " inspect " + std::to_string(bx + bw / 2) + " " +
                              std::to_string(by + bh / 2) + " 2>/dev/null | grep -q AXButton";
  EXPECT_TRUE(waitUntil([&] { return shell(inspect) == 0; }, 30s)) << "the button never became accessible";
  playTone("system_audio", 2, 440, 15);
  // The two tone sources match the movie's expected tracks: a stereo system track and a mono
  // microphone track.
  playTone("mic_feed", 1, 660, 15);

  auto rec = record({});
  ASSERT_TRUE(rec->waitUntilRecording()) << rec->err();
  std::vector<double> clickedAt, clickReturnedAt;
  // Two clicks, each preceded by 1.7 s of waiting. A click's time is taken before xdotool starts
  // and again after it returns.
  for (int i = 0; i < 2; ++i) {
    std::this_thread::sleep_for(1500ms);
    shell("xdotool mousemove --sync " + std::to_string(bx + bw / 2) + " " + std::to_string(by + bh / 2));
    std::this_thread::sleep_for(200ms);
    clickedAt.push_back(wallMs());
    shell("xdotool click 1");
    clickReturnedAt.push_back(wallMs());
  }
  // The loop has already slept 2 * (1500 + 200) ms = 3400 ms, so the stop comes about 5 s after
  // recording began.
  std::this_thread::sleep_for(5s - 3400ms);
  const double stoppedAt = wallMs();
  // SIGINT asks the recorder to finish normally; finished() then waits for its printed result.
  rec->signal(SIGINT);
  auto result = finished(*rec);
  ASSERT_TRUE(result.is_object());

  const auto movie = result["movie"].get<std::string>();
  EXPECT_TRUE(movie.ends_with("/recording.mov"));
  // A finished recording leaves no .part file beside its movie.
  EXPECT_FALSE(std::filesystem::exists(movie + ".part"));
  auto probed = probe(movie);
  EXPECT_NE(probed["format"]["format_name"].get<std::string>().find("mov"), std::string::npos);
  auto video = videoStream(probed);
  EXPECT_EQ(video["codec_name"], "h264");
  EXPECT_EQ(video["width"], 1920);
  EXPECT_EQ(video["height"], 1080);
  std::vector<int> channels;
  for (auto& s : probed["streams"])
    if (s["codec_type"] == "audio") {
      EXPECT_EQ(s["codec_name"], "aac");
      EXPECT_EQ(s["sample_rate"], "48000");
      channels.push_back(s["channels"].get<int>());
    }
  // The track order is fixed: system audio (stereo) first, microphone (mono) second.
  EXPECT_EQ(channels, (std::vector{2, 1}));
  // The index passed to maxVolumeDb picks the audio track: 0 is system audio, 1 the microphone.
  EXPECT_GT(maxVolumeDb(movie, 0), -30.0) << "system audio is silent";
  EXPECT_GT(maxVolumeDb(movie, 1), -30.0) << "microphone is silent";

  auto doc = sidecar(result);
  const double startedAt = isoMs(doc["timebase"]["startedAt"].get<std::string>());
  const double duration = std::stod(probed["format"]["duration"].get<std::string>());
  // The movie covers the time from the sidecar's start to the stop: never shorter than the
  // wall clock says (no frames lost to a drifting clock), and longer only by how late a busy
  // machine handles the interrupt.
  const double wall = (stoppedAt - startedAt) / 1000;
  // The times are wall-clock milliseconds turned into seconds. The movie may fall short of the
  // wall span by at most 0.3 s.
  EXPECT_GE(duration, wall - 0.3);
  EXPECT_LE(duration, wall + 2.0);
  // The printed durationMs must match the probed movie duration to within 1 ms.
  EXPECT_NEAR(result["durationMs"].get<double>(), duration * 1000, 1.0);
  EXPECT_EQ(doc["media"]["width"], 1920);
  EXPECT_EQ(doc["media"]["height"], 1080);
  // A whole-display recording has no captureRect; window and app recordings do.
  EXPECT_FALSE(doc["media"].contains("captureRect"));
  EXPECT_EQ(doc["createdAt"], doc["timebase"]["startedAt"]);

  std::vector<json> clicks;
  for (auto& e : doc["events"])
    if (e["type"] == "click") clicks.push_back(e);
  ASSERT_EQ(clicks.size(), 2u) << doc["events"].dump(2);
  EXPECT_EQ(result["eventCount"].get<std::size_t>(), doc["events"].size());
  int onTheButton = 0;
  for (std::size_t i = 0; i < clicks.size(); ++i) {
    SCOPED_TRACE(i);
    // Stamped when the press reached the recorder: after xdotool was started, and soon
    // after it returned (generous: a busy machine delivers late).
    EXPECT_GE(clicks[i]["t"].get<double>(), clickedAt[i] - startedAt - 17);
    // Click times t are milliseconds since the sidecar's startedAt. A click may be stamped up to
    // 17 ms before xdotool started and up to 1.5 s after it returned.
    EXPECT_LE(clicks[i]["t"].get<double>(), clickReturnedAt[i] - startedAt + 1500);
    EXPECT_EQ(clicks[i]["button"], "left");
    ASSERT_TRUE(clicks[i].contains("element")) << clicks[i].dump();
    // Every accessibility read is bounded: on a busy machine a read may give up, and the
    // click then names the deepest element that answered (the button's window) or goes
    // without a title, rather than holding up the recording.
    const auto& element = clicks[i]["element"];
    const bool button = element["role"] == "AXButton";
    if (button) {
      ++onTheButton;
      // value() falls back to the expected title, so a click whose element has no title still
      // passes.
      EXPECT_EQ(element.value("title", "Press Me"), "Press Me") << clicks[i].dump();
    } else {
      EXPECT_EQ(element["role"], "AXWindow") << clicks[i].dump();
      EXPECT_EQ(element.value("title", "Quillory Test App"), "Quillory Test App") << clicks[i].dump();
    }
  }
  // At least one of the two clicks must name the button itself, not only its window.
  EXPECT_GE(onTheButton, 1) << doc["events"].dump(2);
}

TEST_F(Record, WindowRecordingShowsTheWindowNotWhatCoversIt) {
  // In the covered pair, the covered window is painted red and the cover lies over it in blue.
  auto [covered, cover] = spawnCoveredWindow();
  ASSERT_TRUE(covered && cover);
  auto frame = windowFrame(covered->window());
  ASSERT_TRUE(frame);

  auto rec = record({"--window", std::to_string(covered->window()), "--seconds", "2"});
  auto result = finished(*rec);
  ASSERT_TRUE(result.is_object());
  auto movie = result["movie"].get<std::string>();
  auto video = videoStream(probe(movie));
  // The movie's size is the window frame rounded to even sides.
  const int w = even(frame->width), h = even(frame->height);
  EXPECT_EQ(video["width"], w);
  EXPECT_EQ(video["height"], h);
  auto picture = frameRGB(movie, 1.0, w, h);
  ASSERT_FALSE(picture.empty());
  // The client area's middle: red, although the blue window lies over it on screen.
  auto middle = rgbAt(picture, w, w / 2, h / 2 + 10);
  // A red pixel here shows the recording took the window's own contents rather than the screen
  // area.
  EXPECT_TRUE(near(middle, kRed)) << std::hex << middle;
  auto doc = sidecar(result);
  // The sidecar keeps the frame's exact width and position, not the even-rounded movie size.
  EXPECT_EQ(doc["media"]["captureRect"]["width"], frame->width);
  EXPECT_EQ(doc["media"]["captureRect"]["x"], frame->x);
}

// A client-side-decorated window draws its shadow inside its own window: the picker's
// outline and a recording of the window hold what a person takes for the window.
TEST_F(Record, AWindowDrawingItsOwnShadowIsOutlinedAndRecordedWithoutIt) {
  // The width of the shadow, in pixels, that the window draws inside itself on each side.
  constexpr int shadow = 20;
  SpawnedProcess app({QUILLORY_PLAIN_X_WINDOW, "--at", "300", "200", "--shadow", std::to_string(shadow)});
  auto whole = reportedWidget(app, "window", 30s);
  ASSERT_TRUE(whole) << app.output();
  const auto window = static_cast<std::uint32_t>(
      std::stoul(commandOutput("xdotool search --name '^Plain Window$' | head -n1")));
  const std::string id = std::to_string(window);
  // The visible window is the reported rectangle shrunk by the shadow on every side: a 400x300
  // report becomes 360x260, shifted by 20 in each direction.
  const GlobalRect visible{double(whole->x + shadow), double(whole->y + shadow),
                           double(whole->width - 2 * shadow), double(whole->height - 2 * shadow)};

  std::optional<GlobalRect> outlined;
  // Builds the picker's window list directly and takes this window's bounds. If the window is
  // missing, outlined stays empty and the check fails.
  for (const auto& entry : lnx::makeX11WindowList(std::make_shared<lnx::GLibMainQueue>())->onScreenWindows())
    if (entry.windowNumber == window) outlined = entry.bounds;
  EXPECT_EQ(outlined, visible) << "the picker's outline";

  auto rec = record({"--window", id, "--seconds", "2"});
  auto result = finished(*rec);
  ASSERT_TRUE(result.is_object());
  auto movie = result["movie"].get<std::string>();
  auto video = videoStream(probe(movie));
  const int w = even(visible.width), h = even(visible.height);
  EXPECT_EQ(video["width"], w);
  EXPECT_EQ(video["height"], h);
  auto picture = frameRGB(movie, 1.0, w, h);
  ASSERT_FALSE(picture.empty());
  // Pixels two in from each corner must be the window's 0x336699 fill, not shadow.
  for (auto [x, y] : {std::pair{2, 2}, {w - 3, 2}, {2, h - 3}, {w - 3, h - 3}})
    EXPECT_TRUE(near(rgbAt(picture, w, x, y), 0x336699))
        << "no shadow at " << x << ", " << y << ": " << std::hex << rgbAt(picture, w, x, y);
  auto doc = sidecar(result);
  EXPECT_EQ(doc["media"]["captureRect"]["x"], visible.x);
  EXPECT_EQ(doc["media"]["captureRect"]["width"], visible.width);
}

TEST_F(Record, ApplicationRecordingCoversItsWindowsOnWhite) {
  PainterOptions a{.rgb = kRed,
                   .title = "Part A",
                   .wmClass = "QuilloryTwoWindows",
                   .x = 100,
                   .y = 100,
                   .width = 400,
                   .height = 300};
  // The copy keeps a's window class, so the --app recording matches both windows.
  PainterOptions b = a;
  b.rgb = kBlue;
  b.title = "Part B";
  b.x = 600, b.y = 200, b.width = 300, b.height = 300;
  auto first = spawnPainter(a), second = spawnPainter(b);
  ASSERT_TRUE(first && second);
  auto fa = windowFrame(first->window()), fb = windowFrame(second->window());
  ASSERT_TRUE(fa && fb);
  // The expected capture is the bounding box of both frames.
  const int x0 = std::min(fa->x, fb->x), y0 = std::min(fa->y, fb->y);
  const int x1 = std::max(fa->x + fa->width, fb->x + fb->width),
            y1 = std::max(fa->y + fa->height, fb->y + fb->height);

  auto rec = record({"--app", "QuilloryTwoWindows", "--seconds", "2"});
  auto result = finished(*rec);
  ASSERT_TRUE(result.is_object());
  auto doc = sidecar(result);
  auto rect = doc["media"]["captureRect"];
  EXPECT_EQ(rect["x"], x0);
  EXPECT_EQ(rect["y"], y0);
  EXPECT_EQ(rect["width"], x1 - x0);
  EXPECT_EQ(rect["height"], y1 - y0);
  auto movie = result["movie"].get<std::string>();
  const int w = even(x1 - x0), h = even(y1 - y0);
  auto video = videoStream(probe(movie));
  EXPECT_EQ(video["width"], w);
  EXPECT_EQ(video["height"], h);
  auto picture = frameRGB(movie, 1.0, w, h);
  ASSERT_FALSE(picture.empty());
  // Each window's centre, moved into movie coordinates by subtracting the box's origin.
  EXPECT_TRUE(near(rgbAt(picture, w, fa->x - x0 + fa->width / 2, fa->y - y0 + fa->height / 2), kRed));
  EXPECT_TRUE(near(rgbAt(picture, w, fb->x - x0 + fb->width / 2, fb->y - y0 + fb->height / 2), kBlue));
  // Below the first window and left of the second: no window there, so white.
  EXPECT_TRUE(near(rgbAt(picture, w, 10, h - 10), kWhite)) << std::hex << rgbAt(picture, w, 10, h - 10);
}

TEST_F(Record, KilledRecordingLeavesAPartFileThatPlaysToItsLastFragment) {
  auto changing = spawnPainter({.rgb = kGreen, .title = "Changing", .x = 400, .y = 300, .animate = true});
  ASSERT_TRUE(changing);
  auto rec = record({});
  ASSERT_TRUE(rec->waitUntilRecording()) << rec->err();
  const double startedAt = wallMs();
  // The recording runs 6.5 s, long enough to write several 2 s fragments before the kill.
  std::this_thread::sleep_for(6500ms);
  const double elapsed = (wallMs() - startedAt) / 1000;
  rec->signal(SIGKILL);
  // The process ended by the signal reports 128 + its number.
  ASSERT_EQ(rec->wait(10s), 128 + SIGKILL);

  std::vector<std::filesystem::path> parts;
  // The scan goes two levels deep: the recording folder, then the files inside it.
  for (auto& d : std::filesystem::directory_iterator(recordings.path))
    for (auto& f : std::filesystem::directory_iterator(d)) parts.push_back(f.path());
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].filename(), "recording.mov.part");
  // Decoding every frame reports nothing on stderr, and the last frame is at most one
  // fragment (2 s) and a little before the kill.
  const std::string errors = parts[0].string() + ".errors";
  // ffprobe decodes every video frame, sends its complaints to the errors file and keeps only the
  // last frame's time.
  auto lastPts =
      commandOutput("ffprobe -v error -select_streams v -show_entries frame=pts_time -of csv=p=0 '" +
                    parts[0].string() + "' 2>'" + errors + "' | tail -n 1");
  EXPECT_EQ(fileText(errors), "");
  // The 2.1 allows one 2 s fragment plus 0.1 s of delay.
  EXPECT_GE(std::atof(lastPts.c_str()), elapsed - 2.1) << "elapsed " << elapsed;
}

TEST_F(Record, ClosingTheRecordedWindowEndsTheRecording) {
  auto painter = spawnPainter({.rgb = kRed, .title = "Short-lived", .x = 300, .y = 300, .animate = true});
  ASSERT_TRUE(painter);
  auto rec = record({"--window", std::to_string(painter->window())});
  ASSERT_TRUE(rec->waitUntilRecording()) << rec->err();
  std::this_thread::sleep_for(1500ms);
  // Killing the painter closes the window being recorded.
  painter->kill();
  // No signal and no time limit: the stream's end alone stops the recording, and what was
  // recorded before the window went away is kept.
  auto result = finished(*rec);
  ASSERT_TRUE(result.is_object());
  // Of the roughly 1.5 s recorded before the window closed, more than 0.5 s must survive.
  EXPECT_GT(result["durationMs"].get<double>(), 500);
  EXPECT_TRUE(std::filesystem::exists(result["movie"].get<std::string>()));
}

// The edges are half-open: the left and top edges count as inside, the right and bottom edges do
// not.
bool inside(const json& rect, double x, double y) {
  const double rx = rect["x"], ry = rect["y"], rw = rect["width"], rh = rect["height"];
  return x >= rx && y >= ry && x < rx + rw && y < ry + rh;
}

TEST_F(Record, ClicksAndFramesAreInTheDisplaysPointsOnScaledDesktops) {
  // 96 DPI gives a scale of 1 and 192 DPI a scale of 2.
  for (const int dpi : {96, 192}) {
    SCOPED_TRACE(dpi);
    const double scale = dpi / 96.0;
    DesktopDpi desktop(dpi);
    SpawnedProcess app({QUILLORY_GTK_TESTAPP, "--at", "500", "300", "--button", "Scaled"});
    auto button = app.waitForLine("widget button", 30s);
    auto ready = app.waitForLine("ready", 30s);
    ASSERT_TRUE(button && ready) << app.output();
    int bx = 0, by = 0, bw = 0, bh = 0, pid = 0;
    unsigned long window = 0;
    ASSERT_EQ(std::sscanf(button->c_str(), "widget button %d %d %d %d", &bx, &by, &bw, &bh), 4);
    // The ready line reports the app's pid and its window id.
    ASSERT_EQ(std::sscanf(ready->c_str(), "ready %d %lu", &pid, &window), 2);
    const int cx = bx + bw / 2, cy = by + bh / 2;  // root pixels, as xdotool speaks
    // inspect takes points, which are root pixels divided by the scale: 1000 pixels at 192 DPI
    // become 500 points.
    const std::string inspect = std::string(QUILLORY_BINARY) + " inspect " + std::to_string(cx / scale) +
                                " " + std::to_string(cy / scale) + " 2>/dev/null | grep -q AXButton";
    EXPECT_TRUE(waitUntil([&] { return shell(inspect) == 0; }, 30s)) << "the button never became accessible";

    auto rec = record({"--window", std::to_string(window), "--seconds", "3"});
    ASSERT_TRUE(rec->waitUntilRecording()) << rec->err();
    std::this_thread::sleep_for(1s);
    // One xdotool call moves the pointer and clicks.
    shell("xdotool mousemove --sync " + std::to_string(cx) + " " + std::to_string(cy) + " click 1");
    auto result = finished(*rec);
    ASSERT_TRUE(result.is_object());
    auto doc = sidecar(result);

    // Display bounds are in points: 1920 / 2 = 960 at 192 DPI.
    EXPECT_EQ(doc["displays"][0]["bounds"]["width"], 1920 / scale);
    EXPECT_EQ(doc["displays"][0]["scaleFactor"], scale);
    const json captureRect = doc["media"]["captureRect"];
    ASSERT_TRUE(captureRect.is_object()) << doc["media"].dump();
    std::vector<json> clicks;
    for (auto& e : doc["events"])
      if (e["type"] == "click") clicks.push_back(e);
    ASSERT_EQ(clicks.size(), 1u) << doc["events"].dump(2);
    const double x = clicks[0]["point"]["x"], y = clicks[0]["point"]["y"];
    // The click point is in points too, accurate to half a point.
    EXPECT_NEAR(x, cx / scale, 0.5);
    EXPECT_NEAR(y, cy / scale, 0.5);
    EXPECT_TRUE(inside(captureRect, x, y)) << captureRect.dump() << " " << clicks[0].dump();
    ASSERT_TRUE(clicks[0].contains("element")) << clicks[0].dump();
    // The element's frame uses the same points as the click, so the click falls inside it.
    EXPECT_TRUE(inside(clicks[0]["element"]["frame"], x, y)) << clicks[0].dump();
  }
}

// Sets one variable of this process's environment (which a recorder started meanwhile
// inherits) and puts the old value back.
class ScopedEnv {
 public:
  // Saves the old value only if the variable is set. Storing the caller's pointer means the name
  // must outlive this object, which literals do.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // Restores the saved value, or removes the variable if it was not set before.
  ~ScopedEnv() {
    if (previous_)
      ::setenv(name_, previous_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

TEST_F(Record, WithoutASoundServerTheScreenIsRecordedAloneAndTheSidecarSaysSo) {
  std::unique_ptr<RecordProcess> rec;
  {
    // Only the recorder looks for its sound server where there is none.
    ScopedEnv nowhere("PULSE_SERVER", "unix:/nonexistent/quillory-sound-server");
    // Leaving the block restores the variable as soon as the recorder has started, so later
    // processes in the test still reach the real sound server.
    rec = record({"--seconds", "2"});
  }
  auto result = finished(*rec);
  ASSERT_TRUE(result.is_object());
  const auto movie = result["movie"].get<std::string>();
  const auto probed = probe(movie);
  std::vector<std::string> tracks;
  for (auto& s : probed["streams"]) tracks.push_back(s["codec_type"].get<std::string>());
  // The movie holds only a video track, no audio.
  EXPECT_EQ(tracks, std::vector<std::string>{"video"});
  auto doc = sidecar(result);
  EXPECT_EQ(doc["media"]["hasSystemAudio"], false);
  EXPECT_EQ(doc["media"]["hasMicrophone"], false);
  std::vector<std::string> files;
  for (auto& f : std::filesystem::directory_iterator(std::filesystem::path(movie).parent_path()))
    files.push_back(f.path().filename().string());
  std::sort(files.begin(), files.end());
  // The folder holds nothing beyond the movie and the sidecar.
  EXPECT_EQ(files, (std::vector<std::string>{"recording.mov", "recording.sidecar.json"}));
}

TEST_F(Record, BadArgumentsAndSourcesFailWithATextAndStatus) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string text;
  };
  // A source that does not exist ends with status 1 and a message. Malformed arguments end with
  // 64, the usual usage-error status.
  const std::vector<Case> cases{
      {{"--window", "0x7fffff0", "--seconds", "1"}, 1, "No display available to record."},
      {{"--app", "org.example.NotRunning", "--seconds", "1"}, 1, "No display available to record."},
      {{"--window", "nope"}, 64, "not a window id"},
      {{"--seconds", "-3"}, 64, "not a number of seconds"},
      {{"--window", "1", "--app", "x"}, 64, "at most one"},
  };
  for (const auto& c : cases) {
    auto rec = record(c.args);
    EXPECT_EQ(rec->wait(60s), c.status);
    EXPECT_NE(rec->err().find(c.text), std::string::npos) << rec->err();
    // A failed run prints nothing on stdout, so there is no result to parse.
    EXPECT_EQ(rec->out(), "");
  }
  // None of the failing runs may create a recording folder.
  EXPECT_TRUE(std::filesystem::is_empty(recordings.path));
}

// ---- the recordings folder on other file systems ------------------------------------------

std::set<std::string> namesIn(const std::filesystem::path& dir) {
  // Only the direct entries of the directory are listed, by file name.
  std::set<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// A file system mounted (`mountCommand` MOUNTPOINT) for one test and unmounted at its end;
// `skip` says why it could not be mounted here.
struct Mounted {
  // Mounting counts only when the command succeeds and mountpoint confirms it. Otherwise skip
  // holds the mount command's log.
  Mounted(const std::string& mountCommand, std::string unmountCommand) : unmount(std::move(unmountCommand)) {
    std::filesystem::create_directory(path);
    if (shell(mountCommand + " '" + path + "' >'" + dir.path + "/mount.log' 2>&1") != 0 ||
        shell("mountpoint -q '" + path + "'") != 0)
      skip = "cannot mount (" + mountCommand + "): " + fileText(dir.path + "/mount.log");
    else
      mounted = true;
  }
  // Unmounts only what was mounted. The unmount runs before the members are destroyed, so the
  // temporary directory is removed after it.
  ~Mounted() {
    if (mounted) shell(unmount + " '" + path + "'");
  }
  TempDir dir;
  // Initialised from dir, which is declared before it and so already holds its path.
  std::string path = dir.path + "/mnt";
  std::string unmount;
  bool mounted = false;
  std::string skip;
};

class RecordElsewhere : public Record {
 protected:
  std::unique_ptr<RecordProcess> recordInto(const std::string& root, const std::vector<std::string>& args) {
    // Same as record(), except the recorder writes under the given root instead of the fixture's
    // directory.
    auto p = std::make_unique<RecordProcess>(QUILLORY_BINARY, args, root);
    EXPECT_GT(p->pid(), 0);
    return p;
  }
};

TEST_F(RecordElsewhere, ARecordingNeverSharesAFolderWithAnother) {
  // Whatever second the recording starts in, its folder name is taken by another
  // recording already.
  const auto now = std::time(nullptr);
  std::vector<std::string> taken;
  // Takes every local-time folder name from 5 s ago to 2 minutes ahead, so the second the recorder
  // starts in is certain to be taken.
  for (std::time_t t = now - 5; t < now + 120; ++t) {
    std::tm local{};
    localtime_r(&t, &local);
    char name[64];
    std::strftime(name, sizeof name, "Recording %Y-%m-%d at %H.%M.%S", &local);
    auto dir = std::filesystem::path(recordings.path) / name;
    std::filesystem::create_directory(dir);
    // Each taken folder already holds a movie, which the recorder must not overwrite.
    std::ofstream(dir / "recording.mov") << "another recording's movie";
    taken.push_back(dir.string());
  }
  auto result = finished(*record({"--seconds", "1"}));
  ASSERT_TRUE(result.is_object());
  const auto folder = result["folder"].get<std::string>();
  // The recorder moves to the same name with " 2" added.
  ASSERT_TRUE(folder.ends_with(" 2")) << folder;
  const auto original = folder.substr(0, folder.size() - 2);
  EXPECT_NE(std::find(taken.begin(), taken.end(), original), taken.end()) << folder;
  EXPECT_EQ(namesIn(folder), (std::set<std::string>{"recording.mov", "recording.sidecar.json"}));
  EXPECT_EQ(namesIn(original), std::set<std::string>{"recording.mov"});
  EXPECT_EQ(fileText(original + "/recording.mov"), "another recording's movie");

  // The library lists the numbered folder like any other.
  auto listed = json::parse(
      commandOutput("QUILLORY_RECORDINGS_DIR='" + recordings.path + "' " + QUILLORY_BINARY + " recordings"),
      nullptr, false);
  ASSERT_TRUE(listed.is_array());
  bool found = false;
  for (auto& r : listed)
    if (r["folderPath"] == folder) found = r["durationMs"].is_number();
  EXPECT_TRUE(found) << listed.dump(2);
}

TEST_F(RecordElsewhere, AFileSystemWithoutHardLinksGetsTheMovieAndTheSidecar) {
  if (!std::filesystem::exists("/dev/fuse"))
    GTEST_SKIP() << "/dev/fuse is missing: FUSE cannot mount a FAT image here";
  TempDir images;
  const std::string image = images.path + "/fat.img";
  // Builds a 64 MB FAT image for the FUSE mount.
  ASSERT_EQ(shell("truncate -s 64M '" + image + "' && mkfs.vfat '" + image + "' >/dev/null"), 0)
      << "mkfs.vfat (dosfstools) is needed";
  // The kernel here has no FAT driver; fusefat refuses link() with EPERM and renameat2's
  // flags with EINVAL, as FAT, SMB and many FUSE mounts do.
  Mounted fat("fusefat -o rw+ '" + image + "'", "fusermount -u");
  if (!fat.skip.empty()) GTEST_SKIP() << fat.skip;

  auto rec = recordInto(fat.path, {"--seconds", "2"});
  auto result = finished(*rec);
  ASSERT_TRUE(result.is_object());
  const auto folder = result["folder"].get<std::string>();
  EXPECT_EQ(namesIn(folder), (std::set<std::string>{"recording.mov", "recording.sidecar.json"}));
  EXPECT_EQ(videoStream(probe(result["movie"].get<std::string>()))["codec_name"], "h264");
  // Finished where it lies, also on FAT: a regular movie with its index at the end.
  EXPECT_EQ(topLevelBoxes(result["movie"].get<std::string>()).back().type, "moov");
  // No moof box means the movie is not left fragmented.
  EXPECT_FALSE(hasTopLevelBox(result["movie"].get<std::string>(), "moof"));
  // The sidecar's duration matches the one the recorder printed.
  EXPECT_EQ(sidecar(result)["media"]["durationMs"], result["durationMs"]);
}

TEST_F(RecordElsewhere, AFullDiskKeepsTheMovieAndTheSidecarOfWhatItHolds) {
  // A 32 MB tmpfs gives a disk that can be filled quickly.
  Mounted small("mount -t tmpfs -o size=32m tmpfs", "umount");
  if (!small.skip.empty()) GTEST_SKIP() << small.skip << " (mounting a tmpfs needs root)";
  auto changing = spawnPainter({.rgb = kGreen, .title = "Changing", .x = 400, .y = 300, .animate = true});
  ASSERT_TRUE(changing);
  auto frame = windowFrame(changing->window());
  ASSERT_TRUE(frame);

  // The 300 s limit means that only the full disk can end this recording within the test.
  auto rec = recordInto(small.path, {"--seconds", "300"});
  ASSERT_TRUE(rec->waitUntilRecording()) << rec->err();
  std::this_thread::sleep_for(500ms);
  shell("xdotool mousemove --sync " + std::to_string(frame->x + 50) + " " + std::to_string(frame->y + 50));
  const double clickedAt = wallMs();
  shell("xdotool click 1");
  // At least one fragment after the click, then the disk is full: the next fragment
  // cannot be written.
  std::this_thread::sleep_for(3s);
  // dd writes zeros until the file system has no room left.
  shell("dd if=/dev/zero of='" + small.path + "/filler' bs=64k 2>/dev/null");

  // The recording stops by itself, long before its 300 seconds.
  ASSERT_EQ(rec->wait(60s), 1) << rec->err();
  // The reason reaches stderr as the system's text for a full disk.
  EXPECT_NE(rec->err().find("No space left on device"), std::string::npos) << rec->err();
  std::vector<std::filesystem::path> folders;
  for (auto& e : std::filesystem::directory_iterator(small.path))
    if (e.is_directory()) folders.push_back(e.path());
  ASSERT_EQ(folders.size(), 1u);
  ASSERT_EQ(namesIn(folders[0]), (std::set<std::string>{"recording.mov", "recording.sidecar.json"}));

  // The movie holds its complete fragments and decodes without a complaint.
  const std::string movie = (folders[0] / "recording.mov").string(),
                    errors = small.dir.path + "/decode.errors";
  auto lastPts =
      commandOutput("ffprobe -v error -select_streams v -show_entries frame=pts_time -of csv=p=0 '" + movie +
                    "' 2>'" + errors + "' | tail -n 1");
  EXPECT_EQ(fileText(errors), "");
  // At least a second of frames survives the full disk.
  EXPECT_GE(std::atof(lastPts.c_str()), 1.0);
  // The sidecar describes that movie, with the click made while it was recorded.
  auto doc = json::parse(fileText((folders[0] / "recording.sidecar.json").string()), nullptr, false);
  ASSERT_TRUE(doc.is_object());
  const double duration = std::stod(probe(movie)["format"]["duration"].get<std::string>());
  EXPECT_NEAR(doc["media"]["durationMs"].get<double>(), duration * 1000, 1.0);
  const double startedAt = isoMs(doc["timebase"]["startedAt"].get<std::string>());
  std::vector<json> clicks;
  for (auto& e : doc["events"])
    if (e["type"] == "click") clicks.push_back(e);
  ASSERT_EQ(clicks.size(), 1u) << doc.dump(2);
  // The click's time matches when it was made, to within half a second.
  EXPECT_NEAR(clicks[0]["t"].get<double>(), clickedAt - startedAt, 500);
}

}  // namespace
}  // namespace quillory::testing
