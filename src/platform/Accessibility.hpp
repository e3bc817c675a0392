#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/Geometry.hpp"

namespace quillory {

// The system accessibility interface: who may query other applications' elements, the
// windows on screen and the processes behind them, each application's element tree and
// attribute reads. Real: AT-SPI 2 with X11 for the stacking order. Tests: scripted trees.
// Which element a point lands on is decided above this interface (events/AXHitTest), from
// these reads, because toolkits disagree about positions and hit tests.
//
// Every query may block while the target application answers, so callers keep them off
// the main thread (the event collector runs them on its accessibility queue). All methods
// are thread-safe; the backend serialises its own queries.
class Accessibility {
 public:
  // An element of some application's tree. Opaque: only the backend that made it reads it.
  class Element {
   public:
    virtual ~Element() = default;
  };
  using ElementRef = std::shared_ptr<const Element>;

  // Geometry in the global display space: origin at the top-left of the main display,
  // y downwards, in screen points.
  struct Point {
    double x = 0;
    double y = 0;
  };
  struct Size {
    double width = 0;
    double height = 0;
  };

  // What an attribute read answers. A read that succeeds may still carry no value
  // (std::monostate); a read that fails answers std::nullopt from copyAttributeValue.
  using Value = std::variant<std::monostate, std::string, ElementRef, Point, Size, bool>;

  // A top-level window as the window system shows it.
  struct ScreenWindow {
    std::int64_t pid = 0;  // the process that owns it
    GlobalRect frame;      // the application's own window, without the window manager's frame
    std::string title;
    // A menu, a combo box's list or another override-redirect window: it belongs to the
    // application's window under it and is not one of its accessible windows.
    bool popup = false;
    // The application as the desktop names it, empty when unknown: the desktop-file id,
    // else the window's class; the desktop entry's Name, else the window's class
    // ("Chromium", never the program's file name).
    std::string appId;
    std::string appName;
    // Closed since the press that named it (windowNumbered only): unmapped, not yet gone.
    bool closed = false;
    // The application's own window's number (the client window's XID), 0 when unknown.
    std::uint64_t number = 0;
  };

  virtual ~Accessibility() = default;

  // Thread-safe. Whether this process may use the accessibility interface now.
  virtual bool isProcessTrusted() = 0;
  // Thread-safe. Asks the system to grant access; returns at once, without the answer.
  virtual void requestTrust() = 0;
  // Thread-safe; may block briefly on the session bus. Tells every application that an
  // assistive technology listens, so applications started from now on expose their
  // controls (several toolkits decide once, at their start), and wakes the registry that
  // lists them.
  virtual void switchOn() = 0;

  // Thread-safe. The window on top at a position (global display space, single precision
  // as positions arrive from input events), or nothing when no window holds it.
  virtual std::optional<ScreenWindow> windowAt(float x, float y) = 0;
  // Thread-safe. The top-level window an input event named (InputMonitor::Event::window),
  // also when it has closed since but still exists (then marked `closed`); nothing when it
  // is gone, is one of this process's own windows, or the backend cannot tell.
  virtual std::optional<ScreenWindow> windowNumbered(std::uint64_t /*number*/) { return std::nullopt; }
  // Thread-safe. The visible ordinary top-level windows, bottom to top.
  virtual std::vector<ScreenWindow> screenWindows() = 0;
  // Thread-safe; blocks on the registry. The application element of a process, or nothing
  // when the process has not joined the accessibility bus.
  virtual ElementRef applicationOf(std::int64_t pid) = 0;

  // Thread-safe; blocks on other processes. The element's children in the toolkit's
  // order; nullopt when the read failed.
  virtual std::optional<std::vector<ElementRef>> children(const ElementRef& element) = 0;
  // Thread-safe; blocks on other processes. The toolkit's own answer to which child of
  // `element` holds the position (global display space); nothing when none or the query
  // failed. Toolkits that speak window-relative positions answer nonsense here.
  virtual ElementRef childAtPoint(const ElementRef& element, Point position) = 0;

  // Thread-safe; blocks on other processes. Reads one attribute by its text key
  // ("AXTitle", "AXDescription", "AXHelp", "AXIdentifier", "AXRole", "AXSubrole",
  // "AXParent", "AXPosition", "AXSize"; "AXShowing" (bool: on screen now);
  // "AXLabelFor" and "AXTitleUIElement" (the control a label names, the label naming a
  // control); "AXPlaceholderValue"; "AXToolkit" of an application ("GTK 4.8.3")).
  // nullopt: the read failed (unknown attribute, element gone, application not answering).
  virtual std::optional<Value> copyAttributeValue(const ElementRef& element,
                                                  const std::string& attribute) = 0;
};

}  // namespace quillory
