#include "PageServer.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <chrono>

namespace quillory::testing {

struct PageServer::Impl {
  SoupServer* server = nullptr;
};

PageServer::PageServer(unsigned port) : impl_(std::make_unique<Impl>()) {
  impl_->server = soup_server_new(nullptr, nullptr);
  soup_server_add_handler(
      impl_->server, nullptr,
      [](SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
        auto* self = static_cast<PageServer*>(data);
        GUri* uri = soup_server_message_get_uri(message);
        const char* query = g_uri_get_query(uri);
        const char* agent =
            soup_message_headers_get_one(soup_server_message_get_request_headers(message), "User-Agent");
        self->requests_.push_back({path, query ? query : "", agent ? agent : ""});
        // A paused message is not answered here, so the client's load stays pending.
        if (std::find(self->hanging_.begin(), self->hanging_.end(), path) != self->hanging_.end()) {
          soup_server_message_pause(message);
          return;
        }
        auto page = self->pages_.find(path);
        if (page == self->pages_.end()) {
          soup_server_message_set_status(message, 404, nullptr);
          return;
        }
        soup_server_message_set_status(message, 200, nullptr);
        // no-store keeps a reload from being answered out of a cache, so each load reaches the
        // server and is recorded.
        soup_message_headers_replace(soup_server_message_get_response_headers(message), "Cache-Control",
                                     "no-store");
        soup_server_message_set_response(message, "text/html; charset=utf-8", SOUP_MEMORY_COPY,
                                         page->second.data(), page->second.size());
      },
      this, nullptr);
  GError* error = nullptr;
  GSocketAddress* address = g_inet_socket_address_new_from_string("127.0.0.1", port);
  soup_server_listen(impl_->server, address, static_cast<SoupServerListenOptions>(0), &error);
  g_object_unref(address);
  if (error) {
    g_printerr("PageServer: %s\n", error->message);
    g_error_free(error);
    return;
  }
  // With port 0 the kernel picks the port, which is known only from the listening URIs; after a
  // listen error port_ stays 0.
  GSList* uris = soup_server_get_uris(impl_->server);
  if (uris) port_ = static_cast<unsigned>(g_uri_get_port(static_cast<GUri*>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

PageServer::~PageServer() {
  close();
  g_object_unref(impl_->server);
}

std::string PageServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

void PageServer::page(const std::string& path, std::string html) { pages_[path] = std::move(html); }

bool PageServer::saw(const std::string& path) const {
  for (auto& r : requests_)
    if (r.path == path) return true;
  return false;
}

void PageServer::close() { soup_server_disconnect(impl_->server); }

bool spinUntil(const std::function<bool()>& condition, int limitSeconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // When nothing was dispatched it sleeps 5 ms rather than busy looping; a condition that
    // already holds returns true even with a limit of 0.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(5000);
  }
  return true;
}

}  // namespace quillory::testing
