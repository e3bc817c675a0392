/*
 * Reports this process's id and environment, and works out the application's directories from
 * environment variables, the executable's location and GLib's XDG lookups. Each directory method
 * reads the environment when called, and env() treats an unset and an empty variable alike, so an
 * empty override falls through to the default.
 */
#include "platform/linux/LinuxProcessInfo.hpp"

#include <glib.h>
#include <unistd.h>

#include <cstdlib>

extern char** environ;

namespace quillory::lnx {

namespace fs = std::filesystem;

namespace {
std::optional<std::string> env(const char* key) {
  const char* v = std::getenv(key);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}
}  // namespace

std::int32_t LinuxProcessInfo::processIdentifier() const { return static_cast<std::int32_t>(::getpid()); }

std::map<std::string, std::string> LinuxProcessInfo::environment() const {
  std::map<std::string, std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    // Entries without '=' or with an empty name are skipped; emplace keeps the first of two
    // entries with the same name.
    if (eq == std::string::npos || eq == 0) continue;
    out.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return out;
}

std::optional<fs::path> LinuxAppDirectories::resourceDirectory() const {
  if (auto r = env("QUILLORY_RESOURCES")) return fs::path(*r);
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  // For /opt/q/bin/quillory this gives /opt/q/share/quillory, which is returned only if that
  // directory exists.
  fs::path candidate = exe.parent_path().parent_path() / "share/quillory";
  if (!fs::is_directory(candidate, ec)) return std::nullopt;
  return candidate;
}

fs::path LinuxAppDirectories::homeDirectory() const {
  if (auto h = env("HOME")) return fs::path(*h);
  return fs::path(g_get_home_dir());
}

fs::path LinuxAppDirectories::logDirectory() const {
  // The XDG rule: a relative value is invalid and ignored.
  auto state = env("XDG_STATE_HOME");
  fs::path base =
      state && fs::path(*state).is_absolute() ? fs::path(*state) : homeDirectory() / ".local/state";
  return base / "Quillory";
}

fs::path LinuxAppDirectories::recordingsRoot() const {
  if (auto r = env("QUILLORY_RECORDINGS_DIR")) return fs::path(*r);
  const char* videos = g_get_user_special_dir(G_USER_DIRECTORY_VIDEOS);
  // An unset or empty XDG videos directory falls back to the home's Videos, so with HOME=/home/u
  // the result is /home/u/Videos/Quillory.
  fs::path base = videos && *videos ? fs::path(videos) : homeDirectory() / "Videos";
  return base / "Quillory";
}

}  // namespace quillory::lnx
