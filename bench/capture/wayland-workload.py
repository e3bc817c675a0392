#!/usr/bin/python3
# The windows the Wayland capture benchmark records, a real GTK 4 application each:
#
#   wayland-workload.py typing      a text view a third of the monitor wide, focused, for
#                                   keys typed through remote desktop input
#   wayland-workload.py animation   full screen: a spoke that turns, a bar that grows and
#                                   shrinks and a clock that changes ten times a second,
#                                   drawn on every frame of the compositor's clock
#
# It prints "ready PID" once its first frame is on screen, and then "frames N" once a
# second: how many frames the window has painted so far (for the animation, what a
# recorder could have captured of it; a typed key is one frame).
import math
import os
import sys
import time

# Cairo, as the test windows use: the machines that run this have no GPU, and a software
# GL renderer would make the application's own cost the larger part of the measurement.
os.environ.setdefault("GSK_RENDERER", "cairo")

import gi  # noqa: E402

gi.require_version("Gtk", "4.0")
gi.require_version("Gdk", "4.0")
gi.require_version("Graphene", "1.0")
gi.require_version("Pango", "1.0")
from gi.repository import Gdk, GLib, Graphene, Gtk, Pango  # noqa: E402


def say(*words):
    print(*words, flush=True)


def rgba(text):
    colour = Gdk.RGBA()
    colour.parse(text)
    return colour


class Animation(Gtk.Widget):
    """What a busy application's window does: most of it stays, a few parts move."""

    def __init__(self):
        super().__init__(hexpand=True, vexpand=True)
        self.started = time.monotonic()
        self.add_tick_callback(lambda widget, _clock: widget.queue_draw() or GLib.SOURCE_CONTINUE)

    def do_snapshot(self, snapshot):
        t = time.monotonic() - self.started
        width, height = self.get_width(), self.get_height()
        snapshot.append_color(rgba("#f4f4f0"), Graphene.Rect().init(0, 0, width, height))
        # The spoke: once round a second over a grey square.
        cx, cy = width * 0.25, height * 0.4
        snapshot.append_color(rgba("#d8dde6"), Graphene.Rect().init(cx - 120, cy - 120, 240, 240))
        snapshot.save()
        snapshot.translate(Graphene.Point().init(cx, cy))
        snapshot.rotate((t % 1.0) * 360)
        snapshot.append_color(rgba("#2f6fdf"), Graphene.Rect().init(-12, -110, 24, 110))
        snapshot.restore()
        # The bar: from a twentieth of the track to the whole and back over four seconds.
        phase = (t % 4.0) / 2.0
        grow = phase if phase <= 1 else 2 - phase
        x, y, w = width * 0.55, height * 0.5, width * 0.35
        snapshot.append_color(rgba("#e2e2dc"), Graphene.Rect().init(x, y, w, 28))
        filled = w * (0.05 + 0.95 * (0.5 - 0.5 * math.cos(math.pi * grow)))
        snapshot.append_color(rgba("#3a9a5b"), Graphene.Rect().init(x, y, filled, 28))
        # The clock: tenths of a second.
        tenths = int(t * 10)
        layout = self.create_pango_layout(f"{tenths // 600:02d}:{tenths // 10 % 60:02d}.{tenths % 10}")
        layout.set_font_description(Pango.FontDescription.from_string("Monospace 54"))
        snapshot.save()
        snapshot.translate(Graphene.Point().init(x, height * 0.2))
        snapshot.append_layout(layout, rgba("#222222"))
        snapshot.restore()


class Frames:
    """Counts the frames the window has painted; the first one makes it ready."""

    def __init__(self):
        self.drawn = 0
        self.on_first = None

    def count(self):
        self.drawn += 1
        if self.drawn == 1 and self.on_first:
            self.on_first()

    def report(self):
        say("frames", self.drawn)
        return GLib.SOURCE_CONTINUE


frames = Frames()


def open_window(app, mode):
    window = Gtk.ApplicationWindow(application=app, title=f"Quillory benchmark {mode}")
    if mode == "animation":
        window.set_child(Animation())
        window.fullscreen()
    else:
        window.set_default_size(420, 300)
        text = Gtk.TextView(monospace=True, wrap_mode=Gtk.WrapMode.CHAR)
        window.set_child(text)
        text.grab_focus()

    def first_frame(*_):
        say("ready", os.getpid())
        GLib.timeout_add(1000, frames.report)
        return GLib.SOURCE_REMOVE
    # Ready once the first frame has been painted and gone to the compositor, not before.
    frames.on_first = lambda: GLib.idle_add(first_frame)
    window.connect("realize", lambda w: w.get_frame_clock().connect(
        "after-paint", lambda clock: frames.count()))
    window.present()


def main():
    if len(sys.argv) != 2 or sys.argv[1] not in ("typing", "animation"):
        print("usage: wayland-workload.py typing|animation", file=sys.stderr)
        return 64
    app = Gtk.Application()
    app.connect("activate", lambda a: open_window(a, sys.argv[1]))
    return app.run([sys.argv[0]])


if __name__ == "__main__":
    sys.exit(main())
