// Latency of one accessibility lookup, the work the event collector queues for every click:
// over a GTK 3 window of a few hundred widgets (our test application), the element at a
// point (X stacking, the owning process, AT-SPI descent) and the whole description the
// inspector builds from it. Needs an X server and the accessibility bus; without a
// display it runs itself inside scripts/virtual-session.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "events/AXHitTest.hpp"
#include "events/AXInspector.hpp"
#include "platform/linux/atspi/AtspiAccessibility.hpp"
#include "support/ProcessTree.hpp"

namespace {

using namespace quillory;
using namespace std::chrono_literals;

constexpr int kWidgets = 300;

struct Target {
  double x, y;
};

// The test application with its widgets, and the centre of each.
struct Window {
  std::unique_ptr<testing::SpawnedProcess> app;
  std::vector<Target> targets;
};

Window& window() {
  static Window w = [] {
    Window out;
    out.app = std::make_unique<testing::SpawnedProcess>(std::vector<std::string>{
        QUILLORY_GTK_TESTAPP, "--at", "0", "0", "--widgets", std::to_string(kWidgets)});
    out.app->waitForLine("ready", 60s);
    std::istringstream lines(out.app->output());
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      std::string kind, name;
      double x, y, w, h;
      if (words >> kind >> name >> x >> y >> w >> h && kind == "widget")
        out.targets.push_back({x + w / 2, y + h / 2});
    }
    return out;
  }();
  return w;
}

// Runs `lookup` at each target in a shuffled order, timing each call on its own, and
// reports the median, 95th percentile and maximum in milliseconds.
template <class F>
void measure(benchmark::State& state, F lookup) {
  auto& targets = window().targets;
  if (targets.size() < kWidgets) {
    state.SkipWithError("the test application did not report its widgets");
    return;
  }
  std::vector<double> ms;
  std::mt19937 rng(7);
  std::size_t found = 0;
  for (auto _ : state) {
    std::shuffle(targets.begin(), targets.end(), rng);
    for (const auto& t : targets) {
      auto begin = std::chrono::steady_clock::now();
      found += lookup(t) ? 1 : 0;
      ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
    }
  }
  std::sort(ms.begin(), ms.end());
  state.counters["lookups"] = static_cast<double>(ms.size());
  state.counters["found"] = static_cast<double>(found);
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
  state.counters["max_ms"] = ms.back();
}

lnx::AtspiAccessibility& accessibility() {
  static lnx::AtspiAccessibility ax;
  return ax;
}

void BM_ElementAtPosition(benchmark::State& state) {
  measure(state, [](const Target& t) {
    auto hit = AXHitTest::elementAt(accessibility(), Point{t.x, t.y});
    return hit && hit->element;
  });
}

void BM_InspectorElementAt(benchmark::State& state) {
  measure(state, [](const Target& t) {
    return AXInspector::elementAt(accessibility(), Point{t.x, t.y}).has_value();
  });
}

BENCHMARK(BM_ElementAtPosition)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InspectorElementAt)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// One application of each toolkit, started after accessibility was switched on, and the
// inspector's whole answer at one of its buttons, asked again and again: the cost of a
// lookup inside a running process of that toolkit (the tree already built).
struct ToolkitApp {
  const char* name;
  std::string commandLine;  // run by /bin/sh, output discarded
  Target button;
};

const std::string page = "file://" QUILLORY_SOURCE_DIR "/tests/integration/fixtures/controls-page.html";
const ToolkitApp toolkitApps[] = {
    {"GTK 3", std::string(QUILLORY_GTK_TESTAPP) + " --at 0 0 --button 'Send Report'", {0, 0}},
    // GTK 4 takes no position: moved to the top-left once it shows.
    {"GTK 4",
     "/usr/bin/python3 " QUILLORY_SOURCE_DIR "/tests/integration/apps/gtk4-testapp.py & "
     "xdotool search --sync --name 'Quillory GTK 4 Test' windowmove 0 0; wait",
     {0, 0}},
    {"Qt 5",
     "/usr/bin/python3 " QUILLORY_SOURCE_DIR "/tests/integration/apps/qt-testapp.py --at 0 0",
     {0, 0}},
    {"Firefox", "HOME=$(mktemp -d) firefox-esr --no-remote --kiosk " + page, {220, 130}},
    {"Chromium",
     "chromium --no-sandbox --no-first-run --disable-gpu --user-data-dir=$(mktemp -d) "
     "--force-renderer-accessibility --kiosk " +
         page,
     {220, 130}},
};

// The first element the inspector names with a button role near the window's top-left
// (the test applications put their button there) or at the page's button.
std::optional<Target> findButton(const ToolkitApp& app) {
  if (app.button.x > 0) return app.button;
  for (int y = 10; y < 200; y += 8)
    for (int x = 10; x < 300; x += 16) {
      auto e = AXInspector::elementAt(accessibility(), Point{double(x), double(y)});
      if (e && e->role == "AXButton") return Target{double(x), double(y)};
    }
  return std::nullopt;
}

void BM_ToolkitLookup(benchmark::State& state) {
  const auto& app = toolkitApps[state.range(0)];
  state.SetLabel(app.name);
  accessibility().switchOn();
  // Without a display of its own the application dies with the session's X server.
  testing::SpawnedProcess process({"/bin/sh", "-c", "{ " + app.commandLine + "; } >/dev/null 2>&1"});
  std::optional<Target> button;
  testing::waitUntil(
      [&] {
        button = findButton(app);
        return button &&
               AXInspector::elementAt(accessibility(), Point{button->x, button->y})->role == "AXButton";
      },
      90s);
  if (!button) {
    state.SkipWithError("the application's button never answered");
    return;
  }
  std::vector<double> ms;
  for (auto _ : state)
    for (int i = 0; i < 50; ++i) {
      auto begin = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(AXInspector::elementAt(accessibility(), Point{button->x, button->y}));
      ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
    }
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
}

BENCHMARK(BM_ToolkitLookup)->DenseRange(0, 4)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) {
    // No X server: run again inside a private virtual session.
    std::string script = std::string(QUILLORY_SOURCE_DIR) + "/scripts/virtual-session";
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 70;
    self[n] = '\0';
    std::vector<char*> args{script.data(), const_cast<char*>("--"), self};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(script.c_str(), args.data());
    return 70;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  window().app.reset();
  return 0;
}
