/*
 * Drives the ScreenCast interface of the desktop portal over the session bus. connect reads the
 * portal's version and cursor modes; start creates a session when needed, selects sources and runs
 * the chooser; openPipeWireRemote then hands over a PipeWire fd for that session. Each portal call
 * goes through request, which subscribes to the Response signal on the expected request path,
 * makes the call and pumps a private GMainContext in waitUntil until the answer comes, the session
 * closes, the caller abandons or a time bound passes. The session's Closed signal sets `closed_`,
 * which ends any wait; close unsubscribes and closes the session unless the portal already did.
 */
#include "platform/linux/wayland/PortalScreenCast.hpp"

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <random>

#include "platform/Log.hpp"

namespace quillory::lnx {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";

// A method call answers at once (its result comes later as a Response); a portal that
// takes longer than this is hung.
constexpr int kCallTimeoutMs = 10'000;
// Answers that need no person: creating and configuring the session.
constexpr auto kQuickAnswer = 20s;
// The chooser waits for a person; one who leaves it open this long is not coming back.
constexpr auto kChooserAnswer = 600s;
// How often a wait looks whether it was abandoned.
constexpr unsigned kAbandonPollMs = 100;

// Cursor modes of the portal (AvailableCursorModes, cursor_mode).
constexpr std::uint32_t kCursorHidden = 1, kCursorEmbedded = 2, kCursorMetadata = 4;
// Source types as bits of the portal's `types` option.
constexpr std::uint32_t kTypeMonitor = 1, kTypeWindow = 2;
// persist_mode value asking the portal to keep the permission until it is revoked, which is what
// yields a restore token.
constexpr std::uint32_t kPersistUntilRevoked = 2;

// Makes the object's context the thread's default for a scope: signal subscriptions
// and call replies made meanwhile are dispatched there.
class ContextScope {
 public:
  explicit ContextScope(GMainContext* c) : c_(c) { g_main_context_push_thread_default(c_); }
  ~ContextScope() { g_main_context_pop_thread_default(c_); }

 private:
  GMainContext* c_;
};

// Reads one property of the ScreenCast interface; a failed call or a value of another type gives
// nothing.
std::optional<std::uint32_t> readUint32Property(GDBusConnection* bus, const char* name) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", kScreenCast, name), G_VARIANT_TYPE("(v)"),
                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (!reply) {
    log::debug(log::domain::wayland, "portal property %s unreadable: %s", name, error->message);
    g_clear_error(&error);
    return std::nullopt;
  }
  GVariant* boxed = nullptr;
  g_variant_get(reply, "(v)", &boxed);
  std::optional<std::uint32_t> value;
  if (g_variant_is_of_type(boxed, G_VARIANT_TYPE_UINT32)) value = g_variant_get_uint32(boxed);
  g_variant_unref(boxed);
  g_variant_unref(reply);
  return value;
}

// Takes ownership of `error` and frees it; a null error gives "no answer".
std::string errorText(GError* error) {
  std::string text = error ? error->message : "no answer";
  g_clear_error(&error);
  return text;
}

}  // namespace

// No session bus or an unusable version fails with the text portalProblem gives; an unreadable
// AvailableCursorModes counts as hidden cursors only.
Result<std::unique_ptr<PortalScreenCast>> PortalScreenCast::connect() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    log::debug(log::domain::wayland, "no session bus: %s", errorText(error).c_str());
    return fail(*screencast::portalProblem(std::nullopt));
  }
  auto version = readUint32Property(bus, "version");
  if (auto problem = screencast::portalProblem(version)) {
    g_object_unref(bus);
    return fail(*problem);
  }
  std::uint32_t modes = readUint32Property(bus, "AvailableCursorModes").value_or(kCursorHidden);
  // The new object takes over the bus reference, which its destructor releases.
  return std::unique_ptr<PortalScreenCast>(new PortalScreenCast(bus, *version, modes));
}

