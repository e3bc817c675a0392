#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/StatusItem.hpp"

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkAccelGroup GtkAccelGroup;

namespace quillory::lnx {

// The status item as a StatusNotifierItem ("dev.brevant.quillory") with its menu exported
// over com.canonical.dbusmenu by libayatana-appindicator3, which falls back to an XEmbed
// tray icon where no StatusNotifierWatcher runs. Icons come from the hicolor theme, and
// from `iconThemePath` first (the icons of a build tree or of an unusual prefix). Nothing
// is made until the first call, which must come after GTK is initialised. Main thread only.
class AppIndicatorStatusItem final : public StatusItem {
 public:
  static constexpr const char* itemId = "dev.brevant.quillory";

  explicit AppIndicatorStatusItem(std::optional<std::filesystem::path> iconThemePath);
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

  std::optional<std::filesystem::path> iconThemePath_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  GtkAccelGroup* accelerators_ = nullptr;
  std::function<void(std::size_t)> pressed_;
};

}  // namespace quillory::lnx
