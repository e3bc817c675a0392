// quillory-test-panel: what a desktop panel does with a status item's menu, drawn by the
// same client library as the XFCE panel's (libdbusmenu-gtk3, loaded at run time: the
// library ships with the status item's own, its headers do not).
//
//   quillory-test-panel BUS_NAME MENU_PATH [--at X Y] [--accelerators]
//
// A small panel window with the item's icon, a button; pressing it pops up the item's menu
// the way panels do. --accelerators hands the menu client an accelerator group, as a
// panel that honours the menu's shortcuts does. Prints "widget icon X Y W H" and
// "ready PID XID" once the panel shows, and "entry X Y W H LABEL" for every entry each
// time the menu is drawn; runs until killed.
#include <dlfcn.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using MenuNew = GtkWidget* (*)(const char* busName, const char* path);
using GetClient = GObject* (*)(GtkWidget* menu);
using SetAccelGroup = void (*)(GObject* client, GtkAccelGroup* group);

GtkWidget* menu = nullptr;

void printEntries() {
  GtkWidget* top = gtk_widget_get_toplevel(menu);
  GdkWindow* window = gtk_widget_get_window(top);
  if (!window) return;
  int ox = 0, oy = 0;
  gdk_window_get_origin(window, &ox, &oy);
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* c = children; c; c = c->next) {
    GtkWidget* item = GTK_WIDGET(c->data);
    if (!gtk_widget_get_visible(item) || !GTK_IS_MENU_ITEM(item)) continue;
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(item, top, 0, 0, &x, &y);
    std::printf("entry %d %d %d %d %s\n", ox + x, oy + y, gtk_widget_get_allocated_width(item),
                gtk_widget_get_allocated_height(item), label ? label : "");
  }
  g_list_free(children);
  std::fflush(stdout);
}

gboolean pressed(GtkWidget* icon, GdkEventButton* event, gpointer) {
  gtk_menu_popup_at_widget(GTK_MENU(menu), icon, GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST,
                           reinterpret_cast<GdkEvent*>(event));
  return TRUE;
}

gboolean printIfShown(gpointer) {
  if (gtk_widget_get_mapped(menu)) printEntries();
  return G_SOURCE_REMOVE;
}

void allocated(GtkWidget*, GdkRectangle*, gpointer) { g_idle_add(printIfShown, nullptr); }

gboolean panelShown(GtkWidget* panel, GdkEvent*, gpointer iconButton) {
  GtkWidget* icon = GTK_WIDGET(iconButton);
  int ix = 0, iy = 0, ox = 0, oy = 0;
  gtk_widget_translate_coordinates(icon, panel, 0, 0, &ix, &iy);
  gdk_window_get_origin(gtk_widget_get_window(panel), &ox, &oy);
  std::printf("widget icon %d %d %d %d\nready %d %lu\n", ox + ix, oy + iy,
              gtk_widget_get_allocated_width(icon), gtk_widget_get_allocated_height(icon), getpid(),
              GDK_WINDOW_XID(gtk_widget_get_window(panel)));
  std::fflush(stdout);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 3) return 64;
  int x = 50, y = 50;
  bool accelerators = false;
  for (int i = 3; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--at" && i + 2 < argc) x = std::atoi(argv[i + 1]), y = std::atoi(argv[i + 2]), i += 2;
    if (arg == "--accelerators") accelerators = true;
  }
  void* library = dlopen("libdbusmenu-gtk3.so.4", RTLD_NOW);
  if (!library) {
    std::fprintf(stderr, "no libdbusmenu-gtk3: %s\n", dlerror());
    return 69;
  }
  auto menuNew = reinterpret_cast<MenuNew>(dlsym(library, "dbusmenu_gtkmenu_new"));
  auto getClient = reinterpret_cast<GetClient>(dlsym(library, "dbusmenu_gtkmenu_get_client"));
  auto setAccelGroup = reinterpret_cast<SetAccelGroup>(dlsym(library, "dbusmenu_gtkclient_set_accel_group"));
  if (!menuNew || !getClient || !setAccelGroup) return 69;

  GtkWidget* panel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(panel), "Test Panel");
  gtk_window_set_decorated(GTK_WINDOW(panel), FALSE);
  gtk_window_set_type_hint(GTK_WINDOW(panel), GDK_WINDOW_TYPE_HINT_DOCK);
  gtk_window_move(GTK_WINDOW(panel), x, y);
  gtk_window_set_default_size(GTK_WINDOW(panel), 200, 32);
  GtkWidget* icon = gtk_button_new_with_label("Q");
  gtk_widget_set_size_request(icon, 32, 32);
  gtk_widget_set_halign(icon, GTK_ALIGN_START);
  g_signal_connect(icon, "button-press-event", G_CALLBACK(pressed), nullptr);
  gtk_container_add(GTK_CONTAINER(panel), icon);

  menu = menuNew(argv[1], argv[2]);
  g_object_ref_sink(menu);
  if (accelerators) {
    GtkAccelGroup* group = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(panel), group);
    gtk_menu_set_accel_group(GTK_MENU(menu), group);
    setAccelGroup(getClient(menu), group);
  }
  // Drawn: where each entry is, for the test's pointer.
  g_signal_connect_after(menu, "size-allocate", G_CALLBACK(allocated), nullptr);
  g_signal_connect(panel, "map-event", G_CALLBACK(panelShown), icon);
  gtk_widget_show_all(panel);
  gtk_main();
}
