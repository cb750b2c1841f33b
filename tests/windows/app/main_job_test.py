#!/usr/bin/python3
"""The main job of the Windows program under wine, against the cloud simulator and a private
CUPS scheduler that wine's spooler prints to: the sign-in through the desktop's browser, three
faxes printed once each and each showing its pages as the stamper makes them, a restart that
prints nothing twice, the end of the Windows session while a fax is on its way to the printer,
and the tokens found only in the protected file.

Usage: main_job_test.py <Windows program folder> <telvora-cloud> <stamp_file> <service address>
                       <out folder>
The service address is the one the Windows tree was built with (http://127.0.0.1:PORT)."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

# Its helpers are imported from the source tree, which stays clean.
sys.dont_write_bytecode = True
from printed_pages import (match_printed, matches_stamped, pdf_pages,  # noqa: E402
                           printed_jobs, stamped_faxes)
from wine_program import (WINE, Display, Program, check, desktop_browser,  # noqa: E402
                          ledger_entries, program_environment, result, roaming_folder,
                          stop_all, support_folders, user_folders, wait_for)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(
    __file__)))))
FIXTURE = os.path.join(ROOT, "tests", "fixtures", "test_printer", "test-printer")
DEMO = os.path.join(ROOT, "tools", "demo")
QUEUE = "Telvora_Fax"
JOB_NAME = "Telvora received fax"
FAXES = [("referral-letter", "+15550100001"), ("purchase-order", "+15550100002"),
         ("scanned-note", "+15550100003")]


def jobs(out):
    return printed_jobs(os.path.join(out, QUEUE))


def compare_with_stamped(stamp_program, support, out, count):
    """Each printed job shows the pages of one fax as the program's stamper makes them, footer
    included: the fax's own stamped pages differ from the printed ones far less than another
    fax's do, at most by what printing through a driver and back changes."""
    faxes = [(name, sender, os.path.join(DEMO, "faxes", name + ".pdf")) for name, sender in FAXES]
    stamped = stamped_faxes(stamp_program, os.path.join(support, "print-cache-prod.json"), faxes,
                            out)
    for name, sender in FAXES:
        if name not in stamped:
            check(False, "the ledger records the fax from " + sender)
            return
    matched = []
    for index in range(count):
        match = match_printed(os.path.join(out, "fax-%d.pdf" % (index + 1)), stamped,
                              os.path.join(out, "pages-%d" % (index + 1)))
        if match.name is None:
            check(False, "job %d has the page count of one of the faxes" % (index + 1))
            continue
        matched.append(match.name)
        check(matches_stamped(match),
              "job %d shows %s as stamped, footer included (differences: pages %.3f, footer "
              "%.3f; another fax of as many pages %s)"
              % (index + 1, match.name, match.page, match.foot,
                 "none" if match.other is None else "%.3f" % match.other))
    check(sorted(matched) == sorted(name for name, _ in FAXES),
          "the three jobs are the three faxes: " + ", ".join(matched))


def files_under(*folders):
    for folder in folders:
        for base, _, names in os.walk(folder):
            for name in names:
                yield os.path.join(base, name)


