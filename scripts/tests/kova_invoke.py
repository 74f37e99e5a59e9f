"""The one driver of tools/kova-invoke for the shell suites' Python checks.

kova-invoke takes one command a line ({"cmd", "args", "wait"}) and answers one
JSON object a line: a reply ({"id", "cmd", "ok" | "error" | "rejected"}) or a
channel message ({"id", "channel"}) of the call with that id. Ids count the
commands sent, from 1. Lines are read on a thread of their own so that every
wait has a deadline instead of hanging the suite.
"""

import json
import queue
import subprocess
import threading
import time


class InvokerEnded(Exception):
    """kova-invoke closed its output, or a wait ran past its deadline."""


class Invoker:
    def __init__(self, invoke, stderr_path, env=None, args=()):
        self.stderr_path = stderr_path
        self.p = subprocess.Popen([invoke, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=open(stderr_path, "w"), env=env, text=True)
        self.next_id = 0
        self.replies = {}
        self.channels = {}
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.p.stdout:
            self.lines.put(line)
        self.lines.put(None)

    def _take(self, deadline, what):
        try:
            line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
        except queue.Empty:
            raise InvokerEnded(f"no {what} from kova-invoke in time") from None
        if line is None:
            self.lines.put(None)
            raise InvokerEnded(f"kova-invoke ended early (see {self.stderr_path})")
        msg = json.loads(line)
        if "channel" in msg:
            self.channels.setdefault(msg["id"], []).append(msg["channel"])
        elif "id" in msg and "cmd" in msg:
            self.replies[msg["id"]] = msg

    def until(self, ready, timeout=60, what="answer"):
        deadline = time.monotonic() + timeout
        while not ready():
            self._take(deadline, what)

    def send(self, cmd, args=None, wait=True):
        """Sends a command and gives its id; with wait=False kova-invoke reads
        the next line before this one is answered."""
        self.next_id += 1
        line = {"cmd": cmd, "args": args or {}}
        if not wait:
            line["wait"] = False
        self.p.stdin.write(json.dumps(line) + "\n")
        self.p.stdin.flush()
        return self.next_id

    def reply(self, n, timeout=60):
        self.until(lambda: n in self.replies, timeout, f"reply to call {n}")
        return self.replies.pop(n)

    def call(self, cmd, args=None, timeout=60, wait=True):
        return self.reply(self.send(cmd, args, wait), timeout)

    def messages(self, n):
        return self.channels.get(n, [])

    def event(self, n, name, nth=1, timeout=60):
        """The nth channel message named `name` of call n."""
        pick = lambda: [m for m in self.messages(n) if m.get("event") == name][nth - 1:nth]
        self.until(lambda: pick(), timeout, f'"{name}" on the channel of call {n}')
        return pick()[0]

    def close(self, timeout=60):
        self.p.stdin.close()
        try:
            self.p.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.p.terminate()
            self.p.wait()


def value(reply):
    """A reply as the page sees it: the value of an "ok" reply (None for a
    null one), else {"error": ...}, {"rejected": ...} or {"frame": ...}."""
    if "ok" in reply:
        return reply["ok"]
    return {k: reply[k] for k in ("error", "rejected", "frame") if k in reply}


class Checks:
    """Counts checks; a suite adds them up from the RESULT line. With
    show_passed a passing check prints its name too."""

    def __init__(self, show_passed=False):
        self.passed = self.failed = 0
        self.show_passed = show_passed

    def check(self, name, ok, detail=""):
        if ok:
            self.passed += 1
            if self.show_passed:
                print(f"ok - {name}", flush=True)
        else:
            self.failed += 1
            print(f"FAIL {name}: {detail}", flush=True)
        return ok

    def eq(self, name, got, want):
        """Equal as JSON texts, so that the order of keys counts too."""
        return self.check(name, json.dumps(got, ensure_ascii=False) == json.dumps(want, ensure_ascii=False),
                          {"got": got, "want": want})

    def result(self):
        print(f"RESULT {self.passed} {self.failed}", flush=True)

    def run(self, main, inv):
        """Runs a driver's main(): an exception (a missing answer, an
        unexpected reply) ends it as one failure. Then closes kova-invoke and
        prints the RESULT line."""
        try:
            main()
        except Exception as e:
            self.check("the run went through", False, f"{type(e).__name__}: {e}")
        inv.close(timeout=10)
        self.result()
