#!/usr/bin/env python3
"""What the Windows program does with each kind of the user's Internet settings, measured under
wine in a prefix of the test's own: the proxy it takes for the service and for a loopback
address, how long the look-up takes, and whether a request through a real proxy arrives.

    proxy_settings_test.py PROBE FOLDER TEST_PROXY REGISTRY PREFIX [--print]
"""
import http.server
import os
import struct
import subprocess
import sys
import threading

PROBE, FOLDER, TEST_PROXY, REGISTRY, PREFIX = sys.argv[1:6]
PRINT = "--print" in sys.argv
WINE = "/usr/lib/wine/wine64"
SERVICE = "https://api.telvora.example.test/v1/inbox"
PROXIED_HOST = "inbox.telvora.example.test"
CONNECTIONS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections"
SETTINGS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings"
# The flags of the connection settings that Windows keeps for the user.
DIRECT, FIXED, SCRIPT, DETECT = 1, 2, 4, 8


class Answers(http.server.BaseHTTPRequestHandler):
    """Serves the automatic configuration script and a 200 for anything else."""

    pac = b""

    def do_GET(self):
        body = self.pac if self.path.endswith(".pac") else b"ok"
        self.send_response(200)
        self.send_header("Content-Type", "application/x-ns-proxy-autoconfig")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def connection_settings(flags, server="", bypass="", script=""):
    """The DefaultConnectionSettings value as the Internet settings dialog writes it."""
    blob = struct.pack("<III", 0x46, 1, flags)
    for text in (server, bypass, script):
        blob += struct.pack("<I", len(text)) + text.encode()
    return blob + b"\0" * 32


ENV = dict(os.environ, WINEPREFIX=PREFIX, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
           WINEPATH="Z:" + FOLDER)


def wine(*args, check=True):
    return subprocess.run([WINE, *args], env=ENV, check=check, capture_output=True, text=True,
                          timeout=300)


def set_settings(blob, values):
    wine("reg", "delete", CONNECTIONS, "/v", "DefaultConnectionSettings", "/f", check=False)
    for name in ("ProxyEnable", "ProxyServer", "ProxyOverride", "AutoConfigURL"):
        wine("reg", "delete", SETTINGS, "/v", name, "/f", check=False)
    if blob is not None:
        wine("reg", "add", CONNECTIONS, "/v", "DefaultConnectionSettings", "/t", "REG_BINARY",
             "/d", blob.hex(), "/f")
    for name, kind, value in values:
        wine("reg", "add", SETTINGS, "/v", name, "/t", kind, "/d", value, "/f")


def probe(urls, get=False):
    out = wine(PROBE, *(["--get"] if get else []), *urls).stdout
    rows = []
    for line in out.splitlines():
        fields = dict(f.split("=", 1) for f in line.split(" ")[1:3])
        rows.append((fields["proxy"], int(fields["ms"]),
                     line.split(" get=", 1)[1] if get else None))
    return rows


def proxy(*options):
    inst = subprocess.run([TEST_PROXY, "start", *options, REGISTRY], check=True,
                          capture_output=True, text=True).stdout.strip()
    port = subprocess.run([TEST_PROXY, "port", inst], check=True, capture_output=True,
                          text=True).stdout.strip()
    return inst, int(port)


def main():
    if not os.path.isdir(os.path.join(PREFIX, "drive_c")):
        wine("wineboot", "--init")
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Answers)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    web = server.server_address[1]
    loopback = f"http://127.0.0.1:{web}/v1/inbox"
    inst, port = proxy("--host", PROXIED_HOST)
    p = f"127.0.0.1:{port}"
    Answers.pac = (
        'function FindProxyForURL(url, host) {\n'
        '  if (host == "127.0.0.1") return "DIRECT";\n'
        f'  return "PROXY {p}";\n'
        '}\n').encode()
    pac_url = f"http://127.0.0.1:{web}/proxy.pac"
    # setting, connection settings (None: none kept), other values, service, loopback
    table = [
        ("no connection settings kept", None, [], "direct", "direct"),
        ("direct", connection_settings(DIRECT), [], "direct", "direct"),
        ("fixed proxy", connection_settings(FIXED, p), [], p, p),
        ("fixed proxy, bypass <local>", connection_settings(FIXED, p, "<local>"), [], p, p),
        ("fixed proxy, bypass *.example.test",
         connection_settings(FIXED, p, "*.example.test"), [], "direct", p),
        ("fixed proxy, bypass exact host",
         connection_settings(FIXED, p, "api.telvora.example.test;127.0.0.1"), [],
         "direct", "direct"),
        ("fixed proxy per scheme", connection_settings(FIXED, f"https={p}"), [], p, "direct"),
        ("ProxyEnable/ProxyServer values only", None,
         [("ProxyEnable", "REG_DWORD", "1"), ("ProxyServer", "REG_SZ", p)], "direct", "direct"),
        ("automatic configuration script", connection_settings(SCRIPT, script=pac_url), [],
         p, "direct"),
        ("auto-detect (WPAD)", connection_settings(DETECT), [], "direct", "direct"),
        ("auto-detect, fixed proxy as well", connection_settings(DETECT | FIXED, p), [], p, p),
    ]
    failures = []
    try:
        for name, blob, values, want_service, want_loopback in table:
            set_settings(blob, values)
            (service, ms, _), (local, _, _) = probe([SERVICE, loopback])
            ok = (service, local) == (want_service, want_loopback)
            line = f"{name:38} service={service:18} loopback={local:18} look-up {ms} ms"
            print(line if ok else line + f"   EXPECTED {want_service} / {want_loopback}")
            if not ok:
                failures.append(name)
        # A request that only the proxy can carry arrives when the settings name it.
        set_settings(connection_settings(FIXED, p), [])
        (_, _, got), = probe([f"http://{PROXIED_HOST}:{web}/v1/inbox"], get=True)
        print(f"{'fixed proxy, real request':38} {got}")
        if got != "status 200":
            failures.append("fixed proxy, real request")
    finally:
        set_settings(None, [])
        subprocess.run([TEST_PROXY, "stop", inst], check=False)
        server.shutdown()
    if failures and not PRINT:
        sys.exit("Internet settings not as measured: " + ", ".join(failures))


main()