def main():
    folder, cloud_program, stamp_program, service, out = sys.argv[1:6]
    port = re.match(r"http://127\.0\.0\.1:(\d+)$", service).group(1)
    prefix = os.environ["WINEPREFIX"]
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    for support in support_folders(prefix):
        shutil.rmtree(support, ignore_errors=True)

    scratch = tempfile.mkdtemp(prefix="telvora-wine-job.")
    display = Display()
    cloud = subprocess.Popen([cloud_program, port], stdout=subprocess.PIPE, text=True)
    printer = subprocess.run([FIXTURE, "start"], capture_output=True, text=True,
                             check=True).stdout.strip()
    program = None
    try:
        check(cloud.stdout.readline().strip() == port, "the cloud simulator listens on " + service)
        subprocess.run([FIXTURE, "add", printer, QUEUE, "--default"], check=True)
        socket = subprocess.run([FIXTURE, "socket", printer], capture_output=True, text=True,
                                check=True).stdout.strip()
        env = program_environment(prefix, DISPLAY=display.name, CUPS_SERVER=socket,
                                  TELVORA_DEMO_BROWSER_DIR=os.path.join(out, "browser"),
                                  **desktop_browser(scratch, os.path.join(DEMO, "browser")))

        # The printer is chosen as a user would have chosen it, in the settings file.
        support = os.path.join(roaming_folder(env), "Telvora", "Telvora")
        os.makedirs(support, exist_ok=True)
        with open(os.path.join(support, "settings.json"), "w") as settings:
            json.dump({"printerId": QUEUE, "printerName": QUEUE, "paused": False,
                       "stampPages": True, "loginItemDefaulted": True}, settings)

        started = time.monotonic()
        program = Program(folder, env, scratch)
        protected = os.path.join(support, "protected-storage.dat")
        ledger = os.path.join(support, "print-cache-prod.json")
        # The first check of the inbox needs the sign-in: the ledger is written only then.
        signed_in = wait_for(lambda: os.path.exists(ledger), 180) is not None
        check(signed_in, "the sign-in through the browser is done and the first check of the "
              "inbox is recorded (%.0f s after the start)" % (time.monotonic() - started))
        if not signed_in:
            display.screenshot(os.path.join(out, "not-signed-in.png"))
        check(os.path.exists(protected), "the tokens are in the protected file")
        visits = sorted(f for f in os.listdir(os.path.join(out, "browser"))
                        if f.endswith(".url")) if os.path.isdir(os.path.join(out, "browser")) else []
        check(len(visits) == 1, "wine handed the sign-in address to the desktop's browser once")

        pages = []
        for name, sender in FAXES:
            path = os.path.join(DEMO, "faxes", name + ".pdf")
            pages.append(pdf_pages(path))
            subprocess.run([os.path.join(DEMO, "add-fax"), service, path, sender], check=True,
                           stdout=subprocess.DEVNULL)
        arrived = time.monotonic()
        check(wait_for(lambda: len(jobs(printer + "/out")) >= 3, 300) is not None,
              "three faxes printed through wine's spooler (%.0f s after they arrived)"
              % (time.monotonic() - arrived))
        printed = jobs(printer + "/out")
        check(len(printed) == 3, "each once: %d jobs" % len(printed))
        for index, job in enumerate(printed[:3]):
            with open(job.replace(".pdf", ".title")) as title:
                named = title.read() == JOB_NAME
            with open(job, "rb") as document:
                text = document.read()
            kept = os.path.join(out, "fax-%d.pdf" % (index + 1))
            subprocess.run(["ps2pdf", job, kept], check=True)
            shutil.copy(job, os.path.join(out, "fax-%d.ps" % (index + 1)))
            check(named and text.startswith(b"%!PS") and text.count(b"%%Page:") in pages,
                  "job %d is named \"%s\", one page for each of its fax's pages (%s)"
                  % (index + 1, JOB_NAME, kept))
        check(sorted(text_pages(job) for job in printed[:3]) == sorted(pages),
              "the three jobs hold the three faxes' pages")
        compare_with_stamped(stamp_program, support, out, len(printed[:3]))

        # A restart: the ledger shows the faxes printed, and nothing is printed again.
        program.stop()
        before = os.path.getmtime(ledger)
        program = Program(folder, env, scratch)
        polled = wait_for(lambda: os.path.getmtime(ledger) != before, 200)
        check(polled is not None, "after a restart the program checks the inbox again")
        time.sleep(10)
        check(len(jobs(printer + "/out")) == 3, "and prints nothing twice")

        end_session_while_printing(program, env, service, scratch, ledger, printer)
        program.stop()
        program = None
        places = user_folders(prefix) + [prefix]
        holders = [path for path in files_under(*places)
                   if os.path.isfile(path) and b"eyJhbGciOi" in open(path, "rb").read()]
        check(os.path.getsize(protected) > 0 and not holders,
              "no file of the prefix holds a token in plain text%s"
              % ("" if not holders else ": " + ", ".join(holders)))
    finally:
        stop_all(program, [FIXTURE, "stop", printer], cloud, display, scratch)
    return result()


def end_session_while_printing(program, env, service, scratch, ledger, printer):
    """The Windows session ends while a long fax is on its way to the printer: the program asks
    for the time it needs, sends the fax to its end and records it before it goes. Without that,
    the fax was lost and the next start called it interrupted."""
    long_fax = os.path.join(scratch, "long-fax.pdf")
    subprocess.run(["pdfunite"] + [os.path.join(DEMO, "faxes", "purchase-order.pdf")] * 5 +
                   [long_fax], check=True)
    known = set(ledger_entries(ledger))
    subprocess.run([os.path.join(DEMO, "add-fax"), service, long_fax, "+15550100004"], check=True,
                   stdout=subprocess.DEVNULL)

    def claimed():
        return next((key for key, entry in ledger_entries(ledger).items()
                     if key not in known and entry.get("s") == "claimed"), None)

    # The claim is on disk only while the job spools: looked for often.
    deadline = time.monotonic() + 200
    fax = None
    while fax is None and time.monotonic() < deadline:
        fax = claimed()
        time.sleep(0.05)
    check(fax is not None, "the long fax is claimed, its job about to be spooled")
    if fax is None:
        return
    subprocess.run([WINE, "wineboot", "--end-session"], env=env, capture_output=True, timeout=90)
    ended = wait_for(lambda: not program.running(), 60)
    check(ended, "the end of the session ends the program")
    state = ledger_entries(ledger).get(fax, {}).get("s")
    check(state == "printed", "the fax on its way was printed and recorded before the end "
          "(ledger: %s)" % state)
    check(wait_for(lambda: len(jobs(printer + "/out")) >= 4, 60) and
          len(jobs(printer + "/out")) == 4, "its job reached the printer once")


def text_pages(job):
    with open(job, "rb") as document:
        return document.read().count(b"%%Page:")


if __name__ == "__main__":
    sys.exit(main())
