"""What the tests of the whole Windows program under wine share: a private X display, checks
that print a line each, waits, and the wine prefix's folders."""

import json
import os
import re
import shutil
import subprocess
import sys
import time

# The shared helpers are imported from the source tree, which stays clean.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from private_display import PrivateDisplay  # noqa: E402

WINE = "/usr/lib/wine/wine64"
TITLE = "Telvora Connect"

failures = 0


def check(ok, what):
    global failures
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures += 1


def wait_for(condition, limit):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.25)
    return None


class Display(PrivateDisplay):
    """The program's private display, with what the tests ask of it."""

    def tree(self):
        return subprocess.run(["xwininfo", "-display", self.name, "-root", "-tree"],
                              capture_output=True, text=True).stdout

    def viewable(self, title):
        """The geometry (width, height, x, y) of a viewable window with this title, or None."""
        for line in self.tree().splitlines():
            if '"%s"' % title in line:
                geometry = self.geometry(line.split()[0])
                if geometry:
                    return geometry
        return None

    def geometry(self, window):
        """(width, height, x, y) of the window with this id when it is viewable, else None."""
        info = subprocess.run(["xwininfo", "-display", self.name, "-id", window],
                              capture_output=True, text=True).stdout
        if "Map State: IsViewable" not in info:
            return None
        values = dict(re.findall(r"^\s+(Absolute upper-left [XY]|Width|Height):\s+(-?\d+)",
                                 info, re.M))
        return (int(values["Width"]), int(values["Height"]),
                int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]))

    def screenshot(self, path, geometry=None):
        subprocess.run(["import", "-display", self.name, "-window", "root", path], check=True)
        if geometry:
            width, height, x, y = geometry
            subprocess.run(["convert", path, "-crop", "%dx%d+%d+%d" % (width, height, x, y),
                            "+repage", path], check=True)


def colours(path):
    return int(subprocess.run(["identify", "-format", "%k", path], capture_output=True,
                              text=True, check=True).stdout)


def user_folders(prefix):
    """The profile folders of the prefix's users (normally one)."""
    users = os.path.join(prefix, "drive_c", "users")
    if not os.path.isdir(users):
        return []
    return [os.path.join(users, user) for user in os.listdir(users)
            if user != "Public" and os.path.isdir(os.path.join(users, user))]


def support_folders(prefix):
    """Where the program keeps its files: the roaming application data, then company and
    product name."""
    return [os.path.join(user, "AppData", "Roaming", "Telvora") for user in user_folders(prefix)]


def expanded(env, text):
    """A Windows text with the prefix's environment variables (%APPDATA%) put in."""
    return subprocess.run([WINE, "cmd.exe", "/c", "echo " + text], env=env, capture_output=True,
                          text=True, check=True).stdout.strip()


def roaming_folder(env):
    """The user's roaming application data folder in the prefix, as a Linux path."""
    return linux_path(env, expanded(env, "%APPDATA%"))


def linux_path(env, windows):
    return subprocess.run([WINE, "winepath.exe", "-u", windows], env=env, capture_output=True,
                          text=True, check=True).stdout.strip()


def windows_path(env, path):
    return subprocess.run([WINE, "winepath.exe", "-w", path], env=env, capture_output=True,
                          text=True, check=True).stdout.strip()


def desktop_browser(scratch, browser):
    """The desktop's way of opening web addresses, which wine's browser hands them to, leads to
    the given browser: its menu entry is the default for web addresses in a private desktop
    configuration, as the Linux demo sets it up. The environment values that name it."""
    data, config = os.path.join(scratch, "data"), os.path.join(scratch, "config")
    os.makedirs(os.path.join(data, "applications"))
    os.makedirs(config)
    with open(os.path.join(data, "applications", "telvora-demo-browser.desktop"), "w") as entry:
        entry.write("[Desktop Entry]\nType=Application\nName=Demo browser\nExec=%s %%u\n"
                    "MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n"
                    % browser)
    with open(os.path.join(config, "mimeapps.list"), "w") as defaults:
        defaults.write("[Default Applications]\n"
                       "x-scheme-handler/http=telvora-demo-browser.desktop\n"
                       "x-scheme-handler/https=telvora-demo-browser.desktop\n")
    return {"XDG_DATA_HOME": data, "XDG_CONFIG_HOME": config, "BROWSER": browser}


