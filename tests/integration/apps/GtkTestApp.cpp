// quillory-gtk-testapp: one GTK 3 window for tests that need a real accessible application.
//
//   quillory-gtk-testapp [--title T] [--button LABEL] [--class CLASS] [--at X Y]
//                        [--widgets N] [--tooltip TEXT] [--relabel LABEL] [--menu]
//                        [--dialog] [--preferences]
//
// Once the window is on screen it prints one line per reported widget:
//   widget button X Y W H        (the button, in root coordinates)
//   widget item<i> X Y W H       (each widget of --widgets N)
//   ready PID XID                (the process and its window)
//   widget menu X Y W H          (with --menu: the menu bar's "File" item)
// and on every click of the button: "clicked" (with --relabel, the button then reads
// LABEL). With --menu, once the "File" menu opens: "widget menuitem X Y W H" (its
// "Open Recent" item); on that item's activation: "activated". With --dialog, the button
// opens a "Preferences" dialog over the window; once it is on screen: "widget dialogclose
// X Y W H" (its "Close" button, which destroys it, as applications close their dialogs).
// With --preferences, the window is instead a "Preferences" dialog with the tabs "General"
// and "Editor" and an "Apply" button (reported as the button); its first report adds
// "widget tab X Y W H" (the "Editor" tab), and once that tab is shown: "widget check X Y W
// H" (the check box "Show line numbers") and "widget toggle X Y W H" (the toggle button
// "Word Wrap").
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Options {
  std::string title = "Quillory Test App";
  std::string button = "Press Me";
  std::string wmClass;
  std::string tooltip;
  std::string relabel;
  bool opensDialog = false;
  bool menu = false;
  bool dialog = false;
  bool preferences = false;
  int x = -1, y = -1;
  int widgets = 0;
};

GtkWidget* button = nullptr;
GtkWidget* menuBarItem = nullptr;
GtkWidget* menuItem = nullptr;
GtkWidget* editorTab = nullptr;
GtkWidget* lineNumbers = nullptr;
GtkWidget* wordWrap = nullptr;
std::string relabel;
bool opensDialog = false;
std::vector<GtkWidget*> items;
bool reported = false;

void report(GtkWidget* widget, const char* name) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window) return;
  int ox = 0, oy = 0;
  gdk_window_get_origin(window, &ox, &oy);
  GtkAllocation a;
  gtk_widget_get_allocation(widget, &a);
  // A widget without a window of its own is allocated relative to its window's origin.
  if (!gtk_widget_get_has_window(widget)) {
    ox += a.x;
    oy += a.y;
  }
  // GTK's units are root pixels divided by its window scale (GDK_SCALE).
  const int k = gdk_window_get_scale_factor(window);
  std::printf("widget %s %d %d %d %d\n", name, ox * k, oy * k, a.width * k, a.height * k);
}

gboolean reportWhenDrawn(gpointer) {
  if (reported) return G_SOURCE_REMOVE;
  reported = true;
  report(button, "button");
  if (menuBarItem) report(menuBarItem, "menu");
  if (editorTab) report(editorTab, "tab");
  for (std::size_t i = 0; i < items.size(); ++i) report(items[i], ("item" + std::to_string(i)).c_str());
  GdkWindow* top = gtk_widget_get_window(gtk_widget_get_toplevel(button));
  std::printf("ready %d %lu\n", static_cast<int>(getpid()), top ? gdk_x11_window_get_xid(top) : 0ul);
  std::fflush(stdout);
  return G_SOURCE_REMOVE;
}

gboolean onDraw(GtkWidget*, cairo_t*, gpointer) {
  // After the first frame the window manager has placed the window: positions are final.
  if (!reported) g_timeout_add(200, reportWhenDrawn, nullptr);
  return FALSE;
}

gboolean reportDialogClose(gpointer close) {
  report(static_cast<GtkWidget*>(close), "dialogclose");
  std::fflush(stdout);
  return G_SOURCE_REMOVE;
}

gboolean onDialogDrawn(GtkWidget* dialog, cairo_t*, gpointer close) {
  g_signal_handlers_disconnect_by_func(dialog, reinterpret_cast<gpointer>(onDialogDrawn), close);
  g_timeout_add(200, reportDialogClose, close);
  return FALSE;
}

