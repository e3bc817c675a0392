#include "platform/linux/gtk/GtkDesktop.hpp"

#include <gtk/gtk.h>

#include "platform/linux/gtk/GtkOverlays.hpp"
#include "platform/linux/x11/RootScale.hpp"
#include "platform/linux/x11/X11Displays.hpp"

namespace quillory::lnx {

namespace {

// Monitors from GDK: frames from RandR, work areas from _NET_WORKAREA.
class GdkScreens final : public Screens {
 public:
  std::vector<Screen> screens() const override {
    std::vector<Screen> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return out;
    const int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      GdkRectangle g, w;
      gdk_monitor_get_geometry(m, &g);
      gdk_monitor_get_workarea(m, &w);
      out.push_back({{double(g.x), double(g.y), double(g.width), double(g.height)},
                     {double(w.x), double(w.y), double(w.width), double(w.height)},
                     static_cast<bool>(gdk_monitor_is_primary(m))});
    }
    return out;
  }

  double pixelsPerPoint() const override {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = nullptr;
    if (display) monitor = gdk_display_get_primary_monitor(display);
    if (display && !monitor && gdk_display_get_n_monitors(display) > 0)
      monitor = gdk_display_get_monitor(display, 0);
    // GDK scales every monitor of an X display alike.
    const int toolkitScale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
    return toolkitPixelsPerPoint(connection() ? xftScale(*conn_) : 1.0, toolkitScale);
  }

 private:
  // GDK does not read Xft.dpi: a connection of our own reads it from the root's resources
  // as they are now, as the window listings do.
  bool connection() const {
    if (conn_) return true;
    auto opened = XConnection::open();
    if (!opened) {
      g_log_structured("Quillory-overlays", G_LOG_LEVEL_DEBUG, "MESSAGE",
                       "Xft.dpi unreadable, points taken as root pixels: %s",
                       opened.error().localizedDescription().c_str());
      return false;
    }
    conn_ = std::move(*opened);
    return true;
  }
  mutable std::unique_ptr<XConnection> conn_;  // main thread
};

class GtkApplicationWindows final : public ApplicationWindows {
 public:
  std::vector<Window> windows() const override {
    std::vector<Window> out;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
      GtkWindow* w = GTK_WINDOW(l->data);
      // Popups (menus, tooltips) float like panels and are never hidden for a recording.
      const bool panel = g_object_get_data(G_OBJECT(w), panelDataKey) != nullptr ||
                         gtk_window_get_window_type(w) == GTK_WINDOW_POPUP;
      out.push_back(
          {reinterpret_cast<WindowID>(w), static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w))), panel});
    }
    g_list_free(all);
    return out;
  }

  void orderOut(WindowID id) override {
    if (GtkWindow* w = find(id)) gtk_widget_hide(GTK_WIDGET(w));
  }

  void makeKeyAndOrderFront(WindowID id) override {
    if (GtkWindow* w = find(id)) {
      gtk_widget_show(GTK_WIDGET(w));
      gtk_window_present(w);
      lastFront_ = id;
    }
  }

  // X has no application activation: present the window brought front last, else the
  // first visible ordinary window; with none there is nothing to activate.
  void activateIgnoringOtherApps() override {
    GtkWindow* target = find(lastFront_);
    if (!target || !gtk_widget_get_visible(GTK_WIDGET(target))) {
      target = nullptr;
      for (auto& w : windows())
        if (w.isVisible && !w.isPanel) {
          target = find(w.id);
          break;
        }
    }
    if (target) gtk_window_present(target);
  }

 private:
  // Only ids of windows that still exist are used.
  static GtkWindow* find(WindowID id) {
    if (!id) return nullptr;
    GtkWindow* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next)
      if (reinterpret_cast<WindowID>(l->data) == id) found = GTK_WINDOW(l->data);
    g_list_free(all);
    return found;
  }
  WindowID lastFront_ = 0;
};

}  // namespace

bool ensureGtk() {
  static const bool ok = gtk_init_check(nullptr, nullptr);
  return ok;
}

std::shared_ptr<Overlays> makeGtkOverlays() {
  return ensureGtk() ? std::make_shared<GtkOverlays>() : nullptr;
}
std::shared_ptr<Screens> makeGdkScreens() { return ensureGtk() ? std::make_shared<GdkScreens>() : nullptr; }
std::shared_ptr<ApplicationWindows> makeGtkApplicationWindows() {
  return ensureGtk() ? std::make_shared<GtkApplicationWindows>() : nullptr;
}

}  // namespace quillory::lnx