def ledger_entries(ledger):
    """Every fax the ledger knows, of every owner; none while it cannot be read."""
    try:
        with open(ledger) as file:
            owners = json.load(file)["owners"].values()
    except (OSError, ValueError, KeyError):
        return {}
    return {key: entry for owner in owners for key, entry in owner["entries"].items()}


def stop_all(program, stop_printer, cloud, display, scratch):
    """Ends what a test of the whole program started: the program, the private printer service
    (the command that stops it), the cloud simulator, the display and the scratch folder."""
    if program:
        program.stop()
    subprocess.run(stop_printer)
    cloud.terminate()
    cloud.wait(10)
    display.close()
    shutil.rmtree(scratch, ignore_errors=True)


def result():
    print("%d failed" % failures, flush=True)
    return 1 if failures else 0


# Faces a Windows user has beside the text faces: one with the symbols the program's status
# shows (a check mark), which Windows has in its emoji face.
SYMBOL_FONTS = ["/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf"]


def program_environment(prefix, **values):
    """The environment of the program under wine: wine sees only the prefix's own fonts, as a
    Windows computer has them. The host's fonts are left out: Qt's font engine for Windows reads
    the host's colour emoji face through wine and crashes."""
    config = os.path.join(prefix, "telvora-fonts.conf")
    if not os.path.exists(config):
        os.makedirs(prefix, exist_ok=True)
        with open(config, "w") as out:
            out.write('<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "fonts.dtd">\n'
                      "<fontconfig><cachedir>%s</cachedir></fontconfig>\n"
                      % os.path.join(prefix, "telvora-fontconfig-cache"))
    return dict(os.environ, WINEPREFIX=prefix, FONTCONFIG_FILE=config, **values)


def prepare_prefix(env):
    """Sets the prefix up once, with wine's own fonts where Windows keeps its fonts (Debian's wine
    leaves a new prefix without them, and the window's text then falls back to a serif face) and
    without the crash dialog."""
    prefix = env["WINEPREFIX"]
    fonts = os.path.join(prefix, "drive_c", "windows", "Fonts")
    # The prefix may have been made by a test that runs a program under wine directly.
    marker = os.path.join(prefix, "telvora-prepared")
    if not os.path.exists(marker):
        if not os.path.isdir(fonts):
            subprocess.run([WINE, "wineboot", "--init"], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            subprocess.run(["/usr/lib/wine/wineserver", "-w"], env=env)
        # A crash then goes to wine's debugger on standard error instead of a dialog that
        # nobody closes.
        subprocess.run([WINE, "reg", "add", r"HKCU\Software\Wine\WineDbg", "/v",
                        "ShowCrashDialog", "/t", "REG_DWORD", "/d", "0", "/f"], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["/usr/lib/wine/wineserver", "-w"], env=env)
        open(marker, "w").close()
    os.makedirs(fonts, exist_ok=True)
    faces = [os.path.join("/usr/share/wine/fonts", name)
             for name in os.listdir("/usr/share/wine/fonts") if name.endswith(".ttf")]
    for face in faces + [face for face in SYMBOL_FONTS if os.path.exists(face)]:
        if not os.path.exists(os.path.join(fonts, os.path.basename(face))):
            shutil.copy(face, fonts)


class Program:
    """Telvora.exe of a Windows folder, started under wine; stopped with the prefix's wine
    server, which ends every process of this prefix (the program and wine's own helpers)."""

    def __init__(self, folder, env, cwd, output=None):
        self.env = env
        prepare_prefix(env)
        self.process = subprocess.Popen([WINE, os.path.join(folder, "Telvora.exe")], env=env,
                                        cwd=cwd, stdout=output, stderr=output)

    def running(self):
        return self.process.poll() is None

    def stop(self):
        subprocess.run(["/usr/lib/wine/wineserver", "-k"], env=self.env)
        try:
            self.process.wait(30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(10)
