#!/usr/bin/python3
"""The shipped Windows folder's Telvora.exe with the real app.dll, under wine on a private X
display: the window paints its sign-in screen and the tray icon is there.

Usage: program_window_test.py <Windows program folder> <folder for screenshots>
The environment names the wine prefix (WINEPREFIX); the program's support folder in it is
removed first, so the program starts signed out. The browser it asks for is a stand-in that
only records the address."""

import os
import shutil
import sys
import tempfile
import time

# Its helpers are imported from the source tree, which stays clean.
sys.dont_write_bytecode = True
from wine_program import (TITLE, Display, Program, check, colours,  # noqa: E402
                          program_environment, result, support_folders, wait_for)


def main():
    folder, shots = sys.argv[1], sys.argv[2]
    prefix = os.environ["WINEPREFIX"]
    os.makedirs(shots, exist_ok=True)
    for support in support_folders(prefix):
        shutil.rmtree(support, ignore_errors=True)

    scratch = tempfile.mkdtemp(prefix="telvora-wine-window.")
    browser = os.path.join(scratch, "browser")
    opened = os.path.join(scratch, "opened")
    with open(browser, "w") as script:
        script.write('#!/bin/sh\nprintf "%%s\\n" "$1" >>"%s"\n' % opened)
    os.chmod(browser, 0o755)

    display = Display()
    env = program_environment(os.environ["WINEPREFIX"], DISPLAY=display.name, BROWSER=browser)
    program = None
    try:
        program = Program(folder, env, scratch)
        geometry = wait_for(lambda: display.viewable(TITLE), 120)
        check(geometry is not None, "the window comes up")
        if geometry:
            print("     window %dx%d at %d,%d" % geometry, flush=True)
            # The first frames may still be drawing: the screen settles within a few seconds.
            time.sleep(5)
            shot = os.path.join(shots, "sign-in.png")
            display.screenshot(shot, geometry)
            count = colours(shot)
            print("     %s: %d colours" % (shot, count), flush=True)
            check(count > 50, "the window paints its content (text and logo, not a blank)")
            display.screenshot(os.path.join(shots, "screen.png"))
        check(wait_for(lambda: "Wine System Tray" in display.tree() or None, 30) is not None,
              "the tray icon is there (wine's system tray)")
        check(program.running(), "the program keeps running")
    finally:
        if program:
            program.stop()
        display.close()
        shutil.rmtree(scratch, ignore_errors=True)
    return result()


if __name__ == "__main__":
    sys.exit(main())
