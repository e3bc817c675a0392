#include "platform/linux/tray/AppIndicatorStatusItem.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

namespace fs = std::filesystem;

namespace quillory::lnx {

namespace {

constexpr const char* shortcutKey = "quillory-shortcut";

// The entry a press of `keyval` with these modifiers chooses; none when no enabled one has
// it for its shortcut.
GtkWidget* entryWithShortcut(GtkWidget* menu, guint keyval, GdkModifierType state) {
  const auto modifiers = state & gtk_accelerator_get_default_mod_mask();
  if (modifiers != GDK_CONTROL_MASK) return nullptr;
  const guint key = gdk_keyval_to_lower(keyval);
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* child = children; child && !found; child = child->next) {
    auto* widget = GTK_WIDGET(child->data);
    if (GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(widget), shortcutKey)) == key &&
        gtk_widget_is_sensitive(widget))
      found = widget;
  }
  g_list_free(children);
  return found;
}

}  // namespace

struct AppIndicatorStatusItem::Callbacks {
  static void activate(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<AppIndicatorStatusItem*>(data);
    auto index =
        static_cast<std::size_t>(GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(item), "quillory-index")));
    self->noteMenu(&HostedMenus::chosen);
    // A copy: the press may rebuild the menu and replace the callback while it runs.
    if (auto pressed = self->pressed_) pressed(index);
  }
  // Where the menu is a window of ours (the XEmbed fallback), its shortcuts work while it is
  // open, and only then: a press of one elsewhere belongs to whichever application has the
  // focus.
  static gboolean keyPressed(GtkWidget* menu, GdkEventKey* event, gpointer) {
    GtkWidget* entry = entryWithShortcut(menu, event->keyval, static_cast<GdkModifierType>(event->state));
    if (!entry) return FALSE;
    gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), entry, TRUE);
    return TRUE;
  }
  static gboolean aboutToShow(DbusmenuMenuitem*, gpointer data) {
    static_cast<AppIndicatorStatusItem*>(data)->noteMenu(&HostedMenus::aboutToShow);
    return FALSE;  // nothing of the menu changes: the panel need not read it again
  }
  static gboolean event(DbusmenuMenuitem*, const char* name, GVariant*, guint, gpointer data) {
    auto* self = static_cast<AppIndicatorStatusItem*>(data);
    if (g_strcmp0(name, DBUSMENU_MENUITEM_EVENT_OPENED) == 0) self->noteMenu(&HostedMenus::opened);
    if (g_strcmp0(name, DBUSMENU_MENUITEM_EVENT_CLOSED) == 0) self->noteMenu(&HostedMenus::closed);
    return FALSE;  // the menu's own handling goes on
  }
};

AppIndicatorStatusItem::AppIndicatorStatusItem(std::optional<fs::path> iconThemePath,
                                               std::shared_ptr<HostedMenus> hostedMenus,
                                               std::shared_ptr<Clock> clock)
    : hostedMenus_(std::move(hostedMenus)),
      clock_(std::move(clock)),
      iconThemePath_(std::move(iconThemePath)) {}

AppIndicatorStatusItem::~AppIndicatorStatusItem() {
  if (menuRoot_) {
    g_signal_handlers_disconnect_by_data(menuRoot_, this);
    g_object_unref(menuRoot_);
  }
  if (indicator_) {
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
  }
  if (menu_) {
    g_signal_handlers_disconnect_by_data(menu_, this);
    g_object_unref(menu_);
  }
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
  g_signal_connect(menu_, "key-press-event", G_CALLBACK(Callbacks::keyPressed), this);
  app_indicator_set_menu(indicator_, GTK_MENU(menu_));
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  watchMenuRoot();
}

void AppIndicatorStatusItem::watchMenuRoot() {
  if (!hostedMenus_ || !clock_) return;
  // The exporter made for the menu set above; it keeps one root for the item's life, and
  // rebuilding the menu changes only the root's children.
  DbusmenuServer* server = nullptr;
  g_object_get(indicator_, "dbus-menu-server", &server, nullptr);
  if (!server) {
    g_log_structured("Quillory-tray", G_LOG_LEVEL_DEBUG, "MESSAGE",
                     "no menu exporter: presses on the panel's menu count as steps");
    return;
  }
  g_object_get(server, DBUSMENU_SERVER_PROP_ROOT_NODE, &menuRoot_, nullptr);
  g_object_unref(server);
  if (!menuRoot_) return;
  g_signal_connect(menuRoot_, DBUSMENU_MENUITEM_SIGNAL_ABOUT_TO_SHOW, G_CALLBACK(Callbacks::aboutToShow),
                   this);
  g_signal_connect(menuRoot_, DBUSMENU_MENUITEM_SIGNAL_EVENT, G_CALLBACK(Callbacks::event), this);
}

void AppIndicatorStatusItem::noteMenu(void (HostedMenus::*what)(MonoTime)) {
  if (hostedMenus_ && clock_) (hostedMenus_.get()->*what)(clock_->monotonicNow());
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
      // Shown beside the label of our own menu, where the key works; not exported to the
      // panel (no accelerator path), whose menu client shows a shortcut it does not honour.
      if (item.shortcut) {
        const guint key = gdk_keyval_to_lower(gdk_unicode_to_keyval(static_cast<guint32>(*item.shortcut)));
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(widget))), key, GDK_CONTROL_MASK);
        g_object_set_data(G_OBJECT(widget), shortcutKey, GUINT_TO_POINTER(key));
      }
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
    gtk_widget_show(widget);
  }
}

}  // namespace quillory::lnx
