#!/usr/bin/env bash
# Export into a folder that ignores case, as a memory card's does: an exFAT
# file system mounted through FUSE on a loop device, written by the real
# router in kova-invoke from camera-sim. Two camera folders hold CASE.JPG and
# case.jpg (and CAFÉ.JPG and café.jpg) with different bytes: one job keeps the
# first of each pair and skips the second without a question, under every
# same-name policy and across a resume and a retry, and every file reported
# verified is there, byte for byte, when the job ends. Needs root (a loop
# device and a mount); a folder that cannot be mounted fails the suite.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
require_tool "$invoke" "$sim" python3 losetup mountpoint mkfs.exfat mount.exfat-fuse
[[ "$(id -u)" -eq 0 ]] || fail "mounting an exFAT folder needs root (a loop device and a mount)"

# The exFAT folder; unmounted and its loop device detached on every way out.
image="$work/exfat.img" mnt="$work/exfat" loop=""
release_exfat() {
  if mountpoint -q "$mnt"; then umount "$mnt" || umount -l "$mnt"; fi
  if [[ -n "$loop" ]]; then losetup -d "$loop"; fi
}
at_exit release_exfat
truncate -s 64M "$image"
mkfs.exfat "$image" >"$work/mkfs.out" 2>&1 || fail "mkfs.exfat failed: $(tail -n 1 "$work/mkfs.out")"
loop="$(losetup -f --show "$image")" || fail "no loop device for the exFAT image"
mkdir -p "$mnt"
mount.exfat-fuse "$loop" "$mnt" >"$work/mount.out" 2>&1 || fail "cannot mount exFAT through FUSE: $(tail -n 1 "$work/mount.out")"
echo probe >"$mnt/PROBE.TXT"
[[ -e "$mnt/probe.txt" ]] || fail "the exFAT folder tells case apart; it must not"
rm "$mnt/PROBE.TXT"

# The card: the pairs, and files whose download breaks once (for a resume
# and a retry).
card="$work/card"
for d in 100TEST 101TEST 102TEST; do mkdir -p "$card/sd/DCIM/$d"; done
put() { head -c "$3" /dev/urandom >"$card/sd/DCIM/$1/$2"; }
put 100TEST CASE.JPG 300000
put 101TEST case.jpg 200000
put 102TEST Case.jpg 100000
put 100TEST "CAFÉ.JPG" 150000
put 101TEST "café.jpg" 120000
put 100TEST DROP1.JPG 400000
put 100TEST DROP2.JPG 400000
cat >"$work/faults.json" <<'EOF'
{"rules": [
  {"method":"GET","path":"*/DROP1.JPG","action":"close_body","after_bytes":100000,"count":1},
  {"method":"GET","path":"*/DROP2.JPG","action":"close_body","after_bytes":100000,"count":1}
]}
EOF

