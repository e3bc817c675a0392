#pragma once
#include <memory>
#include <mutex>

#include "platform/ShareableContent.hpp"
#include "platform/linux/x11/XConnection.hpp"

namespace quillory::lnx {

// Displays from XRandR, windows from the window manager's stacking list, owners from
// X-Resource, application identities from the desktop entries. Listings run on a worker
// thread over one connection of their own, opened on first use and again after it broke.
class X11ShareableContent final : public ShareableContent {
 public:
  // Thread-safe; never blocks the caller; the completion runs on a worker thread.
  void getShareableContent(bool excludingDesktopWindows, bool onScreenWindowsOnly,
                           Completion completion) override;
  // Thread-safe; a round trip or two.
  std::uint32_t mainDisplayID() const override;

  // Thread-safe; blocking. The listing itself (the worker's job), for callers already off
  // the main thread.
  Result<ShareableContentSnapshot> snapshot(bool excludingDesktopWindows, bool onScreenWindowsOnly) const;

 private:
  // Shared with listings still running on their workers when the backend goes away.
  struct State {
    std::mutex mutex;  // guards conn and every use of it
    std::unique_ptr<XConnection> conn;
    Result<XConnection*> connection();  // with mutex held
  };
  static Result<ShareableContentSnapshot> list(State& state, bool excludingDesktopWindows,
                                               bool onScreenWindowsOnly);
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quillory::lnx
