#pragma once
// Application activations on X11: the window manager's _NET_ACTIVE_WINDOW on the root.
#include <memory>

#include "platform/Guarded.hpp"
#include "platform/MainQueue.hpp"
#include "platform/ObserverRegistry.hpp"
#include "platform/Workspace.hpp"
#include "platform/linux/x11/EventThread.hpp"

namespace quillory::lnx {

class X11Workspace final : public Workspace, public std::enable_shared_from_this<X11Workspace> {
 public:
  explicit X11Workspace(std::shared_ptr<MainQueue> mainQueue);
  ~X11Workspace() override;

  // Any thread (a connection of its own, locked).
  std::optional<RunningApplication> frontmostApplication() override;
  // Any thread. Starts watching the root window with the first observer.
  ObserverToken addActivationObserver(ActivationHandler handler) override;
  // Any thread.
  void removeObserver(ObserverToken token) override;

 private:
  // On the watcher thread.
  void onActiveWindowChanged(X11Connection& conn);
  // On the main thread.
  void notify(const std::optional<RunningApplication>& app);

  std::shared_ptr<MainQueue> mainQueue_;

  Guarded<std::unique_ptr<X11Connection>> query_;  // its lock also serialises the queries on it

  ObserverRegistry<ActivationHandler> observers_;
  Guarded<std::unique_ptr<EventThread>> watcher_;  // started with the first observer

  // Watcher thread only: the last active window and application, to drop repeats and
  // switches between two windows of one application.
  Window lastWindow_ = None;
  std::optional<RunningApplication> lastApp_;
};

}  // namespace quillory::lnx
