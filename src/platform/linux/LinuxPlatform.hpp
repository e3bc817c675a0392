#pragma once
#include "platform/Platform.hpp"
#include "platform/ScreenCast.hpp"

namespace quillory::lnx {

// Whether the toolkit is loaded: without it, overlays, screens and application windows stay
// null (a command that prints a listing and ends needs none of them).
enum class Toolkit { load, skip };

// The capture backend this process's session needs (from its environment).
screencast::Backend captureBackend();

// Builds the Linux platform: the GLib main queue, the system clock and every backend
// piece this build has. Call on the thread that will run the main loop.
Platform makeLinuxPlatform(Toolkit toolkit = Toolkit::load);

}  // namespace quillory::lnx
