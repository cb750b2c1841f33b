#!/usr/bin/python3
"""The demo's walk with the Windows program: its MSI installed into a fresh wine prefix of the
demo's own, on a private display with a panel that hosts tray icons, against the cloud simulator
and a private printer service that wine's spooler prints to. Sign-in through the desktop's
browser, the printer picked with the mouse, three faxes printed once each and compared with the
stamped pages, quit from the tray menu, a fourth fax while stopped that prints once after the
restart. The account, screenshots and printed faxes land in the output folder.

  windows_demo.py --msi FILE --cloud PROGRAM --stamp PROGRAM --service http://127.0.0.1:PORT
                  --out DIR [--build-time SECONDS] [--keep]

The window is read with OCR on screenshots (screen_text.py): under wine the program's UI
Automation tree gives no control's box. Exit code 0 only when every fax printed exactly once."""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "windows", "app"))
from printed_pages import (match_printed, matches_stamped, pdf_pages,  # noqa: E402
                           printed_jobs, stamped_faxes)
from screen_text import find  # noqa: E402
from wine_program import (TITLE, WINE, Display, Program, desktop_browser,  # noqa: E402
                          expanded, linux_path, prepare_prefix, program_environment,
                          roaming_folder, wait_for, windows_path)

FIXTURE = os.path.join(ROOT, "tests", "fixtures", "test_printer", "test-printer")
WINESERVER = "/usr/lib/wine/wineserver"
QUEUE = "Front_Desk"
JOB_NAME = "Telvora received fax"
FAXES = [("referral-letter", "+15550102233"), ("purchase-order", "+15550180044"),
         ("scanned-note", "+15550174410"), ("delivery-notice", "+15550197788")]
INSTALL_FOLDER = r"%LOCALAPPDATA%\Programs\Telvora Connect"


class Failed(Exception):
    """A step the rest of the walk cannot go on without."""


class Account:
    """What the user reads, also kept in account.txt."""

    def __init__(self, path):
        self.file = open(path, "w")
        self.failures = 0

    def say(self, text=""):
        print(text, flush=True)
        self.file.write(text + "\n")
        self.file.flush()

    def ok(self, text):
        self.say("  ✔ " + text)

    def bad(self, text):
        self.say("  ✘ " + text)
        self.failures += 1

    def detail(self, text):
        self.say("      " + text)


def corner_panel(run):
    """The Linux demo's panel settings (tools/demo/tint2rc), with the panel at the top of the
    screen and the tray icon in the very corner, written into the run folder. Wine 8.0 at times
    leaves a docked icon's window where it was made, the screen's top-left corner, instead of
    moving it into the panel's slot, and then drops every click on the icon; with the slot in that
    corner both places agree, so the icon always takes clicks."""
    corner = {"panel_position": "top left horizontal", "panel_size": "100% 24",
              "panel_padding": "0 0 0", "systray_padding": "0 0 0"}
    lines = []
    with open(os.path.join(HERE, "tint2rc")) as settings:
        for line in settings:
            key = line.split("=")[0].strip()
            lines.append("%s = %s\n" % (key, corner[key]) if key in corner else line)
    path = os.path.join(run, "tint2rc")
    with open(path, "w") as out:
        out.writelines(lines)
    return path


class World:
    """The run's private processes, each recorded as tools/demo/stop expects, so that stopping
    finds them (and what they spawned, by the marker in their environment)."""

    def __init__(self, run, logs):
        self.run, self.logs = run, logs
        self.env = dict(os.environ, TELVORA_DEMO_RUN=run)

    def record(self, name, pid):
        with open("/proc/%d/stat" % pid) as stat:
            started = stat.read().rsplit(")", 1)[1].split()[19]
        with open(os.path.join(self.run, "pids"), "a") as pids:
            pids.write("%s %d %s\n" % (name, pid, started))

    def spawn(self, name, command, env=None):
        log = open(os.path.join(self.logs, name + ".log"), "w")
        process = subprocess.Popen(command, env=env or self.env, stdin=subprocess.DEVNULL,
                                   stdout=log, stderr=subprocess.STDOUT)
        self.record(name, process.pid)
        return process


