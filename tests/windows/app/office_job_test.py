#!/usr/bin/python3
"""The main job of the Windows program in an office network, under wine: the office build's
service (https://telvora-office.test:PORT) is reached only through a proxy that asks for a Basic
sign-in and that alone resolves the name, set in the prefix's Internet settings, and it is served
over HTTPS with a certificate of a private root installed in the prefix's (user's) root store. The user
answers the proxy's sign-in dialog once; a fax prints once; after a restart the kept sign-in is
used without asking, and the proxy's log shows that it carried the requests.

Usage: office_job_test.py <office Windows folder> <telvora-cloud> <service address> <out folder>
                          [--proxy-setting both|values|blob]
The service address is the one the office build was made with. The proxy setting says which of
the prefix's Internet settings are written: the values ProxyEnable and ProxyServer, the
Connections\\DefaultConnectionSettings record, or both as Windows' own settings write them."""

import argparse
import base64
import hashlib
import json
import os
import re
import shutil
import ssl
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request

# Its helpers are imported from the source tree, which stays clean.
sys.dont_write_bytecode = True
from printed_pages import printed_jobs  # noqa: E402
from wine_program import (WINE, Display, Program, check, desktop_browser,  # noqa: E402
                          ledger_entries, prepare_prefix, program_environment, result,
                          roaming_folder, wait_for)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(
    __file__)))))
PRINTER = os.path.join(ROOT, "tests", "fixtures", "test_printer", "test-printer")
PROXY = os.path.join(ROOT, "tests", "fixtures", "test_proxy", "test-proxy")
MAKE_CERTS = os.path.join(ROOT, "tests", "fixtures", "tls", "make-certs")
FAXES = os.path.join(ROOT, "tools", "demo", "faxes")
QUEUE = "Telvora_Fax"
HOST = "telvora-office.test"
USER, PASSWORD = "front-desk", "office-Pa55"
DIALOG = "Proxy sign-in"
INTERNET_SETTINGS = r"HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Internet Settings"
# The user's root store: wine brings the machine's store in line with the Linux host's roots
# whenever a process first opens it, and removes any other root from it then, at a moment that
# races with the program's first connection; the user's store it leaves alone, and Windows'
# chains trust both.
ROOT_STORE = r"HKEY_CURRENT_USER\Software\Microsoft\SystemCertificates\Root\Certificates"

# The browser of the desktop in an office: it reaches the sign-in server through the same proxy,
# signed in to it, trusting the company's root; the program's loopback page is reached directly.
BROWSER = """#!/bin/sh
dir="$TELVORA_DEMO_BROWSER_DIR"
mkdir -p "$dir"
n=1
while ! mkdir "$dir/visit-$n.d" 2>/dev/null; do n=$((n + 1)); done
printf '%%s\\n' "$1" >"$dir/visit-$n.url"
exec curl -sS -L --max-time 60 --proxy http://127.0.0.1:%(port)s --proxy-user '%(login)s' \\
    --cacert '%(root)s' --noproxy 127.0.0.1,localhost -o "$dir/visit-$n.html" "$1" \\
    2>"$dir/visit-$n.log"
"""


def hex_bytes(data):
    return ",".join("%02x" % byte for byte in data)


def registry_file(path, root_der, proxy, setting):
    """A .reg file with the root in the user's root store (the serialised form of a store
    entry: its encoded certificate as property 32) and the proxy in the user's Internet
    settings."""
    thumbprint = hashlib.sha1(root_der).hexdigest().upper()
    blob = struct.pack("<III", 32, 1, len(root_der)) + root_der
    lines = ["REGEDIT4", "", "[%s\\%s]" % (ROOT_STORE, thumbprint), '"Blob"=hex:' + hex_bytes(blob),
             ""]
    if setting in ("both", "values"):
        lines += ["[%s]" % INTERNET_SETTINGS, '"ProxyEnable"=dword:00000001',
                  '"ProxyServer"="%s"' % proxy, '"ProxyOverride"="<local>"', ""]
    if setting in ("both", "blob"):
        # Wine 8's WinHTTP, which Qt asks, reads only this record: with the values alone the
        # program went direct and found no such host. It is the record Windows' own settings
        # write: a version, a change counter, the flags (direct, and a fixed proxy), then the
        # proxy, the bypass list and the script address, each a length and its text.
        record = struct.pack("<III", 0x46, 1, 0x3)
        for text in (proxy.encode(), b"<local>", b""):
            record += struct.pack("<I", len(text)) + text
        record += bytes(32)
        lines += ["[%s\\Connections]" % INTERNET_SETTINGS,
                  '"DefaultConnectionSettings"=hex:' + hex_bytes(record), ""]
    with open(path, "w") as out:
        out.write("\r\n".join(lines) + "\r\n")


