#include "platform/linux/http/SoupHttpClient.hpp"

#include <libsoup/soup.h>

namespace quillory::lnx {

namespace {

struct Request {
  SoupMessage* message = nullptr;
  GCancellable* cancellable = nullptr;
  guint timer = 0;
  bool timedOut = false;
  HttpClient::Completion completion;

  ~Request() {
    if (timer) g_source_remove(timer);
    g_clear_object(&message);
    g_clear_object(&cancellable);
  }
};

gboolean timeoutPassed(gpointer data) {
  auto* r = static_cast<Request*>(data);
  r->timer = 0;
  r->timedOut = true;
  g_cancellable_cancel(r->cancellable);
  return G_SOURCE_REMOVE;
}

void finished(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Request> r(static_cast<Request*>(data));
  GError* error = nullptr;
  GBytes* body = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
  HttpResponse response;
  if (body) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(body, &size));
    if (data) response.body.assign(data, size);
    g_bytes_unref(body);
  }
  if (error) {
    std::string message = r->timedOut ? "The request timed out." : error->message;
    g_error_free(error);
    r->completion(fail(message));
    return;
  }
  response.statusCode = static_cast<int>(soup_message_get_status(r->message));
  r->completion(std::move(response));
}

// This machine itself: "localhost" or a loopback address (127.0.0.0/8, ::1).
bool isLoopback(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  bool loopback = false;
  if (const char* host = g_uri_get_host(uri)) {
    if (g_ascii_strcasecmp(host, "localhost") == 0) {
      loopback = true;
    } else if (GInetAddress* address = g_inet_address_new_from_string(host)) {
      loopback = g_inet_address_get_is_loopback(address);
      g_object_unref(address);
    }
  }
  g_uri_unref(uri);
  return loopback;
}

}  // namespace

SoupHttpClient::SoupHttpClient(std::shared_ptr<MainQueue> mainQueue)
    : mainQueue_(std::move(mainQueue)),
      session_(soup_session_new()),
      // A proxy (http_proxy, the desktop's settings) cannot reach this machine's own
      // servers: with one set, every poll of the editor's server would go to the proxy.
      loopbackSession_(soup_session_new_with_options("proxy-resolver", nullptr, nullptr)) {}

SoupHttpClient::~SoupHttpClient() {
  for (SoupSession* session : {session_, loopbackSession_}) {
    soup_session_abort(session);
    g_object_unref(session);
  }
}

void SoupHttpClient::get(const std::string& url, std::chrono::nanoseconds timeout, Completion completion) {
  SoupMessage* message = soup_message_new("GET", url.c_str());
  if (!message) {
    // asyncAfter, not async: GLib runs an invoke at once when the caller owns the context,
    // and the completion must come after get() returns.
    mainQueue_->asyncAfter(std::chrono::nanoseconds(0), [completion = std::move(completion), url] {
      completion(fail("Not a URL: " + url));
    });
    return;
  }
  auto* r = new Request;
  r->message = message;
  r->cancellable = g_cancellable_new();
  r->completion = std::move(completion);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
  r->timer = g_timeout_add(static_cast<guint>(ms < 1 ? 1 : ms), &timeoutPassed, r);
  soup_session_send_and_read_async(isLoopback(url) ? loopbackSession_ : session_, message, G_PRIORITY_DEFAULT,
                                   r->cancellable, &finished, r);
}

}  // namespace quillory::lnx
