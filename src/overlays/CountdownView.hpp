#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/Drawing.hpp"
#include "platform/Screens.hpp"
#include "platform/ViewGeometry.hpp"

namespace quillory {

// The countdown's picture: the dimmed screens, the big number centred on the main screen
// and the caption under it. Main thread only.
class CountdownView {
 public:
  static constexpr draw::Color dimming{0.13, 0.12, 0.2, 0.55};
  static constexpr draw::Font numberFont{220, draw::Weight::black, false};
  static constexpr draw::Font captionFont{14, draw::Weight::semibold, false};
  static constexpr double captionGap = 56;  // between the caption and the main screen's bottom edge

  explicit CountdownView(std::shared_ptr<const Screens> screens = nullptr) : screens_(std::move(screens)) {}

  int remaining = 0;               // seconds still to count
  geo::Point origin;               // top-left corner of the union of all screens, global coordinates
  std::function<void()> onCancel;  // set by the overlay; called on a click

  // "Recording starts in 2… · Esc to cancel"
  static std::string captionText(int number);
  // The number shown: `remaining`, never less than 1.
  int shownNumber() const { return remaining < 1 ? 1 : remaining; }

  // The picture at the view's size. Without a main screen only the dimming is drawn.
  draw::List draw(geo::Size size, const draw::TextMeasurer& measurer) const;
  // A primary-button press anywhere on the view.
  void mouseDown() const {
    if (onCancel) onCancel();
  }

 private:
  std::shared_ptr<const Screens> screens_;
};

}  // namespace quillory