// A small dialog over the top-left of the window, so that its Close button covers the
// window's own controls.
void openDialog(GtkWidget* parent) {
  GtkWidget* dialog = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(dialog), "Preferences");
  gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(parent));
  gtk_window_set_type_hint(GTK_WINDOW(dialog), GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_default_size(GTK_WINDOW(dialog), 220, 90);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_container_set_border_width(GTK_CONTAINER(box), 12);
  gtk_container_add(GTK_CONTAINER(dialog), box);
  gtk_box_pack_start(GTK_BOX(box), gtk_label_new("Show hidden files"), FALSE, FALSE, 0);
  GtkWidget* close = gtk_button_new_with_label("Close");
  g_signal_connect_swapped(close, "clicked", G_CALLBACK(gtk_widget_destroy), dialog);
  gtk_box_pack_end(GTK_BOX(box), close, FALSE, FALSE, 0);
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(parent), &x, &y);
  gtk_window_move(GTK_WINDOW(dialog), x + 20, y + 20);
  g_signal_connect_after(dialog, "draw", G_CALLBACK(onDialogDrawn), close);
  gtk_widget_show_all(dialog);
}

void onClicked(GtkButton* clicked, gpointer) {
  // A control whose name changes when it is clicked ("Play" becomes "Pause").
  if (!relabel.empty()) gtk_button_set_label(clicked, relabel.c_str());
  if (opensDialog) openDialog(gtk_widget_get_toplevel(GTK_WIDGET(clicked)));
  std::printf("clicked\n");
  std::fflush(stdout);
}

gboolean reportMenuItem(gpointer) {
  report(menuItem, "menuitem");
  std::fflush(stdout);
  return G_SOURCE_REMOVE;
}

void onMenuShown(GtkWidget*, gpointer) {
  // Shown is not yet placed: report once the popup has its position.
  g_timeout_add(200, reportMenuItem, nullptr);
}

void onMenuItemActivated(GtkMenuItem*, gpointer) {
  std::printf("activated\n");
  std::fflush(stdout);
}

GtkWidget* makeMenuBar() {
  GtkWidget* bar = gtk_menu_bar_new();
  menuBarItem = gtk_menu_item_new_with_label("File");
  GtkWidget* menu = gtk_menu_new();
  for (const char* label : {"New Window", "Open Recent", "Close"}) {
    GtkWidget* item = gtk_menu_item_new_with_label(label);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    if (std::string(label) == "Open Recent") menuItem = item;
  }
  g_signal_connect(menuItem, "activate", G_CALLBACK(onMenuItemActivated), nullptr);
  g_signal_connect(menu, "show", G_CALLBACK(onMenuShown), nullptr);
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(menuBarItem), menu);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), menuBarItem);
  return bar;
}

gboolean reportEditorPage(gpointer) {
  report(lineNumbers, "check");
  report(wordWrap, "toggle");
  std::fflush(stdout);
  return G_SOURCE_REMOVE;
}

void onPageSwitched(GtkNotebook*, GtkWidget* page, guint, gpointer editorPage) {
  // A page is laid out only once it is shown.
  if (page == editorPage) g_timeout_add(200, reportEditorPage, nullptr);
}

