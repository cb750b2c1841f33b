#!/usr/bin/python3
"""Exactly once on Windows, under kill: the Windows program under wine, against the cloud
simulator and a private CUPS scheduler that wine's spooler prints to, is ended the way Task
Manager's "End task" ends it (TerminateProcess) at random moments, often while a fax spools, and
started again. After every round each fax of it must be printed once, or shown as interrupted:
0 printed twice, 0 lost silently (recorded as printed with no job), 0 left unsettled.

Faxes of one round have distinct page counts, so that each printed job tells which fax it is.

Usage: kill_soak.py <Windows program folder> <telvora-cloud> <service address> <out folder>
                    [--rounds N] [--faxes N] [--seed N]
The suite runs a short form; the long one is the same command with more rounds."""

import argparse
import collections
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
from printed_pages import printed_jobs  # noqa: E402
from wine_program import (WINE, Display, Program, check, desktop_browser,  # noqa: E402
                          ledger_entries, program_environment, result, roaming_folder,
                          stop_all, support_folders, wait_for)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(
    __file__)))))
FIXTURE = os.path.join(ROOT, "tests", "fixtures", "test_printer", "test-printer")
DEMO = os.path.join(ROOT, "tools", "demo")
QUEUE = "Telvora_Fax"
# A fax is settled once the ledger holds one of these for it.
SETTLED = {"printed", "printedUncertain", "gaveUp", "gone"}


def job_pages(job):
    with open(job, "rb") as document:
        return document.read().count(b"%%Page:")


def fax_of(pages, scratch):
    """A fax of `pages` pages, made of the demo's one-page note."""
    path = os.path.join(scratch, "fax-%d.pdf" % pages)
    if not os.path.exists(path):
        note = os.path.join(DEMO, "faxes", "scanned-note.pdf")
        if pages == 1:
            shutil.copy(note, path)
        else:
            subprocess.run(["pdfunite"] + [note] * pages + [path], check=True)
    return path


def quiet(count, still=3.0, limit=60.0):
    """Waits until `count` has not changed for `still` seconds: the scheduler writes a job's
    file only once it has printed it."""
    deadline = time.monotonic() + limit
    last, since = count(), time.monotonic()
    while time.monotonic() < deadline and time.monotonic() - since < still:
        time.sleep(0.25)
        now = count()
        if now != last:
            last, since = now, time.monotonic()


def end_task(env):
    """Ends Telvora.exe at once, as Task Manager's "End task" does: no message reaches it."""
    subprocess.run([WINE, "taskkill", "/F", "/IM", "Telvora.exe"], env=env,
                   capture_output=True, timeout=60)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("cloud")
    parser.add_argument("service")
    parser.add_argument("out")
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--faxes", type=int, default=3)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    args = parser.parse_args()
    # Ended from outside (a time limit), it still stops its printer service and simulator.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    rng = random.Random(args.seed)
    print("seed %d: %d rounds of %d faxes" % (args.seed, args.rounds, args.faxes), flush=True)

    port = re.match(r"http://127\.0\.0\.1:(\d+)$", args.service).group(1)
    prefix = os.environ["WINEPREFIX"]
    shutil.rmtree(args.out, ignore_errors=True)
    os.makedirs(args.out)
    for support in support_folders(prefix):
        shutil.rmtree(support, ignore_errors=True)

    scratch = tempfile.mkdtemp(prefix="telvora-wine-soak.")
    display = Display()
    cloud = subprocess.Popen([args.cloud, port], stdout=subprocess.PIPE, text=True)
    printer = subprocess.run([FIXTURE, "start"], capture_output=True, text=True,
                             check=True).stdout.strip()
    program = None
    tally = collections.Counter()
    try:
        check(cloud.stdout.readline().strip() == port, "the cloud simulator listens")
        subprocess.run([FIXTURE, "add", printer, QUEUE, "--default"], check=True)
        socket = subprocess.run([FIXTURE, "socket", printer], capture_output=True, text=True,
                                check=True).stdout.strip()
        env = program_environment(prefix, DISPLAY=display.name, CUPS_SERVER=socket,
                                  TELVORA_DEMO_BROWSER_DIR=os.path.join(args.out, "browser"),
                                  **desktop_browser(scratch, os.path.join(DEMO, "browser")))
        support = os.path.join(roaming_folder(env), "Telvora", "Telvora")
        os.makedirs(support, exist_ok=True)
        with open(os.path.join(support, "settings.json"), "w") as settings:
            json.dump({"printerId": QUEUE, "printerName": QUEUE, "paused": False,
                       "stampPages": True, "loginItemDefaulted": True}, settings)
        ledger = os.path.join(support, "print-cache-prod.json")
        out = os.path.join(printer, "out", QUEUE)

        program = Program(args.folder, env, scratch)
        signed_in = wait_for(lambda: os.path.exists(ledger), 180) is not None
        check(signed_in, "signed in, and the first check of the inbox recorded")
        if not signed_in:
            return result()

        for number in range(1, args.rounds + 1):
            known = set(ledger_entries(ledger))
            first_job = len(printed_jobs(out))
            pages = rng.sample(range(1, args.faxes + 3), args.faxes)
            for count in pages:
                subprocess.run([os.path.join(DEMO, "add-fax"), args.service,
                                fax_of(count, scratch), "+1555020%04d" % count], check=True,
                               stdout=subprocess.DEVNULL)
            # Half the kills come while a job spools (its claim on disk), the rest at any moment.
            if rng.random() < 0.5:
                deadline = time.monotonic() + 120
                while time.monotonic() < deadline and not any(
                        key not in known and entry.get("s") == "claimed"
                        for key, entry in ledger_entries(ledger).items()):
                    time.sleep(0.05)
                moment = "while a job spools"
            else:
                time.sleep(rng.uniform(0, 8))
                moment = "at a random moment"
            end_task(env)
            program.process.wait(60)
            tally["kills"] += 1
            program = Program(args.folder, env, scratch)

            def new_entries():
                return {key: entry for key, entry in ledger_entries(ledger).items()
                        if key not in known}

            settled = wait_for(lambda: len(new_entries()) == len(pages) and all(
                entry.get("s") in SETTLED for entry in new_entries().values()), 400)
            quiet(lambda: len(printed_jobs(out)))
            entries = new_entries()
            printed = collections.Counter(job_pages(job) for job in printed_jobs(out)[first_job:])
            states = collections.Counter(entry.get("s") for entry in entries.values())
            twice = sum(n - 1 for n in printed.values() if n > 1)
            lost = sum(1 for entry in entries.values()
                       if entry.get("s") == "printed" and printed[entry.get("pg")] == 0)
            unknown = sum(n for count, n in printed.items() if count not in pages)
            tally["faxes"] += len(pages)
            tally["printed"] += states["printed"]
            tally["interrupted"] += states["printedUncertain"]
            tally["gave up"] += states["gaveUp"]
            tally["twice"] += twice
            tally["lost silently"] += lost
            tally["unsettled"] += 0 if settled else 1
            tally["jobs of no fax"] += unknown
            check(settled and not twice and not lost and not unknown,
                  "round %d, killed %s: %s; jobs by page count %s"
                  % (number, moment, dict(states), dict(printed)))
    finally:
        stop_all(program, [FIXTURE, "stop", printer], cloud, display, scratch)
    print("soak: " + ", ".join("%s %d" % (name, tally[name]) for name in (
        "faxes", "kills", "printed", "interrupted", "gave up", "twice", "lost silently",
        "unsettled", "jobs of no fax")), flush=True)
    return result()


if __name__ == "__main__":
    sys.exit(main())
