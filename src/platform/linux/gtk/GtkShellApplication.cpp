#include "platform/linux/gtk/GtkShellApplication.hpp"

#include <gtk/gtk.h>
#include <gtk/gtkx.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "BuildConfig.hpp"
#include "platform/Log.hpp"
#include "platform/linux/webkit/WebKitPageView.hpp"

namespace quillory::lnx {

namespace {

std::string cssColour(const double rgba[4]) {
  char text[64];
  std::snprintf(text, sizeof text, "rgba(%d, %d, %d, %.3f)", static_cast<int>(std::lround(rgba[0] * 255)),
                static_cast<int>(std::lround(rgba[1] * 255)), static_cast<int>(std::lround(rgba[2] * 255)),
                rgba[3]);
  return text;
}

struct MenuCommand {
  const char* label;
  const char* action;
  const char* accel;  // shown beside the label; the application's accelerators act
};

void appendSection(GMenu* menu, std::initializer_list<MenuCommand> commands) {
  GMenu* section = g_menu_new();
  for (const auto& command : commands) {
    GMenuItem* item = g_menu_item_new(command.label, command.action);
    if (command.accel) g_menu_item_set_attribute(item, "accel", "s", command.accel);
    g_menu_append_item(section, item);
    g_object_unref(item);
  }
  g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
  g_object_unref(section);
}

// The work area of the monitor GTK centres a new window on (the middle one of the
// display's list), in GTK's units; nothing without monitors.
std::optional<GdkRectangle> centringWorkArea(GtkWidget* window) {
  GdkDisplay* display = gtk_widget_get_display(window);
  const int monitors = gdk_display_get_n_monitors(display);
  if (monitors <= 0) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_workarea(gdk_display_get_monitor(display, monitors / 2), &area);
  return area;
}

// The default size, and the web view's minimum within it, cut to what the work area holds
// around the window's title bar and frame. A window scale makes GTK's units larger than
// root pixels (two of them at scale 2), so a default that fits at one scale may not at
// another, and the window manager would leave its close button off screen. Call with the
// window's insides shown and the view at its style's minimum.
void fitToWorkArea(GtkWidget* window, GtkWidget* content, GtkWidget* view,
                   const ShellApplication::WindowStyle& style) {
  int width = style.defaultWidth, height = style.defaultHeight;
  if (auto area = centringWorkArea(window)) {
    // What the window adds to its content, the title bar and the frame GTK draws, as the
    // window measures it once realized (the frame's style follows whether the screen
    // composites). The content's minimum is the view's, wider than the title bar's.
    gtk_widget_realize(window);
    int windowWidth = 0, windowHeight = 0, contentWidth = 0, contentHeight = 0;
    gtk_widget_get_preferred_width(window, &windowWidth, nullptr);
    gtk_widget_get_preferred_height(window, &windowHeight, nullptr);
    gtk_widget_get_preferred_width(content, &contentWidth, nullptr);
    gtk_widget_get_preferred_height(content, &contentHeight, nullptr);
    width = std::min(width, area->width - std::max(0, windowWidth - contentWidth));
    height = std::min(height, area->height - std::max(0, windowHeight - contentHeight));
  }
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_widget_set_size_request(view, std::min(style.minimumWidth, width),
                              std::min(style.minimumHeight, height));
}

}  // namespace

struct GtkShellApplication::Callbacks {
  static void activate(GApplication*, gpointer data) {
    auto* self = static_cast<GtkShellApplication*>(data);
    if (self->handlers_.activated) self->handlers_.activated();
  }
  static void reload(GSimpleAction*, GVariant*, gpointer data) {
    auto* self = static_cast<GtkShellApplication*>(data);
    if (self->handlers_.reloadRequested) self->handlers_.reloadRequested();
  }
  static void checkForUpdates(GSimpleAction*, GVariant*, gpointer data) {
    auto* self = static_cast<GtkShellApplication*>(data);
    if (self->handlers_.checkForUpdatesRequested) self->handlers_.checkForUpdatesRequested();
  }
  static void about(GSimpleAction*, GVariant*, gpointer data) {
    auto* self = static_cast<GtkShellApplication*>(data);
    gtk_show_about_dialog(self->window_ ? GTK_WINDOW(self->window_) : nullptr, "program-name", "Quillory",
                          "version", build::version, "comments",
                          "A screen recorder that knows what you clicked.", "logo-icon-name", applicationId,
                          nullptr);
  }
  static void noticeResponse(GtkInfoBar*, gint response, gpointer data) {
    auto* self = static_cast<GtkShellApplication*>(data);
    if (response == GTK_RESPONSE_ACCEPT && self->notice_ && self->notice_->action) {
      auto action = self->notice_->action;  // may replace the notice
      action();
    } else if (response == GTK_RESPONSE_CLOSE) {
      self->showNotice(std::nullopt);
    }
  }
  static void quit(GSimpleAction*, GVariant*, gpointer data) {
    auto* self = static_cast<GtkShellApplication*>(data);
    if (self->handlers_.quitRequested)
      self->handlers_.quitRequested();
    else
      self->quit();
  }
  static void startup(GApplication* app, gpointer data) {
    auto* self = static_cast<GtkShellApplication*>(data);
    // The process stays without windows: closing the main window does not end it.
    g_application_hold(app);
    self->held_ = true;
    // The window manager, the taskbar and the window picker show this icon for every
    // window of ours; without it they fall back to a generic one.
    if (self->iconThemePath_)
      gtk_icon_theme_prepend_search_path(gtk_icon_theme_get_default(), self->iconThemePath_->c_str());
    gtk_window_set_default_icon_name(applicationId);
    if (self->handlers_.started) self->handlers_.started();
  }
  static void windowDestroyed(GtkWidget* window, gpointer data) {
    auto* self = static_cast<GtkShellApplication*>(data);
    if (window != self->window_) return;
    self->window_ = nullptr;
    self->noticeBar_ = nullptr;
    self->view_.reset();
    self->closing_ = window;
    if (self->handlers_.mainWindowClosed) self->handlers_.mainWindowClosed();
    self->closing_ = nullptr;
  }
};

GtkShellApplication::GtkShellApplication(std::optional<std::filesystem::path> iconThemePath)
    : iconThemePath_(std::move(iconThemePath)) {
  // WM_CLASS is what a taskbar matches against the desktop entry's StartupWMClass; GTK
  // would otherwise name our windows after the executable ("quillory").
  g_set_prgname(applicationId);
  gdk_set_program_class(applicationId);
  app_ = gtk_application_new(applicationId, G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app_, "activate", G_CALLBACK(Callbacks::activate), this);
  const GActionEntry actions[] = {
      {"reload", Callbacks::reload, nullptr, nullptr, nullptr, {}},
      {"about", Callbacks::about, nullptr, nullptr, nullptr, {}},
      {"check-for-updates", Callbacks::checkForUpdates, nullptr, nullptr, nullptr, {}},
      {"quit", Callbacks::quit, nullptr, nullptr, nullptr, {}},
  };
  g_action_map_add_action_entries(G_ACTION_MAP(app_), actions, G_N_ELEMENTS(actions), this);
  setCanCheckForUpdates(false);
  // Application accelerators act only while one of the application's windows is active.
  const char* reloadKeys[] = {"<Primary>r", nullptr};
  gtk_application_set_accels_for_action(app_, "app.reload", reloadKeys);
  const char* quitKeys[] = {"<Primary>q", nullptr};
  gtk_application_set_accels_for_action(app_, "app.quit", quitKeys);
}

GtkShellApplication::~GtkShellApplication() {
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
  view_.reset();
  g_signal_handlers_disconnect_by_data(app_, this);
  g_object_unref(app_);
}

int GtkShellApplication::run(Handlers handlers, bool background) {
  handlers_ = std::move(handlers);
  g_signal_connect(app_, "startup", G_CALLBACK(Callbacks::startup), this);
  if (background) {
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
      log::warning(log::domain::shell, "could not register on the session bus: %s",
                   error ? error->message : "unknown error");
      g_clear_error(&error);
    } else if (g_application_get_is_remote(G_APPLICATION(app_))) {
      // Started at login while Quillory runs already: nothing to hand over.
      return 0;
    }
  }
  return g_application_run(G_APPLICATION(app_), 0, nullptr);
}

