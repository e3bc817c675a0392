/*
 * Runs one window-picking request from listing to answer. begin reads the screens' scale on the
 * main thread and asks the shareable-content service for a listing. The listing is filtered into
 * candidates, with icons, on the listing's thread, then handed back to the main queue for show.
 * show builds a PickerView over the union of all screens and wires the panel's callbacks and an
 * Esc monitor, each holding the picker, view and overlay factory weakly. Pointer moves and clicks
 * go through the view's hover logic into apply, and finish answers the completion exactly once.
 */
#include "overlays/WindowPicker.hpp"

#include <map>
#include <utility>

namespace quillory {

namespace {
// The process-wide picker lives in this function-local static; it is null until setShared stores
// one.
std::shared_ptr<WindowPicker>& sharedSlot() {
  static std::shared_ptr<WindowPicker> slot;
  return slot;
}

using IconLookup = std::function<std::shared_ptr<const PixelImage>(const ShareableApplication&)>;

// Keeps only layer-0 windows that are on screen and at least minimumSide points both ways: a 150 ×
// 400 window is skipped. The frame is converted to toolkit pixels while pixelSize keeps the listed
// points, so at pixelsPerPoint 2 an 800 × 600 window gets a 1600 × 1200 frame and an 800 × 600
// pixelSize.
std::vector<WindowPicker::Candidate> listCandidates(const ShareableContentSnapshot& content,
                                                    double pixelsPerPoint, const IconLookup& icon) {
  std::vector<WindowPicker::Candidate> out;
  for (const auto& window : content.windows) {
    if (window.windowLayer != 0 || !window.isOnScreen) continue;
    if (window.frame.width < WindowPicker::minimumSide || window.frame.height < WindowPicker::minimumSide)
      continue;
    WindowPicker::Candidate c;
    c.windowID = window.windowID;
    c.frame = toToolkitPixels(window.frame, pixelsPerPoint);
    c.appName = window.owningApplication ? window.owningApplication->applicationName : "Unknown";
    c.title = window.title.value_or("");
    if (window.owningApplication && icon) c.icon = icon(*window.owningApplication);
    c.pixelSize = {window.frame.width, window.frame.height};
    out.push_back(std::move(c));
  }
  return out;
}

// Blocking: runs on the listing's thread. One lookup per application.
IconLookup iconsFrom(std::shared_ptr<WindowImages> images) {
  // An empty function means no icons: listCandidates looks icons up only when the lookup is set.
  if (!images) return {};
  // Shared by every copy of the lambda and keyed by process and bundle identifier. A failed lookup
  // is stored as null too, so it is not retried for that application.
  auto cache = std::make_shared<std::map<std::pair<pid_t, std::string>, std::shared_ptr<const PixelImage>>>();
  return [images, cache](const ShareableApplication& app) {
    auto key = std::make_pair(app.processID, app.bundleIdentifier);
    if (auto it = cache->find(key); it != cache->end()) return it->second;
    std::shared_ptr<const PixelImage> icon;
    if (auto image = images->applicationIcon(app, WindowPicker::iconSize))
      icon = std::make_shared<const PixelImage>(std::move(*image));
    cache->emplace(key, icon);
    return icon;
  };
}
}  // namespace

std::shared_ptr<WindowPicker> WindowPicker::shared() { return sharedSlot(); }
void WindowPicker::setShared(std::shared_ptr<WindowPicker> picker) { sharedSlot() = std::move(picker); }

WindowPicker::~WindowPicker() {
  if (panel_) panel_->orderOut();
}

// Passes an empty lookup, so the candidates it returns never carry icons.
std::vector<WindowPicker::Candidate> WindowPicker::candidates(const ShareableContentSnapshot& content,
                                                              double pixelsPerPoint) {
  return listCandidates(content, pixelsPerPoint, {});
}

std::vector<PickerView::StackEntry> WindowPicker::windowStack(
    const std::vector<WindowList::StackEntry>& listed, double pixelsPerPoint) {
  std::vector<PickerView::StackEntry> stack;
  for (const auto& entry : listed) {
    // An entry needs a number, a bounds rectangle and a layer of exactly 0. One with an alpha of
    // 0.005 is dropped, and one with no alpha reported is kept.
    if (!entry.windowNumber || !entry.layer || *entry.layer != 0 || !entry.bounds) continue;
    if (entry.bounds->width < 0 || entry.bounds->height < 0) continue;
    if (entry.alpha && *entry.alpha <= invisibleAlpha) continue;
    stack.push_back({*entry.windowNumber, toToolkitPixels(*entry.bounds, pixelsPerPoint)});
  }
  return stack;
}

void WindowPicker::begin(Completion completion) {
  // The request on screen keeps its own completion; this one is answered with nothing at once.
  if (panel_) return completion(std::optional<WindowPicking::Candidate>{});  // the one on screen stays
  if (!deps_.shareableContent || !deps_.overlays)
    return completion(fail("The windows on screen cannot be listed."));
  std::weak_ptr<WindowPicker> weak = weak_from_this();
  // Read here: the screens are the main thread's, the listing runs on a thread of its own.
  const double scale = deps_.screens ? deps_.screens->pixelsPerPoint() : 1.0;
  deps_.shareableContent->getShareableContent(
      true, true,
      [weak, scale, queue = deps_.mainQueue, icons = iconsFrom(deps_.windowImages),
       completion = std::move(completion)](Result<ShareableContentSnapshot> content) mutable {
        // The filtering and icon lookups run here on the listing's thread. A failed listing is
        // carried over as its error.
        Result<std::vector<Candidate>> listed =
            content ? Result<std::vector<Candidate>>(listCandidates(*content, scale, icons))
                    : std::unexpected(content.error());
        queue->async([weak, scale, listed = std::move(listed), completion = std::move(completion)]() mutable {
          auto self = weak.lock();
          // A listing failure is reported even when the picker is gone; a picker destroyed in the
          // meantime answers as a cancel.
          if (!listed) return completion(std::unexpected(listed.error()));
          if (!self) return completion(std::optional<WindowPicking::Candidate>{});
          self->show(std::move(*listed), scale, std::move(completion));
        });
      });
}

void WindowPicker::show(std::vector<Candidate> candidates, double pixelsPerPoint, Completion completion) {
  // Another request may have put up its overlay while this one was listing.
  if (panel_ || candidates.empty()) return completion(std::optional<WindowPicking::Candidate>{});
  completion_ = std::move(completion);

  const geo::Rect area =
      (deps_.screens ? deps_.screens->unionFrame() : std::nullopt).value_or(geo::Rect{0, 0, 0, 0});
  view_ = std::make_shared<PickerView>(deps_.screens);
  view_->origin = area.origin();
  // emplace never overwrites, so when one window number is listed twice the first candidate is
  // kept.
  for (auto& c : candidates) view_->candidates.emplace(c.windowID, std::move(c));  // the first wins
  // Without a window list the stack stays empty, so the view finds no window under the pointer.
  if (deps_.windowList) view_->stack = windowStack(deps_.windowList->onScreenWindows(), pixelsPerPoint);

  std::weak_ptr<WindowPicker> weak = weak_from_this();
  std::weak_ptr<PickerView> weakView = view_;
  view_->onPick = [weak, weakView](std::uint32_t windowID) {
    auto self = weak.lock();
    auto view = weakView.lock();
    if (!self || !view) return;
    auto it = view->candidates.find(windowID);
    // A picked number that is missing from the candidates is answered as a cancel.
    self->finish(it == view->candidates.end() ? std::nullopt : std::optional<Candidate>(it->second));
  };
  view_->onCancel = [weak] {
    if (auto self = weak.lock()) self->finish(std::nullopt);
  };

  panel_ = deps_.overlays->makePanel({.frame = area,
                                      .level = OverlayPanel::Level::screenSaver,
                                      .tracksPointer = true,
                                      .title = "Quillory Window Picker"});
  // The panel's callbacks hold the picker, the view and the overlay factory weakly: whoever
  // keeps the panel alive must not keep them alive through it.
  std::weak_ptr<Overlays> weakOverlays = deps_.overlays;
  panel_->setPainter([weakView, weakOverlays](geo::Size size, double) {
    auto view = weakView.lock();
    auto overlays = weakOverlays.lock();
    return view && overlays ? view->draw(size, overlays->textMeasurer()) : draw::List{};
  });
  panel_->setMouseDown([weak, weakView](geo::Point at) {
    auto self = weak.lock();
    auto view = weakView.lock();
    if (self && view) self->apply(view->mouseDown(at, self->deps_.overlays->pointerLocation()));
    return true;
  });
  panel_->setMouseMoved([weak] {
    if (auto self = weak.lock()) self->syncHover();
  });
  panel_->setRightMouseDown([weakView] {
    if (auto view = weakView.lock()) view->rightMouseDown();
  });
  panel_->orderFront();
  syncHover();  // the window already under the pointer is highlighted at once

  // An override-redirect overlay never has the keyboard: Esc is watched whichever window
  // has it.
  if (auto monitor = deps_.overlays->monitorEscape([weak] {
        if (auto self = weak.lock()) self->finish(std::nullopt);
      }))
    monitors_.push_back(std::move(monitor));
}

void WindowPicker::syncHover() {
  if (!view_ || !panel_) return;
  apply(view_->syncHover(deps_.overlays->pointerLocation()));
}

void WindowPicker::apply(PickerView::Hover hover) {
  if (!panel_) return;  // answered meanwhile
  panel_->setCursor(hover.overButton ? OverlayPanel::Cursor::pointingHand : OverlayPanel::Cursor::arrow);
  if (hover.needsDisplay) panel_->setNeedsDisplay();
}

void WindowPicker::finish(std::optional<Candidate> picked) {
  // Clearing completion_ first makes any later Esc, click or pick a no-op.
  if (!completion_) return;  // answered already: later keys and clicks change nothing
  auto completion = std::move(completion_);
  completion_ = nullptr;
  monitors_.clear();
  // Moving the panel out makes isShowing false at once, so a new begin is not turned away while
  // this answer is still pending.
  auto panel = std::move(panel_);
  panel_ = nullptr;
  std::optional<WindowPicking::Candidate> answer;
  if (picked) answer = picked->picked();
  // Ordering out and answering happen on a later turn, and the lambda holds the last panel
  // reference. This way the panel is released outside the click or key callback that called
  // finish.
  deps_.mainQueue->async([panel, completion, answer] {
    if (panel) panel->orderOut();
    completion(answer);
  });
}

}  // namespace quillory
