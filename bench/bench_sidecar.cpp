// Encoding and decoding a long recording's sidecar: 100,000 clicks, each with its element
// and a five-node ancestor path (the most the recorder writes).
#include <benchmark/benchmark.h>

#include <string>

#include "sidecar/SidecarJson.hpp"

namespace {

using namespace quillory;

// Click ids come out as "evt-0001" upward, with more digits past 9,999. clickCount alternates
// between 1 and 2. Clicks are 36 ms apart, so 100,000 clicks end at 99,999 × 36 + 0.125 =
// 3599964.125 ms, inside the hour-long duration.
SidecarDocument manyClicks(int count) {
  SidecarDocument document{
      .recordingId = "5f0c2a8e-3b1d-4c6e-9a7f-0123456789ab",
      .createdAt = "2025-03-14T09:26:53.589Z",
      .timebase = {"2025-03-14T09:26:53.589Z"},
      .recorder = {.name = "Quillory", .version = "0.1.0", .os = "Debian GNU/Linux 12"},
      .displays = {{.displayId = 0, .bounds = {0, 0, 1920, 1080}, .scaleFactor = 1, .isPrimary = true}},
      .media =
          {.videoPath = "recording.mov", .durationMs = 3600000.0, .width = 1920, .height = 1080, .fps = 60},
  };
  std::vector<AXPathNode> path{{"AXApplication", "Text Editor"},
                               {"AXWindow", "notes.txt — Text Editor"},
                               {"AXSplitGroup"},
                               {"AXScrollArea"},
                               {"AXToolbar", "Formatting"}};
  document.events.reserve(count);
  for (int i = 0; i < count; ++i) {
    // Sixteen bytes hold "evt-" plus the six digits of 100000 and the terminator, with room to
    // spare.
    char id[16];
    std::snprintf(id, sizeof id, "evt-%04d", i + 1);
    document.events.push_back(ClickEvent{
        .id = id,
        .t = i * 36.0 + 0.125,
        .button = ClickEvent::Button::left,
        .clickCount = 1 + i % 2,
        .point = {412.5 + i % 1000, 318.25 + i % 700},
        .element = AXElement{.role = "AXButton",
                             .identifier = "bold-button",
                             .title = "Bold",
                             .label = "Make the selection bold",
                             .frame = GlobalRect{400.0 + i % 1000, 300.0 + i % 700, 28, 28},
                             .path = path},
    });
  }
  return document;
}

const SidecarDocument& document() {
  // Built on the first call and shared by the encode and decode benchmarks from then on.
  static const SidecarDocument doc = manyClicks(100'000);
  return doc;
}

void BM_EncodeSidecar(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = SidecarJson::encode(document());
    if (!text) state.SkipWithError(text.error().localizedDescription().c_str());
    // Holds the length of the latest encode, or 0 if that encode failed.
    bytes = text ? text->size() : 0;
    benchmark::DoNotOptimize(text);
  }
  // Throughput assumes every iteration produced the same length as the last one.
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_EncodeSidecar)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_DecodeSidecar(benchmark::State& state) {
  // Encoded once before the loop, so only decoding is timed.
  const std::string text = SidecarJson::encode(document()).value();
  for (auto _ : state) {
    auto decoded = SidecarJson::decode(text);
    if (!decoded) state.SkipWithError(decoded.error().localizedDescription().c_str());
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<int64_t>(text.size() * state.iterations()));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_DecodeSidecar)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
