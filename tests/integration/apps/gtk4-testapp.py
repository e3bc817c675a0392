#!/usr/bin/python3
# A small GTK 4 application for the tests that need a real GTK 4 application, whose
# accessibility reports positions relative to its window: a button, a check button and an
# entry with a placeholder.
#
#   gtk4-testapp.py [--title T]
#
# Once the window is on screen it prints, for each widget, its place in the window:
#   widget NAME X Y W H          (relative to the window's top-left corner)
#   ready PID XID                (the process and its X window)
# and "clicked" for each click on the button.
import argparse
import os
import sys

import gi

gi.require_version("Gtk", "4.0")
gi.require_version("GdkX11", "4.0")
from gi.repository import GdkX11, GLib, Gtk  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--title", default="Quillory GTK 4 Test")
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
        for widget in (button, check, entry):
            box.append(widget)
        window.set_child(box)
        widgets = {"button": button, "check": check, "entry": entry}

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
