#include "platform/linux/gtk/GtkDesktop.hpp"

#include <gtk/gtk.h>

#include <algorithm>

#include "platform/Log.hpp"
#include "platform/linux/gtk/GtkOverlays.hpp"
#include "platform/linux/x11/Monitors.hpp"
#include "platform/linux/x11/RootScale.hpp"

namespace quillory::lnx {

namespace {

// The monitors as RandR lists them, work areas from _NET_WORKAREA through GDK. GDK leaves
// out monitors without an output of their own (a screen split with `xrandr --setmonitor
// NAME GEOMETRY none`), which the recorder lists as displays: the overlays take RandR's
// list so that they cover, and put their hints on, the displays that are recorded.
class GdkScreens final : public Screens {
 public:
  std::vector<Screen> screens() const override {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return {};
    if (!connection()) return gdkMonitors(display);
    const double k = toolkitScale(display);
    std::vector<Screen> out;
    for (const RandrMonitor& m : listMonitors(*conn_)) {
      const geo::Rect frame{m.rect.x / k, m.rect.y / k, m.rect.width / k, m.rect.height / k};
      geo::Rect visible = frame;
      if (GdkMonitor* holder = gdk_display_get_monitor_at_point(display, static_cast<int>(frame.midX()),
                                                                static_cast<int>(frame.midY()))) {
        GdkRectangle w;
        gdk_monitor_get_workarea(holder, &w);
        visible = intersection(frame, {double(w.x), double(w.y), double(w.width), double(w.height)});
      }
      out.push_back({frame, visible, m.primary});
    }
    return out;
  }

  double pixelsPerPoint() const override {
    GdkDisplay* display = gdk_display_get_default();
    return toolkitPixelsPerPoint(connection() ? xftScale(*conn_) : 1.0, display ? toolkitScale(display) : 1);
  }

 private:
  // GDK scales every monitor of an X display alike.
  static int toolkitScale(GdkDisplay* display) {
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    return monitor ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
  }
  // The common part; all of `a` when they do not meet (a work area that misses a monitor).
  static geo::Rect intersection(const geo::Rect& a, const geo::Rect& b) {
    const double x0 = std::max(a.minX(), b.minX()), y0 = std::max(a.minY(), b.minY());
    const double x1 = std::min(a.maxX(), b.maxX()), y1 = std::min(a.maxY(), b.maxY());
    return x1 > x0 && y1 > y0 ? geo::Rect{x0, y0, x1 - x0, y1 - y0} : a;
  }
  static std::vector<Screen> gdkMonitors(GdkDisplay* display) {
    std::vector<Screen> out;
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

  // GDK does not read Xft.dpi: a connection of our own reads it from the root's resources
  // as they are now, as the window listings do.
  bool connection() const {
    if (conn_) return true;
    auto opened = X11Connection::open();
    if (!opened) {
      log::debug(log::domain::overlays, "Xft.dpi unreadable, points taken as root pixels: %s",
                 opened.error().localizedDescription().c_str());
      return false;
    }
    conn_ = std::move(*opened);
    return true;
  }
  mutable std::unique_ptr<X11Connection> conn_;  // main thread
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

std::shared_ptr<Overlays> makeGtkOverlays(std::shared_ptr<X11InputMonitor> keys) {
  return ensureGtk() ? std::make_shared<GtkOverlays>(std::move(keys)) : nullptr;
}
std::shared_ptr<Screens> makeGdkScreens() { return ensureGtk() ? std::make_shared<GdkScreens>() : nullptr; }
std::shared_ptr<ApplicationWindows> makeGtkApplicationWindows() {
  return ensureGtk() ? std::make_shared<GtkApplicationWindows>() : nullptr;
}

}  // namespace quillory::lnx
