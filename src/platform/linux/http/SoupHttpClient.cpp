/*
 * Runs HTTP GETs asynchronously on the main loop with libsoup 3. Each get() allocates a Request
 * that owns the message, the cancellable, the body stream, the timeout source and the completion.
 * The Request passes through GLib callbacks as a raw pointer, and each callback takes it back into
 * a unique_ptr, so it is freed whenever a callback ends without handing it on. Control runs from
 * send to headersArrived, then to chunkRead repeatedly until an empty chunk. The timer cancels the
 * cancellable to end whichever step is pending.
 */
#include "platform/linux/http/SoupHttpClient.hpp"

#include <libsoup/soup.h>

namespace quillory::lnx {

namespace {

struct Request {
  SoupMessage* message = nullptr;
  GCancellable* cancellable = nullptr;
  GInputStream* body = nullptr;
  guint timer = 0;
  bool timedOut = false;
  std::size_t maxBodyBytes = 0;
  HttpResponse response;
  HttpClient::Completion completion;

  // This runs on every ending path: success, failure or too large. Removing a live timer here
  // keeps timeoutPassed from firing on a freed Request.
  ~Request() {
    if (timer) g_source_remove(timer);
    g_clear_object(&body);
    g_clear_object(&message);
    g_clear_object(&cancellable);
  }

  void fail(GError* error) {
    // A cancellation caused by the timer is reported as a timeout rather than with GIO's own
    // cancel message.
    std::string message = timedOut ? "The request timed out." : error->message;
    g_error_free(error);
    completion(quillory::fail(message));
  }
  // The division rounds down, so a 256 MiB limit reads "256 MB", while a 1.5 MiB limit would read
  // "1 MB".
  void tooLarge() {
    completion(quillory::fail("The answer is larger than " + std::to_string(maxBodyBytes / (1024 * 1024)) +
                              " MB; it was not read."));
  }
};

gboolean timeoutPassed(gpointer data) {
  auto* r = static_cast<Request*>(data);
  // The timer is zeroed because returning G_SOURCE_REMOVE already removes the source, and the
  // destructor must not remove it again.
  r->timer = 0;
  r->timedOut = true;
  g_cancellable_cancel(r->cancellable);
  return G_SOURCE_REMOVE;
}

// The body is read a chunk at a time so that an answer larger than the limit is refused
// once it passes it, instead of being held in memory whole.
constexpr gsize chunkBytes = 256 * 1024;

void chunkRead(GObject* source, GAsyncResult* result, gpointer data);

void readNextChunk(std::unique_ptr<Request> r) {
  // GLib holds the Request during the read, and chunkRead takes ownership back.
  Request* raw = r.release();
  g_input_stream_read_bytes_async(raw->body, chunkBytes, G_PRIORITY_DEFAULT, raw->cancellable, &chunkRead,
                                  raw);
}

void chunkRead(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Request> r(static_cast<Request*>(data));
  GError* error = nullptr;
  GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  if (!chunk) return r->fail(error);
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_bytes_get_data(chunk, &size));
  // An empty chunk marks the end of the stream. Only then are the status and the answering URL,
  // after any redirects, filled in.
  if (size == 0) {
    g_bytes_unref(chunk);
    r->response.statusCode = static_cast<int>(soup_message_get_status(r->message));
    if (GUri* uri = soup_message_get_uri(r->message)) {
      char* answered = g_uri_to_string(uri);
      r->response.url = answered;
      g_free(answered);
    }
    return r->completion(std::move(r->response));
  }
  // The limit is checked before appending, so the body never exceeds it. For example, with a 1 MiB
  // limit, 900 KiB held and a 256 KiB chunk, the request ends as too large.
  if (r->response.body.size() + size > r->maxBodyBytes) {
    g_bytes_unref(chunk);
    return r->tooLarge();
  }
  r->response.body.append(bytes, size);
  g_bytes_unref(chunk);
  readNextChunk(std::move(r));
}

void headersArrived(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Request> r(static_cast<Request*>(data));
  GError* error = nullptr;
  r->body = soup_session_send_finish(SOUP_SESSION(source), result, &error);
  if (!r->body) return r->fail(error);
  goffset announced = soup_message_headers_get_content_length(soup_message_get_response_headers(r->message));
  // A Content-Length over the limit is refused before anything is read. A zero or missing length
  // leaves the check to chunkRead.
  if (announced > 0 && static_cast<std::size_t>(announced) > r->maxBodyBytes) return r->tooLarge();
  readNextChunk(std::move(r));
}

// This machine itself: "localhost" or a loopback address (127.0.0.0/8, ::1).
bool isLoopback(const std::string& url) {
  // An unparsable URL counts as not loopback and goes to the proxied session.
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

SoupHttpClient::SoupHttpClient(std::shared_ptr<MainQueue> mainQueue, std::size_t maxBodyBytes)
    : mainQueue_(std::move(mainQueue)),
      maxBodyBytes_(maxBodyBytes),
      session_(soup_session_new()),
      // A proxy (http_proxy, the desktop's settings) cannot reach this machine's own
      // servers: with one set, every poll of the editor's server would go to the proxy.
      loopbackSession_(soup_session_new_with_options("proxy-resolver", nullptr, nullptr)) {}

SoupHttpClient::~SoupHttpClient() {
  // Each session is aborted before it is released, so requests still pending in either one are
  // ended.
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
  r->maxBodyBytes = maxBodyBytes_;
  // Any timeout under a millisecond, zero included, becomes 1 ms. For example, 500 µs casts to 0
  // and is raised to 1.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
  r->timer = g_timeout_add(static_cast<guint>(ms < 1 ? 1 : ms), &timeoutPassed, r);
  soup_session_send_async(isLoopback(url) ? loopbackSession_ : session_, message, G_PRIORITY_DEFAULT,
                          r->cancellable, &headersArrived, r);
}

}  // namespace quillory::lnx
