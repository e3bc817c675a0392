#pragma once
#include <functional>

namespace quillory::lnx {

// Main thread. From now on SIGINT, SIGTERM and SIGHUP no longer end the process at once:
// handler runs on the main loop (the GLib default context) with the signal's number.
void onTerminationSignals(std::function<void(int signal)> handler);

}  // namespace quillory::lnx
