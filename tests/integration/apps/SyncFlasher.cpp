// quillory-sync-flasher: shows a black window and, at instants it chooses, paints it white
// and starts a short tone on every given PulseAudio sink at that same instant, so that a
// recording of the screen and the sound can be checked for how far the sound lies from
// the picture.
//
//   quillory-sync-flasher [--sink NAME]... [--events N] [--seconds-apart S]
//
// Prints "window X Y W H" (the client area in root coordinates) once the window shows,
// "ready" once the sound runs, one "flash T" (seconds on the monotonic clock) per event,
// then "done". Every instant comes from CLOCK_MONOTONIC: each sink's stream tells how long
// until what was written last is played, which places the tone's first sample on that
// clock, and the painter sleeps on the same clock until then.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <time.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr int kChunk = kRate / 200;  // 5 ms a write
constexpr double kToneSeconds = 0.1, kFlashSeconds = 0.1, kToneHz = 1000;

double monotonic() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

void sleepUntil(double t) {
  timespec ts{static_cast<time_t>(t), static_cast<long>((t - std::floor(t)) * 1e9)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
  }
}

// Plays silence on one sink, with a tone starting at each event instant.
class ToneStream {
 public:
  ToneStream(const std::string& sink, const std::vector<double>& events) : events_(events) {
    pa_sample_spec format{PA_SAMPLE_FLOAT32LE, kRate, 1};
    // A short buffer: what is written plays soon, and the latency the server reports is
    // what the tone waits.
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(kChunk * 6 * sizeof(float));
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(kChunk * sizeof(float));
    attr.fragsize = static_cast<uint32_t>(-1);
    int error = 0;
    pa_ = pa_simple_new(nullptr, "quillory-sync-flasher", PA_STREAM_PLAYBACK, sink.c_str(), "tones", &format,
                        nullptr, &attr, &error);
    if (!pa_) std::fprintf(stderr, "cannot play on %s: %s\n", sink.c_str(), pa_strerror(error));
  }
  ~ToneStream() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (pa_) pa_simple_free(pa_);
  }
  bool ok() const { return pa_ != nullptr; }
  void start() {
    thread_ = std::thread([this] { run(); });
  }

 private:
  void run() {
    std::vector<long long> toneStart(events_.size(), -1);
    long long written = 0;  // samples handed to the server so far
    std::vector<float> chunk(kChunk);
    while (!stop_) {
      int error = 0;
      pa_usec_t latency = pa_simple_get_latency(pa_, &error);
      // The next sample written plays at `playsAt`.
      const double playsAt = monotonic() + latency / 1e6;
      for (std::size_t e = 0; e < events_.size(); ++e)
        if (toneStart[e] < 0 && events_[e] - playsAt < 2.0 * kChunk / kRate)
          toneStart[e] = written + std::max(0LL, std::llround((events_[e] - playsAt) * kRate));
      for (int i = 0; i < kChunk; ++i) {
        float v = 0;
        for (long long s : toneStart) {
          long long k = written + i - s;
          if (s >= 0 && k >= 0 && k < kToneSeconds * kRate)
            v = 0.5f * static_cast<float>(std::sin(2 * M_PI * kToneHz * k / kRate));
        }
        chunk[i] = v;
      }
      if (pa_simple_write(pa_, chunk.data(), chunk.size() * sizeof(float), &error) < 0) return;
      written += kChunk;
    }
  }

  pa_simple* pa_ = nullptr;
  std::vector<double> events_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> sinks;
  int count = 25;
  double apart = 1.5;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--sink")
      sinks.push_back(argv[i + 1]);
    else if (a == "--events")
      count = std::atoi(argv[i + 1]);
    else if (a == "--seconds-apart")
      apart = std::atof(argv[i + 1]);
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return 2;
  const int x = 100, y = 100, w = 400, h = 300;
  Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), x, y, w, h, 0, 0, 0x000000);
  XSizeHints hints{};
  hints.flags = USPosition | USSize;
  hints.x = x, hints.y = y, hints.width = w, hints.height = h;
  XSetWMNormalHints(dpy, win, &hints);
  XStoreName(dpy, win, "Sync Flasher");
  XSelectInput(dpy, win, ExposureMask);
  XMapWindow(dpy, win);
  for (XEvent ev;;) {
    XNextEvent(dpy, &ev);
    if (ev.type == Expose) break;
  }
  GC gc = XCreateGC(dpy, win, 0, nullptr);
  auto fill = [&](unsigned long rgb) {
    XSetForeground(dpy, gc, rgb);
    XFillRectangle(dpy, win, gc, 0, 0, w, h);
    XSync(dpy, False);
  };
  fill(0x000000);
  int rx = 0, ry = 0;
  Window child = 0;
  XTranslateCoordinates(dpy, win, DefaultRootWindow(dpy), 0, 0, &rx, &ry, &child);
  std::printf("window %d %d %d %d\n", rx, ry, w, h);
  std::fflush(stdout);

  // Instants a little off a regular beat, so that flashes fall on every phase of a
  // recorder's frame grid.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> wobble(0, 0.3);
  const double first = monotonic() + 3.0;
  std::vector<double> events;
  for (int i = 0; i < count; ++i) events.push_back(first + i * apart + wobble(random));
  std::vector<std::unique_ptr<ToneStream>> streams;
  for (const auto& sink : sinks) {
    streams.push_back(std::make_unique<ToneStream>(sink, events));
    if (!streams.back()->ok()) return 3;
  }
  for (auto& s : streams) s->start();
  std::printf("ready\n");
  std::fflush(stdout);
  for (double t : events) {
    sleepUntil(t);
    fill(0xFFFFFF);
    std::printf("flash %.6f\n", t);
    std::fflush(stdout);
    sleepUntil(t + kFlashSeconds);
    fill(0x000000);
  }
  sleepUntil(events.empty() ? monotonic() : events.back() + 1.0);
  std::printf("done\n");
  std::fflush(stdout);
  streams.clear();
  XCloseDisplay(dpy);
  return 0;
}