PortalScreenCast::PortalScreenCast(GDBusConnection* bus, std::uint32_t version, std::uint32_t cursorModes)
    : bus_(bus), context_(g_main_context_new()), version_(version), cursorModes_(cursorModes) {
  // Request paths spell the unique name without its colon and with dots as underscores.
  std::string sender = g_dbus_connection_get_unique_name(bus_);
  // E.g. the unique name ":1.42" becomes "1_42".
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (auto& c : sender)
    if (c == '.') c = '_';
  senderPath_ = sender;
}

PortalScreenCast::~PortalScreenCast() {
  close();
  g_object_unref(bus_);
  g_main_context_unref(context_);
}

std::string PortalScreenCast::newToken() {
  // Unique among this connection's requests; the random part keeps two processes that
  // share a connection name apart on a restarted bus.
  static thread_local std::mt19937 random{std::random_device{}()};
  // E.g. the third token of this object reads "quillory_3_" followed by up to six random digits.
  return "quillory_" + std::to_string(++tokens_) + "_" + std::to_string(random() % 1000000);
}

Result<PortalScreenCast::Reply> PortalScreenCast::request(const char* method, std::vector<GVariant*> leading,
                                                          GVariantBuilder* options,
                                                          std::chrono::seconds bound,
                                                          const std::atomic<bool>& abandoned) {
  // Pushes context_ as the thread default and waits on it, so it must not run where another loop
  // iterates that context. The `options` builder is consumed: handle_token is added and then it is
  // ended into the call's arguments.
  ContextScope scope(context_);
  const std::string token = newToken();
  std::string path = std::string(kPortalPath) + "/request/" + senderPath_ + "/" + token;
  // The token fixes the request path before the call, so the subscription below can be made on it.
  g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));

  Reply reply;
  auto onResponse = +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer data) {
    auto* r = static_cast<Reply*>(data);
    // Ignores any Response after the first.
    if (r->code) return;
    std::uint32_t code = 2;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &code, &results);
    r->code = code;
    r->results = results;
  };
  // Subscribed before the call (the bus handles the match rule first), so a portal that
  // answers at once is heard.
  auto subscribe = [&](const std::string& on) {
    return g_dbus_connection_signal_subscribe(bus_, kPortal, "org.freedesktop.portal.Request", "Response",
                                              on.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onResponse,
                                              &reply, nullptr);
  };
  guint subscription = subscribe(path);

  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_TUPLE);
  for (GVariant* value : leading) g_variant_builder_add_value(&args, value);
  g_variant_builder_add_value(&args, g_variant_builder_end(options));
  GError* error = nullptr;
  GVariant* handle = g_dbus_connection_call_sync(bus_, kPortal, kPortalPath, kScreenCast, method,
                                                 g_variant_builder_end(&args), G_VARIANT_TYPE("(o)"),
                                                 G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  auto unsubscribe = [&] { g_dbus_connection_signal_unsubscribe(bus_, subscription); };
  // On a refused call no Response will come, so the subscription is dropped and the portal's error
  // text returned.
  if (!handle) {
    unsubscribe();
    return fail(std::string("The screen cast portal refused ") + method + ": " + errorText(error));
  }
  const gchar* answeredPath = nullptr;
  g_variant_get(handle, "(&o)", &answeredPath);
  if (path != answeredPath) {
    // Portals before handle tokens pick the path themselves.
    log::debug(log::domain::wayland, "portal request path %s instead of %s", answeredPath, path.c_str());
    g_dbus_connection_signal_unsubscribe(bus_, subscription);
    path = answeredPath;
    subscription = subscribe(path);
  }
  g_variant_unref(handle);

  // Waits up to the given bound; closed_ or abandoned also end the wait, and only a received code
  // counts as an answer.
  waitUntil([&reply] { return reply.code.has_value(); }, abandoned, bound);
  unsubscribe();
  if (!reply.code) {
    // Takes the dialog off the screen when it is still there.
    g_dbus_connection_call_sync(bus_, kPortal, path.c_str(), "org.freedesktop.portal.Request", "Close",
                                nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
    // An abandoned wait is reported as a stop rather than as a timeout.
    if (abandoned) return fail("The screen recording was stopped before it started.");
    return fail(std::string("The screen cast portal did not answer ") + method + " in time.");
  }
  // The caller owns reply.results and must unref it.
  return reply;
}

Result<void> PortalScreenCast::createSession(const std::atomic<bool>& abandoned) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(newToken().c_str()));
  // A portal whose ScreenCast has no working backend behind it fails here.
  auto noBackend = [](const std::string& why) {
    std::string text = *screencast::portalProblem(std::nullopt);
    text.pop_back();  // its full stop: the reason follows
    return fail(text + ": " + why);
  };
  auto reply = request("CreateSession", {}, &options, kQuickAnswer, abandoned);
  // While abandoned, the request's own error is kept instead of the no-backend text.
  if (!reply)
    return abandoned ? std::unexpected(reply.error()) : noBackend(reply.error().localizedDescription());
  const gchar* handle = nullptr;
  // Only response code 0 with a session_handle counts; results are released either way.
  bool found = *reply->code == 0 && g_variant_lookup(reply->results, "session_handle", "&s", &handle);
  if (found) session_ = handle;
  g_variant_unref(reply->results);
  if (!found) return noBackend("the portal could not create a screen cast session.");
  // From here on a closed session ends every wait.
  subscribeClosed();
  return {};
}

