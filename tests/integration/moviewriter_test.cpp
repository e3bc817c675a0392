// The FFmpeg movie writer and media probe, checked from outside with ffprobe and ffmpeg.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "platform/linux/ffmpeg/FfmpegMediaProbe.hpp"
#include "platform/linux/ffmpeg/FfmpegMovieWriter.hpp"
#include "support/RecordingChecks.hpp"

namespace quillory::lnx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Runs a shell command and returns its standard output (and its exit status).
std::string run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  int rc = pclose(pipe);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

nlohmann::json probe(const fs::path& movie) {
  auto out = run("ffprobe -v error -print_format json -show_format -show_streams " + quoted(movie));
  return nlohmann::json::parse(out, nullptr, false);
}

// Errors reported while decoding every frame of every stream (empty when clean).
std::string decodeErrors(const fs::path& movie) {
  int status = 0;
  auto out = run("ffprobe -v error -show_frames -of csv " + quoted(movie) + " 2>&1 >/dev/null", &status);
  return status == 0 ? out : out + " (exit " + std::to_string(status) + ")";
}

// Root-mean-square level of one audio track, decoded by ffmpeg.
double audioLevel(const fs::path& movie, int track) {
  auto raw = run("ffmpeg -nostdin -v error -i " + quoted(movie) + " -map 0:a:" + std::to_string(track) +
                 " -ac 1 -f f32le - 2>/dev/null");
  size_t n = raw.size() / sizeof(float);
  if (n == 0) return 0;
  const auto* f = reinterpret_cast<const float*>(raw.data());
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += double(f[i]) * f[i];
  return std::sqrt(sum / n);
}

MonoTime now() { return SystemClock().monotonicNow(); }

// A recording made of synthetic frames and two tones, written without drops (the inputs
// are not real-time, so append waits for room).
struct Recording {
  std::shared_ptr<MovieWriter> writer;
  std::shared_ptr<MovieWriterInput> video, system, mic;
  MonoTime start{};
  int width, height;

  Recording(const fs::path& path, int w, int h) : width(w), height(h) {
    auto made = FfmpegMovieWriterFactory().makeWriter(path, MovieFileType::quickTimeMovie);
    EXPECT_TRUE(made.has_value()) << made.error().localizedDescription();
    writer = *made;
    writer->setMovieFragmentInterval(2s);
    video = writer->makeVideoInput({w, h, 60});
    system = writer->makeAudioInput({48000, 2, 192000});
    mic = writer->makeAudioInput({48000, 1, 128000});
    for (auto& input : {video, system, mic}) {
      input->setExpectsMediaDataInRealTime(false);
      EXPECT_TRUE(writer->canAddInput(input));
      writer->addInput(input);
    }
  }

  bool begin() {
    if (!writer->startWriting()) return false;
    start = now();
    writer->startSession(start);
    return true;
  }

  // Frames at 60 fps with a pause in the middle (variable frame rate), 20 ms audio buffers.
  void write(std::chrono::milliseconds length) {
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    int64_t audioFrames = 0;
    const int64_t total = length.count() * 48;
    for (int i = 0;; ++i) {
      auto t = std::chrono::nanoseconds(int64_t(i) * 1000000000 / 60);
      if (t >= length) break;
      if (i % 120 >= 90) continue;  // half a second without frames every two seconds
      VideoFrame frame;
      frame.status = 0;
      frame.presentationTime = start + t;
      frame.width = width;
      frame.height = height;
      frame.bytesPerRow = width * 4;
      for (size_t k = 0; k < pixels.size(); k += 4) {
        pixels[k] = uint8_t(i * 4);
        pixels[k + 1] = uint8_t(k / 4 % width);
        pixels[k + 2] = 200;
        pixels[k + 3] = 255;
      }
      frame.pixels =
          std::shared_ptr<const uint8_t>(new uint8_t[pixels.size()], std::default_delete<uint8_t[]>());
      std::copy(pixels.begin(), pixels.end(), const_cast<uint8_t*>(frame.pixels.get()));
      ASSERT_TRUE(video->append(frame));
      while (audioFrames < std::min<int64_t>(total, t.count() / 20833 + 960)) {
        auto stereo = std::make_shared<std::vector<float>>(960 * 2);
        auto mono = std::make_shared<std::vector<float>>(960);
        for (int j = 0; j < 960; ++j) {
          double s = double(audioFrames + j) / 48000;
          (*stereo)[2 * j] = (*stereo)[2 * j + 1] = float(0.4 * std::sin(2 * M_PI * 440 * s));
          (*mono)[j] = float(0.4 * std::sin(2 * M_PI * 880 * s));
        }
        auto at = start + std::chrono::nanoseconds(audioFrames * 1000000000 / 48000);
        ASSERT_TRUE(system->append(AudioBuffer{true, at, 48000, 2, stereo}));
        ASSERT_TRUE(mic->append(AudioBuffer{true, at, 48000, 1, mono}));
        audioFrames += 960;
      }
    }
  }