def add_fax(port, root_pem, path, sender):
    """Puts a fax into the simulator's inbox through its control interface, on loopback."""
    pages = int(re.search(r"^Pages:\s+(\d+)", subprocess.run(
        ["pdfinfo", path], capture_output=True, text=True, check=True).stdout, re.M).group(1))
    body = json.dumps({"fromNumber": sender, "pageCount": pages,
                       "pdf": base64.b64encode(open(path, "rb").read()).decode()}).encode()
    context = ssl.create_default_context(cafile=root_pem)
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}),
                                         urllib.request.HTTPSHandler(context=context))
    request = urllib.request.Request("https://127.0.0.1:%s/_control/faxes" % port, body,
                                     {"Content-Type": "application/json"})
    opener.open(request, timeout=30).read()


def answer_dialog(display, env):
    """Types the proxy's user name and password into its dialog as a user does and signs in.
    Returns whether the dialog was there to answer."""
    found = wait_for(lambda: subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--name", "^%s$" % DIALOG], env=env,
        capture_output=True, text=True).stdout.split(), 120)
    if not found:
        return False
    window = found[0]
    time.sleep(1)  # the dialog's first frame may still be drawing
    # The user name field has the focus when the dialog opens; Return presses Sign in.
    for command in (["windowfocus", "--sync", window], ["type", "--delay", "40", USER],
                    ["key", "Tab"], ["type", "--delay", "40", PASSWORD], ["key", "Return"]):
        subprocess.run(["xdotool"] + command, env=env, check=True)
        time.sleep(0.3)
    return True


def dialog_shown(env):
    return bool(subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % DIALOG],
                               env=env, capture_output=True, text=True).stdout.split())


