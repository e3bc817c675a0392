#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Drawing.hpp"
#include "platform/ViewGeometry.hpp"

namespace quillory {

// A borderless floating panel that shows a view's drawing and is never part of a
// recording (the capture stream leaves out every window of this process). Main thread only.
class OverlayPanel {
 public:
  enum class Level {
    status,       // floats above ordinary windows (the HUD)
    screenSaver,  // covers everything, including panels and docks (the countdown)
  };
  struct Config {
    geo::Rect frame;  // global coordinates
    Level level = Level::status;
    bool movableByBackground = false;  // a press the view does not handle drags the panel
    bool hasShadow = false;
    // Seconds between redraws while on screen, for a view that animates; 0: only on request.
    double animationInterval = 0;
    // The part of the picture that an animation frame changes, in the view's space; absent:
    // all of it. A frame repaints only this part, so outside it the view's picture must stay
    // the same between frames (a change elsewhere asks for setNeedsDisplay()).
    std::optional<geo::Rect> animatedArea;
    // The panel takes every pointer event while on screen, also where its picture leaves
    // what lies below to show through, and reports motion and secondary-button presses.
    bool tracksPointer = false;
    std::string title;  // what the window is called for tools that list windows; empty: a default
  };
  enum class Cursor { arrow, pointingHand };
  // Paints the view at the panel's size; `animationTime` is the seconds since orderFront().
  using Painter = std::function<draw::List(geo::Size size, double animationTime)>;
  // A primary-button press at a point in the panel's own space; true when the view
  // handled it (otherwise a movable panel starts dragging).
  using MouseDown = std::function<bool(geo::Point)>;

  virtual ~OverlayPanel() = default;
  virtual void setPainter(Painter painter) = 0;
  virtual void setMouseDown(MouseDown handler) = 0;
  // A panel that tracks the pointer: the pointer moved over it (read where it is from
  // Overlays::pointerLocation()); a secondary-button press anywhere on it.
  virtual void setMouseMoved(std::function<void()> handler) = 0;
  virtual void setRightMouseDown(std::function<void()> handler) = 0;
  // The pointer's shape while it is over the panel.
  virtual void setCursor(Cursor cursor) = 0;
  // Shows the panel without activating the application or taking keyboard focus.
  virtual void orderFront() = 0;
  virtual void orderOut() = 0;
  virtual void setNeedsDisplay() = 0;
  virtual bool isVisible() const = 0;
  // Where the panel is now (it may have been dragged).
  virtual geo::Rect frame() const = 0;
};

// Removes its key monitor when destroyed.
class KeyMonitor {
 public:
  virtual ~KeyMonitor() = default;
};

// Makes overlay panels and watches keys for them. Main thread only.
class Overlays {
 public:
  virtual ~Overlays() = default;
  virtual std::unique_ptr<OverlayPanel> makePanel(const OverlayPanel::Config& config) = 0;
  // Calls onEscape on the main thread for each press of Esc, whichever application has the
  // keyboard, until the returned monitor is destroyed. Null when keys cannot be watched.
  virtual std::unique_ptr<KeyMonitor> monitorEscape(std::function<void()> onEscape) = 0;
  virtual const draw::TextMeasurer& textMeasurer() const = 0;
  // Where the pointer is now, global coordinates; nothing when it cannot be told.
  virtual std::optional<geo::Point> pointerLocation() const = 0;
};

}  // namespace quillory
