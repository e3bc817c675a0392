#pragma once
// The accessibility interface over AT-SPI 2 (its D-Bus protocol; libatspi only for the
// role names), with X11 for what AT-SPI lacks:
// which window is on top at a point, and which process owns it.
#include <memory>

#include "platform/Accessibility.hpp"
#include "platform/Guarded.hpp"

namespace quillory::lnx {

class AtspiAccessibility final : public Accessibility {
 public:
  // Bound on each AT-SPI call, in milliseconds. A healthy application answers in a few
  // milliseconds (a whole lookup takes 2 to 15 ms); one that is busy handling the very
  // click being looked up (opening a dialog, say), or starved of CPU on a loaded machine,
  // may need several hundred (1 s was seen to run out under a parallel build). Past two
  // seconds a call counts as unanswered: the lookup gives up on the application at its
  // second unanswered call, and later lookups skip it for ten seconds, so a hung
  // application costs the collector's queue about four seconds per ten instead of
  // stalling it (libatspi's own default would wait 25 s for a freshly started one).
  static constexpr int callTimeoutMs = 2000;

  AtspiAccessibility();
  ~AtspiAccessibility() override;

  // At most this many children of one element are listed: wider levels are lists and
  // tables whose rows a click finds through the toolkit's hit test.
  static constexpr std::size_t maxChildren = 512;

  // Thread-safe: the accessibility bus answers on the session bus.
  bool isProcessTrusted() override;
  // Thread-safe: switches accessibility on (all the trust there is on this platform).
  void requestTrust() override;
  // Thread-safe: sets org.a11y.Status.IsEnabled on the session bus and starts the
  // registry, waiting at most a call's bound for each.
  void switchOn() override;
  // Thread-safe; one query at a time. Positions are root pixels divided by the scale.
  std::optional<ScreenWindow> windowAt(float x, float y) override;
  // Thread-safe; `number` is a child of the root window (the frame of a managed window).
  std::optional<ScreenWindow> windowNumbered(std::uint64_t number) override;
  std::vector<ScreenWindow> screenWindows() override;
  ElementRef applicationOf(std::int64_t pid) override;
  std::optional<std::vector<ElementRef>> children(const ElementRef& element) override;
  ElementRef childAtPoint(const ElementRef& element, Point position) override;
  std::optional<Value> copyAttributeValue(const ElementRef& element, const std::string& attribute) override;

 private:
  struct State;
  // Its lock also covers the lookups and answers of the elements handed out, which every
  // query reaches only through it.
  Guarded<std::unique_ptr<State>> state_;
};

}  // namespace quillory::lnx
