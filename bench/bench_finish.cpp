// Stop to finished file, the part that depends on the length: making the fragmented
// recording a regular movie, in place (what the writer does) against rewriting it whole
// (what it did before), for recordings of 1, 10 and 60 minutes.
//
// The recordings are made quickly: 10 s of 1080p at 60 fps (a small text-like region
// redrawn each frame, a stereo and a mono AAC track) are encoded by the writer's own encoder with
// a fragment every 2 s, and its first four fragments are repeated, each copy's decode
// times moved on, until the movie is as long as asked. Before each timed finish the file
// is written back to disk except its last 30 s, as the kernel leaves a real recording at
// its stop.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/ffmpeg/MovieEncoder.hpp"
#include "platform/linux/ffmpeg/MovieFinish.hpp"
#include "platform/linux/ffmpeg/MovieRemux.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quillory::lnx::MovieEncoder;

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kCycleFragments = 4;  // of 2 s each
constexpr int kCycleSeconds = 8;

fs::path scratch() {
  return fs::temp_directory_path() / ("quillory-bench-finish-" + std::to_string(getpid()));
}

uint32_t be32(const char* p) {
  auto u = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t(u[0]) << 24) | (u[1] << 16) | (u[2] << 8) | u[3];
}
void putBe(char* p, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, v >>= 8) p[i] = char(v & 0xFF);
}

// 10 s of a 1080p recording, fragmented as the writer leaves it.
bool encodeSource(const fs::path& path) {
  quillory::lnx::MovieEncoderSettings s;
  s.width = kWidth;
  s.height = kHeight;
  s.preset = "ultrafast";
  s.audioTracks = {{2, 192000}, {1, 128000}};
  auto encoder = MovieEncoder::create(path.string(), s);
  if (!encoder) return false;
  auto& e = **encoder;
  std::vector<uint8_t> frame(size_t(kWidth) * kHeight * 4, 230);
  std::vector<float> audio(960 * 2);
  int64_t audioFrames = 0;
  for (int i = 0; i < 600; ++i) {
    auto t = std::chrono::nanoseconds(int64_t(i) * 1000000000 / 60);
    if (i > 0 && i % 120 == 0 && !e.cutFragment(t - 1ms)) return false;
    // A 240x100 block of "text" scrolls a line each frame: about the bit rate of a
    // recording of someone typing and scrolling in an editor (12 MB a minute with sound).
    for (int y = 300; y < 400; ++y)
      for (int x = 400; x < 640; ++x)
        frame[(size_t(y) * kWidth + x) * 4] = uint8_t(((x / 7) * (y + i) / 13) % 2 * 200);
    if (!e.appendVideo(frame.data(), kWidth, kHeight, kWidth * 4, t)) return false;
    for (; audioFrames * 1000000000 / 48000 < t.count(); audioFrames += 960) {
      for (int j = 0; j < 960; ++j) audio[2 * j] = audio[2 * j + 1] = float((audioFrames + j) % 97) / 400;
      for (size_t a = 0; a < 2; ++a)
        if (!e.appendAudio(a, audio.data(), 960, std::chrono::nanoseconds(audioFrames * 1000000000 / 48000)))
          return false;
    }
  }
  return bool(e.finish(10s));
}

struct TopBox {
  std::string type;
  uint64_t offset, size;
};

std::vector<TopBox> boxesOf(const std::string& bytes) {
  std::vector<TopBox> out;
  for (uint64_t at = 0; at + 8 <= bytes.size();) {
    uint64_t size = be32(&bytes[at]);
    if (size < 8 || at + size > bytes.size()) break;
    out.push_back({bytes.substr(at + 4, 4), at, size});
    at += size;
  }
  return out;
}

// Moves the decode time of every track fragment of `moof` on by `shift[track id]` and
// gives it sequence number `sequence`.
void renumber(std::string& moof, uint32_t sequence, const std::vector<uint64_t>& shift, bool measure,
              std::vector<uint64_t>& firstTimes) {
  for (uint64_t at = 8; at + 8 <= moof.size(); at += be32(&moof[at])) {
    std::string type = moof.substr(at + 4, 4);
    if (type == "mfhd") putBe(&moof[at + 12], sequence, 4);
    if (type != "traf") continue;
    uint32_t track = 0;
    for (uint64_t in = at + 8; in + 8 <= at + be32(&moof[at]); in += be32(&moof[in])) {
      std::string t = moof.substr(in + 4, 4);
      if (t == "tfhd") track = be32(&moof[in + 12]);
      if (t == "tfdt" && moof[in + 8] == 1) {
        uint64_t time = (uint64_t(be32(&moof[in + 12])) << 32) | be32(&moof[in + 16]);
        if (measure) firstTimes.at(track) = time;
        putBe(&moof[in + 12], time + shift.at(track), 8);
      }
    }
  }
}

