#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.hpp"
#include "platform/HostedMenus.hpp"
#include "platform/StatusItem.hpp"

typedef struct _AppIndicator AppIndicator;
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;
typedef struct _GtkWidget GtkWidget;

namespace quillory::lnx {

// The status item as a StatusNotifierItem ("dev.brevant.quillory") with its menu exported
// over com.canonical.dbusmenu by libayatana-appindicator3, which falls back to an XEmbed
// tray icon where no StatusNotifierWatcher runs. Icons come from the hicolor theme, and
// from `iconThemePath` first (the icons of a build tree or of an unusual prefix). Nothing
// is made until the first call, which must come after GTK is initialised. Main thread only.
//
// The panel tells the menu's root when it shows the menu and, some panels, when it closes
// it (AboutToShow and the "opened" and "closed" events of com.canonical.dbusmenu); the item
// passes that on to `hostedMenus`, stamped with `clock`, and so the choice of an entry.
//
// An entry's shortcut works while the menu is open, where the menu is ours (the XEmbed
// fallback), and is shown only there. Panels drawing the exported menu with the GTK
// client of the protocol show a shortcut beside the entry but do not act on the key, so
// none is exported. The XEmbed fallback shows the menu in a window of this process, which the
// input monitor already knows as one of ours.
class AppIndicatorStatusItem final : public StatusItem {
 public:
  static constexpr const char* itemId = "dev.brevant.quillory";

  // `hostedMenus` and `clock` may be null: then nobody hears of the menu's showing.
  AppIndicatorStatusItem(std::optional<std::filesystem::path> iconThemePath,
                         std::shared_ptr<HostedMenus> hostedMenus = nullptr,
                         std::shared_ptr<Clock> clock = nullptr);
  ~AppIndicatorStatusItem() override;
  AppIndicatorStatusItem(const AppIndicatorStatusItem&) = delete;
  AppIndicatorStatusItem& operator=(const AppIndicatorStatusItem&) = delete;

  void setIcon(const std::string& iconName, const std::string& accessibleName) override;
  void setMenu(const std::vector<MenuItem>& items, std::function<void(std::size_t)> pressed) override;

  // Where an executable at `executable` finds Quillory's icons: <prefix>/share/icons of an
  // installed layout, else the build tree's icons folder; none when neither exists.
  static std::optional<std::filesystem::path> iconThemePathFor(const std::filesystem::path& executable);

 private:
  struct Callbacks;
  void ensureIndicator(const std::string& iconName);
  void watchMenuRoot();
  void noteMenu(void (HostedMenus::*what)(MonoTime));

  std::shared_ptr<HostedMenus> hostedMenus_;
  std::shared_ptr<Clock> clock_;
  DbusmenuMenuitem* menuRoot_ = nullptr;  // a reference, while watched
  std::optional<std::filesystem::path> iconThemePath_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::function<void(std::size_t)> pressed_;
};

}  // namespace quillory::lnx
