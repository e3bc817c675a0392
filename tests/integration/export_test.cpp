// `quillory export` on a recording that `quillory record` made of xdotool clicking a GTK
// window's button, checked from outside: ffprobe and ffmpeg read the exported movie, the
// guide's files are read as they lie in the Exports folder.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <filesystem>
#include <thread>

#include "support/ProcessTree.hpp"
#include "support/RecordingChecks.hpp"
#include "support/TestWindows.hpp"

namespace quillory::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// Wraps the string in single quotes and turns each quote inside into '\'' (close, escaped quote,
// reopen), so it's becomes 'it'\''s' and the shell passes it as one word.
std::string shellQuoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

TEST(Export, ARecordedClickBecomesARingInTheVideoAndAStepOfTheGuide) {
  TempDir recordings;
  SpawnedProcess app({QUILLORY_GTK_TESTAPP, "--at", "300", "300", "--button", "Save"});
  auto button = reportedWidget(app, "button", 30s);
  ASSERT_TRUE(button) << app.output();
  const int cx = button->centreX(), cy = button->centreY();
  // grep -q exits 0 only when the inspect output contains AXButton, so the wait ends once the
  // button is found by accessibility lookups; inspect's errors are dropped.
  const std::string inspect = std::string(QUILLORY_BINARY) + " inspect " + std::to_string(cx) + " " +
                              std::to_string(cy) + " 2>/dev/null | grep -q AXButton";
  EXPECT_TRUE(waitUntil([&] { return shell(inspect) == 0; }, 30s)) << "the button never became accessible";

  RecordProcess rec(QUILLORY_BINARY, {}, recordings.path);
  ASSERT_TRUE(rec.waitUntilRecording()) << rec.err();
  // The pauses give the recording time before and after the click, so the click lies well inside
  // the movie.
  std::this_thread::sleep_for(1500ms);
  shell("xdotool mousemove --sync " + std::to_string(cx) + " " + std::to_string(cy) + " click 1");
  std::this_thread::sleep_for(2s);
  rec.signal(SIGINT);
  ASSERT_EQ(rec.wait(120s), 0) << rec.err();
  auto recorded = rec.result();
  ASSERT_TRUE(recorded) << rec.out();
  const std::string folder = (*recorded)["folder"].get<std::string>();
  auto sidecar = json::parse(fileText((*recorded)["sidecar"].get<std::string>()));
  json click;
  // The loop keeps the last click event; click stays null, and not an object, when there is none.
  for (auto& e : sidecar["events"])
    if (e["type"] == "click") click = e;
  ASSERT_TRUE(click.is_object()) << sidecar["events"].dump(2);

  SpawnedProcess exporter({QUILLORY_BINARY, "export", folder, "--clicks", "--guide"});
  auto line = exporter.waitForLine("{\"video\":", 300s);
  ASSERT_EQ(exporter.wait(60s), 0) << exporter.output();
  ASSERT_TRUE(line) << exporter.output();
  // Parsing without exceptions yields a discarded value on malformed output, which fails the
  // is_object check rather than throwing.
  auto written = json::parse(*line, nullptr, false);
  ASSERT_TRUE(written.is_object()) << exporter.output();

  const auto video = written["video"].get<std::string>();
  EXPECT_EQ(fs::path(video).parent_path(), fs::path(folder) / "Exports");
  auto exported = probe(video);
  auto original = probe((*recorded)["movie"].get<std::string>());
  int audioTracks = 0;
  for (auto& s : exported["streams"]) audioTracks += s["codec_type"] == "audio";
  EXPECT_EQ(audioTracks, 1) << "system audio and microphone mixed into one track";
  // The export must keep the recording's length to within 0.1 seconds.
  EXPECT_NEAR(std::stod(exported["format"]["duration"].get<std::string>()),
              std::stod(original["format"]["duration"].get<std::string>()), 0.1);
  // The ring's radius in a 1080-pixel-high movie is 38: its stroke crosses the point to the
  // right of the click, a moment after the click and not a second later.
  const double t = click["t"].get<double>() / 1000;
  const int px = static_cast<int>(std::lround(click["point"]["x"].get<double>())) + 38;
  const int py = static_cast<int>(std::lround(click["point"]["y"].get<double>()));
  auto during = frameRGB(video, t + 0.1, 1920, 1080);
  auto after = frameRGB(video, t + 1.2, 1920, 1080);
  ASSERT_FALSE(during.empty());
  // Both samples are compared with the ring colour 0xFF2D55 at a tolerance of 60 through near();
  // the pixel value is printed in hex on failure.
  EXPECT_TRUE(near(rgbAt(during, 1920, px, py), 0xFF2D55, 60)) << std::hex << rgbAt(during, 1920, px, py);
  EXPECT_FALSE(near(rgbAt(after, 1920, px, py), 0xFF2D55, 60)) << std::hex << rgbAt(after, 1920, px, py);

  // The markdown file is read by path further down; the HTML must embed its step images as base64
  // PNG data.
  const auto markdown = written["guide"]["markdown"].get<std::string>();
  const auto html = fileText(written["guide"]["html"].get<std::string>());
  EXPECT_NE(html.find("<img alt=\"Step 1: "), std::string::npos);
  EXPECT_NE(html.find("src=\"data:image/png;base64,"), std::string::npos);
  const auto guide = fileText(markdown);
  EXPECT_NE(guide.find("1. Click"), std::string::npos) << guide;
  EXPECT_TRUE(fs::is_regular_file(fs::path(markdown).parent_path() / "step-01.png"));
}

TEST(Export, SaysWhyWhenThereIsNothingToExport) {
  TempDir empty;
  // stderr is merged into the output and the exit code appended as rc=N, so one string holds both
  // the message and the status.
  auto said = commandOutput(std::string(QUILLORY_BINARY) + " export " + shellQuoted(empty.path) +
                            " 2>&1; echo rc=$?");
  EXPECT_NE(said.find("quillory export: This recording has no finished movie to export."), std::string::npos)
      << said;
  EXPECT_NE(said.find("rc=1"), std::string::npos) << said;
  EXPECT_TRUE(fs::is_empty(empty.path)) << "nothing was written";
}

}  // namespace
}  // namespace quillory::testing