void PortalScreenCast::subscribeClosed() {
  ContextScope scope(context_);
  // The callback only sets closed_; waitUntil sees it on its next check, and close then skips
  // closing the session.
  closedSubscription_ = g_dbus_connection_signal_subscribe(
      bus_, kPortal, "org.freedesktop.portal.Session", "Closed", session_->c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
          gpointer data) { static_cast<PortalScreenCast*>(data)->closed_ = true; },
      this, nullptr);
}

PortalScreenCast::Started PortalScreenCast::start(const Selection& selection,
                                                  const std::atomic<bool>& abandoned) {
  Started out;
  auto failWith = [&](Error e) {
    out.outcome = screencast::StartOutcome::failed;
    out.error = std::move(e);
    return out;
  };
  // Session, then SelectSources, then Start, each as one request; a Start answered with code 1 is
  // reported as cancelled, apart from failures.
  if (!session_)
    if (auto created = createSession(abandoned); !created) return failWith(created.error());

  std::uint32_t cursorMode = kCursorHidden;
  // Prefers cursor metadata, then an embedded cursor, else hidden, among the advertised modes.
  // E.g. modes 3 (hidden and embedded) with showsCursor give embedded.
  if (selection.showsCursor)
    cursorMode = cursorModes_ & kCursorMetadata   ? kCursorMetadata
                 : cursorModes_ & kCursorEmbedded ? kCursorEmbedded
                                                  : kCursorHidden;
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(
      &options, "{sv}", "types",
      g_variant_new_uint32(selection.kind == screencast::SourceKind::monitor ? kTypeMonitor : kTypeWindow));
  g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
  // cursor_mode is sent only when the chosen mode is among those advertised.
  if (cursorModes_ & cursorMode)
    g_variant_builder_add(&options, "{sv}", "cursor_mode", g_variant_new_uint32(cursorMode));
  // persist_mode and restore_token are sent only from persistingPortalVersion on; older portals
  // get neither.
  if (version_ >= screencast::persistingPortalVersion) {
    g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
    if (selection.restoreToken)
      g_variant_builder_add(&options, "{sv}", "restore_token",
                            g_variant_new_string(selection.restoreToken->c_str()));
  }
  auto selected = request("SelectSources", {g_variant_new_object_path(session_->c_str())}, &options,
                          kQuickAnswer, abandoned);
  if (!selected) return failWith(selected.error());
  g_variant_unref(selected->results);
  // Any non-zero code fails here; the results are already released.
  if (*selected->code != 0) return failWith(Error("The screen cast portal refused the sources asked for."));

  GVariantBuilder startOptions;
  g_variant_builder_init(&startOptions, G_VARIANT_TYPE_VARDICT);
  // The empty string is the parent window identifier.
  auto started = request("Start", {g_variant_new_object_path(session_->c_str()), g_variant_new_string("")},
                         &startOptions, kChooserAnswer, abandoned);
  if (!started) return failWith(started.error());
  GVariant* results = started->results;
  // Code 1 is the portal's answer for a person cancelling the dialog.
  if (*started->code == 1) {
    g_variant_unref(results);
    out.outcome = screencast::StartOutcome::cancelled;
    out.error = Error("The screen recording was cancelled in the sharing dialog.");
    return out;
  }
  Stream stream;
  // Metadata cursors are claimed only when they were both chosen and advertised.
  stream.cursorAsMetadata = cursorMode == kCursorMetadata && (cursorModes_ & kCursorMetadata);
  GVariant* streams =
      *started->code == 0 ? g_variant_lookup_value(results, "streams", G_VARIANT_TYPE("a(ua{sv})")) : nullptr;
  bool found = false;
  // Only the first stream is used, as `multiple` was false; a missing size leaves width and height
  // unchanged.
  if (streams && g_variant_n_children(streams) > 0) {
    GVariant* properties = nullptr;
    g_variant_get_child(streams, 0, "(u@a{sv})", &stream.nodeID, &properties);
    g_variant_lookup(properties, "size", "(ii)", &stream.width, &stream.height);
    g_variant_unref(properties);
    found = true;
  }
  if (streams) g_variant_unref(streams);
  const gchar* token = nullptr;
  // A token comes back only when persistence was asked for and granted; it can be passed back
  // later as selection.restoreToken.
  if (g_variant_lookup(results, "restore_token", "&s", &token) && token)
    stream.restoreToken = std::string(token);
  g_variant_unref(results);
  if (!found) return failWith(Error("The screen cast portal started no stream."));
  out.outcome = screencast::StartOutcome::started;
  out.stream = std::move(stream);
  return out;
}

