#include "overlays/CountdownOverlay.hpp"

namespace quillory {

namespace {
std::shared_ptr<CountdownOverlay>& sharedSlot() {
  static std::shared_ptr<CountdownOverlay> slot;
  return slot;
}
}  // namespace

std::shared_ptr<CountdownOverlay> CountdownOverlay::shared() { return sharedSlot(); }
void CountdownOverlay::setShared(std::shared_ptr<CountdownOverlay> overlay) {
  sharedSlot() = std::move(overlay);
}

CountdownOverlay::CountdownOverlay(std::shared_ptr<MainQueue> mainQueue, std::shared_ptr<Overlays> overlays,
                                   std::shared_ptr<const Screens> screens)
    : mainQueue_(std::move(mainQueue)), overlays_(std::move(overlays)), screens_(std::move(screens)) {}

CountdownOverlay::~CountdownOverlay() {
  if (panel_) panel_->orderOut();
}

void CountdownOverlay::begin(int seconds, std::function<void(bool)> completion) {
  if (seconds <= 0) {
    completion(true);
    return;
  }
  if (panel_) {
    completion(false);  // the running countdown is not disturbed
    return;
  }
  completion_ = std::move(completion);

  const geo::Rect area = (screens_ ? screens_->unionFrame() : std::nullopt).value_or(geo::Rect{0, 0, 0, 0});
  std::weak_ptr<CountdownOverlay> weak = weak_from_this();
  view_ = std::make_shared<CountdownView>(screens_);
  view_->origin = area.origin();
  view_->remaining = seconds;
  view_->onCancel = [weak] {
    if (auto self = weak.lock()) self->finish(false);
  };

  panel_ = overlays_->makePanel({.frame = area, .level = OverlayPanel::Level::screenSaver});
  std::weak_ptr<CountdownView> weakView = view_;
  // The panel's callbacks hold the view and the overlay factory weakly: whoever keeps the
  // panel alive must not keep them alive through it.
  std::weak_ptr<Overlays> weakOverlays = overlays_;
  panel_->setPainter([weakView, weakOverlays](geo::Size size, double) {
    auto view = weakView.lock();
    auto overlays = weakOverlays.lock();
    return view && overlays ? view->draw(size, overlays->textMeasurer()) : draw::List{};
  });
  panel_->setMouseDown([weakView](geo::Point) {
    if (auto view = weakView.lock()) view->mouseDown();
    return true;
  });
  panel_->orderFront();

  timer_ = std::make_unique<RepeatingTimer>(*mainQueue_, tickInterval, [weak, queue = mainQueue_] {
    // The tick runs as a task of its own, so a cancel queued before it wins.
    queue->async([weak] {
      if (auto self = weak.lock()) self->tick();
    });
  });
  // One monitor sees Esc whichever application has the keyboard (an override-redirect panel
  // never gets focus, so there is no separate local monitor).
  if (auto monitor = overlays_->monitorEscape([weak] {
        if (auto self = weak.lock()) self->finish(false);
      }))
    monitors_.push_back(std::move(monitor));
}

void CountdownOverlay::tick() {
  if (!panel_ || !view_) return;
  view_->remaining -= 1;
  if (view_->remaining <= 0)
    finish(true);
  else
    panel_->setNeedsDisplay();
}

void CountdownOverlay::finish(bool started) {
  if (!completion_) return;  // answered already: later ticks, keys and clicks change nothing
  auto completion = std::move(completion_);
  completion_ = nullptr;
  if (timer_) timer_->invalidate();
  timer_.reset();
  monitors_.clear();
  auto panel = std::move(panel_);
  panel_ = nullptr;
  mainQueue_->async([panel, completion, started] {
    if (panel) panel->orderOut();
    completion(started);
  });
}

}  // namespace quillory
