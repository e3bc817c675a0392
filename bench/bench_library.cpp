// The editor's two listings: RecordingsLibrary::list() over 200 recording folders, each
// with a sidecar of 1,000 clicks (with their accessibility elements, as the recorder writes
// them), and CaptureSources::snapshot() on a desktop of 40 windows of other processes, with
// and without thumbnails. The snapshot needs an X server; without one the benchmark runs
// itself inside scripts/virtual-session.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "VirtualSessionHook.hpp"
#include "integration/support/TestWindows.hpp"
#include "library/CaptureSources.hpp"
#include "library/RecordingsLibrary.hpp"
#include "platform/linux/LinuxSystemInfo.hpp"
#include "platform/linux/image/LinuxImageCodec.hpp"
#include "platform/linux/x11/X11ShareableContent.hpp"
#include "platform/linux/x11/X11WindowImages.hpp"
#include "sidecar/SidecarJson.hpp"

namespace {

using namespace quillory;
namespace fs = std::filesystem;

// Builds a sidecar of `clicks` clicks spaced 600 ms apart, so 1,000 clicks end at 999 × 600 +
// 0.125 = 599400.125 ms, inside the 600,000 ms duration. The x offset wraps every 1,000 clicks and
// the y offset every 700. With `elements` false, each click has no element.
std::string sidecarOf(int clicks, bool elements) {
  SidecarDocument document{
      .recordingId = "5f0c2a8e-3b1d-4c6e-9a7f-0123456789ab",
      .createdAt = "2025-03-14T09:26:53.589Z",
      .timebase = {"2025-03-14T09:26:53.589Z"},
      .recorder = {.name = "Quillory", .version = "0.1.0", .os = "Debian GNU/Linux 12"},
      .displays = {{.displayId = 0, .bounds = {0, 0, 1920, 1080}, .scaleFactor = 1, .isPrimary = true}},
      .media =
          {.videoPath = "recording.mov", .durationMs = 600000.0, .width = 1920, .height = 1080, .fps = 60},
  };
  // One three-node ancestor path, copied into every element.
  std::vector<AXPathNode> path{
      {"AXApplication", "Text Editor"}, {"AXWindow", "notes.txt"}, {"AXToolbar", "Formatting"}};
  for (int i = 0; i < clicks; ++i)
    document.events.push_back(ClickEvent{
        .id = "evt-" + std::to_string(i + 1),
        .t = i * 600.0 + 0.125,
        .point = {412.5 + i % 1000, 318.25 + i % 700},
        .element =
            elements ? std::optional<AXElement>(AXElement{.role = "AXButton",
                                                          .title = "Bold",
                                                          .frame = GlobalRect{400.0 + i % 1000, 300, 28, 28},
                                                          .path = path})
                     : std::nullopt,
    });
  return *SidecarJson::encode(document);
}

// 200 folders: a finished movie's top-level atoms (ftyp, free, a 1 MB mdat, moov) and the sidecar.
fs::path benchRoot() {
  // The process id in the name keeps runs that overlap from sharing or deleting each other's
  // folders.
  return fs::temp_directory_path() / ("quillory-bench-library-" + std::to_string(getpid()));
}

fs::path recordings(bool elements) {
  // Each variant is written to disk once per process and then reused by every later call with the
  // same flag.
  static std::map<bool, fs::path> made;
  if (made.contains(elements)) return made[elements];
  fs::path r = benchRoot() / (elements ? "with-elements" : "plain");
  {
    const std::string sidecar = sidecarOf(1000, elements);
    // The ftyp box declares 0x14 = 20 bytes, and the free box 8 bytes, which gives 28 bytes in
    // all.
    std::string movie(
        "\0\0\0\x14"
        "ftypqt  \0\0\0\0qt  "
        "\0\0\0\x08"
        "free",
        28);
    // The header's size 0x00100008 is 1,048,584: its own 8 bytes plus the 0x100000-byte (1 MiB)
    // zero payload that follows.
    movie += std::string(
                 "\0\x10\0\x08"
                 "mdat",
                 8) +
             std::string(0x100000, '\0');
    // A moov box of 16 bytes: an 8-byte header and 8 zero bytes.
    movie += std::string(
                 "\0\0\0\x10"
                 "moov",
                 8) +
             std::string(8, '\0');
    // Folders "Recording 1000" to "Recording 1199", each holding identical movie and sidecar
    // bytes.
    for (int i = 0; i < 200; ++i) {
      fs::path folder = r / ("Recording " + std::to_string(1000 + i));
      fs::create_directories(folder);
      std::ofstream(folder / "recording.mov", std::ios::binary) << movie;
      std::ofstream(folder / "recording.sidecar.json", std::ios::binary) << sidecar;
    }
    // `made` is still empty only while the first variant is being built, so the cleanup is
    // registered once. It removes the whole root, which holds both variants.
    if (made.empty()) std::atexit([] { fs::remove_all(benchRoot()); });
  }
  return made[elements] = r;
}

// Argument 1: every click carries its accessibility element and a three-node path (about
// 700 bytes an event); 0: bare clicks (about 150 bytes).
void BM_ListRecordings200(benchmark::State& state) {
  // Any nonzero argument selects the variant whose clicks carry elements.
  const auto root = recordings(state.range(0) != 0);
  for (auto _ : state) {
    auto list = RecordingsLibrary::list(root);
    // The check requires all 200 folders to be listed and the first entry to report an eventCount.
    if (!list || list->size() != 200 || !(*list)[0].eventCount) state.SkipWithError("the listing went wrong");
    benchmark::DoNotOptimize(list);
  }
  // Every folder holds the same sidecar, so the first folder's size stands for all of them.
  state.counters["sidecar_kB"] =
      static_cast<double>(fs::file_size(root / "Recording 1000" / "recording.sidecar.json")) / 1e3;
}
BENCHMARK(BM_ListRecordings200)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Forty 640x400 windows of other processes, cascaded so most are partly covered.
std::vector<std::unique_ptr<testing::Painter>>& desktop() {
  // Static, so the 40 windows are spawned once and stay open for both snapshot benchmarks. Window
  // i sits in column i % 10 and row i / 10. For example, i = 13 sits at x = 20 + 3 × 120 = 380 and
  // y = 20 + 200 + 3 × 12 = 256. At 640 wide with a 120 step, neighbours overlap. Eight window
  // class names are shared among the 40 windows.
  static std::vector<std::unique_ptr<testing::Painter>> painters;
  if (painters.empty())
    for (int i = 0; i < 40; ++i)
      painters.push_back(
          testing::spawnPainter({0x204080u + static_cast<unsigned>(i) * 0x030303u,
                                 "Window " + std::to_string(i), "QuilloryBench" + std::to_string(i % 8),
                                 20 + (i % 10) * 120, 20 + (i / 10) * 200 + (i % 10) * 12, 640, 400}));
  return painters;
}

void snapshotCase(benchmark::State& state, bool thumbnails) {
  // Called only so the windows exist before the first snapshot is taken.
  desktop();
  CaptureSources::Dependencies sources;
  sources.shareableContent = std::make_shared<lnx::X11ShareableContent>();
  sources.systemInfo = std::make_shared<lnx::LinuxSystemInfo>();
  sources.imageCodec = std::make_shared<lnx::LinuxImageCodec>();
  // The window images use the same codec instance as `imageCodec`.
  sources.windowImages = std::make_shared<lnx::X11WindowImages>(sources.imageCodec);
  std::size_t windows = 0, withThumbnail = 0, bytes = 0;
  for (auto _ : state) {
    // The snapshot answers through a callback. The promise makes each iteration wait for that
    // answer, so the timing covers the whole snapshot.
    std::promise<Result<nlohmann::json>> answer;
    auto future = answer.get_future();
    CaptureSources::snapshot(
        sources, [&](Result<nlohmann::json> r) { answer.set_value(std::move(r)); }, thumbnails);
    auto doc = future.get();
    if (!doc) {
      state.SkipWithError(doc.error().localizedDescription().c_str());
      // Stops the loop, so the counters keep the values from the last successful iteration.
      break;
    }
    windows = (*doc)["windows"].size();
    // Reset in each iteration, so the count describes only the latest snapshot.
    withThumbnail = 0;
    for (const auto& w : (*doc)["windows"]) withThumbnail += w.contains("thumbnail") ? 1 : 0;
    bytes = doc->dump().size();
  }
  state.counters["windows"] = static_cast<double>(windows);
  state.counters["thumbnails"] = static_cast<double>(withThumbnail);
  state.counters["json_kB"] = static_cast<double>(bytes) / 1e3;
}

void BM_Snapshot40Windows(benchmark::State& state) { snapshotCase(state, true); }
void BM_Snapshot40WindowsNoThumbnails(benchmark::State& state) { snapshotCase(state, false); }
BENCHMARK(BM_Snapshot40Windows)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Snapshot40WindowsNoThumbnails)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
