// A recording taken to the tools people take movies to next: ffprobe reads its frame rate
// from the first time stamps, a default ffmpeg conversion keeps what it guesses, GStreamer
// plays it in the editor's web view, and mpv plays it on the desktop.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "support/ProcessTree.hpp"
#include "support/RecordingChecks.hpp"
#include "support/TestWindows.hpp"

namespace quillory::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::string quote(const std::string& s) { return "'" + s + "'"; }

// The colour of one pixel in every decoded frame, in order, as the file holds them.
std::vector<std::uint32_t> pixelPerFrame(const std::string& movie, int x, int y) {
  auto bytes = commandOutput("ffmpeg -v error -i " + quote(movie) +
                             " -map 0:v:0 -vsync passthrough -vf crop=2:2:" + std::to_string(x / 2 * 2) +
                             ":" + std::to_string(y / 2 * 2) + " -f rawvideo -pix_fmt rgb24 -");
  // 2x2 pixels a frame (the least a 4:2:0 picture can be cut to); the first one counts.
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i + 11 < bytes.size(); i += 12)
    out.push_back(std::uint32_t(std::uint8_t(bytes[i])) << 16 |
                  std::uint32_t(std::uint8_t(bytes[i + 1])) << 8 | std::uint8_t(bytes[i + 2]));
  return out;
}

// The runs of one colour in a sequence of frames: the distinct pictures a viewer sees.
std::vector<std::uint32_t> runs(const std::vector<std::uint32_t>& frames) {
  std::vector<std::uint32_t> out;
  for (auto c : frames)
    if (out.empty() || !near(out.back(), c, 60)) out.push_back(c);
  return out;
}

double seconds(const json& probed) { return std::stod(probed["format"]["duration"].get<std::string>()); }

TEST(MovieTools, TimeStampsOnTheFrameGridSoOtherToolsKeepEveryFrame) {
  // A window that changes twenty times a second, as a terminal printing the time does.
  auto changing = spawnPainter({.rgb = 0x00FF00, .title = "Ticking", .x = 400, .y = 300, .animate = true});
  ASSERT_TRUE(changing);
  TempDir recordings;
  RecordProcess rec(QUILLORY_BINARY, {"--seconds", "4"}, recordings.path);
  ASSERT_EQ(rec.wait(120s), 0) << rec.err();
  auto result = rec.result();
  ASSERT_TRUE(result) << rec.out() << rec.err();
  const std::string movie = (*result)["movie"];

  auto stream =
      json::parse(commandOutput("ffprobe -v error -select_streams v:0 -show_entries "
                                "stream=r_frame_rate,time_base:packet=pts -of json " +
                                quote(movie)));
  EXPECT_EQ(stream["streams"][0]["r_frame_rate"], "60/1");
  ASSERT_EQ(stream["streams"][0]["time_base"], "1/90000");
  for (const auto& packet : stream["packets"])
    EXPECT_EQ(packet["pts"].get<long>() % 1500, 0) << "a frame off the 1/60 s grid at " << packet["pts"];

  const std::string decodeLog = recordings.path + "/decode.log";
  shell("ffmpeg -nostdin -v warning -i " + quote(movie) + " -f null - 2>" + quote(decodeLog));
  EXPECT_EQ(fileText(decodeLog).find("non monotonically increasing dts"), std::string::npos)
      << fileText(decodeLog);

  // What a user types: ffmpeg's defaults, which make a constant-rate MP4 of the guessed rate.
  const std::string mp4 = recordings.path + "/converted.mp4";
  ASSERT_EQ(shell("ffmpeg -nostdin -v error -i " + quote(movie) + " " + quote(mp4)), 0);
  auto frame = windowFrame(changing->window());
  ASSERT_TRUE(frame);
  const int x = frame->x + frame->width / 2, y = frame->y + frame->height / 2;
  const auto recorded = runs(pixelPerFrame(movie, x, y)), converted = runs(pixelPerFrame(mp4, x, y));
  // Twenty changes a second for four seconds; a machine busy with other tests paints far
  // fewer (nine seen under a full parallel run), and a handful of changes still make the
  // conversion's count of frames worth comparing.
  EXPECT_GE(recorded.size(), 6u) << "the window changed twenty times a second for four seconds";
  EXPECT_EQ(converted.size(), recorded.size()) << "frames lost in the conversion";
  EXPECT_NEAR(seconds(probe(mp4)), seconds(probe(movie)), 1.0 / 60 + 1e-3);

  // GStreamer, which the editor's web view plays movies with, finds everything it needs.
  const std::string discovered = commandOutput("gst-discoverer-1.0 " + quote(movie) + " 2>&1");
  EXPECT_NE(discovered.find("video #"), std::string::npos) << discovered;
  EXPECT_EQ(discovered.find("WARNING"), std::string::npos) << discovered;
  EXPECT_EQ(discovered.find("Missing plugins"), std::string::npos) << discovered;
  EXPECT_EQ(discovered.find("rror"), std::string::npos) << discovered;

  if (shell("command -v mpv >/dev/null") == 0) {
    const std::string played =
        commandOutput("mpv --no-config --vo=null --ao=null --msg-level=all=warn " + quote(movie) + " 2>&1");
    EXPECT_EQ(played, "") << played;
  }
}

}  // namespace
}  // namespace quillory::testing
