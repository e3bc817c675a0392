// The sidecar of a finished recording: what the movie really holds, where it was recorded,
// and the collected events on the movie's timeline.
#include "capture/CaptureSidecar.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <random>

#include "capture/CaptureEngine.hpp"

namespace quillory::capture {

std::string iso8601(WallTime t) {
  auto ms = std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
  // Floor division keeps millis in 0...999 for times before the epoch. For example, ms = -1 gives
  // seconds = (-1 - 999) / 1000 = -1 and millis = 999, which prints 1969-12-31T23:59:59.999Z.
  std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  int millis = static_cast<int>(ms - static_cast<std::int64_t>(seconds) * 1000);
  std::tm utc{};
  // The fields come out in UTC: tm_year counts from 1900 and tm_mon from zero, which the format
  // below adjusts.
  gmtime_r(&seconds, &utc);
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
  return text;
}

std::string newRecordingID() {
  // One generator per thread, seeded once, so concurrent calls share no state and need no lock.
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::uint64_t hi = random(), lo = random();
  // Bits 12–15 of hi form the first digit of the third group, which is forced to 4.
  hi = (hi & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;  // version 4
  // The top two bits of lo are forced to binary 10, so the fourth group starts with 8, 9, a or b.
  lo = (lo & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;  // RFC 4122 variant
  char text[40];
  // hi fills the 8-, 4- and 4-digit groups (32/16/16 bits), and lo fills the last 4- and 12-digit
  // groups (16/48 bits).
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(hi >> 32),
                static_cast<unsigned>((hi >> 16) & 0xFFFF), static_cast<unsigned>(hi & 0xFFFF),
                static_cast<unsigned>(lo >> 48), static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFull));
  return text;
}

namespace {

SidecarEvent makeEvent(const EventCollector::Collected& collected, std::string id, double t) {
  if (auto c = collected.asClick())
    return ClickEvent{.id = std::move(id),
                      .t = t,
                      .button = c->button,
                      .clickCount = c->clickCount,
                      .point = c->point,
                      .element = c->element,
                      .window = c->window,
                      .inaccessibleApp = c->inaccessibleApp};
  if (auto s = collected.asScroll())
    return ScrollEvent{std::move(id), t, s->point, s->deltaX, s->deltaY, ScrollEvent::Phase::began,
                       std::nullopt};
  // Any entry that is neither a click nor a scroll is read as an app switch.
  const auto& a = *collected.asAppSwitch();
  return AppSwitchEvent{std::move(id), t, a.from, a.to};
}

}  // namespace

Result<SidecarDocument> buildSidecar(MediaProbe& probe, const SystemInfo& system, const SidecarInputs& in,
                                     const std::vector<EventCollector::Entry>& entries) {
  // What the movie really holds.
  auto duration = probe.loadDuration(in.movieURL);
  auto tracks = probe.loadVideoTracks(in.movieURL);
  // The known values replace both probe results together, and only when one of them failed. The
  // single track has frame rate 0, so fps stays at 60.
  if (in.known && (!duration || !tracks)) {
    duration = in.known->durationSeconds;
    tracks = std::vector<VideoTrackInfo>{
        {static_cast<double>(in.known->width), static_cast<double>(in.known->height), 0}};
  }
  // Without known media, the duration's error wins when both probes fail.
  if (!duration) return std::unexpected(duration.error());
  if (!tracks) return std::unexpected(tracks.error());
  const double durationMs = *duration * 1000;
  // Display points times scale, used only when the movie has no video track. For example, 1440×900
  // at 2.0 gives 2880×1800.
  std::int64_t width = static_cast<std::int64_t>(in.display.width * in.displayScale);
  std::int64_t height = static_cast<std::int64_t>(in.display.height * in.displayScale);
  double fps = 60;
  if (!tracks->empty()) {
    const auto& track = tracks->front();
    width = static_cast<std::int64_t>(track.naturalWidth);
    height = static_cast<std::int64_t>(track.naturalHeight);
    if (track.nominalFrameRate > 0) fps = static_cast<double>(track.nominalFrameRate);
  }

  // Events on the movie's timeline; the collector starts before the stream, so entries
  // before the first frame (and after the end) are left out without using up a number.
  std::vector<const EventCollector::Entry*> sorted;
  sorted.reserve(entries.size());
  for (const auto& e : entries) sorted.push_back(&e);
  // A stable sort keeps the collection order of entries with equal dates.
  std::stable_sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->date < b->date; });
  std::vector<SidecarEvent> events;
  for (const auto* entry : sorted) {
    double t = std::chrono::duration<double>(entry->date - in.firstFrameDate).count() * 1000;
    // Skipped entries take no number, so ids stay contiguous: the third kept entry becomes
    // evt-0003, whatever was dropped before it.
    if (t < 0 || t > durationMs) continue;
    char id[32];
    std::snprintf(id, sizeof id, "evt-%04zu", events.size() + 1);
    events.push_back(makeEvent(entry->event, id, t));
  }

  SidecarDocument doc;
  // A fresh random id on each build, so building twice gives two different ids.
  doc.recordingId = newRecordingID();
  doc.createdAt = iso8601(in.firstFrameDate);
  doc.timebase.startedAt = iso8601(in.firstFrameDate);
  doc.timebase.unit = "ms";
  doc.recorder.name = "Quillory Recorder";
  doc.recorder.version = system.applicationVersion().value_or("0.0.0");
  doc.recorder.os = system.operatingSystemText();
  doc.recorder.deviceModel = system.hardwareModel();
  doc.displays.push_back(
      DisplayInfo{static_cast<std::int64_t>(in.display.displayID), in.display.frame, in.displayScale, true});
  // The fixed movie name rather than in.movieURL.
  doc.media.videoPath = CaptureEngine::movieFileName;
  doc.media.durationMs = durationMs;
  doc.media.width = width;
  doc.media.height = height;
  doc.media.fps = fps;
  doc.media.hasSystemAudio = in.hasSystemAudio;
  doc.media.hasMicrophone = in.hasMicrophone;
  doc.media.captureRect = in.captureRect;
  doc.events = std::move(events);
  return doc;
}

}  // namespace quillory::capture
