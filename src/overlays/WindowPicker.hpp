#pragma once
#include <memory>
#include <optional>
#include <vector>

#include "overlays/PickerView.hpp"
#include "overlays/WindowPicking.hpp"
#include "platform/MainQueue.hpp"
#include "platform/Overlays.hpp"
#include "platform/Screens.hpp"
#include "platform/ShareableContent.hpp"
#include "platform/WindowImages.hpp"
#include "platform/WindowList.hpp"

namespace quillory {

struct Platform;

// Lets the user point at the window to record: dims every screen but the window under the
// pointer, outlines it, and shows a card on it whose "Start recording" button picks it; Esc
// or a right click cancels. One request at a time, each answered exactly once. Main thread
// only.
class WindowPicker final : public WindowPicking, public std::enable_shared_from_this<WindowPicker> {
 public:
  using Candidate = PickerCandidate;
  // Windows smaller than this in either direction are not offered (they still hide the
  // windows behind them).
  static constexpr double minimumSide = 160;
  // Windows at most this opaque are looked through when finding the one under the pointer.
  static constexpr double invisibleAlpha = 0.01;
  static constexpr int iconSize = 56;

  struct Dependencies {
    std::shared_ptr<MainQueue> mainQueue;
    std::shared_ptr<ShareableContent> shareableContent;  // the pickable windows
    std::shared_ptr<WindowList> windowList;              // null: nothing is ever under the pointer
    std::shared_ptr<const Screens> screens;
    std::shared_ptr<Overlays> overlays;
    std::shared_ptr<WindowImages> windowImages;  // null: cards without icons
  };
  static Dependencies dependencies(const Platform& platform);

  explicit WindowPicker(Dependencies deps) : deps_(std::move(deps)) {}
  ~WindowPicker() override;

  // The process-wide picker; the application installs it at start-up (null before, and in a
  // process without a display).
  static std::shared_ptr<WindowPicker> shared();
  static void setShared(std::shared_ptr<WindowPicker> picker);

  // Lists the windows (off the main thread), then shows the overlay; answers at once with
  // nothing while another overlay is showing or when no window can be picked.
  void begin(Completion completion) override;

  // The windows a listing offers: ordinary, on screen, at least minimumSide points both ways,
  // this application's own included; frames in global coordinates at `pixelsPerPoint`
  // (Screens::pixelsPerPoint). Icons are looked up by the caller.
  static std::vector<Candidate> candidates(const ShareableContentSnapshot& content, double pixelsPerPoint);
  // The visible ordinary windows front to back, those at most invisibleAlpha opaque left out.
  static std::vector<PickerView::StackEntry> windowStack(const std::vector<WindowList::StackEntry>& listed,
                                                         double pixelsPerPoint);

  // For tests: the view of the overlay on screen, if any.
  std::shared_ptr<PickerView> view() const { return view_; }
  bool isShowing() const { return panel_ != nullptr; }

 private:
  void show(std::vector<Candidate> candidates, double pixelsPerPoint, Completion completion);
  void syncHover();
  void apply(PickerView::Hover hover);
  void finish(std::optional<Candidate> picked);

  Dependencies deps_;
  std::shared_ptr<OverlayPanel> panel_;                // present exactly while an overlay is on screen
  std::vector<std::unique_ptr<KeyMonitor>> monitors_;  // Esc watchers of the request on screen
  Completion completion_;                              // the pending answer
  std::shared_ptr<PickerView> view_;                   // the panel's content
};

}  // namespace quillory