// g_unix_fd_list_get returns a duplicate of the list's fd, so the caller owns the returned fd and
// the list can be released.
Result<int> PortalScreenCast::openPipeWireRemote() {
  if (!session_) return fail("No screen cast session is open.");
  ContextScope scope(context_);
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  GUnixFDList* fds = nullptr;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus_, kPortal, kPortalPath, kScreenCast, "OpenPipeWireRemote",
      g_variant_new("(oa{sv})", session_->c_str(), &options), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE,
      kCallTimeoutMs, nullptr, &fds, nullptr, &error);
  if (!reply) return fail("The screen cast portal gave no PipeWire connection: " + errorText(error));
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  int fd = fds ? g_unix_fd_list_get(fds, index, &error) : -1;
  if (fds) g_object_unref(fds);
  if (fd < 0) return fail("The screen cast portal gave no PipeWire connection: " + errorText(error));
  return fd;
}

bool PortalScreenCast::waitUntil(const std::function<bool()>& done, const std::atomic<bool>& abandoned,
                                 std::optional<std::chrono::nanoseconds> bound) {
  // The tick wakes the blocking iterations every kAbandonPollMs, so `abandoned` and the bound are
  // checked even when no signal comes.
  GSource* tick = g_timeout_source_new(kAbandonPollMs);
  g_source_set_callback(
      tick, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  g_source_attach(tick, context_);
  const auto start = std::chrono::steady_clock::now();
  {
    ContextScope scope(context_);
    while (!closed_ && !abandoned && !done() && (!bound || std::chrono::steady_clock::now() - start < *bound))
      g_main_context_iteration(context_, TRUE);
  }
  g_source_destroy(tick);
  g_source_unref(tick);
  // Returns whether the session closed, whatever ended the loop.
  return closed_;
}

// Lets another thread cut a blocking iteration short, e.g. after setting abandoned, so the wait
// notices before the next tick.
void PortalScreenCast::wake() { g_main_context_wakeup(context_); }

// Can be called more than once: it unsubscribes, then closes the session only when the portal has
// not already done so; a failed Close is only logged, and the handle is dropped anyway.
void PortalScreenCast::close() {
  if (closedSubscription_) g_dbus_connection_signal_unsubscribe(bus_, closedSubscription_);
  closedSubscription_ = 0;
  if (!session_) return;
  if (!closed_) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, kPortal, session_->c_str(),
                                                  "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (reply)
      g_variant_unref(reply);
    else
      log::warning(log::domain::wayland, "the screen cast session stays open: %s", errorText(error).c_str());
  }
  session_.reset();
}

}  // namespace quillory::lnx
