// Finishing a fragmented recording in place: the regular movie it becomes, read from
// outside by ffprobe, ffmpeg and GStreamer, next to the whole rewrite it replaces.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "library/RecordingsLibrary.hpp"
#include "platform/linux/ffmpeg/MovieEncoder.hpp"
#include "platform/linux/ffmpeg/MovieFinish.hpp"
#include "platform/linux/ffmpeg/MovieRemux.hpp"
#include "support/RecordingChecks.hpp"

namespace quillory::lnx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::commandOutput;
using testing::topLevelBoxes;

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// What a recording looked like while it was written.
struct Shape {
  std::string name;
  std::chrono::milliseconds length = 5000ms;
  std::chrono::milliseconds firstFrame = 0ms;  // the screen sent nothing before
  bool pauses = false;                         // half a second without frames before each fragment's end
  int audioTracks = 2;
  uint32_t emptiedTrack = 0;  // a track whose samples are taken out of every fragment
};

// Takes a track out of every fragment, the way readers see it: its fragment headers become
// free space.
void emptyTrack(const fs::path& movie, uint32_t trackId) {
  std::fstream f(movie, std::ios::in | std::ios::out | std::ios::binary);
  auto u32 = [&](uint64_t at) {
    unsigned char b[4] = {};
    f.seekg(static_cast<std::streamoff>(at));
    f.read(reinterpret_cast<char*>(b), 4);
    return (uint32_t(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
  };
  for (const auto& box : topLevelBoxes(movie.string())) {
    if (box.type != "moof") continue;
    for (uint64_t at = box.offset + 8; at + 8 < box.offset + box.size; at += u32(at)) {
      // A track's fragment: "traf", whose first box is "tfhd" with the track's id.
      char t[4];
      f.seekg(static_cast<std::streamoff>(at + 4));
      f.read(t, 4);
      if (std::string(t, 4) == "traf" && u32(at + 8 + 12) == trackId) {
        f.seekp(static_cast<std::streamoff>(at + 4));
        f.write("free", 4);
      }
    }
  }
}

// A fragmented movie as the writer's worker leaves it before finishing: 60 fps frames of
// a changing picture, 20 ms audio buffers, a fragment every 2 s.
void writeFragmented(const fs::path& path, const Shape& shape) {
  constexpr int W = 160, H = 96;
  MovieEncoderSettings s;
  s.width = W;
  s.height = H;
  s.preset = "ultrafast";
  for (int i = 0; i < shape.audioTracks; ++i) s.audioTracks.push_back({2 - i, 128000});
  auto encoder = MovieEncoder::create(path.string(), s);
  ASSERT_TRUE(encoder.has_value()) << encoder.error().message;
  auto& e = **encoder;
  std::vector<uint8_t> bgra(size_t(W) * H * 4);
  std::vector<float> audio(960 * 2);
  int64_t audioFrames = 0;
  auto nextCut = 2000ms;
  for (int i = 0;; ++i) {
    auto t = std::chrono::nanoseconds(int64_t(i) * 1000000000 / 60);
    if (t >= shape.length) break;
    if (t >= nextCut) {
      // As the worker does by the clock: the frame waiting for its successor goes along.
      ASSERT_TRUE(e.cutFragment(t - 1ms).has_value());
      nextCut += 2000ms;
    }
    for (; audioFrames * 1000000000 / 48000 < t.count(); audioFrames += 960) {
      for (int j = 0; j < 960; ++j)
        audio[2 * j] = audio[2 * j + 1] =
            float(0.3 * std::sin(2 * M_PI * 440 * double(audioFrames + j) / 48000));
      for (int a = 0; a < shape.audioTracks; ++a)
        ASSERT_TRUE(
            e.appendAudio(a, audio.data(), 960, std::chrono::nanoseconds(audioFrames * 1000000000 / 48000))
                .has_value());
    }
    if (t < shape.firstFrame || (shape.pauses && i % 120 >= 90)) continue;
    for (size_t k = 0; k < bgra.size(); k += 4) {
      bgra[k] = uint8_t(i * 3 + k / 4 % W);
      bgra[k + 1] = uint8_t(k / 4 / W * 2);
      bgra[k + 2] = 180;
      bgra[k + 3] = 255;
    }
    ASSERT_TRUE(e.appendVideo(bgra.data(), W, H, W * 4, t).has_value());
  }
  ASSERT_TRUE(e.finish(shape.length).has_value());
  if (shape.emptiedTrack) emptyTrack(path, shape.emptiedTrack);
}

// Every packet as ffprobe reads it (stream, times, size, flags, then what `more` adds), by
// stream and time: where the samples sit in the file is the layout's business.
std::string packets(const fs::path& movie, const std::string& more = ",duration") {
  return commandOutput("ffprobe -v error -show_entries packet=stream_index,dts,pts,size,flags" + more +
                       " -of csv=p=0 " + quoted(movie) + " | sort -t, -k1,1n -k2,2n");
}

// The first line where two texts differ ("" when they are the same).
std::string firstDifference(const std::string& a, const std::string& b) {
  std::istringstream x(a), y(b);
  std::string l, r;
  for (int line = 1;; ++line) {
    bool more = bool(std::getline(x, l)), moreToo = bool(std::getline(y, r));
    if (!more && !moreToo) return "";
    if (more != moreToo || l != r)
      return "line " + std::to_string(line) + ": '" + (more ? l : "<end>") + "' against '" +
             (moreToo ? r : "<end>") + "'";
  }
}

// What a player learns of the movie and its streams (not what depends on the file's layout).
std::string description(const fs::path& movie) {
  return commandOutput(
      "ffprobe -v error -show_data_hash crc32 -show_entries "
      "format=nb_streams,start_time,duration,format_name:format_tags:"
      "stream=index,codec_name,profile,codec_tag_string,width,height,pix_fmt,color_space,sample_rate,"
      "channels,"
      "time_base,start_pts,start_time,duration_ts,duration,nb_frames,r_frame_rate,avg_frame_rate,bit_rate,"
      "extradata_hash:stream_disposition:stream_tags -of flat " +
      quoted(movie));
}

// Video frames decoded by ffprobe (every frame read and decoded).
long decodedFrames(const fs::path& movie) {
  auto out = commandOutput(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
      "stream=nb_read_frames -of csv=p=0 " +
      quoted(movie));
  return out.empty() ? -1 : std::stol(out);
}

// Errors of a full decode with a default ffmpeg run, then of playing it with GStreamer
// (empty when both play the movie to its end without one). GStreamer waits forever on a
// movie it finds no index in, hence the bound.
std::string playbackErrors(const fs::path& movie) {
  std::string errors = commandOutput("ffmpeg -nostdin -v error -i " + quoted(movie) +
                                     " -f null - 2>&1 || echo 'ffmpeg failed'");
  std::string gst = commandOutput("timeout 300 gst-launch-1.0 -q playbin uri=file://" + movie.string() +
                                  " video-sink=fakesink audio-sink=fakesink 2>&1 || echo 'GStreamer failed'");
  if (!gst.empty()) errors += "GStreamer: " + gst;
  return errors;
}

// GStreamer's reading of the movie's length, in seconds (negative when it has none).
double gstreamerDuration(const fs::path& movie) {
  auto out = commandOutput("gst-discoverer-1.0 " + quoted(movie) + " 2>&1");
  auto at = out.find("Duration: ");
  if (at == std::string::npos) return -1;
  int h = 0, m = 0;
  double s = 0;
  if (std::sscanf(out.c_str() + at + 10, "%d:%d:%lf", &h, &m, &s) != 3) return -1;
  return h * 3600 + m * 60 + s;
}

// Video samples GStreamer's demuxer hands on, start to end.
long gstreamerVideoSamples(const fs::path& movie) {
  auto out = commandOutput(
      "timeout 300 gst-launch-1.0 -v filesrc location=" + quoted(movie) +
      " ! qtdemux name=d d.video_0 ! queue ! identity silent=false ! fakesink 2>&1 | grep -c chain");
  return out.empty() ? -1 : std::stol(out);
}

class MovieFinishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quillory-moviefinish.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path copyOf(const fs::path& from, const std::string& name) {
    fs::copy_file(from, dir / name);
    return dir / name;
  }
  fs::path dir;
};

TEST_F(MovieFinishTest, InPlaceMovieReadsAsTheWholeRewriteDid) {
  const Shape shapes[] = {
      {"frames from the start", 5000ms},
      {"first frame late", 5000ms, 700ms},
      {"pauses across fragment cuts", 6500ms, 0ms, true},
      {"video only", 3000ms, 0ms, false, 0},
      {"a track without samples", 3000ms, 0ms, false, 2, 2},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto fragmented = dir / "fragmented.mov";
    writeFragmented(fragmented, shape);
    auto rewritten = copyOf(fragmented, "rewritten.mov");
    auto inPlace = copyOf(fragmented, "in-place.mov");
    ASSERT_TRUE(rewriteAsRegularMovie(rewritten.string()).has_value());
    auto finished = finishInPlace(inPlace.string());
    ASSERT_TRUE(finished.has_value()) << finished.error().message;

    EXPECT_EQ(firstDifference(description(inPlace), description(rewritten)), "");
    auto inPlacePackets = packets(inPlace);
    EXPECT_GT(inPlacePackets.size(), 100u);
    EXPECT_EQ(firstDifference(inPlacePackets, packets(rewritten)), "");
    // Every sample the fragments hold, and nothing else (a fragmented movie has no
    // durations for a demuxer to report where the next fragment begins later; a track
    // without samples is left out, so the tracks after it move up).
    if (!shape.emptiedTrack) {
      EXPECT_EQ(firstDifference(packets(inPlace, ""), packets(fragmented, "")), "");
    }
    EXPECT_EQ(decodedFrames(inPlace), decodedFrames(fragmented));
    EXPECT_EQ(playbackErrors(inPlace), "");
    EXPECT_NEAR(gstreamerDuration(inPlace), gstreamerDuration(rewritten), 0.001);

    // Regular and self-indexed, and nothing copied: the media stayed where it was.
    EXPECT_FALSE(testing::hasTopLevelBox(inPlace.string(), "moof"));
    EXPECT_FALSE(testing::hasTopLevelBox(inPlace.string(), "mfra"));
    EXPECT_EQ(topLevelBoxes(inPlace.string()).back().type, "moov");
    EXPECT_EQ(topLevelBoxes(inPlace.string()).back().offset, fs::file_size(fragmented));
  }
}

// ffprobe's length of the movie, in seconds (negative when it has none).
double duration(const fs::path& movie) {
  auto out = commandOutput("ffprobe -v error -show_entries format=duration -of csv=p=0 " + quoted(movie));
  return out.empty() || out[0] == 'N' ? -1 : std::stod(out);
}

TEST_F(MovieFinishTest, KillAtAnyStepOfFinishingLeavesAMovieThatPlays) {
  auto fragmented = dir / "fragmented.mov";
  writeFragmented(fragmented, {"three fragments", 5000ms});
  auto expected = packets(fragmented, "");
  std::vector<FinishStep> steps;
  auto whole = copyOf(fragmented, "whole.mov");
  ASSERT_TRUE(finishInPlace(whole.string(), [&](FinishStep s) { steps.push_back(s); }).has_value());
  ASSERT_EQ(steps, (std::vector<FinishStep>{FinishStep::regularHeaderAppended,
                                            FinishStep::regularHeaderSynced, FinishStep::fragmentsFreed}));
  long videoSamples = 0;
  std::istringstream lines(expected);
  for (std::string line; std::getline(lines, line);) videoSamples += line.rfind("0,", 0) == 0;
  for (size_t k = 0; k < steps.size(); ++k) {
    SCOPED_TRACE("killed after step " + std::to_string(k + 1) + " of " + std::to_string(steps.size()));
    auto movie = copyOf(fragmented, "killed-" + std::to_string(k) + ".mov");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      size_t done = 0;
      auto finished = finishInPlace(movie.string(), [&](FinishStep) {
        if (done++ == k) kill(getpid(), SIGKILL);
      });
      _exit(finished ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;

    EXPECT_EQ(playbackErrors(movie), "");
    EXPECT_EQ(firstDifference(packets(movie, ""), expected), "");
    EXPECT_NEAR(duration(movie), 5.0, 0.03);
    EXPECT_EQ(gstreamerVideoSamples(movie), videoSamples);
    // GStreamer guesses the length of a fragmented movie from some of its fragments; a
    // regular one tells it.
    bool regular = steps[k] == FinishStep::fragmentsFreed;
    if (regular) {
      EXPECT_NEAR(gstreamerDuration(movie), 5.0, 0.03);
    }
    EXPECT_EQ(testing::hasTopLevelBox(movie.string(), "moof"), !regular);
    EXPECT_TRUE(RecordingsLibrary::hasMovieIndex(movie));
  }
}

TEST_F(MovieFinishTest, FragmentCutShortIsLeftOutAndTheRestPlays) {
  auto fragmented = dir / "fragmented.mov";
  writeFragmented(fragmented, {"three fragments", 5000ms});
  auto boxes = topLevelBoxes(fragmented.string());
  auto lastFragment =
      std::find_if(boxes.rbegin(), boxes.rend(), [](const auto& b) { return b.type == "moof"; });
  ASSERT_NE(lastFragment, boxes.rend());
  const auto& media = *(lastFragment.base());  // the fragment's samples follow its header
  ASSERT_EQ(media.type, "mdat");
  // What a killed writer leaves: the last fragment's samples half written...
  auto cut = copyOf(fragmented, "cut.mov");
  fs::resize_file(cut, media.offset + media.size / 2);
  // ...and what plays of it: the fragments before.
  auto before = copyOf(fragmented, "before.mov");
  fs::resize_file(before, lastFragment->offset);

  ASSERT_TRUE(finishInPlace(cut.string()).has_value());
  EXPECT_EQ(playbackErrors(cut), "");
  EXPECT_EQ(firstDifference(packets(cut, ""), packets(before, "")), "");
  EXPECT_FALSE(testing::hasTopLevelBox(cut.string(), "moof"));
  EXPECT_TRUE(RecordingsLibrary::hasMovieIndex(cut));
}

TEST_F(MovieFinishTest, SamplesBeyondFourGigabytesGetSixtyFourBitOffsets) {
  auto fragmented = dir / "fragmented.mov";
  writeFragmented(fragmented, {"one audio track", 3000ms, 0ms, false, 1});
  auto near = copyOf(fragmented, "near.mov");
  ASSERT_TRUE(finishInPlace(near.string()).has_value());

  // The same movie with 4.5 GB of free space (a hole in a sparse file) before its
  // fragments, which address their samples from their own headers.
  auto far = dir / "far.mov";
  {
    std::ifstream in(fragmented, std::ios::binary);
    std::ofstream out(far, std::ios::binary);
    auto copy = [&](uint64_t offset, uint64_t size) {
      std::vector<char> bytes(size);
      in.seekg(static_cast<std::streamoff>(offset));
      in.read(bytes.data(), static_cast<std::streamsize>(size));
      out.write(bytes.data(), static_cast<std::streamsize>(size));
    };
    const uint64_t gap = 4500ull << 20;
    for (const auto& b : topLevelBoxes(fragmented.string())) {
      if (b.type == "mfra") continue;  // it holds absolute offsets
      copy(b.offset, b.size);
      if (b.type == "moov") {
        const unsigned char header[16] = {0,
                                          0,
                                          0,
                                          1,
                                          'f',
                                          'r',
                                          'e',
                                          'e',
                                          0,
                                          0,
                                          0,
                                          uint8_t(gap >> 32),
                                          uint8_t(gap >> 24),
                                          uint8_t(gap >> 16),
                                          uint8_t(gap >> 8),
                                          uint8_t(gap)};
        out.write(reinterpret_cast<const char*>(header), 16);
        out.seekp(static_cast<std::streamoff>(gap - 16), std::ios::cur);
      }
    }
  }
  ASSERT_GT(fs::file_size(far), 1ull << 32);
  ASSERT_TRUE(finishInPlace(far.string()).has_value());

  auto header = topLevelBoxes(far.string()).back();
  ASSERT_EQ(header.type, "moov");
  std::ifstream in(far, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(header.offset));
  std::string bytes(header.size, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(header.size));
  EXPECT_NE(bytes.find("co64"), std::string::npos);
  EXPECT_EQ(bytes.find("stco"), std::string::npos);
  EXPECT_EQ(firstDifference(packets(far), packets(near)), "");
  EXPECT_EQ(decodedFrames(far), decodedFrames(near));
  EXPECT_EQ(playbackErrors(far), "");
}

TEST_F(MovieFinishTest, AMovieItCannotFinishIsRefusedAndLeftAsItWas) {
  auto fragmented = dir / "fragmented.mov";
  writeFragmented(fragmented, {"two fragments", 3000ms});
  auto finished = copyOf(fragmented, "finished.mov");
  ASSERT_TRUE(finishInPlace(finished.string()).has_value());
  const std::string bytes = testing::fileText(fragmented.string());
  const size_t moov = bytes.find("moov") - 4;
  const struct {
    std::string name;
    std::string bytes;
  } cases[] = {
      {"already regular", testing::fileText(finished.string())},
      {"empty", ""},
      {"not a movie", std::string(5000, 'x')},
      {"cut inside its header", bytes.substr(0, moov + 200)},
      {"a header larger than the file",
       bytes.substr(0, moov) + "\x7f\xff\xff\xffmoov" + bytes.substr(moov + 8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto movie = dir / "movie.mov";
    std::ofstream(movie, std::ios::binary | std::ios::trunc) << c.bytes;
    auto refused = finishInPlace(movie.string());
    ASSERT_FALSE(refused.has_value());
    EXPECT_FALSE(refused.error().localizedDescription().empty());
    EXPECT_TRUE(testing::fileText(movie.string()) == c.bytes);
  }
}

}  // namespace
}  // namespace quillory::lnx