start_camera_sim --card "$card" --port 0 --faults "$work/faults.json"
[[ "$sim_url" == http://127.0.0.1:* ]] || fail "camera-sim did not start"
export XDG_STATE_HOME="$work/state"
export KOVA_CAMERA_URL="$sim_url"

cat >"$work/drive.py" <<'PY'
import os, sys
from kova_invoke import Checks, Invoker, value

invoke, work, card, mnt = sys.argv[1:5]
checks = Checks(show_passed=True)
check, eq = checks.check, checks.eq
inv = Invoker(invoke, os.path.join(work, "invoke.err"))
cam = lambda folder, name: f"/ccapi/ver120/contents/sd/{folder}/{name}"
on_card = lambda path: os.path.join(card, "sd/DCIM", *path.split("/")[-2:])

def send(cmd, args=None):
    return inv.send(cmd, args, wait=False)

def call(cmd, args=None):
    return value(inv.reply(send(cmd, args)))

def read(path):
    with open(path, "rb") as f:
        return f.read()

def results(n):
    out = []
    for m in inv.messages(n):
        if m.get("event") == "fileDone":
            r = m["data"]["result"]
            out.append(f'{r["path"].split("/")[-1]}:{r["outcome"]}' +
                       (f'/{r["failureReason"]}' if r["failureReason"] else ""))
    return ",".join(out)

def finish(n):
    """The round's "finished" message and the names it asked about. No
    question is expected; one that comes is answered overwrite, which shows
    what that answer would do to the file published first."""
    asked = []
    def ready():
        conflicts = [m["data"] for m in inv.messages(n) if m.get("event") == "conflict"]
        for c in conflicts[len(asked):]:
            asked.append(c["cameraFileName"])
            send("resolve_conflict", {"jobId": c["jobId"], "decision": "overwrite", "applyToAll": False})
        return any(m.get("event") == "finished" for m in inv.messages(n))
    inv.until(ready, 60, f'"finished" on the channel of call {n}')
    return inv.event(n, "finished")["data"], asked

def start(paths, out, policy=None):
    request = {"target": {"kind": "path", "path": out}, "paths": paths}
    if policy:
        request["onConflict"] = policy
    n = send("start_export", {"request": request, "onEvent": "$channel"})
    return n, value(inv.reply(n)).get("jobId")

def verified_files_stand(what, fin, out):
    """Every file of the job reported verified is in the folder with the camera's bytes."""
    bad = [r["path"] for r in fin["job"]["results"] if r["verified"] and
           read(os.path.join(out, r["path"].split("/")[-1])) != read(on_card(r["path"]))]
    check(f"{what}: every verified file stands byte for byte", not bad, bad)

def main():
    cams = call("discover_cameras", {})
    status = call("connect_camera", {"udn": cams[0]["udn"]})
    check("connect to camera-sim", isinstance(status, dict) and not status.get("error"), status)

    # One job, each same-name policy: the first of each pair stays.
    pairs = [cam("100TEST", "CASE.JPG"), cam("101TEST", "case.jpg"), cam("100TEST", "CAFÉ.JPG"),
             cam("101TEST", "café.jpg")]
    for policy in ("ask", "overwrite", "skip"):
        out = os.path.join(mnt, f"out-{policy}")
        n, job = start(pairs, out, policy)
        fin, asked = finish(n)
        eq(f"{policy}: the later spelling is skipped as the job's own",
           [fin["state"], results(n), asked, fin["job"]["unfinished"]],
           ["Completed", "CASE.JPG:Succeeded,case.jpg:Skipped/ConflictSkipped,"
                         "CAFÉ.JPG:Succeeded,café.jpg:Skipped/ConflictSkipped", [], 0])
        eq(f"{policy}: the folder holds the first spellings", sorted(os.listdir(out)), ["CAFÉ.JPG", "CASE.JPG"])
        verified_files_stand(policy, fin, out)

    # A resume and a retry over the clash: the connection breaks on the file
    # between the two spellings, so the later one is left over; the next
    # round skips it as the job's own.
    for kind, drop, later in (("resume", "DROP1.JPG", cam("101TEST", "case.jpg")),
                              ("retry", "DROP2.JPG", cam("102TEST", "Case.jpg"))):
        out = os.path.join(mnt, f"out-{kind}")
        later_name = later.split("/")[-1]
        n, job = start([cam("100TEST", "CASE.JPG"), cam("100TEST", drop), later], out)
        fin, asked = finish(n)
        eq(f"{kind}: the first round breaks off", [fin["state"], results(n), asked],
           ["Interrupted", f"CASE.JPG:Succeeded,{drop}:Failed/ConnectionLost,{later_name}:Failed/ConnectionLost", []])
        n = send(f"{kind}_job", {"jobId": job, "onEvent": "$channel"})
        eq(f"{kind}_job", value(inv.reply(n)), {"jobId": job})
        fin, asked = finish(n)
        eq(f"{kind}: the next round skips the other spelling without a question",
           [fin["state"], results(n), asked, fin["job"]["phase"]],
           ["Completed", f"{drop}:Succeeded,{later_name}:Skipped/ConflictSkipped", [], "Settled"])
        eq(f"{kind}: the folder holds the first spelling", sorted(os.listdir(out)), ["CASE.JPG", drop])
        verified_files_stand(kind, fin, out)

checks.run(main, inv)
PY

run_driver case-insensitive python3 "$work/drive.py" "$invoke" "$work" "$card" "$mnt"
[[ $failed -eq 0 ]] || tail -n 20 "$work/invoke.err" 2>/dev/null
summary
