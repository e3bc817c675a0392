#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Error.hpp"
#include "platform/Geometry.hpp"

namespace quillory {

// One monitor. On X11: an XRandR monitor; `displayID` is its RandR output id (for a
// monitor without outputs, an id made from its name), stable for that monitor during a
// session.
struct ShareableDisplay {
  std::uint32_t displayID = 0;
  double width = 0;   // points
  double height = 0;  // points
  GlobalRect frame;   // points, global display space
  bool operator==(const ShareableDisplay&) const = default;
};

// A running application that owns at least one listed window.
struct ShareableApplication {
  // Application id: the desktop-file id when one matches (_GTK_APPLICATION_ID,
  // StartupWMClass, WM_CLASS), else the WM_CLASS class. Quillory's own is
  // "dev.brevant.quillory".
  std::string bundleIdentifier;
  // In canonical composed form (NFC) where it is UTF-8, so that comparing the bytes of
  // two names compares the code points of their canonical forms.
  std::string applicationName;
  pid_t processID = 0;
  bool operator==(const ShareableApplication&) const = default;
};

// A top-level window.
struct ShareableWindow {
  std::uint32_t windowID = 0;  // X11: the client window's XID
  // Points, global display space: the window manager's frame (title bar included).
  GlobalRect frame;
  std::optional<std::string> title;
  // Absent when the owner cannot be found (X-Resource gives no pid).
  std::optional<ShareableApplication> owningApplication;
  bool isOnScreen = true;  // viewable (mapped, not minimised)
  // 0 for ordinary windows (type NORMAL/DIALOG/UTILITY or none); docks, desktops and
  // override-redirect windows have another layer.
  int windowLayer = 0;
  bool operator==(const ShareableWindow&) const = default;
};

struct ShareableContentSnapshot {
  std::vector<ShareableDisplay> displays;
  std::vector<ShareableWindow> windows;  // bottom to top
  std::vector<ShareableApplication> applications;
  // The window to record is picked in the system's own chooser when the recording starts
  // (Wayland's portal), not from `windows`, which lists none; application capture cannot
  // be asked of that chooser.
  bool chooserPicksWindows = false;
};

// What can be recorded right now.
class ShareableContent {
 public:
  virtual ~ShareableContent() = default;

  using Completion = std::function<void(Result<ShareableContentSnapshot>)>;

  // Thread-safe; never blocks the caller. The completion runs exactly once, on a backend
  // thread (never the main thread; it may also run inside the call). Fails when the window
  // server cannot be asked (e.g. no X connection), with a text that says so.
  //   excludingDesktopWindows: leave out desktop windows (X11: type DESKTOP);
  //   onScreenWindowsOnly: list viewable windows only.
  virtual void getShareableContent(bool excludingDesktopWindows, bool onScreenWindowsOnly,
                                   Completion completion) = 0;

  // Thread-safe, may block briefly (one X round trip). The identifier of the main display
  // (the primary RandR output); 0 when there is none.
  virtual std::uint32_t mainDisplayID() const = 0;
};

}  // namespace quillory
