#pragma once
#include <memory>

#include "platform/WindowList.hpp"

namespace quillory::lnx {

// Window owners from the X server (X-Resource), on a private connection opened on first use.
// Thread-safe. Null when no X display can be opened.
std::shared_ptr<WindowList> makeX11WindowList();

}  // namespace quillory::lnx
