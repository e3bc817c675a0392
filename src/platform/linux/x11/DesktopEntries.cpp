#include "platform/linux/x11/DesktopEntries.hpp"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <vector>

#include "platform/Guarded.hpp"

namespace quillory::lnx {
namespace {

struct Entry {
  std::string name;
  std::string startupWMClass;
  std::string program;  // the file name of the program Exec runs, lower case
};

struct Index {
  std::vector<std::pair<std::string, long long>> stamps;  // folder, modification time
  std::map<std::string, Entry> byId;                      // desktop-file id (without ".desktop")
};

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::vector<std::string> applicationFolders() {
  std::vector<std::string> out;
  out.push_back(std::string(g_get_user_data_dir()) + "/applications");
  for (const char* const* d = g_get_system_data_dirs(); d && *d; ++d)
    out.push_back(std::string(*d) + "/applications");
  return out;
}

std::string baseName(const std::string& path) { return lower(path.substr(path.rfind('/') + 1)); }

// "env LANG=C foo --bar %U" runs "foo".
std::string programOf(const std::string& exec) {
  gchar** argv = nullptr;
  std::string program;
  if (g_shell_parse_argv(exec.c_str(), nullptr, &argv, nullptr)) {
    gchar** arg = argv;
    if (*arg && baseName(*arg) == "env")
      for (++arg; *arg && std::string(*arg).find('=') != std::string::npos;) ++arg;
    if (*arg) program = baseName(*arg);
    g_strfreev(argv);
  }
  return program;
}

// The file names a process runs as: its executable's and its argv[0]'s.
std::vector<std::string> programsOf(pid_t pid) {
  std::vector<std::string> out;
  const std::string proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  auto exe = std::filesystem::read_symlink(proc + "/exe", ec);
  if (!ec) out.push_back(baseName(exe.string()));
  gchar* cmdline = nullptr;
  gsize length = 0;
  if (g_file_get_contents((proc + "/cmdline").c_str(), &cmdline, &length, nullptr)) {
    if (length > 0) out.push_back(baseName(cmdline));  // up to its NUL
    g_free(cmdline);
  }
  return out;
}

long long mtimeOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

void readFolder(const std::string& folder, std::map<std::string, Entry>& byId) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() != ".desktop" || !it->is_regular_file(ec)) continue;
    // The id is the path below the folder with '/' turned into '-'.
    std::string rel = fs::relative(p, folder, ec).string();
    if (ec) continue;
    std::replace(rel.begin(), rel.end(), '/', '-');
    std::string id = rel.substr(0, rel.size() - std::string(".desktop").size());
    if (byId.count(id)) continue;  // an earlier folder wins
    GKeyFile* kf = g_key_file_new();
    if (g_key_file_load_from_file(kf, p.c_str(), G_KEY_FILE_NONE, nullptr)) {
      const char* group = G_KEY_FILE_DESKTOP_GROUP;
      gchar* type = g_key_file_get_string(kf, group, G_KEY_FILE_DESKTOP_KEY_TYPE, nullptr);
      gboolean hidden = g_key_file_get_boolean(kf, group, G_KEY_FILE_DESKTOP_KEY_HIDDEN, nullptr);
      if (type && std::string(type) == "Application" && !hidden) {
        Entry e;
        if (gchar* name =
                g_key_file_get_locale_string(kf, group, G_KEY_FILE_DESKTOP_KEY_NAME, nullptr, nullptr)) {
          e.name = name;
          g_free(name);
        }
        if (gchar* wm = g_key_file_get_string(kf, group, G_KEY_FILE_DESKTOP_KEY_STARTUP_WM_CLASS, nullptr)) {
          e.startupWMClass = lower(wm);
          g_free(wm);
        }
        if (gchar* exec = g_key_file_get_string(kf, group, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr)) {
          e.program = programOf(exec);
          g_free(exec);
        }
        byId.emplace(id, std::move(e));
      }
      g_free(type);
    }
    g_key_file_free(kf);
  }
}