// A settings dialog as applications have them: tabs, a check box, a toggle button and an
// action button at the bottom.
GtkWidget* makePreferences() {
  GtkWidget* dialog = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(dialog), "Preferences");
  gtk_window_set_default_size(GTK_WINDOW(dialog), 420, 260);
  GtkWidget* notebook = gtk_notebook_new();
  GtkWidget* general = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_container_set_border_width(GTK_CONTAINER(general), 12);
  gtk_box_pack_start(GTK_BOX(general), gtk_check_button_new_with_label("Open files in new tabs"), FALSE,
                     FALSE, 0);
  gtk_notebook_append_page(GTK_NOTEBOOK(notebook), general, gtk_label_new("General"));
  GtkWidget* editor = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_container_set_border_width(GTK_CONTAINER(editor), 12);
  lineNumbers = gtk_check_button_new_with_label("Show line numbers");
  gtk_box_pack_start(GTK_BOX(editor), lineNumbers, FALSE, FALSE, 0);
  wordWrap = gtk_toggle_button_new_with_label("Word Wrap");
  gtk_widget_set_halign(wordWrap, GTK_ALIGN_START);
  gtk_box_pack_start(GTK_BOX(editor), wordWrap, FALSE, FALSE, 0);
  editorTab = gtk_label_new("Editor");
  gtk_notebook_append_page(GTK_NOTEBOOK(notebook), editor, editorTab);
  g_signal_connect(notebook, "switch-page", G_CALLBACK(onPageSwitched), editor);
  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_box_pack_start(GTK_BOX(content), notebook, TRUE, TRUE, 0);
  button = gtk_dialog_add_button(GTK_DIALOG(dialog), "Apply", GTK_RESPONSE_APPLY);
  g_signal_connect(button, "clicked", G_CALLBACK(onClicked), nullptr);
  g_signal_connect(dialog, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  return dialog;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--title")
      o.title = next();
    else if (a == "--button")
      o.button = next();
    else if (a == "--class")
      o.wmClass = next();
    else if (a == "--tooltip")
      o.tooltip = next();
    else if (a == "--relabel")
      o.relabel = next();
    else if (a == "--menu")
      o.menu = true;
    else if (a == "--dialog")
      o.dialog = true;
    else if (a == "--preferences")
      o.preferences = true;
    else if (a == "--widgets")
      o.widgets = std::atoi(next().c_str());
    else if (a == "--at") {
      o.x = std::atoi(next().c_str());
      o.y = std::atoi(next().c_str());
    }
  }
  if (!o.wmClass.empty()) {
    // WM_CLASS: the instance is the program name, the class as given.
    gchar* instance = g_ascii_strdown(o.wmClass.c_str(), -1);
    g_set_prgname(instance);
    g_free(instance);
  }
  gtk_init(&argc, &argv);
  if (!o.wmClass.empty()) gdk_set_program_class(o.wmClass.c_str());

  if (o.preferences) {
    GtkWidget* dialog = makePreferences();
    if (o.x >= 0) gtk_window_move(GTK_WINDOW(dialog), o.x, o.y);
    g_signal_connect_after(dialog, "draw", G_CALLBACK(onDraw), nullptr);
    gtk_widget_show_all(dialog);
    gtk_main();
    return 0;
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), o.title.c_str());
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_container_set_border_width(GTK_CONTAINER(box), 12);
  gtk_container_add(GTK_CONTAINER(window), box);
  relabel = o.relabel;
  opensDialog = o.dialog;
  if (o.menu) gtk_box_pack_start(GTK_BOX(box), makeMenuBar(), FALSE, FALSE, 0);

  button = gtk_button_new_with_label(o.button.c_str());
  if (!o.tooltip.empty()) gtk_widget_set_tooltip_text(button, o.tooltip.c_str());
  g_signal_connect(button, "clicked", G_CALLBACK(onClicked), nullptr);
  gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);

  if (o.widgets > 0) {
    // A grid of labelled buttons, check boxes and labels inside frames: a tree a few
    // levels deep, like a settings page.
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 2);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 2);
    const int columns = 12;
    for (int i = 0; i < o.widgets; ++i) {
      std::string label = "Item " + std::to_string(i);
      GtkWidget* w = nullptr;
      switch (i % 3) {
        case 0:
          w = gtk_button_new_with_label(label.c_str());
          break;
        case 1:
          w = gtk_check_button_new_with_label(label.c_str());
          break;
        default:
          w = gtk_label_new(label.c_str());
          break;
      }
      GtkWidget* frame = gtk_frame_new(nullptr);
      gtk_container_add(GTK_CONTAINER(frame), w);
      items.push_back(w);
      gtk_grid_attach(GTK_GRID(grid), frame, i % columns, i / columns, 1, 1);
    }
    gtk_box_pack_start(GTK_BOX(box), grid, TRUE, TRUE, 0);
  }

  if (o.x >= 0) gtk_window_move(GTK_WINDOW(window), o.x, o.y);
  g_signal_connect_after(window, "draw", G_CALLBACK(onDraw), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
