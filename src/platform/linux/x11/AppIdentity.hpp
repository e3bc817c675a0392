#pragma once
// Who a window belongs to, as the workspace names running applications: the desktop-file
// id where one matches, else the WM_CLASS class; the desktop entry's Name, else the
// WM_CLASS class; the pid from X-Resource.
#include <X11/Xlib.h>

#include <optional>

#include "platform/Workspace.hpp"
#include "platform/linux/x11/X11Connection.hpp"

namespace quillory::lnx {

// Owner thread of `conn`. What is not known stays empty (pid 0 when no process is known),
// so an activation of a window that tells nothing still counts, as "unknown".
std::optional<Workspace::RunningApplication> applicationOf(X11Connection& conn, Window client);

// The window the window manager says is active (_NET_ACTIVE_WINDOW); nothing for None.
std::optional<Window> activeWindow(X11Connection& conn);

}  // namespace quillory::lnx