def connects(proxy_dir, port):
    """The proxy's log lines of tunnels to the service, each with the user who signed in."""
    try:
        with open(os.path.join(proxy_dir, "access.log")) as log:
            return [line for line in log if "CONNECT %s:%s" % (HOST, port) in line]
    except OSError:
        return []


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("cloud")
    parser.add_argument("service")
    parser.add_argument("out")
    parser.add_argument("--proxy-setting", choices=["both", "values", "blob"], default="both")
    args = parser.parse_args()
    port = re.match(r"https://%s:(\d+)$" % re.escape(HOST), args.service).group(1)
    shutil.rmtree(args.out, ignore_errors=True)
    os.makedirs(args.out)
    # A prefix of its own: its root store and Internet settings are this test's alone.
    prefix = os.path.join(args.out, "prefix")

    scratch = tempfile.mkdtemp(prefix="telvora-wine-office.")
    certs = os.path.join(scratch, "certs")
    subprocess.run([MAKE_CERTS, certs], check=True)
    root_pem = os.path.join(certs, "root.pem")
    display = Display()
    cloud = subprocess.Popen([args.cloud, port, "--cert", os.path.join(certs, "good.pem"),
                              "--key", os.path.join(certs, "leaf.key"), "--host", HOST],
                             stdout=subprocess.PIPE, text=True)
    proxies = os.path.join(scratch, "proxies")
    proxy_dir = subprocess.run([PROXY, "start", "--host", HOST, "--login",
                                "%s:%s" % (USER, PASSWORD), proxies], capture_output=True,
                               text=True, check=True).stdout.strip()
    proxy_port = subprocess.run([PROXY, "port", proxy_dir], capture_output=True, text=True,
                                check=True).stdout.strip()
    printer = subprocess.run([PRINTER, "start"], capture_output=True, text=True,
                             check=True).stdout.strip()
    program = env = None
    try:
        check(cloud.stdout.readline().strip() == port,
              "the cloud simulator serves HTTPS on port " + port)
        subprocess.run([PRINTER, "add", printer, QUEUE, "--default"], check=True)
        socket = subprocess.run([PRINTER, "socket", printer], capture_output=True, text=True,
                                check=True).stdout.strip()
        browser = os.path.join(scratch, "office-browser")
        with open(browser, "w") as script:
            script.write(BROWSER % {"port": proxy_port, "login": "%s:%s" % (USER, PASSWORD),
                                    "root": root_pem})
        os.chmod(browser, 0o755)
        browser_dir = os.path.join(args.out, "browser")
        # The certificate chain's judgement goes into the program's log.
        env = program_environment(prefix, DISPLAY=display.name, CUPS_SERVER=socket,
                                  WINEDEBUG="err+all,warn+chain,warn+crypt",
                                  TELVORA_DEMO_BROWSER_DIR=browser_dir,
                                  **desktop_browser(scratch, browser))

        # The company's root and proxy, set before the program first starts.
        with open(root_pem) as pem:
            root_der = ssl.PEM_cert_to_DER_cert(pem.read())
        reg = os.path.join(scratch, "office.reg")
        registry_file(reg, root_der, "127.0.0.1:" + proxy_port, args.proxy_setting)
        prepare_prefix(env)
        subprocess.run([WINE, "regedit", "/S", reg], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["/usr/lib/wine/wineserver", "-w"], env=env)

        support = os.path.join(roaming_folder(env), "Telvora", "Telvora")
        os.makedirs(support, exist_ok=True)
        with open(os.path.join(support, "settings.json"), "w") as settings:
            json.dump({"printerId": QUEUE, "printerName": QUEUE, "paused": False,
                       "stampPages": True, "loginItemDefaulted": True}, settings)
        ledger = os.path.join(support, "print-cache-prod.json")
        out_jobs = os.path.join(printer, "out", QUEUE)

        # What wine and the program say goes beside the test's results, for reading a failure.
        log = open(os.path.join(args.out, "program.log"), "w")
        started = time.monotonic()
        program = Program(args.folder, env, scratch, log)
        asked = answer_dialog(display, env)
        check(asked, "the proxy's sign-in dialog asks for the user name and password (%.0f s "
              "after the start)" % (time.monotonic() - started))
        if asked:
            display.screenshot(os.path.join(args.out, "answered.png"))
        signed_in = wait_for(lambda: os.path.exists(ledger), 180) is not None
        check(signed_in, "the sign-in through the proxy is done and the first check of the inbox "
              "is recorded (%.0f s after the start)" % (time.monotonic() - started))
        if not signed_in:
            display.screenshot(os.path.join(args.out, "not-signed-in.png"))
            return result()
        visits = [f for f in os.listdir(browser_dir) if f.endswith(".url")] \
            if os.path.isdir(browser_dir) else []
        check(len(visits) == 1, "the browser took the sign-in address once (%d)" % len(visits))

        add_fax(port, root_pem, os.path.join(FAXES, "referral-letter.pdf"), "+15550100001")
        arrived = time.monotonic()
        check(wait_for(lambda: printed_jobs(out_jobs), 240) is not None,
              "the fax printed (%.0f s after it arrived)" % (time.monotonic() - arrived))

        # The job reaches the printer a moment before the ledger records it: the program is
        # stopped only then, so that the restart has nothing to judge.
        check(wait_for(lambda: [e for e in ledger_entries(ledger).values()
                                if e.get("s") == "printed"], 60) is not None,
              "the ledger records the fax printed")

        # A restart: the kept proxy sign-in is used without asking, and a new fax prints.
        program.stop()
        before = os.path.getmtime(ledger)
        program = Program(args.folder, env, scratch, log)
        asked_again = False
        deadline = time.monotonic() + 200
        while time.monotonic() < deadline and os.path.getmtime(ledger) == before:
            asked_again = asked_again or dialog_shown(env)
            time.sleep(0.25)
        check(os.path.getmtime(ledger) != before, "after a restart the program checks the inbox "
              "through the proxy again")
        add_fax(port, root_pem, os.path.join(FAXES, "purchase-order.pdf"), "+15550100002")
        deadline = time.monotonic() + 240
        while time.monotonic() < deadline and len(printed_jobs(out_jobs)) < 2:
            asked_again = asked_again or dialog_shown(env)
            time.sleep(0.25)
        time.sleep(5)
        asked_again = asked_again or dialog_shown(env)
        check(not asked_again, "and uses the kept proxy sign-in without asking again")
        jobs = printed_jobs(out_jobs)
        check(len(jobs) == 2, "each fax printed once: %d jobs" % len(jobs))
        states = sorted(entry.get("s") for entry in ledger_entries(ledger).values())
        check(states == ["printed", "printed"], "the ledger records both printed: %s" % states)

        shutil.copy(os.path.join(proxy_dir, "access.log"), args.out)
        tunnels = [line for line in connects(proxy_dir, port) if "TCP_TUNNEL/200" in line]
        check(len(tunnels) >= 3 and all(" %s " % USER in line for line in tunnels),
              "the proxy carried the browser's and both runs' connections to %s:%s, each signed "
              "in as %s (%d)" % (HOST, port, USER, len(tunnels)))
        program.stop()
        program = None
        holders = []
        for base, _, names in os.walk(prefix):
            for name in names:
                path = os.path.join(base, name)
                if os.path.isfile(path) and PASSWORD.encode() in open(path, "rb").read():
                    holders.append(path)
        check(not holders, "no file of the prefix holds the proxy's password in plain text%s"
              % ("" if not holders else ": " + ", ".join(holders)))
    finally:
        if program:
            program.stop()
        elif env:
            subprocess.run(["/usr/lib/wine/wineserver", "-k"], env=env)
        subprocess.run([PRINTER, "stop", printer])
        subprocess.run([PROXY, "stop-all", proxies])
        cloud.terminate()
        cloud.wait(10)
        display.close()
        shutil.rmtree(scratch, ignore_errors=True)
    return result()


if __name__ == "__main__":
    sys.exit(main())
