#pragma once
// Which accessible element lies under a screen point. AT-SPI has no stacking order and
// toolkits disagree about positions, so the answer is put together here from the window
// system's window on top and each application's tree: an open menu is searched among the
// application's visible menus, toolkits that report window-relative positions (GTK 4;
// Java's windows report none) are walked by their children's extents instead of their own
// hit test, their open menus moved from where they report them to the popup window. Stateless: any thread;
// every query may block on the clicked application.
#include <optional>
#include <set>
#include <string>

#include "platform/Accessibility.hpp"
#include "sidecar/SidecarModel.hpp"

namespace quillory::AXHitTest {

struct Hit {
  // The deepest element found; null when the window's application is not on the
  // accessibility bus (see `window`).
  Accessibility::ElementRef element;
  // Added to every position the element's tree reports: for toolkits that speak positions
  // relative to their window, the window's origin (or, in an open menu, the popup window's
  // origin less the menu's reported one); zero otherwise.
  Accessibility::Point offset;
  // The window on top at the point.
  Accessibility::ScreenWindow window;
  // The application element (null when the process is not on the accessibility bus).
  Accessibility::ElementRef application;
};

// The window a click at `point` landed in: `pressed`, the window an input event saw under
// the press, when the event named one (nothing when that window is gone since), else the
// window on top now.
std::optional<Accessibility::ScreenWindow> clickedWindow(Accessibility& ax, Point point,
                                                         std::optional<std::uint64_t> pressed);
// The element at `point` in the clicked window, the window with no element when its
// application is not on the accessibility bus, or nothing (a window closed since the press,
// or an open menu that holds no item). A menu the click closed has no item at the point
// any more, and the window under it never counts.
std::optional<Hit> elementIn(Accessibility& ax, const Accessibility::ScreenWindow& clicked, Point point);
// Both of the above.
std::optional<Hit> elementAt(Accessibility& ax, Point point,
                             std::optional<std::uint64_t> pressed = std::nullopt);

// Toolkit names ("AXToolkit" of an application, name first) by how they behave.
bool buildsTreeLazily(const std::string& toolkit);
bool speaksWindowRelativePositions(const std::string& toolkit);

// Whether an answer is the window, the page or a frame rather than a control, or a control
// without any name: a toolkit still building its tree answers so, and is asked again.
bool isContainerAnswer(const std::string& role);
bool isUnfinishedAnswer(const AXElement& element);

// Sends two throw-away hit tests into each visible window of applications that build
// their trees on the first question (browsers). `warmed` holds the windows already done
// (by pid and title); new ones are added.
struct WindowKey {
  std::int64_t pid = 0;
  std::string title;
  auto operator<=>(const WindowKey&) const = default;
};
void warmUp(Accessibility& ax, std::set<WindowKey>& warmed);

}  // namespace quillory::AXHitTest
