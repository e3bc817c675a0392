/*
 * Fakes for the accessibility, input-monitor and workspace seams, driven by what the test scripts.
 * FakeAccessibility answers window lookups from `screen` and `numbered`, and walks node trees
 * whose frames live in their attributes. When `hit` or `hitAt` is set, it answers instead with one
 * synthetic application whose huge window's hit test returns that element. A shared `windowCalls_`
 * counter, bumped by each windowAt and windowNumbered, keeps windows empty until it passes
 * `unbuiltLookups`. FakeInputMonitor filters emitted events by side and mask, and FakeWorkspace
 * sets `frontmost` and notifies its observers.
 */
#include "fakes/FakeInteraction.hpp"

#include <thread>

namespace quillory::fakes {

// The child keeps its parent through the AXParent attribute, while the parent lists the child only
// weakly, so a node nobody holds drops out of children().
FakeAccessibility::NodeRef FakeAccessibility::node(const std::string& role, const std::string& title,
                                                   const NodeRef& parent) {
  auto n = std::make_shared<Node>();
  if (!role.empty()) n->attributes["AXRole"] = role;
  if (!title.empty()) n->attributes["AXTitle"] = title;
  if (parent) {
    n->attributes["AXParent"] = ElementRef(parent);
    parent->children.push_back(n);
  }
  return n;
}

// childAtPoint reads these two attributes, and it skips a child that lacks either one.
void FakeAccessibility::setFrame(const NodeRef& n, double x, double y, double w, double h) {
  n->attributes["AXPosition"] = Point{x, y};
  n->attributes["AXSize"] = Size{w, h};
}

bool FakeAccessibility::isProcessTrusted() { return trusted; }

void FakeAccessibility::requestTrust() {
  ++prompts;
  if (grantOnPrompt) trusted = true;
}

void FakeAccessibility::switchOn() { ++switchedOn; }

namespace {

// Half-open: a frame at x=0 with width 100 holds x=99.9 but not x=100.
bool holds(const GlobalRect& r, double x, double y) {
  return x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height;
}

}  // namespace

// Built once under the lock. The window spans -1e6 to 1e6 on both axes, the same frame that
// windowAt reports in shortcut mode.
FakeAccessibility::NodeRef FakeAccessibility::shortcutApplication() {
  std::lock_guard lock(mutex_);
  if (!shortcutApp_) {
    // Not the hit element's parents: only the hit test leads from this window to it.
    shortcutApp_ = node("AXApplication", "Scripted");
    shortcutWindow_ = node("AXWindow", "", shortcutApp_);
    setFrame(shortcutWindow_, -1e6, -1e6, 2e6, 2e6);
  }
  return shortcutApp_;
}

// The position and the call count are recorded before any delay, so this call already counts
// against `unbuiltLookups`. Screen windows are scanned from the last (topmost) down, so where two
// frames overlap the later entry wins.
std::optional<Accessibility::ScreenWindow> FakeAccessibility::windowAt(float x, float y) {
  ++queries;
  {
    std::lock_guard lock(mutex_);
    positions_.emplace_back(x, y);
    ++windowCalls_;
  }
  if (virtualClock && virtualLookupDelay.count() > 0) virtualClock->advance(virtualLookupDelay);
  if (lookupDelay.count() > 0) std::this_thread::sleep_for(lookupDelay);
  if (shortcut()) return ScreenWindow{shortcutPid, GlobalRect{-1e6, -1e6, 2e6, 2e6}, "", false};
  for (auto it = screen.rbegin(); it != screen.rend(); ++it)
    if (holds(it->frame, x, y)) return *it;
  return std::nullopt;
}

// Counts as a window call for `unbuiltLookups`, but it records no position and applies no delay. A
// window is found here even when `screen` no longer lists it.
std::optional<Accessibility::ScreenWindow> FakeAccessibility::windowNumbered(std::uint64_t number) {
  // A lookup asks one window question, by number or by position.
  ++queries;
  {
    std::lock_guard lock(mutex_);
    ++windowCalls_;
  }
  auto it = numbered.find(number);
  if (it == numbered.end()) return std::nullopt;
  return it->second;
}

std::vector<Accessibility::ScreenWindow> FakeAccessibility::screenWindows() { return screen; }

// The synthetic application is reached only while `hit` or `hitAt` is set; other pids come from
// `applications`, and an unknown pid gives null.
Accessibility::ElementRef FakeAccessibility::applicationOf(std::int64_t pid) {
  ++queries;
  if (pid == shortcutPid && shortcut()) return shortcutApplication();
  auto it = applications.find(pid);
  return it == applications.end() ? nullptr : it->second;
}

// Gives nullopt for an element that is not a Node or that has childrenFail set. With
// `unbuiltLookups` = 1, the window is empty after the first lookup (windowCalls_ = 1) and shows
// its children after the second.
std::optional<std::vector<Accessibility::ElementRef>> FakeAccessibility::children(const ElementRef& element) {
  ++queries;
  const auto* n = dynamic_cast<const Node*>(element.get());
  if (!n || n->childrenFail) return std::nullopt;
  std::vector<ElementRef> out;
  if (auto role = n->attributes.find("AXRole"); role != n->attributes.end() &&
                                                std::get_if<std::string>(&role->second) &&
                                                std::get<std::string>(role->second) == "AXWindow") {
    std::lock_guard lock(mutex_);
    if (windowCalls_ <= unbuiltLookups) return out;  // nothing below the windows yet
  }
  // Children whose node has been released are skipped.
  for (const auto& weak : n->children)
    if (auto c = weak.lock()) out.push_back(c);
  return out;
}

// The unbuilt check covers every element here, not only windows. Outside shortcut mode it searches
// just one level, the element's own children, checking the last-made first.
Accessibility::ElementRef FakeAccessibility::childAtPoint(const ElementRef& element, Point position) {
  ++queries;
  {
    std::lock_guard lock(mutex_);
    if (windowCalls_ <= unbuiltLookups) return nullptr;
    if (shortcutWindow_ && element == shortcutWindow_) {
      if (hitAt) return hitAt(static_cast<float>(position.x), static_cast<float>(position.y));
      return hit;
    }
  }
  const auto* n = dynamic_cast<const Node*>(element.get());
  if (!n || n->hitTestStops) return nullptr;
  auto kids = children(element).value_or(std::vector<ElementRef>{});
  for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
    // children() only returns entries from a Node's child list, so each entry is a Node.
    const auto* k = static_cast<const Node*>(it->get());
    auto p = k->attributes.find("AXPosition");
    auto s = k->attributes.find("AXSize");
    if (p == k->attributes.end() || s == k->attributes.end()) continue;
    const auto* pos = std::get_if<Point>(&p->second);
    const auto* size = std::get_if<Size>(&s->second);
    if (pos && size && holds(GlobalRect{pos->x, pos->y, size->width, size->height}, position.x, position.y))
      return *it;
  }
  return nullptr;
}

