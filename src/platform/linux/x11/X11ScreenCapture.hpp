#pragma once
#include "platform/ScreenCapture.hpp"
#include "platform/linux/x11/CaptureScene.hpp"

namespace quillory::lnx {

// Screen streams on X11 compositing: each stream runs a capture thread with an X
// connection of its own ("q.x11capture"). The thread sleeps in poll() until the server
// reports damage, a window change or pointer motion, or the once-a-second frame is due,
// and composes at most one frame per minimum interval (never more than 60 a second).
class X11ScreenCapture final : public ScreenCapture {
 public:
  // Thread-safe; not on the main thread (opens a connection: a few round trips).
  Result<std::shared_ptr<ScreenStream>> makeStream(const ContentFilter& filter,
                                                   const StreamConfiguration& configuration,
                                                   StreamStoppedHandler didStopWithError) override;
};

// The filter and configuration in root pixels and XIDs. Any thread; the connection's
// owner. Fails when the window to record is gone.
Result<CaptureTarget> resolveCaptureTarget(X11Connection& conn, const ContentFilter& filter,
                                           const StreamConfiguration& configuration);

}  // namespace quillory::lnx
