#!/usr/bin/python3
# A plain client of org.freedesktop.portal.ScreenCast, for tests that check the session
# without Quillory's own backend, and for a person poking at a portal.
#
#   portal_screencast.py [--types monitor,window] [--cursor-mode N] [--restore-token T]
#                        [--persist] [--hold SECONDS]
#
# Asks for a screen cast, prints "started NODE SOURCE_TYPE X Y W H" for each stream (the
# position and size as the portal gives them, -1 where it gives none), "token T" when the
# portal hands out a restore token, "cancelled" when the user cancels the dialog, then
# holds the session open for --hold seconds or until the portal closes it ("closed").
# Exit status 0 started, 2 cancelled, 70 on other errors.
import argparse
import os
import subprocess
import sys
import time

from gi.repository import Gio, GLib

PORTAL = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
SCREENCAST = "org.freedesktop.portal.ScreenCast"
SOURCE_TYPES = {"monitor": 1, "window": 2, "virtual": 4}
# Response codes of org.freedesktop.portal.Request
SUCCESS, CANCELLED = 0, 1


class PortalError(Exception):
    pass


class Cancelled(Exception):
    pass


def pump(until, timeout):
    """Runs the default main context until until() is true or timeout seconds pass."""
    context = GLib.MainContext.default()
    deadline = time.monotonic() + timeout
    while not until() and time.monotonic() < deadline:
        context.iteration(False) or time.sleep(0.005)
    return until()


class ScreenCast:
    def __init__(self, bus=None):
        self.bus = bus or Gio.bus_get_sync(Gio.BusType.SESSION)
        self.sender = self.bus.get_unique_name()[1:].replace(".", "_")
        self.tokens = 0
        self.session = None
        self.closed = False
        self._closed_sub = None

    def property(self, name):
        reply = self.bus.call_sync(PORTAL, PORTAL_PATH, "org.freedesktop.DBus.Properties", "Get",
                                   GLib.Variant("(ss)", (SCREENCAST, name)), None,
                                   Gio.DBusCallFlags.NONE, 5000, None)
        return reply.unpack()[0]

    def _token(self):
        self.tokens += 1
        return f"quillory_test_{self.tokens}"

    def _request(self, method, signature, args, options, timeout):
        """Calls a method that answers through a Request object; returns its results."""
        token = self._token()
        path = f"{PORTAL_PATH}/request/{self.sender}/{token}"
        answer = []
        sub = self.bus.signal_subscribe(PORTAL, "org.freedesktop.portal.Request", "Response", path,
                                        None, Gio.DBusSignalFlags.NONE,
                                        lambda *a: answer.append(a[5].unpack()))
        try:
            options = dict(options, handle_token=GLib.Variant("s", token))
            try:
                self.bus.call_sync(PORTAL, PORTAL_PATH, SCREENCAST, method,
                                   GLib.Variant(signature, (*args, options)), None,
                                   Gio.DBusCallFlags.NONE, 10000, None)
            except GLib.Error as e:
                raise PortalError(f"{method}: {e.message}") from None
            if not pump(lambda: answer, timeout):
                raise PortalError(f"{method}: no response in {timeout} s")
        finally:
            self.bus.signal_unsubscribe(sub)
        code, results = answer[0]
        if code == CANCELLED:
            raise Cancelled(method)
        if code != SUCCESS:
            raise PortalError(f"{method}: response {code}")
        return results

    def create_session(self):
        results = self._request("CreateSession", "(a{sv})", (), {
            "session_handle_token": GLib.Variant("s", self._token())}, 10)
        self.session = results["session_handle"]
        self._closed_sub = self.bus.signal_subscribe(
            PORTAL, "org.freedesktop.portal.Session", "Closed", self.session, None,
            Gio.DBusSignalFlags.NONE, lambda *a: setattr(self, "closed", True))
        return self.session

    def select_sources(self, types=("monitor",), cursor_mode=None, restore_token=None,
                       persist=False):
        options = {"types": GLib.Variant("u", sum(SOURCE_TYPES[t] for t in types)),
                   "multiple": GLib.Variant("b", False)}
        if cursor_mode is not None:
            options["cursor_mode"] = GLib.Variant("u", cursor_mode)
        if restore_token:
            options["restore_token"] = GLib.Variant("s", restore_token)
        if persist:
            options["persist_mode"] = GLib.Variant("u", 2)
        self._request("SelectSources", "(oa{sv})", (self.session,), options, 10)

    def start(self, timeout=60):
        """The streams, [(node, properties)], and the restore token or None. The dialog, if
        the portal shows one, must be answered within timeout seconds."""
        results = self._request("Start", "(osa{sv})", (self.session, ""), {}, timeout)
        return results.get("streams", []), results.get("restore_token")

    def open_pipewire_remote(self):
        reply, fds = self.bus.call_with_unix_fd_list_sync(
            PORTAL, PORTAL_PATH, SCREENCAST, "OpenPipeWireRemote",
            GLib.Variant("(oa{sv})", (self.session, {})), None, Gio.DBusCallFlags.NONE, 5000,
            None, None)
        return fds.get(reply.unpack()[0])

    def grab_frame(self, node, timeout=20):
        """One frame of the stream node as RGBx bytes, read by GStreamer's PipeWire source
        through the portal's remote."""
        fd = self.open_pipewire_remote()
        try:
            run = subprocess.run(
                ["gst-launch-1.0", "-q", "pipewiresrc", f"fd={fd}", f"path={node}",
                 "num-buffers=1", "!", "videoconvert", "!", "video/x-raw,format=RGBx", "!",
                 "fdsink", "fd=1"], pass_fds=[fd], capture_output=True, timeout=timeout)
        finally:
            os.close(fd)
        if run.returncode != 0:
            raise PortalError(f"no frame from node {node}: {run.stderr.decode(errors='replace')}")
        return run.stdout

    def close(self):
        if self.session and not self.closed:
            try:
                self.bus.call_sync(PORTAL, self.session, "org.freedesktop.portal.Session", "Close",
                                   None, None, Gio.DBusCallFlags.NONE, 5000, None)
            except GLib.Error:
                pass  # closed meanwhile
        if self._closed_sub is not None:
            self.bus.signal_unsubscribe(self._closed_sub)
            self._closed_sub = None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--types", default="monitor")
    ap.add_argument("--cursor-mode", type=int)
    ap.add_argument("--restore-token")
    ap.add_argument("--persist", action="store_true")
    ap.add_argument("--hold", type=float, default=0)
    args = ap.parse_args()
    types = args.types.split(",")
    if any(t not in SOURCE_TYPES for t in types):
        ap.error(f"--types takes {', '.join(SOURCE_TYPES)}")

    cast = ScreenCast()
    try:
        cast.create_session()
        cast.select_sources(types, args.cursor_mode, args.restore_token, args.persist)
        streams, token = cast.start()
    except Cancelled:
        print("cancelled", flush=True)
        return 2
    except PortalError as e:
        print(f"portal_screencast: {e}", file=sys.stderr)
        return 70
    for node, props in streams:
        x, y = props.get("position", (-1, -1))
        w, h = props.get("size", (-1, -1))
        print("started", node, props.get("source_type", -1), x, y, w, h, flush=True)
    if token:
        print("token", token, flush=True)
    if args.hold > 0:
        if pump(lambda: cast.closed, args.hold):
            print("closed", flush=True)
    cast.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
