#!/usr/bin/env python3
"""What the Windows program does with each kind of the user's Internet settings, measured under
wine in a prefix of the test's own: the proxy it takes for the service and for a loopback
address, how long the look-up takes, and whether a request through a real proxy arrives.

    proxy_settings_test.py PROBE FOLDER TEST_PROXY REGISTRY PREFIX [--print]
"""
import os
import struct
import subprocess
import sys

PROBE, FOLDER, TEST_PROXY, REGISTRY, PREFIX = map(os.path.abspath, sys.argv[1:6])
# The tables' shared pieces live beside the proxy fixture; no compiled files are left there.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(TEST_PROXY)))
from proxy_world import Answers, serve_answers, start_proxy  # noqa: E402
PRINT = "--print" in sys.argv
WINE = "/usr/lib/wine/wine64"
SERVICE = "https://api.telvora.example.test/v1/inbox"
PROXIED_HOST = "inbox.telvora.example.test"
HKCU = "HKEY_CURRENT_USER"
CONNECTIONS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections"
SETTINGS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings"
# The flags of the connection settings that Windows keeps for the user.
DIRECT, FIXED, SCRIPT, DETECT = 1, 2, 4, 8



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
    """Replaces the user's proxy settings with one import, since each start of wine is slow."""
    connections = "=hex:" + ",".join(f"{b:02x}" for b in blob) if blob is not None else "=-"
    given = dict((name, (kind, value)) for name, kind, value in values)
    lines = ["REGEDIT4", "", f"[{HKCU}{CONNECTIONS[4:]}]",
             f'"DefaultConnectionSettings"{connections}', "", f"[{HKCU}{SETTINGS[4:]}]"]
    for name in ("ProxyEnable", "ProxyServer", "ProxyOverride", "AutoConfigURL"):
        kind, value = given.get(name, (None, None))
        lines.append(f'"{name}"=' + ("-" if kind is None else
                                     f"dword:{int(value):08x}" if kind == "REG_DWORD" else
                                     f'"{value}"'))
    path = os.path.join(PREFIX, "drive_c", "proxy-settings.reg")
    with open(path, "w") as out:
        out.write("\r\n".join(lines) + "\r\n")
    wine("regedit", "/s", r"C:\proxy-settings.reg")


def probe(urls, get=False, sign_in=False):
    out = wine(PROBE, *(["--get"] if get else []), *(["--sign-in"] if sign_in else []),
               *urls).stdout
    rows = []
    for line in out.splitlines():
        fields = dict(f.split("=", 1) for f in line.split(" ")[1:3])
        rows.append((fields["proxy"], int(fields["ms"]),
                     line.split(" get=", 1)[1] if get else None))
    return rows



def main():
    if not os.path.isdir(os.path.join(PREFIX, "drive_c")):
        wine("wineboot", "--init")
    server = serve_answers()
    web = server.server_address[1]
    loopback = f"http://127.0.0.1:{web}/v1/inbox"
    inst, port = start_proxy(TEST_PROXY, REGISTRY, "--host", PROXIED_HOST)
    ntlm_inst, ntlm_port = start_proxy(TEST_PROXY, REGISTRY, "--host", PROXIED_HOST, "--ntlm")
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
        # Qt leaves loopback addresses direct whatever the settings say.
        ("fixed proxy", connection_settings(FIXED, p), [], p, "direct"),
        ("fixed proxy, bypass <local>", connection_settings(FIXED, p, "<local>"), [], p,
         "direct"),
        ("fixed proxy, bypass *.example.test",
         connection_settings(FIXED, p, "*.example.test"), [], "direct", "direct"),
        ("fixed proxy, bypass exact host",
         connection_settings(FIXED, p, "api.telvora.example.test;127.0.0.1"), [],
         "direct", "direct"),
        ("fixed proxy per scheme", connection_settings(FIXED, f"https={p}"), [], p, "direct"),
        # wine's WinHTTP reads only the connection settings, not these values.
        ("ProxyEnable/ProxyServer values only", None,
         [("ProxyEnable", "REG_DWORD", "1"), ("ProxyServer", "REG_SZ", p)], "direct", "direct"),
        ("automatic configuration script", connection_settings(SCRIPT, script=pac_url), [],
         p, "direct"),
        ("auto-detect (WPAD)", connection_settings(DETECT), [], "direct", "direct"),
        # Nothing answers the discovery on this machine: the fixed proxy counts then.
        ("auto-detect, fixed proxy as well", connection_settings(DETECT | FIXED, p), [], p,
         "direct"),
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
        # A request that only the proxy can carry arrives when the settings name it. An NTLM
        # proxy gets the Windows user's own sign-in first; wine signs in only through Samba's
        # ntlm_auth, so here that fails and the user is asked once.
        target = f"http://{PROXIED_HOST}:{web}/v1/inbox"
        requests = [
            ("fixed proxy, real request", p, False, "status 200"),
            ("NTLM proxy, program's sign-in", f"127.0.0.1:{ntlm_port}", True,
             f"failed: The proxy server 127.0.0.1:{ntlm_port} asks for a sign-in. asked=1"),
        ]
        for name, named, sign_in, want in requests:
            set_settings(connection_settings(FIXED, named), [])
            (_, _, got), = probe([target], get=True, sign_in=sign_in)
            line = f"{name:38} {got}"
            print(line if got == want else line + f"   EXPECTED {want}")
            if got != want:
                failures.append(name)
    finally:
        set_settings(None, [])
        for each in (inst, ntlm_inst):
            subprocess.run([TEST_PROXY, "stop", each], check=False)
        server.shutdown()
    if failures and not PRINT:
        sys.exit("Internet settings not as measured: " + ", ".join(failures))


main()