void GtkShellApplication::quit() {
  if (window_) gtk_widget_destroy(window_);
  if (held_) {
    held_ = false;
    g_application_release(G_APPLICATION(app_));
  }
  g_application_quit(G_APPLICATION(app_));
}

std::shared_ptr<ShellPageView> GtkShellApplication::openMainWindow(
    const WindowStyle& style, const ShellPageView::Configuration& configuration) {
  if (window_) return view_;
  view_ = std::make_shared<WebKitPageView>(configuration);
  GtkWidget* window = gtk_application_window_new(app_);
  window_ = window;
  gtk_window_set_title(GTK_WINDOW(window), style.title.c_str());
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);

  GtkWidget* header = gtk_header_bar_new();
  gtk_header_bar_set_title(GTK_HEADER_BAR(header), style.title.c_str());
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header), TRUE);
  GMenu* menu = g_menu_new();
  appendSection(menu, {{"Reload UI", "app.reload", "<Primary>r"}});
  appendSection(menu, {{"About Quillory", "app.about", nullptr},
                       {"Check for Updates…", "app.check-for-updates", nullptr}});
  appendSection(menu, {{"Quit Quillory", "app.quit", "<Primary>q"}});
  GtkWidget* menuButton = gtk_menu_button_new();
  gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(menuButton), G_MENU_MODEL(menu));
  // A popover of GTK 3 does not show shortcuts; a menu shows each beside its entry.
  gtk_menu_button_set_use_popover(GTK_MENU_BUTTON(menuButton), FALSE);
  gtk_button_set_image(GTK_BUTTON(menuButton),
                       gtk_image_new_from_icon_name("open-menu-symbolic", GTK_ICON_SIZE_BUTTON));
  gtk_widget_set_tooltip_text(menuButton, "Menu");
  g_object_unref(menu);
  gtk_header_bar_pack_end(GTK_HEADER_BAR(header), menuButton);
  gtk_window_set_titlebar(GTK_WINDOW(window), header);

  // The minimum is the content's: the web view never gets smaller than this, unless the
  // work area is.
  gtk_widget_set_size_request(view_->widget(), style.minimumWidth, style.minimumHeight);
  GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  noticeBar_ = gtk_info_bar_new();
  gtk_info_bar_set_show_close_button(GTK_INFO_BAR(noticeBar_), TRUE);
  gtk_widget_set_no_show_all(noticeBar_, TRUE);
  g_signal_connect(noticeBar_, "response", G_CALLBACK(Callbacks::noticeResponse), this);
  gtk_box_pack_start(GTK_BOX(content), noticeBar_, FALSE, FALSE, 0);
  gtk_widget_set_vexpand(view_->widget(), TRUE);
  gtk_box_pack_start(GTK_BOX(content), view_->widget(), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), content);

  GtkCssProvider* css = gtk_css_provider_new();
  std::string rule = "window.quillory-main { background-color: " + cssColour(style.background) + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_style_context_add_class(gtk_widget_get_style_context(window), "quillory-main");
  g_object_unref(css);

  gtk_widget_show_all(header);
  gtk_widget_show_all(content);
  fitToWorkArea(window, content, view_->widget(), style);

  g_signal_connect(window, "destroy", G_CALLBACK(Callbacks::windowDestroyed), this);
  gtk_widget_show_all(window);
  showNotice(notice_);
  gtk_window_present(GTK_WINDOW(window));
  return view_;
}

