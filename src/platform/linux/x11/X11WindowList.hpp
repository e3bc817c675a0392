#pragma once
#include <memory>

#include "platform/MainQueue.hpp"
#include "platform/WindowList.hpp"

namespace quillory::lnx {

// Window owners from the X server (X-Resource), on a private connection opened on first use,
// and changes of the window manager's client list, watched on a thread of its own from the
// first change observer on and told on `mainQueue`. Thread-safe. Null when no X display
// can be opened.
std::shared_ptr<WindowList> makeX11WindowList(std::shared_ptr<MainQueue> mainQueue);

}  // namespace quillory::lnx