  WriterStatus finish(std::optional<std::chrono::milliseconds> end) {
    if (end) writer->endSession(start + *end);
    std::promise<void> done;
    writer->finishWriting([&] { done.set_value(); });
    EXPECT_EQ(done.get_future().wait_for(60s), std::future_status::ready);
    return writer->status();
  }
};

class MovieWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quillory-moviewriter.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }

  // A frame of one colour (0xRRGGBB) all over.
  static VideoFrame solidFrame(int w, int h, uint32_t rgb, uint64_t contentId) {
    VideoFrame f;
    f.status = 0;
    f.width = w;
    f.height = h;
    f.bytesPerRow = w * 4;
    f.contentId = contentId;
    auto* px = new uint8_t[std::size_t(w) * h * 4];
    for (int p = 0; p < w * h; ++p) {
      px[4 * p] = rgb & 0xFF;
      px[4 * p + 1] = (rgb >> 8) & 0xFF;
      px[4 * p + 2] = (rgb >> 16) & 0xFF;
      px[4 * p + 3] = 0xFF;
    }
    f.pixels = std::shared_ptr<const uint8_t>(px, std::default_delete<uint8_t[]>());
    return f;
  }
  // Appends the frames to a video-only movie of w×h, at the times `at` after the start
  // (none: 100 ms apart), and finishes it at `end` (none: 100 ms after the last).
  static void writeFrames(const fs::path& path, int w, int h, const std::vector<VideoFrame>& frames,
                          std::vector<std::chrono::milliseconds> at = {},
                          std::optional<std::chrono::milliseconds> end = std::nullopt) {
    for (std::size_t i = at.size(); i < frames.size(); ++i) at.push_back(i * 100ms);
    auto writer = *FfmpegMovieWriterFactory().makeWriter(path, MovieFileType::quickTimeMovie);
    auto video = writer->makeVideoInput({w, h, 60});
    video->setExpectsMediaDataInRealTime(false);
    writer->addInput(video);
    ASSERT_TRUE(writer->startWriting());
    const MonoTime start = now();
    writer->startSession(start);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      VideoFrame f = frames[i];
      f.presentationTime = start + at[i];
      ASSERT_TRUE(video->append(f));
    }
    writer->endSession(start + end.value_or(frames.size() * 100ms));
    std::promise<void> done;
    writer->finishWriting([&] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(60s), std::future_status::ready);
    ASSERT_EQ(writer->status(), WriterStatus::completed);
  }
  fs::path dir;
};

