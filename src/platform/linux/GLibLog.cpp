#include "GLibLog.hpp"

#include <glib.h>

#include "platform/Log.hpp"

namespace quillory::lnx {

namespace {

class GLibLogWriter final : public log::Writer {
 public:
  bool wants(log::Level, const char* domain) const override {
    // GLib's own rule for debug messages, applied to every level of ours.
    return !g_log_writer_default_would_drop(G_LOG_LEVEL_DEBUG, domain);
  }
  void write(log::Level level, const char* domain, const char* message) override {
    g_log_structured(domain, level == log::Level::warning ? G_LOG_LEVEL_WARNING : G_LOG_LEVEL_DEBUG,
                     "MESSAGE", "%s", message);
  }
};

}  // namespace

void useGLibLog() {
  static GLibLogWriter writer;
  log::setWriter(&writer);
}

}  // namespace quillory::lnx