// The `failing` set is checked before the attribute map, so a key listed there fails even when it
// has a value.
std::optional<Accessibility::Value> FakeAccessibility::copyAttributeValue(const ElementRef& element,
                                                                          const std::string& attribute) {
  ++queries;
  const auto* n = dynamic_cast<const Node*>(element.get());
  if (!n || n->failing.contains(attribute)) return std::nullopt;
  auto it = n->attributes.find(attribute);
  if (it == n->attributes.end()) return std::nullopt;  // missing attributes fail, as they do for real
  return it->second;
}

// Returns a copy taken under the lock, so a test can read it while lookups run on other threads.
std::vector<std::pair<float, float>> FakeAccessibility::positionsAsked() const {
  std::lock_guard lock(mutex_);
  return positions_;
}

// `installs_` is bumped before the refusal check, so refused installs still use up a number:
// refuseInstall {2} refuses the second attempt either way.
std::optional<InputMonitor::Token> FakeInputMonitor::add(Monitor m) {
  ++installs_;
  if (refuseAll || refuseInstall.contains(installs_)) return std::nullopt;
  return monitors_.add(std::move(m));
}

std::optional<InputMonitor::Token> FakeInputMonitor::addGlobalMonitor(EventMask mask, GlobalHandler handler) {
  return add(Monitor{mask, false, std::move(handler), nullptr});
}

std::optional<InputMonitor::Token> FakeInputMonitor::addLocalMonitor(EventMask mask, LocalHandler handler) {
  return add(Monitor{mask, true, nullptr, std::move(handler)});
}

void FakeInputMonitor::removeMonitor(Token token) {
  ++removals;
  monitors_.remove(token);
}

// A monitor hears an event only if it sits on the same side (local or global) and its mask has the
// event's type.
void FakeInputMonitor::emit(const Event& event, bool local) {
  monitors_.forEach([&](const Monitor& m) {
    if (m.local != local || !maskHas(m.mask, event.type)) return;
    if (local)
      m.localHandler(event);
    else
      m.global(event);
  });
}

void FakeInputMonitor::play(MainQueue& queue, const std::vector<Scripted>& script) {
  // Each entry is copied into its task, so the script vector may go away; the fake itself must
  // outlive these queued tasks.
  for (const auto& s : script) queue.asyncAfter(s.at, [this, s] { emit(s.event, s.local); });
}

// Only the type, click count and location are set; every other field keeps its default.
InputMonitor::Event FakeInputMonitor::click(EventType type, double x, double y, std::int64_t clickCount) {
  Event e;
  e.type = type;
  e.clickCount = clickCount;
  e.location = Location{x, y};
  return e;
}

InputMonitor::Event FakeInputMonitor::scroll(double x, double y, double dx, double dy) {
  Event e;
  e.type = EventType::scrollWheel;
  e.location = Location{x, y};
  e.scrollingDeltaX = dx;
  e.scrollingDeltaY = dy;
  return e;
}

Workspace::ObserverToken FakeWorkspace::addActivationObserver(ActivationHandler handler) {
  return observers_.add(std::move(handler));
}

void FakeWorkspace::removeObserver(ObserverToken token) { observers_.remove(token); }

// A nullopt leaves `frontmost` unchanged but still notifies each observer with nullopt.
void FakeWorkspace::activate(const std::optional<RunningApplication>& app) {
  if (app) frontmost = app;
  observers_.forEach([&](const ActivationHandler& handler) { handler(app); });
}

// An empty id or name leaves that optional field unset.
Workspace::RunningApplication FakeWorkspace::app(const std::string& id, const std::string& name,
                                                 std::int64_t pid) {
  RunningApplication a;
  if (!id.empty()) a.bundleIdentifier = id;
  if (!name.empty()) a.localizedName = name;
  a.processIdentifier = pid;
  return a;
}

}  // namespace quillory::fakes
