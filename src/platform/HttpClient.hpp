#pragma once
#include <chrono>
#include <functional>
#include <string>

#include "platform/Error.hpp"

namespace quillory {

struct HttpResponse {
  int statusCode = 0;
  std::string body;
  // The address that answered, after redirects; empty when the client cannot tell.
  std::string url;
};

// A small HTTP client: GET only, redirects followed, a timeout per request.
class HttpClient {
 public:
  using Completion = std::function<void(Result<HttpResponse>)>;
  virtual ~HttpClient() = default;
  // Main thread. Sends GET url; gives up after timeout. completion runs once, on the main
  // queue, never before get() has returned: with the final response after redirects, or
  // an error (refused, timed out, not a URL, a body larger than the client holds).
  virtual void get(const std::string& url, std::chrono::nanoseconds timeout, Completion completion) = 0;
};

}  // namespace quillory
