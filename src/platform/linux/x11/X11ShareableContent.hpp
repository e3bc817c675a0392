#pragma once
#include <memory>

#include "platform/Guarded.hpp"
#include "platform/ShareableContent.hpp"
#include "platform/linux/x11/X11Connection.hpp"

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
  // Shared with listings still running on their workers when the backend goes away; its
  // lock serialises every use of the connection.
  using SharedConnection = Guarded<std::unique_ptr<X11Connection>>;
  static Result<ShareableContentSnapshot> list(SharedConnection& shared, bool excludingDesktopWindows,
                                               bool onScreenWindowsOnly);
  std::shared_ptr<SharedConnection> conn_ = std::make_shared<SharedConnection>();
};

}  // namespace quillory::lnx
