"""The soak's fault injectors, one for each boundary of the program, and the plan that draws their
faults at random from the run's seed:

- the printing service: the IPP relay (tools/ipp-relay) in front of the private scheduler, which
  delays, trickles, stalls, cuts or refuses one IPP operation, and the scheduler stopped and
  started again, keeping its ended jobs or forgetting them;
- the cloud service: the simulator's faults (status, body, delay, drop, cut, trickle) on each of
  its endpoints, and access tokens that expire or are revoked;
- the disk: the support folder on a small file system of its own that fills up, turns read-only
  for a while, or refuses the rename that puts the ledger in place.

The disk needs a file system that the soak can fill, make read-only and mount over: a tmpfs in a
mount namespace of the soak's own, so that nothing of it outlives the soak, which takes root.
Without root the disk's faults are left out and the report says so."""

import ctypes
import ctypes.util
import glob
import json
import os
import re
import subprocess
import urllib.error
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RELAY = os.path.join(ROOT, "tools", "ipp-relay", "ipp-relay")

# The printing service's operations that the program uses, as the relay names them.
OPERATIONS = ("Get-Printers", "Get-Printer-Attributes", "Create-Job", "Send-Document", "Get-Jobs",
              "Cancel-Job")
# IPP status codes a scheduler answers when it cannot: internal error, service unavailable,
# busy, not found, not possible.
IPP_STATUSES = (0x0500, 0x0502, 0x0507, 0x0406, 0x0404)
# Answers that are not what the program asked for; each is given to an endpoint that answers
# JSON (a download's body is a document, and a wrong one only the printer would notice).
BAD_BODIES = ("{", "[]", '{"items": 5, "count": "many"}', "<html>Gateway</html>", "")
HTTP_STATUSES = (500, 502, 503, 429, 404)
# A fax's detail that answers 404 says the fax was deleted, which the program believes: that is
# no failure to survive but the user's own doing.
DETAIL_STATUSES = (500, 502, 503, 429)
# The cloud's endpoints: a fax's detail and download are asked for a fax that is on its way.
ENDPOINTS = ("/v1/inbox/unread", "/v1/inbox", "/v1/inbox/numbers", "/oauth/token", "detail",
             "download")


