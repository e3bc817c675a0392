#!/usr/bin/python3
# A GTK 4 window filled with one colour at a time, changing on a schedule, for the tests
# that compare recorded frames with what a window drew and that check where input landed.
#
#   colour-window.py [--title T] [--colours RRGGBB,RRGGBB,...] [--period SECONDS]
#                    [--size WxH] [--fullscreen]
#
# It prints, one line each, flushed:
#   ready PID                      once the window's first frame is on screen
#   colour RRGGBB T                each time it paints a new colour; T is CLOCK_MONOTONIC
#                                  seconds at the start of that frame
#   pointer X Y                    pointer motion, in the window's content coordinates
#   pressed BUTTON X Y / released BUTTON X Y
#   key NAME                       a key press, by its GDK key name
# The colours cycle until the window is closed or the process is ended. With --fullscreen
# the content covers the whole monitor, so its coordinates are the monitor's.
import argparse
import os
import sys
import time

# Cairo paints solid colours exactly; a software GL renderer may dither or take seconds
# to start, and the machines that run the tests have no GPU.
os.environ.setdefault("GSK_RENDERER", "cairo")

import gi  # noqa: E402

gi.require_version("Gtk", "4.0")
gi.require_version("Gdk", "4.0")
gi.require_version("Graphene", "1.0")
from gi.repository import Gdk, GLib, Graphene, Gtk  # noqa: E402


def say(*words):
    print(*words, flush=True)


def parse_colour(text):
    text = text.strip().lstrip("#").lower()
    if len(text) != 6 or any(c not in "0123456789abcdef" for c in text):
        raise argparse.ArgumentTypeError(f"not a colour RRGGBB: {text!r}")
    return text


def parse_size(text):
    try:
        w, h = (int(v) for v in text.lower().split("x"))
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a size WxH: {text!r}") from None
    return w, h


class ColourArea(Gtk.Widget):
    """Fills itself with one colour; reports each new colour as it is painted."""

    def __init__(self, colours):
        super().__init__(hexpand=True, vexpand=True, focusable=True)
        self.colours = colours
        self.index = 0
        self.painted = None
        self.ready = False

    def advance(self):
        self.index = (self.index + 1) % len(self.colours)
        self.queue_draw()
        return GLib.SOURCE_CONTINUE

    def do_snapshot(self, snapshot):
        colour = self.colours[self.index]
        rgba = Gdk.RGBA()
        rgba.parse("#" + colour)
        rect = Graphene.Rect().init(0, 0, self.get_width(), self.get_height())
        snapshot.append_color(rgba, rect)
        if colour != self.painted:
            self.painted = colour
            clock = self.get_frame_clock()
            start = clock.get_frame_time() / 1e6 if clock else time.monotonic()
            say("colour", colour, f"{start:.6f}")
        if not self.ready:
            self.ready = True
            # Once this frame has gone to the compositor, not before.
            GLib.idle_add(lambda: say("ready", os.getpid()) and False)


def open_window(app, args):
    window = Gtk.ApplicationWindow(application=app, title=args.title)
    window.set_default_size(*args.size)
    area = ColourArea(args.colours)
    window.set_child(area)

    motion = Gtk.EventControllerMotion()
    motion.connect("motion", lambda _c, x, y: say("pointer", round(x), round(y)))
    area.add_controller(motion)
    click = Gtk.GestureClick(button=0)
    for what in ("pressed", "released"):
        click.connect(what, lambda g, _n, x, y, w=what: say(w, g.get_current_button(),
                                                             round(x), round(y)))
    area.add_controller(click)
    keys = Gtk.EventControllerKey()
    keys.connect("key-pressed", lambda _c, keyval, _code, _state: say(
        "key", Gdk.keyval_name(keyval)) or False)
    window.add_controller(keys)

    if args.fullscreen:
        window.fullscreen()
    window.present()
    area.grab_focus()
    GLib.timeout_add(max(1, round(args.period * 1000)), area.advance)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--title", default="Quillory Colour Window")
    ap.add_argument("--colours", type=lambda t: [parse_colour(c) for c in t.split(",")],
                    default=["ff0000", "00ff00", "0000ff"])
    ap.add_argument("--period", type=float, default=0.5)
    ap.add_argument("--size", type=parse_size, default=(640, 480))
    ap.add_argument("--fullscreen", action="store_true")
    args = ap.parse_args()
    if args.period <= 0:
        ap.error("--period must be positive")

    app = Gtk.Application()
    app.connect("activate", lambda a: open_window(a, args))
    sys.exit(app.run([sys.argv[0]]))


if __name__ == "__main__":
    main()
