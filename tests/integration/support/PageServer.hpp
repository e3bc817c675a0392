#pragma once
// A small HTTP server on 127.0.0.1 for web view tests, on the GLib main loop of the test:
// fixed pages by path, and a record of every request (path, query, User-Agent).
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quillory::testing {

class PageServer {
 public:
  struct Request {
    std::string path;
    std::string query;
    std::string userAgent;
  };

  // Listens on a free port of 127.0.0.1 (or on `port` when not 0).
  explicit PageServer(unsigned port = 0);
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // "http://127.0.0.1:PORT"
  std::string origin() const;
  unsigned port() const { return port_; }
  // Serves `html` at `path`; every other path answers 404.
  void page(const std::string& path, std::string html);
  // Never answers requests for `path` (a load that stays provisional).
  void hang(const std::string& path) { hanging_.push_back(path); }
  const std::vector<Request>& requests() const { return requests_; }
  bool saw(const std::string& path) const;
  // Stops listening (a server that went away).
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  unsigned port_ = 0;
  std::map<std::string, std::string> pages_;
  std::vector<Request> requests_;
  std::vector<std::string> hanging_;
};

// Runs the default main context until `condition` holds or `limit` passes (a safety net for
// a broken test, not a measurement). Whether it holds.
bool spinUntil(const std::function<bool()>& condition, int limitSeconds = 60);

}  // namespace quillory::testing