class Screen:
    """The private display as the walk uses it: screenshots, OCR, the mouse."""

    def __init__(self, display, env, shots, account):
        self.display, self.env, self.shots, self.account = display, env, shots, account

    def x(self, *command, **options):
        return subprocess.run(command, env=self.env, capture_output=True, text=True, **options)

    def window(self):
        """The program's window (width, height, x, y), or None."""
        return self.display.viewable(TITLE)

    def grab(self, path, geometry=None):
        self.display.screenshot(path, geometry)
        return path

    def texts_at(self, region, text):
        picture = self.grab(os.path.join(self.shots, ".screen.png"))
        try:
            return find(picture, text, region)
        finally:
            os.remove(picture)

    def find_in_window(self, text):
        geometry = self.window()
        if geometry is None:
            return []
        width, height, x, y = geometry
        return self.texts_at((x, y, width, height), text)

    def shows(self, text, seconds):
        """Waits until the window shows the text."""
        return wait_for(lambda: self.find_in_window(text), seconds) is not None

    def shot(self, name):
        geometry = self.window()
        path = os.path.join(self.shots, name + ".png")
        if geometry is None:
            self.account.bad("no screenshot of the window (%s)" % name)
            return
        time.sleep(1)  # the last frame may still be drawing
        self.grab(path, geometry)
        self.account.detail("screenshot: " + path)

    def click(self, x, y, button=1):
        # Wine's tray icon takes a click only after the pointer has rested on it, and a press
        # and release held apart, as a hand makes them.
        self.x("xdotool", "mousemove", "--sync", str(x), str(y))
        time.sleep(0.4)
        self.x("xdotool", "mousedown", str(button))
        time.sleep(0.15)
        self.x("xdotool", "mouseup", str(button))

    def click_box(self, box, button=1):
        x, y, width, height = box
        self.click(x + width // 2, y + height // 2, button)

    def scroll_down(self):
        geometry = self.window()
        if geometry:
            width, height, x, y = geometry
            self.x("xdotool", "mousemove", "--sync", str(x + width // 2), str(y + height // 2),
                   "click", "--repeat", "10", "--delay", "30", "5")
            time.sleep(0.5)

    def top_windows(self):
        """The ids of the windows right under the root."""
        tree = self.x("xwininfo", "-root", "-children").stdout
        return set(re.findall(r"^\s+(0x[0-9a-f]+)", tree, re.M))

    def geometry(self, window):
        return self.display.geometry(window)

    def new_popup(self, before, seconds=5):
        """A viewable window that has come up since `before`, larger than an icon:
        (id, (width, height, x, y))."""
        def popup():
            for window in self.top_windows() - before:
                geometry = self.geometry(window)
                if geometry and geometry[0] > 40 and geometry[1] > 16:
                    return window, geometry
            return None
        return wait_for(popup, seconds)

    def tray_icon(self):
        """The middle of the icon that the panel has taken in, or None: a small viewable window
        that carries XEmbed's property."""
        tree = self.x("xwininfo", "-root", "-tree").stdout
        for window in re.findall(r"^\s+(0x[0-9a-f]+)", tree, re.M):
            if "_XEMBED_INFO(_XEMBED_INFO) = " not in self.x("xprop", "-id", window,
                                                             "_XEMBED_INFO").stdout:
                continue
            geometry = self.geometry(window)
            if geometry and geometry[0] <= 64 and geometry[1] <= 64:
                width, height, x, y = geometry
                return x + width // 2, y + height // 2
        return None


class Walk:
    def __init__(self, options):
        self.options = options
        self.out = options.out
        self.service = options.service
        self.port = re.match(r"http://127\.0\.0\.1:(\d+)$", options.service).group(1)
        for name in ("screens", "printed", "logs"):
            shutil.rmtree(os.path.join(self.out, name), ignore_errors=True)
            os.makedirs(os.path.join(self.out, name))
        self.logs = os.path.join(self.out, "logs")
        self.account = Account(os.path.join(self.out, "account.txt"))
        # tools/demo/stop accepts only its own kind of run folder.
        self.run = tempfile.mkdtemp(prefix="telvora-demo.", dir="/tmp")
        self.world = World(self.run, self.logs)
        self.program = None
        self.runs = 0
        self.printers = None
        self.display = None
        self.env = None
        self.browser_dir = os.path.join(self.run, "browser")

    # -----------------------------------------------------------------------------------------
    def setup(self):
        say, ok = self.account.say, self.account.ok
        say("Telvora Connect — demo, the Windows program under wine")
        ok("Windows program and its MSI built for the service address %s (%s s)"
           % (self.service, self.options.build_time))
        say("")
        say("Setting up (run directory %s)" % self.run)

        self.display = Display()
        self.world.record("xvfb", self.display.server.pid)
        env = dict(self.world.env, DISPLAY=self.display.name)
        # The panel waits for a window manager's desktop count; there is no window manager here.
        for name in ("_NET_NUMBER_OF_DESKTOPS", "_NET_CURRENT_DESKTOP"):
            subprocess.run(["xprop", "-root", "-f", name, "32c", "-set", name,
                            "1" if name == "_NET_NUMBER_OF_DESKTOPS" else "0"], env=env,
                           check=True)
        self.world.spawn("panel", ["tint2", "-c", corner_panel(self.run)], env)
        panel = wait_for(lambda: subprocess.run(["xdotool", "search", "--class", "tint2"], env=env,
                                                capture_output=True).returncode == 0, 60)
        if not panel:
            raise Failed("the panel did not start")
        ok("private display %s with a panel that hosts tray icons" % self.display.name)

        self.printers = subprocess.run([FIXTURE, "start"], capture_output=True, text=True,
                                       check=True).stdout.strip()
        with open(os.path.join(self.run, "printer"), "w") as printer:
            printer.write(self.printers)
        with open(os.path.join(self.logs, "printer.log"), "w") as log:
            subprocess.run([FIXTURE, "add", self.printers, "Office", "--info", "Office",
                            "--default"], stdout=log, stderr=log, check=True)
            subprocess.run([FIXTURE, "add", self.printers, QUEUE, "--info", "Front desk"],
                           stdout=log, stderr=log, check=True)
        socket = subprocess.run([FIXTURE, "socket", self.printers], capture_output=True,
                                text=True, check=True).stdout.strip()
        self.printed_dir = os.path.join(self.printers, "out", QUEUE)
        ok("private printer service with two printers, \"Office\" (default) and \"%s\"" % QUEUE)

        shutil.copy(self.options.cloud, os.path.join(self.run, "telvora-cloud"))
        self.world.spawn("cloud", [os.path.join(self.run, "telvora-cloud"), self.port])
        cloud_log = os.path.join(self.logs, "cloud.log")
        if not wait_for(lambda: self.port in open(cloud_log).read().split(), 10):
            raise Failed("the cloud simulator did not start on port " + self.port)
        ok("cloud simulator on " + self.service)

        prefix = os.path.join(self.run, "wineprefix")
        inherited = {key: value for key, value in self.world.env.items()
                     if key not in ("WINEPREFIX", "FONTCONFIG_FILE")}
        self.env = program_environment(
            prefix, **dict(inherited, DISPLAY=self.display.name, CUPS_SERVER=socket,
                           WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
                           TELVORA_DEMO_BROWSER_DIR=self.browser_dir,
                           **desktop_browser(os.path.join(self.run, "desktop"),
                                             os.path.join(HERE, "browser"))))
        self.screen = Screen(self.display, self.env, os.path.join(self.out, "screens"),
                             self.account)
        started = time.monotonic()
        prepare_prefix(self.env)
        ok("a fresh wine prefix of the demo's own, %s (%.0f s)"
           % (prefix, time.monotonic() - started))

        msi = self.options.msi
        windows_msi = windows_path(self.env, msi)
        with open(os.path.join(self.logs, "msiexec.log"), "w") as log:
            installed = subprocess.run([WINE, "msiexec", "/i", windows_msi, "/qn"], env=self.env,
                                       stdout=log, stderr=log).returncode
        subprocess.run([WINESERVER, "-w"], env=self.env)
        folder_text = expanded(self.env, INSTALL_FOLDER)
        self.folder = linux_path(self.env, folder_text)
        if installed != 0 or not os.path.isfile(os.path.join(self.folder, "Telvora.exe")):
            raise Failed("msiexec /i %s /qn did not install the program (exit code %d)"
                         % (os.path.basename(msi), installed))
        ok("installed with msiexec /i %s /qn into %s" % (os.path.basename(msi), folder_text))
        self.support = os.path.join(roaming_folder(self.env), "Telvora", "Telvora")

    # -----------------------------------------------------------------------------------------
    def start_program(self):
        self.runs += 1
        log = open(os.path.join(self.logs, "telvora-%d.log" % self.runs), "w")
        self.program = Program(self.folder, self.env, self.run, output=log)
        self.world.record("telvora", self.program.process.pid)

    def jobs(self):
        return printed_jobs(self.printed_dir)

    def send_fax(self, index):
        name, sender = FAXES[index]
        with open(os.path.join(self.logs, "faxes.log"), "a") as log:
            subprocess.run([os.path.join(HERE, "add-fax"), self.service,
                            os.path.join(HERE, "faxes", name + ".pdf"), sender], stdout=log,
                           stderr=log, check=True)

    def walk(self):
        say, ok, bad, detail = (self.account.say, self.account.ok, self.account.bad,
                                self.account.detail)
        screen = self.screen
        say("")
        say("The main job")
        started = time.monotonic()
        os.makedirs(self.browser_dir, exist_ok=True)
        # The browser holds the first visit until the sign-in screen has been seen.
        hold = os.path.join(self.browser_dir, "hold")
        open(hold, "w").close()
        self.start_program()
        if wait_for(screen.window, 120) is None:
            raise Failed("the program's window did not appear")
        ok("program started from the install folder; its window is on the screen (%.0f s)"
           % (time.monotonic() - started))
        visit = os.path.join(self.browser_dir, "visit-1.url")
        if wait_for(lambda: os.path.exists(visit) and os.path.getsize(visit) > 0, 60) is None:
            os.remove(hold)
            raise Failed("the program did not open the browser for sign-in")
        if screen.shows("Continue in your browser", 30):
            ok("sign-in screen: \"Continue in your browser…\"; wine handed the sign-in address "
               "to the desktop's browser")
            detail(open(visit).read().strip()[:100] + "…")
        else:
            bad("the sign-in screen did not say \"Continue in your browser…\"")
        screen.shot("1-sign-in")
        os.remove(hold)

        status = os.path.join(self.browser_dir, "visit-1.status")
        if wait_for(lambda: os.path.exists(status), 90) is None:
            raise Failed("the browser did not finish")
        page = open(os.path.join(self.browser_dir, "visit-1.html")).read()
        if "You're signed in" not in page:
            raise Failed("the browser did not reach the program's \"You're signed in\" page")
        ok("Chromium followed the sign-in server back to the program, whose page said:")
        heading = re.search(r"<h2>(.*?)</h2>", page)
        detail("\"%s\"" % (heading.group(1) if heading else "You're signed in"))
        if not screen.shows("Choose a printer", 60):
            raise Failed("the home window did not appear after sign-in")
        ok("home window, signed in: \"Choose a printer\"")
        screen.shot("2-home-signed-in")

        self.pick_printer()
        ledger = os.path.join(self.support, "print-cache-prod.json")
        if screen.shows("Last checked", 60) and os.path.exists(ledger):
            ok("first check of the inbox done; the status reads \"Last checked …\"")
        else:
            bad("the program did not check the inbox after the printer was chosen")
        screen.shot("3-printer-chosen")

        arrived = time.monotonic()
        for index in range(3):
            self.send_fax(index)
        ok("three faxes arrived in the inbox: %s" % ", ".join(name for name, _ in FAXES[:3]))
        if wait_for(lambda: len(self.jobs()) >= 3, 300):
            time.sleep(5)  # a late duplicate would show up now
            ok("printed %d jobs on \"%s\" through wine's spooler, %.0f s after the faxes arrived"
               % (len(self.jobs()), QUEUE, time.monotonic() - arrived))
        else:
            bad("only %d of 3 faxes were printed within 300 s" % len(self.jobs()))
        screen.scroll_down()
        screen.shot("4-printed")

        self.quit_from_tray()
        self.send_fax(3)
        ok("a fourth fax (%s) arrived while the program was stopped" % FAXES[3][0])
        restarted = time.monotonic()
        self.start_program()
        if wait_for(screen.window, 120) is None:
            raise Failed("the program's window did not appear after the restart")
        if wait_for(lambda: len(self.jobs()) >= 4, 240):
            time.sleep(10)
            ok("restarted, still signed in; the fourth fax printed %.0f s after the start"
               % (time.monotonic() - restarted))
        else:
            bad("after the restart the fourth fax was not printed (jobs: %d)" % len(self.jobs()))
        screen.scroll_down()
        screen.shot("6-after-restart")
        self.last = time.monotonic()

    def pick_printer(self):
        """Opens the printer list with the mouse and clicks the queue in it. The list opens only
        from the picker, so each place that reads "Choose a printer" is tried in turn."""
        ok, screen = self.account.ok, self.screen
        settings = os.path.join(self.support, "settings.json")
        for box in screen.find_in_window("Choose a printer"):
            before = screen.top_windows()
            screen.click_box(box)
            popup = screen.new_popup(before)
            if popup is None:
                continue
            width, height, x, y = popup[1]
            time.sleep(0.5)
            entries = screen.texts_at((x, y, width, height), QUEUE)
            if not entries:
                screen.click(x - 20, y - 20)  # closes the list
                continue
            picture = os.path.join(self.out, "screens", "3-printer-list.png")
            top = min(y, box[1]) - 10
            window = screen.window()
            screen.grab(picture, (window[0], y + height - top + 10, window[2], top))
            screen.click_box(entries[0])
            chosen = wait_for(lambda: QUEUE in _read(settings), 20)
            if chosen:
                ok("picked \"%s\" in the window's printer list with the mouse; settings.json "
                   "names it" % QUEUE)
                self.account.detail("screenshot: " + picture)
                return
        raise Failed("the printer could not be picked in the window")

    def quit_from_tray(self):
        """Right click on the icon, then "Quit Telvora Connect" in its menu. A change in the kind
        of the menu's rows (not only in their texts) closes an open menu, so the menu is pictured
        at once and the item clicked only while that menu is still up; else it is opened anew."""
        ok, bad, screen = self.account.ok, self.account.bad, self.screen
        icon = wait_for(screen.tray_icon, 15)
        quit_by_menu = opened = False
        if icon is None:
            bad("no tray icon in the panel")
        for attempt in range(5 if icon else 0):
            before = screen.top_windows()
            # The pointer comes onto the icon from beside it each time: wine's icon takes a
            # click only after the pointer has moved onto it.
            screen.x("xdotool", "mousemove", "--sync", str(icon[0] + 80), str(icon[1]))
            time.sleep(0.3)
            screen.click(icon[0], icon[1], 3)
            menu = screen.new_popup(before, 10)
            if menu is None:
                screen.grab(os.path.join(self.logs, "tray-menu-missing-%d.png" % (attempt + 1)))
                continue
            window, (width, height, x, y) = menu
            time.sleep(0.3)  # its first frame
            picture = screen.grab(os.path.join(self.run, "tray.png"))
            items = find(picture, "Quit Telvora Connect", (x, y, width, height))
            if not opened:
                opened = True
                left, top = max(0, min(x, icon[0] - 20)), max(0, min(y, icon[1] - 20) - 10)
                right = max(x + width, icon[0] + 20) + 10
                bottom = min(800, max(y + height, icon[1] + 20) + 10)
                shot = os.path.join(self.out, "screens", "5-tray-menu.png")
                subprocess.run(["convert", picture, "-crop", "%dx%d+%d+%d" % (
                    right - left, bottom - top, left, top), "+repage", shot], check=True)
                ok("tray icon in the panel; a right click opens its menu")
                self.account.detail("screenshot: " + shot)
            if items and screen.geometry(window) == (width, height, x, y):
                screen.click_box(items[0])
                quit_by_menu = True
                break
        if icon and not opened:
            bad("the tray icon's menu did not open")
        elif opened and not quit_by_menu:
            bad("\"Quit Telvora Connect\" could not be clicked in the tray menu")
        process = self.program.process
        if quit_by_menu:
            try:
                code = process.wait(30)
                ok("\"Quit Telvora Connect\" in the tray menu ended the program (exit code %d)"
                   % code)
            except subprocess.TimeoutExpired:
                bad("the program was still running 30 s after \"Quit Telvora Connect\"")
        if process.poll() is None:
            self.program.stop()
            self.account.say("  – stopped the program with the prefix's wine server")
        # Wine's own helpers of the prefix end with it, as when a Windows user logs off.
        subprocess.run([WINESERVER, "-w"], env=self.env, timeout=60)

    # -----------------------------------------------------------------------------------------
    def check_printed(self):
        say, ok, bad, detail = (self.account.say, self.account.ok, self.account.bad,
                                self.account.detail)
        printed = os.path.join(self.out, "printed")
        say("")
        say("Printed faxes (the printer's files, copied to %s)" % printed)
        faxes = [(name, sender, os.path.join(HERE, "faxes", name + ".pdf"))
                 for name, sender in FAXES]
        work = os.path.join(self.run, "compare")
        os.makedirs(work, exist_ok=True)
        stamped = stamped_faxes(self.options.stamp,
                                os.path.join(self.support, "print-cache-prod.json"), faxes, work)
        for name, sender, _ in faxes:
            if name not in stamped:
                bad("the program's ledger does not record the fax from " + sender)
        seen = {}
        for job in self.jobs():
            number = re.search(r"job-(\d+)", job).group(1)
            as_pdf = os.path.join(work, "job-%s.pdf" % number)
            subprocess.run(["ps2pdf", job, as_pdf], check=True)
            match = match_printed(as_pdf, stamped, os.path.join(work, "pages-" + number))
            copy = os.path.join(printed, "job-%s-%s.pdf" % (number, match.name or "unknown"))
            shutil.copy(as_pdf, copy)
            with open(job[:-4] + ".title") as title:
                named = title.read() == JOB_NAME
            if match.name is None:
                bad("%s: the page count of none of the faxes" % copy)
                continue
            seen[match.name] = seen.get(match.name, 0) + 1
            if matches_stamped(match) and named:
                ok(copy)
            else:
                bad("%s: not as stamped or not named \"%s\"" % (copy, JOB_NAME))
            detail("%d page(s) as the stamper makes them, footer included (differences: pages "
                   "%.3f, footer %.3f; another fax of as many pages %s)"
                   % (pdf_pages(as_pdf), match.page, match.foot,
                      "none" if match.other is None else "%.3f" % match.other))
        for name, _ in FAXES:
            count = seen.get(name, 0)
            if count == 0:
                bad("%s was never printed" % name)
            elif count > 1:
                bad("%s was printed %d times" % (name, count))

    def stop(self):
        """Ends everything the run started, unless it is to be kept and went well."""
        for name in os.listdir(self.browser_dir) if os.path.isdir(self.browser_dir) else []:
            if re.fullmatch(r"visit-\d+\.(url|html|log)", name):
                shutil.copy(os.path.join(self.browser_dir, name), self.logs)
        if self.options.keep and self.account.failures == 0:
            return
        if self.env:
            subprocess.run([WINESERVER, "-k"], env=self.env)
        subprocess.run([os.path.join(HERE, "stop"), self.run])


    def left_running(self):
        """What of this run is still there: its processes (those that carry its marker and the
        display's server) and its run directory."""
        left = [self.run] if os.path.exists(self.run) else []
        marker = ("TELVORA_DEMO_RUN=" + self.run).encode()
        # The display's server is this process's child: once ended, it is gone only when reaped.
        server = None
        if self.display and self.display.server.poll() is None:
            server = self.display.server.pid
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/environ" % entry, "rb") as environ:
                    marked = marker in environ.read().split(b"\0")
                with open("/proc/%s/cmdline" % entry, "rb") as cmdline:
                    command = cmdline.read().replace(b"\0", b" ").decode(errors="replace")
            except OSError:
                continue
            if marked or int(entry) == server:
                left.append("process %s (%s)" % (entry, command.strip()[:80]))
        return left


def _read(path):
    try:
        with open(path) as file:
            return file.read()
    except OSError:
        return ""


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--msi", required=True)
    parser.add_argument("--cloud", required=True)
    parser.add_argument("--stamp", required=True)
    parser.add_argument("--service", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--build-time", default="0")
    parser.add_argument("--keep", action="store_true")
    options = parser.parse_args()
    options.out = os.path.abspath(options.out)
    os.makedirs(options.out, exist_ok=True)

    started = time.monotonic()
    walk = Walk(options)
    account = walk.account
    try:
        walk.setup()
        walk.walk()
        walk.check_printed()
        account.say("")
        account.say("Screenshots: " + os.path.join(options.out, "screens"))
        account.say("Timing: everything took %.0f s after the build" % (time.monotonic() - started))
    except Failed as failure:
        account.bad(str(failure))
        if walk.display:
            walk.display.screenshot(os.path.join(options.out, "screens", "failed.png"))
    except (OSError, subprocess.SubprocessError) as failure:
        account.bad("the demo itself failed: %s" % failure)
    finally:
        walk.stop()
    if not options.keep:
        left = walk.left_running()
        if left:
            account.bad("still running after the demo: " + "; ".join(left))
    if account.failures:
        account.say("")
        account.say("✘ %d step(s) failed; logs in %s" % (account.failures, walk.logs))
        return 1
    account.say("")
    account.say("✔ every fax was printed exactly once, stamped")
    if options.keep:
        account.say("")
        account.say("Left running for you (display %s)." % walk.display.name)
        account.say("  Add a fax:  %s %s [file.pdf] [+15551234567]"
                    % (os.path.join(HERE, "add-fax"), options.service))
        account.say("  Printed:    " + walk.printed_dir)
        account.say("  Stop all:   WINEPREFIX=%s %s -k; %s %s"
                    % (walk.env["WINEPREFIX"], WINESERVER, os.path.join(HERE, "stop"), walk.run))
    return 0


if __name__ == "__main__":
    sys.exit(main())
