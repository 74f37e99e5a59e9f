#!/usr/bin/env bash
# The diagnostic report end to end: the headless invoker hosts the real router
# and talks to the simulated camera (named by KOVA_CAMERA_URL); the reports it
# saves before connecting, while connected (after an export with one failed
# file, with a busy clock and a readable one) and after disconnecting are read
# back and checked.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
require_tool "$invoke" "$sim" python3

# A small card: two photos, a fixed clock; the first clock read answers busy and
# every download of the second photo loses its connection.
photos="$work/card/sd/DCIM/100CANON"
mkdir -p "$photos" "$work/home/Downloads" "$work/out" "$work/export"
cp "$root/app/public/donate-light.jpg" "$photos/IMG_0001.JPG"
cp "$root/app/public/donate-light.jpg" "$photos/IMG_0002.JPG"
cat >"$work/card/.camera-sim.json" <<'JSON'
{"device": {"productname": "Camera Sim", "firmwareversion": "1.2.3"},
 "clock": {"datetime": "Sat, 01 Jun 2024 12:00:00 +0000", "dst": false}}
JSON
cat >"$work/faults.json" <<'JSON'
{"rules": [{"method": "GET", "path": "*/functions/datetime", "action": "busy", "count": 1},
           {"method": "GET", "path": "*/IMG_0002.JPG", "action": "close", "count": -1}]}
JSON

start_camera_sim --card "$work/card" --port 0 --faults "$work/faults.json"

cat >"$work/drive.py" <<'PY'
import json, os, sys
from kova_invoke import Checks, Invoker

invoke, work, url = sys.argv[1:4]
checks = Checks()
check = checks.check

def keys_sorted(v):
    if isinstance(v, list):
        return all(keys_sorted(x) for x in v)
    if isinstance(v, dict):
        ks = [k.encode() for k in v]
        return ks == sorted(ks) and all(keys_sorted(x) for x in v.values())
    return True

def read_report(reply, where):
    path = reply.get("ok", {}).get("path")
    check(f"{where}: saved", isinstance(path, str) and os.path.isfile(path), reply)
    if not (isinstance(path, str) and os.path.isfile(path)):
        return path, {}
    raw = open(path, "rb").read().decode("utf-8")
    doc = json.loads(raw)
    check(f"{where}: compact JSON and one line feed",
          raw == json.dumps(doc, separators=(",", ":"), ensure_ascii=False) + "\n", raw[:200])
    check(f"{where}: keys in byte order everywhere", keys_sorted(doc), list(doc))
    check(f"{where}: versions", doc.get("appVersion") == "0.1.0" and doc.get("osVersion", "").startswith("linux"), doc)
    return path, doc

cache = [{"layer": "list", "hit": 1, "miss": 2, "evict": 3, "write": 4, "dropped": 5, "refetch": 6, "entries": 7,
          "skip": 0},
         {"layer": "previewMemory", "hit": 0, "miss": 0, "evict": 0, "write": 0, "dropped": 0, "refetch": 0,
          "entries": 0, "skip": 9}]
cache_written = [{"dropped": 5, "entries": 7, "evict": 3, "hit": 1, "layer": "list", "miss": 2, "refetch": 6, "write": 4},
                 {"dropped": 0, "entries": 0, "evict": 0, "hit": 0, "layer": "previewMemory", "miss": 0, "refetch": 0,
                  "write": 0}]

env = dict(os.environ)
env.pop("USERPROFILE", None)
env["HOME"] = os.path.join(work, "home")
env["KOVA_CAMERA_URL"] = url
inv = Invoker(invoke, os.path.join(work, "invoke.err"), env)

# Before any camera: nothing but the discovery event.
r = inv.call("save_diagnostic_report", {"path": os.path.join(work, "out", "before.json")})
_, doc = read_report(r, "before connecting")
check("before connecting: state", (doc.get("connectionState"), doc.get("cameraModel"), doc.get("apiVersion"),
                                   doc.get("firmwareVersion"), doc.get("cameraClock"), doc.get("cache"),
                                   doc.get("storagePersisted")) ==
      ("Disconnected", "unknown", "unknown", "unknown", None, None, "unknown"), doc)
check("before connecting: events", doc.get("events") == [{"cameraFound": False, "durationMs": 0, "event": "discovery"}],
      doc.get("events"))

