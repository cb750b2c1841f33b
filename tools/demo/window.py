#!/usr/bin/python3
"""Reads a running program's window the way a screen reader does, over the desktop's
accessibility bus (AT-SPI), so the demo can say what the window shows and where a control is.

  window.py texts PID                 every visible text of the program's windows, one a line
  window.py wait PID TEXT [SECONDS]   wait until a visible text contains TEXT (exit 1 on time-out)
  window.py gone PID TEXT [SECONDS]   wait until no visible text contains TEXT
  window.py find PID TEXT [ROLE]      the screen box "x y width height" of the first visible
                                      control whose name is TEXT (or starts with it)
  window.py under PID TEXT            the texts that follow the first one equal to TEXT, in
                                      reading order, until the next heading or group

Run with Debian's Python: it needs python3-gi and gir1.2-atspi-2.0.
"""
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

SKIP_ROLES = {"scroll bar", "filler", "panel", "page tab list", "scroll pane", "viewport"}
# Controls that count even without a text of their own (a picker with nothing chosen).
CONTROL_ROLES = {"combo box", "push button", "check box", "toggle button", "menu item", "list item"}


def applications(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                yield app
        except gi.repository.GLib.Error:
            continue


def showing(node):
    try:
        states = node.get_state_set()
        return states.contains(Atspi.StateType.SHOWING) and states.contains(
            Atspi.StateType.VISIBLE)
    except gi.repository.GLib.Error:
        return False


def text_of(node):
    name = node.get_name() or ""
    if name:
        return name
    try:
        return node.get_text(0, node.get_character_count()) or ""
    except Exception:  # not a text: its interface is missing, whatever the binding raises
        return ""


def visible(pid):
    """(role, text, node) of every showing control with a text, in reading order."""
    out = []

    def walk(node, depth):
        if node is None or depth > 40:
            return
        try:
            role = node.get_role_name()
            count = node.get_child_count()
        except gi.repository.GLib.Error:
            return
        if role not in ("application", "frame", "window", "dialog") and not showing(node):
            return
        text = text_of(node).strip()
        if (text or role in CONTROL_ROLES) and role not in SKIP_ROLES and role not in (
                "application", "frame", "window"):
            out.append((role, text, node))
        for i in range(count):
            walk(node.get_child_at_index(i), depth + 1)

    for app in applications(pid):
        walk(app, 0)
    return out


def box(node):
    extents = node.get_extents(Atspi.CoordType.SCREEN)
    return extents.x, extents.y, extents.width, extents.height


def wait_for(pid, text, seconds, present):
    deadline = time.monotonic() + seconds
    while True:
        found = any(text in t for _, t, _ in visible(pid))
        if found == present:
            return 0
        if time.monotonic() >= deadline:
            return 1
        time.sleep(0.2)


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    command, pid = argv[1], int(argv[2])
    if command == "texts":
        for role, text, _ in visible(pid):
            print(f"{role}\t{text}")
        return 0
    if command in ("wait", "gone"):
        seconds = float(argv[4]) if len(argv) > 4 else 20
        return wait_for(pid, argv[3], seconds, command == "wait")
    if command == "find":
        role = argv[4] if len(argv) > 4 else None
        for r, text, node in visible(pid):
            if (text == argv[3] or text.startswith(argv[3])) and (role is None or r == role):
                print("%d %d %d %d" % box(node))
                return 0
        return 1
    if command == "under":
        items = visible(pid)
        for index, (_, text, _) in enumerate(items):
            if text == argv[3]:
                for role, following, _ in items[index + 1:]:
                    if role in ("heading", "grouping", "section"):
                        break
                    print(following)
                return 0
        return 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
