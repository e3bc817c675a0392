#!/usr/bin/python3
# Proves each piece of scripts/wayland-session that the Wayland recording relies on, with
# plain clients and no Quillory code: the screen cast portal offers monitors and windows,
# remote desktop input reaches a Wayland window where it was sent, the sharing dialog is
# answered for a monitor and for a window by its title and can be cancelled, the panel's
# stop button closes the portal's session, and PipeWire's PulseAudio server has the
# devices the audio tests expect. Runs inside the session:
#
#   scripts/wayland-session -- tests/integration/wayland/session_test.py
import os
import queue
import subprocess
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
COLOUR_WINDOW = os.path.join(HERE, "..", "apps", "colour-window.py")
SCREEN_SHARE = os.path.join(HERE, "screen_share.py")

from portal_screencast import Cancelled, ScreenCast, pump  # noqa: E402
from remote_input import RemoteInput  # noqa: E402

MONITOR, WINDOW = 1, 2
RED, BLUE = "ff0000", "0000ff"
CURSOR_EMBEDDED, CURSOR_METADATA = 2, 4


class Window:
    """A colour window whose report lines can be awaited."""

    def __init__(self, *args):
        self.process = subprocess.Popen([COLOUR_WINDOW, *args], stdout=subprocess.PIPE,
                                        text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.expect(lambda words: words[0] == "ready", 15)

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.split())

    def expect(self, matches, timeout=5):
        """The first report line that matches, skipping others; fails after timeout s."""
        deadline = time.monotonic() + timeout
        seen = []
        while time.monotonic() < deadline:
            try:
                words = self.lines.get(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                break
            if matches(words):
                return words
            seen.append(" ".join(words))
        raise AssertionError(f"no matching report from the window; saw {seen[-10:]}")

    def close(self):
        self.process.terminate()
        self.process.wait(5)
        self.process.stdout.close()


def pixel_counts(frame):
    """How many pixels of an RGBx frame have each colour, as RRGGBB."""
    counts = {}
    for i in range(0, len(frame), 4):
        colour = frame[i:i + 3].hex()
        counts[colour] = counts.get(colour, 0) + 1
    return counts


def answer_dialog(*args):
    """screen_share.py started before the request whose dialog it answers."""
    return subprocess.Popen([SCREEN_SHARE, "--timeout", "20", *args], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)


def finished(helper):
    out, _ = helper.communicate(timeout=20)
    return helper.returncode, out.strip()


def start_cast(types, *answer):
    """A started portal screen cast of one source, its dialog answered by screen_share.py."""
    helper = answer_dialog(*answer)
    cast = ScreenCast()
    cast.create_session()
    cast.select_sources(types)
    try:
        streams, _ = cast.start(timeout=30)
    finally:
        code, out = finished(helper)
    return cast, streams, code, out


class PortalOffers(unittest.TestCase):
    def test_monitor_and_window_sources_with_cursor_metadata(self):
        cast = ScreenCast()
        self.assertGreaterEqual(cast.property("version"), 4)
        self.assertEqual(cast.property("AvailableSourceTypes") & (MONITOR | WINDOW),
                         MONITOR | WINDOW)
        modes = cast.property("AvailableCursorModes")
        self.assertEqual(modes & (CURSOR_EMBEDDED | CURSOR_METADATA),
                         CURSOR_EMBEDDED | CURSOR_METADATA)


class RemoteInputReachesWindow(unittest.TestCase):
    def test_pointer_buttons_and_keys_land_where_sent(self):
        # Fullscreen: the window's coordinates are the monitor's.
        window = Window("--fullscreen", "--title", "Input Check")
        remote = RemoteInput()
        try:
            for x, y, button in ((300, 200, 1), (1001, 555, 3)):
                remote.click(x, y, button)
                for what in ("pressed", "released"):
                    self.assertEqual(window.expect(lambda w: w[0] == what)[1:],
                                     [str(button), str(x), str(y)])
            remote.key("a", "Escape")
            remote.type("z1")
            keys = [window.expect(lambda w: w[0] == "key")[1] for _ in range(4)]
            self.assertEqual(keys, ["a", "Escape", "z", "1"])
        finally:
            remote.stop()
            window.close()


class SharingDialog(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.windows = [Window("--title", title, "--size", "400x300", "--colours", colour)
                       for title, colour in (("Quillory Check Alpha", RED),
                                             ("Quillory Check Beta", BLUE))]

    @classmethod
    def tearDownClass(cls):
        for window in cls.windows:
            window.close()

    def test_picks_the_monitor(self):
        cast, streams, code, out = start_cast(["monitor", "window"], "pick", "monitor")
        try:
            self.assertEqual(code, 0, out)
            self.assertEqual(len(streams), 1)
            node, props = streams[0]
            self.assertEqual(props["source_type"], MONITOR)
            self.assertEqual(tuple(props["size"]), (1280, 720))
            self.assertEqual(len(cast.grab_frame(node)), 1280 * 720 * 4)
        finally:
            cast.close()

    def test_picks_a_window_by_its_title(self):
        for types in (["window"], ["monitor", "window"]):
            with self.subTest(types=types):
                cast, streams, code, out = start_cast(
                    types, "pick", "window", "--title", "Quillory Check Beta")
                try:
                    self.assertEqual((code, out), (0, "shared window Quillory Check Beta"))
                    self.assertEqual([props["source_type"] for _, props in streams], [WINDOW])
                    # The stream shows Beta's blue, not Alpha's red, whatever is stacked on top.
                    pixels = pixel_counts(cast.grab_frame(streams[0][0]))
                    self.assertGreater(pixels.get(BLUE, 0), 10000)
                    self.assertNotIn(RED, pixels)
                finally:
                    cast.close()

    def test_cancel_is_the_portal_cancelling(self):
        with self.assertRaises(Cancelled):
            start_cast(["monitor"], "cancel")

    def test_stop_in_the_panel_closes_the_portal_session(self):
        cast, streams, code, out = start_cast(["monitor"], "pick", "monitor")
        try:
            self.assertEqual(code, 0, out)
            self.assertFalse(cast.closed)
            stopper = subprocess.run([SCREEN_SHARE, "--timeout", "10", "stop"],
                                     capture_output=True, text=True, timeout=30)
            self.assertEqual(stopper.returncode, 0, stopper.stderr)
            self.assertTrue(pump(lambda: cast.closed, 5), "the portal session stayed open")
        finally:
            cast.close()


class PipeWireAudio(unittest.TestCase):
    def test_default_devices_deliver(self):
        def pactl(*args):
            return subprocess.run(["pactl", *args], capture_output=True, text=True,
                                  timeout=10).stdout.strip()
        self.assertIn("PipeWire", pactl("info"))
        self.assertEqual(pactl("get-default-sink"), "system_audio")
        self.assertEqual(pactl("get-default-source"), "virtual_mic")
        for device, size in (("system_audio.monitor", 19200), ("virtual_mic", 9600)):
            with self.subTest(device=device):
                got = subprocess.run(
                    f"timeout 5 parec --latency-msec=20 --device={device} --raw"
                    f" | head -c {size} | wc -c",
                    shell=True, capture_output=True, text=True).stdout.strip()
                self.assertEqual(got, str(size))


if __name__ == "__main__":
    if not os.environ.get("QUILLORY_WAYLAND_SESSION"):
        sys.exit("session_test.py: run it inside scripts/wayland-session")
    unittest.main(verbosity=2)
