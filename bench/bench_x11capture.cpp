// Cost of X11 screen capture at 1080p on a desktop of eleven windows: composing a whole
// frame and reading it back, a frame after a small change (typing), and a display stream
// left alone on an idle desktop (CPU seconds per second of this process and of the X
// server). Needs an X server; without one it runs itself inside scripts/virtual-session.
#include <X11/extensions/Xcomposite.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "VirtualSessionHook.hpp"
#include "integration/support/TestWindows.hpp"
#include "platform/linux/x11/CaptureScene.hpp"
#include "platform/linux/x11/X11ScreenCapture.hpp"

namespace {

using namespace quillory;
using namespace quillory::lnx;
using namespace std::chrono_literals;

// Eleven windows of other processes, the desktop the figures are about.
std::vector<std::unique_ptr<testing::Painter>>& desktop() {
  static std::vector<std::unique_ptr<testing::Painter>> painters;
  if (painters.empty())
    for (int i = 0; i < 11; ++i)
      painters.push_back(testing::spawnPainter({0x204080u + static_cast<unsigned>(i) * 0x101010u,
                                                "Window " + std::to_string(i), "QuilloryBench", 60 + i * 130,
                                                40 + i * 70, 640, 480}));
  return painters;
}

double cpuSecondsOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) stime = std::stod(field);
  }
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double selfCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The X server: the process listening on our display's socket.
pid_t xServerPid() {
  std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : ":0";
  std::string path =
      "/tmp/.X11-unix/X" + display.substr(display.find(':') + 1, display.find('.') - display.find(':') - 1);
  std::ifstream unix_("/proc/net/unix");
  std::string line, inode;
  while (std::getline(unix_, line))
    if (line.size() > path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0) {
      std::istringstream f(line);
      std::string col;
      for (int i = 0; i < 7 && f >> col; ++i) inode = col;
      break;
    }
  if (inode.empty()) return 0;
  std::string want = "socket:[" + inode + "]";
  DIR* proc = opendir("/proc");
  pid_t found = 0;
  while (dirent* e = proc ? readdir(proc) : nullptr) {
    pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = opendir(fdDir.c_str());
    while (dirent* fd = fds ? readdir(fds) : nullptr) {
      char target[256];
      ssize_t n = readlink((fdDir + "/" + fd->d_name).c_str(), target, sizeof target - 1);
      if (n > 0 && want == std::string(target, static_cast<std::size_t>(n))) found = pid;
    }
    if (fds) closedir(fds);
    if (found) break;
  }
  if (proc) closedir(proc);
  return found;
}

struct Bench {
  std::unique_ptr<X11Connection> conn;
  std::unique_ptr<Compositor> compositor;
  std::unique_ptr<ShmFramePool> pool;
  std::vector<Compositor::Layer> layers;
};

std::optional<Bench> setUp(benchmark::State& state) {
  desktop();
  auto conn = X11Connection::open();
  if (!conn) {
    state.SkipWithError("no X display");
    return std::nullopt;
  }
  Bench b;
  b.conn = std::move(*conn);
  XCompositeRedirectSubwindows(b.conn->display(), b.conn->root(), CompositeRedirectAutomatic);
  b.compositor = std::make_unique<Compositor>(*b.conn, 1920, 1080, 0xFF000000u);
  b.compositor->setMapping({0, 0, 1920, 1080}, {0, 0, 1920, 1080});
  b.pool = std::make_unique<ShmFramePool>(*b.conn, 1920, 1080, 8);
  for (const auto& t : listTopLevels(*b.conn))
    if (t.viewable) b.layers.push_back({t.window, t.rect, true});
  return b;
}

