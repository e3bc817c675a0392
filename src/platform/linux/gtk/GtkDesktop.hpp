#pragma once
#include <memory>

#include "platform/ApplicationWindows.hpp"
#include "platform/Overlays.hpp"
#include "platform/Screens.hpp"

namespace quillory::lnx {

class X11InputMonitor;

// Main thread. Opens GTK on $DISPLAY once; false when there is no display to open.
bool ensureGtk();

// The GTK-backed pieces of the platform; each is null when GTK cannot open the display.
// Main thread. The overlays learn of Esc from `keys` (null: never).
std::shared_ptr<Overlays> makeGtkOverlays(std::shared_ptr<X11InputMonitor> keys);
std::shared_ptr<Screens> makeGdkScreens();
std::shared_ptr<ApplicationWindows> makeGtkApplicationWindows();

}  // namespace quillory::lnx