TEST_F(MovieWriterTest, FinishedMovieIsRegularH264WithTwoAacTracksEndingAtTheStop) {
  auto path = dir / "recording.mov.part";
  Recording r(path, 640, 360);
  ASSERT_TRUE(r.begin());
  r.write(3000ms);
  ASSERT_EQ(r.finish(3250ms), WriterStatus::completed) << r.writer->error().value_or(Error()).message;

  auto info = probe(path);
  ASSERT_TRUE(info.is_object());
  EXPECT_NE(info["format"]["format_name"].get<std::string>().find("mov"), std::string::npos);
  EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), 3.25, 0.001);
  auto& streams = info["streams"];
  ASSERT_EQ(streams.size(), 3u);
  EXPECT_EQ(streams[0]["codec_name"], "h264");
  EXPECT_EQ(streams[0]["pix_fmt"], "yuv420p");
  EXPECT_EQ(streams[0]["width"], 640);
  EXPECT_EQ(streams[0]["height"], 360);
  EXPECT_EQ(streams[0]["color_space"], "bt709");
  EXPECT_EQ(streams[0]["color_primaries"], "bt709");
  EXPECT_NEAR(std::stod(streams[0]["duration"].get<std::string>()), 3.25, 0.001);
  for (int i : {1, 2}) {
    EXPECT_EQ(streams[i]["codec_name"], "aac");
    EXPECT_EQ(streams[i]["sample_rate"], "48000");
    EXPECT_EQ(streams[i]["channels"], i == 1 ? 2 : 1);
    EXPECT_NEAR(std::stod(streams[i]["duration"].get<std::string>()), 3.25, 0.03);
    EXPECT_GT(audioLevel(path, i - 1), 0.1) << "track " << i;
  }
  EXPECT_EQ(decodeErrors(path), "");

  // Regular, self-indexed: the sample tables are in the header, no fragments remain.
  EXPECT_TRUE(testing::hasTopLevelBox(path, "moov"));
  EXPECT_FALSE(testing::hasTopLevelBox(path, "moof"));

  // Each frame lasts until the next one: the pause shows as one long frame, not a gap.
  auto packets =
      nlohmann::json::parse(run("ffprobe -v error -select_streams v -show_entries "
                                "packet=pts_time,duration_time -print_format json " +
                                quoted(path)))["packets"];
  ASSERT_GT(packets.size(), 100u);
  for (size_t i = 0; i + 1 < packets.size(); ++i)
    EXPECT_NEAR(std::stod(packets[i]["pts_time"].get<std::string>()) +
                    std::stod(packets[i]["duration_time"].get<std::string>()),
                std::stod(packets[i + 1]["pts_time"].get<std::string>()), 1e-4)
        << "packet " << i;

  FfmpegMediaProbe probe;
  auto duration = probe.loadDuration(path);
  ASSERT_TRUE(duration.has_value());
  EXPECT_NEAR(*duration, 3.25, 0.001);
  auto tracks = probe.loadVideoTracks(path);
  ASSERT_TRUE(tracks.has_value());
  ASSERT_EQ(tracks->size(), 1u);
  EXPECT_EQ((*tracks)[0].naturalWidth, 640);
  EXPECT_EQ((*tracks)[0].naturalHeight, 360);
  EXPECT_EQ((*tracks)[0].nominalFrameRate, 60.0f);
}

TEST_F(MovieWriterTest, KilledRecordingPlaysUpToItsLastFragment) {
  auto path = dir / "recording.mov.part";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Recording r(path, 320, 240);
    if (!r.begin()) _exit(3);
    r.write(7000ms);
    std::this_thread::sleep_for(300ms);  // the queued frames reach the encoder
    kill(getpid(), SIGKILL);
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;

  // Fragments close every 2 seconds: all but the last 2 seconds or so are in the file.
  EXPECT_EQ(decodeErrors(path), "");
  auto info = probe(path);
  ASSERT_TRUE(info.is_object());
  EXPECT_GE(std::stod(info["format"]["duration"].get<std::string>()), 7.0 - 2.1);
  EXPECT_TRUE(testing::hasTopLevelBox(path, "moof"));
  EXPECT_EQ(info["streams"].size(), 3u);
}

