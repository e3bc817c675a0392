#!/usr/bin/python3
"""Drives an installed Quillory inside a virtual session the way a person would: waits for
the editor in Quillory's window, presses the page's Start button, stops the recording on the
floating panel, waits until the page lists the new recording, and takes a screenshot of the
window. Usage: run-quillory-headless.py QUILLORY SCREENSHOT LOG"""
import json
import os
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

quillory, screenshot, log_path = sys.argv[1:4]
RECORD_SECONDS = 5


def fail(message):
    print(f"run: {message} (Quillory's output: {log_path})", file=sys.stderr)
    sys.exit(1)


def wait_for(what, condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = condition()
        if found:
            return found
        time.sleep(0.25)
    fail(f"gave up waiting for {what} after {seconds} s")


def parent_pid(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, ValueError, IndexError):
        return 0


def showing(app_pid, role, name):
    """Where a showing element of Quillory (or its web process) with this role and a name
    beginning with `name` is on the screen, as (x, y, width, height)."""

    def visit(node, depth):
        if depth > 40:
            return None
        try:
            if node.get_role_name() == role and (node.get_name() or "").startswith(name):
                if node.get_state_set().contains(Atspi.StateType.SHOWING):
                    r = node.get_extents(Atspi.CoordType.SCREEN)
                    if r.width > 0 and r.height > 0:
                        return (r.x, r.y, r.width, r.height)
                return None
            for i in range(node.get_child_count()):
                child = node.get_child_at_index(i)
                found = child and visit(child, depth + 1)
                if found:
                    return found
        except gi.repository.GLib.Error:
            return None
        return None

    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            owner = app.get_process_id()
        except gi.repository.GLib.Error:
            continue
        if owner == app_pid or parent_pid(owner) == app_pid:
            found = visit(app, 0)
            if found:
                return found
    return None


def window_named(title):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$", "getwindowgeometry", "--shell"],
                         capture_output=True, text=True).stdout
    fields = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    try:
        return tuple(int(fields[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
    except KeyError:
        return None


def click(x, y):
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=False)


def recordings():
    out = subprocess.run([quillory, "recordings"], capture_output=True, text=True).stdout
    try:
        return json.loads(out)
    except json.JSONDecodeError:
        return []


# Web content exposes its accessibility tree once the session asks for it.
subprocess.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus", "--method",
                "org.freedesktop.DBus.Properties.Set", "org.a11y.Status", "IsEnabled", "<true>"],
               capture_output=True, check=False)
Atspi.init()
before = {r["folderPath"] for r in recordings()}

env = dict(os.environ, WEBKIT_DISABLE_COMPOSITING_MODE="1", LIBGL_ALWAYS_SOFTWARE="1")
with open(log_path, "w") as log:
    app = subprocess.Popen([quillory], stdout=log, stderr=subprocess.STDOUT, env=env)
try:
    print("run: Quillory started; waiting for the editor in its window...")
    x, y, w, h = wait_for("the editor's Start button", lambda: showing(app.pid, "push button", "Start recording"), 180)
    click(x + w // 2, y + h // 2)
    print("run: pressed Start on the editor's page")
    hx, hy, hw, hh = wait_for("the recording's floating panel", lambda: window_named("Quillory HUD"), 60)
    time.sleep(RECORD_SECONDS)
    # The panel's Stop button sits at its trailing end, 8 points in.
    click(hx + hw - 8 - 20, hy + hh // 2)
    print("run: pressed Stop on the floating panel")

    def finished():
        return next((r for r in recordings() if r["folderPath"] not in before and r["moviePath"].endswith(".mov")
                     and not r["interrupted"]), None)

    recording = wait_for("the finished movie", finished, 90)
    folder = recording["name"]
    wait_for("the page to list the new recording", lambda: showing(app.pid, "link", folder), 90)
    geometry = wait_for("Quillory's window", lambda: window_named("Quillory"), 30)
    time.sleep(1)  # let the list finish painting
    gx, gy, gw, gh = geometry
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size", f"{gw}x{gh}", "-i",
                    f"{os.environ['DISPLAY']}+{gx},{gy}", "-frames:v", "1", screenshot], check=True)
    seconds = (recording["durationMs"] or 0) / 1000
    print(f"Recorded {seconds:.1f} s with {recording['eventCount'] or 0} events from the editor's Start button:")
    print(f"  movie      {recording['moviePath']}")
    print(f"  sidecar    {recording['sidecarPath']}")
    print(f"  screenshot {screenshot} (Quillory's window listing it)")
finally:
    subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Quillory$", "windowactivate", "--sync", "key",
                    "ctrl+q"], capture_output=True, check=False)
    try:
        app.wait(30)
    except subprocess.TimeoutExpired:
        app.kill()
