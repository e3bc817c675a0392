/*
 * Builds the HUD's picture and handles its clicks. `refresh` reads the controller's start time and
 * live event count into the cached `time_` and `count_`, and `draw` paints only those cached
 * values, so what is on screen changes only after a refresh. The controller is held weakly; once
 * it is gone the time reads "00:00" and the count 0. The Stop button's frame is computed from the
 * measured label each time, so drawing and hit-testing agree.
 */
#include "overlays/HUDView.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/Counted.hpp"

namespace quillory {

namespace {
// The row inside the capsule (344 by 48, centred in 56).
constexpr double capsuleHeight = 48;
constexpr double leadingInset = 16, trailingInset = 8, spacing = 12;
constexpr double dotSize = 11, timeWidth = 46;
constexpr double pillPadX = 9, pillPadY = 4, pillMinWidth = 88;
constexpr double stopPadX = 16, stopPadY = 7;
constexpr double midY = HUDView::size.height / 2;
constexpr double maxDotScale = 1.25;

// The dot at `scale`, about its centre.
geo::Rect dotRect(double scale) {
  const double d = dotSize * scale;
  return {leadingInset + dotSize / 2 - d / 2, midY - d / 2, d, d};
}
}  // namespace

std::string HUDView::elapsedText(std::optional<WallTime> startedAt, WallTime at) {
  if (!startedAt) return "00:00";
  const double seconds = std::chrono::duration<double>(at - *startedAt).count();
  // Under one second, including a negative gap from a clock set back, reads as zero. For example,
  // 3725.9 seconds gives 3725, printed as "62:05".
  const long long whole = seconds < 1 ? 0 : static_cast<long long>(seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld", whole / 60, whole % 60);
  return text;
}

std::string HUDView::elapsedText(WallTime at) const {
  auto model = controller.lock();
  return elapsedText(model ? model->recordingStartedAt() : std::nullopt, at);
}

std::string HUDView::eventPillText(std::int64_t count) {
  return "\u2726 " + counted(count, "event", "events");
}

double HUDView::pulseAmount(double seconds) {
  if (seconds <= 0) return 0;
  // Forward and back, each leg eased in and out.
  double leg = std::fmod(seconds, 2 * pulseSeconds) / pulseSeconds;
  double x = leg <= 1 ? leg : 2 - leg;
  return x * x * (3 - 2 * x);
}

bool HUDView::refresh(WallTime now) {
  std::string time = elapsedText(now);
  auto model = controller.lock();
  const std::int64_t count = model ? model->liveEventCount() : 0;
  // Reports a change only when the shown text or count differs. Most refreshes land within the
  // same second and cost no redraw.
  if (time == time_ && count == count_) return false;
  time_ = std::move(time);
  count_ = count;
  return true;
}

// The dot is centred at (21.5, 28); at scale 1.25 it spans 13.75 points, so this rectangle covers
// every size the pulse can draw.
geo::Rect HUDView::dotArea() { return dotRect(maxDotScale); }

geo::Rect HUDView::stopButtonFrame(const draw::TextMeasurer& measurer) const {
  const geo::Size t = measurer.measure("Stop", stopFont);
  const double w = t.width + 2 * stopPadX, h = t.height + 2 * stopPadY;
  // The button is right-aligned 8 points inside the capsule's edge and centred vertically.
  return {size.width - trailingInset - w, midY - h / 2, w, h};
}

draw::List HUDView::draw(const draw::TextMeasurer& measurer, double pulse) const {
  draw::List list;
  const geo::Rect capsule{0, (size.height - capsuleHeight) / 2, size.width, capsuleHeight};
  list.add(draw::FillRoundedRect{capsule, capsuleHeight / 2, background});
  list.add(draw::StrokeRoundedRect{capsule, capsuleHeight / 2, 1, draw::white.withAlpha(0.1)});

  // At a full pulse (p = 1) the dot grows to 1.25 times its size and fades to alpha 0.7. When not
  // pulsing it stays at scale 1 and full opacity.
  const double p = pulsing ? std::clamp(pulse, 0.0, 1.0) : 0.0;
  list.add(draw::FillEllipse{dotRect(1 + (maxDotScale - 1) * p), red.withAlpha(1 - 0.3 * p)});
  double x = leadingInset + dotSize + spacing;

  const geo::Size t = measurer.measure(time_, timeFont);
  list.add(draw::Text{time_, timeFont, {x, midY - t.height / 2}, draw::white});
  // The time gets a fixed 46-point slot rather than its measured width, so the pill does not shift
  // as the digits change.
  x += timeWidth + spacing;

  const std::string pill = eventPillText(count_);
  const geo::Size p2 = measurer.measure(pill, pillFont);
  const double pw = std::max(pillMinWidth, p2.width + 2 * pillPadX), ph = p2.height + 2 * pillPadY;
  list.add(draw::FillRoundedRect{{x, midY - ph / 2, pw, ph}, ph / 2, draw::white.withAlpha(0.12)});
  list.add(draw::Text{pill, pillFont, {x + pillPadX, midY - p2.height / 2}, draw::white.withAlpha(0.85)});

  const geo::Rect stop = stopButtonFrame(measurer);
  list.add(draw::FillRoundedRect{stop, stop.height / 2, red});
  list.add(draw::Text{"Stop", stopFont, {stop.x + stopPadX, stop.y + stopPadY}, draw::white});
  return list;
}

bool HUDView::mouseDown(geo::Point at, const draw::TextMeasurer& measurer) {
  // Clicks outside the button return false, leaving them to the panel.
  if (!stopButtonFrame(measurer).contains(at)) return false;
  // The state counts at the moment of the click, not when the HUD was drawn.
  if (auto model = controller.lock(); model && model->isRecording()) model->stop();
  return true;
}

}  // namespace quillory
