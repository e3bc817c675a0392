/*
 * Reports which application is frontmost and tells observers when the frontmost application
 * changes, both read from the window manager's _NET_ACTIVE_WINDOW on the root.
 * frontmostApplication works on a kept query connection under its lock; keptOpen replaces that
 * connection once it is broken. The first observer starts an event thread that first records the
 * current window and application as a baseline. It then filters each active-window change down to
 * real application switches and posts them to the main queue, where notify runs the handlers.
 * lastWindow_ and lastApp_ are touched only on that thread.
 */
#include "platform/linux/x11/X11Workspace.hpp"

#include "platform/linux/x11/AppIdentity.hpp"

namespace quillory::lnx {

namespace {

// A process id decides whenever either side has one: pids 0 and 42 differ. Only when both are 0 do
// the bundle identifiers decide.
bool sameApplication(const Workspace::RunningApplication& a, const Workspace::RunningApplication& b) {
  if (a.processIdentifier != 0 || b.processIdentifier != 0) return a.processIdentifier == b.processIdentifier;
  return a.bundleIdentifier == b.bundleIdentifier;
}

}  // namespace

X11Workspace::X11Workspace(std::shared_ptr<MainQueue> mainQueue) : mainQueue_(std::move(mainQueue)) {}

X11Workspace::~X11Workspace() {
  auto watcher = watcher_.with([](auto& w) { return std::move(w); });
  watcher.reset();  // joins outside the lock
}

std::optional<Workspace::RunningApplication> X11Workspace::frontmostApplication() {
  return query_.with([](std::unique_ptr<X11Connection>& kept) -> std::optional<RunningApplication> {
    auto conn = keptOpen(kept);
    if (!conn) return std::nullopt;
    auto w = activeWindow(**conn);
    if (!w) return std::nullopt;
    return applicationOf(**conn, *w);
  });
}

// The token is registered before the thread exists, so the handler can already hear the first
// change. Removing observers leaves the watcher running until destruction.
Workspace::ObserverToken X11Workspace::addActivationObserver(ActivationHandler handler) {
  ObserverToken token = observers_.add(std::move(handler));
  auto watcher = watcher_.lock();
  if (!*watcher) {
    *watcher = EventThread::start(
        "q.activation",
        [this](X11Connection& conn) {
          XSelectInput(conn.display(), conn.root(), PropertyChangeMask);
          // What is active now is the baseline: only a change from it is an activation.
          if (auto w = activeWindow(conn)) {
            lastWindow_ = *w;
            lastApp_ = applicationOf(conn, *w);
          }
          return true;
        },
        [this](X11Connection& conn, XEvent& e) {
          if (e.type == PropertyNotify && e.xproperty.atom == conn.atom("_NET_ACTIVE_WINDOW"))
            onActiveWindowChanged(conn);
        });
  }
  return token;
}

void X11Workspace::removeObserver(ObserverToken token) { observers_.remove(token); }

void X11Workspace::onActiveWindowChanged(X11Connection& conn) {
  auto w = activeWindow(conn);
  if (!w || *w == lastWindow_) return;  // None (focus on the desktop) and repeats
  lastWindow_ = *w;
  auto app = applicationOf(conn, *w);
  // Switching between two windows of one application still moves lastWindow_ but tells nobody. An
  // unknown application is posted as absent and leaves lastApp_ as it was.
  if (app && lastApp_ && sameApplication(*app, *lastApp_)) return;
  if (app) lastApp_ = app;
  std::weak_ptr<X11Workspace> weak = weak_from_this();
  // Holding only a weak pointer lets a workspace destroyed before the main queue runs drop the
  // event.
  mainQueue_->async([weak, app] {
    if (auto self = weak.lock()) self->notify(app);
  });
}

void X11Workspace::notify(const std::optional<RunningApplication>& app) {
  observers_.forEach([&](const ActivationHandler& handler) { handler(app); });
}

}  // namespace quillory::lnx
