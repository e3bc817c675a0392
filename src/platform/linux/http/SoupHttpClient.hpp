#pragma once
#include <cstddef>
#include <memory>

#include "platform/HttpClient.hpp"
#include "platform/MainQueue.hpp"

typedef struct _SoupSession SoupSession;

namespace quillory::lnx {

// libsoup 3 on the default GLib main context: requests run on the main loop, redirects are
// followed (the session's default), each request is cancelled when its timeout passes.
// Requests to this machine itself (localhost, loopback addresses) never go through a proxy.
// An answer's body is held in memory: one larger than `maxBodyBytes` is an error, read no
// further (a release is about a megabyte; a feed or a page poll far less).
// Create, use and destroy on the main thread.
class SoupHttpClient final : public HttpClient {
 public:
  static constexpr std::size_t defaultMaxBodyBytes = 256 * 1024 * 1024;
  explicit SoupHttpClient(std::shared_ptr<MainQueue> mainQueue,
                          std::size_t maxBodyBytes = defaultMaxBodyBytes);
  ~SoupHttpClient() override;
  void get(const std::string& url, std::chrono::nanoseconds timeout, Completion completion) override;

 private:
  std::shared_ptr<MainQueue> mainQueue_;
  std::size_t maxBodyBytes_;
  SoupSession* session_;
  SoupSession* loopbackSession_;  // never through a proxy
};

}  // namespace quillory::lnx
