#pragma once
#include <memory>

#include "platform/Overlays.hpp"
#include "platform/linux/gtk/DrawingPainter.hpp"
#include "platform/linux/x11/X11InputMonitor.hpp"

namespace quillory::lnx {

// Overlay panels as GTK 3 windows painted with cairo and pango:
//  - the screen-saver level (the countdown) is an override-redirect popup over everything;
//    it can never take focus, so Esc is watched through the input reader's raw key presses;
//  - the status level (the HUD) is a managed, undecorated utility window kept above the
//    others, on every workspace, out of the task bar, that never accepts focus.
// Without a compositing manager X has no translucency: the popup paints over a screenshot
// of what it covers, taken when it opens, and the status panel is shaped to its picture.
// Main thread only; needs gtk_init().
class GtkOverlays final : public Overlays {
 public:
  // `keys` reports Esc; null: monitorEscape() answers nothing.
  explicit GtkOverlays(std::shared_ptr<X11InputMonitor> keys);
  std::unique_ptr<OverlayPanel> makePanel(const OverlayPanel::Config& config) override;
  std::unique_ptr<KeyMonitor> monitorEscape(std::function<void()> onEscape) override;
  const draw::TextMeasurer& textMeasurer() const override { return measurer_; }
  std::optional<geo::Point> pointerLocation() const override;

 private:
  std::shared_ptr<X11InputMonitor> keys_;
  PangoTextMeasurer measurer_;
};

// GTK's windows that are overlay panels carry this object data key.
inline constexpr const char* panelDataKey = "quillory-overlay-panel";

}  // namespace quillory::lnx
