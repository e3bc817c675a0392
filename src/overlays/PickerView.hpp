#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "overlays/WindowPicking.hpp"
#include "platform/Drawing.hpp"
#include "platform/Geometry.hpp"
#include "platform/PixelImage.hpp"
#include "platform/Screens.hpp"
#include "platform/ViewGeometry.hpp"

namespace quillory {

// One pickable window.
struct PickerCandidate {
  std::uint32_t windowID = 0;              // the window number (X11: client XID)
  geo::Rect frame;                         // global coordinates
  std::string appName;                     // "Unknown" when no application owns the window
  std::string title;                       // empty when the window has none
  std::shared_ptr<const PixelImage> icon;  // the owner's icon; null when there is none
  geo::Size pixelSize;  // the frame's size as the window listing reports it, no scale applied

  WindowPicking::Candidate picked() const { return {windowID, appName, title}; }
};

// Coordinates. The picker meets three spaces (Geometry.hpp): window frames as the window
// listings report them, in points (GlobalRect); the pointer and the screens, in the
// toolkit's global pixels; and the overlay's own view, whose origin is the top-left corner
// of the union of all screens. A listed rectangle becomes global by toToolkitPixels at the
// screens' pixelsPerPoint (2 at Xft.dpi 192 with an unscaled toolkit), and global becomes
// view by PickerView::toView. Sizes shown to the user stay in points.
//
// The picker's picture and hit-testing: which window is under the pointer, its outline and
// card with the "Start recording" button, and the hint. Plain logic over rectangles; the
// picker feeds it the pointer and draws it through its panel. Main thread only.
class PickerView {
 public:
  static constexpr draw::Color dimming{0.13, 0.12, 0.2, 0.55};
  static constexpr draw::Color accent{1.0, 0.478, 0.239, 1.0};
  static constexpr draw::Color ink{0.13, 0.12, 0.2, 1};      // the card's first line
  static constexpr draw::Color softInk{0.42, 0.4, 0.49, 1};  // the card's second line
  static constexpr draw::Color hintFill{0.13, 0.12, 0.2, 0.92};
  static constexpr draw::Font appNameFont{17, draw::Weight::bold, false};
  static constexpr draw::Font detailFont{11.5, draw::Weight::medium, false};
  static constexpr draw::Font buttonFont{13, draw::Weight::bold, false};
  static constexpr draw::Font hintFont{13, draw::Weight::semibold, false};
  static constexpr geo::Size cardSize{300, 172};
  static constexpr geo::Size buttonSize{176, 36};
  static constexpr double outlineRadius = 10, outlineWidth = 4, cardRadius = 22;
  static constexpr const char* buttonLabel = "Start recording";
  static constexpr const char* hintText =
      "Point at a window, then click Start recording \u00B7 Esc to cancel";

  struct StackEntry {
    std::uint32_t windowID = 0;
    geo::Rect frame;  // global coordinates
  };

  explicit PickerView(std::shared_ptr<const Screens> screens = nullptr) : screens_(std::move(screens)) {}

  std::map<std::uint32_t, PickerCandidate> candidates;  // the pickable windows by number
  std::vector<StackEntry> stack;                        // every visible ordinary window, front to back
  geo::Point origin;  // top-left corner of the union of all screens, global coordinates
  std::function<void(std::uint32_t)> onPick;
  std::function<void()> onCancel;
  std::optional<PickerCandidate> hovered;  // the window highlighted now
  geo::Rect buttonRect;  // the card's button as last drawn, view coordinates; zero without a card

  geo::Rect toView(const geo::Rect& global) const { return inView(global, origin); }
  geo::Point toView(geo::Point global) const { return inView(global, origin); }

  // What a hover update leaves to the panel.
  struct Hover {
    bool overButton = false;    // show the pointing hand (else the arrow)
    bool needsDisplay = false;  // the highlight changed
  };
  // The pointer is at `pointer` (global coordinates; nothing: unknown). Over the button the
  // highlight holds; elsewhere the frontmost window under the pointer decides it, and a
  // window that is no candidate (too small, say) hides the candidates behind it. A newly
  // highlighted window's button counts as drawn for the pointer's shape.
  Hover syncHover(std::optional<geo::Point> pointer);
  // A primary-button press at `at` (view coordinates), with the pointer at `pointer`: picks
  // the hovered window when the press hits the button, else only updates the hover.
  Hover mouseDown(geo::Point at, std::optional<geo::Point> pointer);
  void rightMouseDown() const {
    if (onCancel) onCancel();
  }

  // The picture at the view's size; stores the button's rectangle.
  draw::List draw(geo::Size size, const draw::TextMeasurer& measurer);

  // "Title · 800 × 600", or "800 × 600" for a window without a title.
  static std::string detailText(const PickerCandidate& candidate);
  // The card for a window at `window` (view coordinates): centred on it, whole points.
  static geo::Rect cardRect(const geo::Rect& window);
  static geo::Rect buttonRectIn(const geo::Rect& card);

 private:
  void drawCard(draw::List& list, const PickerCandidate& candidate, const geo::Rect& window,
                const draw::TextMeasurer& measurer);
  void drawHint(draw::List& list, const draw::TextMeasurer& measurer) const;
  std::shared_ptr<const Screens> screens_;
};

}  // namespace quillory
