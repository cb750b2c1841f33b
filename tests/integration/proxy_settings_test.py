#!/usr/bin/env python3
"""What the program does on Linux with each kind of proxy setting, measured through the probe:
the proxy it takes for the service and for a loopback address, and through a real proxy whether a
request gets there. Each row runs a fresh probe, since libproxy keeps what it read.

    proxy_settings_test.py PROBE TEST_PROXY REGISTRY [--print]
"""
import os
import subprocess
import sys
import tempfile

PROBE, TEST_PROXY, REGISTRY = sys.argv[1:4]
# The tables' shared pieces live beside the proxy fixture; no compiled files are left there.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(TEST_PROXY)))
from proxy_world import Answers, serve_answers, start_proxy  # noqa: E402
PRINT = "--print" in sys.argv
SERVICE = "https://api.telvora.example.test/v1/inbox"
# A name only the proxy resolves: a 200 for it proves the proxy carried the request.
PROXIED_HOST = "inbox.telvora.example.test"




def probe(env, urls, home, get=False, sign_in=False):
    # libproxy takes the desktop's settings when any of these is set, even empty.
    left_out = ("http_proxy", "https_proxy", "no_proxy", "all_proxy", "xdg_current_desktop",
                "desktop_session", "gnome_desktop_session_id", "kde_full_session")
    clean = {k: v for k, v in os.environ.items() if k.lower() not in left_out}
    clean.update(XDG_CONFIG_HOME=os.path.join(home, "config"), GSETTINGS_BACKEND="keyfile")
    clean.update(env)
    run = subprocess.run([PROBE, *(["--get"] if get else []),
                          *(["--sign-in"] if sign_in else []), *urls], env=clean,
                         capture_output=True, text=True, timeout=120)
    out = run.stdout
    # A probe that printed its answers and then died on the way out is a finding too.
    ending = "exits" if run.returncode == 0 else f"dies at exit ({run.returncode})"
    if out.count("\n") != len(urls):
        sys.exit(f"the probe gave no answer: {run.returncode}\n{run.stderr}")
    rows = []
    for line in out.splitlines():
        fields = dict(f.split("=", 1) for f in line.split(" ")[1:3])
        rows.append(fields["proxy"] if not get else line.split(" get=", 1)[1])
    return rows, ending


def gsettings(home, values):
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(home, "config"),
               GSETTINGS_BACKEND="keyfile")
    for schema, key, value in values:
        subprocess.run(["gsettings", "set", schema, key, value], env=env, check=True)


