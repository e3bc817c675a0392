#include "events/AXHitTest.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

#include "events/AXInspector.hpp"

namespace quillory::AXHitTest {

namespace {

using ElementRef = Accessibility::ElementRef;

// Bounds on the walk: deeper trees or wider levels than these are malformed.
constexpr int maxDepth = 64;
constexpr std::size_t maxMenuSearch = 600;    // elements visited looking for an open menu
constexpr std::size_t maxFallbackWidth = 64;  // children read when a toolkit's hit test stops early
constexpr std::size_t anyWidth = std::numeric_limits<std::size_t>::max();

bool holds(const std::optional<GlobalRect>& r, Point p) {
  return r && p.x >= r->x && p.y >= r->y && p.x < r->x + r->width && p.y < r->y + r->height;
}

std::string toolkitOf(Accessibility& ax, const ElementRef& application) {
  return AXInspector::stringValue(ax, application, "AXToolkit").value_or("");
}

bool showing(Accessibility& ax, const ElementRef& element) {
  auto v = ax.copyAttributeValue(element, "AXShowing");
  const bool* b = v ? std::get_if<bool>(&*v) : nullptr;
  return !b || *b;  // unknown counts as showing: not every toolkit answers
}

// Down through the toolkit's own hit test, as long as each answer holds the point. An
// answer whose extents cannot be read is taken as the toolkit gives it.
ElementRef descendByHitTest(Accessibility& ax, ElementRef current, Point p) {
  for (int depth = 0; depth < maxDepth; ++depth) {
    auto child = ax.childAtPoint(current, Accessibility::Point{p.x, p.y});
    if (!child || child == current) break;
    auto r = AXInspector::frame(ax, child);
    if (r && !holds(r, p)) break;
    current = child;
  }
  return current;
}

// GTK 3 lists a tab group's tabs as its children and each tab's page as the tab's child,
// while a tab's extents are those of its label alone: a point on the page lies in no tab.
// The way on is the page that shows and holds the point (the others keep their extents).
ElementRef shownPageAt(Accessibility& ax, const std::vector<ElementRef>& tabs, Point p) {
  for (const auto& tab : tabs)
    for (const auto& page : ax.children(tab).value_or(std::vector<ElementRef>{}))
      if (holds(AXInspector::frame(ax, page), p) && showing(ax, page)) return page;
  return nullptr;
}

// Down through the children whose extents hold the point (`p` in the tree's own
// positions), the last of them at each level: later siblings are drawn on top, except in
// a layered pane (Swing's), which lists the topmost first, an open menu before the content
// it covers. Hidden children keep their extents (Firefox's preloaded new tab lies under the
// page), but GTK 4 marks no widget inside a window as showing, only as visible: there
// extents decide alone. A menu-bar item is as deep as it goes: its menu's items are found
// as an open menu, and Java places the items of a closed one over the bar. A tab group
// goes on through its shown page.
ElementRef descendByExtents(Accessibility& ax, ElementRef current, Point p, bool showingOnly,
                            std::size_t widest = anyWidth, bool stopAtPopupMenu = false) {
  for (int depth = 0; depth < maxDepth; ++depth) {
    const auto role = AXInspector::stringValue(ax, current, "AXRole").value_or("");
    if (role == "AXMenuBarItem" || (stopAtPopupMenu && role == "AXPopupMenu" && depth > 0)) break;
    auto kids = ax.children(current);
    if (!kids || kids->size() > widest) break;
    if (role != "AXLayeredPane") std::reverse(kids->begin(), kids->end());
    ElementRef next;
    for (auto it = kids->begin(); it != kids->end() && !next; ++it)
      if (holds(AXInspector::frame(ax, *it), p) && (!showingOnly || showing(ax, *it))) next = *it;
    if (!next && role == "AXTabGroup") next = shownPageAt(ax, *kids, p);
    if (!next) break;
    current = next;
  }
  return current;
}

double distance(const GlobalRect& a, const GlobalRect& b) {
  return std::abs(a.x - b.x) + std::abs(a.y - b.y) + std::abs(a.width - b.width) +
         std::abs(a.height - b.height);
}

// Of the application's windows that hold the point, the one whose frame is closest to the
// window on top.
struct HeldBy {
  ElementRef window;
  GlobalRect frame;
};
std::optional<HeldBy> windowHolding(Accessibility& ax, const std::vector<ElementRef>& windows, Point p,
                                    const Accessibility::ScreenWindow& top) {
  std::optional<HeldBy> best;
  double bestScore = 0;
  for (const auto& w : windows) {
    auto r = AXInspector::frame(ax, w);
    if (!holds(r, p)) continue;
    double score = distance(*r, top.frame);
    if (!best || score < bestScore) {
      best = HeldBy{w, *r};
      bestScore = score;
    }
  }
  return best;
}

// Whether an application's window at the point is the window that was pressed: they cover
// much the same area. The application's own dialog, closed by the click, may already have
// left its tree while the window manager still lists it; its main window behind then holds
// the point, and was not clicked.
bool isPressedWindow(const GlobalRect& accessible, const GlobalRect& pressed) {
  if (accessible.isNull() || pressed.isNull()) return true;
  const GlobalRect shared = accessible.intersection(pressed);
  const double sharedArea = shared.isNull() ? 0 : shared.width * shared.height;
  return sharedArea >= std::max(accessible.width * accessible.height, pressed.width * pressed.height) / 2;
}

// The window whose title is the window on top's; with none of that title, the only
// showing window.
ElementRef windowTitled(Accessibility& ax, const std::vector<ElementRef>& windows, const std::string& title) {
  ElementRef onlyShowing;
  int showingCount = 0;
  for (const auto& w : windows) {
    if (AXInspector::stringValue(ax, w, "AXTitle") == title && !title.empty()) return w;
    if (showing(ax, w)) {
      onlyShowing = w;
      ++showingCount;
    }
  }
  return showingCount == 1 ? onlyShowing : nullptr;
}

bool isMenu(const std::string& role) {
  return role == "AXMenu" || role == "AXMenuBarItem" || role == "AXPopupMenu";
}

// Elements that hold no menus: searching their insides would only cost time. GTK 4 hangs
// a popover from the button that opens it, so there buttons are searched as well.
bool holdsNoMenus(const std::string& role, bool windowRelative) {
  static const std::set<std::string> roles{"AXWebArea",  "AXTable",     "AXOutline",    "AXList",
                                           "AXTextArea", "AXTextField", "AXStaticText", "AXImage",
                                           "AXButton",   "AXCheckBox"};
  return roles.contains(role) && !(windowRelative && role == "AXButton");
}

// The application's menus, breadth first: `visit` sees each with its children, and the
// search ends at the first element it answers. GTK 4 marks nothing inside a window as
// showing and leaves closed popovers out of its tree: there every element is searched.
template <class Visit>
ElementRef searchMenus(Accessibility& ax, const ElementRef& application, bool windowRelative, Visit visit) {
  std::deque<ElementRef> queue{application};
  std::size_t visited = 0;
  while (!queue.empty() && visited < maxMenuSearch) {
    auto current = queue.front();
    queue.pop_front();
    ++visited;
    auto kids = ax.children(current);
    if (!kids) continue;
    const auto role = AXInspector::stringValue(ax, current, "AXRole").value_or("");
    if (isMenu(role))
      if (auto found = visit(current, role, *kids)) return found;
    for (const auto& kid : *kids) {
      if (!windowRelative && !showing(ax, kid)) continue;
      auto kidRole = AXInspector::stringValue(ax, kid, "AXRole").value_or("");
      if (!holdsNoMenus(kidRole, windowRelative)) queue.push_back(kid);
    }
  }
  return nullptr;
}

// An open menu's element at the point: the application's showing menus whose items (or,
// for a menu that is a window of its own, whose extents) hold it.
ElementRef openMenuAt(Accessibility& ax, const ElementRef& application, Point p) {
  return searchMenus(
      ax, application, false,
      [&](const ElementRef& menu, const std::string& role, const std::vector<ElementRef>& kids) {
        for (const auto& item : kids)
          if (holds(AXInspector::frame(ax, item), p) && showing(ax, item))
            return descendByHitTest(ax, item, p);
        // A menu-bar item's extents are its place in the bar, never the open menu.
        if (role != "AXMenuBarItem" && holds(AXInspector::frame(ax, menu), p))
          return descendByHitTest(ax, menu, p);
        return ElementRef();
      });
}

// GTK 4 reports an open popover at the place of the widget it hangs from, and the popover's
// insides where they lie in its own surface (the popup window) counted from there: the
// open menu is the one of the popup window's size, and the popup window's origin less the
// menu's reported one moves positions between the two. The popup window was seen to be as
// large as the menu; a popover's shadow may add a few points.
std::optional<Hit> openRelativeMenuAt(Accessibility& ax, Hit hit, Point p) {
  constexpr double sizeTolerance = 8;
  const GlobalRect& popup = hit.window.frame;
  ElementRef menu;
  GlobalRect menuFrame;
  double best = 2 * sizeTolerance;
  searchMenus(ax, hit.application, true,
              [&](const ElementRef& candidate, const std::string& role, const std::vector<ElementRef>&) {
                auto r = AXInspector::frame(ax, candidate);
                if (role == "AXMenuBarItem" || !r) return ElementRef();
                const double dw = std::abs(r->width - popup.width), dh = std::abs(r->height - popup.height);
                if (dw <= sizeTolerance && dh <= sizeTolerance && dw + dh < best) {
                  menu = candidate;
                  menuFrame = *r;
                  best = dw + dh;
                }
                return ElementRef();
              });
  if (!menu) return std::nullopt;
  hit.offset = Accessibility::Point{popup.x - menuFrame.x, popup.y - menuFrame.y};
  const Point local{p.x - hit.offset.x, p.y - hit.offset.y};
  // On the menu's margin: nothing, as in a menu of any other toolkit that holds no item
  // there (climbing from the menu would name the widget it hangs from).
  hit.element = descendByExtents(ax, menu, local, false);
  if (hit.element == menu) return std::nullopt;
  return hit;
}

// A popup that is no menu (Firefox's application menu: a panel of buttons in an
// override-redirect window) is the application's showing element whose extents are the
// popup window's, among its windows or their children; with none such, nothing.
ElementRef popupPanelAt(Accessibility& ax, const ElementRef& application, Point p, const GlobalRect& popup) {
  constexpr double frameTolerance = 4;  // rounding of positions between pixels and points
  std::vector<ElementRef> level{application};
  for (int depth = 0; depth < 2; ++depth) {
    std::vector<ElementRef> next;
    for (const auto& parent : level)
      for (const auto& kid : ax.children(parent).value_or(std::vector<ElementRef>{})) {
        if (!showing(ax, kid)) continue;
        auto r = AXInspector::frame(ax, kid);
        if (holds(r, p) && distance(*r, popup) <= frameTolerance) {
          auto inside = descendByExtents(ax, descendByHitTest(ax, kid, p), p, true, maxFallbackWidth);
          return inside == kid ? nullptr : inside;
        }
        next.push_back(kid);
      }
    level = std::move(next);
  }
  return nullptr;
}

// Java's wrapper places the items of a menu that opens inside the window (a lightweight
// popup) where they lie in the menu, counted from the window's origin instead of the
// menu's, so its first item lies above the menu: the items are then searched at those
// places, and their frames moved back.
void continueIntoJavaMenu(Accessibility& ax, Hit& hit, Point p, const Accessibility::ScreenWindow& top) {
  if (AXInspector::stringValue(ax, hit.element, "AXRole") != "AXPopupMenu") return;
  auto menu = AXInspector::frame(ax, hit.element);
  auto items = ax.children(hit.element);
  if (!menu || !items || items->empty()) return;
  auto first = AXInspector::frame(ax, items->front());
  Accessibility::Point shift{};
  if (first && first->y < menu->y) shift = {menu->x - top.frame.x, menu->y - top.frame.y};
  auto item = descendByExtents(ax, hit.element, Point{p.x - shift.x, p.y - shift.y}, false);
  if (item == hit.element) return;  // the menu's own frame is where it is
  hit.element = item;
  hit.offset = shift;
}

}  // namespace

bool buildsTreeLazily(const std::string& toolkit) {
  return toolkit.starts_with("Chromium") || toolkit.starts_with("Gecko");
}

bool speaksWindowRelativePositions(const std::string& toolkit) { return toolkit.starts_with("GTK 4"); }

bool isContainerAnswer(const std::string& role) {
  return role == "AXWindow" || role == "AXWebArea" || role == "AXInternalFrame" || role == "AXApplication" ||
         role == "AXScrollArea";
}

bool isUnfinishedAnswer(const AXElement& element) {
  if (isContainerAnswer(element.role)) return true;
  // Firefox was seen to name a button only a moment after its first hit test built it, and
  // to answer the first hit test into a freshly loaded page with a nameless section.
  const bool nameless = !element.title && !element.label;
  return nameless && (AXInspector::containerRoles().contains(element.role) || element.role == "AXGroup");
}

std::optional<Accessibility::ScreenWindow> clickedWindow(Accessibility& ax, Point point,
                                                         std::optional<std::uint64_t> pressed) {
  // A window gone since the press is no reason to ask the one now on top: that one was
  // not clicked (it lay behind the dialog the click closed).
  if (pressed) return ax.windowNumbered(*pressed);
  return ax.windowAt(static_cast<float>(point.x), static_cast<float>(point.y));
}

std::optional<Hit> elementAt(Accessibility& ax, Point point, std::optional<std::uint64_t> pressed) {
  auto top = clickedWindow(ax, point, pressed);
  if (!top) return std::nullopt;
  return elementIn(ax, *top, point);
}

std::optional<Hit> elementIn(Accessibility& ax, const Accessibility::ScreenWindow& top, Point point) {
  // A closed window's application has taken it out of its tree, or is taking it out: its
  // other windows under the point were not clicked. A menu the click closed is still
  // searched, among the menus, for the item it chose.
  if (top.closed && !top.popup) return std::nullopt;
  Hit hit;
  hit.window = top;
  hit.application = ax.applicationOf(top.pid);
  if (!hit.application) return hit;  // the window alone: its process is not on the bus

  const std::string toolkit = toolkitOf(ax, hit.application);
  if (top.popup) {
    if (speaksWindowRelativePositions(toolkit)) return openRelativeMenuAt(ax, hit, point);
    hit.element = openMenuAt(ax, hit.application, point);
    if (!hit.element) hit.element = popupPanelAt(ax, hit.application, point, top.frame);
    if (!hit.element) return std::nullopt;  // never the control under the menu
    return hit;
  }
  auto windows = ax.children(hit.application);
  if (!windows) return std::nullopt;

  ElementRef window;
  if (!speaksWindowRelativePositions(toolkit)) {
    auto held = windowHolding(ax, *windows, point, top);
    if (held && !isPressedWindow(held->frame, top.frame)) return std::nullopt;
    if (held) window = held->window;
  }
  if (window) {
    // Chromium's hit test was seen to stop at a page section above a label: the children's
    // extents take it on from there, on levels narrow enough to read them all.
    hit.element = descendByExtents(ax, descendByHitTest(ax, window, point), point, true, maxFallbackWidth);
    return hit;
  }
  // No window holds the point in screen positions: its positions are relative to the
  // window (GTK 4 says so), or the window reports none at all while its insides report
  // screen positions (Java's windows, seen with the ATK wrapper).
  window = windowTitled(ax, *windows, top.title);
  if (!window) return std::nullopt;
  if (!speaksWindowRelativePositions(toolkit)) {
    if (auto inside = descendByExtents(ax, window, point, false, anyWidth, true); inside != window) {
      hit.element = inside;
      continueIntoJavaMenu(ax, hit, point, top);
      return hit;
    }
  }
  hit.offset = Accessibility::Point{top.frame.x, top.frame.y};
  const Point local{point.x - top.frame.x, point.y - top.frame.y};
  hit.element = descendByExtents(ax, window, local, false);
  return hit;
}

void warmUp(Accessibility& ax, std::set<WindowKey>& warmed) {
  for (const auto& w : ax.screenWindows()) {
    WindowKey key{w.pid, w.title};
    if (warmed.contains(key) || w.frame.isNull()) continue;
    auto application = ax.applicationOf(w.pid);
    if (!application) continue;
    warmed.insert(key);
    if (!buildsTreeLazily(toolkitOf(ax, application))) continue;
    // The first question builds the tree, the second finds it built.
    const Point centre{w.frame.x + w.frame.width / 2, w.frame.y + w.frame.height / 2};
    for (int i = 0; i < 2; ++i) elementAt(ax, centre);
  }
}

}  // namespace quillory::AXHitTest
