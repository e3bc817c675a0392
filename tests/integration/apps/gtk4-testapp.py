#!/usr/bin/python3
# A small GTK 4 application for the tests that need a real GTK 4 application, whose
# accessibility reports positions relative to its window: a button, a check button and an
# entry with a placeholder; with --menu, above them a menu bar whose "File" menu holds
# "New Window", "Open Recent" and "Close".
#
#   gtk4-testapp.py [--title T] [--menu]
#
# Once the window is on screen it prints, for each widget, its place in the window:
#   widget NAME X Y W H          (relative to the window's top-left corner; with --menu,
#                                 "menu" is the bar's "File" item)
#   ready PID XID                (the process and its X window)
# and "clicked" for each click on the button. With --menu, each time the "File" menu
# opens: "widget menuitem X Y W H", its "Open Recent" item in root coordinates (the menu
# is a window of its own); on that item's activation: "activated".
import argparse
import os
import subprocess
import sys

import gi

gi.require_version("Gtk", "4.0")
gi.require_version("GdkX11", "4.0")
from gi.repository import GdkX11, Gio, GLib, Gtk  # noqa: E402


def find(widget, matches):
    """The first widget at or below `widget` that `matches`, depth first."""
    if matches(widget):
        return widget
    child = widget.get_first_child()
    while child is not None:
        found = find(child, matches)
        if found is not None:
            return found
        child = child.get_next_sibling()
    return None


def of_type(name):
    return lambda w: w.__gtype__.name == name


def root_origin(surface):
    """Where an X window lies on the root window, as xwininfo tells."""
    info = subprocess.run(["xwininfo", "-id", str(GdkX11.X11Surface.get_xid(surface))],
                          capture_output=True, text=True).stdout
    values = {}
    for line in info.splitlines():
        key, _, value = line.strip().partition(":")
        values[key] = value.strip()
    return int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"])


def make_menu_bar(application):
    for name in ("new-window", "open-recent", "close"):
        action = Gio.SimpleAction.new(name, None)
        if name == "open-recent":
            action.connect("activate", lambda *_: print("activated", flush=True))
        application.add_action(action)
    file_menu = Gio.Menu()
    file_menu.append("New Window", "app.new-window")
    file_menu.append("Open Recent", "app.open-recent")
    file_menu.append("Close", "app.close")
    model = Gio.Menu()
    model.append_submenu("File", file_menu)
    return Gtk.PopoverMenuBar.new_from_model(model)


def watch_menu(bar):
    """Prints the "Open Recent" item's place each time the File menu opens."""
    reported = None

    def report(popover):
        item = find(popover, lambda w: of_type("GtkModelButton")(w) and w.get_property("text") == "Open Recent")
        ok, bounds = item.compute_bounds(popover) if item else (False, None)
        if not ok:
            return False
        # The popover's widget lies inside its surface by its shadow and margins.
        sx, sy = popover.get_surface_transform()
        ox, oy = root_origin(popover.get_surface())
        print(f"widget menuitem {int(ox + sx + bounds.get_x())} {int(oy + sy + bounds.get_y())} "
              f"{int(bounds.get_width())} {int(bounds.get_height())}", flush=True)
        return False

    def poll():
        nonlocal reported
        popover = find(bar, lambda w: isinstance(w, Gtk.PopoverMenu) and w.get_mapped())
        if popover is not None and reported is not popover:
            reported = popover
            # Mapped is not yet placed: report once the popup has its position.
            GLib.timeout_add(300, report, popover)
        elif popover is None:
            reported = None
        return True

    GLib.timeout_add(100, poll)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--title", default="Quillory GTK 4 Test")
    parser.add_argument("--menu", action="store_true")
    options = parser.parse_args()

    app = Gtk.Application(application_id="dev.brevant.QuilloryGtk4Test")

    def activate(application):
        window = Gtk.ApplicationWindow(application=application, title=options.title)
        window.set_default_size(420, 300)
        box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=12)
        box.set_margin_top(24)
        box.set_margin_start(24)
        box.set_margin_end(24)
        button = Gtk.Button(label="Send Report")
        button.set_size_request(200, 48)
        button.connect("clicked", lambda _b: print("clicked", flush=True))
        check = Gtk.CheckButton(label="Remember me")
        entry = Gtk.Entry(placeholder_text="Search")
        widgets = {}
        if options.menu:
            bar = make_menu_bar(application)
            window.set_child(Gtk.Box(orientation=Gtk.Orientation.VERTICAL))
            window.get_child().append(bar)
            window.get_child().append(box)
            watch_menu(bar)
            widgets["menu"] = find(bar, of_type("GtkPopoverMenuBarItem"))
        else:
            window.set_child(box)
        for widget in (button, check, entry):
            box.append(widget)
        widgets.update({"button": button, "check": check, "entry": entry})

        def report():
            for name, widget in widgets.items():
                ok, bounds = widget.compute_bounds(window)
                if not ok:
                    return True
                print(f"widget {name} {int(bounds.get_x())} {int(bounds.get_y())} "
                      f"{int(bounds.get_width())} {int(bounds.get_height())}", flush=True)
            surface = window.get_surface()
            print(f"ready {os.getpid()} {GdkX11.X11Surface.get_xid(surface)}", flush=True)
            return False

        window.present()
        # Once the window manager has placed the window, its position is final.
        GLib.timeout_add(700, report)

    app.connect("activate", activate)
    sys.exit(app.run([sys.argv[0]]))


if __name__ == "__main__":
    main()
