/*
 * Gathers machine facts: the DMI product name, the system name from os-release, the build's
 * version and application id, the recordings root, and a display's scale. The scale comes from the
 * injected lookup when one was given, otherwise from Xft.dpi over an X connection kept behind a
 * lock. A file that cannot be opened reads as empty text, which each caller turns into its
 * fallback.
 */
#include "platform/linux/LinuxSystemInfo.hpp"

#include <fstream>
#include <sstream>

#include "BuildConfig.hpp"
#include "platform/linux/LinuxProcessInfo.hpp"
#include "platform/linux/x11/DesktopEntries.hpp"
#include "platform/linux/x11/Monitors.hpp"
#include "platform/linux/x11/X11Connection.hpp"

namespace quillory::lnx {

namespace {

std::string readFile(const char* path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string trim(std::string s) {
  // Trailing newlines, spaces, tabs and carriage returns are removed; at the front only spaces and
  // tabs.
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

}  // namespace

std::string osReleaseText(const std::string& osRelease) {
  std::string name, version;
  std::istringstream lines(osRelease);
  for (std::string line; std::getline(lines, line);) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
    // Strips one pair of matching quotes: NAME="Example OS" gives Example OS, while a lone or
    // mismatched quote stays.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    if (key == "NAME") name = value;
    if (key == "VERSION_ID") version = value;
  }
  if (name.empty()) name = "Linux";
  // NAME=Example OS with VERSION_ID="2" gives "Example OS 2"; a later duplicate key overwrites an
  // earlier one.
  return version.empty() ? name : name + " " + version;
}

LinuxSystemInfo::LinuxSystemInfo(ScaleLookup scaleOf) : scaleOf_(std::move(scaleOf)) {}
LinuxSystemInfo::~LinuxSystemInfo() = default;

std::optional<std::string> LinuxSystemInfo::hardwareModel() const {
  auto model = trim(readFile("/sys/class/dmi/id/product_name"));
  if (model.empty()) return std::nullopt;
  return model;
}

std::string LinuxSystemInfo::operatingSystemText() const {
  auto text = readFile("/etc/os-release");
  // /usr/lib/os-release is read only when /etc gave nothing.
  if (text.empty()) text = readFile("/usr/lib/os-release");
  return osReleaseText(text);
}

std::optional<std::string> LinuxSystemInfo::applicationVersion() const { return std::string(build::version); }

std::optional<std::string> LinuxSystemInfo::ownBundleIdentifier() const {
  return std::string(ownApplicationID);
}

std::filesystem::path LinuxSystemInfo::recordingsRoot() const {
  return LinuxAppDirectories().recordingsRoot();
}

std::optional<double> LinuxSystemInfo::scaleFactor(std::uint32_t displayID) const {
  if (scaleOf_) return scaleOf_(displayID);
  // keptOpen opens or reopens the connection; a known output id gets the one Xft.dpi scale, an
  // unknown id gets nothing.
  return conn_.with([&](std::unique_ptr<X11Connection>& kept) -> std::optional<double> {
    auto conn = keptOpen(kept);
    if (!conn) return std::nullopt;
    for (const auto& m : listMonitors(**conn))
      if (m.outputID == displayID) return xftScale(**conn);
    return std::nullopt;
  });
}

}  // namespace quillory::lnx