// Everything redrawn: what a moving or resized window costs.
void BM_FullComposeAndReadback1080p(benchmark::State& state) {
  auto b = setUp(state);
  if (!b) return;
  for (auto _ : state) {
    b->compositor->compose(b->layers, None, std::nullopt);
    for (auto& l : b->layers) l.pixmapStale = false;
    auto frame = b->pool->read(b->compositor->output(), {});
    benchmark::DoNotOptimize(frame);
  }
  state.counters["windows"] = static_cast<double>(b->layers.size());
  state.counters["drawn"] = b->compositor->drawnLayers();
}
BENCHMARK(BM_FullComposeAndReadback1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

// A window covering the whole screen in front of the others, all redrawn: what scrolling a
// maximised window costs (the windows behind it are not drawn at all).
void BM_FullScreenWindowComposeAndReadback1080p(benchmark::State& state) {
  desktop();
  auto front = testing::spawnPainter({0x808080u, "Front", "QuilloryBench", 0, 0, 1920, 1080});
  auto b = setUp(state);
  if (!b) return;
  for (auto _ : state) {
    b->compositor->compose(b->layers, None, std::nullopt);
    for (auto& l : b->layers) l.pixmapStale = false;
    auto frame = b->pool->read(b->compositor->output(), {});
    benchmark::DoNotOptimize(frame);
  }
  state.counters["windows"] = static_cast<double>(b->layers.size());
  state.counters["drawn"] = b->compositor->drawnLayers();
  if (!front) state.SkipWithError("the full-screen window did not come up");
}
BENCHMARK(BM_FullScreenWindowComposeAndReadback1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

// The read-back alone (MIT-SHM), the floor of every frame.
void BM_ReadbackOnly1080p(benchmark::State& state) {
  auto b = setUp(state);
  if (!b) return;
  b->compositor->compose(b->layers, None, std::nullopt);
  for (auto _ : state) {
    auto frame = b->pool->read(b->compositor->output(), {});
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(BM_ReadbackOnly1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

// The screen read directly, with a HUD-sized area (344 by 56) and a cursor-sized one
// composed again from the windows under them: a display frame without a compositing
// manager, whatever changed.
void BM_ScreenReadWithPatches1080p(benchmark::State& state) {
  auto b = setUp(state);
  if (!b) return;
  const std::vector<PixelRect> areas = {{788, 16, 344, 56}, {900, 500, 24, 24}};
  for (auto _ : state) {
    b->compositor->composeAreas(b->layers, areas, std::nullopt);
    for (auto& l : b->layers) l.pixmapStale = false;
    auto frame = b->pool->readScreen({0, 0, 1920, 1080}, b->compositor->output(), areas, {});
    benchmark::DoNotOptimize(frame);
  }
  if (!b->pool->canReadScreen()) state.SkipWithError("the screen's pixels cannot be read into the buffers");
}
BENCHMARK(BM_ScreenReadWithPatches1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 200 by 40 region redrawn (a line of typing), then the whole frame read back.
void BM_SmallChangeComposeAndReadback1080p(benchmark::State& state) {
  auto b = setUp(state);
  if (!b) return;
  XRectangle r{700, 500, 200, 40};
  XserverRegion dirty = XFixesCreateRegion(b->conn->display(), &r, 1);
  b->compositor->compose(b->layers, None, std::nullopt);
  for (auto& l : b->layers) l.pixmapStale = false;
  for (auto _ : state) {
    b->compositor->compose(b->layers, dirty, std::nullopt);
    auto frame = b->pool->read(b->compositor->output(), {});
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(BM_SmallChangeComposeAndReadback1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

// A display stream on a desktop where nothing moves, for 10 seconds.
void BM_IdleDisplayStream(benchmark::State& state) {
  desktop();
  pid_t server = xServerPid();
  for (auto _ : state) {
    ContentFilter filter = ContentFilter::excluding(ShareableDisplay{1, 1920, 1080, {0, 0, 1920, 1080}}, {});
    StreamConfiguration config;
    config.width = 1920;
    config.height = 1080;
    X11ScreenCapture capture;
    auto stream = capture.makeStream(filter, config, nullptr);
    if (!stream) {
      state.SkipWithError(stream.error().message.c_str());
      return;
    }
    auto queue = std::make_shared<ThreadSerialQueue>("dev.brevant.quillory.bench.frames");
    std::atomic<int> complete{0}, idle{0};
    (void)(*stream)->addScreenOutput(queue, [&](const VideoFrame& f) {
      (f.status == static_cast<std::int64_t>(FrameStatus::complete) ? complete : idle)++;
    });
    std::promise<void> started;
    (*stream)->startCapture([&](Result<void>) { started.set_value(); });
    started.get_future().wait();
    std::this_thread::sleep_for(1s);  // the first frame and the settling after it
    double self0 = selfCpuSeconds(), server0 = server ? cpuSecondsOf(server) : 0;
    int complete0 = complete, idle0 = idle;
    auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(10s);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["recorder_cpu_s_per_s"] = (selfCpuSeconds() - self0) / seconds;
    state.counters["xserver_cpu_s_per_s"] = server ? (cpuSecondsOf(server) - server0) / seconds : -1;
    state.counters["complete_fps"] = (complete - complete0) / seconds;
    state.counters["idle_fps"] = (idle - idle0) / seconds;
    std::promise<void> stopped;
    (*stream)->stopCapture([&](Result<void>) { stopped.set_value(); });
    stopped.get_future().wait();
    queue->sync([] {});
  }
}
BENCHMARK(BM_IdleDisplayStream)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
