#pragma once
#include "platform/Platform.hpp"

namespace quillory::lnx {

// Builds the Linux platform: the GLib main queue, the system clock and every backend
// piece this build has. Call on the thread that will run the main loop.
Platform makeLinuxPlatform();

}  // namespace quillory::lnx
