// The sidecar of a finished movie: probed values, the display, and events on the timeline.
#include <gtest/gtest.h>

#include <regex>

#include "capture/CaptureSidecar.hpp"
#include "fakes/FakeCapture.hpp"

namespace quillory {
namespace {

using namespace std::chrono_literals;
using Entry = EventCollector::Entry;
using Collected = EventCollector::Collected;

// The inputs give the movie path, display 5 with its frame, scale 2.0, the wall-clock origin,
// system audio on, microphone off and no capture rectangle. The tests read these back from the
// document.
class SidecarAssembly : public ::testing::Test {
 protected:
  fakes::FakeMediaProbe probe;
  fakes::FakeSystemInfo system;
  WallTime origin{std::chrono::milliseconds(1741944413589)};  // 2025-03-14T09:26:53.589Z
  capture::SidecarInputs inputs{
      "/tmp/x/recording.mov", {5, 1512, 982, {0, 0, 1512, 982}}, 2.0, origin, true, false, std::nullopt};

  // On failure it returns an empty document after the failed expectation, so later checks in the
  // test can still run.
  SidecarDocument build(const std::vector<Entry>& entries = {}) {
    auto doc = capture::buildSidecar(probe, system, inputs, entries);
    EXPECT_TRUE(doc) << doc.error().localizedDescription();
    return doc ? *doc : SidecarDocument{};
  }
  // Makes a left single click at an offset from the origin. Its x value serves as a tag to tell
  // events apart after sorting.
  Entry click(std::chrono::milliseconds after, double x) {
    return {origin + after, Collected::click(ClickEvent::Button::left, 1, {x, 0}, std::nullopt)};
  }
};

// With a 4 s movie, events keep only times from 0 to 4000 ms, so the ones at -1 ms and 5000 ms are
// dropped. A and B share 3000 ms and keep their input order because the sort is stable. Ids are
// assigned after filtering, so they run 0001 to 0004 without gaps.
TEST_F(SidecarAssembly, SortsStablyKeepsTheMoviesSpanAndNumbersWhatItKeeps) {
  probe.durationSeconds = 4.0;
  auto doc = build({click(5000ms, 5), click(3000ms, 1) /* A */, click(3000ms, 2) /* B */, click(-1ms, 9),
                    click(0ms, 0), click(4000ms, 4)});
  ASSERT_EQ(doc.events.size(), 4u);
  // t is milliseconds after the origin.
  auto expect = [&](std::size_t i, const char* id, double t, double x) {
    auto* c = doc.events[i].as<ClickEvent>();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->id, id);
    EXPECT_EQ(c->t, t);
    EXPECT_EQ(c->point.x, x);
  };
  expect(0, "evt-0001", 0, 0);  // exactly at the first frame stays
  expect(1, "evt-0002", 3000, 1);
  expect(2, "evt-0003", 3000, 2);
  expect(3, "evt-0004", 4000, 4);  // exactly at the end stays
}

// Each collected kind becomes its own event type with an id and a time in milliseconds. The right
// double click carries its accessibility element and leaves the inaccessible app and window empty,
// while the last click passes its app and window through unchanged.
TEST_F(SidecarAssembly, BuildsEachKindOfEvent) {
  AXElement button{.role = "AXButton", .title = "Save"};
  AppRef editor{"org.example.Editor", "Editor", 200};
  AXElement terminal{.role = "AXWindow", .title = "Terminal"};
  AppRef withoutAccessibility{"xterm", "XTerm", 300};
  WindowRef terminalWindow{0x2a00007, "Terminal", {40, 50, 400, 300}, withoutAccessibility};
  auto doc = build({
      {origin + 10ms, Collected::click(ClickEvent::Button::right, 2, {10, 20}, button)},
      {origin + 20ms, Collected::scroll({30, 40}, 0.5, -3)},
      {origin + 30ms, Collected::appSwitch(std::nullopt, editor)},
      {origin + 40ms,
       {Collected::Click{
           ClickEvent::Button::left, 1, {50, 60}, terminal, withoutAccessibility, terminalWindow}}},
  });
  ASSERT_EQ(doc.events.size(), 4u);
  EXPECT_EQ(*doc.events[0].as<ClickEvent>(),
            (ClickEvent{
                "evt-0001", 10, ClickEvent::Button::right, 2, {10, 20}, std::nullopt, button, std::nullopt}));
  EXPECT_EQ(doc.events[3].as<ClickEvent>()->inaccessibleApp, withoutAccessibility);
  EXPECT_EQ(doc.events[3].as<ClickEvent>()->window, terminalWindow);
  EXPECT_EQ(*doc.events[1].as<ScrollEvent>(),
            (ScrollEvent{"evt-0002", 20, {30, 40}, 0.5, -3, ScrollEvent::Phase::began, std::nullopt}));
  EXPECT_EQ(*doc.events[2].as<AppSwitchEvent>(), (AppSwitchEvent{"evt-0003", 30, std::nullopt, editor}));
}

// Ids are padded to four digits but never cut, so the ten-thousandth is "evt-10000". The 100 s
// duration keeps every event from 0 to 9999 ms.
TEST_F(SidecarAssembly, TenThousandthEventHasFiveDigits) {
  probe.durationSeconds = 100;
  std::vector<Entry> entries;
  for (int i = 0; i < 10000; ++i) entries.push_back(click(std::chrono::milliseconds(i), 0));
  auto doc = build(entries);
  ASSERT_EQ(doc.events.size(), 10000u);
  EXPECT_EQ(doc.events[9998].id(), "evt-9999");
  EXPECT_EQ(doc.events[9999].id(), "evt-10000");
}

// Width and height are truncated, so 1280.9 gives 1280. With no video track, the size is the
// display's size times the scale, 1512×982 at 2 giving 3024×1964. A zero rate falls back to 60
// fps, and 2.5015 s becomes 2501.5 ms.
TEST_F(SidecarAssembly, MediaValuesComeFromTheMovieWithFallbacks) {
  struct Case {
    const char* name;
    std::vector<VideoTrackInfo> tracks;
    std::int64_t width, height;
    double fps;
  };
  const std::vector<Case> cases{
      {"no video track", {}, 3024, 1964, 60},
      {"track without a rate", {{1280.9, 720.2, 0}}, 1280, 720, 60},
      {"track at 30", {{1600, 800, 30}}, 1600, 800, 30},
      {"fractional rate widened", {{1600, 800, 29.97f}}, 1600, 800, static_cast<double>(29.97f)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    probe.tracks = c.tracks;
    probe.durationSeconds = 2.5015;
    auto doc = build();
    EXPECT_EQ(doc.media.width, c.width);
    EXPECT_EQ(doc.media.height, c.height);
    EXPECT_EQ(doc.media.fps, c.fps);
    EXPECT_DOUBLE_EQ(doc.media.durationMs, 2501.5);
  }
}

TEST_F(SidecarAssembly, DescribesRecordingMachineAndDisplay) {
  auto doc = build();
  EXPECT_EQ(doc.schemaVersion, "0.0.0");
  // The id must have the version 4 UUID layout, and the next line checks that two builds get
  // different ids.
  EXPECT_TRUE(std::regex_match(
      doc.recordingId, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << doc.recordingId;
  EXPECT_NE(doc.recordingId, build().recordingId);
  // createdAt and timebase.startedAt both come from the origin in the inputs.
  EXPECT_EQ(doc.createdAt, "2025-03-14T09:26:53.589Z");
  EXPECT_EQ(doc.timebase.startedAt, doc.createdAt);
  EXPECT_EQ(doc.timebase.unit, "ms");
  EXPECT_EQ(doc.recorder,
            (RecorderInfo{"Quillory Recorder", "1.2.3", "Debian GNU/Linux 12", "Virtual Machine"}));
  EXPECT_EQ(doc.displays, (std::vector{DisplayInfo{5, {0, 0, 1512, 982}, 2.0, true}}));
  EXPECT_EQ(doc.media.videoPath, "recording.mov");
  EXPECT_TRUE(doc.media.hasSystemAudio);
  EXPECT_FALSE(doc.media.hasMicrophone);
  EXPECT_EQ(doc.media.captureRect, std::nullopt);
  EXPECT_EQ(doc.redaction, std::nullopt);

  // Without a system version the recorder version becomes "0.0.0", and without a model the device
  // model stays empty. A capture rectangle in the inputs is copied to the media as given.
  system.version.reset();
  system.model.reset();
  inputs.captureRect = GlobalRect{100, 100, 800, 400};
  auto bare = build();
  EXPECT_EQ(bare.recorder.version, "0.0.0");
  EXPECT_EQ(bare.recorder.deviceModel, std::nullopt);
  EXPECT_EQ(bare.media.captureRect, (GlobalRect{100, 100, 800, 400}));
}

// Only whole milliseconds are kept. The origin's 589 ms plus 411 ms carries into the next second,
// and adding 999 µs still shows .589 because the value is truncated, not rounded.
TEST_F(SidecarAssembly, TimesAreUtcWithThreeFractionalDigits) {
  EXPECT_EQ(capture::iso8601(origin + 411ms), "2025-03-14T09:26:54.000Z");
  EXPECT_EQ(capture::iso8601(origin + 999us), "2025-03-14T09:26:53.589Z");
  EXPECT_EQ(capture::iso8601(WallTime{}), "1970-01-01T00:00:00.000Z");
}

// Without known values, the probe's error is returned as it stands.
TEST_F(SidecarAssembly, ProbeFailureEndsTheAssembly) {
  probe.failure = Error("Invalid data found when processing input");
  auto doc = capture::buildSidecar(probe, system, inputs, {});
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().localizedDescription(), "Invalid data found when processing input");
}

// When the probe fails, the known 1.25 s, 1280×720 describe the movie and the frame rate falls
// back to 60. The 1250 ms end drops the click at 1300 ms. Once the probe succeeds, its 2.0 s wins.
TEST_F(SidecarAssembly, KnownValuesStandInForAMovieThatDoesNotReadBack) {
  probe.failure = Error("Invalid data found when processing input");
  inputs.known = capture::SidecarInputs::KnownMedia{1.25, 1280, 720};
  auto doc = build({click(1000ms, 1), click(1300ms, 2)});
  EXPECT_EQ(doc.media.durationMs, 1250.0);
  EXPECT_EQ(doc.media.width, 1280);
  EXPECT_EQ(doc.media.height, 720);
  EXPECT_EQ(doc.media.fps, 60.0);
  ASSERT_EQ(doc.events.size(), 1u);  // the movie's end is the known one
  EXPECT_EQ(doc.events[0].as<ClickEvent>()->point.x, 1);
  // A movie that reads back is described as it is, whatever else is known.
  probe.failure.reset();
  probe.durationSeconds = 2.0;
  EXPECT_EQ(build().media.durationMs, 2000.0);
}

}  // namespace
}  // namespace quillory