def main():
    server = serve_answers()
    web = server.server_address[1]
    loopback = f"http://127.0.0.1:{web}/v1/inbox"
    open_inst, open_port = start_proxy(TEST_PROXY, REGISTRY, "--host", PROXIED_HOST)
    login_inst, login_port = start_proxy(TEST_PROXY, REGISTRY, "--host", PROXIED_HOST, "--login", "anna:s3cret")
    ntlm_inst, ntlm_port = start_proxy(TEST_PROXY, REGISTRY, "--host", PROXIED_HOST, "--ntlm")
    Answers.pac = (
        'function FindProxyForURL(url, host) {\n'
        '  if (isPlainHostName(host) || host == "127.0.0.1") return "DIRECT";\n'
        f'  return "PROXY 127.0.0.1:{open_port}; DIRECT";\n'
        '}\n').encode()
    p = f"127.0.0.1:{open_port}"
    pac_url = f"http://127.0.0.1:{web}/proxy.pac"
    # libproxy 0.4 reads GNOME's settings when DESKTOP_SESSION says gnome (as GDM sets it).
    gnome = {"DESKTOP_SESSION": "gnome"}
    manual = [("org.gnome.system.proxy", "mode", "manual"),
              ("org.gnome.system.proxy.https", "host", "127.0.0.1"),
              ("org.gnome.system.proxy.https", "port", str(open_port)),
              ("org.gnome.system.proxy.http", "host", "127.0.0.1"),
              ("org.gnome.system.proxy.http", "port", str(open_port))]
    # setting, environment, desktop settings, proxy for the service, proxy for loopback[, exit]
    table = [
        ("nothing set", {}, [], "direct", "direct"),
        ("https_proxy", {"https_proxy": f"http://{p}"}, [], p, "direct"),
        # libproxy takes http_proxy for https as well, and proxies loopback through it.
        ("http_proxy only", {"http_proxy": f"http://{p}"}, [], p, p),
        ("HTTPS_PROXY upper-case", {"HTTPS_PROXY": f"http://{p}"}, [], p, "direct"),
        ("https_proxy, no_proxy exact host",
         {"https_proxy": f"http://{p}", "no_proxy": "api.telvora.example.test"}, [],
         "direct", "direct"),
        ("https_proxy, no_proxy domain suffix",
         {"https_proxy": f"http://{p}", "no_proxy": ".example.test"}, [], "direct", "direct"),
        # libproxy 0.4 has no wildcard for every host.
        ("https_proxy, no_proxy *", {"https_proxy": f"http://{p}", "no_proxy": "*"}, [],
         p, "direct"),
        ("ALL_PROXY", {"ALL_PROXY": f"http://{p}"}, [], "direct", "direct"),
        ("all_proxy", {"all_proxy": f"http://{p}"}, [], "direct", "direct"),
        # A script needs libproxy's script plug-in, which the test machine leaves out: with
        # Debian's (WebKit) the script is run right, but the process then dies on its way out,
        # as a thread-local destructor of the unloaded runner is called. Without it: direct.
        ("http_proxy = pac+http:// script", {"http_proxy": f"pac+{pac_url}"}, [], "direct",
         "direct"),
        ("GNOME manual, no desktop named", {}, manual, "direct", "direct"),
        ("GNOME manual, only XDG_CURRENT_DESKTOP=GNOME", {"XDG_CURRENT_DESKTOP": "GNOME"},
         manual, "direct", "direct"),
        ("GNOME manual", gnome, manual, p, "direct"),
        # A bypass list of one's own replaces the default one, which holds 127.0.0.0/8.
        ("GNOME manual, ignore-hosts suffix", gnome,
         manual + [("org.gnome.system.proxy", "ignore-hosts", "['*.example.test', 'localhost']")],
         "direct", p),
        ("GNOME manual, https_proxy set as well", dict(gnome, https_proxy="http://10.9.9.9:1"),
         manual, p, "direct"),
        # In a GNOME session the desktop's settings win over the variables.
        ("GNOME none, https_proxy set", dict(gnome, https_proxy=f"http://{p}"), [], "direct",
         "direct"),
        ("GNOME automatic script", gnome,
         [("org.gnome.system.proxy", "mode", "auto"),
          ("org.gnome.system.proxy", "autoconfig-url", pac_url)], "direct", "direct"),
    ]
    failures = []
    try:
        for name, env, desktop, want_service, want_loopback, *want_ending in table:
            with tempfile.TemporaryDirectory() as home:
                gsettings(home, desktop)
                (service, local), ending = probe(env, [SERVICE, loopback], home)
            want = [want_service, want_loopback, *(want_ending or ["exits"])]
            got = [service, local, ending]
            line = f"{name:40} service={service:18} loopback={local:18} {ending}"
            print(line if got == want else line + f"   EXPECTED {want}")
            if got != want:
                failures.append(name)
        # Through a real proxy: with and without the sign-in written into the variable.
        target = f"http://{PROXIED_HOST}:{web}/v1/inbox"
        requests = [
            ("http_proxy, open proxy", f"http://127.0.0.1:{open_port}", "status 200"),
            ("http_proxy user:pass@, proxy asks for a sign-in",
             f"http://anna:s3cret@127.0.0.1:{login_port}", "status 200"),
            ("http_proxy without sign-in, proxy asks for one", f"http://127.0.0.1:{login_port}",
             f"failed: The proxy server 127.0.0.1:{login_port} asks for a sign-in."),
            ("http_proxy wrong password", f"http://anna:wrong@127.0.0.1:{login_port}",
             f"failed: The proxy server 127.0.0.1:{login_port} asks for a sign-in."),
        ]
        # With the program's own sign-in: an NTLM proxy asks the user, as Linux has no single
        # sign-on for it.
        requests += [
            ("http_proxy, NTLM proxy, program's sign-in", f"http://127.0.0.1:{ntlm_port}",
             f"failed: The proxy server 127.0.0.1:{ntlm_port} asks for a sign-in. asked=1"),
        ]
        for name, value, want in requests:
            with tempfile.TemporaryDirectory() as home:
                got = probe({"http_proxy": value}, [target], home, get=True,
                            sign_in="NTLM" in name)[0][0]
            line = f"{name:48} {got}"
            print(line if got == want else line + f"   EXPECTED {want}")
            if got != want:
                failures.append(name)
    finally:
        for inst in (open_inst, login_inst, ntlm_inst):
            subprocess.run([TEST_PROXY, "stop", inst], check=False)
        server.shutdown()
    if failures and not PRINT:
        sys.exit("proxy settings not as measured: " + ", ".join(failures))


main()
