#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/Guarded.hpp"
#include "platform/MainQueue.hpp"
#include "platform/ScreenCapture.hpp"
#include "platform/ScreenCast.hpp"
#include "platform/Settings.hpp"

namespace quillory::lnx {

// The portal's restore tokens, one per source kind, kept in the settings so that the next
// recording of the same kind starts without the chooser. Read once when made (on the main
// thread, where the settings live); changes are kept at once and written on the main
// queue. Thread-safe after construction.
class RestoreTokens {
 public:
  RestoreTokens(std::shared_ptr<Settings> settings, std::shared_ptr<MainQueue> mainQueue);
  std::optional<std::string> token(screencast::SourceKind kind) const;
  void setToken(screencast::SourceKind kind, std::optional<std::string> token);

 private:
  std::shared_ptr<Settings> settings_;
  std::shared_ptr<MainQueue> mainQueue_;
  Guarded<std::map<screencast::SourceKind, std::optional<std::string>>> tokens_;
};

// Screen streams on Wayland through the desktop portal and PipeWire. A display filter
// asks the portal for a monitor, a window filter for a window; the portal's chooser (or a
// restore token) picks which. Each stream runs a thread of its own ("q.portal") that
// holds the portal session through the recording, and a PipeWire thread loop that makes
// the frames. Application filters cannot be expressed to the portal: the display is
// recorded whole.
class WaylandScreenCapture final : public ScreenCapture {
 public:
  explicit WaylandScreenCapture(std::shared_ptr<RestoreTokens> tokens) : tokens_(std::move(tokens)) {}

  // Thread-safe; not on the main thread (asks the portal's version: a round trip). Fails
  // with the reason when no usable portal answers.
  Result<std::shared_ptr<ScreenStream>> makeStream(const ContentFilter& filter,
                                                   const StreamConfiguration& configuration,
                                                   StreamStoppedHandler didStopWithError) override;

 private:
  std::shared_ptr<RestoreTokens> tokens_;
};

}  // namespace quillory::lnx