# Refused save places write nothing.
for bad in ("relative.json", os.path.join(work, "missing", "r.json"), os.path.join(work, "out")):
    r = inv.call("save_diagnostic_report", {"path": bad})
    check(f"refused path {bad}", r.get("error", {}).get("kind") == "ReportFailed", r)
r = inv.call("save_diagnostic_report", {"cache": [{"layer": "disk"}]})
check("malformed cache is an argument error", "rejected" in r and "`cache`" in r["rejected"], r)
check("nothing written by refused calls", sorted(os.listdir(os.path.join(work, "out"))) == ["before.json"]
      and os.listdir(os.path.join(work, "home", "Downloads")) == [], os.listdir(os.path.join(work, "out")))

# Connect, read the status (the firmware version), export both photos.
d = inv.call("discover_cameras", {"timeoutMs": 3000})
cams = d.get("ok") or []
check("discover", len(cams) == 1, d)
if not cams:
    checks.result()
    sys.exit(0)
c = inv.call("connect_camera", {"udn": cams[0]["udn"]})
check("connect", "ok" in c, c)
model = (c.get("ok") or {}).get("camera", {}).get("modelName") or ""
s = inv.call("get_device_status")
check("status", "ok" in s, s)
listing = inv.call("list_contents", {"storage": "sd", "directory": "100CANON"})
paths = sorted(e["path"] for e in listing.get("ok", []))
check("two photos listed", len(paths) == 2, listing)
e = inv.call("start_export", {"request": {"paths": paths, "target": {"kind": "path", "path": os.path.join(work, "export")}},
                              "onEvent": "$channel"})
check("export started", "jobId" in e.get("ok", {}), e)
if "ok" in e:
    inv.event(e["id"], "finished")

# The first clock read answers busy: no clock, and no second try.
r = inv.call("save_diagnostic_report", {"path": os.path.join(work, "out", "busy.json")})
_, doc = read_report(r, "busy clock")
check("busy clock: null", "cameraClock" in doc and doc["cameraClock"] is None, doc.get("cameraClock"))

# Connected, into the save folder (Downloads), with the front end's counters.
r = inv.call("save_diagnostic_report", {"cache": cache, "storagePersisted": "granted"})
path, doc = read_report(r, "connected")
name = os.path.basename(path or "")
check("connected: into Downloads with the report's name",
      os.path.dirname(path or "") == os.path.join(work, "home", "Downloads") and name.startswith("kova-export-诊断-")
      and name.endswith("Z.json") and ":" not in name, path)
check("connected: camera clock", doc.get("cameraClock") == {"datetime": "Sat, 01 Jun 2024 12:00:00 +0000", "dst": False},
      doc.get("cameraClock"))
check("connected: state", (doc.get("connectionState"), doc.get("apiVersion"), doc.get("firmwareVersion"),
                           doc.get("cameraModel"), doc.get("storagePersisted")) ==
      ("Connected", "ver120", "1.2.3", model if model.strip() else "unknown", "granted"), doc)
check("connected: cache counters", doc.get("cache") == cache_written, doc.get("cache"))
size = os.path.getsize(os.path.join(work, "card", "sd", "DCIM", "100CANON", "IMG_0001.JPG"))
check("connected: events of the export, newest result first", doc.get("events") == [
    {"bytesWritten": 0, "event": "transferEnd", "outcome": "Failed", "verified": False},
    {"event": "failure", "reason": "ConnectionLost"},
    {"bytesWritten": size, "event": "transferEnd", "outcome": "Succeeded", "verified": True}], doc.get("events"))
check("connected: no camera path in the report", "IMG_" not in open(path, encoding="utf-8").read())

# After a disconnect the facts of the last camera stay.
inv.call("disconnect_camera")
r = inv.call("save_diagnostic_report", {"path": os.path.join(work, "out", "after.json"), "storagePersisted": "Granted"})
_, doc = read_report(r, "after disconnecting")
check("after disconnecting: state", (doc.get("connectionState"), doc.get("cameraModel"), doc.get("apiVersion"),
                                     doc.get("firmwareVersion"), doc.get("cameraClock"), doc.get("storagePersisted")) ==
      ("Disconnected", "unknown", "ver120", "1.2.3", None, "unknown"), doc)
check("after disconnecting: the export's events stay", len(doc.get("events", [])) == 3, doc.get("events"))

inv.close()
checks.result()
PY

run_driver report python3 "$work/drive.py" "$invoke" "$work" "$sim_url"
[[ $failed -eq 0 ]] || tail -n 20 "$work/invoke.err" 2>/dev/null
summary