// While no frame arrives, fragments still close by the clock and take the waiting frame
// along; the frame after the pause keeps its own place on the frame grid.
TEST_F(MovieWriterTest, PauseInTheFramesKeepsEveryFrameAtItsTime) {
  auto path = dir / "recording.mov.part";
  auto writer = *FfmpegMovieWriterFactory().makeWriter(path, MovieFileType::quickTimeMovie);
  writer->setMovieFragmentInterval(1s);
  auto video = writer->makeVideoInput({320, 240, 60});
  video->setExpectsMediaDataInRealTime(false);
  writer->addInput(video);
  ASSERT_TRUE(writer->startWriting());
  const MonoTime start = now();
  writer->startSession(start);
  std::vector<MonoTime> sent;
  auto burst = [&](int frames) {
    for (int i = 0; i < frames; ++i) {
      VideoFrame f;
      f.status = 0;
      f.presentationTime = now();
      f.width = 320;
      f.height = 240;
      f.bytesPerRow = 320 * 4;
      f.pixels =
          std::shared_ptr<const uint8_t>(new uint8_t[320 * 240 * 4](), std::default_delete<uint8_t[]>());
      ASSERT_TRUE(video->append(f));
      sent.push_back(f.presentationTime - start);
      std::this_thread::sleep_for(20ms);
    }
  };
  burst(10);
  std::this_thread::sleep_for(2500ms);  // two fragment intervals without a frame
  burst(10);
  writer->endSession(now());
  std::promise<void> done;
  writer->finishWriting([&] { done.set_value(); });
  ASSERT_EQ(done.get_future().wait_for(60s), std::future_status::ready);
  ASSERT_EQ(writer->status(), WriterStatus::completed);

  auto packets = nlohmann::json::parse(
      run("ffprobe -v error -select_streams v -show_entries packet=pts -print_format json " +
          quoted(path)))["packets"];
  ASSERT_GE(packets.size(), sent.size());
  // Each frame on the 1/60 s grid, at the instant nearest its time.
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(packets[i]["pts"].get<long>() % 1500, 0) << "frame " << i;
    EXPECT_NEAR(packets[i]["pts"].get<double>() / 90000, std::chrono::duration<double>(sent[i]).count(),
                1.0 / 120 + 1e-4)
        << "frame " << i;
  }
  EXPECT_EQ(decodeErrors(path), "");
}

// Frames closer than an interval: one whose nearest instant is taken moves to the next
// one; one that came before the instant the previous frame took is dropped, so no frame
// lands more than an interval after its time.
TEST_F(MovieWriterTest, FramesCloserThanTheGridTakeTheNextInstantOrAreDropped) {
  auto path = dir / "recording.mov";
  std::vector<VideoFrame> frames;
  for (std::uint32_t rgb : {0x101010u, 0x404040u, 0x707070u, 0xA0A0A0u, 0xD0D0D0u})
    frames.push_back(solidFrame(64, 48, rgb, 0));
  writeFrames(path, 64, 48, frames, {0ms, 5ms, 12ms, 40ms, 45ms}, 100ms);
  auto packets = nlohmann::json::parse(
      run("ffprobe -v error -select_streams v -show_entries packet=pts -print_format json " +
          quoted(path)))["packets"];
  std::vector<long> pts;
  for (const auto& p : packets) pts.push_back(p["pts"].get<long>());
  // 0 ms; 5 ms to the next instant; 12 ms dropped (before 16.7 ms, which 5 ms took);
  // 40 ms to its nearest, 33.3 ms; 45 ms to its nearest, 50 ms; then the last frame again
  // at the end, one interval before 100 ms.
  EXPECT_EQ(pts, (std::vector<long>{0, 1500, 3000, 4500, 7500}));
}

