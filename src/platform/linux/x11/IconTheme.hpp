#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace quillory::lnx {

// The icon file the desktop shows for an application id, PNG only: the desktop entry
// "<id>.desktop" names the icon (an absolute path, or a name looked up in the hicolor
// theme and /usr/share/pixmaps); without an entry the id itself (and its lower-case form)
// is tried as the name. Sizes nearest above `size` are preferred, then smaller ones.
// Thread-safe; reads the file system. Nothing when no PNG is found (scalable-only icons
// are not drawn).
std::optional<std::filesystem::path> themeIconFile(const std::string& applicationID, int size);

}  // namespace quillory::lnx
