#pragma once
#include <sys/types.h>

#include <optional>
#include <string>

// Application identity of a window: which installed application (desktop entry) it
// belongs to.
namespace quillory::lnx {

struct AppIdentity {
  std::string id;    // the desktop-file id ("org.gnome.Terminal"), else the WM_CLASS class
  std::string name;  // the desktop entry's Name, else the WM_CLASS class
  bool operator==(const AppIdentity&) const = default;
};

// Thread-safe. Matches, in order: a desktop file named after _GTK_APPLICATION_ID, one whose
// StartupWMClass is the WM_CLASS class or instance, one named after the class or instance,
// the only one whose Exec runs a program named as the class, the instance, or the
// executable or argv[0] of process `pid` (all case-insensitively). The applications
// folders of $XDG_DATA_HOME and $XDG_DATA_DIRS are read once and again whenever one of
// them changes.
AppIdentity resolveAppIdentity(const std::string& gtkApplicationId, const std::string& wmInstance,
                               const std::string& wmClass, std::optional<pid_t> pid = std::nullopt);

// This application's own identity.
inline constexpr const char* ownApplicationID = "dev.brevant.quillory";
inline constexpr const char* ownApplicationName = "Quillory";

// Thread-safe. The identity of a window created by process `pid`: this application's for
// this process's own windows (GTK names them after the program, never after our id), else
// as resolveAppIdentity finds it.
AppIdentity resolveWindowIdentity(std::optional<pid_t> pid, const std::string& gtkApplicationId,
                                  const std::string& wmInstance, const std::string& wmClass);

}  // namespace quillory::lnx
