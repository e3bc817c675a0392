#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Clock.hpp"
#include "platform/Drawing.hpp"
#include "platform/ViewGeometry.hpp"

namespace quillory {

// What the HUD reads from the recorder controller and whom its Stop button asks. The
// controller is the one implementation. Main thread only.
class HUDModel {
 public:
  virtual ~HUDModel() = default;
  virtual std::optional<WallTime> recordingStartedAt() const = 0;
  virtual bool isRecording() const = 0;  // state is recording
  // Entries of the running engine's event collector, read under the collector's lock;
  // 0 without an engine.
  virtual std::int64_t liveEventCount() const = 0;
  virtual void stop() = 0;
};

// The HUD's content: a pulsing dot, the elapsed time, the event pill and the Stop button on
// a dark capsule of 344 by 56 points. Main thread only.
class HUDView {
 public:
  static constexpr geo::Size size{344, 56};
  static constexpr draw::Color background{0.11, 0.1, 0.17, 0.88};
  static constexpr draw::Color red{1.0, 0.23, 0.19, 1.0};
  static constexpr draw::Font timeFont{14, draw::Weight::bold, true};
  static constexpr draw::Font pillFont{11.5, draw::Weight::semibold, true};
  static constexpr draw::Font stopFont{13, draw::Weight::bold, false};
  static constexpr double pulseSeconds = 0.8;  // one way; the pulse reverses, forever

  explicit HUDView(std::weak_ptr<HUDModel> controller) : controller(std::move(controller)) {}

  std::weak_ptr<HUDModel> controller;
  bool pulsing = false;  // set when the view comes on screen

  // "mm:ss" of the whole seconds since the recording started ("00:00" before it has);
  // minutes are not wrapped into hours.
  std::string elapsedText(WallTime at) const;
  static std::string elapsedText(std::optional<WallTime> startedAt, WallTime at);
  // "✦ 12 events", "✦ 1 event".
  static std::string eventPillText(std::int64_t count);
  // How far the dot is into its pulse (0 at rest, 1 fully grown), `seconds` after it began.
  static double pulseAmount(double seconds);

  // The periodic timeline: re-reads the elapsed time and the event count; true when the
  // text shown changes (the time moves on once a second, not at every refresh).
  bool refresh(WallTime now);
  const std::string& shownTime() const { return time_; }
  std::int64_t shownCount() const { return count_; }

  // The picture; `pulse` from pulseAmount() (ignored while not pulsing).
  draw::List draw(const draw::TextMeasurer& measurer, double pulse) const;
  // Where the dot can be, in the view's space: its bounds fully grown. Only this part of the
  // picture changes with `pulse`.
  static geo::Rect dotArea();
  // Where the Stop button is, in the view's space.
  geo::Rect stopButtonFrame(const draw::TextMeasurer& measurer) const;
  // A primary-button press: true when it hit the Stop button (which stops a recording in
  // progress and does nothing in any other state); false lets the panel be dragged.
  bool mouseDown(geo::Point at, const draw::TextMeasurer& measurer);

 private:
  std::string time_ = "00:00";
  std::int64_t count_ = 0;
};

}  // namespace quillory
