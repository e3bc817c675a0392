#pragma once
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/Clock.hpp"

namespace quillory {

// System-wide mouse-button and scroll-wheel monitors. Real: XInput 2 raw events on a
// connection of the backend's own. Tests: scripted input events.
//
// Every physical event reaches the monitors exactly once in total: a "local" monitor sees
// the events aimed at this process's own windows, a "global" monitor all others.
class InputMonitor {
 public:
  enum class EventType { leftMouseDown, rightMouseDown, otherMouseDown, scrollWheel };

  // A set of event types: bit (1 << type).
  using EventMask = std::uint32_t;
  static constexpr EventMask mouseDownMask = 0b0111;  // left, right and other mouse down
  static constexpr EventMask scrollWheelMask = 0b1000;
  static bool maskHas(EventMask mask, EventType t) { return mask & (EventMask(1) << static_cast<int>(t)); }

  struct Location {
    double x = 0;
    double y = 0;
  };

  struct Event {
    EventType type = EventType::leftMouseDown;
    // The press's position in a multi-click (1 for a single press); 0 for scroll events.
    std::int64_t clickCount = 0;
    // In the global display space (top-left origin, y down); absent when the backend
    // could not tell where the event happened.
    std::optional<Location> location;
    // Scroll amounts in lines: positive deltaY scrolls up, positive deltaX scrolls left.
    double scrollingDeltaX = 0;
    double scrollingDeltaY = 0;
    // For otherMouseDown: the backend's button number (informative only).
    int buttonNumber = 0;
    // Mouse-down events: the backend's number of the top-level window under the pointer at
    // the press, when it could tell. A menu closes with the click's release, often before
    // anyone asks what was under the press.
    std::optional<std::uint64_t> window;
    // When the backend read the event, on the monotonic clock of the platform's Clock, when
    // it can tell. Handlers run later, after what other channels told the main thread
    // meanwhile (the panel's word that a menu it showed for us closed, say).
    std::optional<MonoTime> time;
  };

  using Token = std::uint64_t;  // 0 is never a valid token
  using GlobalHandler = std::function<void(const Event&)>;
  // Returns the event to let it through unchanged, or nothing to swallow it.
  using LocalHandler = std::function<std::optional<Event>(const Event&)>;

  virtual ~InputMonitor() = default;

  // Thread-safe. Handlers run on the main thread. Nothing when the backend refuses.
  virtual std::optional<Token> addGlobalMonitor(EventMask mask, GlobalHandler handler) = 0;
  virtual std::optional<Token> addLocalMonitor(EventMask mask, LocalHandler handler) = 0;
  // Thread-safe. Once it returns, the token's handler is not called again (unless it is
  // running on the main thread right now and the caller is that very handler).
  virtual void removeMonitor(Token token) = 0;
};

}  // namespace quillory
