#!/usr/bin/python3
# Pointer and keyboard input for GNOME Wayland sessions through org.gnome.Mutter.RemoteDesktop,
# which asks no one's permission (the portal's remote desktop would show a dialog).
#
#   remote_input.py ACTION...       runs the actions in order, then ends the session
#   remote_input.py -               reads one action a line from standard input, answers
#                                   "ok" or "error: ..." to each (for a long-lived helper)
#
# Actions (coordinates are the monitor's pixels, buttons 1 left, 2 middle, 3 right):
#   move X Y         click X Y [BUTTON]     press BUTTON     release BUTTON
#   key NAME...      (GDK key names: Escape, Return, a, ...; each pressed and released)
#   type TEXT        (one key a character)  wait SECONDS
#
# As a module: RemoteInput() gives the same actions as methods.
import sys
import time

import gi

gi.require_version("Gdk", "4.0")
from gi.repository import Gdk, Gio, GLib  # noqa: E402

MUTTER_RD = "org.gnome.Mutter.RemoteDesktop"
MUTTER_SC = "org.gnome.Mutter.ScreenCast"
# evdev codes: BTN_LEFT, BTN_MIDDLE, BTN_RIGHT
BUTTONS = {1: 0x110, 2: 0x112, 3: 0x111}


class RemoteInputError(Exception):
    pass


class RemoteInput:
    """One remote desktop session of mutter, linked to a screen cast of the primary monitor:
    absolute pointer motion needs a stream to map coordinates through."""

    def __init__(self, bus=None, timeout=10):
        self.bus = bus or Gio.bus_get_sync(Gio.BusType.SESSION)
        self.timeout_ms = round(timeout * 1000)
        self.session = self._call(MUTTER_RD, "/org/gnome/Mutter/RemoteDesktop", MUTTER_RD,
                                  "CreateSession")[0]
        session_id = self._call(MUTTER_RD, self.session, "org.freedesktop.DBus.Properties", "Get",
                                GLib.Variant("(ss)", (MUTTER_RD + ".Session", "SessionId")))[0]
        cast = self._call(MUTTER_SC, "/org/gnome/Mutter/ScreenCast", MUTTER_SC, "CreateSession",
                          GLib.Variant("(a{sv})", ({
                              "remote-desktop-session-id": GLib.Variant("s", session_id)},)))[0]
        # An empty connector is the primary monitor.
        self.stream = self._call(MUTTER_SC, cast, MUTTER_SC + ".Session", "RecordMonitor",
                                 GLib.Variant("(sa{sv})", ("", {})))[0]
        self._wait_for_stream(lambda: self._session_call("Start"), timeout)
        # The virtual pointer and keyboard each drop the first event they are sent (mutter
        # 43): send them events that do nothing.
        self._session_call("NotifyPointerMotionRelative", "(dd)", (0.0, 0.0))
        self.key("Shift_L")
        self.bus.flush_sync(None)
        time.sleep(0.2)
        self.stopped = False

    def _call(self, dest, path, iface, method, args=None):
        try:
            return self.bus.call_sync(dest, path, iface, method, args, None,
                                      Gio.DBusCallFlags.NONE, self.timeout_ms, None).unpack()
        except GLib.Error as e:
            raise RemoteInputError(f"{method}: {e.message}") from None

    def _session_call(self, method, signature=None, values=None):
        args = GLib.Variant(signature, values) if signature else None
        return self._call(MUTTER_RD, self.session, MUTTER_RD + ".Session", method, args)

    def _wait_for_stream(self, start, timeout):
        """Starts the session and returns once mutter has set up the stream, which it says
        with PipeWireStreamAdded; pointer positions sent before then are ignored."""
        added = []
        sub = self.bus.signal_subscribe(MUTTER_SC, MUTTER_SC + ".Stream", "PipeWireStreamAdded",
                                        self.stream, None, Gio.DBusSignalFlags.NONE,
                                        lambda *a: added.append(a[5]))
        try:
            start()
            context = GLib.MainContext.default()
            deadline = time.monotonic() + timeout
            while not added and time.monotonic() < deadline:
                context.iteration(False) or time.sleep(0.01)
            if not added:
                raise RemoteInputError("mutter did not start the stream for pointer positions")
        finally:
            self.bus.signal_unsubscribe(sub)

    def move(self, x, y):
        self._session_call("NotifyPointerMotionAbsolute", "(sdd)",
                           (self.stream, float(x), float(y)))

    def press(self, button=1):
        self._session_call("NotifyPointerButton", "(ib)", (BUTTONS[int(button)], True))

    def release(self, button=1):
        self._session_call("NotifyPointerButton", "(ib)", (BUTTONS[int(button)], False))

    def click(self, x, y, button=1):
        self.move(x, y)
        self.press(button)
        self.release(button)

    def key(self, *names):
        for name in names:
            keysym = Gdk.keyval_from_name(name)
            if keysym in (0, 0xFFFFFF):
                raise RemoteInputError(f"no key named {name!r}")
            self._session_call("NotifyKeyboardKeysym", "(ub)", (keysym, True))
            self._session_call("NotifyKeyboardKeysym", "(ub)", (keysym, False))

    def type(self, text):
        for ch in text:
            keysym = Gdk.unicode_to_keyval(ord(ch))
            self._session_call("NotifyKeyboardKeysym", "(ub)", (keysym, True))
            self._session_call("NotifyKeyboardKeysym", "(ub)", (keysym, False))

    def wait(self, seconds):
        self.bus.flush_sync(None)
        time.sleep(float(seconds))

    def stop(self):
        if self.stopped:
            return
        self.stopped = True
        try:
            self._session_call("Stop")
        except RemoteInputError:
            pass  # already stopped from outside (the shell's "Stop Screen Sharing")


ARITY = {"move": (2, 2), "click": (2, 3), "press": (1, 1), "release": (1, 1),
         "key": (1, None), "type": (1, 1), "wait": (1, 1)}


def parse(words):
    """[(action, args)] from a flat list of words; raises ValueError on a bad list."""
    actions = []
    i = 0
    while i < len(words):
        name = words[i]
        if name not in ARITY:
            raise ValueError(f"unknown action {name!r}")
        least, most = ARITY[name]
        args = []
        i += 1
        while i < len(words) and words[i] not in ARITY and (most is None or len(args) < most):
            args.append(words[i])
            i += 1
        if len(args) < least:
            raise ValueError(f"{name} needs {least} argument(s)")
        if name != "key" and name != "type":
            try:
                args = [float(a) for a in args]
            except ValueError:
                raise ValueError(f"{name} takes numbers, got {args}") from None
        actions.append((name, args))
    return actions


def run(remote, actions):
    for name, args in actions:
        getattr(remote, name)(*args)
    remote.bus.flush_sync(None)


def main(argv):
    if not argv:
        print("usage: remote_input.py ACTION... | -", file=sys.stderr)
        return 64
    try:
        actions = None if argv == ["-"] else parse(argv)
    except ValueError as e:
        print(f"remote_input: {e}", file=sys.stderr)
        return 64
    try:
        remote = RemoteInput()
    except RemoteInputError as e:
        print(f"remote_input: {e}", file=sys.stderr)
        return 70
    try:
        if actions is not None:
            run(remote, actions)
            return 0
        for line in sys.stdin:
            try:
                run(remote, parse(line.split()))
                print("ok", flush=True)
            except (ValueError, RemoteInputError) as e:
                print(f"error: {e}", flush=True)
        return 0
    except RemoteInputError as e:
        print(f"remote_input: {e}", file=sys.stderr)
        return 70
    finally:
        remote.stop()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
