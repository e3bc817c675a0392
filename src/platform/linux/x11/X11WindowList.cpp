#include "platform/linux/x11/X11WindowList.hpp"

#include <unistd.h>

#include <mutex>

#include "platform/linux/x11/X11Windows.hpp"
#include "platform/linux/x11/XConnection.hpp"

namespace quillory::lnx {

namespace {

class X11WindowList final : public WindowList {
 public:
  explicit X11WindowList(std::unique_ptr<XConnection> conn) : conn_(std::move(conn)) {}

  std::optional<std::int32_t> ownerProcessID(std::uint32_t windowNumber) const override {
    std::lock_guard lock(mutex_);  // the connection serves one thread at a time
    if (windowNumber == 0 || conn_->broken()) return std::nullopt;
    auto pid = windowPid(*conn_, static_cast<Window>(windowNumber));
    if (!pid) return std::nullopt;
    return static_cast<std::int32_t>(*pid);
  }

  std::int32_t currentProcessID() const override { return static_cast<std::int32_t>(::getpid()); }

 private:
  mutable std::mutex mutex_;
  std::unique_ptr<XConnection> conn_;
};

}  // namespace

std::shared_ptr<WindowList> makeX11WindowList() {
  auto conn = XConnection::open();
  if (!conn) return nullptr;
  return std::make_shared<X11WindowList>(std::move(*conn));
}

}  // namespace quillory::lnx
