#pragma once
#include <memory>

#include "overlays/HUDView.hpp"
#include "platform/Clock.hpp"
#include "platform/MainQueue.hpp"
#include "platform/Overlays.hpp"
#include "platform/Screens.hpp"

namespace quillory {

// What the recorder controller needs of its HUD.
class HUDPresenting {
 public:
  virtual ~HUDPresenting() = default;
  // Main thread. Shows the HUD bound to the controller; does nothing while it is shown.
  virtual void show(std::weak_ptr<HUDModel> controller) = 0;
  // Main thread. Orders the panel out and drops it; the next show() builds a new one.
  virtual void hide() = 0;
  virtual bool isShown() const = 0;
};

// The floating pill shown while recording, at the top centre of the main screen's work
// area, on every workspace, above other windows, never focused. Main thread only.
class RecordingHUD final : public HUDPresenting {
 public:
  static constexpr std::chrono::milliseconds refreshInterval{500};
  static constexpr double topGap = 16;  // between the panel and the top of the work area
  // The dot's pulse is drawn at this rate, repainting only the dot's area of the panel. Ten
  // steps a second still read as a smooth swell for a 0.8 s pulse, at half the drawing of
  // twenty.
  static constexpr double pulseFrameInterval = 1.0 / 10;

  RecordingHUD(std::shared_ptr<MainQueue> mainQueue, std::shared_ptr<Clock> clock,
               std::shared_ptr<Overlays> overlays, std::shared_ptr<const Screens> screens);
  ~RecordingHUD() override;

  void show(std::weak_ptr<HUDModel> controller) override;
  void hide() override;
  bool isShown() const override { return panel_ != nullptr; }

  // The panel's frame for a new showing: centred under the top of the main work area.
  geo::Rect initialFrame() const;
  std::shared_ptr<HUDView> view() const { return view_; }
  std::shared_ptr<OverlayPanel> panel() const { return panel_; }

 private:
  std::shared_ptr<MainQueue> mainQueue_;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<Overlays> overlays_;
  std::shared_ptr<const Screens> screens_;

  std::shared_ptr<OverlayPanel> panel_;  // present exactly while the HUD is on screen
  std::shared_ptr<HUDView> view_;        // lives as long as its panel
  std::unique_ptr<RepeatingTimer> refresh_;
};

}  // namespace quillory
