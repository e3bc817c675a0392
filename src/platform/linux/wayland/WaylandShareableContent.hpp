#pragma once
#include <optional>
#include <vector>

#include "platform/ShareableContent.hpp"

namespace quillory::lnx {

// One output of the compositor, as wl_output describes it.
struct WaylandOutput {
  std::uint32_t id = 0;  // the output's global name: stable while the compositor runs
  GlobalRect frame;      // points (the compositor's logical space)
  int scale = 1;         // pixels per point
};

// Any thread; blocking (two round trips over a connection of its own). The compositor's
// outputs; nothing when no compositor answers.
std::optional<std::vector<WaylandOutput>> listWaylandOutputs();

// What can be recorded on Wayland: the compositor's outputs. No windows and no
// applications: a Wayland client cannot see the others, and the portal's own chooser
// picks the window to record (the snapshot says so).
class WaylandShareableContent final : public ShareableContent {
 public:
  // Thread-safe; never blocks the caller; the completion runs on a worker thread.
  void getShareableContent(bool excludingDesktopWindows, bool onScreenWindowsOnly,
                           Completion completion) override;
  // Thread-safe; blocking (the outputs are listed). The first output: Wayland names no
  // primary one.
  std::uint32_t mainDisplayID() const override;
};

}  // namespace quillory::lnx
