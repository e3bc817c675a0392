#include "overlays/RecordingHUD.hpp"

namespace quillory {

RecordingHUD::RecordingHUD(std::shared_ptr<MainQueue> mainQueue, std::shared_ptr<Clock> clock,
                           std::shared_ptr<Overlays> overlays, std::shared_ptr<const Screens> screens)
    : mainQueue_(std::move(mainQueue)),
      clock_(std::move(clock)),
      overlays_(std::move(overlays)),
      screens_(std::move(screens)) {}

RecordingHUD::~RecordingHUD() {
  if (panel_) panel_->orderOut();
}

geo::Rect RecordingHUD::initialFrame() const {
  geo::Rect frame{0, 0, HUDView::size.width, HUDView::size.height};
  auto main = screens_ ? screens_->mainScreen() : std::nullopt;
  if (!main) return frame;  // stays at its initial origin
  const geo::Rect& visible = main->visibleFrame;
  frame.x = visible.midX() - HUDView::size.width / 2;
  frame.y = visible.minY() + topGap;
  return frame;
}

void RecordingHUD::show(std::weak_ptr<HUDModel> controller) {
  if (panel_) return;
  view_ = std::make_shared<HUDView>(std::move(controller));
  view_->refresh(clock_->wallNow());

  panel_ = overlays_->makePanel({.frame = initialFrame(),
                                 .level = OverlayPanel::Level::status,
                                 .movableByBackground = true,
                                 .hasShadow = true,
                                 .animationInterval = pulseFrameInterval,
                                 .animatedArea = HUDView::dotArea()});
  // Weak: whoever keeps the panel alive must not keep the view or the factory alive.
  std::weak_ptr<HUDView> weakView = view_;
  std::weak_ptr<Overlays> weakOverlays = overlays_;
  panel_->setPainter([weakView, weakOverlays](geo::Size, double seconds) {
    auto view = weakView.lock();
    auto overlays = weakOverlays.lock();
    return view && overlays ? view->draw(overlays->textMeasurer(), HUDView::pulseAmount(seconds))
                            : draw::List{};
  });
  panel_->setMouseDown([weakView, weakOverlays](geo::Point at) {
    auto view = weakView.lock();
    auto overlays = weakOverlays.lock();
    return view && overlays && view->mouseDown(at, overlays->textMeasurer());
  });
  panel_->orderFront();
  view_->pulsing = true;  // on screen now: the endless pulse begins

  std::weak_ptr<OverlayPanel> weakPanel = panel_;
  refresh_ =
      std::make_unique<RepeatingTimer>(*mainQueue_, refreshInterval, [weakView, weakPanel, clock = clock_] {
        auto view = weakView.lock();
        auto panel = weakPanel.lock();
        if (!view || !panel) return;
        // A redraw of unchanged text would cost as much as one that shows something new.
        if (view->refresh(clock->wallNow())) panel->setNeedsDisplay();
      });
}

void RecordingHUD::hide() {
  if (!panel_) return;
  refresh_.reset();
  auto panel = std::move(panel_);
  panel_ = nullptr;
  view_.reset();
  panel->orderOut();
  // Hiding may come from the panel's own click handler (the Stop button): release the panel
  // on a later turn, not under its own callback.
  mainQueue_->async([panel] {});
}

}  // namespace quillory