class PrintingBoundary:
    """The IPP relay between the program and the private scheduler, and the scheduler's stops."""

    def __init__(self, run, printer_tool, instance, scheduler_socket, log):
        self.printer_tool = printer_tool
        self.instance = instance
        self.socket = os.path.join(run, "relay.sock")
        self.proc = subprocess.Popen([RELAY, "--listen", self.socket, "--to", scheduler_socket],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log,
                                     text=True)
        ready = self.proc.stdout.readline().split()
        if ready[:1] != ["ready"]:
            self.close()
            raise RuntimeError("the IPP relay did not start")
        self.halted = False

    def _command(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        reply = self.proc.stdout.readline().strip()
        if reply != "ok":
            raise RuntimeError("ipp-relay: %s: %s" % (line, reply or "no answer"))

    def fault(self, operation, action, value=None, times=None):
        self._command(" ".join(["fault", operation, action] +
                               ([] if value is None else [str(value)]) +
                               ([] if times is None else ["times", str(times)])))

    def clear(self):
        self._command("clear")

    def halt(self):
        subprocess.check_call([self.printer_tool, "halt", self.instance])
        self.halted = True

    def resume(self, forget):
        """Starts the halted scheduler again; forgetting, it has lost every ended job, as one
        whose job history was cleared while it was down."""
        if forget:
            forget_ended_jobs(self.instance)
        subprocess.check_call([self.printer_tool, "resume", self.instance])
        self.halted = False

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def forget_ended_jobs(instance):
    """Removes the ended jobs from a halted scheduler's job cache and spool. The next job number
    stays, so that a job's number is never given twice."""
    cache = os.path.join(instance, "cache", "job.cache")
    if not os.path.exists(cache):
        return  # a scheduler that never had a job
    with open(cache) as f:
        text = f.read()

    def keep(match):
        state = re.search(r"^State (\d+)$", match.group(0), re.M)
        if state and int(state.group(1)) >= 7:  # canceled, aborted, completed
            job = int(match.group(1))
            for path in glob.glob(os.path.join(instance, "spool", "[cd]%05d*" % job)):
                os.remove(path)
            return ""
        return match.group(0)

    with open(cache, "w") as f:
        f.write(re.sub(r"<Job (\d+)>\n.*?</Job>\n", keep, text, flags=re.S))


class CloudBoundary:
    """The cloud simulator's fault control."""

    def __init__(self, service):
        self.service = service

    def control(self, what, body):
        request = urllib.request.Request(self.service + "/_control/" + what,
                                         data=json.dumps(body).encode(),
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=10) as answer:
            return json.load(answer)

    def fault(self, target, body):
        """A fault on an endpoint's path, or on a fax's download (target "download:ID")."""
        body = dict(body)
        if target.startswith("download:"):
            body["downloadOf"] = target[9:]
        else:
            body["path"] = target
        try:
            self.control("faults", body)
        except urllib.error.HTTPError:
            return False
        return True

    def clear(self):
        self.control("clear-faults", {})


class MountNamespace:
    """A mount namespace of the soak's own: whatever it mounts goes with the soak's last
    process, a soak killed by any means included."""

    CLONE_NEWNS = 0x00020000

    @staticmethod
    def enter():
        """False (with the reason) where the soak may not have one."""
        if os.geteuid() != 0:
            return False, "the soak does not run as root"
        libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
        if libc.unshare(MountNamespace.CLONE_NEWNS) != 0:
            return False, "no mount namespace: " + os.strerror(ctypes.get_errno())
        # Mounts made here must not reach the machine's own namespace.
        done = subprocess.run(["mount", "--make-rprivate", "/"], capture_output=True, text=True)
        if done.returncode != 0:
            return False, "mount --make-rprivate: " + done.stderr.strip()
        return True, ""


class DiskBoundary:
    """The support folder on a small tmpfs of its own: it fills up, turns read-only, or refuses
    the ledger's rename (the ledger's file is mounted over itself, which a rename onto it
    cannot replace)."""

    SIZE = 16 << 20

    def __init__(self, folder, ledger_name):
        self.folder = folder
        self.ledger = os.path.join(folder, ledger_name)
        self.ballast = os.path.join(folder, ".ballast")
        self._mount("-t", "tmpfs", "-o", "size=%d,mode=0700" % self.SIZE, "tmpfs", folder)
        self.active = None

    @staticmethod
    def _mount(*arguments):
        done = subprocess.run(["mount"] + list(arguments), capture_output=True, text=True)
        return done.returncode == 0

    def fill(self, room):
        """Leaves `room` bytes free: a ledger larger than that cannot be written."""
        stats = os.statvfs(self.folder)
        free = stats.f_bavail * stats.f_frsize
        with open(self.ballast, "wb") as f:
            try:
                f.write(b"\0" * max(0, free - room))
                f.flush()
            except OSError:
                pass  # full is what was asked
        self.active = "full"
        return True

    def read_only(self):
        # A file open for writing keeps the file system writable: the remount then fails and is
        # tried again a moment later by the plan's next draw.
        if self._mount("-o", "remount,ro", self.folder):
            self.active = "read-only"
            return True
        return False

    def refuse_rename(self):
        if not os.path.exists(self.ledger) or not self._mount("--bind", self.ledger, self.ledger):
            return False
        self.active = "rename"
        return True

    def clear(self):
        if self.active == "full":
            os.remove(self.ballast)
        elif self.active == "read-only":
            if not self._mount("-o", "remount,rw", self.folder):
                raise RuntimeError("the support folder stays read-only")
        elif self.active == "rename":
            subprocess.check_call(["umount", self.ledger])
        self.active = None

    def close(self):
        try:
            if self.active:
                self.clear()
        finally:
            # Detached with whatever is mounted over the ledger, so that the folder can go.
            subprocess.call(["umount", "--lazy", self.folder])


class Fault:
    """One fault as drawn: its kind (a row of the report), how it is set and cleared."""

    def __init__(self, kind, detail, apply, clear, boundary, on_document=None):
        self.kind = kind
        self.detail = detail
        self.apply = apply
        self.clear = clear
        self.boundary = boundary
        # What becomes of the service once the program sends a document, if anything.
        self.on_document = on_document


class FaultPlan:
    """Draws a cycle's faults from the run's random source and counts them by kind."""

    def __init__(self, rng, printing, cloud, disk, boundaries):
        self.rng = rng
        self.printing = printing
        self.cloud = cloud
        self.disk = disk
        self.boundaries = [b for b in boundaries if b != "disk" or disk]
        self.injected = {}
        self.survived = {}

    def kinds(self):
        kinds = []
        if "printing" in self.boundaries:
            kinds += ["printing " + a for a in ("delay", "trickle", "stall", "cut-before",
                                               "cut-after", "status", "restart keeping jobs",
                                               "restart forgetting jobs",
                                               "gone while a document is sent")]
        if "cloud" in self.boundaries:
            kinds += ["cloud " + a for a in ("status", "body", "delay", "drop", "cut", "trickle",
                                             "token expired", "token revoked")]
        if "disk" in self.boundaries:
            kinds += ["disk full", "disk read-only", "disk rename fails"]
        return kinds

    def draw(self, count, faxes_on_the_way):
        """`count` faults, as far as there are places for them: one fault at a time for each
        operation, path, the scheduler and the disk."""
        faults, used = [], set()
        for _ in range(count * 4):
            if len(faults) == count:
                break
            boundary = self.rng.choice(self.boundaries)
            fault = getattr(self, "_" + boundary)(faxes_on_the_way)
            # One rule per operation or path: a second would replace the first.
            key = (fault.boundary, fault.detail.split(" ")[0] if boundary != "disk" else "")
            if fault.kind.startswith("printing restart") or fault.kind.endswith("is sent"):
                key = ("scheduler", "")
            if key in used:
                continue
            used.add(key)
            faults.append(fault)
        return faults

    def _times(self):
        return self.rng.choice([1, 1, 2, 3, None])

    def _printing(self, _faxes):
        r = self.rng
        if r.random() < 0.12:
            forget = r.random() < 0.5
            return Fault("printing restart " + ("forgetting jobs" if forget else "keeping jobs"),
                         "scheduler", self.printing.halt,
                         lambda: self.printing.resume(forget), "printing")
        if r.random() < 0.1:
            # The document goes out and its answer never comes; then nothing answers, the
            # job's own history neither, until the service is back.
            return Fault("printing gone while a document is sent", "Send-Document stall, then *",
                         lambda: self.printing.fault("Send-Document", "stall", None, 1),
                         lambda: None, "printing",
                         on_document=lambda: self.printing.fault("*", "cut-before"))
        operation = r.choice(OPERATIONS)
        action = r.choice(["delay", "trickle", "stall", "cut-before", "cut-after", "status"])
        # Some within the program's 4 s limit, some beyond it.
        value = {"delay": round(r.uniform(0.2, 6.0), 2), "trickle": round(r.uniform(0.002, 0.04), 3),
                 "status": "0x%04x" % r.choice(IPP_STATUSES)}.get(action)
        times = self._times()
        detail = "%s %s%s%s" % (operation, action, "" if value is None else " %s" % value,
                                "" if times is None else " times %d" % times)
        return Fault("printing " + action, detail,
                     lambda: self.printing.fault(operation, action, value, times),
                     lambda: None, "printing")

    def _cloud(self, faxes):
        r = self.rng
        if r.random() < 0.1:
            what = r.choice(["expire", "revoke"])
            return Fault("cloud token " + ("expired" if what == "expire" else "revoked"), what,
                         lambda: self.cloud.control(what, {}), lambda: None, "cloud")
        endpoint = r.choice(ENDPOINTS)
        if endpoint in ("detail", "download") and not faxes:
            endpoint = "/v1/inbox"
        if endpoint == "detail":
            target = "/v1/inbox/" + r.choice(faxes)
        elif endpoint == "download":
            target = "download:" + r.choice(faxes)
        else:
            target = endpoint
        actions = ["status", "delay", "drop", "cut", "trickle"]
        if endpoint != "download":
            actions.append("body")
        action = r.choice(actions)
        body = {"times": self._times() or -1}
        if action == "status":
            body["status"] = r.choice(DETAIL_STATUSES if endpoint == "detail" else HTTP_STATUSES)
            body["body"] = '{"error": "soak"}'
            body["contentType"] = "application/json"
        elif action == "body":
            body["status"] = 200
            body["body"] = r.choice(BAD_BODIES)
            body["contentType"] = "application/json"
        elif action == "delay":
            body["delayMs"] = r.randint(200, 6000)
        elif action == "drop":
            body["drop"] = True
        elif action == "cut":
            body["cutAfter"] = r.randint(0, 40)
        else:
            body["trickleBytes"] = r.randint(1, 16)
            body["trickleEveryMs"] = r.randint(20, 400)
        return Fault("cloud " + action, "%s %s" % (target, json.dumps(body)),
                     lambda: self.cloud.fault(target, body), lambda: None, "cloud")

    def _disk(self, _faxes):
        r = self.rng
        what = r.choice(["full", "read-only", "rename"])
        if what == "full":
            room = r.randint(0, 16 << 10)
            return Fault("disk full", "%d bytes free" % room, lambda: self.disk.fill(room),
                         self.disk.clear, "disk")
        if what == "read-only":
            return Fault("disk read-only", "remount", self.disk.read_only, self.disk.clear,
                         "disk")
        return Fault("disk rename fails", "ledger mounted over itself", self.disk.refuse_rename,
                     self.disk.clear, "disk")

    def count(self, fault, survived):
        self.injected[fault.kind] = self.injected.get(fault.kind, 0) + 1
        self.survived[fault.kind] = self.survived.get(fault.kind, 0) + survived

    def table(self):
        rows = ["  %-40s %8s %9s" % ("fault", "injected", "survived")]
        for kind in self.kinds():
            rows.append("  %-40s %8d %9d" % (kind, self.injected.get(kind, 0),
                                              self.survived.get(kind, 0)))
        rows.append("  %-40s %8d %9d" % ("all", sum(self.injected.values()),
                                          sum(self.survived.values())))
        return rows
