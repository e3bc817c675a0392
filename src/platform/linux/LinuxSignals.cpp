/*
 * Routes SIGINT, SIGTERM and SIGHUP to one shared handler through GLib Unix signal sources on the
 * default context, so it runs from the main loop, not inside a signal handler.
 */
#include "platform/linux/LinuxSignals.hpp"

#include <glib-unix.h>
#include <signal.h>

#include <memory>

namespace quillory::lnx {

void onTerminationSignals(std::function<void(int signal)> handler) {
  auto shared = std::make_shared<std::function<void(int)>>(std::move(handler));
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct Data {
      std::shared_ptr<std::function<void(int)>> handler;
      int sig;
    };
    g_unix_signal_add_full(
        G_PRIORITY_DEFAULT, sig,
        [](gpointer d) -> gboolean {
          auto* data = static_cast<Data*>(d);
          (*data->handler)(data->sig);
          // Keeping the source means a repeated signal calls the handler again.
          return G_SOURCE_CONTINUE;
        },
        new Data{shared, sig}, [](gpointer d) { delete static_cast<Data*>(d); });
  }
}

}  // namespace quillory::lnx
