/*
 * Finds a PNG icon for an application id. It takes the Icon key of the first <id>.desktop found
 * under the XDG data directories, then adds the id and its lower-case form as further names. For
 * each name in turn it tries the hicolor theme under every icon root in size order, then each
 * pixmaps directory. The desktop-entry lookup, the icon roots and the pixmaps search all follow
 * the order dataDirectories gives.
 */
#include "platform/linux/x11/IconTheme.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace quillory::lnx {
namespace fs = std::filesystem;
namespace {

// The user directory comes first (XDG_DATA_HOME, else ~/.local/share). Then come the non-empty
// entries of XDG_DATA_DIRS, or /usr/local/share and /usr/share when that variable is unset or
// empty.
std::vector<fs::path> dataDirectories() {
  std::vector<fs::path> dirs;
  const char* home = std::getenv("HOME");
  if (const char* dataHome = std::getenv("XDG_DATA_HOME"); dataHome && *dataHome)
    dirs.emplace_back(dataHome);
  else if (home && *home)
    dirs.push_back(fs::path(home) / ".local/share");
  const char* dataDirs = std::getenv("XDG_DATA_DIRS");
  std::stringstream list(dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share");
  for (std::string dir; std::getline(list, dir, ':');)
    if (!dir.empty()) dirs.emplace_back(dir);
  return dirs;
}

// A missing file or an unreadable path reads as false instead of throwing.
bool isFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The Icon key of the entry's [Desktop Entry] group.
std::optional<std::string> desktopEntryIcon(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  bool inEntry = false;
  for (std::string line; std::getline(in, line);) {
    // Strips a trailing CR so that files with CRLF endings still match the header and key.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("[")) {
      // Any other group header ends the [Desktop Entry] group; Icon keys in other groups are
      // ignored.
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    if (inEntry && line.starts_with("Icon=")) {
      std::string value = line.substr(5);
      while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
      // An Icon value of only whitespace is skipped, so a later Icon line may still match.
      if (!value.empty()) return value;
    }
  }
  return std::nullopt;
}

// Icon sizes in the order they are tried for a wanted size.
std::vector<int> sizesFor(int wanted) {
  // Example: for wanted 30 the order is 32, 36 and so on up to 512, then 24, 22, 16: larger sizes
  // ascending, then smaller sizes from the nearest down.
  std::vector<int> sizes{16, 22, 24, 32, 36, 48, 64, 72, 96, 128, 192, 256, 512};
  std::vector<int> order;
  for (int s : sizes)
    if (s >= wanted) order.push_back(s);
  for (auto it = sizes.rbegin(); it != sizes.rend(); ++it)
    if (*it < wanted) order.push_back(*it);
  return order;
}

}  // namespace

std::optional<fs::path> themeIconFile(const std::string& applicationID, int size) {
  // An id with a slash would name a path rather than a file under applications/, so such ids and
  // empty ones find nothing.
  if (applicationID.empty() || applicationID.find('/') != std::string::npos) return std::nullopt;
  const auto dirs = dataDirectories();
  std::vector<std::string> names;
  for (const auto& dir : dirs) {
    if (auto icon = desktopEntryIcon(dir / "applications" / (applicationID + ".desktop"))) {
      names.push_back(*icon);
      // Only the first directory holding the entry counts, so a user entry hides a system one.
      break;
    }
  }
  names.push_back(applicationID);
  std::string lower = applicationID;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // The lower-case form is added only when it differs, so no name is searched twice.
  if (lower != applicationID) names.push_back(lower);

  std::vector<fs::path> themeRoots;
  for (const auto& dir : dirs) themeRoots.push_back(dir / "icons");
  if (const char* home = std::getenv("HOME"); home && *home) themeRoots.push_back(fs::path(home) / ".icons");

  for (const auto& name : names) {
    fs::path asPath(name);
    // An absolute Icon value is used as it stands, without a theme search, and only when it is an
    // existing .png file.
    if (asPath.is_absolute()) {
      if (isFile(asPath) && asPath.extension() == ".png") return asPath;
      continue;
    }
    // A name with an extension is a file name (old entries write "app.png").
    std::string file = asPath.extension() == ".png" ? name : name + ".png";
    // Size order is the outer loop, so a nearer size under any root beats a farther size under the
    // user's root.
    for (int s : sizesFor(size)) {
      std::string sized = std::to_string(s) + "x" + std::to_string(s);
      for (const auto& root : themeRoots)
        if (fs::path p = root / "hicolor" / sized / "apps" / file; isFile(p)) return p;
    }
    // Pixmaps are tried only after every hicolor size for this name has failed, and before the
    // next name.
    for (const auto& dir : dirs)
      if (fs::path p = dir / "pixmaps" / file; isFile(p)) return p;
  }
  return std::nullopt;
}

}  // namespace quillory::lnx
