// Encode rate of the movie writer's worker at 1080p: BGRA to YUV conversion, x264 with
// tune=zerolatency at each candidate preset, and muxing into a fragmented movie. Two
// workloads: typing-like changes (a small region) and full-screen motion (scrolling).
// Run on all cores and on two (`taskset -c 0,1`) to pick the preset per core count.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/linux/ffmpeg/FfmpegMovieWriter.hpp"
#include "platform/linux/ffmpeg/MovieEncoder.hpp"

namespace {

using quillory::lnx::MovieEncoder;
using quillory::lnx::MovieEncoderSettings;

constexpr int kWidth = 1920, kHeight = 1080;

// A desktop-like picture: flat panels with short runs of dark "text".
std::vector<uint8_t> desktop() {
  std::vector<uint8_t> px(size_t(kWidth) * kHeight * 4);
  std::mt19937 rng(7);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* p = &px[(size_t(y) * kWidth + x) * 4];
      bool panel = (x / 480 + y / 270) % 2;
      uint8_t base = panel ? 240 : 210;
      bool text = (y % 18) < 11 && (x % 9) < 6 && (rng() % 3 == 0);
      p[0] = text ? 30 : base;
      p[1] = text ? 30 : base;
      p[2] = text ? 30 : uint8_t(base - 10);
      p[3] = 255;
    }
  return px;
}

enum class Workload { typing, scrolling, animation };

// What a browser's animation changes in a frame that it repaints whole: a spinning ring
// every frame, a bar that grows and shrinks, and a clock ten times a second. Returns the
// rows that differ from the frame before, as the capture finds them.
std::pair<int, int> animate(std::vector<uint8_t>& frame, const std::vector<uint8_t>& picture, int64_t i) {
  auto paint = [&](int x0, int y0, int w, int h, auto colour) {
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) {
        uint8_t* p = &frame[(size_t(y) * kWidth + x) * 4];
        uint8_t c = colour(x - x0, y - y0);
        p[0] = c, p[1] = c, p[2] = uint8_t(255 - c), p[3] = 255;
      }
  };
  std::copy(picture.begin(), picture.begin() + size_t(400) * kWidth * 4, frame.begin());
  // The ring: a dark arc whose angle moves by 6 degrees a frame.
  const double angle = double(i % 60) * 6.283185 / 60;
  paint(100, 80, 260, 260, [&](int x, int y) -> uint8_t {
    double dx = x - 130, dy = y - 130, r = std::sqrt(dx * dx + dy * dy);
    if (r < 96 || r > 120) return 240;
    double a = std::atan2(dy, dx) + 3.141593 - angle;
    while (a < 0) a += 6.283185;
    return a < 1.5 ? 40 : 200;
  });
  // The bar: its length swings over two seconds.
  const int length = 40 + int(std::abs(60 - i % 120) * 12);
  paint(1000, 260, 760, 28, [&](int x, int) -> uint8_t { return x < length ? 90 : 225; });
  // The clock: new digits every sixth frame.
  const int tenths = int(i / 6);
  paint(1000, 80, 300, 72, [&](int x, int y) -> uint8_t {
    return ((x / 30 + tenths * 7 + (x / 60) * tenths) % 5 == 0 && y > 10 && y < 62) ? 20 : 244;
  });
  return {80, 340};
}

void encode(benchmark::State& state, const char* preset, Workload workload) {
  av_log_set_level(AV_LOG_ERROR);
  auto picture = desktop();
  std::vector<uint8_t> frame(picture.size() + size_t(kWidth) * 4 * 8);
  std::string path = "/tmp/quillory-bench-encoder-" + std::to_string(getpid()) + ".mov";
  std::remove(path.c_str());
  MovieEncoderSettings s;
  s.width = kWidth;
  s.height = kHeight;
  s.preset = preset;
  s.encoderThreads = quillory::lnx::encoderThreadsFor(kWidth, kHeight, quillory::lnx::usableCores());
  auto encoder = MovieEncoder::create(path, s);
  if (!encoder) {
    state.SkipWithError(encoder.error().message.c_str());
    return;
  }
  int64_t i = 0;
  timespec cpu0{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
  std::copy(picture.begin(), picture.end(), frame.begin());
  for (auto _ : state) {
    const uint8_t* src = picture.data();
    std::optional<quillory::VideoFrame::ChangedRows> changed;
    if (workload == Workload::animation) {
      auto rows = animate(frame, picture, i);
      if (i > 0) changed = quillory::VideoFrame::ChangedRows{uint64_t(i), rows.first, rows.second};
      src = frame.data();
    } else if (workload == Workload::scrolling) {
      // Every frame moves the whole picture up by 4 rows.
      size_t shift = size_t((i * 4) % kHeight) * kWidth * 4;
      std::copy(picture.begin() + shift, picture.end(), frame.begin());
      std::copy(picture.begin(), picture.begin() + shift, frame.begin() + (picture.size() - shift));
      src = frame.data();
    } else {
      // A caret-sized region changes each frame, as when typing.
      std::copy(picture.begin(), picture.end(), frame.begin());
      for (int y = 500; y < 520; ++y)
        for (int x = 600 + int(i % 40) * 8; x < 608 + int(i % 40) * 8; ++x)
          frame[(size_t(y) * kWidth + x) * 4] = 0;
      src = frame.data();
    }
    auto r = (*encoder)->appendVideo(src, kWidth, kHeight, kWidth * 4, std::chrono::nanoseconds(i * 16666667),
                                     workload == Workload::animation ? uint64_t(i + 1) : 0, changed);
    if (!r) state.SkipWithError(r.error().message.c_str());
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
  // CPU of every thread (conversion, x264's slices) per frame: what a frame costs the
  // machine, also when other work competes for the cores.
  timespec cpu1{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
  double cpuMs = (cpu1.tv_sec - cpu0.tv_sec) * 1e3 + (cpu1.tv_nsec - cpu0.tv_nsec) / 1e6;
  state.counters["cpu_ms_per_frame"] = cpuMs / double(std::max<int64_t>(1, i));
  (void)(*encoder)->finish(std::chrono::nanoseconds(i * 16666667));
  std::remove(path.c_str());
}

void typing(benchmark::State& state, const char* preset) { encode(state, preset, Workload::typing); }
void scrolling(benchmark::State& state, const char* preset) { encode(state, preset, Workload::scrolling); }
void animation(benchmark::State& state, const char* preset) { encode(state, preset, Workload::animation); }

BENCHMARK_CAPTURE(typing, ultrafast, "ultrafast")->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK_CAPTURE(typing, superfast, "superfast")->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK_CAPTURE(typing, veryfast, "veryfast")->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK_CAPTURE(animation, ultrafast, "ultrafast")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3)
    ->UseRealTime();
BENCHMARK_CAPTURE(animation, veryfast, "veryfast")->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK_CAPTURE(scrolling, ultrafast, "ultrafast")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3)
    ->UseRealTime();
BENCHMARK_CAPTURE(scrolling, superfast, "superfast")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3)
    ->UseRealTime();
BENCHMARK_CAPTURE(scrolling, veryfast, "veryfast")->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

}  // namespace
