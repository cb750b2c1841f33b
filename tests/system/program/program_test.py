#!/usr/bin/python3
"""The installed program, started for real on a private X display (Xvfb): one instance per user,
also when many starts come at once or no runtime folder is given, starting hidden, the close box,
quitting (also while the printing service hangs), a missing library and a killed first
instance.

Usage: program_test.py <installed bin/telvora> <store_session helper> <service address>
       [unittest arguments]
Runs inside with_keyring.sh, so the program has a session bus and a keyring of its own."""

import ctypes
import ctypes.util
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

# The shared helpers are imported from the source tree, which stays clean.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from private_display import PrivateDisplay  # noqa: E402

PROGRAM = None
STORE_SESSION = None
SERVICE = None
TITLE = "Telvora Connect"


def wait_for(condition, limit=30.0, what="condition"):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


class Display(PrivateDisplay):
    """The program's private display, with what the tests ask of it."""

    def window(self):
        """The program's window id, or None while it has none."""
        tree = subprocess.run(["xwininfo", "-display", self.name, "-root", "-tree"],
                              capture_output=True, text=True).stdout
        for line in tree.splitlines():
            if '"%s"' % TITLE in line and "800x600" in line:
                return line.split()[0]
        return None

    def visible(self):
        window = self.window()
        if not window:
            return False
        info = subprocess.run(["xwininfo", "-display", self.name, "-id", window],
                              capture_output=True, text=True).stdout
        return "Map State: IsViewable" in info

    def click_close_box(self):
        """What a window manager sends when the close box is clicked: WM_DELETE_WINDOW."""
        x11 = ctypes.CDLL(ctypes.util.find_library("X11"))

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                        ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                        ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

        class Event(ctypes.Union):
            _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                   ctypes.POINTER(Event)]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        display = x11.XOpenDisplay(self.name.encode())
        window = int(self.window(), 16)
        event = Event()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
        x11.XFlush(display)
        x11.XCloseDisplay(display)


class SilentService:
    """A printing service that takes every connection and never answers."""

    def __init__(self):
        self.folder = tempfile.mkdtemp()
        self.path = os.path.join(self.folder, "cups.sock")
        self.server = socket.socket(socket.AF_UNIX)
        self.server.bind(self.path)
        self.server.listen(16)
        self.held = []
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while True:
            try:
                self.held.append(self.server.accept()[0])
            except OSError:
                return

    def close(self):
        self.server.shutdown(socket.SHUT_RDWR)
        self.server.close()
        for connection in self.held:
            connection.close()
        shutil.rmtree(self.folder)


class ProgramTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The stored session is made up: a service that answers on the build's address would
        # refuse it, and the program would rightly show its window to sign in again.
        address = urllib.parse.urlsplit(SERVICE)
        if address.hostname in ("127.0.0.1", "localhost"):
            with socket.socket() as probe:
                if probe.connect_ex((address.hostname, address.port or 80)) == 0:
                    raise unittest.SkipTest("a service answers on %s (scripts/measure-program or "
                                            "the simulator runs); the program would sign out"
                                            % SERVICE)
        cls.display = Display()
        # with_keyring.sh gave this run a home and a runtime folder of its own.
        cls.env = dict(os.environ, DISPLAY=cls.display.name, QT_QPA_PLATFORM="xcb",
                       BROWSER="true")
        cls.env.pop("WAYLAND_DISPLAY", None)
        # Signed in, so that a start in the background has no reason to show the window.
        subprocess.run([STORE_SESSION, "test-access", "test-refresh", "test-client"],
                       env=cls.env, check=True, timeout=30)

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def setUp(self):
        self.started = []

    def tearDown(self):
        self.stop_started()
        wait_for(lambda: not self.display.visible(), what="no window left")

    def stop_started(self):
        for process in self.started:
            if process.poll() is None:
                process.kill()
                process.wait(10)

    def start(self, *arguments, program=None, env=None, stderr=subprocess.PIPE):
        process = subprocess.Popen([program or PROGRAM, *arguments], env=env or self.env,
                                   stdout=subprocess.PIPE, stderr=stderr, text=True)
        self.started.append(process)
        return process

    def run_program(self, *arguments, program=None):
        return subprocess.run([program or PROGRAM, *arguments], env=self.env,
                              capture_output=True, text=True, timeout=30)

    def socket_path(self):
        return os.path.join(self.env["XDG_RUNTIME_DIR"], "io.telvora.desktop.instance")

    def listening(self):
        try:
            with socket.socket(socket.AF_UNIX) as s:
                s.connect(self.socket_path())
            return True
        except OSError:
            return False

    def start_first(self, *arguments):
        first = self.start(*arguments)
        wait_for(self.listening, what="the instance socket")
        if "--background" not in arguments:
            wait_for(self.display.visible, what="the window")
        return first

    def close_window(self):
        """Clicks the close box until the window stays hidden: while the program starts it shows
        its window once more (for the sign-in, or when no tray icon can be put up), and a click
        that came before that is followed by the window again."""
        for _ in range(5):
            self.display.click_close_box()
            wait_for(lambda: not self.display.visible(), what="the window hidden")
            time.sleep(2)
            if not self.display.visible():
                return
        raise AssertionError("the window keeps coming back after the close box")

    def request(self, line):
        with socket.socket(socket.AF_UNIX) as s:
            s.connect(self.socket_path())
            s.sendall(line.encode() + b"\n")
            s.recv(1)

    def test_a_second_start_shows_the_first_ones_window_also_with_background(self):
        first = self.start_first("--background")
        time.sleep(2)
        self.assertFalse(self.display.visible(), "started in the background")
        for arguments in (["--background"], []):
            second = self.run_program(*arguments)
            self.assertEqual(second.returncode, 0, second.stderr)
            wait_for(self.display.visible, what="the first one's window")
            self.close_window()
        self.assertIsNone(first.poll(), "the first one keeps running")

    def test_many_starts_at_the_same_moment_leave_one_instance(self):
        starts = [self.start("--background") for _ in range(8)]
        wait_for(lambda: sum(p.poll() is None for p in starts) <= 1, limit=40,
                 what="all starts but one to hand over")
        time.sleep(1)
        running = [p for p in starts if p.poll() is None]
        self.assertEqual(len(running), 1, "exactly one instance runs")
        for process in starts:
            if process is not running[0]:
                self.assertEqual(process.returncode, 0, process.stderr.read())
        wait_for(self.display.visible, what="the window, shown at the later starts' request")
        self.request("quit")
        self.assertEqual(running[0].wait(30), 0, running[0].stderr.read())

    def test_quit_and_sigterm_end_within_five_seconds_while_the_printing_service_hangs(self):
        for how in ("quit", "SIGTERM"):
            with self.subTest(how):
                service = SilentService()
                try:
                    first = self.start(env=dict(self.env, CUPS_SERVER=service.path))
                    wait_for(self.listening, what="the instance socket")
                    wait_for(lambda: service.held, what="a call into the printing service")
                    time.sleep(0.5)
                    asked = time.monotonic()
                    if how == "quit":
                        self.request("quit")
                    else:
                        first.send_signal(signal.SIGTERM)
                    # The ending instance gives up its socket and lock first: a start now becomes
                    # the next instance instead of handing over to the one that ends.
                    wait_for(lambda: not os.path.exists(self.socket_path()), limit=5,
                             what="the socket given up")
                    again = self.start("--background")
                    wait_for(self.listening, limit=10, what="the next instance's socket")
                    self.assertIsNone(first.poll(), "the next one started while this one ended")
                    self.assertEqual(first.wait(max(0.1, 5 - (time.monotonic() - asked))), 0,
                                     first.stderr.read())
                    self.assertLess(time.monotonic() - asked, 5.0)
                    time.sleep(0.5)
                    self.assertIsNone(again.poll(), "the next start runs as the instance")
                    self.request("quit")
                    self.assertEqual(again.wait(30), 0, again.stderr.read())
                finally:
                    self.stop_started()
                    service.close()

    def test_without_a_runtime_folder_the_socket_lives_in_a_private_folder(self):
        temp = tempfile.mkdtemp()
        try:
            env = dict(self.env, TMPDIR=temp)
            env.pop("XDG_RUNTIME_DIR")
            folder = os.path.join(temp, "io.telvora.desktop-%d" % os.geteuid())
            first = self.start(env=env)
            wait_for(lambda: os.path.exists(os.path.join(folder, "io.telvora.desktop.instance")),
                     what="the socket in the private folder")
            status = os.lstat(folder)
            self.assertEqual(status.st_mode & 0o7777, 0o700)
            self.assertEqual(status.st_uid, os.geteuid())
            second = subprocess.run([PROGRAM], env=env, capture_output=True, text=True,
                                    timeout=30)
            self.assertEqual(second.returncode, 0, second.stderr)
            first.terminate()
            self.assertEqual(first.wait(30), 0, first.stderr.read())
            wait_for(lambda: not self.display.visible(), what="no window left")

            # Another user made the folder first, open to everybody: it is not used, and the
            # lock and socket live in a private folder in the home's cache instead, where a
            # second start still finds the first.
            shutil.rmtree(folder)
            os.mkdir(folder)
            os.chmod(folder, 0o777)
            if os.geteuid() == 0:
                os.chown(folder, 65534, 65534)
            home = os.path.join(env["XDG_CACHE_HOME"], "telvora")
            with tempfile.TemporaryFile("w+") as errors:
                stranger = self.start(env=env, stderr=errors)
                wait_for(lambda: os.path.exists(os.path.join(home, "io.telvora.desktop.instance")),
                         what="the socket in the home's private folder")
                self.assertEqual(os.lstat(home).st_mode & 0o7777, 0o700)
                second = subprocess.run([PROGRAM], env=env, capture_output=True, text=True,
                                        timeout=30)
                self.assertEqual(second.returncode, 0, second.stderr)
                self.assertEqual(os.listdir(folder), [], "nothing is made in a stranger's folder")
                stranger.terminate()
                self.assertEqual(stranger.wait(30), 0)
                errors.seek(0)
                said = errors.read()
            self.assertNotIn("runs without making sure that it is the only one", said)
        finally:
            shutil.rmtree(temp)

    def test_only_the_exact_argument_starts_hidden(self):
        for argument in ("--Background", "--background=1"):
            first = self.start_first(argument)
            self.request("quit")
            self.assertEqual(first.wait(30), 0, first.stderr.read())

    def test_the_close_box_hides_and_quit_ends_with_zero(self):
        first = self.start_first()
        self.close_window()
        self.assertIsNone(first.poll(), "closing the window keeps the program running")
        self.request("quit")
        self.assertEqual(first.wait(30), 0, first.stderr.read())

    def test_sigterm_ends_cleanly(self):
        first = self.start_first()
        time.sleep(1)
        first.send_signal(signal.SIGTERM)
        self.assertEqual(first.wait(30), 0, first.stderr.read())
        support = os.path.join(self.env["XDG_DATA_HOME"], "Telvora", "Telvora")
        if os.path.isdir(support):
            self.assertEqual([f for f in os.listdir(support) if f.endswith(".tmp")], [])
            # What the program keeps there tells who sent faxes: for this user's eyes only.
            self.assertEqual(os.lstat(support).st_mode & 0o7777, 0o700)
            for name in os.listdir(support):
                self.assertEqual(os.lstat(os.path.join(support, name)).st_mode & 0o7777, 0o600,
                                 name)

    def test_a_killed_first_instance_does_not_stop_a_new_start(self):
        first = self.start_first()
        first.kill()
        first.wait(10)
        self.assertTrue(os.path.exists(self.socket_path()), "the dead one's socket is left")
        again = self.start()
        wait_for(self.display.visible, what="the new instance's window")
        time.sleep(1)
        self.assertIsNone(again.poll(), "the new start runs as the first instance")
        self.request("quit")
        self.assertEqual(again.wait(30), 0, again.stderr.read())

    def test_a_missing_or_unusable_library_ends_with_one_clear_line(self):
        copy = tempfile.mkdtemp()
        try:
            program = os.path.join(copy, "telvora")
            shutil.copy(PROGRAM, program)
            os.mkdir(os.path.join(copy, "data"))
            library = os.path.join(copy, "data", "app.so")
            zlib = ctypes.util.find_library("z")
            cases = [
                ("missing", None, "the application library is missing"),
                ("not a library", b"not a shared object", "cannot be loaded"),
                ("no entry", "/lib/x86_64-linux-gnu/" + zlib, "has no entry telvora_app_main"),
            ]
            for name, content, reason in cases:
                with self.subTest(name):
                    if isinstance(content, bytes):
                        with open(library, "wb") as f:
                            f.write(content)
                    elif content:
                        shutil.copy(content, library)
                    result = self.run_program(program=program)
                    self.assertEqual(result.returncode, 1)
                    lines = result.stderr.strip().splitlines()
                    self.assertEqual(len(lines), 1, result.stderr)
                    self.assertIn(library, lines[0])
                    self.assertIn(reason, lines[0])
        finally:
            shutil.rmtree(copy)


if __name__ == "__main__":
    PROGRAM, STORE_SESSION, SERVICE = sys.argv[1:4]
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=2)
