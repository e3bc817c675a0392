#include "events/EventCollector.hpp"

#include <algorithm>
#include <thread>

#include "events/AXInspector.hpp"
#include "platform/Accessibility.hpp"

namespace quillory {

AppRef appRef(const Workspace::RunningApplication& app) {
  return AppRef{app.bundleIdentifier.value_or("unknown"), app.localizedName.value_or("Unknown"),
                app.processIdentifier};
}

WindowRef windowRef(const Accessibility::ScreenWindow& window) {
  std::optional<std::string> title;
  if (!window.title.empty()) title = window.title;
  return WindowRef{static_cast<std::int64_t>(window.number), std::move(title), window.frame,
                   AXInspector::applicationOf(window)};
}

std::shared_ptr<EventCollector> EventCollector::create(Dependencies deps) {
  return std::shared_ptr<EventCollector>(new EventCollector(deps));
}

EventCollector::EventCollector(const Dependencies& deps)
    : clock_(deps.clock),
      accessibility_(deps.accessibility),
      inputMonitor_(deps.inputMonitor),
      workspace_(deps.workspace),
      hostedMenus_(deps.hostedMenus),
      axQueue_(deps.makeSerialQueue(axQueueLabel)),
      mainQueue_(deps.mainQueue) {}

void EventCollector::start() {
  // Access granted in answer to the prompt counts from the next recording on.
  bool trusted = false;
  if (accessibility_) {
    // Every recording: applications started while it runs expose their controls too, and
    // so does an application restarted after the user was told to.
    accessibility_->switchOn();
    if (!accessibility_->isProcessTrusted()) accessibility_->requestTrust();
    trusted = accessibility_->isProcessTrusted();
  }
  axTrusted_ = trusted;

  lastApp_.reset();
  if (workspace_) {
    if (auto front = workspace_->frontmostApplication()) lastApp_ = appRef(*front);
  }

  std::weak_ptr<EventCollector> weak = weak_from_this();
  if (inputMonitor_) {
    auto keep = [this](std::optional<InputMonitor::Token> token) {
      if (token) monitors_.push_back(*token);  // a refused monitor is left out
    };
    // Global monitors only: what is done to Quillory's own windows (the HUD's Stop, the
    // status item's menu, the editor) works the recorder, it is no step of the recording.
    keep(inputMonitor_->addGlobalMonitor(InputMonitor::mouseDownMask, [weak](const InputMonitor::Event& e) {
      if (auto self = weak.lock()) self->handleClick(e);
    }));
    keep(inputMonitor_->addGlobalMonitor(InputMonitor::scrollWheelMask, [weak](const InputMonitor::Event& e) {
      if (auto self = weak.lock()) self->handleScroll(e);
    }));
  }

  if (trusted)
    axQueue_->async([weak] {
      if (auto self = weak.lock()) self->warmUp();
    });

  if (workspace_) {
    if (workspaceObserver_) workspace_->removeObserver(*workspaceObserver_);
    workspaceObserver_ = workspace_->addActivationObserver([weak](const auto& app) {
      if (auto self = weak.lock()) self->handleActivation(app);
    });
  }
}

std::vector<EventCollector::Entry> EventCollector::stop() {
  if (inputMonitor_)
    for (auto token : monitors_) inputMonitor_->removeMonitor(token);
  monitors_.clear();
  if (workspaceObserver_ && workspace_) workspace_->removeObserver(*workspaceObserver_);
  workspaceObserver_.reset();

  // The queue is serial: once this task has run, every lookup queued before it has
  // appended its click, and so has every click waiting to be looked up again.
  axQueue_->sync([this] { retryDue(true); });

  auto [all, pressedAt] = lock_.with([](Locked& s) {
    // A handler already running when its monitor was removed must not add anything now.
    s.stopped = true;
    return std::pair(s.entries, s.pressedAt);
  });
  // The press that opened the status item's menu is handled before the panel says it shows
  // the menu: only now is every press on it known.
  const auto menu = menuPresses(pressedAt);
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (!menu[i]) entries.push_back(std::move(all[i]));
  // The collector ends the thread it started: a lookup's late retry finds the queue
  // stopped, and no lookup can hold the last reference to the collector on its own queue.
  axQueue_->stop(std::nullopt);
  return entries;
}

std::size_t EventCollector::entryCount() const {
  auto [size, pressedAt] =
      lock_.with([](const Locked& s) { return std::pair(s.entries.size(), s.pressedAt); });
  const auto menu = menuPresses(pressedAt);
  return size - static_cast<std::size_t>(std::count(menu.begin(), menu.end(), true));
}

std::vector<bool> EventCollector::menuPresses(const std::vector<std::optional<MonoTime>>& pressedAt) const {
  std::vector<bool> menu(pressedAt.size(), false);
  if (!hostedMenus_) return menu;
  std::vector<MonoTime> presses;
  for (const auto& at : pressedAt)
    if (at) presses.push_back(*at);
  std::sort(presses.begin(), presses.end());
  for (std::size_t i = 0; i < pressedAt.size(); ++i) {
    if (!pressedAt[i]) continue;
    auto next = std::upper_bound(presses.begin(), presses.end(), *pressedAt[i]);
    menu[i] =
        hostedMenus_->ownsPress(*pressedAt[i], next == presses.end() ? std::nullopt : std::optional(*next));
  }
  return menu;
}

namespace {

Point pointOf(const InputMonitor::Event& event) {
  if (!event.location) return Point{0, 0};
  return Point{event.location->x, event.location->y};
}

}  // namespace

void EventCollector::handleClick(const InputMonitor::Event& event) {
  const Point point = pointOf(event);
  ClickEvent::Button button = ClickEvent::Button::other;
  if (event.type == InputMonitor::EventType::leftMouseDown) button = ClickEvent::Button::left;
  if (event.type == InputMonitor::EventType::rightMouseDown) button = ClickEvent::Button::right;
  const std::int64_t clickCount = event.clickCount >= 2 ? event.clickCount : 1;
  const WallTime date = clock_->wallNow();
  const MonoTime pressedAt = event.time.value_or(clock_->monotonicNow());

  if (!axTrusted_ || !accessibility_) {
    append(Collected::click(button, clickCount, point, std::nullopt), date, pressedAt);
    return;
  }
  // The lookup may block on the clicked application; it runs on the collector's own
  // queue and the click keeps the time it happened, not the time the lookup ended.
  std::weak_ptr<EventCollector> weak = weak_from_this();
  axQueue_->async([weak, click = Collected::Click{button, clickCount, point, std::nullopt}, date, pressedAt,
                   window = event.window] {
    if (auto self = weak.lock()) {
      self->retryDue(false);
      self->lookUp(PendingClick{click, date, pressedAt, window});
    }
  });
}

void EventCollector::lookUp(PendingClick pending) {
  auto found = AXInspector::lookUp(*accessibility_, pending.click.point, pending.window);
  const bool containerAnswer = found.element && AXHitTest::isUnfinishedAnswer(*found.element);
  if (containerAnswer && pending.attempts < maxRetries) {
    // Later clicks go on being looked up meanwhile; the sidecar orders clicks by date.
    ++pending.attempts;
    pending.due = clock_->monotonicNow() + retryDelay;
    retries_.push_back(std::move(pending));
    std::weak_ptr<EventCollector> weak = weak_from_this();
    if (mainQueue_)
      mainQueue_->asyncAfter(retryDelay, [weak, queue = axQueue_] {
        queue->async([weak] {
          if (auto self = weak.lock()) self->retryDue(false);
        });
      });
    return;
  }
  pending.click.element = std::move(found.element);
  pending.click.inaccessibleApp = std::move(found.inaccessibleApp);
  if (found.window) pending.click.window = windowRef(*found.window);
  append(Collected{pending.click}, pending.date, pending.pressedAt);
}

void EventCollector::retryDue(bool all) {
  while (!retries_.empty()) {
    const auto wait = retries_.front().due - clock_->monotonicNow();
    if (wait.count() > 0) {
      if (!all) return;
      std::this_thread::sleep_for(wait);
    }
    auto pending = std::move(retries_.front());
    retries_.erase(retries_.begin());
    lookUp(std::move(pending));
  }
}

void EventCollector::warmUp() { AXHitTest::warmUp(*accessibility_, warmed_); }

void EventCollector::handleScroll(const InputMonitor::Event& event) {
  const WallTime now = clock_->wallNow();
  const bool recorded = lock_.with([&](Locked& s) {
    bool startsBurst = !s.lastScrollAt || (now - *s.lastScrollAt) > scrollBurstGap;
    s.lastScrollAt = now;
    return startsBurst;
  });
  if (!recorded) return;
  append(Collected::scroll(pointOf(event), event.scrollingDeltaX, event.scrollingDeltaY), now);
}

void EventCollector::handleActivation(const std::optional<Workspace::RunningApplication>& app) {
  if (!app) return;
  AppRef to = appRef(*app);
  // A new application or window usually becomes active first: its tree is built now,
  // before it is clicked.
  if (axTrusted_ && accessibility_)
    axQueue_->async([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->warmUp();
    });
  std::optional<AppRef> from = std::exchange(lastApp_, to);
  append(Collected::appSwitch(std::move(from), std::move(to)), clock_->wallNow());
}

void EventCollector::append(Collected event, WallTime at, std::optional<MonoTime> pressedAt) {
  lock_.with([&](Locked& s) {
    if (s.stopped) return;
    s.entries.push_back(Entry{at, std::move(event)});
    s.pressedAt.push_back(pressedAt);
  });
}

}  // namespace quillory
