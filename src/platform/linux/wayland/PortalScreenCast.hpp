#pragma once
#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Error.hpp"
#include "platform/ScreenCast.hpp"

namespace quillory::lnx {

// One screen cast session of the desktop portal (org.freedesktop.portal.ScreenCast) over
// the session bus: CreateSession, SelectSources, Start (the portal's chooser, unless a
// restore token stands in for it) and OpenPipeWireRemote. Every call is blocking and runs
// on the one thread that owns the object: it makes a main context of its own, so a
// method's Request and its Response signal are handled there and nowhere else.
class PortalScreenCast {
 public:
  // What the session was asked for.
  struct Selection {
    screencast::SourceKind kind = screencast::SourceKind::monitor;
    bool showsCursor = true;
    std::optional<std::string> restoreToken;
  };
  // A started session: the PipeWire node to read and what the portal said of it.
  struct Stream {
    std::uint32_t nodeID = 0;
    int width = 0, height = 0;  // the source's size; 0 when the portal did not say
    bool cursorAsMetadata = false;
    std::optional<std::string> restoreToken;
  };
  // How a start ended; `error` is set unless it started.
  struct Started {
    screencast::StartOutcome outcome = screencast::StartOutcome::failed;
    std::optional<Stream> stream;
    std::optional<Error> error;
  };

  // Owner's thread. Connects to the session bus and reads the portal's ScreenCast version;
  // fails with the text the user reads when there is no usable portal.
  static Result<std::unique_ptr<PortalScreenCast>> connect();
  ~PortalScreenCast();
  PortalScreenCast(const PortalScreenCast&) = delete;
  PortalScreenCast& operator=(const PortalScreenCast&) = delete;

  std::uint32_t version() const { return version_; }

  // Owner's thread; blocks through the user's choice. Creates a session and starts it.
  // `abandoned` is read while waiting: when it turns true the wait ends as failed.
  Started start(const Selection& selection, const std::atomic<bool>& abandoned);

  // Owner's thread. The PipeWire connection of the started session (a file descriptor the
  // caller owns), or why there is none.
  Result<int> openPipeWireRemote();

  // Owner's thread. Waits until the portal closes the session (the user stopped the share
  // from the desktop), `done()` holds, `abandoned` turns true or `bound` passes; `done` is
  // looked at after each wake(). True when the portal closed the session.
  bool waitUntil(const std::function<bool()>& done, const std::atomic<bool>& abandoned,
                 std::optional<std::chrono::nanoseconds> bound);
  // Any thread: ends a wait of the owner's thread early (it re-reads `abandoned`).
  void wake();

  // Owner's thread. Ends the session (the desktop's sharing indicator goes away).
  void close();

 private:
  PortalScreenCast(GDBusConnection* bus, std::uint32_t version, std::uint32_t cursorModes);
  struct Reply {
    std::optional<std::uint32_t> code;  // the Response's code; none: no answer in time
    GVariant* results = nullptr;        // owned
  };
  // Calls a ScreenCast method that answers through a Request object, and waits for its
  // Response at most `bound`. The arguments are the floating `leading` ones, then `options`,
  // which gets the handle token; all are consumed.
  Result<Reply> request(const char* method, std::vector<GVariant*> leading, GVariantBuilder* options,
                        std::chrono::seconds bound, const std::atomic<bool>& abandoned);
  Result<void> createSession(const std::atomic<bool>& abandoned);
  std::string newToken();
  void subscribeClosed();

  GDBusConnection* bus_;
  GMainContext* context_;
  std::uint32_t version_;
  std::uint32_t cursorModes_;
  std::string senderPath_;  // the unique name as the request paths spell it
  std::optional<std::string> session_;
  guint closedSubscription_ = 0;
  bool closed_ = false;
  unsigned tokens_ = 0;
};

}  // namespace quillory::lnx
