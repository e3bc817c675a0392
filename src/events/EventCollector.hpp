#pragma once
// Collects, while a recording runs, every mouse-button press (with the accessibility
// element and the window under it), the first event of every scroll burst, and every
// switch of the active application; presses and scrolls aimed at Quillory's own windows are
// left out, and so are the presses that opened or went to the status item's menu, which
// the panel draws. One collector per recording; the capture engine owns it.
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <variant>
#include <vector>

#include "events/AXHitTest.hpp"
#include "platform/Accessibility.hpp"
#include "platform/Clock.hpp"
#include "platform/Guarded.hpp"
#include "platform/HostedMenus.hpp"
#include "platform/InputMonitor.hpp"
#include "platform/MainQueue.hpp"
#include "platform/SerialQueue.hpp"
#include "platform/Workspace.hpp"
#include "sidecar/SidecarModel.hpp"

namespace quillory {

struct Platform;

class EventCollector : public std::enable_shared_from_this<EventCollector> {
 public:
  // What happened: a tagged union of the three kinds the collector records.
  struct Collected {
    struct Click {
      ClickEvent::Button button = ClickEvent::Button::left;
      std::int64_t clickCount = 1;
      Point point;
      std::optional<AXElement> element;
      // The clicked window's application when it is not on the accessibility bus.
      std::optional<AppRef> inaccessibleApp;
      // The window under the press and its application: the click's own, whenever the
      // switch to that application is noticed.
      std::optional<WindowRef> window;
      bool operator==(const Click&) const = default;
    };
    struct Scroll {
      Point point;
      double deltaX = 0;
      double deltaY = 0;
      bool operator==(const Scroll&) const = default;
    };
    struct AppSwitch {
      std::optional<AppRef> from;
      AppRef to;
      bool operator==(const AppSwitch&) const = default;
    };

    std::variant<Click, Scroll, AppSwitch> value;

    static Collected click(ClickEvent::Button button, std::int64_t clickCount, Point point,
                           std::optional<AXElement> element) {
      return {Click{button, clickCount, point, std::move(element)}};
    }
    static Collected scroll(Point point, double deltaX, double deltaY) {
      return {Scroll{point, deltaX, deltaY}};
    }
    static Collected appSwitch(std::optional<AppRef> from, AppRef to) {
      return {AppSwitch{std::move(from), std::move(to)}};
    }

    // The payload when the union holds that case; otherwise null.
    const Click* asClick() const { return std::get_if<Click>(&value); }
    const Scroll* asScroll() const { return std::get_if<Scroll>(&value); }
    const AppSwitch* asAppSwitch() const { return std::get_if<AppSwitch>(&value); }
    bool operator==(const Collected&) const = default;
  };

  // One collected action and the wall-clock time its handler received it.
  struct Entry {
    WallTime date;
    Collected event;
    bool operator==(const Entry&) const = default;
  };

  // Label of the queue that runs every accessibility lookup, one at a time.
  static constexpr const char* axQueueLabel = "dev.brevant.quillory.events.ax";
  // A scroll event starts a new burst only after a pause of strictly more than this.
  static constexpr Seconds scrollBurstGap{0.6};
  // A click answered by its window, its page or a frame (a toolkit still building its
  // tree) is looked up again this long after, at most `maxRetries` times.
  static constexpr std::chrono::milliseconds retryDelay{100};
  static constexpr int maxRetries = 2;

  struct Dependencies {
    std::shared_ptr<MainQueue> mainQueue;
    std::shared_ptr<Clock> clock;
    SerialQueueFactory makeSerialQueue;
    // Each may be null: that capability is then missing.
    std::shared_ptr<Accessibility> accessibility;
    std::shared_ptr<InputMonitor> inputMonitor;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<HostedMenus> hostedMenus;
  };
  // Any thread. Makes the lock and the accessibility queue; observes nothing yet.
  static std::shared_ptr<EventCollector> create(Dependencies deps);
  static Dependencies dependencies(const Platform& platform);

