#include "platform/linux/x11/X11WindowList.hpp"

#include <unistd.h>

#include "platform/Guarded.hpp"
#include "platform/linux/x11/Monitors.hpp"
#include "platform/linux/x11/RootScale.hpp"
#include "platform/linux/x11/WindowTree.hpp"
#include "platform/linux/x11/X11Connection.hpp"

namespace quillory::lnx {

namespace {

class X11WindowList final : public WindowList {
 public:
  explicit X11WindowList(std::unique_ptr<X11Connection> conn) : conn_(std::move(conn)) {}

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

 private:
  Guarded<std::unique_ptr<X11Connection>> conn_;  // the connection serves one thread at a time
};

}  // namespace

std::shared_ptr<WindowList> makeX11WindowList() {
  auto conn = X11Connection::open();
  if (!conn) return nullptr;
  return std::make_shared<X11WindowList>(std::move(*conn));
}

}  // namespace quillory::lnx
