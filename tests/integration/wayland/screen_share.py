#!/usr/bin/python3
# Answers GNOME's screen sharing as a user would, through the accessibility bus, for tests
# in scripts/wayland-session:
#
#   screen_share.py pick monitor [--name NAME]   choose the monitor (the first, or the one
#                                                whose list item names NAME) and Share
#   screen_share.py pick window --title TITLE    choose the window whose row shows TITLE
#                                                and Share
#   screen_share.py cancel                       press Cancel
#   screen_share.py stop                         press the panel's "Stop Screen Sharing"
#                                                (ends every screen cast and remote desktop
#                                                session, as the user would; the panel must
#                                                show, so no fullscreen window)
#
# pick and cancel wait --timeout seconds (default 30) for xdg-desktop-portal-gnome's
# "Screen Share" dialog, so they may start before the request that opens it. Each prints
# what it did ("shared monitor MetaVendor", "cancelled", "stopped") and exits 0, or says
# what it did not find and exits 1.
import argparse
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

DIALOG_APP = "xdg-desktop-portal-gnome"
DIALOG_TITLE = "Screen Share"
# The dialog's stack page of each source type, by its (translated) title.
PAGES = {"monitor": "Entire Screen", "window": "Single Window"}


class NotFound(Exception):
    pass


def children(node):
    try:
        return [node.get_child_at_index(i) for i in range(node.get_child_count())]
    except GLib.Error:
        return []  # gone while we looked


def walk(node):
    yield node
    for child in children(node):
        if child is not None:
            yield from walk(child)


def role(node):
    try:
        return node.get_role_name()
    except GLib.Error:
        return ""


def name(node):
    try:
        return node.get_name() or ""
    except GLib.Error:
        return ""


def has_state(node, state):
    try:
        return node.get_state_set().contains(state)
    except GLib.Error:
        return False


def applications(app_name):
    desktop = Atspi.get_desktop(0)
    for app in children(desktop):
        if app is not None and name(app) == app_name:
            yield app


def poll(find, timeout, what):
    """find() until it returns something, processing accessibility events in between."""
    context = GLib.MainContext.default()
    deadline = time.monotonic() + timeout
    while True:
        found = find()
        if found is not None:
            return found
        if time.monotonic() >= deadline:
            raise NotFound(what)
        while context.iteration(False):
            pass
        time.sleep(0.1)


def dialog(timeout):
    def find():
        for app in applications(DIALOG_APP):
            for frame in children(app):
                if frame is not None and name(frame) == DIALOG_TITLE:
                    return frame
        return None
    return poll(find, timeout, f'no "{DIALOG_TITLE}" dialog of {DIALOG_APP}')


def button(frame, label):
    """A push button whose name (GTK 4 names it "_Share Share") ends with label."""
    for node in walk(frame):
        if role(node) == "push button" and name(node).split(" ")[-1] == label:
            return node
    return None


def press(node):
    """The accessible's first action, which is "click" for buttons and page tabs."""
    if "Action" not in node.get_interfaces() or Atspi.Action.get_n_actions(node) < 1:
        raise NotFound(f"{name(node)!r} has no action")
    Atspi.Action.do_action(node, 0)


def page_list(frame, page):
    """The list box on the dialog's page titled page, or None."""
    for node in walk(frame):
        if role(node) == "panel" and name(node) == page:
            for inner in walk(node):
                if role(inner) == "list":
                    return inner
    return None


def item_text(item):
    return " ".join(name(n) for n in walk(item) if name(n))


def show_page(frame, page):
    """Switches the dialog's stack to page, when it has a switcher (it has none when the
    request allows one type of source)."""
    for node in walk(frame):
        if role(node) == "page tab" and name(node) == page:
            if not has_state(node, Atspi.StateType.SELECTED):
                press(node)
            return


def pick(kind, text, timeout):
    frame = dialog(timeout)
    page = PAGES[kind]
    show_page(frame, page)

    def find_item():
        listing = page_list(frame, page)
        if listing is None:
            return None
        items = [c for c in children(listing) if c is not None and role(c) == "list item"]
        for index, item in enumerate(items):
            if text is None or text in item_text(item):
                return listing, index, item
        return None
    what = f"no {kind} {'named ' + repr(text) if text else ''} in the dialog".replace("  ", " ")
    listing, index, item = poll(find_item, timeout, what)
    if "Selection" not in listing.get_interfaces() or not Atspi.Selection.select_child(
            listing, index):
        raise NotFound(f"the {kind} list would not select {item_text(item)!r}")

    share = poll(lambda: (lambda b: b if b is not None and has_state(
        b, Atspi.StateType.SENSITIVE) else None)(button(frame, "Share")), 5,
        "the dialog's Share button stayed insensitive")
    press(share)
    return f"shared {kind} {name(item)}"


def cancel(timeout):
    frame = dialog(timeout)
    found = button(frame, "Cancel")
    if found is None:
        raise NotFound("the dialog has no Cancel button")
    press(found)
    return "cancelled"


def stop(timeout):
    """The indicator is an actor that answers button presses, not an accessible action: it
    is clicked where the accessibility bus says it is."""
    def find():
        for app in applications("gnome-shell"):
            for node in walk(app):
                if name(node) == "Stop Screen Sharing" and has_state(node, Atspi.StateType.SHOWING):
                    return node
        return None
    indicator = poll(find, timeout, 'no "Stop Screen Sharing" in the panel')
    box = indicator.get_extents(Atspi.CoordType.SCREEN)
    sys.dont_write_bytecode = True  # no __pycache__ in the source tree
    from remote_input import RemoteInput, RemoteInputError
    remote = RemoteInput()
    try:
        remote.click(box.x + box.width // 2, box.y + box.height // 2)
        remote.wait(0.1)
    except RemoteInputError:
        pass  # the click stopped this session too, before its release arrived
    finally:
        remote.stop()
    return "stopped"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--timeout", type=float, default=30)
    sub = ap.add_subparsers(dest="command", required=True)
    p = sub.add_parser("pick")
    p.add_argument("kind", choices=sorted(PAGES))
    p.add_argument("--name", help="text the monitor's list item shows")
    p.add_argument("--title", help="text the window's list item shows")
    sub.add_parser("cancel")
    sub.add_parser("stop")
    args = ap.parse_args()
    if args.command == "pick" and args.kind == "window" and not args.title:
        ap.error("pick window needs --title")

    Atspi.init()
    try:
        if args.command == "pick":
            print(pick(args.kind, args.title if args.kind == "window" else args.name,
                       args.timeout), flush=True)
        elif args.command == "cancel":
            print(cancel(args.timeout), flush=True)
        else:
            print(stop(args.timeout), flush=True)
    except NotFound as e:
        print(f"screen_share: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