  EventCollector(const EventCollector&) = delete;
  EventCollector& operator=(const EventCollector&) = delete;
  // Monitors and the observer of a collector released without stop() stay registered;
  // their handlers find no collector and do nothing.
  ~EventCollector() = default;

  // Any thread except the accessibility queue; once per collector. Switches accessibility
  // on for applications started from now on, checks access (asking for it when missing),
  // notes the frontmost application, installs the two global input monitors and the activation
  // observer, and has browsers' windows build their accessible trees before the first
  // click.
  void start();

  // Any thread except the accessibility queue; once, after start(). Removes the monitors
  // and the observer, waits for every queued lookup, ends the accessibility queue's thread
  // and returns a copy of the entries in the order of appending (not always the order of
  // `date`), without the presses on the status item's menu. Nothing is appended after it
  // returns.
  std::vector<Entry> stop();

  // Thread-safe (takes the lock briefly). How many entries are collected so far (the
  // presses on the status item's menu known so far left out); what the recording HUD shows
  // twice a second.
  std::size_t entryCount() const;

 private:
  explicit EventCollector(const Dependencies& deps);

  // Main thread: the three handlers.
  void handleClick(const InputMonitor::Event& event);
  void handleScroll(const InputMonitor::Event& event);
  void handleActivation(const std::optional<Workspace::RunningApplication>& app);
  // Any thread: adds one entry under the lock (dropped once stop() has copied the list);
  // a click with the moment it was pressed.
  void append(Collected event, WallTime at, std::optional<MonoTime> pressedAt = std::nullopt);

  // A click waiting for its lookup to be tried again.
  struct PendingClick {
    Collected::Click click;
    WallTime date;
    MonoTime pressedAt{};
    // The window under the press, when the input event named it: asked in place of the
    // window on top at lookup time.
    std::optional<std::uint64_t> window;
    int attempts = 0;
    MonoTime due{};
  };
  // Accessibility queue: the lookups, the retries that are due (all of them, waiting for
  // each, with `all`), and the warm-up of windows not seen before.
  void lookUp(PendingClick pending);
  void retryDue(bool all);
  void warmUp();

  struct Locked {
    std::vector<Entry> entries;
    // Beside each entry: when its press was made, for clicks.
    std::vector<std::optional<MonoTime>> pressedAt;
    std::optional<WallTime> lastScrollAt;
    bool stopped = false;
  };

  std::shared_ptr<Clock> clock_;
  std::shared_ptr<Accessibility> accessibility_;
  std::shared_ptr<InputMonitor> inputMonitor_;
  std::shared_ptr<Workspace> workspace_;
  std::shared_ptr<HostedMenus> hostedMenus_;

  // Any thread, outside the lock. Which of the entries with these press times (none for
  // entries other than clicks) were presses that hostedMenus_ says opened or went to the
  // status item's menu, as it knows them now: those are no steps of the recording.
  std::vector<bool> menuPresses(const std::vector<std::optional<MonoTime>>& pressedAt) const;

  // The collector's lock: guards entries and lastScrollAt, never held around other work.
  Guarded<Locked> lock_;
  std::shared_ptr<SerialQueue> axQueue_;
  // Touched only by start() and stop().
  std::vector<InputMonitor::Token> monitors_;
  std::optional<Workspace::ObserverToken> workspaceObserver_;
  // Written by start() before any handler exists, then only by the activation handler.
  std::optional<AppRef> lastApp_;
  // Written by start() before the monitors are installed; read by the click handler.
  std::atomic<bool> axTrusted_{false};
  std::shared_ptr<MainQueue> mainQueue_;
  // Accessibility queue only: clicks to look up again, oldest first, and the windows
  // already warmed up.
  std::vector<PendingClick> retries_;
  std::set<AXHitTest::WindowKey> warmed_;
};

// The AppRef of a running application: "unknown" / "Unknown" stand in for a missing
// identifier or name.
AppRef appRef(const Workspace::RunningApplication& app);
// How the sidecar names a window on screen.
WindowRef windowRef(const Accessibility::ScreenWindow& window);

}  // namespace quillory
