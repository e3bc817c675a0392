#pragma once
#include <memory>

#include "platform/HttpClient.hpp"
#include "platform/MainQueue.hpp"

typedef struct _SoupSession SoupSession;

namespace quillory::lnx {

// libsoup 3 on the default GLib main context: requests run on the main loop, redirects are
// followed (the session's default), each request is cancelled when its timeout passes.
// Requests to this machine itself (localhost, loopback addresses) never go through a proxy.
// Create, use and destroy on the main thread.
class SoupHttpClient final : public HttpClient {
 public:
  explicit SoupHttpClient(std::shared_ptr<MainQueue> mainQueue);
  ~SoupHttpClient() override;
  void get(const std::string& url, std::chrono::nanoseconds timeout, Completion completion) override;

 private:
  std::shared_ptr<MainQueue> mainQueue_;
  SoupSession* session_;
  SoupSession* loopbackSession_;  // never through a proxy
};

}  // namespace quillory::lnx
