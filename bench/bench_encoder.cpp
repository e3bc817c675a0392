// Encode rate of the movie writer's worker at 1080p: BGRA to YUV conversion, x264 with
// tune=zerolatency at each candidate preset, and muxing into a fragmented movie. Two
// workloads: typing-like changes (a small region) and full-screen motion (scrolling).
// Run on all cores and on two (`taskset -c 0,1`) to pick the preset per core count.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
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

void encode(benchmark::State& state, const char* preset, bool scroll) {
  av_log_set_level(AV_LOG_ERROR);
  auto picture = desktop();
  std::vector<uint8_t> frame(picture.size() + size_t(kWidth) * 4 * 8);
  std::string path = "/tmp/quillory-bench-encoder-" + std::to_string(getpid()) + ".mov";
  std::remove(path.c_str());
  MovieEncoderSettings s;
  s.width = kWidth;
  s.height = kHeight;
  s.preset = preset;
  auto encoder = MovieEncoder::create(path, s);
  if (!encoder) {
    state.SkipWithError(encoder.error().message.c_str());
    return;
  }
  int64_t i = 0;
  timespec cpu0{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
  for (auto _ : state) {
    const uint8_t* src = picture.data();
    if (scroll) {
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
    auto r =
        (*encoder)->appendVideo(src, kWidth, kHeight, kWidth * 4, std::chrono::nanoseconds(i * 16666667));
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

void typing(benchmark::State& state, const char* preset) { encode(state, preset, false); }
void scrolling(benchmark::State& state, const char* preset) { encode(state, preset, true); }

BENCHMARK_CAPTURE(typing, ultrafast, "ultrafast")->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK_CAPTURE(typing, superfast, "superfast")->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK_CAPTURE(typing, veryfast, "veryfast")->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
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
