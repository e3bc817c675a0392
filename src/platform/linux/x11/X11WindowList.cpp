#include "platform/linux/x11/X11WindowList.hpp"

#include <unistd.h>

#include <atomic>

#include "platform/Guarded.hpp"
#include "platform/ObserverRegistry.hpp"
#include "platform/linux/x11/EventThread.hpp"
#include "platform/linux/x11/Monitors.hpp"
#include "platform/linux/x11/RootScale.hpp"
#include "platform/linux/x11/WindowTree.hpp"
#include "platform/linux/x11/X11Connection.hpp"

namespace quillory::lnx {

namespace {

class X11WindowList final : public WindowList, public std::enable_shared_from_this<X11WindowList> {
 public:
  X11WindowList(std::unique_ptr<X11Connection> conn, std::shared_ptr<MainQueue> mainQueue)
      : conn_(std::move(conn)), mainQueue_(std::move(mainQueue)) {}
  ~X11WindowList() override {
    auto watcher = watcher_.with([](auto& w) { return std::move(w); });
    watcher.reset();  // joins outside the lock
  }

  std::optional<std::int32_t> ownerProcessID(std::uint32_t windowNumber) const override {
    return conn_.with([&](const std::unique_ptr<X11Connection>& conn) -> std::optional<std::int32_t> {
      if (windowNumber == 0 || conn->broken()) return std::nullopt;
      auto pid = windowPid(*conn, static_cast<Window>(windowNumber));
      if (!pid) return std::nullopt;
      return static_cast<std::int32_t>(*pid);
    });
  }

  std::int32_t currentProcessID() const override { return static_cast<std::int32_t>(::getpid()); }

  std::vector<StackEntry> onScreenWindows() const override {
    return conn_.with([](const std::unique_ptr<X11Connection>& conn) {
      std::vector<StackEntry> out;
      if (conn->broken()) return out;
      const double scale = xftScale(*conn);
      auto clients = listClientWindows(*conn, true);
      for (auto it = clients.rbegin(); it != clients.rend(); ++it) {
        if (it->layer == desktopLayer) continue;
        // Window managers copy the opacity to their frame; a client may also set it on itself.
        auto alpha = windowOpacity(*conn, it->client);
        if (!alpha && it->frame != it->client) alpha = windowOpacity(*conn, it->frame);
        out.push_back(
            {static_cast<std::uint32_t>(it->client), it->layer, toPoints(it->visibleRect, scale), alpha});
      }
      return out;
    });
  }

  std::optional<ObserverToken> addChangeObserver(std::function<void()> handler) override {
    if (!mainQueue_) return std::nullopt;
    auto watcher = watcher_.lock();
    if (!*watcher) {
      // Both run on the watcher thread, the setup first.
      auto clientList = std::make_shared<Atom>(None);
      *watcher = EventThread::start(
          "q.windowlist",
          [clientList](X11Connection& conn) {
            *clientList = conn.atom("_NET_CLIENT_LIST");
            XSelectInput(conn.display(), conn.root(), PropertyChangeMask);
            return true;
          },
          [this, clientList](X11Connection&, XEvent& e) {
            // The client list changes when a window is mapped or withdrawn; its stacking
            // twin changes on every raise, which opens and closes nothing.
            if (e.type == PropertyNotify && e.xproperty.atom == *clientList) onListChanged();
          });
      if (!*watcher) return std::nullopt;
    }
    return observers_.add(std::move(handler));
  }

  void removeChangeObserver(ObserverToken token) override { observers_.remove(token); }

 private:
  // On the watcher thread. A window manager rewrites the list once per window, several
  // times when an application opens a few: the observers hear once per turn of the main
  // queue, after the last change it has seen.
  void onListChanged() {
    if (toldPending_.exchange(true)) return;
    std::weak_ptr<X11WindowList> weak = weak_from_this();
    mainQueue_->async([weak] {
      auto self = weak.lock();
      if (!self) return;
      self->toldPending_ = false;
      self->observers_.forEach([](const std::function<void()>& handler) { handler(); });
    });
  }

  Guarded<std::unique_ptr<X11Connection>> conn_;  // the connection serves one thread at a time
  std::shared_ptr<MainQueue> mainQueue_;
  ObserverRegistry<std::function<void()>> observers_;
  std::atomic<bool> toldPending_ = false;
  Guarded<std::unique_ptr<EventThread>> watcher_;  // started with the first observer
};

}  // namespace

std::shared_ptr<WindowList> makeX11WindowList(std::shared_ptr<MainQueue> mainQueue) {
  auto conn = X11Connection::open();
  if (!conn) return nullptr;
  return std::make_shared<X11WindowList>(std::move(*conn), std::move(mainQueue));
}

}  // namespace quillory::lnx