void GtkShellApplication::setCanCheckForUpdates(bool enabled) {
  GAction* action = g_action_map_lookup_action(G_ACTION_MAP(app_), "check-for-updates");
  g_simple_action_set_enabled(G_SIMPLE_ACTION(action), enabled);
}

void GtkShellApplication::showNotice(std::optional<Notice> notice) {
  notice_ = std::move(notice);
  if (!noticeBar_) return;
  GtkInfoBar* bar = GTK_INFO_BAR(noticeBar_);
  // The bar keeps its close button; the message and our button are made afresh.
  GtkWidget* area = gtk_info_bar_get_content_area(bar);
  GList* children = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* c = children; c; c = c->next) gtk_widget_destroy(GTK_WIDGET(c->data));
  g_list_free(children);
  GtkWidget* actions = gtk_info_bar_get_action_area(bar);
  children = gtk_container_get_children(GTK_CONTAINER(actions));
  for (GList* c = children; c; c = c->next)
    if (g_object_get_data(G_OBJECT(c->data), "quillory-action")) gtk_widget_destroy(GTK_WIDGET(c->data));
  g_list_free(children);
  if (!notice_) {
    gtk_widget_hide(noticeBar_);
    return;
  }
  GtkWidget* label = gtk_label_new(notice_->message.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_container_add(GTK_CONTAINER(area), label);
  gtk_widget_show(label);
  if (!notice_->actionLabel.empty()) {
    GtkWidget* button = gtk_info_bar_add_button(bar, notice_->actionLabel.c_str(), GTK_RESPONSE_ACCEPT);
    g_object_set_data(G_OBJECT(button), "quillory-action", GINT_TO_POINTER(1));
  }
  gtk_info_bar_set_message_type(bar, notice_->actionLabel.empty() ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION);
  gtk_widget_show(noticeBar_);
}

void GtkShellApplication::presentMainWindow() {
  if (window_) gtk_window_present(GTK_WINDOW(window_));
}

bool GtkShellApplication::anyWindowVisible() const {
  GList* windows = gtk_window_list_toplevels();
  bool visible = false;
  for (GList* w = windows; w; w = w->next) {
    auto* widget = GTK_WIDGET(w->data);
    // The status item's XEmbed fallback is a plug in the panel's tray, not a window.
    if (widget == closing_ || GTK_IS_PLUG(widget)) continue;
    if (gtk_widget_get_visible(widget) && gtk_widget_get_mapped(widget)) visible = true;
  }
  g_list_free(windows);
  return visible;
}

void GtkShellApplication::openWithDefaultHandler(const std::string& address) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) {
    log::warning(log::domain::shell, "could not open %s: %s", address.c_str(),
                 error ? error->message : "no handler");
    g_clear_error(&error);
  }
}

}  // namespace quillory::lnx