TEST_F(MovieWriterTest, FrameWithTheContentIdOfTheLastOneIsNotEncodedAgain) {
  auto path = dir / "recording.mov.part";
  struct Case {
    uint32_t sent;  // 0xRRGGBB
    uint64_t contentId;
    uint32_t shown;
  };
  // The second frame claims the first one's content, so its pixels are never looked at and
  // nothing is encoded: the first frame lasts until the third. An unknown id, or an id seen
  // before but not the last one, is converted and encoded.
  const std::vector<Case> cases = {{0xFF0000, 5, 0xFF0000},
                                   {0x0000FF, 5, 0xFF0000},
                                   {0x0000FF, 0, 0x0000FF},
                                   {0x00FF00, 6, 0x00FF00},
                                   {0xFF0000, 5, 0xFF0000}};
  std::vector<VideoFrame> frames;
  for (const auto& c : cases) frames.push_back(solidFrame(64, 48, c.sent, c.contentId));
  ASSERT_NO_FATAL_FAILURE(writeFrames(path, 64, 48, frames));

  auto packets = nlohmann::json::parse(
      run("ffprobe -v error -select_streams v -show_entries packet=pts -print_format json " +
          quoted(path)))["packets"];
  EXPECT_EQ(packets.size(), cases.size());  // one frame fewer, and the last one repeated at the end
  // One pixel from the middle of what is shown at each frame's time.
  auto rgb = run("ffmpeg -v error -i " + quoted(path) +
                 " -map 0:v -vf fps=10,crop=2:2:31:23 -f rawvideo -pix_fmt rgb24 -");
  ASSERT_GE(rgb.size(), cases.size() * 2 * 2 * 3);
  for (size_t i = 0; i < cases.size(); ++i)
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(uint8_t(rgb[i * 12 + c]), (cases[i].shown >> (16 - 8 * c)) & 0xFF, 16)
          << "frame " << i << " channel " << c;
}

TEST_F(MovieWriterTest, ChangedRowsOfTheLastPictureAreAllThatIsConverted) {
  constexpr int W = 128, H = 128;
  auto path = dir / "recording.mov.part";
  struct Case {
    uint32_t sent;  // every pixel, 0xRRGGBB
    uint64_t contentId;
    std::optional<VideoFrame::ChangedRows> changed;
    std::vector<std::pair<int, uint32_t>> shown;  // row, colour as decoded
  };
  // Only the changed rows are converted (widened to whole chroma rows), and only on top
  // of the picture the change was made to: the pixels outside them are never looked at
  // then. A change against another picture is converted whole.
  const std::vector<Case> cases = {
      {0xFF0000, 1, std::nullopt, {{4, 0xFF0000}, {120, 0xFF0000}}},
      {0x00FF00, 2, VideoFrame::ChangedRows{1, 9, 17}, {{10, 0x00FF00}, {4, 0xFF0000}, {24, 0xFF0000}}},
      {0x0000FF, 3, VideoFrame::ChangedRows{99, 0, 2}, {{4, 0x0000FF}, {60, 0x0000FF}, {120, 0x0000FF}}},
      {0x00FF00, 4, VideoFrame::ChangedRows{3, 100, 102}, {{100, 0x00FF00}, {110, 0x0000FF}, {60, 0x0000FF}}},
  };
  std::vector<VideoFrame> frames;
  for (const auto& c : cases) {
    frames.push_back(solidFrame(W, H, c.sent, c.contentId));
    frames.back().changedRows = c.changed;
  }
  ASSERT_NO_FATAL_FAILURE(writeFrames(path, W, H, frames));

  // The two middle columns of what is shown at each frame's time.
  auto rgb = run("ffmpeg -v error -i " + quoted(path) + " -map 0:v -vf fps=10,crop=2:" + std::to_string(H) +
                 ":64:0 -f rawvideo -pix_fmt rgb24 -");
  ASSERT_GE(rgb.size(), cases.size() * H * 2 * 3);
  for (size_t i = 0; i < cases.size(); ++i)
    for (auto [row, colour] : cases[i].shown)
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(uint8_t(rgb[(i * H + row) * 2 * 3 + c]), (colour >> (16 - 8 * c)) & 0xFF, 16)
            << "frame " << i << " row " << row << " channel " << c;
}

