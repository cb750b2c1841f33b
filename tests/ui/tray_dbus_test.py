#!/usr/bin/python3
"""The tray at the protocol level: a stand-in StatusNotifierWatcher on a private session bus sees
the program's item register; its menu, read over com.canonical.dbusmenu, has the rows of the
tray menu; a click on "Open Telvora Connect…", a left click on the icon and "Quit Telvora
Connect" reach the host. Run under dbus-run-session and an X server (xvfb-run)."""

import os
import re
import subprocess
import sys
import threading

import dbus
import dbus.bus
import dbus.mainloop.glib
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
LIMIT_S = 60


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        self.items = []
        self.name = dbus.service.BusName(WATCHER, bus)
        super().__init__(bus, "/StatusNotifierWatcher")

    @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # An item may give its bus name or only its object path.
        self.items.append(sender if service.startswith("/") else service)
        self.StatusNotifierItemRegistered(service)

    @dbus.service.method(WATCHER, in_signature="s")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    # Qt reads the properties through the object's introspection, so they are declared there.
    @dbus.service.method(dbus.INTROSPECTABLE_IFACE, out_signature="s")
    def Introspect(self):
        return """<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
 </interface>
 <interface name="org.freedesktop.DBus.Properties">
  <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
 </interface>
 <interface name="org.freedesktop.DBus.Introspectable">
  <method name="Introspect"><arg type="s" direction="out"/></method>
 </interface>
</node>"""

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        return self.GetAll(interface)[prop]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
        }


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def main():
    probe = sys.argv[1]
    # The watcher answers on its own connection and thread, so that it keeps answering the
    # program while this thread waits for the program's answers.
    DBusGMainLoop(set_as_default=True)
    dbus.mainloop.glib.threads_init()
    watcher = Watcher(dbus.SessionBus(private=True))
    loop = GLib.MainLoop()
    watching = threading.Thread(target=loop.run, daemon=True)
    watching.start()
    try:
        check(probe, watcher)
    finally:
        # The watcher's thread runs Python callbacks for bus messages (the probe leaving the bus
        # sends some): left running, it entered the interpreter while it shut down and corrupted
        # this test's heap at exit. It ends first, and its connection with it.
        loop.quit()
        watching.join(LIMIT_S)
        connection = watcher.connection
        watcher.remove_from_connection()
        watcher.name = None  # gives the name back while the connection is open
        connection.close()
    print("ok")


def check(probe, watcher):
    # The test's own calls block on a connection that no main loop serves: the watcher's thread
    # serves only the watcher's, and two threads serving one connection corrupt dbus-python.
    bus = dbus.bus.BusConnection(os.environ["DBUS_SESSION_BUS_ADDRESS"],
                                 mainloop=dbus.mainloop.NULL_MAIN_LOOP)

    env = dict(os.environ, QT_QPA_PLATFORM="xcb")
    env.pop("QT_QPA_PLATFORMTHEME", None)
    process = subprocess.Popen([probe], stdout=subprocess.PIPE, env=env, text=True)
    lines = []

    def read_output():
        for line in process.stdout:
            lines.append(line.strip())
    reader = threading.Thread(target=read_output, daemon=True)
    reader.start()

    def wait_for(condition, what):
        deadline = GLib.get_monotonic_time() + LIMIT_S * 1000000
        while not condition():
            if GLib.get_monotonic_time() > deadline or process.poll() not in (None, 0):
                process.kill()
                fail("timed out waiting for " + what + "; probe said: " + repr(lines))
            GLib.usleep(10000)

    try:
        wait_for(lambda: watcher.items, "the item to register")
        service = watcher.items[0]
        item = bus.get_object(service, "/StatusNotifierItem", introspect=False)
        props = dbus.Interface(item, dbus.PROPERTIES_IFACE)
        get = lambda name: props.Get(ITEM, name, signature="ss")
        tooltip = get("ToolTip")
        if "Telvora Connect" not in [str(tooltip[2]), str(tooltip[3])]:
            fail("tooltip " + repr(tooltip))
        pixmaps = get("IconPixmap")
        if not pixmaps:
            fail("the item has no icon")
        menu_path = get("Menu")
        menu = dbus.Interface(bus.get_object(service, menu_path, introspect=False), MENU)
        menu.AboutToShow(0, signature="i")
        _, layout = menu.GetLayout(0, -1, dbus.Array([], signature="s"), signature="iias")
        rows = []
        for child in layout[2]:
            ident, properties, _ = child
            if properties.get("visible", True) is False:
                continue
            if properties.get("type", "standard") == "separator":
                rows.append(("-", True, ident))
            else:
                rows.append((str(properties.get("label", "")),
                             bool(properties.get("enabled", True)), ident))
        texts = [r[0] if r[1] else "(" + r[0] + ")" for r in rows]
        print("menu rows: " + repr(texts))
        history = r"\(\d\d:\d\d  Printed \d pages? \u00b7 From \+1 \(555\) 010-\d{4}\)"
        expected = [r"\(Telvora Connect: .*Connected\)", "-", "Pause printing",
                    "Open Telvora Connect\u2026", "-", history, history, r"\(\d\d:\d\d  Ready\. .*\)",
                    "-", "Quit Telvora Connect"]
        if len(texts) != len(expected) or not all(
                re.fullmatch(p, t) for p, t in zip(expected, texts)):
            fail("menu rows differ from " + repr(expected))

        ids = {r[0]: r[2] for r in rows}
        menu.Event(ids["Open Telvora Connect\u2026"], "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0),
                   signature="isvu")
        wait_for(lambda: "host: showWindow" in lines, "showWindow after the open item")
        dbus.Interface(item, ITEM).Activate(10, 10, signature="ii")
        wait_for(lambda: lines.count("host: showWindow") == 2, "showWindow after a left click")
        menu.Event(ids["Quit Telvora Connect"], "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0),
                   signature="isvu")
        wait_for(lambda: "host: quit" in lines, "quit")
        code = process.wait(timeout=LIMIT_S)
        if "tray: available" not in lines or "host: notify" in lines:
            fail("the program did not see the notification area: " + repr(lines))
        if code != 0:
            fail("the probe ended with %d" % code)
    finally:
        if process.poll() is None:
            process.kill()
        bus.close()


if __name__ == "__main__":
    main()