// A fragmented recording of `minutes` from the source's first four fragments.
bool makeRecording(const fs::path& source, const fs::path& out, int minutes) {
  std::ifstream in(source, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  auto boxes = boxesOf(bytes);
  std::vector<std::pair<TopBox, TopBox>> fragments;  // header and samples
  std::string start;
  for (size_t i = 0; i < boxes.size(); ++i) {
    if (boxes[i].type == "moof" && i + 1 < boxes.size()) fragments.push_back({boxes[i], boxes[i + 1]});
    if (fragments.empty() && boxes[i].type != "moof") start += bytes.substr(boxes[i].offset, boxes[i].size);
  }
  if (fragments.size() <= kCycleFragments) return false;
  // How far one cycle moves each track on: the decode times of the fifth fragment.
  std::vector<uint64_t> none(4, 0), cycle(4, 0);
  auto fifth = bytes.substr(fragments[kCycleFragments].first.offset, fragments[kCycleFragments].first.size);
  renumber(fifth, 0, none, true, cycle);
  std::ofstream o(out, std::ios::binary | std::ios::trunc);
  o << start;
  int cycles = minutes * 60 / kCycleSeconds;
  for (int c = 0; c < cycles; ++c) {
    std::vector<uint64_t> shift(4);
    for (size_t t = 0; t < 4; ++t) shift[t] = cycle[t] * c;
    for (int f = 0; f < kCycleFragments; ++f) {
      auto moof = bytes.substr(fragments[f].first.offset, fragments[f].first.size);
      std::vector<uint64_t> unused(4);
      renumber(moof, uint32_t(c * kCycleFragments + f + 1), shift, false, unused);
      o << moof << bytes.substr(fragments[f].second.offset, fragments[f].second.size);
    }
  }
  return bool(o);
}

// A copy of the recording as it is at the stop: on disk, but for its last 30 s.
bool stoppedCopy(const fs::path& recording, const fs::path& copy, int minutes) {
  fs::remove(copy);
  fs::copy_file(recording, copy);
  int fd = open(copy.c_str(), O_RDWR);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  uint64_t size = fs::file_size(copy);
  uint64_t tail = size / (uint64_t(minutes) * 60) * 30;
  std::vector<char> bytes(tail);
  ok = ok && pread(fd, bytes.data(), tail, off_t(size - tail)) == ssize_t(tail) &&
       pwrite(fd, bytes.data(), tail, off_t(size - tail)) == ssize_t(tail);
  close(fd);
  return ok;
}

void finish(benchmark::State& state, bool inPlace) {
  av_log_set_level(AV_LOG_ERROR);
  int minutes = int(state.range(0));
  fs::create_directories(scratch());
  auto source = scratch() / "source.mov";
  if (!fs::exists(source) && !encodeSource(source)) {
    state.SkipWithError("Could not encode the source recording.");
    return;
  }
  auto recording = scratch() / ("recording-" + std::to_string(minutes) + ".mov");
  if (!fs::exists(recording) && !makeRecording(source, recording, minutes)) {
    state.SkipWithError("Could not make the recording.");
    return;
  }
  auto copy = scratch() / "finished.mov";
  for (auto _ : state) {
    if (!stoppedCopy(recording, copy, minutes)) {
      state.SkipWithError("Could not copy the recording.");
      return;
    }
    auto t0 = std::chrono::steady_clock::now();
    auto done = inPlace ? quillory::lnx::finishInPlace(copy.string())
                        : quillory::lnx::rewriteAsRegularMovie(copy.string());
    auto t1 = std::chrono::steady_clock::now();
    if (!done) {
      state.SkipWithError(done.error().message.c_str());
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.counters["file_MB"] = double(fs::file_size(recording)) / 1e6;
  fs::remove(copy);
}

void inPlace(benchmark::State& state) { finish(state, true); }
void rewrite(benchmark::State& state) { finish(state, false); }

BENCHMARK(inPlace)->Arg(1)->Arg(10)->Arg(60)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(rewrite)->Arg(1)->Arg(10)->Arg(60)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The scratch folder goes when the run ends.
struct Cleanup {
  ~Cleanup() {
    std::error_code ec;
    fs::remove_all(scratch(), ec);
  }
} cleanup;

}  // namespace
