#pragma once
// Application activations on X11: the window manager's _NET_ACTIVE_WINDOW on the root.
#include <map>
#include <memory>
#include <mutex>

#include "platform/MainQueue.hpp"
#include "platform/Workspace.hpp"
#include "platform/linux/x11/X11EventThread.hpp"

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
  void onActiveWindowChanged(XConnection& conn);
  // On the main thread.
  void notify(const std::optional<RunningApplication>& app);

  std::shared_ptr<MainQueue> mainQueue_;

  std::mutex queryMutex_;  // guards query_
  std::unique_ptr<XConnection> query_;

  std::mutex mutex_;  // guards observers_, nextToken_ and watcher_
  std::map<ObserverToken, std::shared_ptr<ActivationHandler>> observers_;
  ObserverToken nextToken_ = 1;
  std::unique_ptr<X11EventThread> watcher_;

  // Watcher thread only: the last active window and application, to drop repeats and
  // switches between two windows of one application.
  Window lastWindow_ = None;
  std::optional<RunningApplication> lastApp_;
};

}  // namespace quillory::lnx
