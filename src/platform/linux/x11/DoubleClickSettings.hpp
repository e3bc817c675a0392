#pragma once
// The desktop's double-click time and distance, as GTK reads them: the XSETTINGS manager's
// Net/DoubleClickTime and Net/DoubleClickDistance, else gtk-double-click-time and
// gtk-double-click-distance of GTK 3's settings.ini, else GTK's defaults (400 ms, 5 px).
#include <X11/Xlib.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quillory::lnx {

struct DoubleClickSettings {
  std::chrono::milliseconds time{400};
  int distance = 5;
};

// Owner thread of `d`.
DoubleClickSettings readDoubleClickSettings(Display* d);

// One integer of an XSETTINGS blob (the _XSETTINGS_SETTINGS property), or nothing.
std::optional<int> xsettingsInteger(std::string_view blob, std::string_view name);

}  // namespace quillory::lnx
