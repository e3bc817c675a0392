#include "platform/linux/x11/X11Workspace.hpp"

#include "platform/linux/x11/AppIdentity.hpp"

namespace quillory::lnx {

namespace {

bool sameApplication(const Workspace::RunningApplication& a, const Workspace::RunningApplication& b) {
  if (a.processIdentifier != 0 || b.processIdentifier != 0) return a.processIdentifier == b.processIdentifier;
  return a.bundleIdentifier == b.bundleIdentifier;
}

}  // namespace

X11Workspace::X11Workspace(std::shared_ptr<MainQueue> mainQueue) : mainQueue_(std::move(mainQueue)) {}

X11Workspace::~X11Workspace() {
  std::unique_ptr<X11EventThread> watcher;
  {
    std::lock_guard lock(mutex_);
    watcher = std::move(watcher_);
  }
  watcher.reset();  // joins outside the lock
}

std::optional<Workspace::RunningApplication> X11Workspace::frontmostApplication() {
  std::lock_guard lock(queryMutex_);
  if (!query_ || query_->broken()) {
    auto conn = XConnection::open();
    if (!conn) return std::nullopt;
    query_ = std::move(*conn);
  }
  auto w = activeWindow(*query_);
  if (!w) return std::nullopt;
  return applicationOf(*query_, *w);
}

Workspace::ObserverToken X11Workspace::addActivationObserver(ActivationHandler handler) {
  std::lock_guard lock(mutex_);
  ObserverToken token = nextToken_++;
  observers_[token] = std::make_shared<ActivationHandler>(std::move(handler));
  if (!watcher_) {
    watcher_ = X11EventThread::start(
        "q.activation",
        [this](XConnection& conn) {
          XSelectInput(conn.display(), conn.root(), PropertyChangeMask);
          // What is active now is the baseline: only a change from it is an activation.
          if (auto w = activeWindow(conn)) {
            lastWindow_ = *w;
            lastApp_ = applicationOf(conn, *w);
          }
          return true;
        },
        [this](XConnection& conn, XEvent& e) {
          if (e.type == PropertyNotify && e.xproperty.atom == conn.atom("_NET_ACTIVE_WINDOW"))
            onActiveWindowChanged(conn);
        });
  }
  return token;
}

void X11Workspace::removeObserver(ObserverToken token) {
  std::lock_guard lock(mutex_);
  observers_.erase(token);
}

void X11Workspace::onActiveWindowChanged(XConnection& conn) {
  auto w = activeWindow(conn);
  if (!w || *w == lastWindow_) return;  // None (focus on the desktop) and repeats
  lastWindow_ = *w;
  auto app = applicationOf(conn, *w);
  if (app && lastApp_ && sameApplication(*app, *lastApp_)) return;
  if (app) lastApp_ = app;
  std::weak_ptr<X11Workspace> weak = weak_from_this();
  mainQueue_->async([weak, app] {
    if (auto self = weak.lock()) self->notify(app);
  });
}

void X11Workspace::notify(const std::optional<RunningApplication>& app) {
  // Each handler is looked up right before its call, so one removed meanwhile (by an
  // earlier handler, say) is not called.
  std::vector<ObserverToken> tokens;
  {
    std::lock_guard lock(mutex_);
    for (auto& [t, h] : observers_) tokens.push_back(t);
  }
  for (auto t : tokens) {
    std::shared_ptr<ActivationHandler> handler;
    {
      std::lock_guard lock(mutex_);
      auto it = observers_.find(t);
      if (it == observers_.end()) continue;
      handler = it->second;
    }
    (*handler)(app);
  }
}

}  // namespace quillory::lnx
