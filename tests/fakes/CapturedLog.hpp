/*
 * Installs itself as the global log writer on construction and puts the previous writer back on
 * destruction, so instances must end in reverse order of creation. Every message is stored under a
 * guard, and readers get copies taken under that guard.
 */
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/Guarded.hpp"
#include "platform/Log.hpp"

namespace quillory::fakes {

// Collects every diagnostic message, of every domain, while it lives.
class CapturedLog final : public log::Writer {
 public:
  struct Entry {
    log::Level level;
    std::string domain;
    std::string message;
  };

  CapturedLog() : previous_(log::setWriter(this)) {}
  ~CapturedLog() override { log::setWriter(previous_); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  // Accepting every level and domain means each message reaches write, none is filtered out first.
  bool wants(log::Level, const char*) const override { return true; }
  void write(log::Level level, const char* domain, const char* message) override {
    // The guard lets messages arrive from other threads while the test reads.
    entries_.with([&](auto& entries) { entries.push_back({level, domain, message}); });
  }

  std::vector<Entry> entries() const {
    return entries_.with([](const auto& entries) { return entries; });
  }
  // The warnings of one domain, in order.
  std::vector<std::string> warnings(std::string_view domain) const {
    std::vector<std::string> found;
    // Iterates over a copy, so writes during the loop neither race with it nor appear in this
    // result.
    for (auto& entry : entries())
      if (entry.level == log::Level::warning && entry.domain == domain) found.push_back(entry.message);
    return found;
  }

 private:
  log::Writer* previous_;
  Guarded<std::vector<Entry>> entries_;
};

}  // namespace quillory::fakes
