#include "platform/linux/tray/AppIndicatorStatusItem.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

namespace fs = std::filesystem;

namespace quillory::lnx {

namespace {

// The menu exporter reads an entry's shortcut from its accelerator path in the
// accelerator map; one path per letter is enough, since the letters of a menu differ.
std::string acceleratorPath(char letter) { return std::string("<Quillory-Status>/Ctrl-") + letter; }

}  // namespace

struct AppIndicatorStatusItem::Callbacks {
  static void activate(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<AppIndicatorStatusItem*>(data);
    auto index =
        static_cast<std::size_t>(GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(item), "quillory-index")));
    // A copy: the press may rebuild the menu and replace the callback while it runs.
    if (auto pressed = self->pressed_) pressed(index);
  }
};

AppIndicatorStatusItem::AppIndicatorStatusItem(std::optional<fs::path> iconThemePath)
    : iconThemePath_(std::move(iconThemePath)) {}

AppIndicatorStatusItem::~AppIndicatorStatusItem() {
  if (indicator_) {
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
  }
  if (menu_) {
    g_signal_handlers_disconnect_by_data(menu_, this);
    g_object_unref(menu_);
  }
  if (accelerators_) g_object_unref(accelerators_);
}

std::optional<fs::path> AppIndicatorStatusItem::iconThemePathFor(const fs::path& executable) {
  std::error_code ec;
  const fs::path folder = executable.parent_path();
  for (const fs::path& candidate : {folder.parent_path() / "share/icons", folder / "icons"})
    if (fs::is_directory(candidate / "hicolor", ec)) return candidate;
  return std::nullopt;
}

void AppIndicatorStatusItem::ensureIndicator(const std::string& iconName) {
  if (indicator_) return;
  indicator_ = app_indicator_new(itemId, iconName.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (iconThemePath_) app_indicator_set_icon_theme_path(indicator_, iconThemePath_->c_str());
  app_indicator_set_title(indicator_, "Quillory");
  menu_ = gtk_menu_new();
  g_object_ref_sink(menu_);
  accelerators_ = gtk_accel_group_new();
  gtk_menu_set_accel_group(GTK_MENU(menu_), accelerators_);
  app_indicator_set_menu(indicator_, GTK_MENU(menu_));
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
}

void AppIndicatorStatusItem::setIcon(const std::string& iconName, const std::string& accessibleName) {
  ensureIndicator(iconName);
  app_indicator_set_icon_full(indicator_, iconName.c_str(), accessibleName.c_str());
}

void AppIndicatorStatusItem::setMenu(const std::vector<MenuItem>& items,
                                     std::function<void(std::size_t)> pressed) {
  ensureIndicator("quillory-record-circle");
  pressed_ = std::move(pressed);
  GList* old = gtk_container_get_children(GTK_CONTAINER(menu_));
  for (GList* child = old; child; child = child->next) gtk_widget_destroy(GTK_WIDGET(child->data));
  g_list_free(old);

  for (std::size_t i = 0; i < items.size(); ++i) {
    const MenuItem& item = items[i];
    GtkWidget* widget = nullptr;
    if (item.kind == MenuItem::Kind::divider) {
      widget = gtk_separator_menu_item_new();
    } else {
      widget = gtk_menu_item_new_with_label(item.label.c_str());
      gtk_widget_set_sensitive(widget, item.kind == MenuItem::Kind::button && item.enabled);
      if (item.kind == MenuItem::Kind::button) {
        g_object_set_data(G_OBJECT(widget), "quillory-index", GSIZE_TO_POINTER(i));
        g_signal_connect(widget, "activate", G_CALLBACK(Callbacks::activate), this);
      }
      if (item.shortcut) {
        const std::string path = acceleratorPath(*item.shortcut);
        gtk_accel_map_add_entry(path.c_str(), gdk_unicode_to_keyval(static_cast<guint32>(*item.shortcut)),
                                GDK_CONTROL_MASK);
        gtk_menu_item_set_accel_path(GTK_MENU_ITEM(widget), path.c_str());
      }
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
    gtk_widget_show(widget);
  }
}

}  // namespace quillory::lnx