// Held while an identity is resolved, so a refresh never pulls the entries from under it.
Guarded<Index> sharedIndex;

// Reads the folders again when one of them changed.
const Index& refreshed(Index& index) {
  std::vector<std::pair<std::string, long long>> stamps;
  for (auto& folder : applicationFolders()) stamps.emplace_back(folder, mtimeOf(folder));
  if (stamps != index.stamps || index.stamps.empty()) {
    Index fresh;
    fresh.stamps = stamps;
    for (auto& [folder, mtime] : stamps)
      if (mtime >= 0) readFolder(folder, fresh.byId);
    index = std::move(fresh);
  }
  return index;
}

// The one entry that runs `program`; nothing when none or several do ("libreoffice" runs
// a writer, a calculator and more; "flatpak" runs every packaged application).
const std::pair<const std::string, Entry>* onlyEntryRunning(const Index& index, const std::string& program) {
  const std::pair<const std::string, Entry>* found = nullptr;
  for (const auto& item : index.byId) {
    if (program.empty() || item.second.program != program) continue;
    if (found) return nullptr;
    found = &item;
  }
  return found;
}

}  // namespace

AppIdentity resolveAppIdentity(const std::string& gtkApplicationId, const std::string& wmInstance,
                               const std::string& wmClass, std::optional<pid_t> pid) {
  auto locked = sharedIndex.lock();
  const Index& index = refreshed(*locked);
  auto named = [&](const std::string& id, const Entry& e) {
    return AppIdentity{id, e.name.empty() ? (wmClass.empty() ? id : wmClass) : e.name};
  };
  if (!gtkApplicationId.empty()) {
    if (auto it = index.byId.find(gtkApplicationId); it != index.byId.end())
      return named(it->first, it->second);
  }
  // Window managers compare StartupWMClass without regard to case, and so do we.
  for (const auto& key : {lower(wmClass), lower(wmInstance)}) {
    if (key.empty()) continue;
    for (const auto& [id, e] : index.byId)
      if (!e.startupWMClass.empty() && e.startupWMClass == key) return named(id, e);
  }
  for (const std::string* key : {&wmClass, &wmInstance}) {
    if (key->empty()) continue;
    std::string k = lower(*key);
    for (const auto& [id, e] : index.byId) {
      std::string l = lower(id);
      if (l == k) return named(id, e);
      // "org.gnome.Nautilus" for the class "Nautilus"; never for an instance name, which
      // is often as generic as "main" or "window".
      auto dot = l.rfind('.');
      if (key == &wmClass && dot != std::string::npos && l.substr(dot + 1) == k) return named(id, e);
    }
  }
  // Many programs name their windows after themselves and ship an entry under another name
  // ("Xfce4-settings-manager" from xfce-settings-manager.desktop, which runs
  // xfce4-settings-manager): the entry that runs the class, the instance or the process.
  std::vector<std::string> programs{lower(wmClass), lower(wmInstance)};
  if (pid) {
    auto running = programsOf(*pid);
    programs.insert(programs.end(), running.begin(), running.end());
  }
  for (const auto& program : programs)
    if (auto* entry = onlyEntryRunning(index, program)) return named(entry->first, entry->second);
  // A GTK application id is a better identity than the class when no file matches.
  if (!gtkApplicationId.empty()) return {gtkApplicationId, wmClass.empty() ? gtkApplicationId : wmClass};
  return {wmClass, wmClass};
}

AppIdentity resolveWindowIdentity(std::optional<pid_t> pid, const std::string& gtkApplicationId,
                                  const std::string& wmInstance, const std::string& wmClass) {
  if (pid && *pid == ::getpid()) return {ownApplicationID, ownApplicationName};
  return resolveAppIdentity(gtkApplicationId, wmInstance, wmClass, pid);
}

}  // namespace quillory::lnx