TEST_F(MovieWriterTest, ChangesInAFewMacroblocksReachTheMovieAndTheRestStaysAsItWas) {
  constexpr int W = 128, H = 128;
  constexpr uint32_t kGrey = 0x808080;
  struct Dot {
    int x, y;
    uint32_t rgb;
  };
  struct Case {
    std::vector<Dot> dots;  // 8x8 squares on grey
    uint64_t contentId;
    std::optional<VideoFrame::ChangedRows> changed;
  };
  // After the first picture each one names the rows it changed on top of the one before,
  // as the capture tells them: a square in one macroblock; a band of every row where one
  // square went and another came; the same picture again under a new name; a square that
  // changes colour in place.
  const std::vector<Case> cases = {
      {{}, 1, std::nullopt},
      {{{72, 72, 0xFF0000}}, 2, VideoFrame::ChangedRows{1, 72, 80}},
      {{{16, 96, 0x0000FF}}, 3, VideoFrame::ChangedRows{2, 0, H}},
      {{{16, 96, 0x0000FF}}, 4, VideoFrame::ChangedRows{3, 0, H}},
      {{{16, 96, 0x00FF00}}, 5, VideoFrame::ChangedRows{4, 96, 104}},
  };
  std::vector<VideoFrame> frames;
  for (const auto& c : cases) {
    VideoFrame f = solidFrame(W, H, kGrey, c.contentId);
    auto* px = const_cast<uint8_t*>(f.pixels.get());
    for (const auto& d : c.dots)
      for (int y = d.y; y < d.y + 8; ++y)
        for (int x = d.x; x < d.x + 8; ++x) {
          uint8_t* p = px + (size_t(y) * W + x) * 4;
          p[0] = d.rgb & 0xFF, p[1] = (d.rgb >> 8) & 0xFF, p[2] = (d.rgb >> 16) & 0xFF;
        }
    f.changedRows = c.changed;
    frames.push_back(f);
  }
  auto path = dir / "recording.mov.part";
  ASSERT_NO_FATAL_FAILURE(writeFrames(path, W, H, frames));

  auto rgb = run("ffmpeg -v error -i " + quoted(path) + " -map 0:v -vf fps=10 -f rawvideo -pix_fmt rgb24 -");
  ASSERT_GE(rgb.size(), cases.size() * W * H * 3);
  const std::vector<std::pair<int, int>> places = {{72, 72}, {16, 96}};
  for (size_t i = 0; i < cases.size(); ++i)
    for (auto [x, y] : places) {
      uint32_t expected = kGrey;
      for (const auto& d : cases[i].dots)
        if (d.x == x && d.y == y) expected = d.rgb;
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(uint8_t(rgb[((i * H + y + 4) * W + x + 4) * 3 + c]), (expected >> (16 - 8 * c)) & 0xFF,
                    24)
            << "frame " << i << " at " << x << "," << y << " channel " << c;
    }
}

TEST_F(MovieWriterTest, FinishesTheMovieInPlaceWithoutAScratchFile) {
  auto path = dir / "recording.mov.part";
  // A file where a rewrite would have put its copy: finishing needs no second file.
  std::ofstream(path.string() + ".rewrite") << "someone else's";
  Recording r(path, 320, 240);
  ASSERT_TRUE(r.begin());
  r.write(2500ms);
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  EXPECT_EQ(r.finish(2500ms), WriterStatus::completed);
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the movie was replaced, not finished in place";
  EXPECT_TRUE(testing::hasTopLevelBox(path, "moov"));
  EXPECT_FALSE(testing::hasTopLevelBox(path, "moof"));
  EXPECT_EQ(decodeErrors(path), "");
  EXPECT_NEAR(std::stod(probe(path)["format"]["duration"].get<std::string>()), 2.5, 0.001);
  std::ifstream scratch(path.string() + ".rewrite");
  std::string text((std::istreambuf_iterator<char>(scratch)), {});
  EXPECT_EQ(text, "someone else's");
}

TEST_F(MovieWriterTest, NeverWritesOverAnExistingFile) {
  FfmpegMovieWriterFactory factory;
  auto existing = dir / "recording.mov.part";
  std::ofstream(existing) << "first recording";
  auto refused = factory.makeWriter(existing, MovieFileType::quickTimeMovie);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().localizedDescription().find("already exists"), std::string::npos);
  EXPECT_FALSE(factory.makeWriter(dir / "missing" / "x.mov", MovieFileType::quickTimeMovie).has_value());

  // A file that appears between making the writer and starting it is left alone too.
  auto late = dir / "late.mov";
  Recording r(late, 320, 240);
  std::ofstream(late) << "arrived first";
  EXPECT_FALSE(r.writer->startWriting());
  EXPECT_EQ(r.writer->status(), WriterStatus::failed);
  ASSERT_TRUE(r.writer->error().has_value());
  EXPECT_NE(r.writer->error()->localizedDescription().find("already exists"), std::string::npos);
  std::ifstream in(late);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "arrived first");
  EXPECT_FALSE(r.video->append(VideoFrame{}));
}

TEST_F(MovieWriterTest, RealTimeInputRefusesWhileItsQueueIsFull) {
  auto path = dir / "recording.mov.part";
  auto writer = *FfmpegMovieWriterFactory().makeWriter(path, MovieFileType::quickTimeMovie);
  auto video = writer->makeVideoInput({1920, 1080, 60});
  video->setExpectsMediaDataInRealTime(true);
  writer->addInput(video);
  EXPECT_FALSE(video->isReadyForMoreMediaData());  // not writing yet
  ASSERT_TRUE(writer->startWriting());
  auto start = now();
  writer->startSession(start);
  auto pixels =
      std::shared_ptr<const uint8_t>(new uint8_t[1920 * 1080 * 4](), std::default_delete<uint8_t[]>());
  int accepted = 0, refused = 0;
  auto began = std::chrono::steady_clock::now();
  for (int i = 0; i < 200; ++i) {
    VideoFrame f;
    f.status = 0;
    f.presentationTime = start + std::chrono::milliseconds(i);
    f.width = 1920;
    f.height = 1080;
    f.bytesPerRow = 1920 * 4;
    f.pixels = pixels;
    bool ready = video->isReadyForMoreMediaData();
    bool took = video->append(f);
    if (!ready) {
      EXPECT_FALSE(took);
    }
    (took ? accepted : refused)++;
  }
  // 200 appends faster than any encoder: most are refused at once, none waits.
  EXPECT_GT(refused, 0);
  EXPECT_GT(accepted, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  std::promise<void> done;
  writer->finishWriting([&] { done.set_value(); });
  ASSERT_EQ(done.get_future().wait_for(60s), std::future_status::ready);
  EXPECT_EQ(writer->status(), WriterStatus::completed);
  EXPECT_EQ(decodeErrors(path), "");
}

TEST_F(MovieWriterTest, ProbeFallsBackToTheStreamRateCappedAt60) {
  struct Case {
    const char* rate;
    float expected;
  };
  for (auto c : {Case{"30", 30}, Case{"120", 60}}) {
    auto movie = dir / (std::string("rate") + c.rate + ".mov");
    int status = 0;
    run(std::string("ffmpeg -nostdin -v error -f lavfi -i testsrc=size=160x120:rate=") + c.rate +
            ":duration=1 -c:v libx264 -pix_fmt yuv420p " + quoted(movie) + " 2>&1",
        &status);
    ASSERT_EQ(status, 0);
    auto tracks = FfmpegMediaProbe().loadVideoTracks(movie);
    ASSERT_TRUE(tracks.has_value());
    ASSERT_EQ(tracks->size(), 1u);
    EXPECT_EQ((*tracks)[0].nominalFrameRate, c.expected) << c.rate;
    EXPECT_EQ((*tracks)[0].naturalWidth, 160);
  }
  auto missing = FfmpegMediaProbe().loadDuration(dir / "none.mov");
  EXPECT_FALSE(missing.has_value());
  std::ofstream(dir / "junk.mov") << "not a movie";
  EXPECT_FALSE(FfmpegMediaProbe().loadVideoTracks(dir / "junk.mov").has_value());
}

}  // namespace
}  // namespace quillory::lnx
